// Runs a check of what an ordinary user may do. Root may write anywhere, so
// under root the check runs on a thread of its own that first drops to the
// unprivileged user 65534.
//
// Not in a forked child: the test programs have threads of their own by
// then, and a child forked while one of them held the sanitizer's allocator
// lock waited on it forever, and its parent with it. The kernel keeps
// credentials per thread; the raw calls below change only the calling
// thread's, where the C library's would change every thread of the process.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace test_support {

// The fault bits `check` returns (0 for none, at most 99). 100 when the
// thread could not drop its privileges.
inline int run_unprivileged(const std::function<int()>& check) {
    if (::geteuid() != 0) return check();
    constexpr long NOBODY = 65534;
    int result = 100;
    std::thread([&] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, NOBODY, NOBODY, NOBODY) != 0 ||
            ::syscall(SYS_setresuid, NOBODY, NOBODY, NOBODY) != 0) {
            return;
        }
        result = check();
    }).join();
    return result;
}

}  // namespace test_support
