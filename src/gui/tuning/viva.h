// The living tuning: what the four oscillators really sound, grouped by
// identical tables, and its saves as .tun and .scl files. No drawing here;
// the page (viva_page.cpp) and the tests call these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/state/tuning_table.h"
#include "gui/tuning/tables.h"
#include "scala/period.h"

namespace gui {

class GuiState;

// One group of oscillators that share one living table.
struct VivaGroup {
    std::optional<double> fixed_hz;  // the first locked member's frequency
    scala::PeriodResult period;
    std::string name;
    std::vector<std::string> etiam;  // the members' other table names
    audio::state::TuningTable table;  // of the first member
    std::size_t meta_keys = 0;
    bool periodic_without_meta = false;
    std::uint8_t members = 0;
};

// TO LIBRARY found files of the save's name holding other bytes: every one
// of them, and the files the save writes. It stands only while the name and
// the formats still give those files.
struct VivaConfirm {
    std::vector<std::filesystem::path> replaced;
    std::filesystem::path tun;
    std::optional<std::filesystem::path> scl;
};

// The save popup's state (`GuiState::viva_save`).
struct VivaSaveState {
    scala::PeriodResult period;
    std::string name;
    audio::state::TuningTable table;
    std::size_t meta_count = 0;
    std::array<float, 2> anchor{};
    bool periodic_without_meta = false;
    bool write_scl = false;
    bool fresh = true;
    std::uint8_t members = 0;
    std::uint8_t root_key = 69;
    // Until REPLACE or CANCEL, or a change that withdraws it.
    std::optional<VivaConfirm> confirm;
};

// The popup of a table without period (`GuiState::viva_aper`).
struct VivaAperState {
    VivaGroup group;
    std::array<float, 2> anchor{};
    bool fresh = true;
};

// The inputs of the groups as one key (SipHash-2-4, zero key).
std::uint64_t viva_hash(const GuiState& state, bool fixed_mode);
// The groups computed afresh, every oscillator in exactly one.
std::vector<VivaGroup> viva_compute(const GuiState& state, bool fixed_mode);
// The groups for this frame: the cached list while the inputs' hash stands.
std::shared_ptr<std::vector<VivaGroup>> viva_recompute(GuiState& state, bool fixed_mode);
// The living table of one oscillator (the engine's rule for locks).
audio::state::TuningTable viva_living_table(const GuiState& state, std::size_t osc, bool fixed_mode);

// "TABVLA VIVA" is on when the living tables include the META overrides.
bool viva_with_meta(const GuiState& state);
void set_viva_with_meta(GuiState& state, bool on);
// Any META key sets a frequency on any oscillator.
bool viva_any_meta_frequency(const GuiState& state);

std::string viva_roman(std::uint32_t n);
std::vector<std::string> viva_osc_list(std::uint8_t members);
std::string viva_desc(std::uint8_t members, std::uint8_t root_key, double root_hz, std::size_t meta_count);
// "TABVLA VIVA · II tabvlae".
std::string viva_header(std::size_t groups);
// Why a table gives no scale, for a period finding other than Periodic.
std::string viva_reason(const scala::PeriodResult& period, bool periodic_without_meta);

// The save popup.
void open_viva_save(GuiState& state, const VivaGroup& group, std::array<float, 2> anchor);
// "{}.tun" or "{}.scl" of the name's safe form exists in `folder`.
bool viva_unique_name(const std::filesystem::path& folder, std::string_view name);
// visible_file_stem, under the name the living tuning's save uses.
std::string safe_file_name(std::string_view name);

// Keys that are not positive and finite become 8.1757989156437 Hz; the
// first such key is remembered.
struct RepairedTable {
    audio::state::TuningTable table;
    std::optional<std::size_t> first_repaired;
};
RepairedTable viva_repair(const audio::state::TuningTable& table);
// The key one period of n degrees starts from: the root, lowered by whole
// periods until the period fits below key 128.
std::size_t viva_scala_start(std::size_t root_key, std::size_t n);
// n cents degrees over the start key; empty unless 1 <= n <= 127.
std::vector<scala::Degree> viva_degrees(const audio::state::TuningTable& table, std::size_t root_key, std::size_t n);

// What a save writes, built on the editor thread.
struct VivaFiles {
    std::string display;  // trimmed name, or "Tabvla viva"
    std::string stem;
    std::string tun;
    std::optional<std::string> scl;
    std::optional<std::size_t> first_repaired;
};
VivaFiles viva_files(const VivaSaveState& save);
// "Saved · {name} ({formats}){ · key {} repaired}".
std::string viva_report(const VivaFiles& files, bool scl_written);

// TO LIBRARY. NeedsConfirm leaves the files alone and puts every one holding
// other bytes in `save.confirm`; the popup stays open then. A confirmation
// counts only for the files its question named: when the save would now
// write others, it asks again.
WriteOutcome viva_write_library(GuiState& state, VivaSaveState& save, bool replace_confirmed);
// The question still names the files the save would write.
bool viva_confirm_stands(const VivaSaveState& save);
// "“A.tun” already holds another table", or for two files
// "“A.tun” and “A.scl” already hold other tables".
std::string viva_confirm_text(const VivaConfirm& confirm);
// SAVE AS…: the system's save dialog on a worker. False, with a toast,
// when another file dialog is open.
bool viva_write_dialog(GuiState& state, const VivaSaveState& save);

// A periodic group as a fresh composer draft; the root row's frequency
// follows the table. Nothing for any other period finding.
void viva_open_scriptorium(GuiState& state, const VivaGroup& group);
// The twelve keys above the root (clamped to 115) as a partial draft.
void viva_open_scriptorium_octave(GuiState& state, const VivaGroup& group);

}  // namespace gui
