/*
 * Gives the editor a category listing to draw each frame while a worker reads the next one. The
 * worker leaves its result in `done` under `done_mutex`, tagged with the request it was started
 * for, and a later call to category_listing takes it into the cache only if that tag still equals
 * `wanted`. Emptying the caches through drop_preset_scans raises `wanted`, which makes a scan
 * already running out of date.
 */
#include "gui/library/library_jobs.h"

#include "gui/state/gui_state.h"

namespace gui {

std::shared_ptr<LibraryJobs> library_jobs(GuiState& state) {
    if (!state.library_jobs) state.library_jobs = std::make_shared<LibraryJobs>();
    return state.library_jobs;
}

void drop_preset_scans(GuiState& state) {
    state.preset_tree_cache.reset();
    state.preset_category_cache.reset();
    if (state.library_jobs) {
        // Clearing `cache_filled` along with this keeps category_listing from counting the same
        // emptying twice.
        ++state.library_jobs->wanted;
        state.library_jobs->cache_filled = false;
    }
}

const preset::CategoryListing& category_listing(GuiState& state, bool& scanning) {
    const std::shared_ptr<LibraryJobs> jobs = library_jobs(state);
    scanning = false;
    if (state.preset_category_cache) {
        // Filled by someone else since we last looked: a listing of its own.
        if (!jobs->cache_filled) ++jobs->listing_generation;
        jobs->cache_filled = true;
        return *state.preset_category_cache;
    }
    // The cache was emptied since we last filled it: a new scan is wanted,
    // and one already running may have missed the change.
    if (jobs->cache_filled || jobs->wanted == 0) {
        jobs->cache_filled = false;
        ++jobs->wanted;
    }
    {
        std::lock_guard lock(jobs->done_mutex);
        if (jobs->done) {
            auto [generation, listing] = std::move(*jobs->done);
            jobs->done.reset();
            if (jobs->running == generation) jobs->running = 0;
            // A result with an older tag is dropped: with `wanted` at 3 and a result tagged 2,
            // `running` is back at 0 and scan 3 starts below.
            if (generation == jobs->wanted) {
                state.preset_category_cache = std::move(listing);
                jobs->shown = state.preset_category_cache;
                jobs->cache_filled = true;
                ++jobs->listing_generation;
                return *state.preset_category_cache;
            }
        }
    }
    if (jobs->running == 0) {
        const std::uint64_t generation = jobs->wanted;
        const bool show_v1 = state.prefs.show_v1_presets;
        // The worker holds the jobs by shared_ptr and copies the rest, so it never touches
        // `state`; the lock is taken only after the slow scan.
        const bool started = state.workers.start([jobs, generation, show_v1] {
            preset::CategoryListing listing = preset::scan_categories(show_v1);
            std::lock_guard lock(jobs->done_mutex);
            jobs->done = std::pair{generation, std::move(listing)};
        });
        if (started) {
            jobs->running = generation;
        } else {
            // Without a worker the scan runs here rather than never.
            state.preset_category_cache = preset::scan_categories(show_v1);
            jobs->shown = state.preset_category_cache;
            jobs->cache_filled = true;
            ++jobs->listing_generation;
            return *state.preset_category_cache;
        }
    }
    scanning = true;
    if (!jobs->shown) {
        jobs->shown.emplace();
        ++jobs->listing_generation;
    }
    return *jobs->shown;
}

}  // namespace gui
