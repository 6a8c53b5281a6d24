// Opening a file named relative to a root folder so that nothing below the
// root (a link, a folder swapped for a link after a check) can take the open
// outside it: the check and the open are one step, and what was opened is
// what gets read.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace ovp {

// A descriptor closed exactly once, by its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }

private:
    void reset();
    int fd_ = -1;
};

// Opens `relative` ("/" separated) under `root` for reading, without blocking
// and without becoming a controlling terminal. Links are followed only while
// they stay under the root. Errors are errno values: EXDEV for a path that
// would leave the root (an absolute link, ".." above the root), ELOOP for too
// many links, EINVAL for an empty path or one holding NUL.
std::expected<Fd, int> open_beneath(const std::filesystem::path& root, std::string_view relative);

namespace detail {
// The portable way, one component at a time; used where the kernel has no
// openat2, and by the tests.
std::expected<Fd, int> open_beneath_by_components(int root_fd, std::string_view relative);
}  // namespace detail

}  // namespace ovp
