/*
 * Opens a file below a root folder and hands back a descriptor that closes itself. open_beneath
 * first lets the kernel resolve the whole path in one openat2 call. When that call is unavailable
 * or keeps asking for a retry, open_beneath_by_components walks the path instead, opening each
 * name relative to a folder descriptor it already holds. Failures on both routes come back as
 * errno values.
 */
#include "ovp/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

namespace ovp {
namespace {

// O_NONBLOCK matters when the name turns out to be a FIFO: opening one for reading would otherwise
// wait for a writer.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// As many links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

// Empty components are kept for the caller to judge: "a//b" gives "a", "", "b".
std::deque<std::string> split(std::string_view path) {
    std::deque<std::string> out;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// Device and inode together identify a file while it is held open. A failed fstat counts as a
// different file.
bool same_file(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace detail {

std::expected<Fd, int> open_beneath_by_components(int root_fd, std::string_view relative) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
    if (relative.front() == '/') return std::unexpected(EXDEV);
    std::vector<Fd> folders;  // below the root, deepest last
    std::deque<std::string> pending = split(relative);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") {
            if (pending.empty() && name.empty()) return std::unexpected(EISDIR);  // a trailing "/"
            continue;
        }
        // Going up pops the held descriptor instead of asking the system for "..", so the walk
        // cannot climb past the root: "a/../b" opens "b" in the root, and "../b" fails with an
        // empty stack.
        if (name == "..") {
            if (folders.empty()) return std::unexpected(EXDEV);
            folders.pop_back();
            continue;
        }
        const int here = folders.empty() ? root_fd : folders.back().get();
        // O_PATH with O_NOFOLLOW yields a handle on the entry itself, even a link, without opening
        // its contents.
        Fd step(::openat(here, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (step.get() < 0) return std::unexpected(errno);
        struct stat st {};
        if (::fstat(step.get(), &st) != 0) return std::unexpected(errno);
        if (S_ISLNK(st.st_mode)) {
            // The target is read from the link that was opened, not looked up again.
            if (++links > MAX_LINKS) return std::unexpected(ELOOP);
            char target[PATH_MAX];
            // The empty name makes readlinkat read the very link that step holds.
            const ssize_t n = ::readlinkat(step.get(), "", target, sizeof target);
            if (n < 0) return std::unexpected(errno);
            // A result that fills the buffer may have been cut short, so it is refused.
            if (static_cast<std::size_t>(n) >= sizeof target) return std::unexpected(ENAMETOOLONG);
            const std::string_view text(target, static_cast<std::size_t>(n));
            if (text.empty()) return std::unexpected(ENOENT);
            if (text.front() == '/') return std::unexpected(EXDEV);
            std::deque<std::string> parts = split(text);
            // The target replaces the link in the queue and is resolved from the folder holding
            // the link: with "l" pointing to "x/y", "l/z" continues as "x", "y", "z".
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        if (pending.empty()) {
            if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
            // An O_PATH descriptor cannot be read from, so the last component is opened a second
            // time.
            Fd file(::openat(here, name.c_str(), READ_FLAGS | O_NOFOLLOW));
            if (file.get() < 0) return std::unexpected(errno);
            // Swapped between the two opens: not what was checked.
            if (!same_file(file.get(), step.get())) return std::unexpected(EAGAIN);
            return file;
        }
        if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
        folders.push_back(std::move(step));
    }
    // The path ran out on a folder, as with "." or "a/..".
    return std::unexpected(EISDIR);
}

}  // namespace detail

std::expected<Fd, int> open_beneath(const std::filesystem::path& root, std::string_view relative) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
    const Fd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() < 0) return std::unexpected(errno);
    // Shared by all calls in the process. Relaxed order is enough because the flag guards no other
    // data; a thread that misses the update merely tries openat2 once more.
    static std::atomic<bool> kernel_lacks_openat2{false};
    if (!kernel_lacks_openat2.load(std::memory_order_relaxed)) {
        const std::string path(relative);
        open_how how{};
        how.flags = READ_FLAGS;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // After eight EAGAIN answers the component walk takes over for this call, and the flag
        // stays unset.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const long fd = ::syscall(SYS_openat2, root_fd.get(), path.c_str(), &how, sizeof how);
            if (fd >= 0) return Fd(static_cast<int>(fd));
            // A rename elsewhere on the way makes the kernel ask for a retry.
            if (errno == EAGAIN) continue;
            // ENOSYS means a kernel without the call; EPERM is what a sandbox filter may answer
            // for it. Other errors concern the path itself and are final.
            if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
            break;
        }
        if (errno == ENOSYS || errno == EPERM) kernel_lacks_openat2.store(true, std::memory_order_relaxed);
    }
    return detail::open_beneath_by_components(root_fd.get(), relative);
}

}  // namespace ovp
