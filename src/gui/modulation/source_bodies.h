// The bodies of the modulation page's source panels: an envelope's curve
// editor and rows, an LFO's preview, wave choice, timing, morph and
// switches; each ends with the source's drag handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/color.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/response.h"

namespace params {
class TesseluneParams;
}

namespace gui {

class Context;

// --- Envelope ---------------------------------------------------------------

// Envelope 0..3 (ENV 1..ENV 4); `live_position` is its stage position.
Response env_source_body(Context& context, std::size_t env, params::TesseluneParams& params,
                         framework::ParamSetter& setter, float live_position);

// --- LFO --------------------------------------------------------------------

// The name on the wave button for the LFO's mode.
std::string lfo_wave_name(std::uint8_t mode, float shape_value, const std::optional<std::string>& table_name);
// Morph means something in the chaos modes and on a table of two frames or more.
bool lfo_morph_applies(std::uint8_t mode, std::size_t table_samples);
std::string_view lfo_morph_hint(std::uint8_t mode, std::size_t table_samples);
// The name button's width: the available width − 40 within 80..200.
float lfo_name_button_width(float available);

// "<", the name button and ">"; `step` receives −1 or +1 on a step click.
Response lfo_wave_row(Context& context, std::optional<std::int32_t>& step, std::string_view name, Color32 colour,
                      float name_width);
void lfo_switch_row(Context& context, bool sync_on, Color32 colour, framework::ParamSetter& setter,
                    framework::Param& sync, framework::Param& retrig, framework::Param& invert);
void lfo_morph_row(Context& context, bool applies, framework::Param& morph, framework::ParamSetter& setter);

// LFO 0..2's body; the page dims it while the LFO is off.
Response lfo_source_body(Context& context, bool enabled, GuiState& state, std::size_t lfo,
                         const std::shared_ptr<params::TesseluneParams>& params, framework::ParamSetter& setter,
                         MetaTuningQueue& ring, float live_value, float live_phase, Color32 colour);

}  // namespace gui
