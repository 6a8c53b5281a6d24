// The shared PNG loader: the colour-type table, the size limit and the
// film-strip layout.
#include "gui/state/brand_textures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/context.h"
#include "gui/png_encode.h"

namespace {

using gui::DecodedPng;
using gui::ImageRgba;
using gui::PngColour;
using gui::StripLayout;
using Bytes = std::vector<std::uint8_t>;

// Turns packed RGB into the RGBA expected from the decoder: {1, 2, 3} becomes {1, 2, 3, 255}. The
// length must be a multiple of 3, since each step reads three bytes without a check.
Bytes with_255_alpha(const Bytes& rgb) {
    Bytes out;
    for (std::size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return out;
}

// Fills n bytes with start, start + 7, start + 14 and so on, wrapping at 256. As 7 and 256 share
// no factor, a value returns only after 256 bytes. The 27 bytes of counting(27, 3) run from 3 to
// 185 and all differ, so a swapped sample or row shows.
Bytes counting(std::size_t n, std::uint8_t start) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i * 7);
    return out;
}

// Each picture is encoded, decoded again and compared byte by byte with RGBA written out by hand.
// The reported colour type must still be that of the file, although the pixels come back as RGBA.
TEST(PngLoader, ConvertsEachColourTypeOfTheTableToRgba) {
    const Bytes rgb_3x3 = counting(27, 3);
    struct Case {
        const char* name;
        // The values in order are width, height, colour type, bits per sample, whether it is
        // interlaced, the raw samples and the palette, which stays empty except for indexed
        // pictures.
        test_png::Picture picture;
        PngColour colour;
        Bytes rgba;
    };
    // Gray is copied into the three colours, so 200 with alpha 128 becomes 200, 200, 200, 128. The
    // colours are not multiplied by alpha at this stage: 10 with alpha 0 keeps its 10s.
    const std::vector<Case> cases = {
        {"gray is opaque gray", {2, 2, PNG_COLOR_TYPE_GRAY, 8, false, {10, 200, 0, 255}, {}}, PngColour::Gray,
         {10, 10, 10, 255, 200, 200, 200, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"gray with alpha keeps its alpha",
         {2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {10, 0, 200, 128, 0, 255, 255, 7}, {}}, PngColour::GrayAlpha,
         {10, 10, 10, 0, 200, 200, 200, 128, 0, 0, 0, 255, 255, 255, 255, 7}},
        {"rgb is opaque", {2, 2, PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 250, 251, 252}, {}},
         PngColour::Rgb, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 250, 251, 252, 255}},
        {"rgba unchanged",
         {2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {1, 2, 3, 0, 4, 5, 6, 50, 7, 8, 9, 128, 250, 251, 252, 255}, {}},
         PngColour::Rgba, {1, 2, 3, 0, 4, 5, 6, 50, 7, 8, 9, 128, 250, 251, 252, 255}},
        {"interlaced rgb decodes to the full frame", {3, 3, PNG_COLOR_TYPE_RGB, 8, true, rgb_3x3, {}}, PngColour::Rgb,
         with_255_alpha(rgb_3x3)},
    };
    for (const Case& c : cases) {
        const Bytes png = test_png::encode(c.picture);
        // An empty result means the encoder failed; stopping here keeps that apart from a fault in
        // the decoder.
        ASSERT_FALSE(png.empty()) << c.name;
        const std::optional<DecodedPng> decoded = gui::decode_png(png);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->colour, c.colour) << c.name;
        EXPECT_EQ(decoded->image.width, c.picture.width) << c.name;
        EXPECT_EQ(decoded->image.height, c.picture.height) << c.name;
        EXPECT_EQ(decoded->image.pixels, c.rgba) << c.name;
    }
}

// Unsupported formats and broken files must both give an empty result. The truncated and the
// damaged file are made from one small picture that encodes properly, so only the damage can be
// the reason for refusal.
TEST(PngLoader, RefusesWhatTheTableDoesNotCover) {
    const Bytes valid = test_png::encode({2, 2, PNG_COLOR_TYPE_RGB, 8, false, counting(12, 1), {}});
    ASSERT_FALSE(valid.empty());
    Bytes truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2));
    Bytes bad_crc = valid;
    // A PNG ends with a 12-byte end chunk, preceded by the 4-byte checksum of the image data, so
    // the twentieth byte from the end is still data. XOR with a nonzero value always changes it,
    // and the checksum no longer matches.
    bad_crc[bad_crc.size() - 20] ^= 0x5A;  // inside the image data chunk
    Bytes garbage(64);
    // A fixed formula gives the same bytes in each run. They begin 11, 48, which is not how a PNG
    // signature starts.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);

    struct Case {
        const char* name;
        Bytes png;
    };
    // At 16 bits a sample takes two bytes, so one RGB pixel needs six. At 4 bits two gray pixels
    // share a byte: 0x3C holds 3 and 12.
    const std::vector<Case> cases = {
        {"indexed colour",
         test_png::encode({2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1}, {{255, 0, 0}, {0, 0, 255}}})},
        {"16-bit rgb", test_png::encode({1, 1, PNG_COLOR_TYPE_RGB, 16, false, {1, 2, 3, 4, 5, 6}, {}})},
        {"16-bit gray", test_png::encode({1, 1, PNG_COLOR_TYPE_GRAY, 16, false, {1, 2}, {}})},
        {"4-bit gray", test_png::encode({2, 1, PNG_COLOR_TYPE_GRAY, 4, false, {0x3C}, {}})},
        {"garbage bytes", garbage},
        {"no bytes", {}},
        {"truncated file", truncated},
        {"damaged image data", bad_crc},
    };
    for (const Case& c : cases) {
        // Only "no bytes" is meant to be empty. If another fixture failed to encode, its empty
        // array would be refused as well and the case would pass for the wrong reason. The name is
        // made a std::string so that the text is compared, not the pointers.
        if (std::string(c.name) != "garbage bytes" && std::string(c.name) != "no bytes") {
            ASSERT_FALSE(c.png.empty()) << c.name << ": the fixture failed to encode";
        }
        EXPECT_FALSE(gui::decode_png(c.png)) << c.name;
    }
}

// Images with pixel (x, y) = pattern(x, y).
ImageRgba patterned(std::uint32_t w, std::uint32_t h, const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& pattern) {
    ImageRgba image{w, h, {}};
    // The width is widened first so that the whole product is computed in size_t rather than in 32
    // bits.
    image.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto p = pattern(x, y);
            // Pixels lie row after row, four bytes each: in an image 3 wide, pixel (1, 2) starts
            // at byte (2 * 3 + 1) * 4 = 28.
            std::copy(p.begin(), p.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + x) * 4));
        }
    }
    return image;
}

// The block side f is the longer side divided by 8192, rounded up: 16384 gives 2, 24577 gives 4
// and 20000 gives 3. Each output pixel is the truncated mean of an f by f block, and an image with
// a side shorter than f is left as it is.
TEST(PngLoader, ReducesImagesAboveTheSizeLimitByBoxAveraging) {
    using Px = std::array<std::uint8_t, 4>;
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::function<Px(std::uint32_t, std::uint32_t)> source;
        std::uint32_t out_w, out_h;
        // The expected output pixel, worked out from the source pattern.
        std::function<Px(std::uint32_t, std::uint32_t)> expected;
    };
    const std::vector<Case> cases = {
        // f = 2: each output pixel averages columns 2X, 2X+1 and rows 2Y, 2Y+1.
        // red 0/255 -> 127.5, green 1/100 -> 50.5, both truncated; blue x mod
        // 256 -> 2X mod 256 + 0.5; alpha 0,60 | 120,180 by row pairs.
        {"16384 x 100 halves", 16384, 100,
         [](std::uint32_t x, std::uint32_t y) {
             return Px{static_cast<std::uint8_t>(x % 2 ? 255 : 0), static_cast<std::uint8_t>(y % 2 ? 100 : 1),
                       static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>((y % 4) * 60)};
         },
         8192, 50,
         [](std::uint32_t x, std::uint32_t y) {
             // Blue pairs never straddle the wrap, because 256 is even: columns 254 and 255
             // average 254.5, which becomes 254. Alpha is (0 + 60) / 2 = 30 on even output rows
             // and (120 + 180) / 2 = 150 on odd ones.
             return Px{127, 50, static_cast<std::uint8_t>((2 * x) % 256), static_cast<std::uint8_t>(y % 2 ? 150 : 30)};
         }},
        // Just over the limit: f = 2.
        {"8193 x 4 halves", 8193, 4, [](std::uint32_t x, std::uint32_t) { return Px{static_cast<std::uint8_t>(x % 2 ? 3 : 0), 9, 9, 9}; },
         4096, 2, [](std::uint32_t, std::uint32_t) { return Px{1, 9, 9, 9}; }},
        // f = 4 (24577 > 3 * 8192); the last column and row lie beyond
        // (W div f) * f and (H div f) * f and must not leak in.
        {"24577 x 9 quarters, remainder ignored", 24577, 9,
         [](std::uint32_t x, std::uint32_t y) {
             // Blocks of 4 cover columns 0 to 24575 and rows 0 to 7, which leaves exactly this
             // column and this row outside.
             const bool beyond = x == 24576 || y == 8;
             // One column in four holds 40, so a block of 16 pixels sums to 160 and averages 10.
             // Any of the 255s leaking in would raise the result.
             return beyond ? Px{255, 255, 255, 255} : Px{static_cast<std::uint8_t>(x % 4 == 3 ? 40 : 0), 0, 0, 16};
         },
         6144, 2, [](std::uint32_t, std::uint32_t) { return Px{10, 0, 0, 16}; }},
        {"8192 x 8192 kept", 8192, 8192, [](std::uint32_t x, std::uint32_t y) { return Px{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255}; },
         8192, 8192, [](std::uint32_t x, std::uint32_t y) { return Px{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255}; }},
        // f = 3, but a side of 2 is shorter than f: kept at full size.
        {"20000 x 2 kept", 20000, 2, [](std::uint32_t x, std::uint32_t y) { return Px{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y), 1, 2}; },
         20000, 2, [](std::uint32_t x, std::uint32_t y) { return Px{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y), 1, 2}; }},
    };
    for (const Case& c : cases) {
        const ImageRgba out = gui::reduce_image(patterned(c.w, c.h, c.source));
        ASSERT_EQ(out.width, c.out_w) << c.name;
        ASSERT_EQ(out.height, c.out_h) << c.name;
        // The loop below reads straight from this array, so a wrong length has to stop the test
        // before an index runs past its end.
        ASSERT_EQ(out.pixels.size(), std::size_t{c.out_w} * c.out_h * 4) << c.name;
        int mismatches = 0;
        // Both loops stop after five mismatches. The largest case has over 67 million pixels, and
        // one wrong rule could otherwise report nearly every one of them.
        for (std::uint32_t y = 0; y < out.height && mismatches < 5; ++y) {
            for (std::uint32_t x = 0; x < out.width && mismatches < 5; ++x) {
                const auto want = c.expected(x, y);
                const std::uint8_t* got = &out.pixels[(std::size_t{y} * out.width + x) * 4];
                for (int k = 0; k < 4; ++k) {
                    if (got[k] != want[static_cast<std::size_t>(k)]) {
                        ADD_FAILURE() << c.name << ": pixel (" << x << ", " << y << ") channel " << k << " is "
                                      << int{got[k]} << ", expected " << int{want[static_cast<std::size_t>(k)]};
                        ++mismatches;
                        // Only the first wrong channel of a pixel is reported, so the limit of
                        // five counts pixels and not channels.
                        break;
                    }
                }
            }
        }
    }
}

// The loader reduces large images while reading them: it must give what a
// whole decode followed by the size limit gives, for every colour type, the
// remainders past the last whole block, and files read whole (interlaced).
TEST(PngLoader, ReducingWhileReadingGivesTheWholeDecodeReduced) {
    // Noise, so that every row, the last one too, takes its own compressed bytes.
    const auto samples = [](std::uint32_t w, std::uint32_t h, std::size_t channels) {
        Bytes out(std::size_t{w} * h * channels);
        // An xorshift generator must not start at zero, because it would then stay there. The seed
        // is the same for each call, so the pictures are the same in every run.
        std::uint32_t x = 2463534242u;
        for (std::uint8_t& b : out) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // The top eight of the 32 bits become the sample.
            b = static_cast<std::uint8_t>(x >> 24);
        }
        return out;
    };
    struct Case {
        const char* name;
        test_png::Picture picture;
        std::uint32_t out_w, out_h;
    };
    // The 16386 wide picture is just past 2 * 8192, so f is 3 and its 7 rows give 2 whole blocks
    // with one row over. In the tall strip the height sets f: 24577 gives 4, so 9 columns become 2
    // and the rows 6144. The last two pictures must come through at full size.
    const std::vector<Case> cases = {
        {"rgba halves", {16384, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, samples(16384, 6, 4), {}}, 8192, 3},
        {"rgb thirds, a row and a column left over",
         {16386, 7, PNG_COLOR_TYPE_RGB, 8, false, samples(16386, 7, 3), {}}, 5462, 2},
        {"gray quarters down a tall strip", {9, 24577, PNG_COLOR_TYPE_GRAY, 8, false, samples(9, 24577, 1), {}}, 2,
         6144},
        {"gray with alpha halves", {8193, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, samples(8193, 5, 2), {}}, 4096, 2},
        {"interlaced rgba halves", {16384, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, samples(16384, 4, 4), {}}, 8192, 2},
        {"a side shorter than f is kept", {20000, 2, PNG_COLOR_TYPE_RGB, 8, false, samples(20000, 2, 3), {}}, 20000,
         2},
        {"within the limit is kept", {30, 20, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, samples(30, 20, 4), {}}, 30, 20},
    };
    for (const Case& c : cases) {
        const Bytes png = test_png::encode(c.picture);
        ASSERT_FALSE(png.empty()) << c.name;
        // Not const, because its image is moved into reduce_image below. The colour stays behind
        // and is still compared afterwards.
        std::optional<DecodedPng> whole = gui::decode_png(png);
        ASSERT_TRUE(whole) << c.name;
        const ImageRgba expected = gui::reduce_image(std::move(whole->image));
        const std::optional<DecodedPng> streamed = gui::decode_png_reduced(png);
        ASSERT_TRUE(streamed) << c.name;
        EXPECT_EQ(streamed->colour, whole->colour) << c.name;
        EXPECT_EQ(streamed->image.width, c.out_w) << c.name;
        EXPECT_EQ(streamed->image.height, c.out_h) << c.name;
        EXPECT_EQ(expected.width, c.out_w) << c.name;
        // Vector equality covers the length too, so together with the equal widths it also settles
        // the height of the expected image.
        EXPECT_TRUE(streamed->image.pixels == expected.pixels) << c.name;

        // Cut short inside the image data, early or in the last rows (past
        // the last whole block): refused, as by the whole decode.
        for (const std::size_t kept : {png.size() * 2 / 3, png.size() - 200}) {
            const Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(kept));
            EXPECT_FALSE(gui::decode_png(truncated)) << c.name << ", " << kept << " bytes";
            // The reducing loader may already have finished every output row when the data runs
            // out. It must still refuse the file rather than return that picture.
            EXPECT_FALSE(gui::decode_png_reduced(truncated)) << c.name << ", " << kept << " bytes";
        }
    }
}

TEST(PngLoader, RegistersDecodedImagesAsClampedLinearTextures) {
    gui::Context context;
    auto& textures = context.textures();
    (void)textures.take_delta();
    // The count is taken before any load, so textures the context holds from the start do not
    // disturb the comparison below.
    const std::size_t live_before = textures.live_count();

    const auto wide = test_png::solid_rgba(16384, 100, 0x204060FFu);
    const auto gray = test_png::encode({1, 2, PNG_COLOR_TYPE_GRAY, 8, false, {90, 180}, {}});
    const auto indexed = test_png::encode({1, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0}, {{1, 2, 3}}});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> png;
        bool present;
        std::uint32_t w, h;
        std::vector<std::uint8_t> premultiplied;  // empty: not checked
    };
    // For opaque gray the multiplied colours equal the plain ones, so 90 is expected as 90, 90,
    // 90, 255. The wide picture is checked by size alone: 16384 by 100 halves to 8192 by 50.
    const std::vector<Case> cases = {
        {"gray loads opaque", gray, true, 1, 2, {90, 90, 90, 255, 180, 180, 180, 255}},
        {"over the limit loads reduced", wide, true, 8192, 50, {}},
        {"indexed gives no texture", indexed, false, 0, 0, {}},
        {"garbage gives no texture", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 0, 0, {}},
    };
    const gui::TextureOptions clamped{gui::TextureFilter::Linear, gui::TextureFilter::Linear,
                                      gui::TextureWrap::ClampToEdge};
    for (const Case& c : cases) {
        // The handle lives for one pass of the loop. The refused pictures come after two loaded
        // ones, so their count can match the starting one only if dropping a handle frees its
        // texture.
        std::optional<gui::TextureHandle> handle = gui::load_png_texture(context, c.name, c.png);
        // Taking the changes after each load leaves the next case with only its own upload to look
        // at.
        const gui::TexturesDelta delta = textures.take_delta();
        ASSERT_EQ(handle.has_value(), c.present) << c.name;
        // A refused file must leave no trace: no upload waiting and no extra texture counted.
        if (!c.present) {
            EXPECT_TRUE(delta.set.empty()) << c.name;
            EXPECT_EQ(textures.live_count(), live_before) << c.name;
            continue;
        }
        ASSERT_TRUE(*handle) << c.name;
        EXPECT_EQ(handle->width(), c.w) << c.name;
        EXPECT_EQ(handle->height(), c.h) << c.name;
        EXPECT_EQ(handle->name(), c.name) << c.name;
        ASSERT_EQ(delta.set.size(), 1u) << c.name;
        EXPECT_EQ(delta.set[0].options, clamped) << c.name;
        if (!c.premultiplied.empty()) {
            EXPECT_EQ(delta.set[0].premultiplied, c.premultiplied) << c.name;
        }
    }
}

// rv is height over width and rh is width over height; each is compared with its nearest whole
// number, and the direction with the smaller error wins. For 400 by 100, rh is exactly 4 while rv
// is 0.25, so the strip is horizontal with 4 frames.
TEST(StripLayoutRule, ChoosesTheDirectionWithTheSmallerRelativeError) {
    // Converting a float too large for size_t is undefined in C++, so the rule must stop at this
    // limit explicitly, as for 3.0e19, which is above 2 to the power 64.
    constexpr std::size_t SATURATED = std::numeric_limits<std::size_t>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float w, h;
        StripLayout expected;
    };
    // Equal errors go to vertical, as the square shows. Every comparison with NaN is false, so a
    // NaN error on either side ends up horizontal, and the frame count is at least 1 even when the
    // ratio is 0 or NaN.
    const std::vector<Case> cases = {
        {"knob strip texture", 100.0f, 8000.0f, {80, false}},
        {"wide strip", 400.0f, 100.0f, {4, true}},
        {"square is one vertical frame", 256.0f, 256.0f, {1, false}},
        // rv = 2.5 rounds away from zero to 3 (ev = 0.2 < eh = 0.4).
        {"half rounds away from zero", 100.0f, 250.0f, {3, false}},
        {"zero by zero is NaN: horizontal", 0.0f, 0.0f, {1, true}},
        {"NaN width: horizontal", nan, 100.0f, {1, true}},
        // rh = 0, rv = inf: ev is NaN, so horizontal with frames max(0, 1).
        {"zero width", 0.0f, 100.0f, {1, true}},
        // rh = inf, eh = NaN: horizontal, inf frames saturate.
        {"zero height saturates", 100.0f, 0.0f, {SATURATED, true}},
        {"beyond the machine word saturates", 1.0f, 3.0e19f, {SATURATED, false}},
    };
    for (const Case& c : cases) {
        const StripLayout got = gui::strip_layout(c.w, c.h);
        EXPECT_EQ(got.frames, c.expected.frames) << c.name;
        EXPECT_EQ(got.horizontal, c.expected.horizontal) << c.name;
    }
}

}  // namespace
