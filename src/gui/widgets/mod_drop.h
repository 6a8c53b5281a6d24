// Where a control offers itself to the modulation routes: its destination
// and how the routes' arcs sit around it. Routes are made by dragging a
// source of the modulation page onto the control; until that page exists
// the target takes no drop and draws no arc.
#pragma once

#include <cstdint>

#include "gui/widgets/response.h"

namespace gui {

class Context;

struct ModArcStyle {
    enum class Kind : std::uint8_t { Slider, SliderSpan, Knob };
    Kind kind = Kind::Slider;
    float value = 0.0f;  // the control's normalised value
    float span = 0.0f;   // SliderSpan: the track's width from the control's left edge

    static ModArcStyle slider(float v) { return {Kind::Slider, v, 0.0f}; }
    static ModArcStyle slider_span(float width, float v) { return {Kind::SliderSpan, v, width}; }
    static ModArcStyle knob(float v) { return {Kind::Knob, v, 0.0f}; }
};

void mod_drop_target(Context& context, const Response& control, std::uint16_t dest, const ModArcStyle& style);

}  // namespace gui
