// Shapes, meshes, images and shadows on an ImGui draw list, in premultiplied
// colours and at exact geometry (no half-pixel nudges).
#include "gui/painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <imgui_internal.h>

#include "gui/context.h"

namespace gui {
namespace {

// Compares the whole colour, not just its alpha.
bool is_invisible(Color32 c) { return c == Color32::TRANSPARENT(); }
// The negated comparison also rejects a NaN width, which a plain "width <= 0" test would let
// through.
bool is_invisible(const Stroke& s) { return !(s.width > 0.0f) || is_invisible(s.color); }

// Segments of a full circle, as ImGui would pick them for this radius.
int circle_segments(const ImDrawList* list, float radius) {
    // At least 3, because path_circle passes one less on to PathArcTo, where a count of 0 would
    // mean automatic segments.
    return std::max(list->_CalcCircleAutoSegmentCount(radius), 3);
}

// Leaves n distinct points on the path, stopping one step short of the full turn: with n = 4 they
// lie at 0, 90, 180 and 270 degrees. The closing edge comes from the fill or the closed stroke, so
// a point at 360 degrees would only duplicate the first.
void path_circle(ImDrawList* list, ImVec2 center, float radius) {
    const int n = circle_segments(list, radius);
    const float last = 2.0f * std::numbers::pi_v<float> * static_cast<float>(n - 1) / static_cast<float>(n);
    list->PathArcTo(center, radius, 0.0f, last, n - 1);
}

// Runs `draw` with `texture` bound, pushing it only when the list's current
// texture is another one.
template <class Draw>
void with_texture(ImDrawList* list, TextureId texture, Draw&& draw) {
    const ImTextureID wanted = to_imgui(texture);
    // Skipping a needless push avoids splitting the draw list into extra draw commands.
    const bool push = list->_CmdHeader.TextureId != wanted;
    if (push) list->PushTextureID(wanted);
    draw();
    if (push) list->PopTextureID();
}

// The points of a rounded rectangle's outline, clockwise from the top-left
// corner's arc, with the same count whatever the radius so that rings of
// different sizes can be stitched together.
constexpr int SHADOW_CORNER_STEPS = 8;
// Both ends of each corner arc are included, giving 4 × 9 = 36 points.
constexpr int SHADOW_RING_POINTS = 4 * (SHADOW_CORNER_STEPS + 1);
constexpr int SHADOW_RINGS = 12;

// Appends to `out` without clearing it. The radius is limited to half the shorter side, and the
// rectangle must not be inverted, since the clamp needs an upper bound of at least 0. At radius 0
// a corner's nine points coincide, which keeps the count fixed.
void rounded_ring(const Rect& r, float radius, std::vector<ImVec2>& out) {
    radius = std::clamp(radius, 0.0f, std::fmin(r.width(), r.height()) * 0.5f);
    const ImVec2 centers[4] = {{r.min.x + radius, r.min.y + radius},
                               {r.max.x - radius, r.min.y + radius},
                               {r.max.x - radius, r.max.y - radius},
                               {r.min.x + radius, r.max.y - radius}};
    const float pi = std::numbers::pi_v<float>;
    for (int c = 0; c < 4; ++c) {
        // With y growing downwards, pi points left and 1.5 pi points up, so corner 0 runs from the
        // left edge to the top edge and each later corner starts a quarter turn on.
        const float start = pi + static_cast<float>(c) * pi * 0.5f;
        for (int i = 0; i <= SHADOW_CORNER_STEPS; ++i) {
            const float a = start + pi * 0.5f * static_cast<float>(i) / SHADOW_CORNER_STEPS;
            out.push_back({centers[c].x + std::cos(a) * radius, centers[c].y + std::sin(a) * radius});
        }
    }
}

}  // namespace

// Colours are faded here, at the moment they go to the draw list; fading one earlier as well would
// dim it twice. At a style alpha of 0.5 a channel of 255 becomes 128, the added 0.5 rounding to
// nearest. Without an ImGui context the colour passes unchanged.
ImU32 painted(Color32 color) {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr || !(g->Style.Alpha < 1.0f)) return color.to_imgui();
    // Premultiplied: every channel fades with the alpha.
    const float f = std::clamp(g->Style.Alpha, 0.0f, 1.0f);
    const auto fade = [f](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<float>(v) * f + 0.5f); };
    return IM_COL32(fade(color.r), fade(color.g), fade(color.b), fade(color.a));
}

// The context is made current first because ImGui looks up the window in its global context. The
// painter keeps that window's list, so it goes on drawing there even if another window begins
// later.
Painter Painter::current(Context& context) {
    context.make_current();
    return Painter(context, ImGui::GetWindowDrawList());
}

Painter Painter::foreground(Context& context) {
    context.make_current();
    return Painter(context, ImGui::GetForegroundDrawList());
}

// Builds the path directly because ImGui's AddLine shifts both ends by half a pixel. PathStroke
// empties the path again, ready for the next shape.
void Painter::line_segment(ImVec2 a, ImVec2 b, Stroke stroke) {
    if (is_invisible(stroke)) return;
    list_->PathLineTo(a);
    list_->PathLineTo(b);
    list_->PathStroke(painted(stroke.color), 0, stroke.width);
}

void Painter::rect_filled(const Rect& rect, float rounding, Color32 fill) {
    if (is_invisible(fill)) return;
    list_->AddRectFilled(rect.min, rect.max, painted(fill), std::fmax(rounding, 0.0f));
}

void Painter::rect_stroke_inside(const Rect& rect, float rounding, Stroke stroke) {
    if (is_invisible(stroke)) return;
    // A stroke as wide as the rectangle covers all of it.
    if (stroke.width * 2.0f >= std::fmin(rect.width(), rect.height())) {
        rect_filled(rect, rounding, stroke.color);
        return;
    }
    // Insetting the centre line by half the width puts the stroke's outer side on the edge: a
    // 1-point stroke on a 46 × 32 rectangle follows a 45 × 31 one. The rounding shrinks equally to
    // keep the corners concentric, and rect_stroke raises a negative result to 0.
    const float half = stroke.width * 0.5f;
    rect_stroke(rect.shrink(half), rounding - half, stroke);
}

void Painter::rect_stroke(const Rect& rect, float rounding, Stroke stroke) {
    if (is_invisible(stroke)) return;
    // PathRect rather than AddRect: AddRect moves the outline half a point
    // inwards for pixel-centred hairlines, which would break "inside".
    list_->PathRect(rect.min, rect.max, std::fmax(rounding, 0.0f));
    list_->PathStroke(painted(stroke.color), ImDrawFlags_Closed, stroke.width);
}

void Painter::circle_filled(ImVec2 center, float radius, Color32 fill) {
    if (is_invisible(fill) || !(radius > 0.0f)) return;
    path_circle(list_, center, radius);
    list_->PathFillConvex(painted(fill));
}

void Painter::circle_stroke(ImVec2 center, float radius, Stroke stroke) {
    if (is_invisible(stroke) || !(radius > 0.0f)) return;
    path_circle(list_, center, radius);
    list_->PathStroke(painted(stroke.color), ImDrawFlags_Closed, stroke.width);
}

// Fill goes first so that the outline covers its rim. Points should run clockwise on screen, the
// winding ImGui's anti-aliased fill expects.
void Painter::convex_polygon(std::span<const ImVec2> points, Color32 fill, Stroke stroke) {
    if (points.size() < 3) return;
    const int n = static_cast<int>(points.size());
    if (!is_invisible(fill)) list_->AddConvexPolyFilled(points.data(), n, painted(fill));
    if (!is_invisible(stroke)) list_->AddPolyline(points.data(), n, painted(stroke.color), ImDrawFlags_Closed, stroke.width);
}

// Writes the triangles straight into the list's buffers. A trailing incomplete triangle is
// dropped, so 8 indices draw as 6, while an out-of-range index among those kept discards the whole
// mesh before anything is reserved.
void Painter::mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices, TextureId texture) {
    const std::size_t index_count = indices.size() - indices.size() % 3;
    // One reservation addresses at most 64K vertices with 16-bit indices.
    if (vertices.empty() || index_count == 0 || vertices.size() > 0xFFFF || index_count > 0x7FFFFFFF) return;
    if (std::any_of(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(index_count),
                    [&](std::uint32_t i) { return i >= vertices.size(); }))
        return;
    const bool untextured = texture == 0;
    const ImVec2 white_uv = list_->_Data->TexUvWhitePixel;
    with_texture(list_, untextured ? FONT_TEXTURE_ID : texture, [&] {
        list_->PrimReserve(static_cast<int>(index_count), static_cast<int>(vertices.size()));
        // Read after PrimReserve, which may open a new vertex offset and restart this counter at
        // 0; an earlier value could point at the wrong vertices.
        const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        for (const MeshVertex& v : vertices) {
            *list_->_VtxWritePtr++ = ImDrawVert{v.pos, untextured ? white_uv : v.uv, painted(v.color)};
        }
        for (std::size_t i = 0; i < index_count; ++i) {
            *list_->_IdxWritePtr++ = static_cast<ImDrawIdx>(base + indices[i]);
        }
        // PrimReserve does not advance this counter. Left alone, the next primitive would index
        // these vertices instead of its own.
        list_->_VtxCurrentIdx += static_cast<unsigned int>(vertices.size());
    });
}

void Painter::image(TextureId texture, const Rect& rect, const Rect& uv, Color32 tint) {
    if (texture == 0 || is_invisible(tint)) return;
    list_->AddImage(to_imgui(texture), rect.min, rect.max, uv.min, uv.max, painted(tint));
}

// Builds a centre fan out to the first ring, then bands of quads between 13 concentric rings whose
// colour fades outwards. The colour is handed on unfaded, since rect_filled and mesh apply the
// style's alpha.
void Painter::shadow(const Rect& rect, float rounding, const Shadow& shadow) {
    if (is_invisible(shadow.color)) return;
    const Rect shape = rect.expand(shadow.spread).translate(shadow.offset);
    // A negative spread can shrink the shape to nothing or turn it inside out; neither draws.
    if (!(shape.width() > 0.0f) || !(shape.height() > 0.0f)) return;
    const float radius = std::fmax(rounding + shadow.spread, 0.0f);
    const float blur = std::fmax(shadow.blur, 0.0f);
    if (blur == 0.0f) {
        rect_filled(shape, radius, shadow.color);
        return;
    }

    // The soft edge runs from blur/2 inside the shape's edge (full colour)
    // to blur/2 outside it (nothing), eased so that it has no visible rim.
    const float inner_by = std::fmin(blur * 0.5f, std::fmin(shape.width(), shape.height()) * 0.5f);
    // Only the inward half is limited by the shape's size. For a 10 × 10 shape with blur 30 the
    // edge runs from 5 inside to 15 outside, a span of 20.
    const float outer_by = blur * 0.5f;
    const float span = inner_by + outer_by;
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    vertices.reserve(1 + SHADOW_RING_POINTS * (SHADOW_RINGS + 1));
    vertices.push_back({shape.center(), {}, shadow.color});
    std::vector<ImVec2> ring;
    for (int k = 0; k <= SHADOW_RINGS; ++k) {
        const float t = static_cast<float>(k) / SHADOW_RINGS;  // 0 inner edge .. 1 outer edge
        const float by = -inner_by + span * t;
        // Smoothstep, flat at both ends: t = 0.25 gives about 0.16, leaving 84% of the colour.
        const float eased = t * t * (3.0f - 2.0f * t);
        const Color32 color = shadow.color.gamma_multiply(1.0f - eased);
        ring.clear();
        rounded_ring(shape.expand(by), radius + by, ring);
        for (const ImVec2& p : ring) vertices.push_back({p, {}, color});
    }
    // Vertex 0 is the centre, so ring 0 starts at 1 and ring 1 at 37.
    const auto ring_start = [](int k) { return static_cast<std::uint32_t>(1 + k * SHADOW_RING_POINTS); };
    for (int i = 0; i < SHADOW_RING_POINTS; ++i) {
        const auto a = static_cast<std::uint32_t>(i);
        // Wraps the last point, 35, back to 0 to close the ring.
        const auto b = static_cast<std::uint32_t>((i + 1) % SHADOW_RING_POINTS);
        indices.insert(indices.end(), {0u, ring_start(0) + a, ring_start(0) + b});
        for (int k = 0; k < SHADOW_RINGS; ++k) {
            const std::uint32_t in = ring_start(k);
            const std::uint32_t out = ring_start(k + 1);
            indices.insert(indices.end(), {in + a, out + a, out + b, in + a, out + b, in + b});
        }
    }
    mesh(vertices, indices, 0);
}

}  // namespace gui
