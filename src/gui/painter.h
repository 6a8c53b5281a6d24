// Drawing into one ImGui draw list with this editor's colours (premultiplied
// Color32), strokes that can sit inside a rectangle's edge, meshes, images,
// text in any cached font, rotated and sheared (italic) text, and soft drop
// shadows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <imgui.h>

#include "gui/color.h"
#include "gui/fonts.h"
#include "gui/textures.h"

namespace gui {

class Context;

struct Stroke {
    float width = 1.0f;
    Color32 color{};
};

struct Rect {
    ImVec2 min{};
    ImVec2 max{};
    static Rect from_min_size(ImVec2 min, ImVec2 size) { return {min, {min.x + size.x, min.y + size.y}}; }
    static Rect from_center_size(ImVec2 c, ImVec2 size) {
        return {{c.x - size.x * 0.5f, c.y - size.y * 0.5f}, {c.x + size.x * 0.5f, c.y + size.y * 0.5f}};
    }
    float left() const { return min.x; }
    float right() const { return max.x; }
    float top() const { return min.y; }
    float bottom() const { return max.y; }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    ImVec2 size() const { return {width(), height()}; }
    Rect shrink(float by) const { return {{min.x + by, min.y + by}, {max.x - by, max.y - by}}; }
    Rect expand(float by) const { return shrink(-by); }
    Rect translate(ImVec2 d) const { return {{min.x + d.x, min.y + d.y}, {max.x + d.x, max.y + d.y}}; }
    bool contains(ImVec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    bool operator==(const Rect&) const = default;
};

// Where a text's anchor point sits on its box: 0 = left/top, 0.5 = centre,
// 1 = right/bottom.
struct Align2 {
    float x = 0.0f;
    float y = 0.0f;
    static constexpr Align2 LEFT_TOP() { return {0.0f, 0.0f}; }
    static constexpr Align2 CENTER_CENTER() { return {0.5f, 0.5f}; }
    static constexpr Align2 RIGHT_CENTER() { return {1.0f, 0.5f}; }
    static constexpr Align2 LEFT_CENTER() { return {0.0f, 0.5f}; }
};

struct Shadow {
    ImVec2 offset{0.0f, 0.0f};
    float blur = 0.0f;    // width of the soft edge, points
    float spread = 0.0f;  // grows the shape before blurring
    Color32 color{};
};

struct MeshVertex {
    ImVec2 pos{};
    ImVec2 uv{};
    Color32 color{};
};

// A colour as the draw list takes it, faded by the style's alpha as ImGui
// fades its own widgets (a disabled scope draws dimmed).
ImU32 painted(Color32 color);

class Painter {
public:
    Painter(Context& context, ImDrawList* list) : context_(&context), list_(list) {}
    // The current window's draw list.
    static Painter current(Context& context);
    // The foreground layer (over every window).
    static Painter foreground(Context& context);

    Context& context() const { return *context_; }
    ImDrawList* draw_list() const { return list_; }

    void line_segment(ImVec2 a, ImVec2 b, Stroke stroke);
    void rect_filled(const Rect& rect, float rounding, Color32 fill);
    // The stroke lies inside the rectangle's edge.
    void rect_stroke_inside(const Rect& rect, float rounding, Stroke stroke);
    // The stroke is centred on the edge.
    void rect_stroke(const Rect& rect, float rounding, Stroke stroke);
    void circle_filled(ImVec2 center, float radius, Color32 fill);
    void circle_stroke(ImVec2 center, float radius, Stroke stroke);
    // A closed convex polygon; a transparent fill or a zero stroke is skipped.
    void convex_polygon(std::span<const ImVec2> points, Color32 fill, Stroke stroke);
    // Triangles over `texture` (FONT_TEXTURE_ID's white pixel when 0).
    void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices, TextureId texture = 0);
    void image(TextureId texture, const Rect& rect, const Rect& uv, Color32 tint);

    // Text on one line with its box anchored at `pos`; returns the box.
    Rect text(ImVec2 pos, Align2 anchor, std::string_view text, FontId font, Color32 color);
    // Text whose top-left corner is `top_left`, turned by `angle` radians
    // (positive clockwise on screen) about that corner.
    void text_rotated(ImVec2 top_left, std::string_view text, FontId font, Color32 color, float angle);
    // Italic-style text: each glyph's top moved right by `shear` × its height
    // above the baseline.
    Rect text_sheared(ImVec2 pos, Align2 anchor, std::string_view text, FontId font, Color32 color, float shear);

    // A soft shadow of a rounded rectangle.
    void shadow(const Rect& rect, float rounding, const Shadow& shadow);

private:
    Context* context_;
    ImDrawList* list_;
};

}  // namespace gui
