// The icon glyphs' shapes, as inside tests on a unit square (y down), and
// their rasterisation by supersampling.
#include "gui/icons.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace gui {

namespace {

// Each entry holds the code point in the text, the one ImGui is given, and the shape. They differ
// only for the floppy disk, since 0x1F4BE does not fit in 16 bits.
constexpr std::array<IconCodePoint, 8> ICONS{{
    {0x23F8, 0x23F8, IconGlyph::Pause},
    {0x26F6, 0x26F6, IconGlyph::FullScreen},
    {0x2795, 0x2795, IconGlyph::HeavyPlus},
    {0x2315, 0x2315, IconGlyph::Magnifier},
    {0x23F6, 0x23F6, IconGlyph::UpTriangle},
    {0x23F7, 0x23F7, IconGlyph::DownTriangle},
    {0x27E1, 0x27E1, IconGlyph::ConcaveDiamond},
    {0x1F4BE, FLOPPY_DISK_IMGUI, IconGlyph::FloppyDisk},
}};

// Samples per pixel along each axis, so coverage comes in sixteenths.
constexpr int SUPERSAMPLE = 4;

// Edges count as inside. A box whose limits have crossed contains nothing, which the floppy disk's
// hollow relies on when strokes are very thick.
bool in_box(float u, float v, float x0, float y0, float x1, float y1) {
    return u >= x0 && u <= x1 && v >= y0 && v <= y1;
}

// Distance from p to the segment ab.
float segment_distance(float u, float v, float ax, float ay, float bx, float by) {
    const float dx = bx - ax;
    const float dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    // Position of the nearest point along ab, clamped to its ends; a segment of zero length falls
    // back to a.
    const float t = len2 > 0.0f ? std::clamp(((u - ax) * dx + (v - ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(u - (ax + t * dx), v - (ay + t * dy));
}

// The point is inside when it lies on the same side of all three edges, or on an edge. Both signs
// are accepted because the up and down triangles wind in opposite directions.
bool in_triangle(float u, float v, float ax, float ay, float bx, float by, float cx, float cy) {
    const auto side = [&](float x0, float y0, float x1, float y1) { return (x1 - x0) * (v - y0) - (y1 - y0) * (u - x0); };
    const float s0 = side(ax, ay, bx, by);
    const float s1 = side(bx, by, cx, cy);
    const float s2 = side(cx, cy, ax, ay);
    return (s0 >= 0.0f && s1 >= 0.0f && s2 >= 0.0f) || (s0 <= 0.0f && s1 <= 0.0f && s2 <= 0.0f);
}

// The concave-sided diamond with tips at (±1, 0) and (0, ±1): the square
// [-1, 1]² without four discs centred at (±2, ±2) through the tips, which
// makes the sides gently concave. `grow` widens the discs.
bool in_concave_diamond(float x, float y, float grow) {
    // The disc test alone would also accept points far outside: (5, 0) is about 3.61 from (2, 2),
    // beyond the radius.
    if (std::fabs(x) > 1.0f || std::fabs(y) > 1.0f) return false;
    const float r = 2.2360680f + grow;  // √5: through (1, 0) from (2, 2)
    return std::hypot(std::fabs(x) - 2.0f, std::fabs(y) - 2.0f) > r;
}

// `t` is the stroke width in unit lengths.
bool inside(IconGlyph glyph, float u, float v, float t) {
    switch (glyph) {
    case IconGlyph::Pause:
        return in_box(u, v, 0.22f, 0.15f, 0.42f, 0.85f) || in_box(u, v, 0.58f, 0.15f, 0.78f, 0.85f);
    case IconGlyph::FullScreen: {
        // One bracket, mirrored into the four corners.
        const float fu = std::min(u, 1.0f - u);
        const float fv = std::min(v, 1.0f - v);
        return in_box(fu, fv, 0.12f, 0.12f, 0.42f, 0.12f + t) || in_box(fu, fv, 0.12f, 0.12f, 0.12f + t, 0.42f);
    }
    case IconGlyph::HeavyPlus:
        return in_box(u, v, 0.15f, 0.39f, 0.85f, 0.61f) || in_box(u, v, 0.39f, 0.15f, 0.61f, 0.85f);
    case IconGlyph::Magnifier: {
        const float c = 0.42f;
        const float r = 0.27f;
        const bool ring = std::fabs(std::hypot(u - c, v - c) - r) <= 0.6f * t;
        // The handle starts on the ring's centre line at 45 degrees down and right, about (0.61,
        // 0.61).
        const float edge = c + r * 0.70710678f;
        return ring || segment_distance(u, v, edge, edge, 0.86f, 0.86f) <= 0.8f * t;
    }
    case IconGlyph::UpTriangle:
        return in_triangle(u, v, 0.5f, 0.25f, 0.82f, 0.75f, 0.18f, 0.75f);
    case IconGlyph::DownTriangle:
        return in_triangle(u, v, 0.5f, 0.75f, 0.82f, 0.25f, 0.18f, 0.25f);
    case IconGlyph::ConcaveDiamond: {
        const float scale = 0.92f;  // tips just inside the square
        const float x = (2.0f * u - 1.0f) / scale;
        const float y = (2.0f * v - 1.0f) / scale;
        // Converts the stroke to the diamond's scaled coordinates, 1.3 times as thick. Wider discs
        // shrink the inner diamond that is taken out. At 5 px, t is 0.22 and w about 0.62, so the
        // discs cover the centre and the icon turns solid.
        const float w = 2.0f * 1.3f * t / scale;
        return in_concave_diamond(x, y, 0.0f) && !in_concave_diamond(x, y, w);
    }
    case IconGlyph::FloppyDisk: {
        // Body with its top-right corner cut off, drawn as an outline.
        const float chamfer = 0.56f;
        const bool body = in_box(u, v, 0.12f, 0.12f, 0.88f, 0.88f) && u - v <= chamfer;
        // Moving the diagonal cut inwards by t changes u - v by t times √2, which keeps the
        // outline equally thick there.
        const bool hollow = in_box(u, v, 0.12f + t, 0.12f + t, 0.88f - t, 0.88f - t) && u - v <= chamfer - 1.41421356f * t;
        const bool shutter = in_box(u, v, 0.30f, 0.12f, 0.64f, 0.38f) && !in_box(u, v, 0.50f, 0.18f, 0.58f, 0.32f);
        // The label's cut-out runs down to 0.88, so the body's outline forms its bottom edge.
        const bool label =
            in_box(u, v, 0.25f, 0.52f, 0.75f, 0.88f) && !in_box(u, v, 0.25f + t, 0.52f + t, 0.75f - t, 0.88f);
        return (body && !hollow) || shutter || label;
    }
    }
    return false;
}

}  // namespace

std::span<const IconCodePoint> icon_code_points() { return ICONS; }

// Matches either code point, so a lookup works on text both before and after imgui_text has mapped
// it.
std::optional<IconGlyph> icon_for(char32_t code_point) {
    for (const IconCodePoint& icon : ICONS) {
        if (icon.code_point == code_point || icon.imgui_code_point == code_point) return icon.glyph;
    }
    return std::nullopt;
}

// Writes one coverage byte for each pixel of the rectangle, zeros included, with rows `stride`
// bytes apart. The shape keeps its proportions in a centred square: at 20 by 16 the side is 16 and
// x_off is 2.
void rasterise_icon(IconGlyph glyph, int width, int height, std::uint8_t* pixels, int stride) {
    if (width <= 0 || height <= 0 || pixels == nullptr) return;
    const int side = std::min(width, height);
    const int x_off = (width - side) / 2;
    const int y_off = (height - side) / 2;
    // Thinner than a pixel would fade to a ghost at small sizes.
    const float t = std::max(0.09f, 1.1f / static_cast<float>(side));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int hits = 0;
            for (int sy = 0; sy < SUPERSAMPLE; ++sy) {
                for (int sx = 0; sx < SUPERSAMPLE; ++sx) {
                    // Samples sit at the centres of the sub-cells, 0.125, 0.375, 0.625 and 0.875
                    // of a pixel; margin pixels map outside 0..1.
                    const float u = (static_cast<float>(x - x_off) + (sx + 0.5f) / SUPERSAMPLE) / static_cast<float>(side);
                    const float v = (static_cast<float>(y - y_off) + (sy + 0.5f) / SUPERSAMPLE) / static_cast<float>(side);
                    if (inside(glyph, u, v, t)) ++hits;
                }
            }
            // Adding half the divisor rounds to nearest: 8 hits of 16 give 128, and 16 give 255.
            pixels[y * stride + x] =
                static_cast<std::uint8_t>((hits * 255 + SUPERSAMPLE * SUPERSAMPLE / 2) / (SUPERSAMPLE * SUPERSAMPLE));
        }
    }
}

}  // namespace gui
