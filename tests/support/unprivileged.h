// Runs a check of what an ordinary user may do. Root may write anywhere, so
// under root the check runs in a forked child that first drops to the
// unprivileged user 65534.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace test_support {

// The fault bits `check` returns (0 for none, at most 99). 100 when the child
// could not drop its privileges, -1 when it did not exit on its own.
inline int run_unprivileged(const std::function<int()>& check) {
    if (::geteuid() != 0) return check();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace test_support
