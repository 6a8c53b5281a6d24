/*
 * Draws one LFO's strip from the values passed in for the frame. lfo_preview reserves the area,
 * derives an LfoStripGeometry from it and has lfo_preview_points fill a point buffer that is drawn
 * as one line; lfo_preview_dot then places the marker through the same geometry, so both share one
 * scale. Modes 1 to 3 read the history, mode 4 the table, and other modes the blended basic
 * shapes. The curve functions expect u in 0..1.
 */
#include "gui/modulation/lfo_preview.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/widgets/draw.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {

float lfo_basic_shape(std::uint8_t shape, float u) {
    switch (shape) {
        case 0: return std::sin(2.0f * std::numbers::pi_v<float> * u);
        case 1: return 1.0f - 4.0f * std::fabs(u - 0.5f);
        case 2: return 2.0f * u - 1.0f;
        case 3: return u < 0.5f ? 1.0f : -1.0f;
        default: {
            // Each eighth of the cycle gets a fixed hashed level, so the picture is the same in
            // every frame. The unsigned product wraps at 32 bits and its top 16 bits map to -1..1:
            // step 0 gives -1, step 1 gives 40503 / 32767.5 - 1, about 0.24. u = 1 opens a ninth
            // step.
            const auto n = static_cast<std::uint32_t>(std::floor(8.0f * u));
            const std::uint32_t h = (n * 0x9E3779B1u) >> 16;
            return static_cast<float>(h) / 32767.5f - 1.0f;
        }
    }
}

float lfo_shape_blend(float q, float u) {
    const float k = std::max(std::floor(q), 0.0f);
    // At q = 1.25 the triangle moves a quarter of the way to the saw: at u = 0.5 that is 1 + (0 -
    // 1) * 0.25 = 0.75. A negative q gives a fraction of 0, thus the plain sine.
    const float fraction = std::clamp(q - k, 0.0f, 1.0f);
    const auto shape = static_cast<std::uint8_t>(std::min(k, 4.0f));
    const auto next = static_cast<std::uint8_t>(std::min(k + 1.0f, 4.0f));
    const float a = lfo_basic_shape(shape, u);
    return a + (lfo_basic_shape(next, u) - a) * fraction;
}

namespace {

// One frame's sample at u; `frame` holds at most 2048 samples and a short
// one is read as if it ended where it ends.
float frame_value(std::span<const float> frame, float u) {
    // The frame must not be empty, or the subtraction wraps around. In a full frame u = 0.5 gives
    // m = 1023.5, halfway between samples 1023 and 1024; past the end of a short one both reads
    // hit the last sample, so the oversized weight multiplies zero.
    const std::size_t last = std::min(frame.size(), LFO_FRAME) - 1;
    const float m = u * static_cast<float>(LFO_FRAME - 1);
    const auto f = std::min(static_cast<std::size_t>(std::max(std::floor(m), 0.0f)), last);
    const float a = frame[f];
    return a + (frame[std::min(f + 1, last)] - a) * (m - static_cast<float>(f));
}

}  // namespace

float lfo_table_value(std::span<const float> table, float morph, float u) {
    if (table.empty()) return 0.0f;
    if (table.size() < 2 * LFO_FRAME) return frame_value(table.first(std::min(table.size(), LFO_FRAME)), u);
    const std::size_t frames = table.size() / LFO_FRAME;
    const float pos = static_cast<float>(frames - 1) * std::clamp(morph, 0.0f, 1.0f);
    // Stopping at frames - 2 keeps a right-hand neighbour at morph 1: with three frames pos = 2,
    // f0 = 1 and the fraction is 1, which yields the last frame. Samples after the last whole
    // frame are not used.
    const std::size_t f0 = std::min(static_cast<std::size_t>(std::floor(pos)), frames - 2);
    const float fraction = pos - static_cast<float>(f0);
    const float a = frame_value(table.subspan(f0 * LFO_FRAME, LFO_FRAME), u);
    const float b = frame_value(table.subspan((f0 + 1) * LFO_FRAME, LFO_FRAME), u);
    return a + (b - a) * fraction;
}

LfoStripGeometry lfo_strip_geometry(const Rect& rect) {
    return {rect.left() + 3.0f, rect.width() - 6.0f, (rect.top() + rect.bottom()) / 2.0f, rect.height() / 2.0f - 5.0f};
}

std::array<float, 128> lfo_history_in_order(const LfoTrace& trace) {
    std::array<float, 128> out{};
    const std::size_t n = trace.values.size();
    // With pos = 5 the output starts at values[5] and ends at values[4]. The trace may hold at
    // most 128 values, the size of the output.
    for (std::size_t i = 0; i < n; ++i) out[i] = trace.values[(trace.pos + i) % n];
    return out;
}

std::size_t lfo_preview_points(const LfoStripGeometry& g, float q, bool invert, std::uint8_t mode,
                               std::span<const float> table, float morph, std::span<const float> history,
                               std::span<ImVec2> out) {
    if (mode >= 1 && mode <= 3) {
        const std::size_t n = std::min(history.size(), out.size());
        // Counting at least two points keeps the divisor p - 1 from being zero when the history
        // has one value, which then sits at the left edge.
        const float p = static_cast<float>(std::max<std::size_t>(history.size(), 2));
        for (std::size_t j = 0; j < n; ++j) {
            out[j] = {g.x(static_cast<float>(j) / (p - 1.0f)), g.y(std::clamp(history[j], -1.0f, 1.0f))};
        }
        return n;
    }
    const std::size_t n = std::min<std::size_t>(65, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        // 65 points make 64 intervals, so the last one lands exactly on u = 1.
        const float u = static_cast<float>(i) / 64.0f;
        float v = mode == 4 ? lfo_table_value(table, morph, u) : lfo_shape_blend(q, u);
        if (invert) v = -v;
        out[i] = {g.x(u), g.y(v)};
    }
    return n;
}

ImVec2 lfo_preview_dot(const LfoStripGeometry& g, std::uint8_t mode, float phase, float value,
                       std::span<const float> history) {
    if (mode >= 1 && mode <= 3) {
        if (history.empty()) return {g.x(0.5f), g.yc};
        // The same spacing as in lfo_preview_points, which puts the dot on the newest end of the
        // trail.
        const float p = static_cast<float>(std::max<std::size_t>(history.size(), 2));
        const std::size_t j = history.size() - 1;
        return {g.x(static_cast<float>(j) / (p - 1.0f)), g.y(std::clamp(history[j], -1.0f, 1.0f))};
    }
    return {g.x(std::clamp(phase, -1.0f, 1.0f)), g.y(std::clamp(value, -1.0f, 1.0f))};
}

float lfo_preview_glide(Context& context, const Rect& strip, std::uint8_t shape) {
    // The cast goes through a signed integer because converting a negative float straight to
    // unsigned is undefined.
    const auto x0 = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(strip.left())));
    const auto y0 = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(strip.top())));
    const ImGuiID id = make_id("lfo_preview_shape", (static_cast<std::uint64_t>(x0) << 32) | y0);
    return context.animate_value(id, static_cast<float>(shape), LFO_SHAPE_GLIDE_S);
}

void lfo_preview(Context& context, std::uint8_t shape, bool invert, Color32 colour, std::uint8_t mode,
                 std::optional<std::span<const float>> table, float phase, float value, float morph,
                 std::optional<std::span<const float>> history) {
    context.make_current();
    const Response area = allocate_hover(context, {ImGui::GetContentRegionAvail().x, LFO_PREVIEW_HEIGHT});
    Painter p = Painter::current(context);
    p.rect_filled(area.rect, 3.0f, Color32::from_black_alpha(70));
    p.rect_stroke_inside(area.rect, 3.0f, {1.0f, gui_theme::palette().border});
    const LfoStripGeometry g = lfo_strip_geometry(area.rect);
    const bool chaos = mode >= 1 && mode <= 3;
    const std::span<const float> hist = chaos && history ? *history : std::span<const float>{};
    const float q = mode == 0 ? lfo_preview_glide(context, area.rect, shape) : static_cast<float>(shape);
    // Room for the 65 curve points or a full trace from lfo_history_in_order.
    std::array<ImVec2, 128> points{};
    const std::size_t n =
        lfo_preview_points(g, q, invert, mode, table.value_or(std::span<const float>{}), morph, hist, points);
    if (mode == 4 && (!table || table->empty())) {
        p.line_segment({g.x(0.0f), g.yc}, {g.x(1.0f), g.yc}, {1.4f, colour});
    } else if (!chaos || n > 0) {
        polyline(p, std::span<const ImVec2>(points.data(), n), {1.4f, colour});
    }
    // Without a history there is no dot; one that is present but empty still gets a dot in the
    // centre.
    if (chaos && !history) return;
    const ImVec2 dot = lfo_preview_dot(g, mode, phase, value, hist);
    p.circle_filled(dot, 4.2f, colour.linear_multiply(0.3f));
    p.circle_filled(dot, 2.4f, colour);
}

}  // namespace gui
