#include "lab_genesis/load_request.h"

#include <mutex>
#include <utility>

namespace lab_genesis {

namespace {

struct Mailbox {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};

// Made on first use, so no order of static construction matters.
Mailbox& load_request() {
    static Mailbox mailbox;
    return mailbox;
}

}  // namespace

void request_preset_load(std::filesystem::path preset) {
    Mailbox& m = load_request();
    std::lock_guard lock(m.mutex);
    m.path = std::move(preset);
}

std::optional<std::filesystem::path> take_load_request() {
    Mailbox& m = load_request();
    std::lock_guard lock(m.mutex);
    return std::exchange(m.path, std::nullopt);
}

}  // namespace lab_genesis
