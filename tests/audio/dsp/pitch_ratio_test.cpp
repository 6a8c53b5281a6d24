/*
 * Holds exp2_near_zero against std::exp2: within a unit or two in the last place for offsets up to
 * 0.0625 either way, and bit for bit beyond.
 */
#include "audio/dsp/pitch_ratio.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace audio::dsp {
namespace {

// Neighbouring doubles of one sign have consecutive bit patterns, so the difference counts steps;
// powers of two are positive.
std::int64_t ulps_apart(double a, double b) {
    return std::bit_cast<std::int64_t>(a) - std::bit_cast<std::int64_t>(b);
}

TEST(PitchRatio, NearZeroStaysWithinTwoUlpsOfTheLibrary) {
    // The walks' offsets are cents over 1200; a sweep over the polynomial's
    // whole span, its ends and the smallest offsets.
    std::int64_t worst = 0;
    for (int i = -100000; i <= 100000; ++i) {
        const double x = 0.0625 * i / 100000.0;
        const std::int64_t d = std::llabs(ulps_apart(exp2_near_zero(x), std::exp2(x)));
        worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 2);
    for (const double x : {1e-300, -1e-300, 1.0 / 1200.0 * 1e-6, 0.0, -0.0}) {
        EXPECT_LE(std::llabs(ulps_apart(exp2_near_zero(x), std::exp2(x))), 1) << x;
    }
}

TEST(PitchRatio, OutsideTheSpanItIsTheLibrarys) {
    const double inf = std::numeric_limits<double>::infinity();
    // The first two lie just past the span's ends; 1100 and -1100 overflow to infinity and
    // underflow to 0.
    for (const double x : {0.0626, -0.0626, 1.85, -3.0, 1100.0, -1100.0, inf, -inf}) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(exp2_near_zero(x)), std::bit_cast<std::uint64_t>(std::exp2(x))) << x;
    }
    EXPECT_TRUE(std::isnan(exp2_near_zero(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace audio::dsp
