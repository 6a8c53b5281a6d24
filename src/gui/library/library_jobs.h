// What the library's worker threads share with the editor: the category
// scan, which reads every preset's metadata and so runs off the editor
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gui/textures.h"
#include "preset/scan.h"

namespace gui {

class GuiState;
struct LibraryGroupRow;

struct LibraryJobs {
    // The category scan (editor thread, apart from `done`).
    std::uint64_t wanted = 0;        // scans asked for (one per emptied cache)
    std::uint64_t running = 0;       // the scan a worker runs, 0 for none
    bool cache_filled = false;       // the cache held a scan the last time we looked
    std::optional<preset::CategoryListing> shown;  // the listing shown while a new one is read
    std::mutex done_mutex;
    std::optional<std::pair<std::uint64_t, preset::CategoryListing>> done;

    // One more for every category listing put on show (editor thread).
    std::uint64_t listing_generation = 0;

    // Each tab's rows, built again only when its scan changes (editor
    // thread): 100,000 presets take longer than a frame to sort. `rows` are
    // those of `all` that hold the search's needle.
    struct Rows {
        std::uint64_t generation = 0;
        std::shared_ptr<const std::vector<LibraryGroupRow>> all;
        std::string needle;
        std::shared_ptr<const std::vector<LibraryGroupRow>> rows;
    };
    std::uint64_t tree_generation = 0;  // one more for every folder scan
    // What the pages say while a factory package is not found, made when
    // their scans are (editor thread); nothing while it is found.
    std::optional<std::string> presets_factory_note;
    std::optional<std::string> wavetables_factory_note;
    // The installed factory presets' files, as the receipts record them:
    // their entries carry a mark, so a user's preset of the same name or
    // category is told apart (editor thread, made with the rows).
    std::shared_ptr<const std::unordered_set<std::string>> factory_presets;
    Rows folder_rows;
    Rows category_rows;

    // The selected row's entries that hold the search, picked again only
    // when the rows, the row or the search change (editor thread).
    struct ShownEntries {
        std::shared_ptr<const std::vector<LibraryGroupRow>> rows;
        std::string key;
        std::string needle;
        std::vector<const std::pair<std::string, std::filesystem::path>*> entries;
        // The grid asks for thumbnails in the entries' order, tiles out of
        // view included: those before `thumbs_asked` were asked for while
        // the picture cache held `thumbs_cached` or more.
        std::size_t thumbs_asked = 0;
        std::size_t thumbs_cached = 0;
    };
    ShownEntries shown_entries;

    // Preset pictures read and decoded by one worker at a time, so a large
    // picture never holds a frame. `thumb_pending` is the editor's; the rest
    // is shared behind `thumb_mutex`.
    std::set<std::filesystem::path> thumb_pending;
    std::mutex thumb_mutex;
    std::deque<std::filesystem::path> thumb_wanted;
    std::vector<std::pair<std::filesystem::path, std::optional<ImageRgba>>> thumb_done;
    bool thumb_running = false;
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
