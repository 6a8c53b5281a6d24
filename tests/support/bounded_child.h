// Runs a piece of work in a forked child under a time and a memory limit, so
// that a reader given hostile input can hang, crash or swell without taking
// the test binary with it. The memory limit is on the child's resident memory
// above what it had at the fork, watched by the parent (this works under
// AddressSanitizer, whose shadow memory makes an address-space limit useless);
// without a sanitizer an address-space limit in the child backs it up.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define TSL2_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSL2_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef TSL2_TEST_UNDER_ASAN
#define TSL2_TEST_UNDER_ASAN 0
#endif
#if defined(__SANITIZE_THREAD__)
#define TSL2_TEST_UNDER_TSAN 1
#else
#define TSL2_TEST_UNDER_TSAN 0
#endif

namespace bounded {

inline constexpr bool UNDER_ASAN = TSL2_TEST_UNDER_ASAN != 0;
inline constexpr bool UNDER_TSAN = TSL2_TEST_UNDER_TSAN != 0;
// ThreadSanitizer runs the work some twenty times slower than a plain
// build, AddressSanitizer some three times, and CI runs them on two busy
// cores; the limit still tells work that ends from work that hangs.
inline constexpr int TIME_SCALE = TSL2_TEST_UNDER_TSAN != 0 ? 10 : UNDER_ASAN ? 4 : 1;

enum class End { Exited, Crashed, TimedOut, OverMemory };

struct Outcome {
    End end = End::Crashed;
    int code = -1;          // the exit code, or the signal for Crashed
    std::string out;        // what the work returned
    long peak_extra_kb = 0; // the largest resident growth seen
};

inline long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

inline std::string describe(const Outcome& o) {
    switch (o.end) {
        case End::Exited: return "exited with " + std::to_string(o.code) + ": " + o.out;
        case End::Crashed: return "killed by signal " + std::to_string(o.code);
        case End::TimedOut: return "over its time";
        case End::OverMemory: return "over its memory (" + std::to_string(o.peak_extra_kb / 1024) + " MiB more)";
    }
    return "?";
}

// `work` runs in the child; its text comes back in Outcome::out. The child
// exits 0 after the work, 3 when the work threw; anything else is a crash.
inline Outcome run(const std::function<std::string()>& work, std::chrono::milliseconds time_limit,
                   long memory_limit_mb) {
    time_limit *= TIME_SCALE;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    const long base_kb = status_kb(::getpid(), "VmRSS");
    const long base_vm_kb = status_kb(::getpid(), "VmSize");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!UNDER_ASAN) {
            // Space the heap already holds free is mapped, so the address
            // limit does not see it being used: after a long test program it
            // can exceed the whole budget. It counts against the budget.
            const long free_heap_kb = static_cast<long>(::mallinfo2().fordblks / 1024);
            const rlim_t bytes =
                static_cast<rlim_t>(std::max(0L, base_vm_kb - free_heap_kb + memory_limit_mb * 1024)) * 1024;
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::alarm(static_cast<unsigned>(time_limit.count() / 1000 + 2));  // the parent's kill is the real limit
        int code = 0;
        std::string text;
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("threw: ") + e.what();
            code = 3;
        } catch (...) {
            text = "threw";
            code = 3;
        }
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(pipe_fds[1], text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    bool killed = false;
    char buffer[4096];
    for (;;) {
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) o.out.append(buffer, static_cast<std::size_t>(n));
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const long extra = status_kb(pid, "VmRSS") - base_kb;
        if (extra > o.peak_extra_kb) o.peak_extra_kb = extra;
        if (!killed && extra > memory_limit_mb * 1024) {
            o.end = End::OverMemory;
            killed = true;
            ::kill(pid, SIGKILL);
        } else if (!killed && std::chrono::steady_clock::now() - start > time_limit) {
            o.end = End::TimedOut;
            killed = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) o.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    if (killed) return o;
    if (WIFEXITED(status)) {
        o.end = End::Exited;
        o.code = WEXITSTATUS(status);
    } else {
        o.end = End::Crashed;
        o.code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    return o;
}

}  // namespace bounded
