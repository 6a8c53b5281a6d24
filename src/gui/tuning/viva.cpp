/*
 * Works out the tunings the four oscillators really sound, groups oscillators that share one, and
 * turns a chosen group into .tun and .scl files or a composer draft. Data runs from GuiState
 * through viva_living_table to viva_compute, whose groups viva_recompute caches in the state under
 * a hash of their inputs. Saving starts with open_viva_save, which copies a group into a
 * VivaSaveState; viva_files renders that to bytes in memory, and either viva_write_library or
 * viva_write_dialog puts them on disk. The library path may need two calls, since the first can
 * stop to ask about files it would replace.
 */
#include "gui/tuning/viva.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "gui/presets/preset_actions.h"
#include "gui/tuning/composer.h"
#include "gui/state/gui_state.h"
#include "paths/paths.h"
#include "record/utf8.h"
#include "scala/tun.h"

namespace gui {

namespace {

namespace fs = std::filesystem;
using audio::state::KEY_COUNT;
using audio::state::TuningTable;

// The frequency viva_repair puts on a key whose own value is not finite and above zero.
constexpr double REPAIR_HZ = 8.1757989156437;

// Appends the value's raw memory in the machine's byte order, so T must be trivially copyable and
// the result suits only a hash kept within this run.
template <class T>
void put_bytes(std::string& out, const T& value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The flag goes in first, so that an absent frequency and a stored one never give the same bytes.
void put_optional_hz(std::string& out, const std::optional<double>& hz) {
    put_bytes(out, static_cast<std::uint64_t>(hz ? 1 : 0));
    if (hz) put_bytes(out, *hz);
}

// The tolerance is relative: at 440 Hz, two values up to 4.4e-7 Hz apart count as equal.
bool same_value(double a, double b) {
    // Needed before the subtraction, because two equal infinities would give a NaN difference.
    if (a == b) return true;
    const double diff = std::fabs(a - b);
    // A NaN on either side ends here, so a table with a NaN key matches no table, not even a copy
    // of itself, and viva_compute gives its oscillator a group of its own.
    if (std::isnan(diff)) return false;
    // The larger magnitude of the two that are numbers.
    const double larger = std::isnan(a) ? std::fabs(b) : std::isnan(b) ? std::fabs(a) : std::max(std::fabs(a), std::fabs(b));
    return diff <= 1e-9 * larger;
}

bool same_table(const TuningTable& a, const TuningTable& b) {
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        if (!same_value(a.hz[k], b.hz[k])) return false;
    }
    return true;
}

// Counts the custom keys that carry a frequency for this oscillator, whether or not the meta
// toggle is on; callers that show the count put 0 in its place when it is off.
std::size_t meta_count_of(const GuiState& state, std::size_t osc) {
    std::size_t n = 0;
    for (const auto& [key, set] : state.engine.custom_keys) n += set[osc].frequency_override ? 1 : 0;
    return n;
}

// The format must take exactly one double. Text longer than 63 characters is cut, not overrun.
std::string fmt(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A name that is blank after trimming gets the fallback, so the files have a title even if the
// field was emptied.
std::string display_name_of(std::string_view edited) {
    const std::string_view trimmed = record::trim(edited);
    return trimmed.empty() ? std::string("Tabvla viva") : std::string(trimmed);
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A file of the target that holds other bytes than these.
bool holds_other(const fs::path& path, std::string_view bytes) {
    // A path that doesn't exist, or can't be looked up, counts as free. Whatever is there but
    // can't be read or isn't a regular file counts as other content, so the user gets asked.
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    // Comparing sizes first spares reading a file that must differ. Only an equal size leads to
    // the byte comparison, which lets the same table be saved twice without a question.
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == bytes.size() && !ec) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return true;
        std::string held(bytes.size(), '\0');
        const std::size_t n = std::fread(held.data(), 1, held.size(), f);
        std::fclose(f);
        return n != bytes.size() || held != bytes;
    }
    return true;
}

// Writes one file; the system's text on failure.
std::optional<std::string> write_one(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    auto written = paths::write_through_temp(path, bytes, exists);
    if (!written) return error_text(written.error().error);
    return std::nullopt;
}

// Compares whole path components, so /s/ab/x.tun is not inside /s/a, as a plain prefix test would
// say. The check is lexical only: symbolic links are not followed. The folder itself counts as
// inside.
bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal();
    const fs::path f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

}  // namespace

bool viva_with_meta(const GuiState& state) { return state.tuning_flags.first; }
void set_viva_with_meta(GuiState& state, bool on) { state.tuning_flags.first = on; }

// Looks only at custom keys, not at the quick sets, and ignores the meta toggle.
bool viva_any_meta_frequency(const GuiState& state) {
    for (const auto& [key, set] : state.engine.custom_keys) {
        for (const auto& c : set) {
            if (c.frequency_override) return true;
        }
    }
    return false;
}

// Layers the sources in order: the plain table, then the quick set's frequency over all keys, then
// the custom keys. With the meta toggle off the plain table comes back untouched.
TuningTable viva_living_table(const GuiState& state, std::size_t osc, bool fixed_mode) {
    const TuningTable& plain = state.engine.tuning[osc];
    if (!viva_with_meta(state)) return plain;
    TuningTable out = plain;
    const auto& quick = state.engine.quick[osc];
    // A quick frequency alone changes nothing here; it takes hold only if the quick set is fixed
    // or the whole mode is.
    const bool locked = quick.frequency_override && (quick.fixed || fixed_mode);
    if (locked) out.hz.fill(*quick.frequency_override);
    // In FIXED mode the engine plays the quick set on every key.
    if (fixed_mode) return out;
    for (const auto& [key, set] : state.engine.custom_keys) {
        if (key >= KEY_COUNT) continue;
        // A custom key without its own frequency goes back to the plain table, not to the quick
        // frequency. With a fixed quick set at 200 Hz and a bare custom key 60, key 60 keeps its
        // table pitch while the other keys read 200.
        out.hz[key] = set[osc].frequency_override ? *set[osc].frequency_override : plain.hz[key];
    }
    return out;
}

// Must take in everything viva_compute reads from the state. An input left out here would let
// viva_recompute hand back old groups after that input changed.
std::uint64_t viva_hash(const GuiState& state, bool fixed_mode) {
    std::string in;
    // Only an estimate to limit reallocation; a low guess doesn't affect the hash.
    in.reserve(4 * (KEY_COUNT * 8 + 64) + state.engine.custom_keys.size() * 40 + 16);
    in.push_back(static_cast<char>(viva_with_meta(state)));
    in.push_back(static_cast<char>(fixed_mode));
    in.push_back(static_cast<char>(state.tuning_ref_key));
    put_bytes(in, state.tuning_ref_hz);
    for (std::size_t i = 0; i < 4; ++i) {
        for (const double hz : state.engine.tuning[i].hz) put_bytes(in, hz);
        const auto& label = state.engine.tuning_label[i];
        put_bytes(in, static_cast<std::uint64_t>(label ? 1 : 0));
        if (label) {
            in += *label;
            // Valid UTF-8 never contains the byte 0xFF, so it marks the label's end and keeps its
            // text from running into the fields after it.
            in.push_back(static_cast<char>(0xFF));
        }
        in.push_back(static_cast<char>(state.engine.quick[i].fixed));
        put_optional_hz(in, state.engine.quick[i].frequency_override);
    }
    for (const auto& [key, set] : state.engine.custom_keys) {
        in.push_back(static_cast<char>(key));
        for (const auto& c : set) put_optional_hz(in, c.frequency_override);
    }
    // A function-local static runs the library's setup once, on the first call, before the hash
    // function is used.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char key[crypto_shorthash_KEYBYTES]{};
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(in.data()), in.size(), key);
    std::uint64_t h = 0;
    std::memcpy(&h, out, sizeof h);
    return h;
}

// Runs in two passes: the first sorts the oscillators into groups by sounding table, the second
// names each group and looks for its period, which needs the full member list.
std::vector<VivaGroup> viva_compute(const GuiState& state, bool fixed_mode) {
    std::array<TuningTable, 4> living;
    for (std::size_t i = 0; i < 4; ++i) living[i] = viva_living_table(state, i, fixed_mode);
    std::vector<VivaGroup> groups;
    for (std::size_t i = 0; i < 4; ++i) {
        // Each oscillator is compared with the table of a group's first member. If 1 matches 3 and
        // 2 matches 4, two groups result, with members 5 (binary 0101) and 10 (binary 1010).
        auto joined = std::find_if(groups.begin(), groups.end(),
                                   [&](const VivaGroup& g) { return same_table(g.table, living[i]); });
        if (joined == groups.end()) {
            groups.emplace_back();
            groups.back().table = living[i];
            // Taken anew because emplace_back may have moved the vector's storage and made the old
            // iterator invalid.
            joined = groups.end() - 1;
        }
        joined->members = static_cast<std::uint8_t>(joined->members | (1u << i));
    }
    for (VivaGroup& g : groups) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 4; ++i) {
            if ((g.members & (1u << i)) == 0) continue;
            if (const auto& label = state.engine.tuning_label[i]) names.push_back(*label);
            // The largest count among the members, not the sum, since members often carry
            // overrides on the same keys.
            g.meta_keys = std::max(g.meta_keys, meta_count_of(state, i));
            const auto& quick = state.engine.quick[i];
            if (!g.fixed_hz && quick.frequency_override && (quick.fixed || fixed_mode)) {
                g.fixed_hz = quick.frequency_override;
            }
        }
        // The lowest-numbered member with a label names the group. Detection is tried only when no
        // member has one, using the group's own pitch at the root key as reference.
        if (!names.empty()) {
            g.name = names.front();
        } else if (auto detected = detect_scale_name(g.table, state.tuning_ref_key, g.table.hz[state.tuning_ref_key % KEY_COUNT])) {
            g.name = *detected;
        } else {
            g.name = "Custom";
        }
        // Gathers the members' remaining labels once each, leaving out the one already used as the
        // name.
        for (const std::string& n : names) {
            if (n != g.name && std::find(g.etiam.begin(), g.etiam.end(), n) == g.etiam.end()) g.etiam.push_back(n);
        }
        g.period = scala::find_period(g.table);
        // Finds out whether the overrides are what broke the period: one member whose plain table
        // is periodic is enough. With the toggle off the living table is the plain one, so there
        // is nothing to compare.
        if (viva_with_meta(state) && std::holds_alternative<scala::Aperiodic>(g.period)) {
            for (std::size_t i = 0; i < 4; ++i) {
                if ((g.members & (1u << i)) != 0 &&
                    std::holds_alternative<scala::Period>(scala::find_period(state.engine.tuning[i]))) {
                    g.periodic_without_meta = true;
                    break;
                }
            }
        }
    }
    return groups;
}

// Keeps a single result. A change builds a new vector and leaves the old one alone, so a caller
// still holding the earlier pointer keeps a consistent set of groups.
std::shared_ptr<std::vector<VivaGroup>> viva_recompute(GuiState& state, bool fixed_mode) {
    const std::uint64_t hash = viva_hash(state, fixed_mode);
    if (state.viva_groups && state.viva_groups->first == hash && state.viva_groups->second) {
        return state.viva_groups->second;
    }
    auto groups = std::make_shared<std::vector<VivaGroup>>(viva_compute(state, fixed_mode));
    state.viva_groups = std::pair{hash, groups};
    return groups;
}

std::string viva_roman(std::uint32_t n) {
    // Must stay in falling order with the subtractive pairs included, because the loop takes the
    // largest value that fits: 14 takes X, then IV, giving XIV.
    static constexpr std::pair<std::uint32_t, std::string_view> SYMBOLS[]{
        {90, "XC"}, {50, "L"}, {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}};
    // Larger numbers are shown as 99, since the table has no symbol for a hundred.
    n = std::min<std::uint32_t>(n, 99);
    std::string out;
    for (const auto& [value, symbol] : SYMBOLS) {
        while (n >= value) {
            out += symbol;
            n -= value;
        }
    }
    return out.empty() ? "0" : out;
}

// Bit 0 stands for oscillator 1, so members 5 gives "1" and "3".
std::vector<std::string> viva_osc_list(std::uint8_t members) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if ((members & (1u << i)) != 0) out.push_back(std::to_string(i + 1));
    }
    return out;
}

// Members 5, root 69 at 440 Hz and three overrides give "from OSC 1+3 · root 69 @ 440.000 Hz ·
// with 3 meta".
std::string viva_desc(std::uint8_t members, std::uint8_t root_key, double root_hz, std::size_t meta_count) {
    std::string oscs;
    for (const std::string& n : viva_osc_list(members)) oscs += (oscs.empty() ? "" : "+") + n;
    const std::string meta = meta_count > 0 ? "with " + std::to_string(meta_count) + " meta" : "without meta";
    return "from OSC " + oscs + " \u00B7 root " + std::to_string(root_key) + " @ " + fmt("%.3f", root_hz) +
           " Hz \u00B7 " + meta;
}

std::string viva_header(std::size_t groups) {
    return "TABVLA VIVA \u00B7 " + viva_roman(static_cast<std::uint32_t>(groups)) + (groups == 1 ? " tabvla" : " tabvlae");
}

// Explains why a group gives no scale. A periodic result falls through to the empty text at the
// end.
std::string viva_reason(const scala::PeriodResult& period, bool periodic_without_meta) {
    if (const auto* bad = std::get_if<scala::InvalidKey>(&period)) {
        return "key " + std::to_string(bad->key) + " is degenerate (non-finite or \u2264 0) \u2014 no scale";
    }
    if (std::holds_alternative<scala::Constant>(period)) return "all keys equal \u2014 no scale";
    if (const auto* aper = std::get_if<scala::Aperiodic>(&period)) {
        std::string out = "not periodic \u2014 key " + std::to_string(aper->key) + " breaks the period";
        if (periodic_without_meta) out += "\nperiodic without meta \u2014 toggle 'with meta' off";
        return out;
    }
    return {};
}

// The name search and the file writing both get their stems here, so they agree on which file a
// name leads to.
std::string safe_file_name(std::string_view name) { return visible_file_stem(name); }

// Returns true when the name is taken, that is, when either a .tun or a .scl with its stem exists;
// callers search for a name that gives false.
bool viva_unique_name(const fs::path& folder, std::string_view name) {
    const std::string stem = safe_file_name(name);
    std::error_code ec;
    return fs::exists(folder / (stem + ".tun"), ec) || fs::exists(folder / (stem + ".scl"), ec);
}

void open_viva_save(GuiState& state, const VivaGroup& group, std::array<float, 2> anchor) {
    auto save = std::make_shared<VivaSaveState>();
    // Holds copies of the group and the root key, so later tuning edits don't alter what this save
    // will write.
    save->period = group.period;
    save->table = group.table;
    save->meta_count = viva_with_meta(state) ? group.meta_keys : 0;
    save->anchor = anchor;
    save->periodic_without_meta = group.periodic_without_meta;
    save->write_scl = std::holds_alternative<scala::Period>(group.period);
    save->members = group.members;
    save->root_key = state.tuning_ref_key;
    const std::string base = group.name + " viva";
    save->name = base;
    if (const auto dir = paths::scales_dir(); dir && viva_unique_name(*dir, base)) {
        // Tries "II", "III" and so on up to "XCIX". If all are taken the plain base name stays,
        // and the write step then asks before replacing a file with other content.
        for (std::uint32_t n = 2; n <= 99; ++n) {
            std::string candidate = base + " " + viva_roman(n);
            if (!viva_unique_name(*dir, candidate)) {
                save->name = std::move(candidate);
                break;
            }
        }
    }
    state.viva_save = std::move(save);
    state.viva_aper.reset();
}

// Works on a copy and mends every bad key, but reports only the first one.
RepairedTable viva_repair(const TuningTable& table) {
    RepairedTable out{table, std::nullopt};
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const double v = out.table.hz[k];
        if (std::isfinite(v) && v > 0.0) continue;
        out.table.hz[k] = REPAIR_HZ;
        if (!out.first_repaired) out.first_repaired = k;
    }
    return out;
}

// Moves the start down by whole periods until keys s to s + n fit in the table: root 120 with 12
// steps gives 108. When no whole period is left below, as with root 60 and 100 steps, it starts at
// 0. The caller must keep n between 1 and 127; a zero would never move s.
std::size_t viva_scala_start(std::size_t root_key, std::size_t n) {
    std::size_t s = root_key;
    while (s + n > 127) {
        if (s < n) return 0;
        s -= n;
    }
    return s;
}

std::vector<scala::Degree> viva_degrees(const TuningTable& table, std::size_t root_key, std::size_t n) {
    // An empty result means no scale can be made, and viva_files then leaves the .scl out.
    if (n < 1 || n > 127) return {};
    return scala::degrees_from_table(table, viva_scala_start(root_key, n), n);
}

// Touches no disk and depends only on the save, so viva_confirm_stands can call it again to see
// where the current name would lead.
VivaFiles viva_files(const VivaSaveState& save) {
    const RepairedTable repaired = viva_repair(save.table);
    VivaFiles out;
    out.display = display_name_of(save.name);
    out.stem = safe_file_name(out.display);
    out.tun = scala::write_tun(out.display, repaired.table);
    out.first_repaired = repaired.first_repaired;
    // The .scl needs both a period and the user's choice to write it; the .tun is made for every
    // kind of table.
    if (const auto* p = std::get_if<scala::Period>(&save.period); p != nullptr && save.write_scl) {
        std::vector<scala::Degree> degrees = viva_degrees(repaired.table, save.root_key, p->steps);
        if (!degrees.empty()) {
            scala::Scale scale;
            scale.name = out.display;
            scale.description = viva_desc(save.members, save.root_key, repaired.table.hz[save.root_key % KEY_COUNT],
                                          save.meta_count);
            scale.degrees = std::move(degrees);
            out.scl = scl_with_story(scale, scale.description);
        }
    }
    return out;
}

std::string viva_report(const VivaFiles& files, bool scl_written) {
    std::string out = "Saved \u00B7 " + files.display + " (.tun" + (scl_written ? " + .scl)" : ")");
    if (files.first_repaired) out += " \u00B7 key " + std::to_string(*files.first_repaired) + " repaired";
    return out;
}

namespace {

// The files a save of `files` writes in `dir`.
VivaConfirm viva_targets(const fs::path& dir, const VivaFiles& files) {
    VivaConfirm out;
    out.tun = dir / (files.stem + ".tun");
    // Stays empty without a .scl, so switching the .scl on or off after a question makes the
    // targets differ and the question lapse.
    if (files.scl) out.scl = dir / (files.stem + ".scl");
    return out;
}

}  // namespace

// Works out the targets again from the current name and choices. An edit that leads to other paths
// makes an earlier question void.
bool viva_confirm_stands(const VivaSaveState& save) {
    if (!save.confirm) return false;
    const auto dir = paths::scales_dir();
    if (!dir) return false;
    const VivaConfirm now = viva_targets(*dir, viva_files(save));
    return now.tun == save.confirm->tun && now.scl == save.confirm->scl;
}

std::string viva_confirm_text(const VivaConfirm& confirm) {
    std::string names;
    for (std::size_t i = 0; i < confirm.replaced.size(); ++i) {
        if (i > 0) names += " and ";
        names += "\u201C" + confirm.replaced[i].filename().string() + "\u201D";
    }
    return names + (confirm.replaced.size() > 1 ? " already hold other tables" : " already holds another table");
}

// Call it first with replace_confirmed false. On NeedsConfirm the question's files are in
// save.confirm, and a second call with true goes ahead if that question still applies.
WriteOutcome viva_write_library(GuiState& state, VivaSaveState& save, bool replace_confirmed) {
    const auto dir = paths::scales_dir();
    if (!dir) {
        state.toast_request = "Save failed  \u00B7  no user folder available";
        return WriteOutcome::Failed;
    }
    std::error_code ec;
    // The error is not looked at here, because a missing folder makes the write below fail with
    // its own message.
    fs::create_directories(*dir, ec);
    const VivaFiles files = viva_files(save);
    VivaConfirm targets = viva_targets(*dir, files);
    const fs::path tun = targets.tun;
    const fs::path scl = *dir / (files.stem + ".scl");
    if (holds_other(tun, files.tun)) targets.replaced.push_back(tun);
    if (files.scl && holds_other(scl, *files.scl)) targets.replaced.push_back(scl);
    // A confirmation counts only for the files its question named.
    if (replace_confirmed && save.confirm) {
        const std::vector<fs::path>& named = save.confirm->replaced;
        const bool all_named = std::ranges::all_of(
            targets.replaced, [&](const fs::path& p) { return std::ranges::find(named, p) != named.end(); });
        // Drops the consent if the name has changed or if a file not named in the question has
        // since come to hold other content, so the user is asked again.
        if (!viva_confirm_stands(save) || !all_named) replace_confirmed = false;
    }
    if (!replace_confirmed && !targets.replaced.empty()) {
        save.confirm = std::move(targets);
        return WriteOutcome::NeedsConfirm;
    }
    // A consent is used up by one attempt, even if the writing then fails.
    save.confirm.reset();
    WriteOutcome outcome = WriteOutcome::Written;
    // The .tun goes first, and its failure skips the .scl. If only the .scl fails, the outcome is
    // Failed although the new .tun stays on disk.
    if (auto failed = write_one(tun, files.tun)) {
        state.toast_request = "Save failed  \u00B7  " + *failed;
        outcome = WriteOutcome::Failed;
    } else if (files.scl) {
        if (auto scl_failed = write_one(scl, *files.scl)) {
            state.toast_request = "Save failed  \u00B7  " + *scl_failed;
            outcome = WriteOutcome::Failed;
        } else {
            state.toast_request = viva_report(files, true);
        }
    } else {
        state.toast_request = viva_report(files, false);
    }
    // Cleared on failure too, since the .tun may have been written before the .scl failed.
    state.scale_files_cache.reset();
    return outcome;
}

// Returns false only when another dialog is open; a missing zenity or a worker that didn't start
// still gives true.
bool viva_write_dialog(GuiState& state, const VivaSaveState& save) {
    // Tests and sets the flag in one atomic step. From here on, each way out has to clear it, or
    // no further dialog could open.
    if (DIALOG_OPEN.exchange(true)) {
        state.toast_request = "Another file dialog is already open \u2014 close it first.";
        return false;
    }
    state.dialog_child->store(0);
    const auto program = find_program("zenity");
    if (!program) {
        DIALOG_OPEN.store(false);
        state.toast_request = "No file dialog here  \u00B7  install zenity to save the living tuning";
        return true;
    }
    // Rendered before the worker starts, so the worker never reads GuiState; it reports back
    // through the mailbox alone.
    VivaFiles files = viva_files(save);
    const std::optional<fs::path> scales = paths::scales_dir();
    std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite", "--title=Save the living tuning",
                                  "--file-filter=AnaMark tuning | *.tun"};
    args.push_back("--filename=" + (scales ? (*scales / (files.stem + ".tun")).string() : files.stem + ".tun"));
    const bool started = state.workers.start([program = *program, args = std::move(args), files = std::move(files),
                                              scales, boxes = state.mailboxes, child = state.dialog_child] {
        // Without a picked path nothing is written or reported; only the dialog flag is released.
        const auto picked = run_dialog(program, args, *child);
        if (!picked) {
            DIALOG_OPEN.store(false);
            return;
        }
        // The dialog confirmed the path it gave; a file beside it that
        // holds something else is asked about first.
        const auto may_write = [&](const fs::path& path, std::string_view bytes) {
            if (path == *picked || !holds_other(path, bytes)) return true;
            return run_question(program,
                                {"--question", "--title=Save the living tuning",
                                 "--text=\u201C" + path.filename().string() + "\u201D already exists. Replace it?"},
                                *child);
        };
        fs::path tun = *picked;
        // The dialog asked only about the exact path picked. Picking "song" writes "song.tun",
        // which is why may_write checks the changed path again.
        tun.replace_extension("tun");
        VivaSaved saved;
        if (may_write(tun, files.tun)) {
            if (auto failed = write_one(tun, files.tun)) {
                std::fprintf(stderr, "Save the living tuning failed: %s\n", failed->c_str());
                saved.status = "Save failed  \u00B7  " + *failed;
            } else {
                bool scl_written = false;
                fs::path scl = *picked;
                scl.replace_extension("scl");
                // Declining this question is not a failure: the .tun stays and the report names it
                // alone.
                if (files.scl && may_write(scl, *files.scl)) {
                    if (auto scl_failed = write_one(scl, *files.scl)) {
                        std::fprintf(stderr, "Save the living tuning failed: %s\n", scl_failed->c_str());
                        saved.status = "Save failed  \u00B7  " + *scl_failed;
                    } else {
                        scl_written = true;
                    }
                }
                // Keeps the failure text if the .scl write already set one.
                if (!saved.status) saved.status = viva_report(files, scl_written);
            }
            // A rescan is asked for only when the .tun's path lies in the scales folder, as files
            // elsewhere don't change that list.
            saved.rescan = scales.has_value() && inside(tun, *scales);
            boxes->viva_saved.put(std::move(saved));
        }
        DIALOG_OPEN.store(false);
    });
    // The worker never ran, so its own release of the flag won't happen.
    if (!started) DIALOG_OPEN.store(false);
    return true;
}

// Does nothing unless the group is periodic; viva_open_scriptorium_octave needs no period.
void viva_open_scriptorium(GuiState& state, const VivaGroup& group) {
    const auto* p = std::get_if<scala::Period>(&group.period);
    if (p == nullptr) return;
    const std::uint8_t r = state.tuning_ref_key;
    const double hz = group.table.hz[r % KEY_COUNT];
    const std::size_t meta = viva_with_meta(state) ? group.meta_keys : 0;
    open_composer_draft(state, group.name + " viva", viva_desc(group.members, r, hz, meta),
                        viva_degrees(group.table, r, p->steps));
    // The root frequency follows the living table, which may differ from the stored one when an
    // override sits on the root key.
    state.tuning_ref_hz = hz;
}

void viva_open_scriptorium_octave(GuiState& state, const VivaGroup& group) {
    // Twelve keys above the root must exist, and 115 + 12 is 127. A root of 120 is therefore
    // lowered to 115.
    const auto r = std::min<std::uint8_t>(state.tuning_ref_key, 115);
    const double base = group.table.hz[r];
    if (!std::isfinite(base) || base <= 0.0) return;
    const std::size_t meta = viva_with_meta(state) ? group.meta_keys : 0;
    std::vector<scala::Degree> degrees;
    // Measures each of the next twelve keys in cents above the root: with the root at 440 Hz, a
    // key at 660 Hz gives about 701.955.
    for (std::size_t k = 1; k <= 12; ++k) degrees.emplace_back(scala::Cents{1200.0 * std::log2(group.table.hz[r + k] / base)});
    open_composer_draft(state, "~" + group.name + " viva",
                        "PARTIAL: octave from root, remaining keys dropped \u2014 " +
                            viva_desc(group.members, r, base, meta),
                        std::move(degrees));
    // Stores the lowered root too, so the state's key and frequency match the draft's first note.
    state.tuning_ref_key = r;
    state.tuning_ref_hz = base;
}

}  // namespace gui
