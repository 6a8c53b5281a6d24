// The theme painters: each draws with the editor's painter into the current
// layer and keeps nothing between passes.
#include "gui_theme/painters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include <imgui.h>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/state/brand_textures.h"
#include "gui_theme/theme.h"

namespace gui_theme {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Stroke;

constexpr gui::FontId HEADER_FONT{12.5f, LAPIDARY};
constexpr gui::FontId TAB_FONT{10.0f, LAPIDARY};
constexpr gui::FontId MOTTO_FONT{8.0f, LAPIDARY};
constexpr gui::FontId NOTE_FONT{8.5f, gui::PROPORTIONAL};

constexpr Stroke NO_STROKE{0.0f, Color32::TRANSPARENT()};

// Titles and tab labels are engraved in capitals: ASCII and Latin-1 letters
// (æ → Æ) are raised; other text passes unchanged. Short texts stay on the
// stack, so painting every pass allocates nothing.
class UpperText {
public:
    // No copies: the view may point into the object's own array, and a copied view would go on
    // pointing into the source.
    UpperText(const UpperText&) = delete;
    UpperText& operator=(const UpperText&) = delete;
    // Each byte maps to one byte, so the length is known beforehand and the result can be written
    // by index. Up to 96 bytes go into the array, longer texts into the string.
    explicit UpperText(std::string_view text) {
        char* out = small_.data();
        if (text.size() > small_.size()) {
            large_.resize(text.size());
            out = large_.data();
        }
        // Looks back at the byte before in the source to know that a byte belongs to a Latin-1
        // letter: é is C3 A9 and becomes C3 89. ß lies below the range and ÿ above it, as their
        // capitals are not 0x20 away, so both stay as they are.
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c >= 'a' && c <= 'z') {
                c = static_cast<unsigned char>(c - 0x20);
            } else if (i > 0 && static_cast<unsigned char>(text[i - 1]) == 0xC3 && c >= 0xA0 && c <= 0xBE &&
                       c != 0xB7) {
                // U+00E0..U+00FE (but ÷) sit 0x20 above their capitals.
                c = static_cast<unsigned char>(c - 0x20);
            }
            out[i] = static_cast<char>(c);
        }
        view_ = std::string_view(out, text.size());
    }
    // Valid only as long as this object lives, as it points into its storage.
    std::string_view view() const { return view_; }

private:
    std::array<char, 96> small_{};
    std::string large_;
    std::string_view view_;
};

void diamond(gui::Painter& painter, ImVec2 centre, float half_size, Color32 fill) {
    const std::array<ImVec2, 4> points{ImVec2(centre.x, centre.y - half_size), ImVec2(centre.x + half_size, centre.y),
                                       ImVec2(centre.x, centre.y + half_size), ImVec2(centre.x - half_size, centre.y)};
    painter.convex_polygon(points, fill, NO_STROKE);
}

// Reserves `size` at the cursor (sensing nothing) and returns its rectangle.
Rect reserve_row(ImVec2 size) {
    // Read before the dummy item, which moves the cursor on.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    return Rect::from_min_size(min, size);
}

constexpr int VIGNETTE_CELLS = 24;
// A row of 24 cells has 25 corners.
constexpr int VIGNETTE_SIDE = VIGNETTE_CELLS + 1;

// Two triangles for each cell, 3456 indices in all. They depend only on the grid and not on the
// rectangle, so they are built on the first call and kept.
const std::array<std::uint32_t, VIGNETTE_CELLS * VIGNETTE_CELLS * 6>& vignette_indices() {
    static const auto indices = [] {
        std::array<std::uint32_t, VIGNETTE_CELLS * VIGNETTE_CELLS * 6> out{};
        std::size_t n = 0;
        for (std::uint32_t j = 0; j < VIGNETTE_CELLS; ++j) {
            for (std::uint32_t i = 0; i < VIGNETTE_CELLS; ++i) {
                // The corners of a cell, row by row: the first cell has a = 0, b = 1, c = 25 and d
                // = 26, which gives the triangles 0, 1, 26 and 0, 26, 25.
                const std::uint32_t a = j * VIGNETTE_SIDE + i;
                const std::uint32_t b = a + 1;
                const std::uint32_t c = a + VIGNETTE_SIDE;
                const std::uint32_t d = c + 1;
                for (std::uint32_t v : {a, b, d, a, d, c}) out[n++] = v;
            }
        }
        return out;
    }();
    return indices;
}

struct Note {
    std::string_view text;
    float dy;  // from the inner rectangle's top, or from its bottom when negative
    float angle;
};

// The last three hang from the bottom edge, so the two groups move apart or together with the
// height.
constexpr std::array<Note, 6> LEFT_NOTES{{
    {"f(m,n) ∝ (m + 2n)²", 14.0f, -0.02f},
    {"· lex Chladni", 36.0f, -0.02f},
    {"c = √(T/ρh)", 72.0f, 0.015f},
    {"1:1 · 9:8 · 5:4", -96.0f, -0.01f},
    {"3:2 · 2:1", -82.0f, -0.01f},
    {"φ = 1.6180339…", -48.0f, 0.02f},
}};

constexpr std::array<Note, 5> RIGHT_NOTES{{
    {"ω² = (gk + σk³/ρ)", 26.0f, 0.02f},
    {"        · tanh(kh)", 40.0f, 0.02f},
    {"f₀ = f/2 · Faraday", 66.0f, -0.015f},
    {"lens declarata:", 92.0f, 0.01f},
    {"k·r > 40 → log", 106.0f, 0.01f},
}};

// Margins this narrow hold no notes, or no motes.
constexpr float NOTES_MIN_MARGIN = 78.0f;
// Lower than the limit for notes, so a margin between the two widths shows motes alone.
constexpr float MOTES_MIN_MARGIN = 30.0f;
constexpr int MOTE_COUNT = 14;
constexpr std::uint32_t MOTE_SEED = 40503u;
constexpr std::uint32_t MOTE_STEP = 2654435761u;  // Knuth's multiplicative hash constant

// The last three decimal digits as a fraction from 0 to 0.999: 40503 gives 0.503.
float unit_fraction(std::uint32_t counter) { return static_cast<float>(counter % 1000u) / 1000.0f; }

void draw_notes(gui::Painter& painter, float x, const Rect& inner, std::span<const Note> notes, Color32 ink) {
    for (const Note& note : notes) {
        // With the bottom at 800, an offset of -96 puts the note at 704.
        const float y = note.dy >= 0.0f ? inner.top() + note.dy : inner.bottom() + note.dy;
        painter.text_rotated({x, y}, note.text, NOTE_FONT, ink, note.angle);
    }
}

}  // namespace

// Layers a raised plate from the back to the front: a shadow, the panel, a faint metal grain, a
// gold edge and a light line under the top. Each covers part of the one before, so the order
// matters.
void draw_plaque(gui::Painter& painter, const Rect& rect) {
    const ThemePalette& p = palette();
    constexpr float ROUNDING = 7.0f;
    // Shifted down by 1.5, so only a thin rim shows below once the panel lies on top.
    painter.rect_filled(rect.translate({0.0f, 1.5f}), ROUNDING, Color32::from_black_alpha(90));
    painter.rect_filled(rect, ROUNDING, p.bg_panel);
    // Without a texture, or with a zero one, the plaque simply stays plain.
    if (auto metal = painter.context().memory().get<gui::TextureId>(gui::brushed_metal_key()); metal && *metal != 0) {
        // The 512-square texture repeats at its own size, fixed to the screen.
        constexpr float TEXTURE_SIDE = 512.0f;
        // Taken from the screen position and not from the plaque's corner, so neighbouring plaques
        // share one unbroken grain. An x of 1024 gives 2.0, which counts on a sampler that
        // repeats.
        const Rect uv{{rect.min.x / TEXTURE_SIDE, rect.min.y / TEXTURE_SIDE},
                      {rect.max.x / TEXTURE_SIDE, rect.max.y / TEXTURE_SIDE}};
        painter.image(*metal, rect, uv, Color32::from_rgba_unmultiplied(72, 68, 60, 9));
    }
    painter.rect_stroke_inside(rect, ROUNDING, {1.0f, p.gold.linear_multiply(0.3f)});
    // Light-adding: its rgb exceeds its alpha.
    painter.line_segment({rect.left() + 7.0f, rect.top() + 1.0f}, {rect.right() - 7.0f, rect.top() + 1.0f},
                         {1.0f, Color32::from_hex(0x2E2E2E07)});
}

// Takes a row 30 high over the full width and sets the title in its middle, with a diamond and a
// double rule on either side.
void panel_header(gui::Context& context, std::string_view title, Color32 color) {
    const ThemePalette& p = palette();
    const Rect row = reserve_row({ImGui::GetContentRegionAvail().x, 30.0f});
    gui::Painter painter = gui::Painter::current(context);
    const float cx = row.center().x;
    const float cy = row.center().y + 1.0f;

    const UpperText upper(title);
    // Half the title's width, measured on the capitals that are drawn. The diamonds stand 13
    // beyond it and the rules stop at 21, so neither touches the text.
    const float hw = context.fonts().text_size(HEADER_FONT, upper.view()).x * 0.5f;

    const Color32 ornament = p.gold.linear_multiply(0.75f);
    diamond(painter, {cx - (hw + 13.0f), cy}, 2.5f, ornament);
    diamond(painter, {cx + (hw + 13.0f), cy}, 2.5f, ornament);

    const Color32 rule = color.linear_multiply(0.3f);
    const Color32 rule_shade = rule.linear_multiply(0.5f);
    auto draw_rule = [&](float from_x, float to_x) {
        // A long title leaves no room for a rule: in a row from 0 to 200, a half width of 70 would
        // run it from 16 back to 9, so it is left out. At 40 it runs from 16 to 39. The negated
        // test also turns away NaN.
        if (!(from_x < to_x)) return;
        painter.line_segment({from_x, cy}, {to_x, cy}, {1.0f, rule});
        painter.line_segment({from_x, cy + 2.5f}, {to_x, cy + 2.5f}, {1.0f, rule_shade});
    };
    draw_rule(row.left() + 16.0f, cx - hw - 21.0f);
    draw_rule(cx + hw + 21.0f, row.right() - 16.0f);

    painter.text({cx, cy}, gui::Align2::CENTER_CENTER(), upper.view(), HEADER_FONT, color);
}

// Draws one tab and reports a click in this pass. Which tab is selected stays with the caller, who
// passes it in again each time.
bool codex_tab(gui::Context& context, std::string_view label, bool selected) {
    const ThemePalette& p = palette();
    const UpperText upper(label);
    const ImVec2 text = context.fonts().text_size(TAB_FONT, upper.view());
    const ImVec2 size{text.x + 14.0f, text.y + 12.0f};

    // Taken before the button, which moves the cursor past itself.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The label is the identity, so two tabs with the same label in one ID scope would clash. Its
    // end is passed along because a string_view need not end in a zero.
    ImGui::PushID(label.data(), label.data() + label.size());
    const bool clicked = ImGui::InvisibleButton("##codex_tab", size);
    // Asks about the button just made, so no other item may come between.
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const Rect area = Rect::from_min_size(min, size);

    // Selection wins over hovering, so the open tab does not dim under the pointer.
    const Color32 color = selected ? p.gold : hovered ? p.gold.linear_multiply(0.75f) : p.ink_dim;
    gui::Painter painter = gui::Painter::current(context);
    painter.text(area.center(), gui::Align2::CENTER_CENTER(), upper.view(), TAB_FONT, color);
    if (selected) {
        const float y = area.bottom() - 1.0f;
        painter.line_segment({area.left() + 4.0f, y}, {area.right() - 4.0f, y}, {1.0f, p.gold});
        diamond(painter, {area.center().x, y}, 2.0f, p.gold);
    }
    return clicked;
}

void hairline(gui::Context& context) {
    // The row is 9 high for a line of 1, which leaves 4 points of air on either side.
    const Rect row = reserve_row({ImGui::GetContentRegionAvail().x, 9.0f});
    const float y = row.center().y;
    gui::Painter::current(context).line_segment({row.left() + 6.0f, y}, {row.right() - 6.0f, y},
                                                {1.0f, palette().border.linear_multiply(0.7f)});
}

void inner_shadow(gui::Painter& painter, const Rect& rect) {
    // Each frame lies one point further in and is 11 weaker than the last, so the shadow fades out
    // over six points.
    constexpr std::array<std::uint8_t, 6> ALPHAS{70, 59, 48, 37, 26, 15};
    for (std::size_t i = 0; i < ALPHAS.size(); ++i) {
        painter.rect_stroke_inside(rect.shrink(static_cast<float>(i)), 3.0f,
                                   {1.0f, Color32::from_black_alpha(ALPHAS[i])});
    }
}

// Darkens the rectangle towards its edges with a grid of coloured vertices, between which the
// colours blend. The strength is the alpha at full shade, start is the distance where it sets in,
// and width is how far it takes to get there.
void vignette(gui::Painter& painter, const Rect& rect, std::uint8_t strength, float start, float width,
              float roundness) {
    // fmax/fmin also turn a NaN argument into the bound.
    roundness = std::fmin(std::fmax(roundness, 0.0f), 1.0f);
    // Keeps the division below away from zero; a tiny width gives a nearly hard edge.
    width = std::fmax(width, 0.001f);

    std::array<gui::MeshVertex, VIGNETTE_SIDE * VIGNETTE_SIDE> vertices;
    const float inv_sqrt2 = 1.0f / std::sqrt(2.0f);
    for (int j = 0; j < VIGNETTE_SIDE; ++j) {
        const float fy = static_cast<float>(j) / VIGNETTE_CELLS;
        for (int i = 0; i < VIGNETTE_SIDE; ++i) {
            const float fx = static_cast<float>(i) / VIGNETTE_CELLS;
            const float dx = (fx - 0.5f) * 2.0f;
            const float dy = (fy - 0.5f) * 2.0f;
            // Two measures of the distance from the centre: box is 1 along all four edges, radial
            // only in the corners.
            const float box = std::fmax(std::fabs(dx), std::fabs(dy));
            const float radial = std::sqrt(dx * dx + dy * dy) * inv_sqrt2;
            // Blends from a rectangular to a round falloff. In the middle of an edge box is 1 and
            // radial 0.707, so a roundness of 0.5 gives 0.854, while a corner stays at 1 either
            // way.
            const float d = box + (radial - box) * roundness;
            const float t = std::fmin(std::fmax((d - start) / width, 0.0f), 1.0f);
            // A smooth step without a visible start or end: a t of 0.25 at a strength of 200 gives
            // 31.25, cut to 31. The bounds keep the cast to a byte defined.
            const float level = std::fmin(std::fmax(t * t * (3.0f - 2.0f * t) * strength, 0.0f), 255.0f);
            const auto alpha = static_cast<std::uint8_t>(level);
            gui::MeshVertex& v = vertices[static_cast<std::size_t>(j * VIGNETTE_SIDE + i)];
            v.pos = {rect.min.x + rect.width() * fx, rect.min.y + rect.height() * fy};
            v.uv = {0.0f, 0.0f};
            v.color = alpha == 0 ? Color32::TRANSPARENT() : Color32::from_rgba_unmultiplied(6, 4, 2, alpha);
        }
    }
    painter.mesh(vertices, vignette_indices());
}

void engraved_motto(gui::Painter& painter, float x, float y) {
    painter.text({x, y}, gui::Align2::CENTER_CENTER(), "· SICUT SUPERIUS · ITA INFERIUS ·", MOTTO_FONT,
                 palette().gold.linear_multiply(0.18f));
}

// Fills the margins between the outer and the inner rectangle: faint notes when a margin is wide
// enough, and drifting motes in narrower ones too. The time moves only the motes, and the same
// time gives the same picture.
void researcher_notes(gui::Painter& painter, const Rect& outer, const Rect& inner, double time_s) {
    const ThemePalette& p = palette();
    const Color32 ink = p.gold.linear_multiply(0.085f);
    const float margin_left = inner.left() - outer.left();
    const float margin_right = outer.right() - inner.right();

    if (margin_left > NOTES_MIN_MARGIN) draw_notes(painter, outer.left() + 12.0f, inner, LEFT_NOTES, ink);
    if (margin_right > NOTES_MIN_MARGIN) {
        const float x = inner.right() + 12.0f;
        draw_notes(painter, x, inner, RIGHT_NOTES, ink);
        // The (1,1) plate mode: a square inscribed in a circle of radius 17.
        const ImVec2 c{x + 26.0f, inner.bottom() - 74.0f};
        constexpr float HALF_SIDE = 12.0207f;
        // The half side is 17 / √2, which puts the corners on this circle.
        painter.circle_stroke(c, 17.0f, {1.0f, ink});
        const Rect square{{c.x - HALF_SIDE, c.y - HALF_SIDE}, {c.x + HALF_SIDE, c.y + HALF_SIDE}};
        painter.rect_stroke(square, 0.0f, {1.0f, ink});
        painter.line_segment(square.min, square.max, {1.0f, ink});
        painter.text_rotated({x + 6.0f, inner.bottom() - 46.0f}, "modus (1,1)", NOTE_FONT, ink, 0.01f);
    }

    const bool left_open = margin_left > MOTES_MIN_MARGIN;
    const bool right_open = margin_right > MOTES_MIN_MARGIN;
    if (!left_open && !right_open) return;
    // Four counters give each mote its side, place and size. They start at different multiples of
    // the seed, so the properties do not simply copy each other, and begin afresh in each pass, so
    // a mote keeps its place. Wrapping past 32 bits is well defined for unsigned values.
    std::uint32_t side = 7u * MOTE_SEED;
    std::uint32_t across = MOTE_SEED;
    std::uint32_t down = 2u * MOTE_SEED;
    std::uint32_t size = 3u * MOTE_SEED;
    // The counters advance in the loop header so that a skipped mote still uses up its numbers;
    // otherwise the later ones would jump when a margin closes.
    for (int k = 0; k < MOTE_COUNT; ++k, side += MOTE_STEP, across += MOTE_STEP, down += MOTE_STEP, size += MOTE_STEP) {
        // With the left margin closed all motes go to the right. With the right one closed, those
        // meant for it are skipped and the left keeps just its own.
        const bool on_right = unit_fraction(side) >= 0.5f || !left_open;
        if (on_right && !right_open) continue;
        const float lo = on_right ? inner.right() : outer.left();
        const float hi = on_right ? outer.right() : inner.left();
        const double kk = static_cast<double>(k);
        // Kept 6 from both sides before a sway of up to 3, so a centre never comes nearer than 3
        // to either edge of the margin.
        const float x = (lo + 6.0f) + unit_fraction(across) * (hi - lo - 12.0f) +
                        static_cast<float>(3.0 * std::sin(0.05 * time_s + kk));
        // The index shifts the phase of each mote, or they would all sway together.
        const float y = outer.top() + unit_fraction(down) * (outer.height() - 12.0f) +
                        static_cast<float>(5.0 * std::cos(1.7 * kk + 0.031 * time_s));
        const float radius = 0.9f + 0.6f * unit_fraction(size);
        // Swings between 0.04 and 0.09, so a mote dims but never goes out.
        const auto glow = static_cast<float>(0.04 + 0.05 * (0.5 + 0.5 * std::sin(2.3 * kk + 0.13 * time_s)));
        painter.circle_filled({x, y}, radius, p.gold.linear_multiply(glow));
    }
    // The motes drift by a fifth of a point a second at most, on frames drawn
    // for other reasons: an idle editor asks for none.
}

}  // namespace gui_theme
