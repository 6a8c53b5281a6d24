/*
 * Turns a chosen scale into a frequency per key, hands it to the oscillators, and keeps the list
 * of scale files such choices come from. A choice runs from `sel_builtin` or `sel_user` through
 * `chosen_table` and `table_of` into `apply_table_to`, which stores the table in the engine state
 * and queues a message on the ring. What the ring refuses stays marked in `tuning_table_owed`
 * until `send_owed_tables` gets it through. Writes and deletions drop `scale_files_cache`; the
 * next `scale_files` call scans again and moves `sel_user` to the same path, so a list index holds
 * no longer than the cache it came from.
 */
#include "gui/tuning/tables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "gui/state/gui_state.h"
#include "ovp/in_place.h"
#include "paths/file_guards.h"
#include "paths/paths.h"
#include "preset/scan.h"
#include "scala/tun.h"
#include "scala/tuning_text.h"
#include "scale_db/scale_db.h"

namespace gui {

namespace {

using audio::state::MetaTuningMessage;
using audio::state::TuningTable;
namespace fs = std::filesystem;

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first, with no buffer, returns the length, the second fills a string
// of that size. A `va_list` is spent after one pass, hence the copy taken beforehand. A formatting
// error gives a negative length and so an empty string.
std::string text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    // The extra byte is for the terminator, which lands on the string's own closing NUL.
    std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// Scala text: a description, the degree count, then one ratio for each degree. The starting 1/1 is
// implied by the format, so the twelfth entry, 2/1, is the period.
constexpr std::string_view JUST_RECIPE =
    "Just 5-limit major\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n16/9\n15/8\n2/1\n";

bool table_matches(const TuningTable& living, const TuningTable& reference) {
    for (std::size_t k = 0; k < audio::state::KEY_COUNT; ++k) {
        const double r = reference.hz[k];
        const double v = living.hz[k];
        if (r <= 0.0) {
            if (!(v <= 0.0)) return false;
        } else if (!(std::fabs(v - r) <= r * 1e-4)) {
            return false;
        }
    }
    return true;
}

// The extension includes its dot, so four characters mean a dot and three letters. `lower` must be
// given in lower case: "X.SCL" matches "scl" but would not match "SCL".
bool has_ext(const fs::path& path, std::string_view lower) {
    const std::string ext = path.extension().string();
    return ext.size() == 4 && scala::ascii_lower(ext.substr(1)) == lower;
}

std::string stem_text(const fs::path& path) { return scala::fallback_name_of(path); }

// The files of one folder (top level) with a .scl or .tun extension, named
// by `name_of`, sorted by lower-cased name.
// A package's files may lie in folders by kind (the factory scales do), a
// few levels down; the Scales folder is read at its top level only.
constexpr int PACKAGE_FOLDER_LEVELS = 3;

// Appends in the directory's own order and leaves sorting to `list_folder`. A folder that cannot
// be opened adds nothing, and an error midway keeps the entries found so far.
void add_folder_entries(ScaleFileList& out, const fs::path& folder, const auto& name_of, int levels_below) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::error_code kind_ec;
        // The kind query has its own error code, so one unreadable entry does not end the walk
        // through its folder.
        if (it->is_directory(kind_ec)) {
            // A link is never walked: it could lead out of the package.
            if (levels_below > 0 && !it->is_symlink(kind_ec)) add_folder_entries(out, p, name_of, levels_below - 1);
            // Reached for directories that are not entered too, so a folder named "x.scl" is not
            // listed as a file.
            continue;
        }
        if (!has_ext(p, "scl") && !has_ext(p, "tun")) continue;
        out.emplace_back(name_of(p), p);
    }
}

// `levels_below` counts the folder levels entered under `folder`: 0 reads it alone, 3 reaches
// content/a/b/c but not a folder inside c. The sort is stable, so names that differ in case alone
// keep the order they were found in.
ScaleFileList list_folder(const fs::path& folder, const auto& name_of, int levels_below = 0) {
    ScaleFileList out;
    add_folder_entries(out, folder, name_of, levels_below);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return preset::name_less(a.first, b.first); });
    return out;
}

// A file that cannot be read counts as different, which makes `write_scale_file` ask before
// replacing it.
bool same_bytes(const fs::path& path, std::string_view bytes) {
    // Read no further than the bytes compared: a longer file differs.
    const auto held = paths::read_regular_file(path, bytes.size(), "longer");
    return held && *held == bytes;
}

void post_failure(GuiState& state, std::string_view why) {
    state.toast_request = "Save failed  \u00B7  " + std::string(why);
}

// A failure to create the folder is not reported here; it shows later as an empty listing or as a
// failed write with its own toast.
std::optional<fs::path> scales_folder() {
    auto dir = paths::scales_dir();
    if (!dir) return std::nullopt;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    return dir;
}

}  // namespace

std::string root_key_name(std::uint8_t key) {
    static constexpr std::array<std::string_view, 12> NAMES{"C",  "C#", "D",  "D#", "E",  "F",
                                                            "F#", "G",  "G#", "A",  "A#", "B"};
    // The octave is the whole part of key / 12, less one: key 69 gives index 9 and 5 - 1, so "A4",
    // and key 0 gives "C-1".
    return std::string(NAMES[key % 12]) + std::to_string(static_cast<int>(key / 12) - 1);
}

// The filter may match anywhere in the name: "#" lists the sharps, and "1" finds "C-1" as well as
// "C1".
std::vector<std::uint8_t> root_picker_keys(std::string_view filter) {
    const std::string wanted = scala::ascii_lower(filter);
    std::vector<std::uint8_t> keys;
    for (std::uint32_t k = 0; k < 128; ++k) {
        const std::string name = scala::ascii_lower(root_key_name(static_cast<std::uint8_t>(k)));
        if (wanted.empty() || name.find(wanted) != std::string::npos) {
            keys.push_back(static_cast<std::uint8_t>(k));
        }
    }
    return keys;
}

void apply_table_to(GuiState& state, audio::state::MetaTuningQueue& ring, const TuningTable& table,
                    std::uint8_t mask, std::string_view name) {
    // The whole table is checked before the first oscillator is written; stopping partway would
    // leave some of the masked oscillators on the new table and others on the old.
    for (std::size_t k = 0; k < audio::state::KEY_COUNT; ++k) {
        if (!std::isfinite(table.hz[k])) {
            state.toast_request = text("Not applied  \u00B7  key %zu has no finite frequency", k);
            return;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        state.engine.tuning[i] = table;
        state.engine.tuning_label[i] = std::string(name);
        // The state already holds the new table at this point, so a full ring loses the message
        // but not the edit. A push that succeeds also settles an older debt, since the newer table
        // replaces the one that was owed.
        if (!ring.push(MetaTuningMessage{MetaTuningMessage::SetTuningTable{i, table.hz}})) {
            state.tuning_table_owed[i] = true;
        } else {
            state.tuning_table_owed[i] = false;
        }
    }
    state.sync_pending = true;
    state.undo_check_engine = true;
    state.preset_modified = true;
}

// Sends what the state holds now, not the table that was dropped: after two refused edits in a
// row, one message with the later table is enough. A push that fails again leaves the flag for the
// next call.
void send_owed_tables(GuiState& state, audio::state::MetaTuningQueue& ring) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (!state.tuning_table_owed[i]) continue;
        if (ring.push(MetaTuningMessage{MetaTuningMessage::SetTuningTable{i, state.engine.tuning[i].hz}})) {
            state.tuning_table_owed[i] = false;
        }
    }
}

// An override that is stored but does not sound counts as unlocked, so `release_osc_locks` leaves
// it in place.
bool osc_locked(const GuiState& state, std::size_t osc, bool fixed_mode) {
    const auto& c = state.engine.quick[osc];
    return c.frequency_override.has_value() && (c.fixed || fixed_mode);
}

std::size_t locked_count(const GuiState& state, std::uint8_t mask, bool fixed_mode) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((mask & (1u << i)) != 0 && osc_locked(state, i, fixed_mode)) ++n;
    }
    return n;
}

void release_osc_locks(GuiState& state, audio::state::MetaTuningQueue& ring, std::uint8_t mask, bool fixed_mode) {
    bool released = false;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((mask & (1u << i)) == 0 || !osc_locked(state, i, fixed_mode)) continue;
        // The edit copy follows when it shows the quick set.
        if (state.osc_edit[i] == state.engine.quick[i]) state.osc_edit[i].frequency_override.reset();
        // Has to follow the comparison with the edit copy: cleared first, the quick set would no
        // longer equal it, and the copy would keep the old override.
        state.engine.quick[i].frequency_override.reset();
        ring.push(MetaTuningMessage{MetaTuningMessage::SetQuick{
            i, audio::state::OscParam{audio::state::OscParam::FrequencyOverride{std::nullopt}}}});
        released = true;
    }
    if (!released) return;
    state.sync_pending = true;
    state.undo_check_engine = true;
    state.preset_modified = true;
}

// Parses the card's text anew on each call. An index past the end and a text that does not parse
// both give nothing.
std::optional<scala::Scale> builtin_scale(std::size_t index) {
    const auto& stock = scale_db::stock_scales();
    if (index >= stock.size()) return std::nullopt;
    auto parsed = scala::parse_scl(stock[index].text, stock[index].title);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

void apply_builtin(GuiState& state, audio::state::MetaTuningQueue& ring, std::size_t index) {
    // The mask is widened in the state, not just for this call, so the apply bar's buttons
    // afterwards show all four oscillators as targets.
    state.tuning_osc_mask = 15;
    const auto scale = builtin_scale(index);
    if (!scale) return;
    apply_table_to(state, ring, scale->to_tuning_table(state.tuning_ref_key, state.tuning_ref_hz), 15, scale->name);
}

std::optional<std::string> detect_scale_name(const TuningTable& table, std::uint8_t root_key, double root_hz) {
    // When the given root already is key 69 at 432 Hz, the second comparison would repeat the
    // first, so it is skipped. Cards are tried in stock order and the first match names the table.
    const bool house = root_key == 69 && std::fabs(root_hz - 432.0) <= 1e-6;
    for (std::size_t i = 0; i < scale_db::STOCK_SCALE_COUNT; ++i) {
        const auto scale = builtin_scale(i);
        if (!scale) continue;
        if (table_matches(table, scale->to_tuning_table(root_key, root_hz)) ||
            (!house && table_matches(table, scale->to_tuning_table(69, 432.0)))) {
            return scale->name;
        }
    }
    return std::nullopt;
}

scala::Scale edo_scale(std::uint32_t divisions) {
    const std::uint32_t n = std::max<std::uint32_t>(divisions, 2);
    scala::Scale s;
    s.name = std::to_string(n) + "-EDO";
    s.description = std::to_string(n) + " equal divisions of the octave";
    // For 5 divisions this adds 240, 480, 720 and 960 cents. The period follows as the exact ratio
    // 2/1 instead of a computed 1200 cents.
    for (std::uint32_t k = 1; k < n; ++k) s.degrees.emplace_back(scala::Cents{k * (1200.0 / n)});
    s.degrees.emplace_back(scala::Ratio{2, 1});
    return s;
}

WriteOutcome write_scale_file(GuiState& state, const fs::path& path, std::string_view bytes,
                              bool replace_confirmed) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    // Tested before the confirmation, so writing an unchanged table again neither asks a question
    // nor touches the file.
    if (exists && same_bytes(path, bytes)) return WriteOutcome::Written;
    if (exists && !replace_confirmed) return WriteOutcome::NeedsConfirm;
    auto written = paths::write_through_temp(path, bytes, exists);
    if (!written) {
        post_failure(state, std::error_code(written.error().error, std::generic_category()).message());
        return WriteOutcome::Failed;
    }
    return WriteOutcome::Written;
}

WriteOutcome create_edo(GuiState& state, std::uint32_t divisions, bool replace_confirmed) {
    const auto dir = scales_folder();
    if (!dir) {
        post_failure(state, "no user folder available");
        return WriteOutcome::Failed;
    }
    const scala::Scale scale = edo_scale(divisions);
    const fs::path path = *dir / (scale.name + ".scl");
    const WriteOutcome out = write_scale_file(state, path, scala::write_scl(scale), replace_confirmed);
    if (out != WriteOutcome::Written) return out;
    // Without dropping the cache, the listing below would be the old one and the new file could
    // not be found in it.
    state.scale_files_cache.reset();
    const ScaleFileList& list = scale_files(state);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].second == path) {
            state.sel_user = i;
            // `chosen_table` prefers the built-in selection, so it has to go for the new file to
            // become the chosen table.
            state.sel_builtin.reset();
        }
    }
    return out;
}

ScaleFileList scan_scale_files() { return scan_scale_files(ovp::in_place_setup()); }

ScaleFileList scan_scale_files(const ovp::InPlaceSetup& setup) {
    ScaleFileList out;
    if (const auto dir = scales_folder()) out = list_folder(*dir, [](const fs::path& p) { return stem_text(p); });
    const ovp::PackKind kind{ovp::PackKind::Variant::Scales, {}};
    for (const ovp::InPlacePack& pack : ovp::scan_kind_in_place(kind, setup)) {
        auto files = list_folder(
            pack.folder / "content", [&](const fs::path& p) { return "\u27E1" + pack.title + " \u00B7 " + stem_text(p); },
            PACKAGE_FOLDER_LEVELS);
        // Each package is appended as a block sorted within itself; the joined list is not sorted
        // again, so the user's own files stay in front.
        std::move(files.begin(), files.end(), std::back_inserter(out));
    }
    return out;
}

const ScaleFileList& scale_files(GuiState& state) {
    if (!state.scale_files_cache) {
        // The old index means something just in the old listing, so the selected path is looked up
        // in `scale_files_before`, which outlives the dropped cache. If "b.scl" stood at 1 and a
        // rescan puts a new file ahead of it, the selection moves to 2.
        std::optional<fs::path> selected;
        if (state.sel_user && *state.sel_user < state.scale_files_before.size()) {
            selected = state.scale_files_before[*state.sel_user].second;
        }
        state.scale_files_cache = scan_scale_files();
        // Without an earlier listing the position stands as it is.
        if (state.sel_user && !selected && state.scale_files_before.empty()) {
            if (*state.sel_user >= state.scale_files_cache->size()) state.sel_user.reset();
        } else if (state.sel_user) {
            // Cleared first and set again when the path is found, so a file that is gone leaves
            // nothing selected.
            state.sel_user.reset();
            for (std::size_t i = 0; selected && i < state.scale_files_cache->size(); ++i) {
                if ((*state.scale_files_cache)[i].second == *selected) state.sel_user = i;
            }
        }
        state.scale_files_before = *state.scale_files_cache;
    }
    return *state.scale_files_cache;
}

bool is_tun_path(const fs::path& path) { return has_ext(path, "tun"); }

void click_delete(GuiState& state, std::size_t index) {
    const ScaleFileList& list = scale_files(state);
    if (index >= list.size()) return;
    // A copy, because the list lives in the cache that is dropped after the removal.
    const fs::path path = list[index].second;
    if (ovp::is_pack_content_path(path)) return;
    if (state.delete_armed && state.delete_armed->lexically_normal() == path.lexically_normal()) {
        std::error_code ec;
        fs::remove(path, ec);
        state.sel_user.reset();
        state.scale_files_cache.reset();
        state.delete_armed.reset();
        return;
    }
    // Also reached when another file was armed: the new one takes its place and needs its own
    // second click.
    state.delete_armed = path;
}

void disarm_delete(GuiState& state) { state.delete_armed.reset(); }

namespace {

std::optional<ChosenTable> read_table_file(const fs::path& path) {
    if (is_tun_path(path)) {
        auto map = scala::load_tun(path);
        if (!map) return std::nullopt;
        return ChosenTable{AnamarkMap{std::move(map->name), map->frequencies}};
    }
    auto scale = scala::load_scl(path);
    if (!scale) return std::nullopt;
    return ChosenTable{std::move(*scale)};
}

}  // namespace

std::optional<ChosenTable> chosen_table(GuiState& state) {
    // Called even when a built-in card is selected, so that `sel_user` is brought in step with a
    // rescan before it is used.
    const ScaleFileList& list = scale_files(state);
    if (state.sel_builtin) {
        auto scale = builtin_scale(*state.sel_builtin);
        if (!scale) return std::nullopt;
        return ChosenTable{std::move(*scale)};
    }
    if (!state.sel_user || *state.sel_user >= list.size()) return std::nullopt;
    const fs::path& path = list[*state.sel_user].second;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const fs::file_time_type modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto& cache = state.chosen_table_cache;
    // Size and time are asked for on each call, but the file is parsed just when they or the path
    // differ. A file that does not parse is remembered as an empty table, so it is not read again
    // until it changes.
    if (!cache || cache->path != path || cache->size != size || cache->modified != modified) {
        cache = std::make_shared<ChosenTableCache>(ChosenTableCache{path, size, modified, read_table_file(path)});
    }
    return cache->table;
}

std::pair<std::string, std::string> apply_bar_lines(const ChosenTable& table) {
    if (const auto* map = std::get_if<AnamarkMap>(&table)) {
        return {map->name + " \u2014 AnaMark map, 128 absolute keys",
                text("A4 = %.2f Hz \u00B7 the map is absolute: Root does not apply", map->hz.hz[69])};
    }
    const auto& scale = std::get<scala::Scale>(table);
    // The last degree is the scale's period; a scale without degrees is shown with a plain octave.
    const double period = scale.degrees.empty() ? 2.0 : scala::frequency_ratio(scale.degrees.back());
    std::string cents;
    // Twelve degrees fit in the line, after a 0 for the implied first note. A 12-EDO scale ends at
    // 1200; a 19-EDO one stops at 758 and gets an ellipsis.
    for (std::size_t i = 0; i < scale.degrees.size() && i < 12; ++i) {
        if (i > 0) cents += " \u00B7 ";
        cents += text("%.0f", scala::cents_of(scale.degrees[i]));
    }
    return {scale.name + text(" \u2014 %zu degrees, formal octave \u00D7%.4f", scale.degrees.size(), period),
            "cents: 0 \u00B7 " + cents + (scale.degrees.size() >= 13 ? " \u00B7 \u2026" : "")};
}

std::pair<TuningTable, std::string> table_of(const GuiState& state, const ChosenTable& table) {
    if (const auto* map = std::get_if<AnamarkMap>(&table)) return {map->hz, map->name};
    const auto& scale = std::get<scala::Scale>(table);
    return {scale.to_tuning_table(state.tuning_ref_key, state.tuning_ref_hz), scale.name};
}

void set_tuning(GuiState& state, audio::state::MetaTuningQueue& ring, const ChosenTable& table) {
    // `apply_table_to` raises the edit flags even when the mask picks no oscillator, so an empty
    // mask has to stop here.
    if (state.tuning_osc_mask == 0) return;
    const auto [hz, name] = table_of(state, table);
    apply_table_to(state, ring, hz, state.tuning_osc_mask, name);
}

void just_to_root(GuiState& state, audio::state::MetaTuningQueue& ring) {
    auto scale = scala::parse_scl(JUST_RECIPE, "Just Intonation (5-limit)");
    if (!scale) return;
    // The fallback to all four is local: unlike `apply_builtin`, this leaves the stored mask
    // empty.
    const std::uint8_t mask = state.tuning_osc_mask == 0 ? 15 : state.tuning_osc_mask;
    apply_table_to(state, ring, scale->to_tuning_table(state.tuning_ref_key, state.tuning_ref_hz), mask,
                   "Just 5-limit major");
}

std::string safe_file_stem(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const record::CodePoint cp = record::decode_utf8(name, at);
        // A byte that does not decode is copied and stepped over alone, so the loop moves on
        // whatever the input. Otherwise "a/b:c" becomes "a-b-c".
        if (cp.length == 0) {
            out += name[at++];  // kept as it is, as the name shows it
            continue;
        }
        const char32_t c = cp.value;
        at += cp.length;
        if (c < 0x20 || c == 0x7F || scala::is_hiding(c)) continue;
        if (c == '/' || c == '\\' || c == ':') {
            out += '-';
        } else {
            record::append_utf8(out, c);
        }
    }
    return out;
}

std::string visible_file_stem(std::string_view name) {
    // A leading dot hides the file; a stem that shows nothing (blanks or
    // invisible characters, or dots alone) would give a hidden ".scl" or a
    // name YOUR TABLES shows as an empty row.
    std::string stem = safe_file_stem(name);
    // Dots are stripped after the invisible characters are gone, so one of those in front cannot
    // shield a leading dot. For dots alone the search finds nothing and gives the largest index;
    // capped at the length, it erases the whole stem.
    stem.erase(0, std::min(stem.find_first_not_of('.'), stem.size()));
    if (scala::shows_nothing(stem)) stem = "Untitled";
    return stem;
}

std::string export_file_name(std::string_view name, bool as_tun) {
    return visible_file_stem(name) + (as_tun ? ".tun" : ".scl");
}

std::optional<fs::path> export_table(GuiState& state, const ChosenTable& table, bool as_tun, bool replace_confirmed,
                                     WriteOutcome& outcome) {
    const auto dir = scales_folder();
    if (!dir) {
        post_failure(state, "no user folder available");
        outcome = WriteOutcome::Failed;
        return std::nullopt;
    }
    const auto* scale = std::get_if<scala::Scale>(&table);
    // A .scl file lists degrees, and a map has just its 128 frequencies, so there is nothing to
    // write.
    if (!as_tun && scale == nullptr) {
        outcome = WriteOutcome::Failed;
        return std::nullopt;
    }
    const auto [hz, name] = table_of(state, table);
    const fs::path path = *dir / export_file_name(name, as_tun);
    const std::string bytes = as_tun ? scala::write_tun(name, hz) : scala::write_scl(*scale);
    outcome = write_scale_file(state, path, bytes, replace_confirmed);
    // An empty return covers both a failure and an unanswered question; `outcome` tells the caller
    // which.
    if (outcome != WriteOutcome::Written) return std::nullopt;
    state.toast_request = "Saved  \u00B7  Scales / " + path.filename().string();
    // The file appears at the next listing, but unlike `create_edo` an export leaves the selection
    // where it was.
    state.scale_files_cache.reset();
    return path;
}

}  // namespace gui
