// The drawer summaries' face, baked as the editor bakes it: a zero whose
// middle is empty, so "2000 Hz" cannot read as "2888 Hz".
#include "gui/widgets/drawer.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include "gui_theme/theme.h"
#include "widget_harness.h"

namespace {

// Mean coverage of the middle third of a glyph's columns over its rows from
// 35 % to 65 % of its height.
double middle_ink(const ImFontGlyph& g) {
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    const float x0 = g.U0 * static_cast<float>(w);
    const float x1 = g.U1 * static_cast<float>(w);
    const float y0 = g.V0 * static_cast<float>(h);
    const float y1 = g.V1 * static_cast<float>(h);
    const int cx0 = static_cast<int>(x0 + (x1 - x0) / 3.0f + 0.5f);
    const int cx1 = static_cast<int>(x0 + 2.0f * (x1 - x0) / 3.0f + 0.5f);
    const int cy0 = static_cast<int>(y0 + 0.35f * (y1 - y0) + 0.5f);
    const int cy1 = static_cast<int>(y0 + 0.65f * (y1 - y0) + 0.5f);
    double sum = 0.0;
    int n = 0;
    for (int y = cy0; y < std::max(cy1, cy0 + 1); ++y) {
        for (int x = cx0; x < std::max(cx1, cx0 + 1); ++x) {
            sum += pixels[y * w + x];
            ++n;
        }
    }
    return sum / n;
}

TEST(DrawerSummary, ItsZeroHasAnEmptyMiddleUnlikeItsEight) {
    widget_test::Harness h;
    gui_theme::install_fonts(h.context);
    // One pass asks for the face, the next bakes it.
    for (int i = 0; i < 3; ++i) h.pass([](gui::Context& c) { c.fonts().font(gui::DRAWER_SUMMARY_FONT); });
    h.context.make_current();
    ImFont* font = h.context.fonts().font(gui::DRAWER_SUMMARY_FONT);
    ASSERT_NE(font, nullptr);
    const ImFontGlyph* zero = font->FindGlyphNoFallback('0');
    const ImFontGlyph* eight = font->FindGlyphNoFallback('8');
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(eight, nullptr);
    const double zero_ink = middle_ink(*zero);
    const double eight_ink = middle_ink(*eight);
    EXPECT_GT(eight_ink, 60.0) << "the eight's waist crosses its middle";
    EXPECT_LT(zero_ink, 0.4 * eight_ink) << "a dotted or filled zero reads as an eight";
}

}  // namespace
