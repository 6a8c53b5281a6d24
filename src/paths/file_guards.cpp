/*
 * Reads files from places where the path may lead to something other than a plain file, and keeps
 * folder walks finite. The readers build on one another: the descriptor is opened and checked
 * first, then read in capped steps, then gathered into a string, and a missing file is told apart
 * from a refused one last. Failures come back as text in the result. The descriptor closes when
 * its owner goes out of scope, so the early returns need no cleanup.
 */
#include "paths/file_guards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace paths {

bool FolderVisits::enter(const Path& path) {
    // Checked before the lookup, so a limit of 2 admits two distinct folders and refuses whatever
    // comes third.
    if (seen_.size() >= limit_) return false;
    struct stat st {};
    // stat follows links, so a link and the folder it leads to give the same device and inode
    // pair, and the second insert fails.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return seen_.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)).second;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t OpenFile::read(void* into, std::size_t size) const {
    auto* at = static_cast<char*>(into);
    std::size_t got = 0;
    // One read may return less than was asked, so the loop goes on until the buffer is full or a
    // read gives 0.
    while (got < size) {
        const ssize_t n = ::read(fd_, at + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already placed in the buffer are not reported, so a caller must discard its
            // content.
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

std::size_t name_max(const Path& folder) {
    const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and when there is no fixed limit; either falls back to
    // NAME_MAX.
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{NAME_MAX};
}

int folder_write_error(const Path& folder) {
    // The effective ids, as the writes themselves are checked.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::expected<OpenFile, std::string> open_regular_file(const Path& path) {
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
    // writer that never comes. A regular file ignores the flag.
    OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer holds for the very file that will be
    // read even if the name is changed meanwhile.
    if (::fstat(file.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::string(std::strerror(EISDIR)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    return file;
}

std::expected<void, std::string> read_regular_file_into(const Path& path, std::uint64_t max_bytes,
                                                        std::string_view too_large, const std::atomic<bool>* stop,
                                                        const std::function<void(std::size_t)>& reserve,
                                                        const std::function<void(std::string_view)>& append) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // A file of exactly `max_bytes` passes; this early test spares reserving memory for one
    // already too large.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(std::string(too_large));
    reserve(static_cast<std::size_t>(st.st_size));
    // Read in steps, so a file that grows meanwhile still meets the cap and a
    // stop is seen within one step.
    std::vector<char> step(std::size_t{1} << 16);
    std::uint64_t got = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(std::string("cancelled"));
        const ssize_t n = ::read(file->get(), step.data(), step.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
        // Tested before the append, so no more than `max_bytes` is handed on. With a cap of 100000
        // and a file that has grown to 140000, a full first step of 65536 is appended and a second
        // brings 131072, which is refused.
        if (got > max_bytes) return std::unexpected(std::string(too_large));
        append(std::string_view(step.data(), static_cast<std::size_t>(n)));
    }
    return {};
}

std::expected<std::string, std::string> read_regular_file(const Path& path, std::uint64_t max_bytes,
                                                          std::string_view too_large, const std::atomic<bool>* stop) {
    std::string bytes;
    auto read = read_regular_file_into(
        path, max_bytes, too_large, stop, [&](std::size_t size) { bytes.reserve(size); },
        [&](std::string_view step) { bytes.append(step); });
    // Steps read before the failure are dropped with `bytes`, so no caller sees half a file.
    if (!read) return std::unexpected(std::move(read.error()));
    return bytes;
}

std::expected<std::optional<std::string>, std::string> read_own_file(const Path& path, std::uint64_t max_bytes,
                                                                     std::string_view too_large) {
    auto text = read_regular_file(path, max_bytes, too_large);
    if (text) return std::optional<std::string>(std::move(*text));
    // A link that leads nowhere is something planted, not a first launch.
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link is found and keeps the read
    // error.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
        return std::optional<std::string>();
    }
    return std::unexpected(std::move(text.error()));
}

bool keep_aside(const Path& path) {
    Path bad = path;
    // Appended to the whole name: "a.json" becomes "a.json.bad".
    bad += ".bad";
    std::error_code ec;
    std::filesystem::rename(path, bad, ec);
    return !ec;
}

void say_once(const std::string& line) {
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        // The lock covers only the set, so printing does not hold up other threads.
        const std::lock_guard lock(mutex);
        if (!said.insert(line).second) return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace paths
