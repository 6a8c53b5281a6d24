// Formant bands: the vowel row chosen by the control frequency, the blend
// between neighbouring rows, and the fixed band gains.
#include "audio/dsp/formant.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace audio::dsp {
namespace {

TEST(FormantBands, FrequencyWalksThroughTheVowelRows) {
    struct Case {
        const char* name;
        float f_hz;
        std::array<float, 3> hz;
    };
    // 200 x 20^(x/4) puts the position at x; rows and blends written out by hand.
    const Case cases[] = {
        {"far below the table", 10.0f, {650, 1080, 2650}},
        {"100 Hz", 100.0f, {650, 1080, 2650}},
        {"200 Hz", 200.0f, {650, 1080, 2650}},
        {"row 1", static_cast<float>(200.0 * std::pow(20.0, 0.25)), {400, 1700, 2600}},
        {"halfway from row 1 to row 2", static_cast<float>(200.0 * std::pow(20.0, 1.5 / 4.0)), {345, 1785, 2700}},
        {"row 2", static_cast<float>(200.0 * std::pow(20.0, 0.5)), {290, 1870, 2800}},
        {"quarter from row 3 to row 4", static_cast<float>(200.0 * std::pow(20.0, 3.25 / 4.0)), {387.5f, 750, 2625}},
        {"4000 Hz", 4000.0f, {350, 600, 2700}},
        {"far above the table", 20000.0f, {350, 600, 2700}},
        {"zero", 0.0f, {650, 1080, 2650}},
        {"negative", -500.0f, {650, 1080, 2650}},
        {"infinite", std::numeric_limits<float>::infinity(), {350, 600, 2700}},
    };
    for (const Case& c : cases) {
        const auto bands = formant_bands(c.f_hz);
        for (int b = 0; b < 3; ++b) {
            EXPECT_NEAR(bands[b].hz, c.hz[b], 0.05f) << c.name << ", formant " << b + 1;
        }
        EXPECT_FLOAT_EQ(bands[0].gain, 1.0f) << c.name;
        EXPECT_FLOAT_EQ(bands[1].gain, 0.63f) << c.name;
        EXPECT_FLOAT_EQ(bands[2].gain, 0.35f) << c.name;
    }
}

}  // namespace
}  // namespace audio::dsp
