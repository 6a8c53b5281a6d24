// Text through the painter: the anchored box, rotated glyph quads turned
// about the top-left corner, sheared quads leaning right, and characters
// above U+FFFF drawn with their icon glyph.
#include "gui/painter.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/context.h"
#include "gui/icons.h"

namespace {

using gui::Align2;
using gui::Color32;
using gui::FontId;
using gui::Painter;
using gui::Rect;

// Draws short texts through the painter and checks the glyph quads, four vertices for each visible
// character, that reach the foreground draw list. The helper runs each drawing in a new context
// and returns only the vertices that drawing added. The rotation and shear tests draw the same
// text once plainly and once transformed and compare the two vertex by vertex, which relies on
// both using the same font, text and origin. The others check the returned box against its anchor
// and the glyph chosen for an icon character.
const FontId FONT{13.0f, gui::PROPORTIONAL};

// Runs `draw` in a pass after the one that bakes FONT and returns what it
// added to the foreground list.
std::vector<ImDrawVert> drawn_by(const std::function<void(Painter&)>& draw) {
    // A new context for each call gives every drawing the same starting point, so texture
    // positions from two calls can be compared.
    gui::Context context;
    gui::RawInput input;
    input.screen_size_points = {400.0f, 300.0f};
    context.run(input, [](gui::Context& c) { c.fonts().font(FONT); });
    std::vector<ImDrawVert> vertices;
    input.time_s = 0.1;
    context.run(input, [&](gui::Context& c) {
        Painter painter = Painter::foreground(c);
        ImDrawList* list = painter.draw_list();
        // The list may already hold vertices when the painter is made, so only those past this
        // count belong to the drawing.
        const int before = list->VtxBuffer.Size;
        draw(painter);
        // Copied while the pass is still running: the context owns the list and is destroyed when
        // this function returns.
        vertices.assign(list->VtxBuffer.begin() + before, list->VtxBuffer.end());
    });
    return vertices;
}

TEST(PainterTextTest, RotatedGlyphsTurnClockwiseAboutTheTopLeft) {
    const ImVec2 top_left{120.0f, 80.0f};  // whole points: plain text is not shifted by rounding
    const std::string text = "Hj";
    const std::vector<ImDrawVert> plain =
        drawn_by([&](Painter& p) { p.text(top_left, Align2::LEFT_TOP(), text, FONT, Color32::WHITE()); });
    ASSERT_EQ(plain.size(), 8u) << "two glyph quads";
    struct Case {
        const char* name;
        float angle;
        float cos_a;
        float sin_a;
    };
    // The cosines and sines are written out, not computed from the angle, so the expected
    // positions do not repeat the painter's own calculation.
    const Case cases[] = {
        {"30 degrees", 0.52359878f, 0.8660254f, 0.5f},
        {"quarter turn: right becomes down", 1.5707963f, 0.0f, 1.0f},
        {"half turn", 3.1415927f, -1.0f, 0.0f},
        {"quarter turn back: right becomes up", -1.5707963f, 0.0f, -1.0f},
    };
    for (const Case& c : cases) {
        const std::vector<ImDrawVert> turned =
            drawn_by([&](Painter& p) { p.text_rotated(top_left, text, FONT, Color32::WHITE(), c.angle); });
        ASSERT_EQ(turned.size(), plain.size()) << c.name;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            const float dx = plain[i].pos.x - top_left.x;
            const float dy = plain[i].pos.y - top_left.y;
            // The usual rotation about top_left. As y grows downwards, a positive angle turns
            // clockwise: in the quarter turn a vertex 10 to the right, (10, 0), lands 10 below, at
            // (0, 10).
            EXPECT_NEAR(turned[i].pos.x, top_left.x + dx * c.cos_a - dy * c.sin_a, 1e-3f) << c.name << " vertex " << i;
            EXPECT_NEAR(turned[i].pos.y, top_left.y + dx * c.sin_a + dy * c.cos_a, 1e-3f) << c.name << " vertex " << i;
            // Only positions may change; the texture position and colour of each vertex stay as in
            // plain text.
            EXPECT_EQ(turned[i].uv.x, plain[i].uv.x) << c.name << " vertex " << i;
            EXPECT_EQ(turned[i].uv.y, plain[i].uv.y) << c.name << " vertex " << i;
            EXPECT_EQ(turned[i].col, plain[i].col) << c.name << " vertex " << i;
        }
    }
}

TEST(PainterTextTest, ShearedGlyphTopsMoveRight) {
    const ImVec2 pos{60.0f, 40.0f};
    // Sideways shift per unit of height, measured from the baseline: a vertex 8 above it moves 2
    // to the right, one 4 below it moves 1 to the left.
    const float shear = 0.25f;
    Rect plain_box;
    Rect sheared_box;
    const std::vector<ImDrawVert> plain =
        drawn_by([&](Painter& p) { plain_box = p.text(pos, Align2::LEFT_TOP(), "Hp", FONT, Color32::WHITE()); });
    const std::vector<ImDrawVert> sheared = drawn_by(
        [&](Painter& p) { sheared_box = p.text_sheared(pos, Align2::LEFT_TOP(), "Hp", FONT, Color32::WHITE(), shear); });
    ASSERT_EQ(plain.size(), 8u);
    ASSERT_EQ(sheared.size(), plain.size());
    // The box is the unsheared layout.
    EXPECT_EQ(sheared_box.min.x, plain_box.min.x);
    EXPECT_EQ(sheared_box.min.y, plain_box.min.y);
    EXPECT_EQ(sheared_box.max.x, plain_box.max.x);
    EXPECT_EQ(sheared_box.max.y, plain_box.max.y);
    for (std::size_t glyph = 0; glyph < 2; ++glyph) {
        // Quad corners: top-left, top-right, bottom-right, bottom-left.
        const std::size_t q = glyph * 4;
        const float top_shift = sheared[q].pos.x - plain[q].pos.x;
        const float bottom_shift = sheared[q + 3].pos.x - plain[q + 3].pos.x;
        const float height = plain[q + 3].pos.y - plain[q].pos.y;
        EXPECT_GT(top_shift, 0.0f) << "glyph " << glyph;
        // Taking the difference between top and bottom removes the baseline, whose position the
        // test does not know: a quad 8 high must lean by 0.25 * 8 = 2.
        EXPECT_NEAR(top_shift - bottom_shift, shear * height, 1e-3f) << "glyph " << glyph;
        EXPECT_EQ(sheared[q].pos.y, plain[q].pos.y) << "glyph " << glyph;
        // Both top corners move by the same amount, so the glyph leans without getting wider.
        EXPECT_EQ(sheared[q + 1].pos.x - sheared[q].pos.x, plain[q + 1].pos.x - plain[q].pos.x) << "glyph " << glyph;
    }
    // p hangs below the baseline, H stands on it.
    EXPECT_LT(sheared[7].pos.x - plain[7].pos.x, 0.0f) << "descender moves left";
    // Vertices 3 and 7 are the bottom-left corners of H and p. The foot of H is close to the
    // baseline and hardly moves, while the descender of p is further away and moves more.
    EXPECT_LT(std::fabs(sheared[3].pos.x - plain[3].pos.x), std::fabs(sheared[7].pos.x - plain[7].pos.x));
}

TEST(PainterTextTest, AnchorPlacesTheLaidOutBox) {
    const ImVec2 pos{200.0f, 150.0f};
    const std::string text = "Tesselune";
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        Align2 anchor;
        // Which point of the box must land on `pos`.
        ImVec2 (*point)(const Rect&);
    };
    const Case cases[] = {
        {"left top", Align2::LEFT_TOP(), [](const Rect& r) { return r.min; }},
        {"centre", Align2::CENTER_CENTER(), [](const Rect& r) { return r.center(); }},
        {"right centre", Align2::RIGHT_CENTER(), [](const Rect& r) { return ImVec2{r.right(), r.center().y}; }},
        {"left centre", Align2::LEFT_CENTER(), [](const Rect& r) { return ImVec2{r.left(), r.center().y}; }},
    };
    for (const Case& c : cases) {
        Rect box;
        ImVec2 size;
        const std::vector<ImDrawVert> v = drawn_by([&](Painter& p) {
            // Measured in the same pass and with the same font as the drawing, so the box can be
            // held against the size of the text.
            size = p.context().fonts().text_size(FONT, text);
            box = p.text(pos, c.anchor, text, FONT, Color32::WHITE());
        });
        EXPECT_NEAR(c.point(box).x, pos.x, 1e-3f) << c.name;
        EXPECT_NEAR(c.point(box).y, pos.y, 1e-3f) << c.name;
        EXPECT_FLOAT_EQ(box.width(), size.x) << c.name;
        // A single line is as tall as the font size, 13, whichever letters it contains.
        EXPECT_FLOAT_EQ(box.height(), 13.0f) << c.name;
        // Without this the loop below would pass on text that drew nothing.
        ASSERT_FALSE(v.empty()) << c.name;
        // The glyphs are drawn inside the box (ImGui rounds the origin down).
        for (const ImDrawVert& vert : v) {
            EXPECT_GE(vert.pos.x, box.left() - 1.0f) << c.name;
            EXPECT_LE(vert.pos.x, box.right() + 1.0f) << c.name;
            EXPECT_GE(vert.pos.y, box.top() - 1.0f) << c.name;
            EXPECT_LE(vert.pos.y, box.bottom() + 1.0f) << c.name;
        }
    }
}

TEST(PainterTextTest, FloppyDiskDrawsItsIconGlyph) {
    ImVec2 icon_uv{};
    const std::vector<ImDrawVert> v = drawn_by([&](Painter& p) {
        p.text({10.0f, 10.0f}, Align2::LEFT_TOP(), "💾", FONT, Color32::WHITE());
        // The NoFallback lookup returns null for a glyph the font lacks, so a replacement glyph
        // cannot pass for the icon.
        const ImFontGlyph* g = p.context().fonts().font(FONT)->FindGlyphNoFallback(
            static_cast<ImWchar>(gui::FLOPPY_DISK_IMGUI));
        // A failure here leaves only the lambda; icon_uv then stays zero and the test goes on to
        // the checks below.
        ASSERT_NE(g, nullptr);
        icon_uv = {g->U0, g->V0};
    });
    ASSERT_EQ(v.size(), 4u) << "one quad, not a replacement glyph per byte";
    // The first vertex is the quad's top-left corner, which is why it is compared with U0 and V0.
    EXPECT_EQ(v[0].uv.x, icon_uv.x);
    EXPECT_EQ(v[0].uv.y, icon_uv.y);
}

}  // namespace
