// The advisory lock that makes two instances take turns at the package
// roots' receipts: flock on a file in the per-user Packages folder.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

namespace ovp {

inline constexpr std::string_view SYNC_LOCK_FILE = ".ovp-sync.lock";

// How long a run waits for another process's run before it leaves the
// library as it is: a start never waits on another process without a bound.
inline constexpr std::chrono::milliseconds SYNC_LOCK_PATIENCE{2000};

// Held for as long as it lives; closing the descriptor releases the lock,
// and so does the end of the process. The file itself stays, since removing
// it would let a third instance lock a different file.
class SyncLock {
public:
    // Tries for the lock until `patience` has passed or `stop` is set. The
    // error is the errno value: EWOULDBLOCK while another holds the lock,
    // the open's error when the lock file cannot be opened (EISDIR for a folder).
    static std::expected<SyncLock, int> take(const std::filesystem::path& dir,
                                             std::chrono::milliseconds patience = SYNC_LOCK_PATIENCE,
                                             const std::atomic<bool>* stop = nullptr) {
        const std::filesystem::path file = dir / SYNC_LOCK_FILE;
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd < 0) return std::unexpected(errno);
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return SyncLock(fd);
            const int error = errno;
            if (error == EINTR) continue;
            const bool is_stopped = stop != nullptr && stop->load(std::memory_order_relaxed);
            if (error != EWOULDBLOCK || is_stopped || std::chrono::steady_clock::now() >= until) {
                ::close(fd);
                return std::unexpected(error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
