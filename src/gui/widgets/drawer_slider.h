// The drawers' parameter row: a horizontal slider and a value box that is
// dragged, scrolled, or clicked to type a value in the parameter's own text.
#pragma once

#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/widgets/response.h"

namespace gui {

class Context;

// The slider's width for the area's available width: w − 14 − 58 within 44..112.
float drawer_slider_width(float available);

// The ids come from the parameter's name within the current ImGui id scope.
Response drawer_param_slider_r(Context& context, framework::Param& param, framework::ParamSetter& setter);

// The 58 × 16 value box alone. A typed text the parameter refuses leaves
// the value as it was and the box says "refused" for two seconds.
Response param_value_field(Context& context, framework::Param& param, framework::ParamSetter& setter);

// A horizontal slider of `width` over the normalised value: a press sets
// the value under the pointer and begins a gesture, dragging sets, the
// release ends it; with `reset_on_double_click` a double-click sets the
// default instead.
Response param_slider(Context& context, framework::Param& param, framework::ParamSetter& setter, float width,
                      bool reset_on_double_click);

inline constexpr float VALUE_BOX_REFUSED_S = 2.0f;

// ImGui's sliders print their value at their centre, where the grab rests at
// mid-range: within this scope their grab is see-through, so the value reads.
class SeeThroughGrab {
public:
    SeeThroughGrab();
    ~SeeThroughGrab();
    SeeThroughGrab(const SeeThroughGrab&) = delete;
    SeeThroughGrab& operator=(const SeeThroughGrab&) = delete;
};

}  // namespace gui
