// The REVERB drawer's body on the effects page.
#pragma once

#include "audio/state/command_ring.h"
#include "framework/param_setter.h"

namespace params {
class TesseluneParams;
}

namespace gui {

class Context;
class GuiState;

void reverb_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                     params::TesseluneParams& params, GuiState& state, audio::state::MetaTuningQueue& ring);

}  // namespace gui
