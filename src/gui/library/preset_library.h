// The preset library's logic: group rows over the cached scans, the
// entries filter, the texts and widths of the rows, moves of preset files
// with their ".png", the metadata editor's save and the age text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "preset/preset_file.h"
#include "preset/scan.h"

namespace gui {

class GuiState;

inline constexpr std::string_view ALL_KEY = "\u00b7 ALL \u00b7";
inline constexpr std::string_view PRESETS_KEY = "\u00b7 Presets \u00b7";
inline constexpr std::string_view UNCATEGORISED_KEY = "\u00b7 uncategorised \u00b7";
inline constexpr std::string_view PACK_MARK = "\u27e1 ";
inline constexpr std::string_view EMPTY_LIBRARY_TEXT =
    "No presets yet. Save one with Save: its home is the Orvenmark folder.";
inline constexpr std::string_view SORTING_CATEGORIES_TEXT = "Sorting the presets into categories…";

using PresetEntry = std::pair<std::string, std::filesystem::path>;

// A group's presets, each name lower-cased once when the list is made, and
// shared by the rows of every search: a keystroke copies no preset and
// lower-cases no name.
class PresetList {
public:
    PresetList() = default;
    PresetList(std::vector<PresetEntry> entries);  // NOLINT(google-explicit-constructor): a list is its entries
    // `lowered[i]` is the lower-cased name of `entries[i]`.
    PresetList(std::vector<PresetEntry> entries, std::vector<std::string> lowered);

    const std::vector<PresetEntry>& entries() const;
    std::size_t size() const { return entries().size(); }
    bool empty() const { return entries().empty(); }
    const PresetEntry& operator[](std::size_t i) const { return entries()[i]; }
    const PresetEntry& front() const { return entries().front(); }
    std::vector<PresetEntry>::const_iterator begin() const { return entries().begin(); }
    std::vector<PresetEntry>::const_iterator end() const { return entries().end(); }
    // The lower-cased name of entry `i`.
    const std::string& lowered(std::size_t i) const;
    // Whether some name holds `needle` (lower-cased).
    bool any_holds(std::string_view needle) const;

    bool operator==(const PresetList& other) const { return entries() == other.entries(); }

private:
    struct Shared {
        std::vector<PresetEntry> entries;
        std::vector<std::string> lowered;
    };
    std::shared_ptr<const Shared> shared_;
};

struct LibraryGroupRow {
    std::string key;
    PresetList presets;
    bool operator==(const LibraryGroupRow&) const = default;
};

// The per-frame requests of the page's bodies.
struct LibraryActions {
    std::optional<std::filesystem::path> select;
    std::optional<std::filesystem::path> load;
    std::optional<std::filesystem::path> edit;
    std::optional<std::filesystem::path> reveal;
};

// The drag payload of a preset row or tile.
inline constexpr const char* PRESET_DRAG_PAYLOAD = "tsl2_preset_drag";

void walk_group_rows(const preset::FolderNode& node, const std::string& prefix, std::vector<LibraryGroupRow>& rows);
// Rows of the folder scan ("· Presets ·", package folders unmarked, the
// factory package's subfolders at the top level), equal keys merged.
std::vector<LibraryGroupRow> folder_rows(const preset::FolderNode& root);
std::vector<LibraryGroupRow> category_rows(const preset::CategoryListing& listing);
// Filters by `needle`, puts collections first and "· ALL ·" before all;
// `remembered` falls back to "· ALL ·" when it names no row.
std::vector<LibraryGroupRow> finish_group_rows(std::vector<LibraryGroupRow> rows, const std::string& needle,
                                               std::optional<std::string>& remembered);
// Of finished rows, "· ALL ·" (the first) and those holding `needle`
// (lower-cased). Rows finished for a needle that `needle` extends hold all
// its matches, so typing filters what the last key left.
std::vector<LibraryGroupRow> rows_holding(const std::vector<LibraryGroupRow>& finished, std::string_view needle);

struct GroupRowsResult {
    // Shared with the cache that keeps each tab's rows between frames.
    std::shared_ptr<const std::vector<LibraryGroupRow>> rows;
    std::string selected;
    bool scanning = false;  // a category scan runs; the previous listing shows
    std::optional<std::string> factory_note;  // factory_missing_text while the factory presets are not installed
};

// What a library page says when a factory package was not found: which part
// of the library ("presets", "wavetables") and the package folders searched.
std::string factory_missing_text(std::string_view what, const std::vector<std::filesystem::path>& roots);
// The note for the preset page: nothing when the factory presets package is
// recorded as installed in the receipts of `user_packages`; when its package
// lies in one of `roots` but is not installed, that it was not installed
// (refused or not copied), not that it is missing.
std::optional<std::string> factory_presets_note(const std::optional<std::filesystem::path>& user_packages,
                                                const std::vector<std::filesystem::path>& roots);
// The files of the factory presets package that the receipts of
// `user_packages` record as installed, as native path text.
std::unordered_set<std::string> factory_preset_files(const std::optional<std::filesystem::path>& user_packages);
// The page's rows for this frame, filling the active mode's empty cache
// (the category scan on a worker, the folder scan here).
GroupRowsResult build_group_rows(GuiState& state);

// What an empty entries list says: the categories still being sorted, a
// search that matches none of the group's presets, or an empty library.
std::string empty_entries_text(std::size_t group_presets, std::string_view search, bool is_scanning);
std::vector<const PresetEntry*> filter_entries(const PresetList& presets, std::string_view needle);

bool library_is_collection(std::string_view key);
// "✦ ALL", "★ Vespera", or the key.
std::string shown_group_text(std::string_view key);
float badge_width(std::size_t count);
bool is_v1_preset(const std::filesystem::path& path);

std::string human_age(std::uint64_t seconds);

// The folder a group row drops into (the user folder for a package row).
std::filesystem::path drop_folder(const std::filesystem::path& presets, std::string_view key);
// A drop of `dragged` on the row `key`: none when it already lies there.
std::optional<std::filesystem::path> drop_destination(const std::filesystem::path& presets, std::string_view key,
                                                      const std::filesystem::path& dragged);
// Moves when the destination is free, else asks for the confirmation.
void drop_preset(GuiState& state, const std::filesystem::path& presets, std::string_view key,
                 const std::filesystem::path& dragged);
// "\"Bass.tsl2\" already exists in Pads."
std::string move_confirm_text(const std::filesystem::path& destination, const std::filesystem::path& presets);

// Moves `from` (and its ".png") to `to`. Without `replace`, an existing file
// at `to` stops the move (false); with it, `to` is replaced and its ".png"
// too, or removed when `from` has none. The loaded path follows; both scan
// caches are dropped.
bool do_preset_move(GuiState& state, const std::filesystem::path& from, const std::filesystem::path& to,
                    bool replace);
void overwrite_pending_move(GuiState& state);
void cancel_pending_move(GuiState& state);

struct MetaEditState {
    std::filesystem::path path;
    std::string name;
    std::string author;
    std::string category;
    std::string tags;
    std::string description;
    std::string file;
    std::optional<std::string> error;
};
MetaEditState open_meta_edit(const std::filesystem::path& path);

struct MetaSaveOutcome {
    std::optional<std::filesystem::path> saved;
    bool close = false;
};
// SAVE: what could be refused is asked first (the new name's length and
// place, the category folder's), then the metadata write, the rename and the
// category filing. A refused edit says why in `error` and leaves the file's
// bytes, name and place as they were.
MetaSaveOutcome save_meta_edit(MetaEditState& edit, const std::optional<std::filesystem::path>& presets);
// The page's reaction to a saved file: caches, selection, loaded path.
void after_meta_save(GuiState& state, const std::filesystem::path& saved);

// The path of a file's ".png" sibling.
std::filesystem::path png_sibling(const std::filesystem::path& path);

// A ".png" sibling larger than this is not read: a PNG of 4096 × 4096 RGBA
// pixels compressed by nothing is about 64 MiB.
inline constexpr std::uint64_t THUMB_MAX_FILE_BYTES = 72ull << 20;

// What the preview and the tiles show: the embedded thumbnail when it is
// valid Base64, else the ".png" sibling's bytes when it is a regular file
// within THUMB_MAX_FILE_BYTES.
std::optional<std::vector<std::uint8_t>> thumbnail_bytes(const std::filesystem::path& path,
                                                          const std::optional<preset::PresetMeta>& meta);

// The selection with its metadata (an empty record when unreadable).
void select_preset(GuiState& state, const std::filesystem::path& path);

}  // namespace gui
