// Where a control offers itself to the modulation routes: a source dragged
// onto it makes a route, its routes are drawn around it (arcs on a knob,
// bars above a slider), Alt-drag edits the picked route's depth and Alt- or
// right-click opens the routing menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "gui/state/gui_state.h"
#include "gui/widgets/response.h"
#include "lib/modulation/mod_routing.h"

namespace gui {

class Context;

inline constexpr float KNOB_DIAL_DROP = 17.0f;  // dial centre below the control's top

struct ModArcStyle {
    enum class Kind : std::uint8_t { Slider, SliderSpan, Knob };
    Kind kind = Kind::Slider;
    float value = 0.0f;  // the control's normalised value
    float span = 0.0f;   // SliderSpan: the track's width from the control's left edge
    float dial_drop = KNOB_DIAL_DROP;  // Knob: the dial centre below the control's top

    static ModArcStyle slider(float v) { return {Kind::Slider, v, 0.0f}; }
    static ModArcStyle slider_span(float width, float v) { return {Kind::SliderSpan, v, width}; }
    static ModArcStyle knob(float v) { return {Kind::Knob, v, 0.0f}; }
    // A smaller knob, whose dial sits `drop` points below its top.
    static ModArcStyle knob_at(float v, float drop) { return {Kind::Knob, v, 0.0f, drop}; }
};

void mod_drop_target(Context& context, const Response& control, std::uint16_t dest, const ModArcStyle& style,
                     GuiState& state, MetaTuningQueue& ring);

// The drop target's arithmetic.
float knob_ring_radius(std::size_t ring);
float slider_bar_y(float control_top, std::size_t ring);
// The ring nearest the pointer: by distance from the dial centre on a knob,
// by height on a slider; ties go to the lower ring.
std::size_t pick_knob_ring(float distance, std::size_t n);
std::size_t pick_slider_bar(float pointer_y, float control_top, std::size_t n);
// A route's start and end along a dial, both clamped to 0..1; the arc is
// drawn only when they lie more than 0.004 apart.
std::pair<float, float> knob_arc_ends(float value, float depth);
bool knob_arc_shown(std::pair<float, float> ends);
// The same along a slider track from x0 to x1; drawn past 1 point.
std::pair<float, float> slider_bar_ends(float x0, float x1, float value, float depth);
bool slider_bar_shown(std::pair<float, float> ends);
// The dial angle (radians, screen coordinates) of a position 0..1.
float dial_angle(float t);
// An Alt-drag's depth change for a pointer move of `dy` points (down
// positive); Command slows it to 0.12.
float depth_change(float dy, bool command);
// "LFO 1 +0.50".
std::string depth_label(std::uint8_t source, float depth);
// "Modulated by: LFO 1 (+0.50), ENV 2 (-0.25 · bypassed) — …".
std::string routes_hover_text(const modulation::ModMatrix& matrix, std::span<const std::size_t> routes);

}  // namespace gui
