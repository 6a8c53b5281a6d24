// The embedded fonts and images: present under their names, with the sizes
// and colour types the editor expects, transparent where the view shows
// through, and reproduced byte for byte by the generator.
#include "assets/assets.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "gui/state/brand_textures.h"
#include "support/scratch.h"

namespace {

using gui::PngColour;

// One expected image. The name serves twice: as the key given to assets::image and, with ".png"
// added, as the file the generator must write.
struct ImageRow {
    const char* name;
    std::uint32_t width, height;
    PngColour colour;
};

// Shared by the decoding test and the generator test, so a row added here is checked by both. A
// knob strip's 32000 rows are 80 frames of 400.
const std::vector<ImageRow> IMAGES = {
    {"knob_strip", 400, 32000, PngColour::Rgba},
    {"knob_strip_mb", 400, 32000, PngColour::Rgba},
    {"brushed_metal", 512, 512, PngColour::Rgb},
    {"bordo_sfondo", 1483, 1425, PngColour::Rgba},
    {"bordo_lissajous", 1440, 1435, PngColour::Rgba},
    {"screw_0", 96, 96, PngColour::Rgba},
    {"screw_1", 96, 96, PngColour::Rgba},
    {"screw_2", 96, 96, PngColour::Rgba},
    {"screw_3", 96, 96, PngColour::Rgba},
    {"brand_orvenmark_symbol", 96, 96, PngColour::Rgba},
    {"brand_orvenmark_wordmark", 560, 193, PngColour::Rgba},
};

// A failed decode comes back as a default-made image, so callers assert a dimension before they
// index any pixels.
gui::ImageRgba decoded(const char* name) {
    auto png = gui::decode_png(assets::image(name));
    return png ? png->image : gui::ImageRgba{};
}

// Pixels are stored row by row, four bytes each, with alpha last: in a 96 wide image (2, 1) reads
// byte (96 + 2) * 4 + 3 = 395. Nothing checks the range, so x and y must lie inside the image.
std::uint8_t alpha_at(const gui::ImageRgba& image, std::uint32_t x, std::uint32_t y) {
    return image.pixels[(std::size_t{y} * image.width + x) * 4 + 3];
}

TEST(EmbeddedImages, EveryNameDecodesToItsSizeAndColourType) {
    for (const ImageRow& row : IMAGES) {
        const auto bytes = assets::image(row.name);
        // Must stay fatal: the signature comparison below reads eight bytes from bytes.begin()
        // whatever the size.
        ASSERT_GE(bytes.size(), 8u) << row.name;
        const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        EXPECT_TRUE(std::equal(signature, signature + 8, bytes.begin())) << row.name;
        const auto png = gui::decode_png(bytes);
        ASSERT_TRUE(png) << row.name;
        EXPECT_EQ(png->image.width, row.width) << row.name;
        EXPECT_EQ(png->image.height, row.height) << row.name;
        EXPECT_EQ(png->colour, row.colour) << row.name;
    }
    // One past the last screw: an unknown name gives an empty result instead of some other image.
    EXPECT_TRUE(assets::image("screw_4").empty());
    EXPECT_TRUE(assets::image("").empty());
}

TEST(EmbeddedFonts, EveryKeyHoldsItsTrueTypeFont) {
    struct Row {
        const char* key;
        const char* family;
    };
    const Row rows[] = {{"plex", "IBM Plex Sans"}, {"cinzel", "Cinzel"}, {"fallback", "DejaVu Sans"}};
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const Row& row : rows) {
        const auto bytes = assets::font(row.key);
        ASSERT_GE(bytes.size(), 4u) << row.key;
        const std::string tag(bytes.begin(), bytes.begin() + 4);
        // The explicit length 4 matters, because the tag begins with a zero byte and would
        // otherwise be read as an empty C string.
        EXPECT_TRUE(tag == std::string("\0\1\0\0", 4) || tag == "OTTO" || tag == "true") << row.key;
        FT_Face face = nullptr;
        // FreeType reads the face from this buffer without copying it, so the bytes have to
        // outlive the FT_Done_Face call below.
        ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0) << row.key;
        EXPECT_STREQ(face->family_name, row.family) << row.key;
        // Wrapping one side in std::string compares the characters; two plain const char* would
        // compare addresses. DejaVu Sans calls its regular style "Book".
        EXPECT_STREQ(face->style_name, row.key == std::string("fallback") ? "Book" : "Regular") << row.key;
        // Every letter of the wordmark and the ring text's separator.
        for (const char32_t ch : std::u32string(U"ORVENMARK SONVS \u00B7 abc")) {
            // FreeType returns glyph index 0 for a character the font does not map.
            EXPECT_NE(FT_Get_Char_Index(face, ch), 0u) << row.key << " lacks U+" << std::hex << int(ch);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    EXPECT_TRUE(assets::font("mono").empty());
}

// The border frames: fully transparent where the picture shows through,
// opaque frame around it. Fractions of the image side, as the view panel
// places them.
TEST(EmbeddedImages, BordersAreTransparentOverThePictureAndOpaqueAround) {
    struct Rect {
        double l, t, r, b;
    };
    // The scope frame is drawn over the square of side 1.45 s centred at the
    // picture's centre plus (3.5, 6) points; the picture is 0.93 s wide.
    const auto scope_picture = [](double s) {
        // Half the picture's width as a fraction of the frame's side: 0.465 / 1.45 = 0.3207, so
        // without the offset the window would run from 0.1793 to 0.8207.
        const double half = 0.5 * 0.93 / 1.45;
        // The offset is fixed in points, so its fraction grows as s shrinks: dx is 0.0048 at s =
        // 500 but 0.0110 at s = 220. It is subtracted below because the frame sits right of and
        // below the picture's centre, which puts the picture left of and above the frame's.
        const double dx = 3.5 / (1.45 * s), dy = 6.0 / (1.45 * s);
        return Rect{0.5 - half - dx, 0.5 - half - dy, 0.5 + half - dx, 0.5 + half - dy};
    };
    struct Case {
        const char* name;
        Rect window;
    };
    const Case cases[] = {
        {"bordo_sfondo", {0.1686, 0.1705, 0.8065, 0.8266}},
        {"bordo_lissajous at s = 500", scope_picture(500.0)},
        {"bordo_lissajous at the smallest s = 220", scope_picture(220.0)},
    };
    for (const Case& c : cases) {
        // The asset name is the label up to its first space. Without a space, find gives npos and
        // substr keeps the whole label.
        const std::string name = std::string(c.name).substr(0, std::string(c.name).find(' '));
        const gui::ImageRgba image = decoded(name.c_str());
        ASSERT_GT(image.width, 0u) << c.name;
        const double w = image.width, h = image.height;
        // Pixels whose centres lie a pixel or more inside the window.
        const auto x0 = static_cast<std::uint32_t>(std::ceil(c.window.l * w + 0.5));
        // Pixel x has its centre at x + 0.5, hence + 0.5 on the near side and - 1.5 on the far
        // side. For bordo_sfondo, 0.1686 * 1483 = 250.03 gives x0 = 251, and 0.8065 * 1483 =
        // 1196.04 gives x1 = 1194. Both ends are included in the loops.
        const auto x1 = static_cast<std::uint32_t>(std::floor(c.window.r * w - 1.5));
        const auto y0 = static_cast<std::uint32_t>(std::ceil(c.window.t * h + 0.5));
        const auto y1 = static_cast<std::uint32_t>(std::floor(c.window.b * h - 1.5));
        std::size_t visible = 0;
        for (std::uint32_t y = y0; y <= y1; ++y)
            for (std::uint32_t x = x0; x <= x1; ++x) visible += alpha_at(image, x, y) != 0;
        EXPECT_EQ(visible, 0u) << c.name << ": pixels of the window that are not fully transparent";

        // The frame, 0.04 of the side beyond each edge of the window, opaque.
        const auto mid_x = static_cast<std::uint32_t>(0.5 * (c.window.l + c.window.r) * w);
        const auto mid_y = static_cast<std::uint32_t>(0.5 * (c.window.t + c.window.b) * h);
        // One point per side. A -1 stands for the middle of the window on that axis; real
        // fractions here are all positive, so the sign alone tells them apart.
        const std::pair<double, double> frame_points[] = {
            {c.window.l - 0.04, -1}, {c.window.r + 0.04, -1}, {-1, c.window.t - 0.04}, {-1, c.window.b + 0.04}};
        for (const auto& [fx, fy] : frame_points) {
            const std::uint32_t x = fx < 0 ? mid_x : static_cast<std::uint32_t>(fx * w);
            const std::uint32_t y = fy < 0 ? mid_y : static_cast<std::uint32_t>(fy * h);
            EXPECT_EQ(alpha_at(image, x, y), 255) << c.name << " at (" << x << ", " << y << ")";
        }
        EXPECT_EQ(alpha_at(image, 0, 0), 0) << c.name << ": the frame's rounded corner";
    }
}

TEST(EmbeddedImages, ScrewsAreRoundHeadsWithFourDifferentSlots) {
    // Holds whole pixel buffers. Identical screws collapse into one entry, so a size of 4 means
    // that no two are equal.
    std::set<std::vector<std::uint8_t>> distinct;
    for (int n = 0; n < 4; ++n) {
        const std::string name = "screw_" + std::to_string(n);
        const gui::ImageRgba image = decoded(name.c_str());
        ASSERT_EQ(image.width, 96u) << name;
        std::size_t outside_visible = 0, opaque = 0;
        for (std::uint32_t y = 0; y < 96; ++y) {
            for (std::uint32_t x = 0; x < 96; ++x) {
                // Distance from the pixel's centre to the image's centre at (48, 48). The limit of
                // 46 leaves about two pixels beyond the head's radius for a soft edge.
                const double r = std::hypot(x + 0.5 - 48.0, y + 0.5 - 48.0);
                if (r > 46.0) outside_visible += alpha_at(image, x, y) != 0;
                opaque += alpha_at(image, x, y) == 255;
            }
        }
        EXPECT_EQ(outside_visible, 0u) << name << ": transparent outside the head";
        // A head of radius about 44 covers about 6000 pixels.
        EXPECT_GT(opaque, 5000u) << name;
        distinct.insert(image.pixels);
    }
    EXPECT_EQ(distinct.size(), 4u);
}

TEST(EmbeddedImages, BrushedMetalJoinsSeamlesslyWhenRepeated) {
    const gui::ImageRgba image = decoded("brushed_metal");
    ASSERT_EQ(image.width, 512u);
    const auto grey = [&](std::uint32_t x, std::uint32_t y) {
        // The decoded image has four bytes per pixel even though the PNG is Rgb; the fourth is
        // left out of the mean.
        const std::uint8_t* p = &image.pixels[(std::size_t{y} * 512 + x) * 4];
        return (p[0] + p[1] + p[2]) / 3.0;
    };
    // Mean step between neighbouring columns (rows) inside the tile versus
    // across its wrap-around edge.
    double inside_x = 0, seam_x = 0, inside_y = 0, seam_y = 0;
    // Each line has 511 inner steps but one seam step. Dividing the inner steps by 511 makes every
    // total a sum of 512 per-line values, so the limits below compare like with like.
    for (std::uint32_t i = 0; i < 512; ++i) {
        for (std::uint32_t k = 0; k + 1 < 512; ++k) {
            inside_x += std::fabs(grey(k + 1, i) - grey(k, i)) / 511.0;
            inside_y += std::fabs(grey(i, k + 1) - grey(i, k)) / 511.0;
        }
        seam_x += std::fabs(grey(0, i) - grey(511, i));
        seam_y += std::fabs(grey(i, 0) - grey(i, 511));
    }
    EXPECT_LT(seam_x, 1.5 * inside_x) << "left and right edges";
    EXPECT_LT(seam_y, 1.5 * inside_y) << "top and bottom edges";
    // Brushed horizontally: rows vary along x far less than across rows.
    EXPECT_LT(inside_x, 0.5 * inside_y);
}

TEST(EmbeddedImages, KnobStripsHoldEightyDifferentFramesOfARoundKnob) {
    for (const char* name : {"knob_strip", "knob_strip_mb"}) {
        const gui::ImageRgba image = decoded(name);
        ASSERT_EQ(image.height, 32000u) << name;
        std::set<std::vector<std::uint8_t>> frames;
        for (std::uint32_t f = 0; f < 80; ++f) {
            // The strip is exactly one frame wide, so a frame is one unbroken run of 400 * 400 * 4
            // = 640000 bytes and frame f starts at f * 640000.
            const auto begin = image.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{f} * 400 * 400 * 4);
            frames.insert(std::vector<std::uint8_t>(begin, begin + 400 * 400 * 4));
            // Round: the frame's corners are transparent, its centre opaque.
            EXPECT_EQ(alpha_at(image, 0, f * 400), 0) << name << " frame " << f;
            EXPECT_EQ(alpha_at(image, 399, f * 400 + 399), 0) << name << " frame " << f;
            EXPECT_EQ(alpha_at(image, 200, f * 400 + 200), 255) << name << " frame " << f;
        }
        EXPECT_EQ(frames.size(), 80u) << name << ": every frame shows another pointer angle";
    }
    // Each strip could pass the loop above on its own even if both names held the same picture.
    EXPECT_NE(decoded("knob_strip").pixels, decoded("knob_strip_mb").pixels);
}

TEST(EmbeddedImages, BrandImagesStandOnATransparentBackground) {
    for (const char* name : {"brand_orvenmark_symbol", "brand_orvenmark_wordmark"}) {
        const gui::ImageRgba image = decoded(name);
        ASSERT_GT(image.width, 0u) << name;
        std::size_t opaque = 0;
        // Steps through the alpha bytes only, counting those above 200 so that faint edge pixels
        // do not count as drawn.
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) opaque += image.pixels[i] > 200;
        EXPECT_EQ(alpha_at(image, 0, 0), 0) << name;
        EXPECT_EQ(alpha_at(image, image.width - 1, image.height - 1), 0) << name;
        // Size / 4 is the number of pixels. For the 96 x 96 symbol that is 9216, so the count must
        // lie above 184 and below 4608.
        EXPECT_GT(opaque, image.pixels.size() / 4 / 50) << name << ": at least 2 % is drawn";
        EXPECT_LT(opaque, image.pixels.size() / 4 / 2) << name << ": mostly background";
    }
}

TEST(TextureGenerator, RegeneratesTheEmbeddedImagesByteForByte) {
    const std::filesystem::path out =
        test_support::scratch_path("tsl2_texture_gen");
    // Cleared first, so that files left by an earlier run cannot pass for this run's output.
    std::filesystem::remove_all(out);
    // Arguments are the output directory and the Cinzel font file; the single quotes keep paths
    // with spaces in one piece.
    const std::string command = std::string("'") + TSL2_TEXTURE_GEN + "' '" + out.string() + "' '" + TSL2_SOURCE_DIR +
                                "/assets/fonts/Cinzel-Regular.ttf'";
    // A failure here leaves the test at once and skips the cleanup at the end; the next run clears
    // the directory itself.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const ImageRow& row : IMAGES) {
        std::ifstream file(out / (std::string(row.name) + ".png"), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        const auto embedded = assets::image(row.name);
        // The four-iterator form also compares lengths. A file that was not written reads as no
        // bytes and so fails against a non-empty embedded image, as does a truncated one.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), embedded.begin(), embedded.end())) << row.name;
    }
    std::filesystem::remove_all(out);
}

}  // namespace
