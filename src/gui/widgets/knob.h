// The rotary knob: a film-strip (or vector) body with a default tick and
// deviation arc, a label and a numeric readout. The core edits a float of
// its caller; the two wrappers bind a host parameter.
#pragma once

#include <optional>
#include <string_view>

#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/color.h"
#include "gui/widgets/response.h"

namespace gui {

class Context;

// `label` also forms the knob's id within the current ImGui id scope.
// Full range per 200 points of drag; Shift × 5, Command × 0.05; Alt holds
// the value; double-click (when `resettable`) returns to the default.
Response knob_widget_dr(Context& context, std::string_view label, float& value, float min, float max,
                        float default_value, float radius, Color32 accent, bool resettable, bool master_bay_look,
                        std::optional<unsigned> decimals);

// Both wrappers send one host gesture per press: begin when the button goes
// down on the knob (or its readout field), a set whenever the value moves,
// end on release (or when the readout's typed entry ends).
Response param_knob(Context& context, std::string_view label, framework::Param& param, float min, float max,
                    framework::ParamSetter& setter, Color32 accent);
Response param_knob_norm(Context& context, std::string_view label, framework::Param& param,
                         framework::ParamSetter& setter, Color32 accent);

// The readout's decimals: the given count, else 2 up to a span of 2,
// 1 up to 50, 0 beyond.
unsigned knob_decimals(float span, std::optional<unsigned> decimals);

}  // namespace gui
