// The field block as a binary format: its size and offsets, the bytes of a
// known block, the widening of older take frames, the flag and tag decoding.
#include "cymatics/field_uniforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace cymatics {
namespace {

// Gives two lowercase digits per byte in memory order, so a multi-byte value appears in its stored
// byte order, not as a number would be written. The four-character buffer holds the two digits and
// the terminating null.
std::string hex(const std::byte* p, std::size_t n) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(p[i]));
        out += buf;
    }
    return out;
}

// A block with a distinct value in every header field and at both ends of
// both arrays.
FieldUniforms known_block() {
    FieldUniforms b;
    b.shape = 2;
    b.num_modes = 3;
    b.substance = 1;
    // Four different bytes make the byte order visible: stored little-endian, this reads 04030201
    // in the expected hex.
    b.frame = 0x01020304;
    b.time = 1.5f;
    b.aspect_y = 0.75f;
    b.excitation = 0.5f;
    b.grain_jitter = 2.0f;
    b.sh_flags = 20.0f;
    b.sh_res2 = -1.0f;
    b.sand_tint = {0.25f, 0.5f, 1.0f, -2.0f};
    b.light_tint = {0.0f, 0.0f, 0.0f, 3.0f};
    b.mode_a[0] = {2.5f, 0.0f, 1.0f, 0.25f};
    b.mode_a[127] = {1.0f, 2.0f, 4.0f, 8.0f};
    b.mode_b[0] = {1.0f, 0.0f, 0.0f, -1.0f};
    b.mode_b[127] = {12.0f, 0.0f, 0.0f, 0.5f};
    return b;
}

TEST(FieldUniformsLayout, KnownBlockBytesSitAtTheirOffsets) {
    const FieldBytes bytes = to_bytes(known_block());
    // 208 header bytes plus two arrays of 128 modes at 16 bytes each: 208 + 2 * 2048 = 4304. The
    // second array therefore starts at 208 + 2048 = 2256. A wrong size must stop the test here,
    // because the cases below read at fixed offsets.
    ASSERT_EQ(bytes.size(), 4304u);
    struct Case {
        const char* what;
        std::size_t offset;
        std::size_t size;
        const char* hex;
    };
    // Floats appear as their little-endian IEEE 754 bytes: 1.5 is 0x3fc00000, hence 0000c03f. The
    // all-zero rows cover fields that the block leaves unset.
    const Case cases[] = {
        {"shape num_modes substance frame", 0, 16, "02000000030000000100000004030201"},
        {"time aspect_y excitation grain_jitter", 16, 16, "0000c03f0000403f0000003f00000040"},
        {"wave_speed2 .. material all zero", 32, 16, "00000000000000000000000000000000"},
        {"sh_flags 20.0", 128, 4, "0000a041"},
        {"sh_res2 -1.0", 140, 4, "000080bf"},
        {"sand_tint", 144, 16, "0000803e0000003f0000803f000000c0"},
        {"fluid_tint zero", 160, 16, "00000000000000000000000000000000"},
        {"light_tint w", 192, 16, "00000000000000000000000000004040"},
        {"mode_a[0]", 208, 16, "00002040000000000000803f0000803e"},
        {"mode_a[127]", 208 + 127 * 16, 16, "0000803f000000400000804000000041"},
        {"mode_b[0]", 2256, 16, "0000803f0000000000000000000080bf"},
        {"mode_b[127]", 2256 + 127 * 16, 16, "0000404100000000000000000000003f"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(bytes.data() + c.offset, c.size), c.hex) << c.what;
}

TEST(FieldUniformsLayout, BytesRoundTripAndEveryUnwrittenByteIsZero) {
    const FieldUniforms b = known_block();
    const FieldBytes bytes = to_bytes(b);
    EXPECT_EQ(from_bytes(bytes), b);
    // Modes 1..126 of both arrays were never written: all zero.
    for (std::size_t i = 208 + 16; i < 208 + 127 * 16; ++i) ASSERT_EQ(bytes[i], std::byte{0}) << i;
    // The range runs from 2272 up to 4288, leaving out the written modes 0 and 127. The assertion
    // ends the test at the first stray byte instead of reporting thousands.
    for (std::size_t i = 2256 + 16; i < 2256 + 127 * 16; ++i) ASSERT_EQ(bytes[i], std::byte{0}) << i;
    const FieldBytes blank = to_bytes(FieldUniforms{});
    for (std::byte x : blank) ASSERT_EQ(x, std::byte{0});
}

TEST(FieldUniformsLayout, LegacyFrameWidensWithHeaderAndTwentyFourModes) {
    std::array<std::byte, LEGACY_FIELD_UNIFORMS_BYTES> old{};
    const FieldBytes header = to_bytes(known_block());
    // Only the header is copied, so the values at both ends of the wide block's mode arrays never
    // enter the old frame.
    std::copy(header.begin(), header.begin() + FIELD_HEADER_BYTES, old.begin());
    // Mode i of the old arrays carries i + 1 in every lane (b: negated).
    for (std::size_t i = 0; i < LEGACY_FIELD_MODES; ++i) {
        const float v = static_cast<float>(i + 1);
        const FieldVec4 a{v, v, v, v};
        const FieldVec4 m{-v, -v, -v, -v};
        std::memcpy(old.data() + 208 + i * 16, &a, 16);
        // The old second array follows 24 modes of 16 bytes: 208 + 24 * 16 = 592. Opposite signs
        // in the two arrays expose a widening that swaps them or reads from the wrong start.
        std::memcpy(old.data() + 592 + i * 16, &m, 16);
    }
    const FieldUniforms wide = widen_legacy_frame(old);
    FieldUniforms expected_header = known_block();
    expected_header.mode_a = {};
    expected_header.mode_b = {};
    // Clearing the modes on both sides leaves the header as the only possible difference; the
    // modes are checked one by one below.
    FieldUniforms header_only = wide;
    header_only.mode_a = {};
    header_only.mode_b = {};
    EXPECT_EQ(header_only, expected_header);
    for (std::size_t i = 0; i < MAX_FIELD_MODES; ++i) {
        // Mode 23 is the last old one and carries 24; from mode 24 on, zero is expected. There -v
        // is -0.0, which equals 0.0 as a float though its bits differ.
        const float v = i < LEGACY_FIELD_MODES ? static_cast<float>(i + 1) : 0.0f;
        EXPECT_EQ(wide.mode_a[i], (FieldVec4{v, v, v, v})) << i;
        EXPECT_EQ(wide.mode_b[i], (FieldVec4{-v, -v, -v, -v})) << i;
    }
}

TEST(FieldUniformsFlags, ShFlagsDecodeAsTheShadersReadThem) {
    struct Case {
        float value;
        ShFlags expected;
    };
    // Bit 0 is figura, bit 1 legacy, and pattern starts at 4, optics at 32, quality at 128 and
    // intent at 512. So 20 is 5 * 4, pattern 5 alone. Truncating 19.6 to 19 would instead give 16
    // + 2 + 1: pattern 4 with both figura and legacy set. The last case sums to 833 and fills
    // several fields at once to show that they don't overlap. Members left out of an expected
    // value keep their defaults.
    const Case cases[] = {
        {20.0f, {.figura = false, .legacy = false, .pattern = 5, .optics = 0, .quality = 0, .intent = 0}},
        {1.0f, {.figura = true}},
        {2.0f, {.legacy = true}},
        {19.6f, {.figura = false, .legacy = false, .pattern = 5}},  // rounds to 20
        {-7.0f, {}},
        {1.0f + 2.0f * 32 + 2.0f * 128 + 1.0f * 512, {.figura = true, .optics = 2, .quality = 2, .intent = 1}},
    };
    for (const Case& c : cases) {
        const ShFlags f = decode_sh_flags(c.value);
        EXPECT_EQ(f.figura, c.expected.figura) << c.value;
        EXPECT_EQ(f.legacy, c.expected.legacy) << c.value;
        EXPECT_EQ(f.pattern, c.expected.pattern) << c.value;
        EXPECT_EQ(f.optics, c.expected.optics) << c.value;
        EXPECT_EQ(f.quality, c.expected.quality) << c.value;
        EXPECT_EQ(f.intent, c.expected.intent) << c.value;
    }
}

TEST(FieldUniformsFlags, ConusBlockNeedsAllThreeTags) {
    FieldUniforms b;
    // The tags are integer bit patterns kept in float lanes. A bit cast preserves them exactly,
    // where a numeric conversion would store different bits.
    b.mode_a[126].x = std::bit_cast<float>(SCOPE_TAG_CONV);
    b.mode_b[126].x = std::bit_cast<float>(SCOPE_TAG_CLEL);
    b.mode_b[127].x = std::bit_cast<float>(SCOPE_TAG_TSL2);
    EXPECT_TRUE(has_conus_block(b));
    // A liquid block carries vessel_fidelity (0..1) in that lane: never the tag.
    for (float fidelity : {0.0f, 0.35f, 1.0f}) {
        // Each copy keeps the other two tags, so the result depends on this lane alone.
        FieldUniforms liquid = b;
        liquid.mode_a[126].x = fidelity;
        EXPECT_FALSE(has_conus_block(liquid)) << fidelity;
    }
    FieldUniforms two = b;
    two.mode_b[127].x = 0.0f;
    EXPECT_FALSE(has_conus_block(two));
}

}  // namespace
}  // namespace cymatics
