// Text through the painter: plain text anchored by its laid-out box, and
// text whose glyph quads are turned or sheared, written vertex by vertex
// with the atlas UVs of each glyph.
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/painter.h"

namespace gui {

namespace {

// Visits the quad of every visible glyph of `text` laid out from (0, 0) on
// lines of the font's height: fn(min, max, uv_min, uv_max, line_top), in
// points.
template <class Fn>
void for_each_glyph_quad(const ImFont& font, float size, std::string_view text, Fn&& fn) {
    const float scale = size / font.FontSize;
    const float line_height = font.FontSize * scale;
    float x = 0.0f;
    float y = 0.0f;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    while (s < end) {
        unsigned int c = static_cast<unsigned char>(*s);
        if (c < 0x80) {
            s += 1;
        } else {
            s += ImTextCharFromUtf8(&c, s, end);
            if (c == 0) break;
        }
        if (c == '\n') {
            x = 0.0f;
            y += line_height;
            continue;
        }
        if (c == '\r') continue;
        const ImFontGlyph* g = font.FindGlyph(static_cast<ImWchar>(c));
        if (g == nullptr) continue;
        if (g->Visible) {
            fn(ImVec2{x + g->X0 * scale, y + g->Y0 * scale}, ImVec2{x + g->X1 * scale, y + g->Y1 * scale},
               ImVec2{g->U0, g->V0}, ImVec2{g->U1, g->V1}, y);
        }
        x += g->AdvanceX * scale;
    }
}

}  // namespace

Rect Painter::text(ImVec2 pos, Align2 anchor, std::string_view text, FontId font, Color32 color) {
    ImFont* f = context_->fonts().font(font);
    std::string scratch;
    const std::string_view t = imgui_text(text, scratch);
    const ImVec2 size = context_->fonts().text_size(font, text);
    const ImVec2 top_left{pos.x - size.x * anchor.x, pos.y - size.y * anchor.y};
    if (f != nullptr && !t.empty()) list_->AddText(f, font.size, top_left, painted(color), t.data(), t.data() + t.size());
    return Rect::from_min_size(top_left, size);
}

void Painter::text_rotated(ImVec2 top_left, std::string_view text, FontId font, Color32 color, float angle) {
    ImFont* f = context_->fonts().font(font);
    const ImU32 col = painted(color);
    if (f == nullptr || text.empty() || (col & IM_COL32_A_MASK) == 0) return;
    if (!std::isfinite(angle)) angle = 0.0f;
    std::string scratch;
    const std::string_view t = imgui_text(text, scratch);
    // y grows downwards, so this turns +x towards +y: clockwise on screen.
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const auto turn = [&](float x, float y) { return ImVec2{top_left.x + x * c - y * s, top_left.y + x * s + y * c}; };
    list_->PushTextureID(f->ContainerAtlas->TexID);
    for_each_glyph_quad(*f, font.size, t, [&](ImVec2 a, ImVec2 b, ImVec2 uv_a, ImVec2 uv_b, float) {
        list_->PrimReserve(6, 4);
        list_->PrimQuadUV(turn(a.x, a.y), turn(b.x, a.y), turn(b.x, b.y), turn(a.x, b.y), uv_a, ImVec2{uv_b.x, uv_a.y},
                          uv_b, ImVec2{uv_a.x, uv_b.y}, col);
    });
    list_->PopTextureID();
}

Rect Painter::text_sheared(ImVec2 pos, Align2 anchor, std::string_view text, FontId font, Color32 color, float shear) {
    ImFont* f = context_->fonts().font(font);
    const ImVec2 size = context_->fonts().text_size(font, text);
    const ImVec2 top_left{pos.x - size.x * anchor.x, pos.y - size.y * anchor.y};
    const Rect box = Rect::from_min_size(top_left, size);
    const ImU32 col = painted(color);
    if (f == nullptr || text.empty() || (col & IM_COL32_A_MASK) == 0) return box;
    if (!std::isfinite(shear)) shear = 0.0f;
    std::string scratch;
    const std::string_view t = imgui_text(text, scratch);
    const float scale = font.size / f->FontSize;
    // Glyph y offsets are measured from the line's top with the baseline
    // at the rounded ascent (as ImGui lays them out).
    const float baseline = std::round(f->Ascent) * scale;
    list_->PushTextureID(f->ContainerAtlas->TexID);
    for_each_glyph_quad(*f, font.size, t, [&](ImVec2 a, ImVec2 b, ImVec2 uv_a, ImVec2 uv_b, float line_top) {
        const float above_top = line_top + baseline - a.y;
        const float above_bottom = line_top + baseline - b.y;
        list_->PrimReserve(6, 4);
        list_->PrimQuadUV(ImVec2{top_left.x + a.x + shear * above_top, top_left.y + a.y},
                          ImVec2{top_left.x + b.x + shear * above_top, top_left.y + a.y},
                          ImVec2{top_left.x + b.x + shear * above_bottom, top_left.y + b.y},
                          ImVec2{top_left.x + a.x + shear * above_bottom, top_left.y + b.y}, uv_a,
                          ImVec2{uv_b.x, uv_a.y}, uv_b, ImVec2{uv_a.x, uv_b.y}, col);
    });
    list_->PopTextureID();
    return box;
}

}  // namespace gui
