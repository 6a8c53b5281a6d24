// The Options window: its tab column, the GENERAL page (visual settings on
// the left, this machine's preferences on the right, each change saved at
// once) and the standalone's AUDIO & MIDI page with the live MIDI rescan.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gui/color.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"
#include "paths/paths.h"
#include "renderer/gpu_state.h"
#include "updates/updates.h"

namespace gui {

class Context;

// Output device names, input device names, MIDI input port names.
using DeviceLists = std::tuple<std::vector<std::string>, std::vector<std::string>, std::vector<std::string>>;

// The audio devices the standalone's runner accepts by name and the MIDI
// sources of the live input; empty lists where listing fails.
DeviceLists enumerate_audio_devices();

struct OptionsEnv {
    // The AUDIO & MIDI tab exists only in the standalone program.
    bool standalone = false;
    // Writes the preferences; one call per change.
    std::function<void(const prefs::Prefs&)> save = [](const prefs::Prefs& p) { prefs::save(p); };
    // The update check's state, and CHECK NOW.
    std::function<updates::Snapshot()> update_snapshot = [] { return updates::snapshot(); };
    std::function<void()> check_now = [] { updates::spawn(true); };
    std::function<DeviceLists()> enumerate_devices = [] { return enumerate_audio_devices(); };
    // The live renderer's adapter once its GPU state exists (the EXPORT page).
    std::function<std::optional<renderer::AdapterSummary>()> gpu_facts = [] {
        return std::optional<renderer::AdapterSummary>();
    };
    // Opens a folder in the system's file browser.
    std::function<void(std::filesystem::path)> reveal = [](std::filesystem::path p) { paths::reveal(std::move(p)); };
};

// Whether the program told the editor it is the standalone (TSL2_STANDALONE).
bool standalone_from_environment();

// A size stored in centimetres as the sliders show it: inches with one
// decimal, or the shortest decimal form of the centimetres.
std::string size_text(float cm, bool imperial);
// Typed text back to centimetres; nothing for text that is not a number.
std::optional<float> parse_size_text(std::string_view text, bool imperial);

// The window in `rect`, standing 14 × (1 − t) lower while the veil fades
// (t 0..1). Its close control clears `open`.
void options_window(Context& context, GuiState& state, const Rect& rect, float t, bool& open,
                    params::TesseluneParams& params, const OptionsEnv& env);
// 92 × 26; true when clicked.
bool options_tab_button(Context& context, std::string_view text, bool chosen, Color32 chosen_text);
void options_general_page(Context& context, GuiState& state, params::TesseluneParams& params, const OptionsEnv& env);
// Standalone only: sample rate, buffer, devices and the MIDI input with its status.
void options_audio_midi_page(Context& context, GuiState& state, const OptionsEnv& env);

// Section headings of the Options pages (the export tab uses them too).
void pref_heading(Context& context, std::string_view text);
void pref_heading_info(Context& context, std::string_view text, std::string_view help);
void pref_heading_row(Context& context, std::string_view text);
// The label at 54 × 16, then the control.
void physical_param_row(Context& context, std::string_view label, const std::function<void()>& control);

// A device choice: the none entry stands for an empty name; a stored name
// that is not listed is still shown. True when an entry was clicked, also
// the one already chosen.
bool device_combo(Context& context, std::string_view combo_id, std::string_view label, std::string& name,
                  const std::vector<std::string>& names, std::string_view none_text);

// Standalone with its live MIDI on: rescans the MIDI ports through the hub
// at most once per whole second unless forced.
void refresh_live_midi(GuiState& state, bool force);
// The same at a given time of the monotonic clock; a clock that went
// backwards counts as no time passed.
void refresh_live_midi_at(GuiState& state, bool force, std::chrono::steady_clock::time_point now);

// The first `count` characters (code points) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace gui
