// The Options window: its tab column and the GENERAL page (visual settings
// on the left, this machine's preferences on the right, each change saved
// at once).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"

namespace gui {

class Context;

struct OptionsEnv {
    // The AUDIO & MIDI tab exists only in the standalone program.
    bool standalone = false;
    // Writes the preferences; one call per change.
    std::function<void(const prefs::Prefs&)> save = [](const prefs::Prefs& p) { prefs::save(p); };
};

// Whether the program told the editor it is the standalone (TSL2_STANDALONE).
bool standalone_from_environment();

// A size stored in centimetres as the sliders show it: inches with one
// decimal, or the shortest decimal form of the centimetres.
std::string size_text(float cm, bool imperial);
// Typed text back to centimetres; nothing for text that is not a number.
std::optional<float> parse_size_text(std::string_view text, bool imperial);

// While `options_open` is set; its close control clears it.
void options_window(Context& context, GuiState& state, params::TesseluneParams& params, const OptionsEnv& env);
// Standalone only: sample rate, buffer and the MIDI input with its status.
void options_audio_midi_page(Context& context, GuiState& state, const OptionsEnv& env);
void options_general_page(Context& context, GuiState& state, params::TesseluneParams& params, const OptionsEnv& env);

}  // namespace gui
