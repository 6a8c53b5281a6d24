// Starts a private Xvfb for tests that need an X display.
#include "support/xvfb_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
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

    std::expected<std::string, std::string> start() {
        std::string why = "no free display number";
        // Far from the numbers desktops and CI runners usually take.
        const int first = 100 + static_cast<int>(getpid() % 400);
        for (int attempt = 0; attempt < 40; ++attempt) {
            const int n = first + attempt;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
            auto r = try_display(n);
            if (r) return r;
            why = r.error();
        }
        return std::unexpected(why);
    }

private:
    std::expected<std::string, std::string> try_display(int n) {
        const std::string name = ":" + std::to_string(n);
        std::vector<std::string> args{"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // fork rather than posix_spawn: the server must end with this process
        // even when a test crashes, which only the parent-death signal does.
        const pid_t pid = fork();
        if (pid < 0) return std::unexpected(std::string("cannot start Xvfb"));
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) {
                dup2(null_fd, STDOUT_FILENO);
                dup2(null_fd, STDERR_FILENO);
            }
            execvp("Xvfb", argv.data());
            _exit(127);
        }

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                return std::unexpected("Xvfb " + name + " ended at start");
            }
            if (Display* d = XOpenDisplay(name.c_str())) {
                XCloseDisplay(d);
                // Another process may have started a server on this number at
                // the same moment; ours then ends at once for the lock.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (waitpid(pid, &status, WNOHANG) == pid) return std::unexpected("Xvfb " + name + " was taken");
                pid_ = pid;
                return name;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::unexpected("Xvfb " + name + " did not answer");
    }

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
