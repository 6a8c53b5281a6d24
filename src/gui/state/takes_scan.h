// The takes list's scan as the editor state holds it: the state stops it
// when the instance goes, without knowing the page that starts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gui {

using TakeRow = std::pair<std::filesystem::path, std::string>;  // folder, label

// The takes list's scan on a worker: reading a hundred take descriptions
// near their size cap costs seconds, which a frame must never wait for.
struct TakesScan {
    bool running = false;         // editor thread
    bool has_listed = false;      // a scan's rows have arrived (editor thread)
    std::uint64_t generation = 0;  // one more for every change the editor made itself (editor thread)
    std::atomic<bool> stop{false};  // set when the instance goes: it never waits for a scan
    std::mutex done_mutex;
    std::optional<std::pair<std::uint64_t, std::vector<TakeRow>>> done;
};

}  // namespace gui
