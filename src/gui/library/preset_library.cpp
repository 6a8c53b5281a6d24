/*
 * Turns the preset scans into the rows the library shows, and carries out a drop onto a group or
 * an edit of a preset's metadata. build_group_rows sorts and merges a folder or category scan once
 * per generation, then narrows the kept rows to the search. A PresetList carries the lower-cased
 * names beside its entries, so neither sorting nor searching has to make them again. A successful
 * do_preset_move drops both scans so that the next build reads the disk; save_meta_edit leaves
 * that to after_meta_save.
 */
#include "gui/library/preset_library.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "gui/library/library_jobs.h"
#include "gui/library/text.h"
#include "gui/presets/save_window.h"
#include "gui/state/gui_state.h"
#include "gui/top_bar/top_bar.h"
#include "paths/file_guards.h"
#include "ovp/in_place.h"
#include "ovp/receipts.h"
#include "paths/paths.h"
#include "preset/base64.h"
#include "preset/load.h"
#include "preset/save.h"
#include "record/utf8.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// Looks at the link itself, so a symbolic link whose target is gone still counts as taking the
// name. An error while asking counts as absent.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Joins rows of the same key into the first of them, keeping the order in which keys first appear.
// Only keys met during this call are looked up, so rows already in `into` are never joined with.
void merge_rows(std::vector<LibraryGroupRow>& into, std::vector<LibraryGroupRow> rows) {
    std::unordered_map<std::string, std::size_t> at;
    for (LibraryGroupRow& row : rows) {
        const auto [it, fresh] = at.try_emplace(row.key, into.size());
        if (fresh) {
            into.push_back(std::move(row));
        } else {
            PresetList& presets = into[it->second].presets;
            std::vector<PresetEntry> entries = presets.entries();
            std::vector<std::string> lowered;
            // The lower-cased names are carried over in step with the entries; index i must mean
            // the same preset in both.
            for (std::size_t i = 0; i < presets.size(); ++i) lowered.push_back(presets.lowered(i));
            for (std::size_t i = 0; i < row.presets.size(); ++i) {
                entries.push_back(row.presets[i]);
                lowered.push_back(row.presets.lowered(i));
            }
            presets = PresetList(std::move(entries), std::move(lowered));
        }
    }
}

// Every "/", "\" and ":" made "-", white space trimmed.
std::string safe_name(std::string_view text) {
    std::string out(record::trim(text));
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == ':') c = '-';
    }
    return out;
}

// The lossy conversion lets a file name that is not valid UTF-8 still be shown and compared as
// text.
std::string stem_text(const fs::path& p) { return record::to_utf8_lossy(p.stem().string()); }

std::string conflict_text(const std::string& base, std::string_view extension = ".tsl2") {
    return "\"" + base + std::string(extension) + "\" already exists in this folder \u2014 pick another name (e.g. \"" +
           base + "-2\")";
}

}  // namespace

// Entries and lower-cased names go into one shared constant block, so copying a list between rows
// copies a pointer, not the presets.
PresetList::PresetList(std::vector<PresetEntry> entries) {
    std::vector<std::string> lowered;
    lowered.reserve(entries.size());
    for (const PresetEntry& e : entries) lowered.push_back(lower_full(e.first));
    shared_ = std::make_shared<const Shared>(Shared{std::move(entries), std::move(lowered)});
}

// For callers that already have the lower-cased names: `lowered` must have the length and order of
// `entries`, which is not checked here.
PresetList::PresetList(std::vector<PresetEntry> entries, std::vector<std::string> lowered)
    : shared_(std::make_shared<const Shared>(Shared{std::move(entries), std::move(lowered)})) {}

// A default-made list has no shared block and answers with one static empty vector, so the
// reference returned stays valid.
const std::vector<PresetEntry>& PresetList::entries() const {
    static const std::vector<PresetEntry> NONE;
    return shared_ ? shared_->entries : NONE;
}

// Needs a list that holds entries and an `i` below its size; neither is checked.
const std::string& PresetList::lowered(std::size_t i) const { return shared_->lowered[i]; }

bool PresetList::any_holds(std::string_view needle) const {
    if (!shared_) return false;
    return std::any_of(shared_->lowered.begin(), shared_->lowered.end(),
                       [&](const std::string& name) { return name.find(needle) != std::string::npos; });
}

// Adds a folder's row before those of its children, keyed by its path: "Deep" inside "Bass" gives
// "Bass/Deep". A folder without files of its own gets no row, but its children are still walked.
void walk_group_rows(const preset::FolderNode& node, const std::string& prefix, std::vector<LibraryGroupRow>& rows) {
    const std::string key = prefix.empty() ? node.name : prefix + "/" + node.name;
    if (!node.files.empty()) rows.push_back(LibraryGroupRow{key, node.files});
    for (const preset::FolderNode& child : node.children) walk_group_rows(child, key, rows);
}

// Files directly under the root go to the PRESETS_KEY row, and a package folder loses its
// PACK_MARK prefix. Keys can then meet, such as a package folder and a user's folder of one name,
// which is why the rows are merged at the end.
std::vector<LibraryGroupRow> folder_rows(const preset::FolderNode& root) {
    std::vector<LibraryGroupRow> walked;
    if (!root.files.empty()) walked.push_back(LibraryGroupRow{std::string(PRESETS_KEY), root.files});
    for (const preset::FolderNode& child : root.children) {
        if (child.name.starts_with(PACK_MARK)) {
            const std::string bare = child.name.substr(PACK_MARK.size());
            if (bare == ovp::FACTORY_FOLDER) {
                if (!child.files.empty()) walked.push_back(LibraryGroupRow{bare, child.files});
                // The factory folder's subfolders are walked with an empty prefix, so they stand
                // at the top level under their own names and join a user's folder of the same
                // name.
                for (const preset::FolderNode& sub : child.children) walk_group_rows(sub, "", walked);
            } else {
                // The node is copied because walk_group_rows takes the key from the node's name
                // and the scan is constant.
                preset::FolderNode renamed = child;
                renamed.name = bare;
                walk_group_rows(renamed, "", walked);
            }
        } else {
            walk_group_rows(child, "", walked);
        }
    }
    std::vector<LibraryGroupRow> rows;
    merge_rows(rows, std::move(walked));
    return rows;
}

std::vector<LibraryGroupRow> category_rows(const preset::CategoryListing& listing) {
    std::vector<LibraryGroupRow> rows;
    for (const auto& [category, presets] : listing) {
        rows.push_back(LibraryGroupRow{category.empty() ? std::string(UNCATEGORISED_KEY) : category, presets});
    }
    return rows;
}

// Completes raw rows for display: builds the row of all presets, puts collections ahead of the
// other groups, and applies the search. `remembered` falls back to ALL_KEY when its row is not
// among the result.
std::vector<LibraryGroupRow> finish_group_rows(std::vector<LibraryGroupRow> rows, const std::string& needle,
                                               std::optional<std::string>& remembered) {
    // "· ALL ·": every path once, by lower-cased name. Paths as their native
    // text: comparing paths component by component costs more than the rest
    // of the rows' build.
    std::vector<std::pair<const std::string*, const PresetEntry*>> keys;
    std::unordered_set<std::string> seen;
    for (const LibraryGroupRow& row : rows) {
        for (std::size_t i = 0; i < row.presets.size(); ++i) {
            // A preset can stand in more than one row; the first one met supplies the entry.
            if (seen.insert(row.presets[i].second.native()).second) {
                keys.emplace_back(&row.presets.lowered(i), &row.presets[i]);
            }
        }
    }
    // Stable, so presets whose lower-cased names are equal keep the order of the rows they came
    // from.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::vector<PresetEntry> all;
    std::vector<std::string> lowered;
    all.reserve(keys.size());
    lowered.reserve(keys.size());
    // `keys` only points into the rows' lists, so the entries are copied out before the rows are
    // rearranged below.
    for (const auto& [name, entry] : keys) {
        lowered.push_back(*name);
        all.push_back(*entry);
    }
    std::stable_partition(rows.begin(), rows.end(), [](const LibraryGroupRow& r) { return library_is_collection(r.key); });
    // Inserted after the partition so that it is at index 0, where rows_holding expects it.
    rows.insert(rows.begin(), LibraryGroupRow{std::string(ALL_KEY), PresetList(std::move(all), std::move(lowered))});
    if (!needle.empty()) rows = rows_holding(rows, needle);
    const bool known = remembered && std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.key == *remembered; });
    if (!known) remembered = std::string(ALL_KEY);
    return rows;
}

// Picks whole rows, not entries: a row with one matching name keeps all its presets, and
// filter_entries does the finer choice. Row 0, the one of all presets, stays even without a match,
// so the result is empty only if `finished` is. The needle must already be lower-cased.
std::vector<LibraryGroupRow> rows_holding(const std::vector<LibraryGroupRow>& finished, std::string_view needle) {
    std::vector<LibraryGroupRow> out;
    for (std::size_t i = 0; i < finished.size(); ++i) {
        if (i == 0 || finished[i].presets.any_holds(needle)) out.push_back(finished[i]);
    }
    return out;
}

// Works in two stages kept in the same cache: `all` depends on the scan's generation, `rows` on
// `all` and the needle. When neither has changed, a call only settles the selection and hands out
// the shared pointer.
GroupRowsResult build_group_rows(GuiState& state) {
    const std::string needle = lower_full(state.library_search);
    const std::shared_ptr<LibraryJobs> jobs = library_jobs(state);
    GroupRowsResult result;
    const preset::CategoryListing* listing = nullptr;
    std::uint64_t generation = 0;
    if (state.library_by_category) {
        // May return an older or empty listing and set `scanning`; its generation has to be read
        // after the call, which can raise it.
        listing = &category_listing(state, result.scanning);
        generation = jobs->listing_generation;
    } else {
        if (!state.preset_tree_cache) {
            state.preset_tree_cache = preset::scan_folders(state.prefs.show_v1_presets);
            ++jobs->tree_generation;
        }
        generation = jobs->tree_generation;
    }
    // Built once per scan: a large library costs more than a frame. A
    // search only picks rows out of them, starting from the last key's
    // when it extends that search.
    LibraryJobs::Rows& cache = listing ? jobs->category_rows : jobs->folder_rows;
    if (!cache.all || cache.generation != generation) {
        // Only once the start's synchronisation has ended can it tell what is missing.
        const std::optional<fs::path> packages = paths::packages_dir();
        jobs->presets_factory_note =
            state.packages_synced ? factory_presets_note(packages, paths::package_folders_searched()) : std::nullopt;
        jobs->factory_presets = std::make_shared<const std::unordered_set<std::string>>(factory_preset_files(packages));
        // The selection is settled further down against the searched rows, so what
        // finish_group_rows would remember is thrown away here.
        std::optional<std::string> ignored;
        cache.all = std::make_shared<const std::vector<LibraryGroupRow>>(finish_group_rows(
            listing ? category_rows(*listing) : folder_rows(*state.preset_tree_cache), "", ignored));
        cache.generation = generation;
        // Forces the search to run again on the new rows even though the needle is the same.
        cache.rows.reset();
    }
    if (!cache.rows || cache.needle != needle) {
        // Going from "ba" to "bas" can only lose rows, since a name that holds "bas" also holds
        // "ba", so the last result is searched. Going back to "ba" starts from `all` again.
        const bool narrows = cache.rows && !cache.needle.empty() && needle.starts_with(cache.needle);
        if (needle.empty()) {
            cache.rows = cache.all;
        } else {
            cache.rows = std::make_shared<const std::vector<LibraryGroupRow>>(
                rows_holding(narrows ? *cache.rows : *cache.all, needle));
        }
        cache.needle = needle;
    }
    const std::vector<LibraryGroupRow>& built = *cache.rows;
    std::optional<std::string>& remembered = state.library_by_category ? state.library_category : state.library_folder;
    // While a scan runs the shown listing is an old one: the remembered key
    // is kept for the listing that comes.
    std::optional<std::string> kept = remembered;
    // Both names refer to optionals: during a scan the fallback below changes the local copy,
    // otherwise it changes the remembered key in `state`.
    std::optional<std::string>& shown = result.scanning ? kept : remembered;
    const bool known = shown && std::any_of(built.begin(), built.end(), [&](const auto& r) { return r.key == *shown; });
    if (!known) shown = std::string(ALL_KEY);
    result.rows = cache.rows;
    result.selected = *shown;
    result.factory_note = jobs->presets_factory_note;
    return result;
}

std::string factory_missing_text(std::string_view what, const std::vector<fs::path>& roots) {
    std::string text = "The factory " + std::string(what) + " are missing. ";
    if (roots.empty()) return text + "There is no package folder to look in: HOME is not set.";
    text += "Looked for them in ";
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // The last root is joined by " and ", the others by a comma: three roots read "A, B and
        // C", two read "A and B".
        if (i > 0) text += i + 1 == roots.size() ? " and " : ", ";
        text += roots[i].string();
    }
    return text + ".";
}

// Tries three answers in order: no note when either receipts file lists the factory package, a
// note about a failed installation when a root holds the package's folder, and otherwise the text
// naming the roots searched.
std::optional<std::string> factory_presets_note(const std::optional<fs::path>& user_packages,
                                                const std::vector<fs::path>& roots) {
    if (user_packages) {
        for (std::string_view receipts : {ovp::USER_RECEIPTS_FILE, ovp::SYSTEM_RECEIPTS_FILE}) {
            if (ovp::load_receipts(*user_packages / receipts).contains(std::string(ovp::FACTORY_PRESETS_ID))) {
                return std::nullopt;
            }
        }
    }
    for (const fs::path& root : roots) {
        std::error_code ec;
        // The error code form does not throw, so a root that cannot be read is passed over like
        // one without the package.
        if (fs::is_directory(root / (std::string(ovp::FACTORY_PRESETS_ID) + ".ovp"), ec)) {
            return "The factory presets are not installed because their package in " + root.string() +
                   " was refused or could not be copied, as the message at the start said; start Tesselune again "
                   "once that is put right.";
        }
    }
    return factory_missing_text("presets", roots);
}

// Gathers the files from both receipts as native path text, so a lookup must use `native()` of the
// path too. Without a packages folder or a receipt the set is empty.
std::unordered_set<std::string> factory_preset_files(const std::optional<fs::path>& user_packages) {
    std::unordered_set<std::string> out;
    if (!user_packages) return out;
    for (std::string_view receipts : {ovp::USER_RECEIPTS_FILE, ovp::SYSTEM_RECEIPTS_FILE}) {
        const ovp::Receipts read = ovp::load_receipts(*user_packages / receipts);
        if (const auto it = read.find(std::string(ovp::FACTORY_PRESETS_ID)); it != read.end()) {
            for (const fs::path& file : it->second.files) out.insert(file.native());
        }
    }
    return out;
}

// The needle is compared with lower-cased names and must be lower-cased itself; an empty one takes
// every entry. The pointers lead into the list's storage, which has to be kept alive as long as
// they are used.
std::vector<const PresetEntry*> filter_entries(const PresetList& presets, std::string_view needle) {
    std::vector<const PresetEntry*> out;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (needle.empty() || presets.lowered(i).find(needle) != std::string::npos) out.push_back(&presets[i]);
    }
    return out;
}

std::string empty_entries_text(std::size_t group_presets, std::string_view search, bool is_scanning) {
    // Comes before the scanning text: a group that has presets is empty on screen because of the
    // search, not because of the scan.
    if (group_presets > 0 && !search.empty()) return "No preset matches \u201c" + std::string(search) + "\u201d.";
    if (is_scanning) return std::string(SORTING_CATEGORIES_TEXT);
    return std::string(EMPTY_LIBRARY_TEXT);
}

bool library_is_collection(std::string_view key) { return is_collection(key); }

std::string shown_group_text(std::string_view key) {
    if (key == ALL_KEY) return "\u2726 ALL";
    if (library_is_collection(key) && !key.starts_with("\u2605")) return "\u2605 " + std::string(key);
    return std::string(key);
}

// Widens by 5 for each digit after the first: 7 gives 8, 42 gives 13 and 1000 gives 23. Zero is
// handled apart because its logarithm is not finite.
float badge_width(std::size_t count) {
    const int digits = count == 0 ? 0 : static_cast<int>(std::floor(std::log10(static_cast<double>(count))));
    return 8.0f + 5.0f * static_cast<float>(std::max(digits, 0));
}

bool is_v1_preset(const fs::path& path) { return has_extension(path, "tlj"); }

// Minutes and hours are rounded to the nearest by adding half a unit: 100 s gives 130 / 60, so "2
// min ago", and 5401 s gives 7201 / 3600, so "2 h ago". Days are cut off: 172801 s is "2 days
// ago".
std::string human_age(std::uint64_t s) {
    if (s <= 90) return "just now";
    if (s <= 5400) return std::to_string((s + 30) / 60) + " min ago";
    if (s <= 129600) return std::to_string((s + 1800) / 3600) + " h ago";
    if (s <= 172800) return "yesterday";
    return std::to_string(s / 86400) + " days ago";
}

fs::path drop_folder(const fs::path& presets, std::string_view key) {
    if (key.empty() || key == PRESETS_KEY) return presets;
    return presets / std::string(key);
}

// No destination means nothing to do: the row of all presets is not a folder, a path without a
// file name cannot be filed, and a preset dropped on its own folder is already there.
std::optional<fs::path> drop_destination(const fs::path& presets, std::string_view key, const fs::path& dragged) {
    if (key == ALL_KEY || !dragged.has_filename()) return std::nullopt;
    const fs::path folder = drop_folder(presets, key);
    if (same_path(dragged.parent_path(), folder)) return std::nullopt;
    return folder / dragged.filename();
}

void drop_preset(GuiState& state, const fs::path& presets, std::string_view key, const fs::path& dragged) {
    const auto to = drop_destination(presets, key, dragged);
    if (!to) return;
    // A name already taken leaves the move pending for the user to confirm. The second test
    // catches a file that appeared between the first test and the move; a move that fails for
    // another reason leaves nothing pending.
    if (path_exists(*to) || (!do_preset_move(state, dragged, *to, false) && path_exists(*to))) {
        state.library_pending_move = std::pair{dragged, *to};
    }
}

std::string move_confirm_text(const fs::path& destination, const fs::path& presets) {
    const fs::path folder = destination.parent_path();
    std::string where;
    const fs::path rel = folder.lexically_normal().lexically_relative(presets.lexically_normal());
    // For presets in "/p" and a destination of "/p/Bass/a.tsl2", `rel` is "Bass". The presets
    // folder itself gives "." and a folder outside it starts with "..", and both are named by
    // PRESETS_KEY.
    if (!rel.empty() && rel != "." && *rel.begin() != "..") where = slash_text(rel.generic_string());
    if (where.empty()) where = std::string(PRESETS_KEY);
    return "\"" + record::to_utf8_lossy(destination.filename().string()) + "\" already exists in " + where + ".";
}

// The picture belongs to a preset by name alone: "Bass/Deep.tsl2" has "Bass/Deep.png". Whatever
// moves or renames a preset has to take this file along.
fs::path png_sibling(const fs::path& path) {
    fs::path p = path;
    p.replace_extension("png");
    return p;
}

// Moves the preset first and its picture after it. Only the preset's move decides the result; a
// picture that cannot follow is left behind without undoing anything.
bool do_preset_move(GuiState& state, const fs::path& from, const fs::path& to, bool replace) {
    std::error_code ec;
    // The error is not looked at here: if the folder could not be made, the rename below fails and
    // returns false.
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    if (replace) {
        fs::rename(from, to, ec);
        if (ec) return false;
    } else if (!paths::rename_no_replace(from, to)) {
        return false;
    }
    const fs::path from_png = png_sibling(from);
    const fs::path to_png = png_sibling(to);
    if (path_exists(from_png)) {
        if (replace) {
            fs::rename(from_png, to_png, ec);
        } else {
            paths::rename_no_replace(from_png, to_png);
        }
    } else if (replace) {
        // The replaced preset's picture must not stay on as the new one's.
        fs::remove(to_png, ec);
    }
    // The loaded preset is known by its path, so it has to follow the file.
    if (state.loaded_preset && same_path(state.loaded_preset->first, from)) state.loaded_preset->first = to;
    drop_preset_scans(state);
    return true;
}

void overwrite_pending_move(GuiState& state) {
    // The pending move is taken out of `state` before it is tried, so it is gone even when the
    // move fails.
    if (auto move = std::exchange(state.library_pending_move, std::nullopt)) {
        do_preset_move(state, move->first, move->second, true);
    }
}

void cancel_pending_move(GuiState& state) { state.library_pending_move.reset(); }

MetaEditState open_meta_edit(const fs::path& path) {
    MetaEditState edit;
    edit.path = path;
    // If the metadata cannot be read, the fields stay empty and only the path and file name are
    // filled in.
    if (const auto meta = preset::peek_meta(path)) {
        edit.name = meta->name;
        edit.author = meta->author;
        edit.category = meta->category;
        for (const std::string& t : meta->tags) edit.tags += (edit.tags.empty() ? "" : ", ") + t;
        edit.description = meta->description;
    }
    edit.file = path.has_stem() ? stem_text(path) : std::string();
    return edit;
}

// Runs in a fixed order: checks, metadata written at the old path, rename, move into the
// category's folder, and last the picture. A refusal or failure sets `edit.error` and returns an
// empty outcome; success returns the final path, which is also stored in `edit.path`. The caller
// passes that path to after_meta_save to refresh the library.
MetaSaveOutcome save_meta_edit(MetaEditState& edit, const std::optional<fs::path>& presets) {
    edit.error.reset();
    const fs::path start = edit.path;
    const fs::path folder = start.has_parent_path() ? start.parent_path() : fs::path(".");
    const std::string base = safe_name(edit.file);

    preset::PresetMeta meta;
    meta.name = std::string(record::trim(edit.name));
    meta.author = std::string(record::trim(edit.author));
    meta.description = std::string(record::trim(edit.description));
    meta.category = safe_name(edit.category);
    meta.tags = split_tags(edit.tags);

    // Every step that can be refused is asked first: a refused edit leaves
    // the file as it was, bytes, name and place.
    std::optional<fs::path> renamed;
    // An emptied or unchanged name means no rename, so the conflict checks do not find the
    // preset's own file.
    if (!base.empty() && base != stem_text(start)) {
        const std::string name = base + ".tsl2";
        // The limit is in bytes and includes the extension: where name_max gives 255, a base of
        // 250 bytes passes and one of 251 is refused.
        if (name.size() > paths::name_max(folder)) {
            edit.error = std::string("Rename failed: ") + std::strerror(ENAMETOOLONG);
            return {};
        }
        renamed = folder / name;
        if (path_exists(*renamed)) {
            edit.error = conflict_text(base);
            return {};
        }
        // A picture of the new name would show as this preset's, and its own
        // could not follow it there.
        if (path_exists(png_sibling(*renamed))) {
            edit.error = conflict_text(base, ".png");
            return {};
        }
        if (const int why = paths::folder_write_error(folder)) {
            edit.error = std::string("Rename failed: ") + std::strerror(why);
            return {};
        }
    }
    const fs::path named = renamed.value_or(start);

    // A preset at the top of the library or one folder down is filed into
    // its category's folder, unless a file of its name is already there.
    std::optional<fs::path> filed;
    const std::string category_text = meta.category.empty() ? std::string(PRESETS_KEY) : meta.category;
    const auto not_filed = [&](int why) {
        return "Cannot move into \u201c" + category_text + "\u201d: " + std::strerror(why);
    };
    if (presets) {
        // With the library in "presets", "presets/a.tsl2" and "presets/Bass/a.tsl2" may be filed,
        // while "presets/Bass/Deep/a.tsl2" stays where the user put it.
        const bool top = same_path(folder, *presets) || same_path(folder.parent_path(), *presets);
        // As folder names these would mean the library itself or its parent, so such a category is
        // stored in the metadata but moves nothing.
        const bool dotted = meta.category == "." || meta.category == "..";
        const fs::path target = meta.category.empty() ? *presets : *presets / meta.category;
        const fs::path there = target / named.filename();
        // A preset or picture already at the destination is no error: `filed` stays empty and the
        // rest of the edit is still saved.
        if (top && !dotted && !same_path(target, folder) && !path_exists(there) && !path_exists(png_sibling(there))) {
            std::error_code ec;
            const fs::file_status status = fs::status(target, ec);
            int why = 0;
            if (meta.category.size() > paths::name_max(*presets)) why = ENAMETOOLONG;
            else if (fs::exists(status)) why = fs::is_directory(status) ? paths::folder_write_error(target) : ENOTDIR;
            else why = paths::folder_write_error(*presets);  // the folder is made there
            // A move also takes the name out of the old folder, so that one must be writable as
            // well.
            if (!why) why = paths::folder_write_error(folder);
            if (why) {
                edit.error = not_filed(why);
                return {};
            }
            filed = there;
        }
    }

    // The edit has no fields for these three, so they are carried over from the file; without this
    // the write would lose them.
    if (const auto old = preset::peek_meta(start)) {
        meta.created = old->created;
        meta.app_version = old->app_version;
        meta.thumb = old->thumb;
    }
    // Kept to put back should a step after the write still fail (a folder
    // changed under us meanwhile).
    const auto old_bytes = preset::read_text_file(start);
    if (const auto written = preset::update_meta(start, meta); !written) {
        edit.error = written.error();
        return {};
    }
    // Puts the file back under its old name before restoring its bytes. The other way round,
    // replace_file would put a file at `start` and the rename, which never replaces, would then be
    // refused.
    const auto undo = [&](const fs::path& at, std::string why) {
        if (!same_path(at, start)) paths::rename_no_replace(at, start);
        if (old_bytes) (void)paths::replace_file(start, *old_bytes);
        edit.error = std::move(why);
        return MetaSaveOutcome{};
    };
    fs::path working = start;
    if (renamed) {
        if (!paths::rename_no_replace(working, *renamed)) {
            const int why = errno;  // the existence test below may change errno
            return undo(working, path_exists(*renamed) ? conflict_text(base)
                                                       : std::string("Rename failed: ") + std::strerror(why));
        }
        working = *renamed;
    }
    if (filed) {
        std::error_code ec;
        fs::create_directories(filed->parent_path(), ec);
        // `working` is the renamed file if there was a rename, so a failure here makes undo take
        // back both the name and the metadata.
        if (!paths::rename_no_replace(working, *filed)) {
            const int why = errno;
            // Taken meanwhile: the file stays where it is, as when it was taken before.
            if (!path_exists(*filed)) {
                return undo(working, not_filed(why));
            }
        } else {
            working = *filed;
        }
    }
    // Done last, once the final place is known, so the picture moves once even after a rename and
    // a filing. Its failure does not fail the save.
    if (!same_path(working, start)) paths::rename_no_replace(png_sibling(start), png_sibling(working));
    edit.path = working;
    return MetaSaveOutcome{working, true};
}

// A preset whose metadata cannot be read is still picked, with empty metadata.
void select_preset(GuiState& state, const fs::path& path) {
    state.picked_preset = std::pair{path, preset::peek_meta(path).value_or(preset::PresetMeta{})};
}

// To be called with the path a successful save_meta_edit returned: the scans, the cached picture
// and the picked metadata may all describe the file as it was before.
void after_meta_save(GuiState& state, const fs::path& saved) {
    drop_preset_scans(state);
    state.thumb_cache.erase(saved);
    select_preset(state, saved);
    // The loaded preset is pointed at `saved` only when its own path is gone, as it is after the
    // edit moved that file; an edit of another preset leaves it alone.
    if (state.loaded_preset && !path_exists(state.loaded_preset->first)) {
        state.loaded_preset = std::pair{saved, saved.has_stem() ? stem_text(saved) : std::string()};
    }
}

std::optional<std::vector<std::uint8_t>> thumbnail_bytes(const fs::path& path,
                                                          const std::optional<preset::PresetMeta>& meta) {
    // A picture inside the metadata wins over the file beside the preset. If its base64 does not
    // decode, the file is tried instead.
    if (meta && meta->thumb) {
        if (auto decoded = preset::base64_decode(*meta->thumb)) return std::move(*decoded);
    }
    // Only a regular file, opened without blocking, and only up to a size a
    // picture of 4096 pixels a side can have.
    auto bytes = paths::read_regular_file(png_sibling(path), THUMB_MAX_FILE_BYTES, "picture too large");
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace gui
