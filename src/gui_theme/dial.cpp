/*
 * Draws the golden frame that follows a plate's outline, finds points along it, and draws the
 * bezel with its screws. For polygons the dial and the perimeter lookup share one path: a unit
 * shape is turned, scaled, clipped to the dial's square and only then put on screen. Circles take
 * a shorter way from angles alone. Everything is worked out anew on each call, and the scatter of
 * letters and screws comes from hashes of their index or position, so it holds still between
 * frames. The bezel alone reads shared state, the screw textures in the context's memory.
 */
#include "gui_theme/dial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/memory.h"
#include "gui_theme/theme.h"

namespace gui_theme {
namespace {

using gui::Color32;
using gui::Rect;
using gui::Stroke;

constexpr float PI = std::numbers::pi_v<float>;

ImVec2 add(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
ImVec2 sub(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }
ImVec2 mul(ImVec2 a, float k) { return {a.x * k, a.y * k}; }

// Vertices in units of half the dial's side, clockwise on screen as y grows downwards. The aspect
// is the half height of the rectangle and touches no other shape. Shape 0 would get the triangle
// here, so the callers branch off for circles first.
std::vector<ImVec2> unit_outline(std::uint8_t shape, float aspect) {
    switch (shape) {
        case 1: return {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        case 2: return {{-1, -aspect}, {1, -aspect}, {1, aspect}, {-1, aspect}};
        case 3:
            return {{1, 0}, {0.5f, 0.866025f}, {-0.5f, 0.866025f}, {-1, 0}, {-0.5f, -0.866025f}, {0.5f, -0.866025f}};
        default: return {{0, -1}, {0.866025f, 0.5f}, {-0.866025f, 0.5f}};
    }
}

// The polygon outline at `inset`, clipped inside the dial's square, on screen.
std::vector<ImVec2> outline(std::uint8_t shape, float cx, float cy, float R, float aspect, float rotation, float scale,
                            float inset) {
    const float c = std::cos(rotation);
    const float s = std::sin(rotation);
    // The inset in points becomes a shrink towards the centre: 4 points at an R of 200 give a
    // factor of 0.98. R must not be zero.
    const float k = scale * (1.0f - inset / R);
    std::vector<ImVec2> pts;
    for (const ImVec2& v : unit_outline(shape, aspect)) pts.push_back({(v.x * c - v.y * s) * k, (v.x * s + v.y * c) * k});
    // Clipped after the turn, as the square itself does not turn: a full-size square plate at 45
    // degrees loses its corners and comes out with eight sides. The limit keeps 2 points off the
    // dial's edge.
    pts = clip_poly_to_square(pts, 1.0f - 2.0f / R);
    for (ImVec2& p : pts) p = {cx + R * p.x, cy + R * p.y};
    return pts;
}

float perimeter(const std::vector<ImVec2>& pts) {
    float l = 0.0f;
    // The modulo adds the closing edge; an empty outline skips the loop and measures 0.
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const ImVec2 d = sub(pts[(i + 1) % pts.size()], pts[i]);
        l += std::hypot(d.x, d.y);
    }
    return l;
}

void closed_line(gui::Painter& p, const std::vector<ImVec2>& pts, Stroke s) {
    if (pts.size() < 2) return;
    p.draw_list()->AddPolyline(pts.data(), static_cast<int>(pts.size()), s.color.to_imgui(), ImDrawFlags_Closed, s.width);
}

// The upper 24 bits fit a float exactly, so the result stays below 1; all 32 could round up to it.
float hash_unit(std::uint32_t h) { return static_cast<float>(h >> 8) / 16777216.0f; }

std::vector<std::string> code_points(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of a UTF-8 sequence: the middle dot starts with 0xC2 and
        // takes 2 bytes. The text has to begin on a character boundary.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Sets the text letter by letter along an arc centred on the top of the dial. While the reveal
// runs, each letter drifts from a scattered place to its own, with two ghosts that fade as it
// settles.
void ring_text(gui::Painter& p, float cx, float cy, float R, float reveal) {
    const float r = R - 14.0f;
    // Below an R of 34 there is no room for the text; this also keeps the division by r sound.
    if (r < 20.0f) return;
    const std::vector<std::string> chars = code_points(DIAL_RING_TEXT);
    const auto n = static_cast<float>(chars.size());
    // An angle worth 5.85 points of arc, so letters keep their spacing on a dial of any size.
    const float step = 5.85f / r;
    const Color32 base = palette().bronze.linear_multiply(0.85f);
    const gui::FontId font{7.5f, LAPIDARY};
    for (std::uint32_t i = 0; i < chars.size(); ++i) {
        // A blank draws nothing, but its index still uses up a step of the arc.
        if (chars[i] == " ") continue;
        const float presence = dial_char_presence(i, reveal);
        if (presence <= 0.0f) continue;
        // Eases out: a presence of 0.5 gives 0.75. The rest, f, scales the scatter and the ghosts,
        // so both vanish as the letter arrives.
        const float e = 1.0f - (1.0f - presence) * (1.0f - presence);
        const float f = 1.0f - e;
        const float ui = hash_unit(i * 2654435761u);
        const float vi = hash_unit(i * 97003u);
        // The middle index, (n - 1) / 2, lands on -PI / 2, the top of the circle.
        const float phi = static_cast<float>(i) * step - (n - 1.0f) * step / 2.0f - PI / 2.0f;
        const ImVec2 radial{std::cos(phi), std::sin(phi)};
        const ImVec2 tangent{-std::sin(phi), std::cos(phi)};
        const ImVec2 anchor = add(add({cx, cy}, mul(radial, r + (ui - 0.5f) * 14.0f * f)), mul(tangent, (vi - 0.5f) * 10.0f * f));
        const float angle = phi + PI / 2.0f;
        const ImVec2 size = p.context().fonts().text_size(font, chars[i]);
        const float ca = std::cos(angle);
        const float sa = std::sin(angle);
        const ImVec2 half{size.x * 0.5f, size.y * 0.5f};
        // The half size turned with the letter leads from its corner to its middle. Taking it off
        // the centre puts the middle on the arc, not the corner.
        const ImVec2 turned{half.x * ca - half.y * sa, half.x * sa + half.y * ca};
        const Color32 colour = base.linear_multiply(e);
        const auto draw_at = [&](ImVec2 centre, Color32 c) { p.text_rotated(sub(centre, turned), chars[i], font, c, angle); };
        if (f > 0.02f) {
            // The ghosts stand up to three times their base offset away at the start and close in
            // to one.
            const float g = 2.0f * f + 1.0f;
            const Color32 ghost = colour.linear_multiply(0.35f * f);
            draw_at(add(anchor, {1.6f * g, -1.1f * g}), ghost);
            draw_at(add(anchor, {-1.3f * g, 1.4f * g}), ghost);
        }
        draw_at(anchor, colour);
    }
}

}  // namespace

// Each character waits up to 0.45 of the reveal, by its hash, and then fades in over 0.55, so even
// the last is done at 1. With a hash of 0.5 and a reveal of 0.5 it is (0.5 - 0.225) / 0.55 = 0.5.
float dial_char_presence(std::uint32_t i, float reveal) {
    const float d = std::min(reveal, 1.0f);
    if (d >= 1.0f) return 1.0f;
    const float ui = hash_unit(i * 2654435761u);
    return std::clamp((d - 0.45f * ui) / 0.55f, 0.0f, 1.0f);
}

std::vector<ImVec2> clip_poly_to_square(const std::vector<ImVec2>& points, float h) {
    const std::array<ImVec2, 4> normals{ImVec2{1, 0}, ImVec2{-1, 0}, ImVec2{0, 1}, ImVec2{0, -1}};
    std::vector<ImVec2> in = points;
    // Each side clips what the side before it left over.
    for (const ImVec2& n : normals) {
        std::vector<ImVec2> out;
        // Edges from each vertex to the next, the last to the first, so the
        // first vertex stays first when it is kept.
        for (std::size_t i = 0; i < in.size(); ++i) {
            const ImVec2 p = in[i];
            const ImVec2 q = in[(i + 1) % in.size()];
            // Signed distances from the side, positive outside; a point on the side counts as
            // inside and is kept.
            const float dp = n.x * p.x + n.y * p.y - h;
            const float dq = n.x * q.x + n.y * q.y - h;
            if (dp <= 0.0f) out.push_back(p);
            // Only edges that change sides get here, so dp - dq is never zero. With dp = -1 and dq
            // = 3 the cut lies a quarter of the way from p to q.
            if ((dp > 0.0f) != (dq > 0.0f)) out.push_back(add(p, mul(sub(q, p), dp / (dp - dq))));
        }
        in = std::move(out);
    }
    return in;
}

// Two gold and bronze lines with 24 dots between them. The intensity brightens the outer line
// only, and the reveal matters only to the ring text of circles.
void golden_dial(gui::Painter& painter, std::uint8_t shape, float cx, float cy, float R, float intensity, float aspect,
                 float rotation, float scale, float reveal) {
    const auto& pal = palette();
    const Color32 a = pal.gold.linear_multiply(0.4f + 0.25f * intensity);
    const Color32 b = pal.bronze.linear_multiply(0.45f);
    const Color32 dots = pal.gold_bright.linear_multiply(0.55f);
    if (shape == 0) {
        painter.circle_stroke({cx, cy}, R - 2.0f, {1.0f, a});
        painter.circle_stroke({cx, cy}, R - 6.0f, {0.6f, b});
        for (int k = 0; k < 24; ++k) {
            const float ang = 2.0f * PI * static_cast<float>(k) / 24.0f;
            painter.circle_filled({cx + (R - 4.0f) * std::cos(ang), cy + (R - 4.0f) * std::sin(ang)}, 1.4f, dots);
        }
        if (reveal > 0.0f) ring_text(painter, cx, cy, R, reveal);
        return;
    }
    const std::vector<ImVec2> outer = outline(shape, cx, cy, R, aspect, rotation, scale, 2.0f);
    if (outer.size() < 2) return;
    closed_line(painter, outer, {1.0f, a});
    closed_line(painter, outline(shape, cx, cy, R, aspect, rotation, scale, 6.0f), {0.6f, b});
    const std::vector<ImVec2> mid = outline(shape, cx, cy, R, aspect, rotation, scale, 4.0f);
    if (mid.size() < 2) return;
    const float L = perimeter(mid);
    // The next dot and the length walked carry over from edge to edge, which spaces the dots
    // evenly around corners.
    int next = 0;
    float walked = 0.0f;
    for (std::size_t i = 0; i < mid.size() && next < 24; ++i) {
        const ImVec2 p0 = mid[i];
        const ImVec2 p1 = mid[(i + 1) % mid.size()];
        const float len = std::hypot(p1.x - p0.x, p1.y - p0.y);
        // One edge can take several dots. With a perimeter of 240 they stand 10 apart, so a first
        // edge of 60 takes dots 0 to 6 and the second starts with dot 7.
        while (next < 24 && static_cast<float>(next) * L / 24.0f <= walked + len) {
            // The floor avoids a division by zero on an edge without length.
            const float along = (static_cast<float>(next) * L / 24.0f - walked) / std::max(len, 0.000001f);
            painter.circle_filled(add(p0, mul(sub(p1, p0), along)), 1.4f, dots);
            ++next;
        }
        walked += len;
    }
}

// Finds the point a fraction t of the way round. A circle starts at its top, a polygon at the
// first vertex of its clipped outline.
ImVec2 dial_perimeter_point(std::uint8_t shape, float cx, float cy, float R, float aspect, float rotation, float scale,
                            float t) {
    // Wraps t into one turn, negative values too: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    float f = t - std::trunc(t);
    if (f < 0.0f) f += 1.0f;
    if (shape == 0) {
        const float a = 2.0f * PI * f - PI / 2.0f;
        return {cx + (R - 2.0f) * std::cos(a), cy + (R - 2.0f) * std::sin(a)};
    }
    const std::vector<ImVec2> pts = outline(shape, cx, cy, R, aspect, rotation, scale, 4.0f);
    if (pts.size() < 2) return {cx, cy};
    const float target = f * perimeter(pts);
    float walked = 0.0f;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const ImVec2 p0 = pts[i];
        const ImVec2 p1 = pts[(i + 1) % pts.size()];
        const float len = std::hypot(p1.x - p0.x, p1.y - p0.y);
        if (target <= walked + len) return add(p0, mul(sub(p1, p0), (target - walked) / std::max(len, 0.000001f)));
        walked += len;
    }
    // Reached when rounding leaves the target just past the last edge, where the outline is back
    // at its first point.
    return pts[0];
}

// Picks a variant from the position alone, so a screw keeps its look while its centre stays put.
// At x 10 and y 11 the sum is 217.3, which gives 217 % 4 = 1. A negative sum counts as 0, since
// the remainder of a negative number could be negative.
int screw_variant(ImVec2 c) {
    const float sum = c.y * 7.3f + c.x * 13.7f;
    const int n = sum < 0.0f ? 0 : static_cast<int>(sum);
    return n % 4;
}

float screw_slot_angle(ImVec2 c) { return PI * std::sin(c.y * 3.17f + c.x * 7.31f); }

// Works from the back to the front. The two fills cover the view's own area as well, so its
// content has to be drawn after this.
void instrument_bezel(gui::Painter& p, const Rect& view, float glow) {
    const auto& pal = palette();
    const Rect outer = view.expand(14.0f);
    p.rect_filled(outer, 6.0f, Color32::from_hex(0x1E1B25FF));
    p.rect_stroke_inside(outer, 6.0f, {1.0f, Color32::from_hex(0x3D3D3D0C)});
    p.rect_filled(view.expand(4.0f), 3.0f, pal.bg_deep);
    p.rect_stroke(view.expand(9.0f), 4.0f, {1.0f, pal.gold.linear_multiply(0.35f + 0.45f * std::clamp(glow, 0.0f, 1.0f))});
    const Rect s = view.expand(5.0f);
    const std::array<ImVec2, 4> screws{s.min, ImVec2{s.max.x, s.min.y}, ImVec2{s.min.x, s.max.y}, s.max};
    gui::Memory& memory = p.context().memory();
    for (const ImVec2& c : screws) {
        const int n = screw_variant(c);
        // A stored texture replaces the whole painted screw; without one the shapes below build
        // it.
        if (const auto tex = memory.get<gui::TextureId>(gui::make_id("screw_tex", static_cast<std::uint64_t>(n)))) {
            p.image(*tex, Rect::from_center_size(c, {8.16f, 8.16f}), {{0, 0}, {1, 1}}, Color32::WHITE());
            continue;
        }
        p.circle_filled(c, 3.72f, Color32::from_black_alpha(120));
        p.circle_stroke(c, 3.72f, {0.7f, Color32::from_hex(0x2424240E)});
        p.circle_filled(c, 3.0f, Color32::from_black_alpha(90));
        const Color32 br = pal.bronze;
        const auto scaled = [](std::uint8_t v, float k, float add_v) {
            // Capped before the cast, because a float beyond 255 does not convert to a byte in a
            // defined way.
            return static_cast<std::uint8_t>(std::min(static_cast<float>(v) * k + add_v, 255.0f));
        };
        p.circle_filled(c, 2.4f, Color32::from_rgb(scaled(br.r, 0.55f, 0), scaled(br.g, 0.55f, 0), scaled(br.b, 0.55f, 0)));
        // Four discs, each smaller, brighter and further up and left than the last, suggest a
        // domed head lit from that corner. The factor climbs from 0.7375 to 1.3 while the radius
        // falls from 2.304 to 2.016.
        for (int i = 1; i <= 4; ++i) {
            const auto fi = static_cast<float>(i);
            const float k = 0.55f + 0.1875f * fi;
            const Color32 hl = Color32::from_rgb(scaled(br.r, k, 7.65f * fi), scaled(br.g, k, 7.2f * fi), scaled(br.b, k, 6.0f * fi));
            p.circle_filled(sub(c, {0.0588f * fi, 0.0588f * fi}), 2.4f - 0.096f * fi, hl);
        }
        p.circle_stroke(c, 2.4f, {0.8f, Color32::from_black_alpha(140)});
        p.circle_filled(sub(c, {0.378f, 0.378f}), 0.528f, Color32::from_hex(0x8585853C));
        const float psi = screw_slot_angle(c);
        const ImVec2 u{std::cos(psi), std::sin(psi)};
        p.line_segment(sub(c, mul(u, 1.872f)), add(c, mul(u, 1.872f)), {1.5f, Color32::from_black_alpha(170)});
        // A thin light line beside the dark slot, 0.55 off at a right angle, gives the cut an
        // edge.
        const ImVec2 off = mul(ImVec2{-u.y, u.x}, 0.55f);
        p.line_segment(add(sub(c, mul(u, 1.872f)), off), add(add(c, mul(u, 1.872f)), off), {0.7f, Color32::from_hex(0x7676762E)});
    }
}

}  // namespace gui_theme
