// The painter's geometry and colours as they land in ImGui's draw list.
#include "gui/painter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "gui/context.h"

namespace {

using gui::Color32;
using gui::Painter;
using gui::Rect;
using gui::Stroke;
using Paint = std::function<void(Painter&)>;

// Runs painter calls in a single ImGui pass and checks the vertices, indices and draw commands
// they leave behind. The fixture's draw method copies these out of the window's draw list once the
// pass is over, so a test can keep one result while it draws the next. Each test then compares the
// copy with geometry worked out by hand: outlines and radii, colours, texture changes, and the
// fading alpha of a shadow. Exact comparison works because anti-aliasing is turned off before each
// pass.
struct Drawn {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<ImDrawCmd> commands;
};

float alpha_of(const ImDrawVert& v) { return static_cast<float>(v.col >> IM_COL32_A_SHIFT); }

Rect bounds(const std::vector<ImDrawVert>& vs) {
    // Starts inside out so that the first vertex sets all four sides. An empty list would return
    // this inverted box, which is why callers check for vertices first.
    Rect r{{1e9f, 1e9f}, {-1e9f, -1e9f}};
    for (const ImDrawVert& v : vs) {
        r.min = {std::fmin(r.min.x, v.pos.x), std::fmin(r.min.y, v.pos.y)};
        r.max = {std::fmax(r.max.x, v.pos.x), std::fmax(r.max.y, v.pos.y)};
    }
    return r;
}

// The tolerance covers float rounding only. A failed side does not stop the test, so the other
// sides and later cases still report under their name.
void expect_rect_near(const Rect& got, const Rect& want, const char* name) {
    EXPECT_NEAR(got.min.x, want.min.x, 1e-3) << name;
    EXPECT_NEAR(got.min.y, want.min.y, 1e-3) << name;
    EXPECT_NEAR(got.max.x, want.max.x, 1e-3) << name;
    EXPECT_NEAR(got.max.y, want.max.y, 1e-3) << name;
}

// One pass drawing into the root window, with ImGui's anti-aliasing off so
// that the vertices are the shapes' exact outlines.
class PainterShapes : public ::testing::Test {
protected:
    Drawn draw(const Paint& paint) {
        // GetStyle works on ImGui's current context, so the fixture's own has to be current before
        // the style is changed.
        ctx.make_current();
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetStyle().AntiAliasedFill = false;
        gui::RawInput input;
        input.time_s = time_s;
        input.screen_size_points = {400.0f, 300.0f};
        // Each pass is a sixtieth of a second later than the last, so ImGui sees time move forward
        // when a test draws several times.
        time_s += 1.0 / 60.0;
        ImDrawList* list = nullptr;
        (void)ctx.run(input, [&](gui::Context& c) {
            Painter p = Painter::current(c);
            // The list is only known inside the pass, so its pointer is kept for the copying
            // afterwards.
            list = p.draw_list();
            paint(p);
        });
        Drawn d;
        // The next pass clears and reuses these buffers, so the result has to own copies.
        d.vertices.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
        d.indices.assign(list->IdxBuffer.begin(), list->IdxBuffer.end());
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // ImGui can leave an empty command at the end of a list, ready for the next shape;
            // dropping it makes the number of commands equal the real draw calls.
            if (cmd.ElemCount > 0) d.commands.push_back(cmd);
        }
        return d;
    }

    // Shared by all the draws of one test, while each test gets its own.
    gui::Context ctx;
    double time_s = 1.0;
};

TEST_F(PainterShapes, InsideStrokesStayWithinTheRectangleAndCentredOnesStraddleIt) {
    struct Case {
        const char* name;
        bool inside;
        float rounding;
        float width;
        float grows_by;  // how far the outline reaches past the rectangle
    };
    // The odd cases are those where half the width does not fit: a rounding of 1 less half of 4
    // would be negative, and a width of 60 exceeds the rectangle's height of 50. The outline must
    // still end exactly at the rectangle.
    const Case cases[] = {
        {"inside, square, 2 wide", true, 0.0f, 2.0f, 0.0f},
        {"inside, plaque border", true, 7.0f, 1.0f, 0.0f},
        {"inside, rounding smaller than half the width", true, 1.0f, 4.0f, 0.0f},
        {"inside, wider than the rectangle is tall", true, 3.0f, 60.0f, 0.0f},
        {"centred, square, 2 wide", false, 0.0f, 2.0f, 1.0f},
        {"centred, rounded, 3 wide", false, 5.0f, 3.0f, 1.5f},
    };
    const Rect rect{{10.0f, 20.0f}, {110.0f, 70.0f}};
    for (const Case& c : cases) {
        const Stroke stroke{c.width, Color32::WHITE()};
        const Drawn d = draw([&](Painter& p) {
            if (c.inside) {
                p.rect_stroke_inside(rect, c.rounding, stroke);
            } else {
                p.rect_stroke(rect, c.rounding, stroke);
            }
        });
        ASSERT_FALSE(d.vertices.empty()) << c.name;
        // A centred stroke puts half its width outside: at 2 wide, (10, 20)-(110, 70) grows by 1
        // to (9, 19)-(111, 71). An inside stroke grows by 0.
        expect_rect_near(bounds(d.vertices), rect.expand(c.grows_by), c.name);
    }
}

// Measures how far every vertex lies from the centre, which tests the radius without knowing how
// many segments ImGui picks.
TEST_F(PainterShapes, CirclesHaveTheirExactRadius) {
    const ImVec2 centre{200.0f, 150.0f};
    const auto distances = [&](const Drawn& d) {
        std::vector<float> out;
        for (const ImDrawVert& v : d.vertices) out.push_back(std::hypot(v.pos.x - centre.x, v.pos.y - centre.y));
        return out;
    };
    const std::vector<float> filled = distances(draw([&](Painter& p) { p.circle_filled(centre, 17.0f, Color32::WHITE()); }));
    ASSERT_FALSE(filled.empty());
    // Each vertex is checked, so a fill that added one at the centre or a soft fringe outside the
    // radius would fail.
    for (float r : filled) EXPECT_NEAR(r, 17.0f, 1e-3) << "a filled disc's outline lies on its radius";

    const std::vector<float> ring =
        distances(draw([&](Painter& p) { p.circle_stroke(centre, 17.0f, {2.0f, Color32::WHITE()}); }));
    ASSERT_FALSE(ring.empty());
    // The stroke is centred on the radius: 16 .. 18, within the chord error.
    EXPECT_NEAR(*std::min_element(ring.begin(), ring.end()), 16.0f, 0.05f);
    EXPECT_NEAR(*std::max_element(ring.begin(), ring.end()), 18.0f, 0.05f);
}

// Each case would draw something if its width, radius, texture or colour were not empty, and must
// leave no vertices at all.
TEST_F(PainterShapes, InvisibleShapesAddNothing) {
    struct Case {
        const char* name;
        Paint paint;
    };
    const Color32 none = Color32::TRANSPARENT();
    const ImVec2 tri[] = {{0, 0}, {10, 0}, {5, 8}};
    const Case cases[] = {
        {"zero-width line", [](Painter& p) { p.line_segment({0, 0}, {10, 10}, {0.0f, Color32::WHITE()}); }},
        {"transparent line", [&](Painter& p) { p.line_segment({0, 0}, {10, 10}, {1.0f, none}); }},
        {"transparent fill", [&](Painter& p) { p.rect_filled({{0, 0}, {10, 10}}, 2.0f, none); }},
        {"zero-width inside stroke", [](Painter& p) { p.rect_stroke_inside({{0, 0}, {10, 10}}, 0.0f, {0.0f, Color32::WHITE()}); }},
        {"polygon with neither fill nor stroke", [&](Painter& p) { p.convex_polygon(tri, none, {0.0f, Color32::WHITE()}); }},
        {"polygon, transparent stroke", [&](Painter& p) { p.convex_polygon(tri, none, {1.0f, none}); }},
        {"zero-radius disc", [](Painter& p) { p.circle_filled({5, 5}, 0.0f, Color32::WHITE()); }},
        {"image without texture", [](Painter& p) { p.image(0, {{0, 0}, {10, 10}}, {{0, 0}, {1, 1}}, Color32::WHITE()); }},
        {"transparent shadow", [&](Painter& p) { p.shadow({{0, 0}, {10, 10}}, 3.0f, {{0, 2}, 12.0f, 0.0f, none}); }},
    };
    for (const Case& c : cases) EXPECT_TRUE(draw(c.paint).vertices.empty()) << c.name;

    // The counterpart to the empty cases: a missing stroke must not suppress the fill. Three
    // corners give exactly three vertices, since anti-aliasing would add a second ring.
    const Drawn fill_only = draw([&](Painter& p) { p.convex_polygon(tri, Color32::WHITE(), {0.0f, none}); });
    EXPECT_EQ(fill_only.vertices.size(), 3u) << "the fill alone is still drawn";
}

TEST_F(PainterShapes, ColoursReachImGuiPremultipliedAsGiven) {
    // The plaque's faint light-adding highlight.
    const Color32 highlight = Color32::from_hex(0x2E2E2E07);
    const ImVec2 diamond[] = {{50, 47.5f}, {52.5f, 50}, {50, 52.5f}, {47.5f, 50}};
    const Drawn d = draw([&](Painter& p) {
        p.line_segment({17, 21}, {103, 21}, {1.0f, highlight});
        p.rect_filled({{0, 0}, {10, 10}}, 7.0f, highlight);
        p.convex_polygon(diamond, highlight, {1.0f, highlight});
    });
    ASSERT_FALSE(d.vertices.empty());
    // Covers the line, the rounded fill and both the polygon's fill and its stroke, as all of them
    // went into the same list.
    for (const ImDrawVert& v : d.vertices) EXPECT_EQ(v.col, IM_COL32(0x2E, 0x2E, 0x2E, 0x07));
}

TEST_F(PainterShapes, MeshesUseTheWhitePixelOrTheirOwnTexture) {
    // Every corner has its own colour and its own texture position, so a mixed-up vertex is
    // noticed.
    const gui::MeshVertex triangle[] = {
        {{0, 0}, {0.3f, 0.3f}, Color32::from_rgb(255, 0, 0)},
        {{10, 0}, {0.6f, 0.3f}, Color32::from_rgb(0, 255, 0)},
        {{0, 10}, {0.3f, 0.6f}, Color32::from_rgb(0, 0, 255)},
    };
    // Not in plain order, so the test can tell whether the caller's indices are used.
    const std::uint32_t order[] = {2, 0, 1};

    const Drawn plain = draw([&](Painter& p) {
        p.rect_filled({{50, 50}, {60, 60}}, 0.0f, Color32::WHITE());  // four vertices first
        p.mesh(triangle, order);
    });
    ctx.make_current();
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    ASSERT_EQ(plain.vertices.size(), 7u);
    // Without a texture the mesh's own texture positions are ignored: each vertex points at the
    // atlas's white pixel, so the vertex colour comes out unchanged.
    for (std::size_t i = 4; i < 7; ++i) {
        EXPECT_EQ(plain.vertices[i].uv.x, white.x) << i;
        EXPECT_EQ(plain.vertices[i].uv.y, white.y) << i;
        EXPECT_EQ(plain.vertices[i].col, triangle[i - 4].color.to_imgui()) << i;
    }
    const std::vector<ImDrawIdx> last(plain.indices.end() - 3, plain.indices.end());
    // The rectangle took vertices 0..3, so the mesh starts at 4 and the order 2, 0, 1 becomes 6,
    // 4, 5.
    EXPECT_EQ(last, (std::vector<ImDrawIdx>{6, 4, 5})) << "indices count from the mesh's first vertex";
    // Rectangle and plain mesh both use the font texture, so ImGui has no reason to split the
    // call.
    ASSERT_EQ(plain.commands.size(), 1u);
    EXPECT_EQ(gui::from_imgui(plain.commands[0].TextureId), gui::FONT_TEXTURE_ID);

    const Drawn textured = draw([&](Painter& p) {
        p.mesh(triangle, order, 7);
        p.rect_filled({{50, 50}, {60, 60}}, 0.0f, Color32::WHITE());
    });
    // The texture change ends one command and going back begins another; the rectangle drawn
    // afterwards proves that the font texture returns.
    ASSERT_EQ(textured.commands.size(), 2u);
    EXPECT_EQ(gui::from_imgui(textured.commands[0].TextureId), 7u);
    EXPECT_EQ(textured.commands[0].ElemCount, 3u);
    EXPECT_EQ(gui::from_imgui(textured.commands[1].TextureId), gui::FONT_TEXTURE_ID) << "the texture is popped";
    // With a texture the given positions are kept, here the 0.6 of the second corner.
    EXPECT_EQ(textured.vertices[1].uv.x, 0.6f);

    // Index 3 is one past the last of three vertices. The whole mesh is refused before anything is
    // added to the list.
    const std::uint32_t out_of_range[] = {0, 1, 3};
    EXPECT_TRUE(draw([&](Painter& p) { p.mesh(triangle, out_of_range); }).vertices.empty());
}

TEST_F(PainterShapes, ImageSpansItsRectangleWithUvAndTint) {
    const Color32 tint = Color32::from_rgba_unmultiplied(72, 68, 60, 9);
    const Rect rect{{10, 20}, {110, 70}};
    // The texture rectangle is the screen rectangle divided by 512, so each vertex can be checked
    // against its own position, whatever order the corners come in: x = 110 must have u = 110 /
    // 512.
    const Rect uv{{10.0f / 512.0f, 20.0f / 512.0f}, {110.0f / 512.0f, 70.0f / 512.0f}};
    const Drawn d = draw([&](Painter& p) { p.image(42, rect, uv, tint); });
    ASSERT_EQ(d.vertices.size(), 4u);
    expect_rect_near(bounds(d.vertices), rect, "image");
    for (const ImDrawVert& v : d.vertices) {
        EXPECT_EQ(v.col, tint.to_imgui());
        EXPECT_NEAR(v.uv.x, v.pos.x / 512.0f, 1e-6);
        EXPECT_NEAR(v.uv.y, v.pos.y / 512.0f, 1e-6);
    }
    ASSERT_EQ(d.commands.size(), 1u);
    EXPECT_EQ(gui::from_imgui(d.commands[0].TextureId), 42u);
}

TEST_F(PainterShapes, ShadowIsFullAtTheCentreAndFadesToNothingAtItsOuterEdge) {
    struct Case {
        const char* name;
        float rounding;
        gui::Shadow shadow;
    };
    const Color32 black160 = Color32::from_black_alpha(160);
    const Case cases[] = {
        {"popup shadow", 6.0f, {{0.0f, 2.0f}, 12.0f, 0.0f, black160}},
        {"spread and offset", 0.0f, {{3.0f, -4.0f}, 8.0f, 5.0f, black160}},
        {"blur wider than the shape", 2.0f, {{0.0f, 0.0f}, 80.0f, 0.0f, black160}},
        {"no blur is a plain shape", 4.0f, {{1.0f, 1.0f}, 0.0f, 2.0f, black160}},
    };
    const Rect rect{{100.0f, 100.0f}, {200.0f, 150.0f}};
    for (const Case& c : cases) {
        const Drawn d = draw([&](Painter& p) { p.shadow(rect, c.rounding, c.shadow); });
        ASSERT_FALSE(d.vertices.empty()) << c.name;
        // Spread and offset, worked through: (100, 100)-(200, 150) grows by 5 to (95, 95)-(205,
        // 155) and moves by (3, -4) to (98, 91)-(208, 151). Half the blur of 8 then gives an outer
        // edge of (94, 87)-(212, 155).
        const Rect shape = rect.expand(c.shadow.spread).translate(c.shadow.offset);
        const Rect outer = shape.expand(c.shadow.blur * 0.5f);
        expect_rect_near(bounds(d.vertices), outer, c.name);

        // Along the straight middle of the right edge, from the centre out.
        const float radius = std::fmax(c.rounding + c.shadow.spread, 0.0f);
        std::vector<ImDrawVert> row;
        for (const ImDrawVert& v : d.vertices) {
            // Leaves out the rounded corners, where alpha does not depend on x alone. With a
            // radius of 5 in that example, y runs from 96 to 146.
            const bool in_band = v.pos.y >= shape.min.y + radius - 1e-3f && v.pos.y <= shape.max.y - radius + 1e-3f;
            if (in_band && v.pos.x >= shape.center().x - 1e-3f) row.push_back(v);
        }
        // The list's order says nothing about distance, so the vertices are sorted from the centre
        // outwards before neighbours are compared.
        std::sort(row.begin(), row.end(), [](const ImDrawVert& a, const ImDrawVert& b) { return a.pos.x < b.pos.x; });
        ASSERT_GE(row.size(), 2u) << c.name;
        // Holds even where the blur of 80 reaches 40 inwards on a shape only 50 tall: the middle
        // still has the full alpha of 160.
        EXPECT_EQ(alpha_of(row.front()), 160.0f) << c.name << ": full colour at the centre";
        EXPECT_NEAR(row.back().pos.x, outer.max.x, 1e-3) << c.name;
        // Without blur the edge is hard and keeps its full alpha, so there is no fade to check.
        if (c.shadow.blur > 0.0f) {
            EXPECT_EQ(alpha_of(row.back()), 0.0f) << c.name << ": nothing at the outer edge";
        }
        for (std::size_t i = 1; i < row.size(); ++i) {
            EXPECT_LE(alpha_of(row[i]), alpha_of(row[i - 1])) << c.name << ": alpha rises outwards at x " << row[i].pos.x;
        }
    }
}

}  // namespace
