// Host gestures a widget holds open across passes. A widget whose row stops
// being drawn mid-drag (another setting hid it) never sees its release, so
// the frame ends whatever no widget held in this pass.
#pragma once

#include <imgui.h>

#include "framework/param.h"
#include "framework/param_setter.h"

namespace gui {

class Context;

// The widget `id` holds the gesture it opened on `param`, this pass; what
// it keeps under `record_key` (an open flag or a drag's accumulated value)
// is its own record of it, forgotten when the frame ends the gesture.
void hold_gesture(Context& context, ImGuiID id, framework::Param& param, ImGuiID record_key);
// The widget ended its gesture itself.
void let_go_gesture(Context& context, ImGuiID id);
// After every widget of the pass: ends the gestures no widget held in it.
void end_dropped_gestures(Context& context, framework::ParamSetter& setter);

}  // namespace gui
