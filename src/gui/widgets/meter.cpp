/*
 * Draws a level bar with its label, and decorative rails from a seeded random sequence. The meter
 * turns a linear level into a fraction on a decibel scale, and that fraction sets both the height
 * of the fill and its colour. The rail keeps nothing between calls: it restarts its generator from
 * the seed each time, so the order in which random numbers are drawn is part of the picture.
 */
#include "gui/widgets/meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui_theme/theme.h"

namespace gui {

float meter_fraction(float level) {
    // The floor of 0.00001 is −100 dB and keeps log10 away from zero. A level of 1.0 gives 0 dB
    // and 60 / 66 = 0.91, already red; 0.5 gives about −6 dB and 0.82, still cyan.
    const float db = 20.0f * std::log10(std::max(level, 0.00001f));
    // NaN passes through std::max unchanged and is caught here, as is infinity; both show an empty
    // bar.
    if (!std::isfinite(db)) return 0.0f;
    return std::clamp((db + 60.0f) / 66.0f, 0.0f, 1.0f);
}

Color32 meter_colour(float fraction, bool dimmed) {
    const auto& pal = gui_theme::palette();
    if (dimmed) return pal.ink_dim.linear_multiply(0.5f);
    return fraction > 0.85f ? pal.red : pal.cyan;
}

void vmeter(Context& context, std::string_view label, float level, bool dimmed, float height) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    ImGui::BeginGroup();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::ItemSize({12.0f, height});
    const Rect r = Rect::from_min_size(origin, {12.0f, height});
    const float f = meter_fraction(level);
    Painter p = Painter::current(context);
    p.rect_filled(r, 3.0f, pal.bg_deep);
    p.rect_stroke(r, 3.0f, {1.0f, pal.gold.linear_multiply(0.5f)});
    const float bottom = r.bottom() - 1.5f;
    // The fill grows upwards inside a 1.5 inset: at height 100 and f 0.5 the track is 97 and the
    // fill 48.5 high.
    const float top = bottom - (r.height() - 3.0f) * f;
    if (f > 0.0f) p.rect_filled({{r.left() + 2.0f, top}, {r.right() - 2.0f, bottom}}, 2.0f, meter_colour(f, dimmed));
    ImGui::Dummy({0.0f, 1.0f});
    const ImVec2 text_pos = ImGui::GetCursorScreenPos();
    const FontId font{8.5f, PROPORTIONAL};
    const Rect t = p.text(text_pos, Align2::LEFT_TOP(), label, font, pal.ink_dim);
    ImGui::ItemSize(t.size());
    ImGui::EndGroup();
}

namespace {

// The state must not be zero, since the shifts and xors would keep it zero for good. The top 24
// bits fit a float exactly, so results lie in 0 up to but not including 1.
struct XorShift {
    std::uint32_t x;
    float next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>(x >> 8) / 16777216.0f;
    }
};

}  // namespace

void draw_marginalia_rail(Painter& painter, const Rect& rect, std::uint32_t seed) {
    const Color32 base = gui_theme::palette().bronze;
    float y = rect.top() + 26.0f;
    const float y_end = rect.bottom() - 30.0f;
    const float cx = rect.center().x;
    const float x_left = rect.left() + 5.0f;
    const float x_right = rect.right() - 5.0f;
    XorShift rng{seed == 0 ? 1u : seed};
    constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
    while (y < y_end) {
        if (rng.next() < 0.13f) {
            const ImVec2 c{cx, y + 8.0f};
            painter.circle_stroke(c, 8.0f, {0.5f, base.linear_multiply(0.4f)});
            const Stroke chord{0.4f, base.linear_multiply(0.32f)};
            for (int k = 0; k < 6; ++k) {
                // Each chord joins a point to the next but one, so the six form two triangles, a
                // six-pointed star.
                const float a = TAU * static_cast<float>(k) / 6.0f;
                const float b = TAU * static_cast<float>((k + 2) % 6) / 6.0f;
                painter.line_segment({c.x + 8.0f * std::cos(a), c.y + 8.0f * std::sin(a)},
                                     {c.x + 8.0f * std::cos(b), c.y + 8.0f * std::sin(b)}, chord);
            }
            y += 40.0f;
            continue;
        }
        const int lines = static_cast<int>(2.0f * rng.next()) + 1;
        for (int line = 0; line < lines; ++line) {
            const float u1 = rng.next();
            const float u2 = rng.next();
            const int words = static_cast<int>(4.0f * u2) + 4;
            const Stroke ink{0.55f, base.linear_multiply(0.16f + 0.18f * u1)};
            float x = x_left;
            for (int word = 0; word < words; ++word) {
                const float uw = rng.next();
                const float ud = rng.next();
                const float w = 2.0f + 3.5f * uw;
                // Leaving here also skips the gap's random draw, so the rail's width affects the
                // pattern below.
                if (x + w > x_right) break;
                const float dy = 3.0f * (ud - 0.5f);
                painter.line_segment({x, y + dy}, {x + w, y + 0.4f * dy}, ink);
                x += w + 1.0f + 1.5f * rng.next();
            }
            y += 5.5f;
        }
        // Each round moves y down by at least 9.5, so the loop ends.
        y += 4.0f + 6.0f * rng.next();
    }
}

}  // namespace gui
