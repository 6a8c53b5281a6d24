// The tuning rooms' rules without drawing: writing tables into the
// oscillators, the built-in tables, new equal divisions, the Scales folder
// listing and its writes, and the apply bar's texts. The pages call these;
// the tests call them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio/state/command_ring.h"
#include "audio/state/tuning_table.h"
#include "ovp/in_place.h"
#include "scala/scale.h"

namespace gui {

class GuiState;

using ScaleFileList = std::vector<std::pair<std::string, std::filesystem::path>>;

// "C#4": the names the root row and its picker show (key 60 is C4).
std::string root_key_name(std::uint8_t key);
// The root key picker: a key is listed when its lower-cased name ("C#4")
// holds the lower-cased filter; an empty filter lists all 128.
std::vector<std::uint8_t> root_picker_keys(std::string_view filter);

// Writes the table into every oscillator of `mask` (bits above 3 ignored),
// names it and tells the engine, then marks the edit for sync and undo. A
// table with a key that is not a finite number changes nothing and posts
// "Not applied  ·  key {} has no finite frequency". A message the full ring
// drops is owed and sent again by `send_owed_tables`.
void apply_table_to(GuiState& state, audio::state::MetaTuningQueue& ring, const audio::state::TuningTable& table,
                    std::uint8_t mask, std::string_view name);
// Pushes the current table of every oscillator whose message was dropped.
void send_owed_tables(GuiState& state, audio::state::MetaTuningQueue& ring);

// The engine's rule: a quick frequency override sounds only with Osc Fixed
// on or in FIXED mode.
bool osc_locked(const GuiState& state, std::size_t osc, bool fixed_mode);
std::size_t locked_count(const GuiState& state, std::uint8_t mask, bool fixed_mode);
// Clears the override of every locked oscillator of `mask`, one SetQuick
// each; flags the edit only when one was released.
void release_osc_locks(GuiState& state, audio::state::MetaTuningQueue& ring, std::uint8_t mask, bool fixed_mode);

// The 13 built-in tables, parsed with their titles as fallback names.
std::optional<scala::Scale> builtin_scale(std::size_t index);
// Double-click on a built-in table: all four oscillators, at the root row.
void apply_builtin(GuiState& state, audio::state::MetaTuningQueue& ring, std::size_t index);
// The name of the built-in scale the table equals, tried at the given root,
// then at key 69 = 432 Hz when that root is another.
std::optional<std::string> detect_scale_name(const audio::state::TuningTable& table, std::uint8_t root_key,
                                             double root_hz);

// N equal divisions of the octave (N below 2 counts as 2).
scala::Scale edo_scale(std::uint32_t divisions);

// Writing into the Scales folder. A file holding other bytes is kept until
// the caller confirms; the same bytes count as written.
enum class WriteOutcome : std::uint8_t { Written, NeedsConfirm, Failed };
// Writes through a temporary file; a failure posts "Save failed  ·  {}".
WriteOutcome write_scale_file(GuiState& state, const std::filesystem::path& path, std::string_view bytes,
                              bool replace_confirmed);
// CREATE: writes "{N}-EDO.scl", selects it and drops the cached listing.
// Without a Scales folder it posts "Save failed  ·  no user folder available".
WriteOutcome create_edo(GuiState& state, std::uint32_t divisions, bool replace_confirmed);

// The Scales folder's .scl and .tun files (top level, sorted by lower-cased
// name), then each installed scale package's, "⟡{title} · {stem}".
ScaleFileList scan_scale_files();
// The same with the packages of `setup` (tests bring their own signer).
ScaleFileList scan_scale_files(const ovp::InPlaceSetup& setup);
// The cached listing, scanned when there is none; the selection follows its
// file across a rescan.
const ScaleFileList& scale_files(GuiState& state);
bool is_tun_path(const std::filesystem::path& path);

// YOUR TABLES' delete button: the first click arms, the second on the same
// file deletes it. A package file is never deleted.
void click_delete(GuiState& state, std::size_t index);
// A press elsewhere or Escape disarms.
void disarm_delete(GuiState& state);

// What the apply bar offers this frame: the built-in selection wins.
struct AnamarkMap {
    std::string name;
    audio::state::TuningTable hz;
};
using ChosenTable = std::variant<scala::Scale, AnamarkMap>;
// The selected file is read again only when its path, size or modification
// time changed.
struct ChosenTableCache {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    std::optional<ChosenTable> table;
};
std::optional<ChosenTable> chosen_table(GuiState& state);
// The two description lines.
std::pair<std::string, std::string> apply_bar_lines(const ChosenTable& table);
// The table at the root row, and its name.
std::pair<audio::state::TuningTable, std::string> table_of(const GuiState& state, const ChosenTable& table);
// SET TVNING: nothing with an empty mask.
void set_tuning(GuiState& state, audio::state::MetaTuningQueue& ring, const ChosenTable& table);
// JUST → ROOT: the chosen oscillators, or all four when none is chosen.
void just_to_root(GuiState& state, audio::state::MetaTuningQueue& ring);
// EXPORT .SCL / .TUN into the Scales folder (.SCL only for a scale). Gives
// the written path, which the caller reveals; a failure reveals nothing.
std::optional<std::filesystem::path> export_table(GuiState& state, const ChosenTable& table, bool as_tun,
                                                  bool replace_confirmed, WriteOutcome& outcome);
// A file name's stem from a name read out of a file or typed: "/", "\" and
// ":" become "-", and control characters are dropped (a NUL would cut the
// path the system sees short of the name shown), as are the invisible and
// direction-changing characters (U+200B, U+FEFF, U+202E and their kin).
std::string safe_file_stem(std::string_view name);
// safe_file_stem without leading dots (which hide a file, and make "." or
// ".." no name of a file), or "Untitled" when nothing visible is left: the
// stem every scale file the Tables page writes is given.
std::string visible_file_stem(std::string_view name);
// The export's file name: visible_file_stem and ".scl" or ".tun".
std::string export_file_name(std::string_view name, bool as_tun);

}  // namespace gui
