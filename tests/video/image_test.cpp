/*
 * Checks the bilinear enlarging of square RGBA images and the writing of them as PNG files. Images
 * are flat byte vectors, four bytes a pixel, row after row, with the side length passed
 * separately. The enlarging tests work out expected pixels by hand and read single ones through
 * at(). The PNG tests go through real files and read them back with libpng, so that writer and
 * reader are not the same code.
 */
#include "video/image.h"
#include "support/scratch.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace video {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

std::vector<std::uint8_t> image_of(std::initializer_list<Pixel> pixels) {
    std::vector<std::uint8_t> out;
    for (const Pixel& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Pixel at(const std::vector<std::uint8_t>& image, std::uint32_t side, std::uint32_t x, std::uint32_t y) {
    // Widened before multiplying, so the index is worked out in size_t. For side 4, pixel (1, 2)
    // starts at byte (2 * 4 + 1) * 4 = 36.
    const std::size_t i = (std::size_t{y} * side + x) * 4;
    return {image[i], image[i + 1], image[i + 2], image[i + 3]};
}

TEST(Upscale, TwoToFourKeepsEdgesAndMixesThreeToOne) {
    // Columns differ in every channel; rows differ in the first only.
    const auto src = image_of({{10, 20, 0, 255}, {210, 100, 255, 55}, {50, 20, 0, 255}, {250, 100, 255, 55}});
    const auto out = upscale_bilinear(src, 2, 4);
    ASSERT_EQ(out.size(), 64u);
    struct Case {
        std::uint32_t x, y;
        Pixel p;
    };
    // Output column 1 has its centre at (1 + 0.5) * 2 / 4 - 0.5 = 0.25 in the source, hence 0.75 *
    // 10 + 0.25 * 210 = 60. Column 0 falls at -0.25 and is held at the edge, so corners keep their
    // exact colour. Rows work alike: (1, 1) adds a quarter of the row difference, 60 + 10 = 70.
    const Case cases[] = {
        {0, 0, {10, 20, 0, 255}},    {3, 0, {210, 100, 255, 55}}, {0, 3, {50, 20, 0, 255}},
        {3, 3, {250, 100, 255, 55}}, {1, 0, {60, 40, 64, 205}},   // 3:1 (63.75 rounds up)
        {2, 0, {160, 80, 191, 105}},                              // 1:3 (191.25 rounds down)
        {0, 1, {20, 20, 0, 255}},    {0, 2, {40, 20, 0, 255}},    {1, 1, {70, 40, 64, 205}},
    };
    for (const Case& c : cases) EXPECT_EQ(at(out, 4, c.x, c.y), c.p) << c.x << "," << c.y;
}

TEST(Upscale, OneColourStaysExactlyThatColour) {
    // Mostly uneven ratios, whose weights are not exact fractions. If they did not add up to one,
    // or the result were cut instead of rounded, 254 could come out as 253.
    for (const auto& [src, dst] : {std::pair{2u, 4u}, {3u, 7u}, {7u, 13u}, {100u, 257u}, {1u, 5u}}) {
        std::vector<std::uint8_t> image;
        for (std::uint32_t i = 0; i < src * src; ++i) image.insert(image.end(), {17, 99, 254, 128});
        const auto out = upscale_bilinear(image, src, dst);
        ASSERT_EQ(out.size(), std::size_t{dst} * dst * 4);
        for (std::uint32_t i = 0; i < dst * dst; ++i)
            ASSERT_EQ(at(out, dst, i % dst, i / dst), (Pixel{17, 99, 254, 128})) << src << "->" << dst << " at " << i;
    }
}

TEST(Upscale, HalvesRoundAwayFromZero) {
    // Column 1 of 2 -> 4 is 0.75 left + 0.25 right: 127.5, 124.5 and 0.5.
    const auto src = image_of({{110, 106, 0, 0}, {180, 180, 2, 0}, {110, 106, 0, 0}, {180, 180, 2, 0}});
    const auto out = upscale_bilinear(src, 2, 4);
    // 124.5 and 0.5 are the telling values: rounding halves to even would give 124 and 0, while
    // 127.5 gives 128 either way.
    EXPECT_EQ(at(out, 4, 1, 0), (Pixel{128, 125, 1, 0}));
}

TEST(Upscale, SameSizeIsUnchangedAndZeroIsEmpty) {
    std::vector<std::uint8_t> image(5 * 5 * 4);
    // The product wraps at 256, which spreads differing values over the channels, so a swapped
    // channel or row would show.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37);
    EXPECT_EQ(upscale_bilinear(image, 5, 5), image);
    EXPECT_TRUE(upscale_bilinear(image, 5, 0).empty());
}

TEST(WritePng, WritesAnRgbaFileThatReadsBackUnchanged) {
    const auto path = test_support::scratch_path("image_test.png");
    std::filesystem::remove(path);
    std::vector<std::uint8_t> image(7 * 7 * 4);
    // Alpha varies as well, so colours multiplied by alpha on the way would not read back equal.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // Over a longer file: truncated.
    std::ofstream(path) << std::string(100000, 'x');
    ASSERT_TRUE(write_png(path, image, 7));

    png_image read{};
    // libpng's simplified interface needs the version set, and the rest zeroed, before the first
    // call.
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str())) << read.message;
    EXPECT_EQ(read.width, 7u);
    EXPECT_EQ(read.height, 7u);
    EXPECT_EQ(read.format, PNG_FORMAT_RGBA);
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr)) << read.message;
    EXPECT_EQ(back, image);

    // 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mode is given only when a file is created; writing over the existing one would keep its
    // old mode.
    std::filesystem::remove(path);
    ASSERT_TRUE(write_png(path, image, 7));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    std::filesystem::remove(path);
}

TEST(WritePng, FailuresAreTexts) {
    // 16 bytes are a full 2 by 2 image, so only the path can be at fault.
    const auto no_folder = write_png("/nonexistent-folder/x.png", std::vector<std::uint8_t>(16), 2);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), std::strerror(ENOENT));
    // /dev/full opens normally and fails on writing, so this covers an error that comes after the
    // file was opened.
    const auto full = write_png("/dev/full", std::vector<std::uint8_t>(64 * 64 * 4, 7), 64);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), std::strerror(ENOSPC));
}

}  // namespace
}  // namespace video
