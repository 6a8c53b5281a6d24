// The colour type's multiplies and premultiplying against hand-worked values.
#include "gui/color.h"

#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using gui::Color32;

// The buffer holds exactly '#', eight hex digits and the terminating NUL, ten chars. Comparing
// colours as text makes a failing case print both values in the same RRGGBBAA order the tables
// use.
std::string hex(Color32 c) {
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
    return text;
}

TEST(Color, LinearMultiplyMatchesThePaletteDerivedColours) {
    struct Case {
        const char* name;
        std::uint32_t colour;
        float factor;
        std::uint32_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Colour channels are scaled in linear light, alpha directly. In the first row 0xCB (203) is
    // 0.597 linear, times 0.7 is 0.418, which encodes back to 173 or 0xAD; scaling the byte itself
    // would give 142. Alpha 255 × 0.7 = 178.5 rounds to 179, 0xB3.
    const Case cases[] = {
        {"navy gold hovered border", 0xCBA85CFF, 0.7f, 0xAD8F4DB3},
        {"navy bronze selection", 0xA8804EFF, 0.55f, 0x80613A8C},
        {"aureo gold hovered border", 0xC9A55AFF, 0.7f, 0xAB8C4CB3},
        {"aureo bronze selection", 0x7C6538FF, 0.55f, 0x5E4C298C},
        {"plaque border", 0xCBA85CFF, 0.3f, 0x7560324D},
        {"factor one keeps the colour", 0x12345678, 1.0f, 0x12345678},
        {"factor zero is transparent", 0xCBA85CFF, 0.0f, 0x00000000},
        {"NaN counts as zero", 0xCBA85CFF, nan, 0x00000000},
        {"negative factor clamps to zero", 0xCBA85CFF, -2.0f, 0x00000000},
        {"large factor clamps to white", 0x808080FF, 100.0f, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(Color32::from_hex(c.colour).linear_multiply(c.factor)), hex(Color32::from_hex(c.expected)))
            << c.name;
    }
}

TEST(Color, GammaMultiplyScalesEveryByteWithRounding) {
    struct Case {
        const char* name;
        Color32 colour;
        float factor;
        Color32 expected;
    };
    // Here the stored bytes themselves are scaled, alpha included, with no trip through linear
    // light: 200 × 0.5 is 100, and 200 × 2 = 400 is held at 255.
    const Case cases[] = {
        {"half rounds 127.5 up", {200, 100, 50, 255}, 0.5f, {100, 50, 25, 128}},
        {"one keeps", {1, 2, 3, 4}, 1.0f, {1, 2, 3, 4}},
        {"clamps above 255", {200, 100, 50, 255}, 2.0f, {255, 200, 100, 255}},
        {"NaN is zero", {200, 100, 50, 255}, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.colour.gamma_multiply(c.factor)), hex(c.expected)) << c.name;
}

TEST(Color, UnmultipliedColoursArePremultipliedInLinearLight) {
    struct Case {
        const char* name;
        std::uint8_t r, g, b, a;
        Color32 expected;
    };
    // Alpha is kept as given while each channel is decoded, scaled by alpha / 255 and encoded
    // again. For 200 at alpha 51 that is 0.578 × 0.2 = 0.116 linear, which encodes to 95; scaling
    // the byte would give 40.
    const Case cases[] = {
        {"opaque is unchanged", 72, 68, 60, 255, {72, 68, 60, 255}},
        {"zero alpha is transparent even with colour", 255, 128, 7, 0, {0, 0, 0, 0}},
        // 0.5020 of linear white is sRGB 0.7367.
        {"half white", 255, 255, 255, 128, {188, 188, 188, 128}},
        {"plaque metal tint", 72, 68, 60, 9, {8, 7, 5, 9}},
        {"mixed channels", 200, 100, 50, 51, {95, 44, 19, 51}},
        {"black stays black", 0, 0, 0, 77, {0, 0, 0, 77}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(Color32::from_rgba_unmultiplied(c.r, c.g, c.b, c.a)), hex(c.expected)) << c.name;
    }
}

TEST(Color, TransferCurveFollowsBothSegmentsAndRoundTripsEveryByte) {
    EXPECT_FLOAT_EQ(gui::linear_from_srgb(0), 0.0f);
    EXPECT_FLOAT_EQ(gui::linear_from_srgb(255), 1.0f);
    EXPECT_NEAR(gui::linear_from_srgb(10), 10.0 / 255.0 / 12.92, 1e-7);  // the linear toe
    EXPECT_NEAR(gui::linear_from_srgb(128), 0.2158605, 1e-6);            // the power segment
    EXPECT_EQ(gui::srgb_from_linear(0.5f), 188);
    EXPECT_EQ(gui::srgb_from_linear(0.2f), 124);
    EXPECT_EQ(gui::srgb_from_linear(-1.0f), 0);
    EXPECT_EQ(gui::srgb_from_linear(2.0f), 255);
    // Converting a NaN to an integer is undefined in C++, so the encoder has to settle it before
    // the cast.
    EXPECT_EQ(gui::srgb_from_linear(std::numeric_limits<float>::quiet_NaN()), 0);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(gui::srgb_from_linear(gui::linear_from_srgb(byte)), byte) << "byte " << b;
    }
}

}  // namespace
