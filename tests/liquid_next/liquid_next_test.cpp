// The Liquid Plateau applied to a liquid frame: the flag word, the parameter
// slots, the resolved pattern, the quasipatterns and the travelling ring.
#include "liquid_next/liquid_next.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace liquid_next {
namespace {

using cymatics::FieldUniforms;
using cymatics::FieldVec4;
using liquid_plateau::LiquidLabState;

constexpr float PI = std::numbers::pi_v<float>;

// Builds the frame the tests start from, with five identical modes. Its numbers reappear in the
// expectations: sh_arg 20 is the primary waves' first component, excitation 0.8 scales their
// weight, sh_omega 3 and the excite position land in the travelling ring, and the count of 5 feeds
// the automatic pattern.
FieldUniforms liquid_frame() {
    FieldUniforms b;
    b.substance = 1;
    b.num_modes = 5;
    for (std::size_t i = 0; i < 5; ++i) {
        b.mode_a[i] = {10, 2, 0.1f, 1};
        b.mode_b[i] = {0, 0, 0, 0};
    }
    b.sh_arg = 20.0f;
    b.excitation = 0.8f;
    b.sh_omega = 3.0f;
    b.excite_x = 0.2f;
    b.excite_y = -0.1f;
    b.sh_res2 = 0.0f;
    return b;
}

// The size 0.12 is halved to the 0.06 that divides the expected width in the slot test.
// liquid_depth keeps its default, which that test reads back from the record.
cymatics::PhysicalParams water() {
    cymatics::PhysicalParams p;
    p.liquid = true;
    p.plate_size = 0.12f;
    return p;
}

TEST(LiquidNext, FlagsEncodeTheSettings) {
    struct Case {
        const char* what;
        bool figura;
        std::uint8_t approach;
        std::uint32_t pattern, optics, quality, intent;
        // The settings add up as figura 1, legacy 2, pattern x 4, optics x 32, quality x 128 and
        // intent x 512. Pattern 2, optics 1, quality 2 and intent 1 give 8 + 32 + 256 + 512 = 808.
        // Such small whole numbers are exact in a float, so plain equality holds.
        float expected;
    };
    const Case cases[] = {
        {"next ring source", false, 0, 5, 0, 0, 0, 20.0f},
        {"figura next faraday optics 2", true, 0, 0, 2, 0, 0, 1.0f + 64.0f},
        {"legacy drops pattern and optics", false, 1, 4, 2, 1, 2, 2.0f + 128.0f + 1024.0f},
        {"quality and intent", false, 0, 2, 1, 2, 1, 8.0f + 32.0f + 256.0f + 512.0f},
    };
    for (const Case& c : cases) {
        LiquidLabState lab;
        lab.approach = c.approach;
        lab.pattern = c.pattern;
        lab.optics = c.optics;
        lab.quality = c.quality;
        lab.intent = c.intent;
        FieldUniforms b = liquid_frame();
        apply_to_uniforms(b, c.figura, lab, water());
        EXPECT_EQ(b.sh_flags, c.expected) << c.what;
        // Decoding checks only the two lowest flags; the other settings are covered by the sum
        // above.
        const cymatics::ShFlags f = cymatics::decode_sh_flags(b.sh_flags);
        EXPECT_EQ(f.figura, c.figura) << c.what;
        EXPECT_EQ(f.legacy, c.approach == 1) << c.what;
    }
}

TEST(LiquidNext, LegacyForcesNewtonianAndKeepsTheModes) {
    LiquidLabState lab;
    lab.approach = liquid_plateau::APPROACH_LEGACY;
    lab.pattern = 3;
    lab.suspension_concentration = 0.5f;
    FieldUniforms b = liquid_frame();
    // The frame starts with 0 here, so a 1 is planted to make the reset visible.
    b.sh_res2 = 1.0f;
    const FieldUniforms before = b;
    apply_to_uniforms(b, false, lab, water());
    EXPECT_EQ(b.sh_res2, 0.0f);
    EXPECT_EQ(b.num_modes, before.num_modes);
    // Stops at 124 because the slots from there to 127 carry parameters, not modes. Pattern 3 was
    // asked for, yet the modes must stay as they were.
    for (std::size_t i = 0; i < 124; ++i) EXPECT_EQ(b.mode_a[i], before.mode_a[i]);
}

TEST(LiquidNext, ParameterSlotsAreClampedAndDerived) {
    LiquidLabState lab;
    lab.calibration_strength = 2.0f;  // a record built in code may hold anything
    lab.reference_order = 12.0f;
    lab.strobe_hz = 0.0f;
    lab.intent = 2;
    lab.reference = 7;
    FieldUniforms b = liquid_frame();
    const cymatics::PhysicalParams p = water();
    apply_to_uniforms(b, false, lab, p);
    EXPECT_EQ(b.mode_a[124].x, 1.0f);
    EXPECT_EQ(b.mode_a[124].z, 0.5f);
    EXPECT_EQ(b.mode_b[124].w, 1.0f);
    // Intent 2 and reference 7 are stored as plain numbers.
    EXPECT_EQ(b.mode_b[125].y, 2.0f);
    EXPECT_EQ(b.mode_b[125].w, 7.0f);
    EXPECT_EQ(b.mode_a[126].x, 0.35f);  // vessel_fidelity: never the scope tag
    EXPECT_FALSE(cymatics::has_conus_block(b));
    EXPECT_EQ(b.mode_b[127].x, 1.0f);
    // The square root is water's capillary length, about 0.00271 m. Times 1.65 and over half the
    // plate, 0.06, it gives about 0.0745, inside both limits, so the formula is tested here and
    // not the clamp.
    const float width = std::clamp(1.65f * std::sqrt(0.072f / (1000.0f * 9.80665f)) / 0.06f, 0.008f, 0.12f);
    EXPECT_FLOAT_EQ(b.mode_b[127].y, width);
    EXPECT_FLOAT_EQ(b.mode_b[127].z, std::clamp(p.liquid_depth / 0.012f, 0.06f, 4.2f));
    // Derived from the clamped width: 0.68 x 0.0745 is about 0.051, again between its limits.
    EXPECT_FLOAT_EQ(b.mode_b[127].w, std::clamp(0.68f * width, 0.006f, 0.06f));
}

TEST(LiquidNext, AutomaticPatternResolves) {
    LiquidLabState lab;
    // Pattern 1 asks for the automatic choice. With some calibration the reference order decides:
    // 5 gives pattern 2, 10 gives 3 and 11 gives 4.
    lab.pattern = 1;
    lab.calibration_strength = 0.1f;
    lab.reference_order = 10.0f;
    EXPECT_EQ(resolve_pattern(liquid_frame(), lab), 3u);
    lab.reference_order = 5.0f;
    EXPECT_EQ(resolve_pattern(liquid_frame(), lab), 2u);
    lab.reference_order = 11.0f;
    EXPECT_EQ(resolve_pattern(liquid_frame(), lab), 4u);
    // The order is still 11, which gave pattern 4 above, so getting 3 shows that without
    // calibration the frame decides instead.
    lab.calibration_strength = 0.0f;  // floor(20 / 7) + 5 modes = 7, 7 mod 3 = 1
    EXPECT_EQ(resolve_pattern(liquid_frame(), lab), 3u);
    FieldUniforms b = liquid_frame();
    apply_to_uniforms(b, false, lab, water());
    // Pattern 3 is the quasipattern of ten waves, so the five modes of the frame are replaced.
    EXPECT_EQ(b.num_modes, 10u);
}

TEST(LiquidNext, QuasipatternsWriteNModesAndKeepTheSlots) {
    for (std::uint32_t n : {8u, 10u, 12u}) {
        LiquidLabState lab;
        lab.multi_ring = 1.0f;
        FieldUniforms b = liquid_frame();
        // A marker in the first parameter slot, to show that writing the waves does not reach it.
        b.mode_a[124] = {9, 9, 9, 9};
        write_quasipattern(b, n, lab);
        EXPECT_EQ(b.num_modes, n);
        const float m = static_cast<float>(n / 2);
        // For n = 8, m is 4 and each primary wave weighs 0.92 x 0.8 / 8 = 0.092.
        const float w = 0.92f * 0.8f / (2.0f * m);
        for (std::uint32_t i = 0; i < n / 2; ++i) {
            EXPECT_FLOAT_EQ(b.mode_a[i].x, 20.0f * (1.0f - 0.28f * 0.0f));
            // The primaries share half a turn evenly: for n = 8 they point at 0, 45, 90 and 135
            // degrees.
            EXPECT_FLOAT_EQ(b.mode_a[i].y, static_cast<float>(i) * PI / m);
            EXPECT_FLOAT_EQ(b.mode_a[i].z, w);
            EXPECT_EQ(b.mode_a[i].w, 0.0f);
            EXPECT_EQ(b.mode_b[i], (FieldVec4{3, 0, 0, 0}));  // no defect: phase 0
            // Partners fill the second half of the n modes at a longer wave vector: for n = 8 the
            // factor is 2 cos(22.5 degrees), about 1.848, so 20 becomes about 36.96.
            EXPECT_FLOAT_EQ(b.mode_a[n / 2 + i].x, 2.0f * std::cos(PI / static_cast<float>(n)) * 20.0f);
            EXPECT_FLOAT_EQ(b.mode_b[n / 2 + i].z, PI / 2);
        }
        for (std::size_t i = n; i < 124; ++i) EXPECT_EQ(b.mode_a[i], FieldVec4{}) << i;
        EXPECT_EQ(b.mode_a[124], (FieldVec4{9, 9, 9, 9}));
    }
}

// The defect phases of the quasipatterns, as tabulated in single precision:
// sin(2.17 i) for the primary waves, sin(2.17 i + 1) for their partners,
// scaled by 0.16 x calibration x defect.
TEST(LiquidNext, DefectPhasesFollowTheirTables) {
    // Six entries are enough, since the largest pattern, n = 12, has six primaries and six
    // partners.
    const float s1[6] = {0.0f, 0.825784922f, -0.931460857f, 0.224875167f, 0.677808344f, -0.989422798f};
    const float s2[6] = {0.841470957f, -0.0284036025f, -0.809432566f, 0.941419423f, -0.252460569f, -0.656651437f};
    for (std::uint32_t n : {8u, 10u, 12u}) {
        LiquidLabState lab;
        lab.calibration_strength = 0.8f;
        lab.reference_defect = 0.5f;
        // g is 0.064, so primary 1 has a phase of 0.064 x 0.8258, about 0.0529.
        const float g = 0.16f * 0.8f * 0.5f;
        FieldUniforms b = liquid_frame();
        write_quasipattern(b, n, lab);
        ASSERT_EQ(b.num_modes, n);
        for (std::uint32_t i = 0; i < n / 2; ++i) {
            EXPECT_NEAR(b.mode_b[i].z, g * s1[i], 1e-7f) << n << " primary " << i;
            // The quarter turn is added to the partner's defect phase. Near 1.57 neighbouring
            // floats lie about 1.2e-7 apart, hence the wider tolerance than for the primaries.
            EXPECT_NEAR(b.mode_b[n / 2 + i].z, g * s2[i] + PI / 2, 2e-7f) << n << " partner " << i;
            EXPECT_EQ(b.mode_b[i].x, 3.0f);
            EXPECT_EQ(b.mode_b[i].y, 0.0f);
        }
    }
}

TEST(LiquidNext, TravellingRingSource) {
    LiquidLabState lab;
    lab.pattern = 5;
    lab.ripple_strength = 1.0f;
    FieldUniforms b = liquid_frame();
    apply_to_uniforms(b, false, lab, water());
    ASSERT_EQ(b.num_modes, 1u);
    EXPECT_EQ(b.mode_a[0], (FieldVec4{20.0f, 2.6f, 0.8f, 3.0f}));
    EXPECT_EQ(b.mode_b[0], (FieldVec4{4, 0, 0.2f, -0.1f}));
    // Modes 1 to 4 were filled by liquid_frame, so this fails if the ring only overwrites mode 0
    // and leaves the old ones behind.
    for (std::size_t i = 1; i < 124; ++i) EXPECT_EQ(b.mode_a[i], FieldVec4{}) << i;
    lab.calibration_strength = 1.0f;
    lab.reference_defect = 0.5f;
    // A new frame, because the first call has already rewritten b. Full calibration with a defect
    // adds a second source.
    FieldUniforms two = liquid_frame();
    apply_to_uniforms(two, false, lab, water());
    EXPECT_EQ(two.num_modes, 2u);
    // The ring sources carry 4 in this component, where quasipattern waves carry 3.
    EXPECT_EQ(two.mode_b[1].x, 4.0f);
}

}  // namespace
}  // namespace liquid_next
