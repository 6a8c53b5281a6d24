// The painted icons: the full-screen icon is its four corner brackets, with
// nothing drawn between them, and no glyph of a font stands in for it.
#include "gui/widgets/vector_icons.h"

#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>

#include "widget_harness.h"

namespace {

// The vertices `icon` adds to the window's draw list, centred on (50, 50).
std::vector<ImVec2> icon_vertices(std::uint8_t icon) {
    widget_test::Harness h;
    std::vector<ImVec2> out;
    h.pass([&](gui::Context& c) {
        gui::Painter p = gui::Painter::current(c);
        ImDrawList* list = p.draw_list();
        const int before = list->VtxBuffer.Size;
        gui::draw_nav_icon(p, gui::Rect{{38.0f, 40.0f}, {62.0f, 60.0f}}, icon, gui::Color32::from_rgb(255, 255, 255));
        for (int i = before; i < list->VtxBuffer.Size; ++i) out.push_back(list->VtxBuffer[i].pos);
    });
    return out;
}

TEST(VectorIcons, FullScreenIsFourCornerBracketsWithAnEmptyMiddle) {
    const std::vector<ImVec2> v = icon_vertices(14);
    ASSERT_FALSE(v.empty());
    int corners[4] = {};
    for (const ImVec2& p : v) {
        const float dx = p.x - 50.0f;
        const float dy = p.y - 50.0f;
        EXPECT_FALSE(std::fabs(dx) < 2.0f && std::fabs(dy) < 1.0f) << "ink in the middle at " << p.x << ", " << p.y;
        EXPECT_LE(std::fabs(dx), 8.0f);
        EXPECT_LE(std::fabs(dy), 7.0f);
        if (std::fabs(dx) > 2.0f && std::fabs(dy) > 1.0f) ++corners[(dx > 0 ? 1 : 0) + (dy > 0 ? 2 : 0)];
    }
    for (int k = 0; k < 4; ++k) EXPECT_GT(corners[k], 0) << "corner " << k;
}

}  // namespace
