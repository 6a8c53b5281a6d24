// The MASTER strip's bay: the output meters, the master volume knob with its
// mute button, the output limiter switch with its gain-reduction look, and
// the exciter knob. Everything it shows is a host parameter or a live reading.
#pragma once

#include <string>

#include "audio/state/command_ring.h"
#include "framework/param_setter.h"
#include "gui/color.h"
#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"

namespace gui {

class Context;

inline constexpr float MASTER_BAY_H = 83.0f;
inline constexpr float MASTER_BAY_COLUMN_W = 52.0f;
inline constexpr float MASTER_BAY_GAP = 8.0f;
inline constexpr std::uint16_t MASTER_VOLUME_DEST = 50;

// How a bay button is painted.
struct BayButtonLook {
    Color32 text;
    Color32 stroke;
    Color32 fill;
    bool operator==(const BayButtonLook&) const = default;
};

BayButtonLook mute_button_look(bool muted);
// `gain_reduction_db` is the limiter's readout of this frame; above 0.5 dB
// the button turns orange and its fill brightens up to 6 dB.
BayButtonLook limit_button_look(bool on, float gain_reduction_db);
std::string limit_hover_text(bool on, float gain_reduction_db);

// `meter_left`/`meter_right` are the output's linear peak levels of this frame.
void master_bay_ui(Context& context, framework::ParamSetter& setter, params::TesseluneParams& params,
                   float meter_left, float meter_right, float gain_reduction_db, GuiState& state,
                   MetaTuningQueue& ring);

}  // namespace gui
