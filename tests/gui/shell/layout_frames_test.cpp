// The main layout with its placeholder panels rendered headless at the
// smallest and the default window size and in plate-only mode, kept as
// artefacts, with probes on the regions' fills and the rails' hairlines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/shell/main_layout.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"

namespace {

struct LayoutEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return size; }
    void window_resized(framework::WindowSize s) override { size = s; }
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        gui::render_main_layout(context, plate_only, inputs, {}, requested);
    }
    void window_closed() override {}

    framework::WindowSize size{1180, 760};
    bool plate_only = false;
    gui::LayoutInputs inputs;
    std::optional<framework::WindowSize> requested;
};

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

Pixel at(const gui::ImageRgba& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

Pixel of(gui::Color32 c) { return {c.r, c.g, c.b, c.a}; }

gui::ImageRgba draw(LayoutEditor& editor, float w, float h, const std::string& name) {
    auto host = platform::HeadlessHost::create(editor, {w, h, 1.0f});
    if (!host) {
        ADD_FAILURE() << host.error();
        return {};
    }
    for (int i = 0; i < 4; ++i) {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    }
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    if (auto saved = (*host)->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
    return (*host)->read_pixels();
}

TEST(MainLayoutFrames, BothSizesAndPlateOnly) {
    const auto& pal = gui_theme::palette();
    struct Case {
        float w, h;
        bool meta;
        const char* name;
    };
    const Case cases[] = {
        {1080.0f, 700.0f, true, "layout_1080x700.png"},
        {1180.0f, 760.0f, false, "layout_1180x760.png"},
    };
    for (const Case& c : cases) {
        LayoutEditor editor;
        editor.inputs.meta_scope = c.meta;
        const gui::ImageRgba image = draw(editor, c.w, c.h, c.name);
        ASSERT_EQ(image.width, static_cast<std::uint32_t>(c.w)) << c.name;
        const auto W = static_cast<std::uint32_t>(c.w);
        const auto H = static_cast<std::uint32_t>(c.h);
        const std::uint32_t kb = c.meta ? 148 : 88;
        // The top bar's fill between the rails, clear of its placeholder.
        EXPECT_EQ(at(image, 40, 20), of(pal.bg_panel)) << c.name;
        // The keyboard strip, bg_deep, at its top edge (the height shown).
        EXPECT_EQ(at(image, 400, H - kb + 2), of(pal.bg_deep)) << c.name;
        // Each rail's hairline: gold at 0.18 over the rail's fill, brighter than it.
        const Pixel left_line = at(image, 21, 8);
        const Pixel left_fill = at(image, 19, 8);
        EXPECT_EQ(left_fill, of(pal.bg_deep)) << c.name;
        EXPECT_GT(left_line.r, left_fill.r) << c.name;
        const Pixel right_line = at(image, W - 22, 8);
        EXPECT_GT(right_line.r, at(image, W - 19, 8).r) << c.name;
    }

    LayoutEditor editor;
    editor.plate_only = true;
    const gui::ImageRgba image = draw(editor, 1180.0f, 760.0f, "layout_plate_only.png");
    ASSERT_EQ(image.width, 1180u);
    // No rails, no top bar: the corner pixels are the view's bg_deep.
    EXPECT_EQ(at(image, 21, 8), of(pal.bg_deep));
    EXPECT_EQ(at(image, 40, 20), of(pal.bg_deep));
}

}  // namespace
