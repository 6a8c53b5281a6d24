// What the library's worker threads share with the editor: the category
// scan, which reads every preset's metadata and so runs off the editor
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "preset/scan.h"

namespace gui {

class GuiState;

struct LibraryJobs {
    // The category scan (editor thread, apart from `done`).
    std::uint64_t wanted = 0;        // scans asked for (one per emptied cache)
    std::uint64_t running = 0;       // the scan a worker runs, 0 for none
    bool cache_filled = false;       // the cache held a scan the last time we looked
    std::optional<preset::CategoryListing> shown;  // the listing shown while a new one is read
    std::mutex done_mutex;
    std::optional<std::pair<std::uint64_t, preset::CategoryListing>> done;
};

std::shared_ptr<LibraryJobs> library_jobs(GuiState& state);

// Empties both preset scan caches after a change the library made itself,
// so that a category scan already running is not taken either.
void drop_preset_scans(GuiState& state);

// The category listing to show this frame: the cache when it holds one;
// otherwise a scan is started (or its result taken) and the previous
// listing shows meanwhile. Asks for a repaint while a scan runs.
const preset::CategoryListing& category_listing(GuiState& state, bool& scanning);

}  // namespace gui
