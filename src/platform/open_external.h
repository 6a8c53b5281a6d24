// Opens a link or a folder with the desktop's handler: `xdg-open` started
// with an argument vector (never a shell), its exit collected later so the
// editor never waits for it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace platform {

class ExternalOpener {
public:
    ExternalOpener() = default;
    // Collects what has ended; a child still running is left to the process.
    ~ExternalOpener();
    ExternalOpener(const ExternalOpener&) = delete;
    ExternalOpener& operator=(const ExternalOpener&) = delete;

    // Starts {`program`, target}; `program` is looked up in PATH.
    std::expected<void, std::string> open(const std::string& target, const std::string& program = "xdg-open");
    // Reaps the children that have ended, without waiting.
    void reap();
    std::size_t running_count() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

}  // namespace platform
