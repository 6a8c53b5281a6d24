/*
 * Draws the pictograms from lines, circles and small polygons at fixed point offsets around a
 * centre, with y growing downwards. The two public functions pick a drawing by its number and
 * build the stroke it shares, and the helpers only add shapes to the painter they are given. Apart
 * from the frame of the compact icons, which follows the rectangle, the drawings keep their size
 * whatever space they get. An unknown number still draws something, through the default cases.
 */
#include "gui/widgets/vector_icons.h"

#include <array>
#include <cmath>
#include <numbers>

#include "gui/widgets/draw.h"

namespace gui {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// The lens sits 1.5 up and left of the centre to leave room for the handle. The handle starts on
// the rim at 45 degrees, since 4.6 / √2 is about 3.2527, and runs 3.4 further on both axes.
void magnifier(Painter& p, ImVec2 c, bool plus, Stroke s) {
    const ImVec2 m = c - ImVec2{1.5f, 1.5f};
    p.circle_stroke(m, 4.6f, s);
    p.line_segment(m + ImVec2{3.2526598f, 3.2526598f}, m + ImVec2{6.6526598f, 6.6526598f}, s);
    p.line_segment(m + ImVec2{-2.4f, 0.0f}, m + ImVec2{2.4f, 0.0f}, s);
    if (plus) p.line_segment(m + ImVec2{0.0f, -2.4f}, m + ImVec2{0.0f, 2.4f}, s);
}

// Twenty segments sweep 5.24 radians, about 300 degrees, clockwise on screen from the upper right
// round to just past the top. The gap that remains takes the arrow head.
void circular_arrow(Painter& p, ImVec2 c, Stroke s) {
    std::array<ImVec2, 21> pts;
    for (int k = 0; k <= 20; ++k) {
        const float a = -0.5f + 5.24f * static_cast<float>(k) / 20.0f;
        pts[k] = c + ImVec2{std::cos(a), std::sin(a)} * 5.2f;
    }
    polyline(p, pts, s);
    const ImVec2 l = pts[20];
    // The head follows the last segment, so it stays in line with the arc if the sweep changes.
    // Its tip lies 3.4 beyond the end and its base reaches 2.2 to either side.
    ImVec2 u = l - pts[19];
    const float len = std::hypot(u.x, u.y);
    if (len > 0.0f) u = u * (1.0f / len);  // coincident points leave it zero
    const ImVec2 n{-u.y, u.x};
    const std::array<ImVec2, 3> head{l + u * 3.4f, l + n * 2.2f, l - n * 2.2f};
    p.convex_polygon(head, s.color, {});
}

void camera(Painter& p, ImVec2 c, Stroke s) {
    p.rect_stroke({c + ImVec2{-5.5f, -3.2f}, c + ImVec2{5.5f, 4.8f}}, 2.0f, s);
    p.circle_stroke(c + ImVec2{0.0f, 0.8f}, 2.3f, s);
    const float y0 = c.y - 3.2f;
    // The hump has no line of its own below, because the top edge of the body closes it.
    p.line_segment({c.x - 2.4f, y0}, {c.x - 2.4f, y0 - 1.8f}, s);
    p.line_segment({c.x + 2.4f, y0}, {c.x + 2.4f, y0 - 1.8f}, s);
    p.line_segment({c.x - 2.4f, y0 - 1.8f}, {c.x + 2.4f, y0 - 1.8f}, s);
}

void crosshair(Painter& p, ImVec2 c, Stroke s) {
    p.circle_stroke(c, 4.6f, s);
    p.circle_filled(c, 1.1f, s.color);
    const ImVec2 dirs[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    // The ticks run from 3.4 to 6.8 and so cross the ring at 4.6.
    for (const ImVec2& d : dirs) p.line_segment(c + d * 3.4f, c + d * 6.8f, s);
}

void folder(Painter& p, ImVec2 c, Stroke s) {
    const Rect body{c + ImVec2{-5.5f, -2.75f}, c + ImVec2{5.5f, 4.75f}};
    p.rect_stroke(body, 2.0f, s);
    const float x0 = body.min.x;
    const float y0 = body.min.y;
    p.line_segment({x0 + 1.0f, y0 - 2.0f}, {x0 + 5.0f, y0 - 2.0f}, s);
    p.line_segment({x0 + 5.0f, y0 - 2.0f}, {x0 + 6.5f, y0}, s);
}

// Icons 6 (arrows at the inner ends, pointing out) and 7 (at the outer
// ends, pointing in).
void compact_frame(Painter& p, const Rect& rect, bool inward, Color32 color) {
    const Stroke s{1.1f, color};
    // Only this frame grows with the rectangle; the arrows below reach 6 across and 4.5 down from
    // the centre. They stay within the frame when the rectangle is at least 22 wide and 19 high.
    const Rect frame = rect.shrink(5.0f);
    p.rect_stroke(frame, 2.0f, s);
    const ImVec2 f = frame.center();
    for (const float sx : {-1.0f, 1.0f}) {
        for (const float sy : {-1.0f, 1.0f}) {
            // The signs mirror one arrow into the four quadrants, and both ends lie on the same
            // slope through the centre.
            const ImVec2 inner = f + ImVec2{2.0f * sx, 1.5f * sy};
            const ImVec2 outer = f + ImVec2{6.0f * sx, 4.5f * sy};
            p.line_segment(inner, outer, s);
            if (inward) {
                // The barbs leave the inner end away from the centre, so the tip is the end
                // nearest to it.
                p.line_segment(inner, inner + ImVec2{2.4f * sx, 0.0f}, s);
                p.line_segment(inner, inner + ImVec2{0.0f, 1.8f * sy}, s);
            } else {
                // Here the tip is the outer end and the barbs lead back towards the centre.
                p.line_segment(outer, outer - ImVec2{2.4f * sx, 0.0f}, s);
                p.line_segment(outer, outer - ImVec2{0.0f, 1.8f * sy}, s);
            }
        }
    }
}

// Full screen: four corner brackets and nothing between them.
void corner_brackets(Painter& p, ImVec2 c, Stroke s) {
    for (const float sx : {-1.0f, 1.0f}) {
        for (const float sy : {-1.0f, 1.0f}) {
            const ImVec2 corner = c + ImVec2{5.5f * sx, 4.5f * sy};
            // Both strokes lead from the corner back towards the middle, which the signs turn the
            // right way for each corner.
            p.line_segment(corner, corner - ImVec2{3.0f * sx, 0.0f}, s);
            p.line_segment(corner, corner - ImVec2{0.0f, 3.0f * sy}, s);
        }
    }
}

// The body is a trapezoid, 7.2 wide at its lower edge and 4.4 at the top, with five grains
// scattered unevenly below it.
void shaker(Painter& p, ImVec2 c, Stroke s) {
    p.line_segment(c + ImVec2{-3.6f, -2.5f}, c + ImVec2{3.6f, -2.5f}, s);
    p.line_segment(c + ImVec2{-3.6f, -2.5f}, c + ImVec2{-2.2f, -6.7f}, s);
    p.line_segment(c + ImVec2{3.6f, -2.5f}, c + ImVec2{2.2f, -6.7f}, s);
    p.line_segment(c + ImVec2{-2.2f, -6.7f}, c + ImVec2{2.2f, -6.7f}, s);
    const ImVec2 grains[5] = {{-3.2f, 2.6f}, {0.2f, 2.0f}, {3.0f, 3.0f}, {-1.4f, 4.8f}, {1.8f, 5.2f}};
    for (const ImVec2& g : grains) p.circle_filled(c + g, 0.9f, s.color);
}

void grid(Painter& p, ImVec2 c, Stroke s) {
    // Cells 5 wide with centres 6.8 apart leave a gap of 1.8 between them.
    for (const float sx : {-1.0f, 1.0f})
        for (const float sy : {-1.0f, 1.0f})
            p.rect_stroke(Rect::from_center_size(c + ImVec2{3.4f * sx, 3.4f * sy}, {5.0f, 5.0f}), 1.0f, s);
}

void list(Painter& p, ImVec2 c, Stroke s) {
    for (const float dy : {-4.0f, 0.0f, 4.0f}) {
        p.circle_filled({c.x - 5.5f, c.y + dy}, 1.0f, s.color);
        p.line_segment({c.x - 2.5f, c.y + dy}, {c.x + 6.0f, c.y + dy}, s);
    }
}

void keyboard(Painter& p, ImVec2 c, Stroke s) {
    const Rect frame{c + ImVec2{-7.0f, -5.5f}, c + ImVec2{7.0f, 5.5f}};
    p.rect_stroke(frame, 1.0f, s);
    const float w = frame.width();
    const float h = frame.height();
    // The two lines at the thirds cut the frame into three keys. A filled key 3.2 wide sits on
    // each line and covers the upper 55 percent, 6.05 of the 11 points.
    for (const float x : {frame.min.x + w / 3.0f, frame.min.x + 2.0f * w / 3.0f}) {
        p.line_segment({x, frame.min.y}, {x, frame.max.y}, s);
        p.rect_filled({{x - 1.6f, frame.min.y}, {x + 1.6f, frame.min.y + 0.55f * h}}, 1.0f, s.color);
    }
}

}  // namespace

// Most icons need only the centre and the shared stroke; 6 and 7 take the whole rectangle and make
// a thinner stroke of their own.
void draw_nav_icon(Painter& painter, const Rect& rect, std::uint8_t icon, Color32 color) {
    const ImVec2 c = rect.center();
    const Stroke s{1.2f, color};
    switch (icon) {
        case 0: magnifier(painter, c, true, s); break;
        case 1: magnifier(painter, c, false, s); break;
        case 2: circular_arrow(painter, c, s); break;
        case 3: camera(painter, c, s); break;
        case 5: folder(painter, c, s); break;
        case 6: compact_frame(painter, rect, true, color); break;
        case 7: compact_frame(painter, rect, false, color); break;
        case 8: shaker(painter, c, s); break;
        case 11: grid(painter, c, s); break;
        case 12: list(painter, c, s); break;
        case 13: keyboard(painter, c, s); break;
        case 14: corner_brackets(painter, c, s); break;
        default: crosshair(painter, c, s); break;  // 4, the unused 9 and 10, and anything above 14
    }
}

void draw_mode_glyph(Painter& painter, std::uint8_t glyph, Color32 color, float x, float y) {
    const Stroke s{1.0f, color};
    switch (glyph) {
        case 0:
            // Bars 3.2 wide at steps of 4 leave gaps of 0.8.
            for (const float left : {x - 5.0f, x - 1.0f, x + 3.0f})
                painter.rect_stroke({{left, y - 4.0f}, {left + 3.2f, y + 4.0f}}, 1.0f, s);
            break;
        case 1:
            painter.line_segment({x - 3.0f, y - 5.0f}, {x - 3.0f, y}, s);
            painter.line_segment({x + 3.0f, y - 5.0f}, {x + 3.0f, y}, s);
            painter.line_segment({x - 3.0f, y}, {x + 3.0f, y}, s);
            painter.line_segment({x, y}, {x, y + 5.0f}, s);
            break;
        case 2: {
            painter.circle_stroke({x, y}, 5.0f, s);
            painter.line_segment({x - 5.0f, y}, {x + 5.0f, y}, s);
            // An upright ellipse, 4 wide, that touches the circle at its top and bottom. The
            // thirteenth point falls on the first again, so the line closes without the flag.
            std::array<ImVec2, 13> m;
            for (int k = 0; k <= 12; ++k) {
                const float t = 2.0f * PI * static_cast<float>(k) / 12.0f;
                m[k] = {x + 2.0f * std::sin(t), y - 5.0f * std::cos(t)};
            }
            polyline(painter, m, s);
            break;
        }
        case 4: {
            painter.circle_stroke({x, y}, 5.5f, s);
            // An arc from straight up through the right to straight down. The polygon's closing
            // edge is the vertical diameter, which fills the right half only.
            std::array<ImVec2, 13> half;
            for (int k = 0; k <= 12; ++k) {
                const float phi = -PI / 2.0f + PI * static_cast<float>(k) / 12.0f;
                half[k] = {x + 4.0f * std::cos(phi), y + 4.0f * std::sin(phi)};
            }
            painter.convex_polygon(half, color, {});
            break;
        }
        case 5: {
            const std::array<ImVec2, 4> diamond{ImVec2{x, y - 5.5f}, ImVec2{x + 5.5f, y}, ImVec2{x, y + 5.5f},
                                                ImVec2{x - 5.5f, y}};
            // Four points are enough here because the last argument closes the outline; the
            // diagonals are thinner so that the edge stands out.
            polyline(painter, diamond, s, true);
            painter.line_segment({x - 5.5f, y}, {x + 5.5f, y}, {0.6f, color});
            painter.line_segment({x, y - 5.5f}, {x, y + 5.5f}, {0.6f, color});
            break;
        }
        default: {  // 3 and anything above 5: the helix
            // Two mirrored sine strands make one full turn over 12 points of height, one point a
            // step. They cross where the sine is zero, at steps 0, 6 and 12, and lie furthest
            // apart at 3 and 9.
            std::array<ImVec2, 13> a;
            std::array<ImVec2, 13> b;
            for (int k = 0; k <= 12; ++k) {
                const float sn = std::sin(2.0f * PI * static_cast<float>(k) / 12.0f);
                a[k] = {x + 3.4f * sn, y - 6.0f + static_cast<float>(k)};
                b[k] = {x - 3.4f * sn, y - 6.0f + static_cast<float>(k)};
            }
            polyline(painter, a, s);
            polyline(painter, b, s);
            const Stroke rung{0.8f, color.linear_multiply(0.8f)};
            for (const int k : {2, 6, 10}) painter.line_segment(a[k], b[k], rung);
            break;
        }
    }
}

}  // namespace gui
