// The icon glyphs' pictures, checked by regions: where each must have ink
// and where it must be empty.
#include "gui/icons.h"

#include <array>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

using gui::IconGlyph;

// Draws icon glyphs into a small 8-bit coverage buffer and judges them by mean ink over rectangles
// or pixel by pixel, so no reference images are needed. Each picture test gets its buffer from
// draw(), and the region checks pass it on to ink(). The last test draws nothing: it checks the
// lookup from text code points to glyphs. Region coordinates are pixel indices only while the side
// stays 32.
constexpr int SIDE = 32;
using Picture = std::array<std::uint8_t, SIDE * SIDE>;

// The buffer starts zeroed, so a pixel the rasteriser leaves alone counts as having no ink.
Picture draw(IconGlyph glyph) {
    Picture p{};
    gui::rasterise_icon(glyph, SIDE, SIDE, p.data(), SIDE);
    return p;
}

// Mean coverage 0..255 of the region [x0, x1) × [y0, y1), given in 1/32ths.
float ink(const Picture& p, int x0, int y0, int x1, int y1) {
    // The region must be non-empty, or the division is 0 / 0, and must lie within 0..32, since the
    // index is not checked. A full picture sums to 32 * 32 * 255 = 261120, which fits an int.
    int sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += p[static_cast<std::size_t>(y * SIDE + x)];
    return static_cast<float>(sum) / static_cast<float>((x1 - x0) * (y1 - y0));
}

TEST(IconsTest, PicturesHaveInkWhereTheirShapesAre) {
    struct Region {
        int x0, y0, x1, y1;
    };
    struct Case {
        const char* name;
        IconGlyph glyph;
        Region solid;  // mean coverage above 200
        Region empty;  // no coverage
    };
    const Case cases[] = {
        {"pause: left bar", IconGlyph::Pause, {8, 8, 12, 24}, {14, 0, 18, 32}},
        {"pause: right bar", IconGlyph::Pause, {20, 8, 24, 24}, {0, 0, 6, 32}},
        {"full screen: top-left corner", IconGlyph::FullScreen, {4, 4, 6, 12}, {10, 10, 22, 22}},
        {"full screen: bottom-right corner", IconGlyph::FullScreen, {20, 26, 26, 28}, {14, 0, 18, 32}},
        {"plus: crossing", IconGlyph::HeavyPlus, {13, 6, 19, 26}, {0, 0, 10, 10}},
        {"plus: arms", IconGlyph::HeavyPlus, {6, 13, 26, 19}, {22, 22, 32, 32}},
        {"magnifier: handle", IconGlyph::Magnifier, {24, 24, 26, 26}, {11, 11, 16, 16}},
        {"up triangle: base", IconGlyph::UpTriangle, {10, 20, 22, 23}, {0, 0, 32, 7}},
        {"down triangle: base", IconGlyph::DownTriangle, {10, 9, 22, 12}, {0, 25, 32, 32}},
        {"diamond: left tip", IconGlyph::ConcaveDiamond, {3, 15, 8, 17}, {12, 13, 20, 19}},
        {"diamond: top tip", IconGlyph::ConcaveDiamond, {15, 4, 17, 8}, {0, 0, 6, 6}},
        {"floppy: left side", IconGlyph::FloppyDisk, {4, 8, 6, 26}, {8, 13, 24, 16}},
        {"floppy: shutter", IconGlyph::FloppyDisk, {10, 5, 15, 11}, {0, 0, 3, 32}},
    };
    for (const Case& c : cases) {
        const Picture p = draw(c.glyph);
        // The bar of 200 leaves room for soft edges: the 4 x 16 pause bar needs a sum above 12800,
        // or at least 51 of its 64 pixels at full ink.
        EXPECT_GT(ink(p, c.solid.x0, c.solid.y0, c.solid.x1, c.solid.y1), 200.0f) << c.name;
        // Exact comparison works here: coverage is unsigned, so the mean is 0 only if no pixel in
        // the region has ink.
        EXPECT_EQ(ink(p, c.empty.x0, c.empty.y0, c.empty.x1, c.empty.y1), 0.0f) << c.name;
    }
}

TEST(IconsTest, TrianglesPointTheirWay) {
    const Picture up = draw(IconGlyph::UpTriangle);
    const Picture down = draw(IconGlyph::DownTriangle);
    // The upper half of ⏶ holds the narrow apex; ⏷ is its mirror image.
    EXPECT_LT(ink(up, 0, 0, SIDE, 16), ink(up, 0, 16, SIDE, SIDE));
    EXPECT_GT(ink(down, 0, 0, SIDE, 16), ink(down, 0, 16, SIDE, SIDE));
    // Only rows are flipped: row 0 of one picture must equal row 31 of the other, with x
    // unchanged.
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x)
            EXPECT_EQ(up[static_cast<std::size_t>(y * SIDE + x)], down[static_cast<std::size_t>((SIDE - 1 - y) * SIDE + x)])
                << x << "," << y;
}

TEST(IconsTest, EdgesAreAntiAliased) {
    // A stroke edge that falls inside a pixel gives a grey pixel.
    const Picture p = draw(IconGlyph::Magnifier);
    int grey_pixels = 0;
    for (std::uint8_t v : p) grey_pixels += (v > 0 && v < 255) ? 1 : 0;
    EXPECT_GT(grey_pixels, 10);
}

TEST(IconsTest, TextCodePointsFindTheirIcon) {
    struct Case {
        const char* name;
        char32_t code_point;
        std::optional<IconGlyph> glyph;
    };
    // The floppy has two entries because the written character, U+1F4BE, does not fit in 16 bits;
    // both must give one glyph.
    const Case cases[] = {
        {"pause", U'⏸', IconGlyph::Pause},
        {"full screen", U'⛶', IconGlyph::FullScreen},
        {"heavy plus", U'➕', IconGlyph::HeavyPlus},
        {"search", U'⌕', IconGlyph::Magnifier},
        {"up", U'⏶', IconGlyph::UpTriangle},
        {"down", U'⏷', IconGlyph::DownTriangle},
        {"diamond", U'⟡', IconGlyph::ConcaveDiamond},
        {"floppy as written", U'💾', IconGlyph::FloppyDisk},
        {"floppy as ImGui holds it", gui::FLOPPY_DISK_IMGUI, IconGlyph::FloppyDisk},
        {"a letter", U'A', std::nullopt},
        {"black star is a font's", U'★', std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::icon_for(c.code_point), c.glyph) << c.name;
}

}  // namespace
