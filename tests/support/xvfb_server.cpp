// Starts a private Xvfb for tests that need an X display.
#include "support/xvfb_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace test_support {
namespace {

class XvfbProcess {
public:
    ~XvfbProcess() { stop(); }

    // Xvfb picks a free display number itself and writes it to a pipe once
    // it accepts connections (-displayfd), so two test programs starting at
    // once never race for one number.
    std::expected<std::string, std::string> start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("cannot make a pipe for Xvfb"));
        const std::string write_fd = std::to_string(fds[1]);
        // -noreset: the server would otherwise reset when its last client leaves, and
        // refuse the next test's connection while it does.
        // -r: no auto-repeat. A test holds a key for 20-30 ms or one editor pass,
        // but on a busy machine the release can reach the server past the repeat
        // delay, and a typed "69" became "669". The host's own handling of repeats is tested with
        // repeat events made by hand.
        std::vector<std::string> args{"Xvfb",       "-displayfd", write_fd,   "-noreset", "-r", "-screen",
                                      "0",          "1920x1080x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // fork rather than posix_spawn: the server must end with this process
        // even when a test crashes, which only the parent-death signal does.
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return std::unexpected(std::string("cannot start Xvfb"));
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) {
                dup2(null_fd, STDOUT_FILENO);
                dup2(null_fd, STDERR_FILENO);
            }
            fcntl(fds[1], F_SETFD, 0);  // the one descriptor the server keeps
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(fds[1]);
        pid_ = pid;

        // The number ends with a newline; end of file means the server ended.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.empty() || number.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                close(fds[0]);
                stop();
                return std::unexpected(std::string("Xvfb did not report a display within 30 s"));
            }
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[0]);
                stop();
                return std::unexpected(std::string("Xvfb ended at start (is it installed?)"));
            }
            number.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        number.pop_back();
        const std::string name = ":" + number;
        if (Display* d = XOpenDisplay(name.c_str())) {
            XCloseDisplay(d);
            return name;
        }
        stop();
        return std::unexpected("Xvfb " + name + " did not answer");
    }

private:
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

}  // namespace

std::expected<std::string, std::string> ensure_x_display() {
    static std::mutex mutex;
    static XvfbProcess process;
    static std::optional<std::expected<std::string, std::string>> result;
    const std::lock_guard lock(mutex);
    if (result) return *result;
    const char* reuse = std::getenv("TSL2_USE_DISPLAY");
    const char* given = std::getenv("DISPLAY");
    if (reuse != nullptr && *reuse != '\0' && given != nullptr && *given != '\0') {
        result = std::string(given);
        return *result;
    }
    result = process.start();
    if (*result) setenv("DISPLAY", (*result)->c_str(), 1);
    return *result;
}

}  // namespace test_support
