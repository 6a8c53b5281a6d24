// The 34-point strip at the top of an LFO panel: one cycle of the basic
// shape (gliding between shapes), of the imported table at the morph
// position, or the chaos generators' recent trail; a glowing dot marks the
// live output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <imgui.h>

#include "gui/color.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"

namespace gui {

class Context;

inline constexpr float LFO_PREVIEW_HEIGHT = 34.0f;
inline constexpr float LFO_SHAPE_GLIDE_S = 0.25f;
inline constexpr std::size_t LFO_FRAME = 2048;

// Shape 0 sine, 1 triangle, 2 saw, 3 square, 4 and above sample-and-hold,
// for u in 0..1.
float lfo_basic_shape(std::uint8_t shape, float u);
// The drawn value of a gliding shape position q (k = floor q blended
// toward k + 1 by the fraction, never past 4).
float lfo_shape_blend(float q, float u);
// The imported table at u: one frame interpolated inside its 2048 samples,
// or, from two frames on, the two frames around the morph position blended.
// Never reads past the table's end; an empty table gives 0.
float lfo_table_value(std::span<const float> table, float morph, float u);

struct LfoStripGeometry {
    float left = 0.0f, wi = 0.0f, yc = 0.0f, amp = 0.0f;
    float x(float u) const { return left + u * wi; }
    float y(float v) const { return yc - v * amp; }
};
LfoStripGeometry lfo_strip_geometry(const Rect& rect);

// The LFO's last values oldest first, starting at the ring's write position.
std::array<float, 128> lfo_history_in_order(const LfoTrace& trace);

// Mode 0 (basic) and 4 (table): 65 points; modes 1..3: one per history
// value. `q` is the eased shape position (mode 0 only).
std::size_t lfo_preview_points(const LfoStripGeometry& g, float q, bool invert, std::uint8_t mode,
                               std::span<const float> table, float morph, std::span<const float> history,
                               std::span<ImVec2> out);
// Where the live dot sits.
ImVec2 lfo_preview_dot(const LfoStripGeometry& g, std::uint8_t mode, float phase, float value,
                       std::span<const float> history);

// The shown shape position, gliding toward `shape` over 0.25 s; keyed by
// the strip's top-left corner in whole points, so the three LFO panels,
// drawn in one place, glide from one to the next.
float lfo_preview_glide(Context& context, const Rect& strip, std::uint8_t shape);

void lfo_preview(Context& context, std::uint8_t shape, bool invert, Color32 colour, std::uint8_t mode,
                 std::optional<std::span<const float>> table, float phase, float value, float morph,
                 std::optional<std::span<const float>> history);

}  // namespace gui
