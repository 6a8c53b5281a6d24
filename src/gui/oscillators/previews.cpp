/*
 * Draws an oscillator's wave at two sizes from the edit copy's settings and the morph position its
 * live routes give. Both previews request another repaint while a route moves that position, so
 * the picture follows without input. The small one passes a run of blended values to the shared
 * polyline helper; the large one samples the two morph frames itself, because it also stacks the
 * table's frames behind the live trace.
 */
#include "gui/oscillators/previews.h"

#include <algorithm>
#include <vector>

#include <imgui.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/draw.h"
#include "gui_theme/theme.h"

namespace gui {

// Spreads the values from the left edge to the right. A value of 1 rises 0.42 of the height above
// the centre, about 10.9 points in a rectangle 26 high. Nothing is clamped here.
void mini_waveform(Painter& p, const Rect& rect, std::span<const float> values, Color32 line) {
    const std::size_t n = values.size();
    if (n == 0) return;
    std::vector<ImVec2> points(n);
    // Held at 1 so that a lone value lands on the left edge instead of dividing zero by zero.
    const float last = static_cast<float>(std::max<std::size_t>(n - 1, 1));
    const float cy = rect.center().y;
    for (std::size_t i = 0; i < n; ++i) {
        points[i] = {rect.min.x + rect.width() * static_cast<float>(i) / last, cy - values[i] * 0.42f * rect.height()};
    }
    polyline(p, points, {2.6f, line.linear_multiply(0.18f)});
    polyline(p, points, {1.3f, line});
}

Response live_wave_preview(Context& context, GuiState& state, std::size_t osc) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    const Response r = interact(context, make_id("osc_live_preview"), {46.0f, 32.0f});
    const audio::state::OscConfig& cfg = state.osc_edit[osc];
    const Color32 line = cfg.enabled ? pal.cyan : pal.ink_dim;
    const auto [pos, modulated] = wt_pos_live(state, osc);
    if (modulated) context.request_repaint();
    Painter p = Painter::current(context);
    p.rect_filled(r.rect, 4.0f, pal.bg_deep);
    p.rect_stroke_inside(r.rect, 4.0f, {1.0f, pal.border.linear_multiply(0.8f)});
    const Rect inner = r.rect.shrink(3.0f);
    p.line_segment({inner.min.x, inner.center().y}, {inner.max.x, inner.center().y},
                   {1.0f, pal.gold.linear_multiply(0.14f)});
    const auto& slots = state.engine.custom_wavetables;
    const MorphFrames m = morph_frames(frame_count(cfg.wavetable_idx, slots), pos);
    const std::vector<float> values = wave_cycle_points(72, 2.0f, cfg.wavetable_idx, slots, m);
    mini_waveform(p, inner, values, line);
    return r;
}

void draw_waveform_preview(Context& context, GuiState& state, std::size_t osc) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    const audio::state::OscConfig& cfg = state.osc_edit[osc];
    const auto [pos, modulated] = wt_pos_live(state, osc);
    if (modulated) context.request_repaint();
    const Color32 line = cfg.enabled ? pal.cyan : pal.ink_dim;
    const float glow = cfg.enabled ? std::clamp(state.view_excitation, 0.0f, 1.0f) : 0.0f;
    // Below this threshold the glow no longer asks for frames, so a faded excitation lets the
    // panel go idle.
    if (glow > 0.02f) context.request_repaint();
    const float k = 0.72f + 0.28f * glow;
    const auto& slots = state.engine.custom_wavetables;
    const std::size_t frames = frame_count(cfg.wavetable_idx, slots);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Rect rect = Rect::from_min_size(origin, {width, frames < 2 ? 38.0f : 72.0f});
    // Painting does not move ImGui's cursor; the dummy item claims the space so that later widgets
    // land below the preview.
    ImGui::Dummy(rect.size());
    Painter p = Painter::current(context);
    p.rect_filled(rect, 4.0f, pal.bg_deep);
    p.rect_stroke_inside(rect, 4.0f, {1.0f, pal.border});
    const Rect inner = rect.shrink(4.0f);
    const float h = inner.height();
    std::vector<ImVec2> points(96);
    // Refills the one shared point buffer, so a trace must be stroked before the next call
    // overwrites it. Samples a = 0.2 and b = 0.6 at t = 0.25 blend to 0.3.
    const auto trace = [&](const MorphFrames& m, float centre, float amplitude) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const float x = static_cast<float>(i) / 95.0f;
            const float a = wave_sample(cfg.wavetable_idx, slots, m.a, x);
            const float b = wave_sample(cfg.wavetable_idx, slots, m.b, x);
            points[i] = {inner.min.x + x * inner.width(), centre - std::clamp(a + (b - a) * m.t, -1.0f, 1.0f) * amplitude};
        }
    };
    if (frames < 2) {
        const float cy = inner.center().y;
        p.line_segment({inner.min.x + 3.0f, cy}, {inner.max.x - 3.0f, cy}, {1.0f, pal.gold.linear_multiply(0.18f)});
        trace({}, cy, 0.48f * h * k);
        polyline(p, points, {3.0f, line.linear_multiply(0.18f)});
        polyline(p, points, {1.4f, line});
        return;
    }
    // Margin, travel and margin are 0.14 + 0.72 + 0.14 of the height, so at full glow the stack's
    // outermost peaks just reach the inner edges.
    const float base = inner.max.y - 0.14f * h;
    const float amplitude = 0.14f * h * k;
    // At least two frames exist here, so the division by frames - 1 is defined.
    for (std::size_t j = 0; j < frames; ++j) {
        trace({j, j, 0.0f}, base - static_cast<float>(j) / static_cast<float>(frames - 1) * 0.72f * h, amplitude);
        polyline(p, points, {1.0f, line.linear_multiply(0.22f)});
    }
    // Drawn last to lie over the stack, at a height that follows the position: 0.5 sits 0.36 of
    // the height above the base.
    trace(morph_frames(frames, pos), base - std::clamp(pos, 0.0f, 1.0f) * 0.72f * h, amplitude);
    polyline(p, points, {3.2f, pal.gold.linear_multiply(0.2f)});
    polyline(p, points, {1.5f, pal.gold});
}

}  // namespace gui
