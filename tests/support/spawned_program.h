// Runs a program as a child process with an argument vector and extra
// environment, reads its standard error, signals it and collects its status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace support {

class SpawnedProgram {
public:
    // Standard output goes to `stdout_path`, a file the test can read.
    SpawnedProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env, const std::string& stdout_path = "/dev/null") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<std::string> argv_s{path};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s;
        // An extra entry replaces the inherited one of the same name.
        const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            // A test program that starts itself again must run the case it
            // names, whichever shard of the run started it.
            if (entry.starts_with("GTEST_SHARD_") || entry.starts_with("GTEST_TOTAL_SHARDS=") ||
                entry.starts_with("GTEST_OUTPUT=")) {
                continue;
            }
            const bool replaced = std::any_of(extra_env.begin(), extra_env.end(),
                                              [&](const std::string& x) { return name_of(x) == name_of(entry); });
            if (!replaced) env_s.emplace_back(entry);
        }
        env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        err_fd_ = fds[0];
    }

    ~SpawnedProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_fd_ >= 0) close(err_fd_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads standard error until `text` appears or the time is up.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (stderr_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    void signal(int sig) const {
        if (!status_) kill(pid_, sig);
    }

    // The exit status, or nothing when the program had to be killed.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Reaped once: its pid may be another process's by now.
        while (!status_) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                drain();
                status_ = st;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            read_some(20);
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }

    const std::string& err() const { return stderr_; }
    // Takes in what the program has written so far, without waiting.
    void drain() {
        while (read_some(0)) {
        }
    }
    std::string first_line() const { return stderr_.substr(0, stderr_.find('\n')); }

private:
    bool read_some(int timeout_ms) {
        pollfd p{err_fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(err_fd_, buf, sizeof buf);
        if (n <= 0) return false;
        stderr_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::optional<int> status_;
    std::string stderr_;
};

// Whether the process is gone (or only waits to be reaped by its parent).
inline bool has_process_ended(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    return paren == std::string::npos || (paren + 2 < line.size() && line[paren + 2] == 'Z');
}

}  // namespace support
