// Starts the desktop's opener without a shell, so a link or path is one
// argument whatever characters it holds.
#include "platform/open_external.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace platform {

ExternalOpener::~ExternalOpener() { reap(); }

std::expected<void, std::string> ExternalOpener::open(const std::string& target, const std::string& program) {
    reap();
    if (target.empty()) return std::unexpected(std::string("nothing to open"));
    std::string argv0 = program;
    std::string arg1 = target;
    char* argv[] = {argv0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (err != 0) return std::unexpected("could not start " + program + ": " + std::strerror(err));
    children_.push_back(pid);
    return {};
}

void ExternalOpener::reap() {
    std::erase_if(children_, [](pid_t pid) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // Gone already (reaped by someone else) counts as ended.
        return r == pid || r < 0;
    });
}

}  // namespace platform
