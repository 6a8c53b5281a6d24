// The keyboard panel along the editor's foot: the key strip and the header
// column with the QUICK/META lever, the META key's summary and stepper and
// KEY DETECT.
#pragma once

#include "audio/state/command_ring.h"
#include "framework/param_setter.h"
#include "gui/painter.h"
#include "lib/params/tesselune_params.h"

namespace gui {

class Context;
class GuiState;

inline constexpr float KEYBOARD_HEADER_W = 158.0f;

struct KeyboardSizes {
    float strip_w = 0.0f;
    float key_h = 0.0f;
    bool operator==(const KeyboardSizes&) const = default;
};
// The strip's width and key height for the panel's available size.
KeyboardSizes keyboard_sizes(float avail_w, float avail_h, bool meta_scope);

void render_keyboard_panel(Context& context, framework::ParamSetter& setter, GuiState& state,
                           params::TesseluneParams& params, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                           bool meta_scope);

}  // namespace gui
