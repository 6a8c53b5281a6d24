/*
 * Halves the smallest normal float to detect whether flush-to-zero is on: the result is exactly 0
 * while a guard lives and subnormal once the outermost one is gone. A single test follows this
 * through an outer scope with a second guard nested in it.
 */
#include "audio/dsp/denormal_guard.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Through volatile, so the compiler cannot fold the arithmetic away.
float halve(float x) {
    volatile float v = x;
    return v * 0.5f;
}

TEST(DenormalGuard, FlushesSubnormalsWhileAliveAndRestoresAfter) {
    // This is 2^-126, so half of it, 2^-127, can only be stored as a subnormal.
    const float smallest_normal = 1.17549435e-38f;
    if (!audio::dsp::DenormalGuard::active()) {
        EXPECT_EQ(std::fpclassify(halve(smallest_normal)), FP_SUBNORMAL) << "without the guard";
    }
    {
        const audio::dsp::DenormalGuard guard;
        EXPECT_TRUE(audio::dsp::DenormalGuard::active());
        EXPECT_EQ(halve(smallest_normal), 0.0f) << "flushed to zero";
        {
            const audio::dsp::DenormalGuard nested;
            EXPECT_TRUE(audio::dsp::DenormalGuard::active());
        }
        EXPECT_TRUE(audio::dsp::DenormalGuard::active()) << "a nested guard restores the outer mode";
    }
    EXPECT_FALSE(audio::dsp::DenormalGuard::active());
    EXPECT_EQ(std::fpclassify(halve(smallest_normal)), FP_SUBNORMAL) << "the caller's mode is back";
}

}  // namespace
