// The editor's whole frame rendered headless, saved as PNG for CI, and
// probed in both palettes: the window fill, and the plaque's light-adding
// highlight line over its fill.
#include "platform/headless_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "platform/png_file.h"

namespace {

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

Pixel pixel_at(const gui::ImageRgba& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

Pixel opaque(gui::Color32 c) { return {c.r, c.g, c.b, c.a}; }

struct EditorFrame {
    gui::ImageRgba image;
    std::string png_path;
};

// The editor of a fresh plug-in instance at 1180 × 760 points, after the
// passes that load its fonts and textures.
EditorFrame draw_editor_frame(bool is_navy, const std::string& png_name) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    auto& tesselune_editor = static_cast<lib::TesseluneEditor&>(*editor);
    tesselune_editor.state().prefs.theme_navy = is_navy;
    auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
    if (!host) {
        ADD_FAILURE() << host.error();
        return {};
    }
    for (int passes = 0, ticks = 0; passes < 3 && ticks < 12; ++ticks) {
        (*host)->advance_clock(1.0 / 60.0);
        if ((*host)->tick()) ++passes;
    }
    EditorFrame frame;
    frame.image = (*host)->read_pixels();
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    frame.png_path = (folder / png_name).string();
    if (auto saved = (*host)->save_png(frame.png_path); !saved) ADD_FAILURE() << saved.error();
    return frame;
}

struct PaletteCase {
    const char* name;
    bool is_navy;
    const gui_theme::ThemePalette* palette;
};

const PaletteCase PALETTES[] = {
    {"NAVY", true, &gui_theme::NAVY},
    {"AUREO", false, &gui_theme::AUREO},
};

TEST(EditorFrameHeadless, DrawsBothPalettesWithFillAndPlaqueHighlight) {
    Pixel fills[2];
    for (int i = 0; i < 2; ++i) {
        const PaletteCase& c = PALETTES[i];
        const EditorFrame frame = draw_editor_frame(c.is_navy, std::string("editor_frame_") + c.name + ".png");
        ASSERT_EQ(frame.image.width, 1180u) << c.name;
        ASSERT_EQ(frame.image.height, 760u) << c.name;
        EXPECT_TRUE(std::filesystem::file_size(frame.png_path) > 0) << c.name;

        // The left rail and the bare strip under the panels show the window fill.
        const Pixel bg_deep = opaque(c.palette->bg_deep);
        EXPECT_EQ(pixel_at(frame.image, 10, 400), bg_deep) << c.name << ": left rail";
        EXPECT_EQ(pixel_at(frame.image, 1170, 400), bg_deep) << c.name << ": right rail";
        fills[i] = pixel_at(frame.image, 10, 400);

        // Each plaque: scan a column down from the top bar for the highlight,
        // the first row brighter in every channel than the flat fill right
        // under it. The 1-point line straddles two pixel rows, so it only
        // partly covers this row: #2E2E2E07 adds up to 0x2E per channel, and
        // blended straight (alpha × colour) it would add almost nothing.
        for (const std::uint32_t x : {150u, 1000u}) {
            std::optional<std::uint32_t> highlight;
            for (std::uint32_t y = 30; y < 60 && !highlight; ++y) {
                const Pixel p = pixel_at(frame.image, x, y);
                const Pixel f = pixel_at(frame.image, x, y + 1);
                const bool is_flat_below = f == pixel_at(frame.image, x, y + 2) && f == pixel_at(frame.image, x, y + 3);
                if (is_flat_below && p.r > f.r && p.g > f.g && p.b > f.b) highlight = y;
            }
            ASSERT_TRUE(highlight.has_value()) << c.name << ": no highlight row in column " << x;
            const Pixel line = pixel_at(frame.image, x, *highlight);
            const Pixel fill = pixel_at(frame.image, x, *highlight + 1);
            EXPECT_EQ(fill.a, 255) << c.name;
            for (const auto& [name, added] : {std::pair{"red", line.r - fill.r}, std::pair{"green", line.g - fill.g},
                                             std::pair{"blue", line.b - fill.b}}) {
                EXPECT_GE(added, 10) << c.name << ", column " << x << ", row " << *highlight << ", " << name;
                EXPECT_LE(added, 0x2E) << c.name << ", column " << x << ", row " << *highlight << ", " << name;
            }
        }
    }
    EXPECT_NE(fills[0], fills[1]) << "NAVY and AUREO fill the window alike";
}

TEST(PngFile, RefusesAnImageWhosePixelsDoNotMatchItsSize) {
    struct Case {
        const char* name;
        gui::ImageRgba image;
    };
    const Case cases[] = {
        {"empty", {0, 0, {}}},
        {"short pixel buffer", {2, 2, std::vector<std::uint8_t>(12, 255)}},
    };
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        const auto written = platform::write_png((folder / "refused.png").string(), c.image);
        EXPECT_FALSE(written.has_value()) << c.name;
    }
    const auto unwritable = platform::write_png("/nonexistent-folder/frame.png", {1, 1, {1, 2, 3, 4}});
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_NE(unwritable.error().find("/nonexistent-folder/frame.png"), std::string::npos) << unwritable.error();
}

}  // namespace
