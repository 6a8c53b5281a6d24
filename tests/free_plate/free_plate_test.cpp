// The free-edge square plate: the calibration weights, the calibrated
// wavenumber as the measured series give it, and the driven response.
#include "free_plate/free_plate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace free_plate {
namespace {

// Checks the square plate's calibration and driven response against formulas rebuilt in the test.
// The plate from square() feeds c0_of, whose result is about 4.265 here and links drive
// frequencies to kL squared. bump restates how a calibration point's weight fades with distance,
// and the wavenumber test uses it to blend the measured value with the uncalibrated one. The
// response tests drive the same plate at its centre, off centre and on a mode, then read the mode
// pair, weight, partner and phase of the slots.
PhysicalParams square() {
    PhysicalParams p;
    p.plate_shape = 1;
    p.plate_size = 0.24f;
    p.density = 7850.0f;
    p.thickness = 0.001f;
    p.youngs_modulus = 200e9f;
    return p;
}

float c0_of(const PhysicalParams& p) {
    return std::sqrt(p.youngs_modulus / (p.density * 10.6932f)) * p.thickness /
           (2 * std::numbers::pi_v<float> * p.plate_size * p.plate_size);
}

// Full weight up to 0.006, none from 0.045, and a smoothstep between them; 0.039 is the width of
// that span. At d = 0.03, u = 0.015 / 0.039 = 0.385, which gives a weight of 0.330.
float bump(float d) {
    if (d <= 0.006f) return 1.0f;
    const float u = std::clamp((0.045f - d) / 0.039f, 0.0f, 1.0f);
    return u * u * (3 - 2 * u);
}

TEST(FreePlateCalibration, SeriesWeightsByDistance) {
    EXPECT_FLOAT_EQ(calibrated_series(0.5f, 0.5f).centre, 1.0f);
    EXPECT_NEAR(calibrated_series(0.53f, 0.5f).centre, bump(0.03f), 1e-5f);
    EXPECT_FLOAT_EQ(calibrated_series(0.6f, 0.5f).centre, 0.0f);
    EXPECT_FLOAT_EQ(calibrated_series(0.43f, 0.57f).off_centre, 1.0f);
    EXPECT_FLOAT_EQ(calibrated_series(0.9f, 0.1f).off_centre, 0.0f);
}

TEST(FreePlateCalibration, WavenumberFollowsTheMeasuredSeries) {
    const PhysicalParams p = square();
    const float c0 = c0_of(p);
    const float to_ref = c0 / 2.420101f;  // Hz on this plate per Hz on the reference plate
    struct Case {
        const char* what;
        float f_ref;
        float x;
        float y;
        float expected_kl;
    };
    // Between rows kL squared is linear in frequency, hence the mean of squares at 646.5, midway
    // from 592 to 701. Outside the rows kL squared scales with frequency: 4902 is twice 2451, so
    // kL grows by the square root of 2, and 181.5 is half of 363.
    const Case cases[] = {
        {"centre row 0", 363, 0.5f, 0.5f, 13.63f},
        {"centre row 5", 1378, 0.5f, 0.5f, 25.50f},
        {"centre halfway rows 1-2", 646.5f, 0.5f, 0.5f, std::sqrt((16.72f * 16.72f + 18.16f * 18.16f) / 2)},
        {"centre beyond row 9", 4902, 0.5f, 0.5f, std::sqrt(2 * 33.15f * 33.15f)},
        {"centre below row 0", 181.5f, 0.5f, 0.5f, std::sqrt(13.63f * 13.63f / 2)},
        {"off-centre row 3", 867, 0.57f, 0.43f, 17.68f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(point_wave_number_l(p, c.f_ref * to_ref, c.x, c.y), c.expected_kl, 2e-3 * c.expected_kl) << c.what;
    }
    // Far from the calibration points: the uncalibrated value.
    const float f = 1000.0f;
    EXPECT_NEAR(point_wave_number_l(p, f, 0.9f, 0.2f), std::sqrt(f / (0.91935486f * c0)), 1e-4f);
    // 0.03 from the centre: a blend with weight bump(0.03).
    const float u = f / (0.91935486f * c0);
    const float fr = f / to_ref;
    float t = 0;
    const float hz[] = {363, 592, 701, 776, 1257, 1378, 1553, 1659, 1960, 2451};
    const float kl[] = {13.63f, 16.72f, 18.16f, 19.42f, 23.68f, 25.50f, 26.43f, 27.39f, 29.31f, 33.15f};
    // With f = 1000 the reference frequency is about 567.4, so the first pair, 363 to 592,
    // brackets it and t is about 269.5 against a u of about 255.0.
    for (int i = 0; i < 9; ++i) {
        if (fr <= hz[i + 1]) {
            t = kl[i] * kl[i] + (fr - hz[i]) / (hz[i + 1] - hz[i]) * (kl[i + 1] * kl[i + 1] - kl[i] * kl[i]);
            break;
        }
    }
    ASSERT_GT(t, 0.0f);
    const float w = bump(0.03f);
    // The blend is made on kL squared and the root taken last: 255.0 + 0.330 * 14.5 is about
    // 259.8, so kL is about 16.12.
    EXPECT_NEAR(point_wave_number_l(p, f, 0.53f, 0.5f), std::sqrt(u + w * (t - u)), 1e-3f);
    // Not computable.
    PhysicalParams soft = p;
    soft.youngs_modulus = 5e5f;
    EXPECT_EQ(point_wave_number_l(soft, f, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(point_wave_number_l(p, 0.0f, 0.5f, 0.5f), 0.0f);
}

TEST(FreePlateResponse, CentreDriveKeepsOnlyEvenEvenModes) {
    const ResponseSlots r = response_slots(square(), 900.0f, 0.5f, 0.5f);
    ASSERT_GT(r.count, 0u);
    EXPECT_LE(r.count, 128u);
    float largest = 0;
    for (std::size_t i = 0; i < r.count; ++i) {
        const auto m = static_cast<int>(r.slots[i].p0);
        const auto n = static_cast<int>(r.slots[i].p1);
        EXPECT_EQ(m % 2, 0) << i;
        EXPECT_EQ(n % 2, 0) << i;
        // Weights may be negative, so the normalisation to 1 is checked on magnitudes.
        largest = std::fmax(largest, std::fabs(r.slots[i].weight));
        EXPECT_EQ(r.slots[i].phase, 0.0f);
        if (m == n) {
            EXPECT_EQ(r.slots[i].partner, 0.0f);
        }
        EXPECT_LE(std::fabs(r.slots[i].partner), 1.0f);
    }
    EXPECT_FLOAT_EQ(largest, 1.0f);
}

TEST(FreePlateResponse, OffCentreDriveAndLimits) {
    const PhysicalParams p = square();
    const ResponseSlots r = response_slots(p, 900.0f, 0.3f, 0.62f);
    ASSERT_EQ(r.count, 128u);  // 1326 pairs, the strongest 128 kept
    bool has_odd = false;
    for (std::size_t i = 0; i < r.count; ++i) has_odd = has_odd || static_cast<int>(r.slots[i].p0) % 2 == 1;
    EXPECT_TRUE(has_odd);
    // Exactly on a mode: |delta| is limited, the response stays finite.
    const float c0 = c0_of(p);
    // The 5 is 1 * 1 + 2 * 2, which puts kL squared at about 49.3, or roughly 193.5 Hz on this
    // plate. The point (0.9, 0.2) lies outside the calibration's reach, so no blend shifts the
    // wavenumber off the mode.
    const float u_target = static_cast<float>(std::numbers::pi * std::numbers::pi * 5.0);  // (1, 2)
    const ResponseSlots on = response_slots(p, u_target * 0.91935486f * c0, 0.9f, 0.2f);
    ASSERT_GT(on.count, 0u);
    for (std::size_t i = 0; i < on.count; ++i) EXPECT_TRUE(std::isfinite(on.slots[i].weight));
    PhysicalParams circle = p;
    circle.plate_shape = 0;
    EXPECT_EQ(response_slots(circle, 900.0f, 0.5f, 0.5f).count, 0u);
    PhysicalParams soft = p;
    soft.youngs_modulus = 0.0f;
    EXPECT_EQ(response_slots(soft, 900.0f, 0.5f, 0.5f).count, 0u);
}

}  // namespace
}  // namespace free_plate
