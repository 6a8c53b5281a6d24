// The advisory lock that makes two instances take turns at the package
// roots' receipts: flock on a file in the per-user Packages folder.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace ovp {

inline constexpr std::string_view SYNC_LOCK_FILE = ".ovp-sync.lock";

// Held for as long as it lives; closing the descriptor releases the lock,
// and so does the end of the process. The file itself stays, since removing
// it would let a third instance lock a different file.
class SyncLock {
public:
    // Waits for the lock; nothing when the lock file cannot be opened.
    static std::optional<SyncLock> take(const std::filesystem::path& dir) {
        const std::filesystem::path file = dir / SYNC_LOCK_FILE;
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return std::nullopt;
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd);
                return std::nullopt;
            }
        }
        return SyncLock(fd);
    }
    SyncLock(SyncLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;
    SyncLock& operator=(SyncLock&&) = delete;
    ~SyncLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit SyncLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace ovp
