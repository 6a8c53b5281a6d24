// Guards for reading where a user or a package can plant things: a named
// pipe, a device, a folder or a link to /dev/zero where a small file belongs,
// and links that lead a folder walk back up or to "/".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace paths {

using Path = std::filesystem::path;

// A descriptor closed exactly once, by its owner.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    int get() const { return fd_; }
    // Up to `size` bytes, fewer only at the end of the file; -1 on a read error
    // (errno tells why).
    std::int64_t read(void* into, std::size_t size) const;

private:
    int fd_ = -1;
};

// Files a user or a package can plant where a small one belongs (a named
// pipe, a device, a folder, a link to /dev/zero) are opened without blocking
// and kept only when they are regular files. The error is the system's text,
// "Is a directory" for a folder and "not a regular file" for the rest.
std::expected<OpenFile, std::string> open_regular_file(const Path& path);

// The whole of a regular file opened as above. A file larger than `max_bytes`
// (by its size before reading, or by what arrives) gives `too_large`; a set
// `stop` ends a long read with "cancelled".
std::expected<std::string, std::string> read_regular_file(const Path& path, std::uint64_t max_bytes,
                                                          std::string_view too_large,
                                                          const std::atomic<bool>* stop = nullptr);
// The same reading into a buffer of the caller's: `reserve` is told the
// file's size once, `append` is handed each step as it is read.
std::expected<void, std::string> read_regular_file_into(const Path& path, std::uint64_t max_bytes,
                                                        std::string_view too_large, const std::atomic<bool>* stop,
                                                        const std::function<void(std::size_t)>& reserve,
                                                        const std::function<void(std::string_view)>& append);

// A small file the program reads whole and rewrites (preferences, update
// cache, receipts): its text, nothing when no file is there, or why it was
// refused (as read_regular_file). A refused file is not the program's to
// write over.
std::expected<std::optional<std::string>, std::string> read_own_file(const Path& path, std::uint64_t max_bytes,
                                                                     std::string_view too_large);

// Moves a file that could not be understood to "<name>.bad" beside it (an
// older one there is replaced), so that writing the file anew loses nothing;
// false when it could not be moved.
bool keep_aside(const Path& path);

// Prints `line` and a line feed on standard error unless this process has
// printed that same line before: a fault met by every reader at launch is
// told once.
void say_once(const std::string& line);

// The longest file name, in bytes, the file system of `folder` takes.
std::size_t name_max(const Path& folder);

// Why this process may not add or remove names in `folder`, as an errno
// value (0 when it may): its permissions, a read-only or immutable folder,
// or no folder there.
int folder_write_error(const Path& folder);

// Folders a library scan walks at most: a link to "/" must not walk the
// whole disk.
inline constexpr std::size_t MAX_WALK_FOLDERS = 4096;

// The real folders a walk that follows links has entered, by device and
// inode, so that a link back up (or to "/") neither loops nor repeats a
// folder; past `limit` folders the walk is refused further ones.
class FolderVisits {
public:
    explicit FolderVisits(std::size_t limit) : limit_(limit) {}
    // True the first time the folder `path` leads to is entered, within the
    // limit; false for one seen before, one over the limit or one that
    // cannot be looked at.
    bool enter(const Path& path);
    std::size_t count() const { return seen_.size(); }

private:
    std::size_t limit_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

}  // namespace paths
