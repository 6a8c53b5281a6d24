// The right panel's "Fx" page: a fixed top strip (expand and collapse all,
// BYPASS, six jump chips) over a scroll area with the six effect drawers
// VIVA, FILTER, TONE, CHORUS, DELAY and REVERB. The page keeps nothing of
// its own: the effects are host parameters, the open drawers the
// preference "drawers_open", and a chip's jump lives in `fx_jump` for the
// rest of its frame.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "audio/state/command_ring.h"
#include "framework/param_setter.h"

namespace params {
class TesseluneParams;
}

namespace gui {

class Context;
class GuiState;

void render_fx_panel(Context& context, framework::ParamSetter& setter, GuiState& state,
                     params::TesseluneParams& params, audio::state::MetaTuningQueue& ring);

// The id of the drawers' scroll area, fixed so its scroll survives page switches.
inline constexpr const char* FX_SCROLL_ID = "##fx_drawers";
// A jump chip's id.
ImGuiID fx_chip_id(std::uint32_t bit);

}  // namespace gui
