// The widget sheet drawn headless and kept as build/artefacts/widget_sheet.png,
// with pixel probes on what the drawing rules fix: the meter's colours on
// either side of 0.85, the dimmed meter, and the META gem's offset.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/headless_host.h"
#include "widget_sheet.h"

namespace {

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

Pixel at(const gui::ImageRgba& image, float x, float y) {
    const auto ix = static_cast<std::size_t>(x);
    const auto iy = static_cast<std::size_t>(y);
    const std::size_t i = (iy * image.width + ix) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

Pixel of(gui::Color32 c) { return {c.r, c.g, c.b, c.a}; }

TEST(WidgetSheet, RendersEveryWidgetAndTheProbedDetails) {
    widget_sheet::SheetEditor editor;
    auto host = platform::HeadlessHost::create(editor, {widget_sheet::WIDTH, widget_sheet::HEIGHT, 1.0f});
    ASSERT_TRUE(host.has_value()) << host.error();
    // Passes that bake the fonts and upload the textures.
    for (int i = 0; i < 4; ++i) {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    }
    // The strips and screws are loaded, so the sheet shows both kinds of knob and bezel.
    EXPECT_TRUE(editor.state.tex_knob_strip);
    EXPECT_EQ(editor.state.tex_screws.size(), 4u);
    const gui::ImageRgba image = (*host)->read_pixels();
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    const auto saved = (*host)->save_png((folder / "widget_sheet.png").string());
    ASSERT_TRUE(saved.has_value()) << saved.error();

    const auto& pal = gui_theme::palette();
    // Meter bars, probed 10 points above their bottom, in their middle column.
    const auto meter_probe = [&](std::size_t i) {
        const float x = widget_sheet::METER_ROW.x + widget_sheet::METER_STEP * static_cast<float>(i) + 6.0f;
        return at(image, x, widget_sheet::METER_ROW.y + widget_sheet::METER_H - 10.0f);
    };
    EXPECT_EQ(meter_probe(0), of(pal.bg_deep)) << "silence leaves the trough empty";
    EXPECT_EQ(meter_probe(3), of(pal.cyan)) << "just under 0.85 of the travel";
    EXPECT_EQ(meter_probe(4), of(pal.red)) << "just over 0.85";
    EXPECT_EQ(meter_probe(5), of(pal.red)) << "0 dB";
    // The dimmed colour is translucent (premultiplied): over the trough.
    const gui::Color32 dim = pal.ink_dim.linear_multiply(0.5f);
    const auto over = [&](std::uint8_t s, std::uint8_t d) { return s + d * (255 - dim.a) / 255; };
    const Pixel dimmed = meter_probe(7);
    const Pixel want{over(dim.r, pal.bg_deep.r), over(dim.g, pal.bg_deep.g), over(dim.b, pal.bg_deep.b), 255};
    EXPECT_NEAR(dimmed.r, want.r, 1) << "dimmed at 0 dB";
    EXPECT_NEAR(dimmed.g, want.g, 1);
    EXPECT_NEAR(dimmed.b, want.b, 1);
    // 0 dB fills 60/66 of the travel: just above the bar's top is trough.
    const float travel = widget_sheet::METER_H - 3.0f;
    const float bottom = widget_sheet::METER_ROW.y + widget_sheet::METER_H - 1.5f;
    const float x5 = widget_sheet::METER_ROW.x + widget_sheet::METER_STEP * 5.0f + 6.0f;
    EXPECT_EQ(at(image, x5, bottom - travel * 60.0f / 66.0f + 2.0f), of(pal.red));
    EXPECT_EQ(at(image, x5, bottom - travel * 60.0f / 66.0f - 3.0f), of(pal.bg_deep));
    const float x6 = widget_sheet::METER_ROW.x + widget_sheet::METER_STEP * 6.0f + 6.0f;
    EXPECT_EQ(at(image, x6, bottom - travel + 3.0f), of(pal.red)) << "+6 dB fills it";

    // The gem: 4 right and 4 up of the control's top-left corner, violet
    // inside its 2.3 disc and not 5 points away.
    const gui::Rect control = editor.sheet.gem_control;
    const ImVec2 gem{control.min.x + 4.0f, control.min.y - 4.0f};
    EXPECT_EQ(at(image, gem.x, gem.y), of(pal.violet));
    EXPECT_EQ(at(image, gem.x - 1.0f, gem.y - 1.0f), of(pal.violet));
    EXPECT_NE(at(image, gem.x + 5.0f, gem.y), of(pal.violet));
    EXPECT_NE(at(image, gem.x, gem.y - 5.0f), of(pal.violet));

    // The power glow shows around the button that is on and not around the other.
    const ImVec2 off{widget_sheet::POWER_ROW.x + 15.0f, widget_sheet::POWER_ROW.y + 13.0f};
    const ImVec2 on{off.x + 42.0f, off.y};
    const Pixel ring_off = at(image, off.x + 12.2f, off.y);
    const Pixel ring_on = at(image, on.x + 12.2f, on.y);
    EXPECT_GT(ring_on.b, ring_off.b) << "cyan glow rings";
}

}  // namespace
