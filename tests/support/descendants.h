// The processes a case leaves behind: a program's file-manager opener that
// outlives the program, a helper a killed program orphaned. They may still
// write into the case's folder, so a fixture waits for them before it
// removes that folder.
#pragma once

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace test_support {

// This process's children, from every thread's list.
inline std::set<pid_t> children_now() {
    std::set<pid_t> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) out.insert(pid);
    }
    return out;
}

inline std::string command_line_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return std::to_string(pid) + " " + text;
}

// Made before a case starts anything; `settle` after it has ended its own
// programs. Orphans of the programs it started become this process's
// children, so they can be waited for too.
class Descendants {
public:
    Descendants() : before_((::prctl(PR_SET_CHILD_SUBREAPER, 1), children_now())) {}

    // Waits, at most `limit`, until every child started since this object
    // was made has ended, reaping it; the processes still running, one a
    // line, or nothing when all ended.
    std::string settle(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::string running;
            for (const pid_t pid : children_now()) {
                if (before_.contains(pid)) continue;
                // Another thread of this process may reap it first: gone too.
                const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
                if (r == 0) running += command_line_of(pid) + "\n";
            }
            if (running.empty() || std::chrono::steady_clock::now() >= end) return running;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::set<pid_t> before_;
};

}  // namespace test_support
