// The oscillator panel of the editor's left column: header, the four tabs
// with the power button, the live strip, the seven drawers in a scroll area
// and the MASTER strip at the foot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/state/command_ring.h"
#include "framework/param_setter.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"

namespace gui {

class Context;

struct LeftPanelShared {
    const std::atomic<float>* meter_left = nullptr;
    const std::atomic<float>* meter_right = nullptr;
};

// `meta_mode` is the host's "meta-mode" as the frame read it this pass.
void render_left_panel(Context& context, const Rect& area, framework::ParamSetter& setter, GuiState& state,
                       const std::shared_ptr<params::TesseluneParams>& params, const LeftPanelShared& meters, MetaTuningQueue& ring,
                       bool fixed_mode, bool meta_mode);

}  // namespace gui
