// Host parameter objects: normalisation of every range kind, clamping of
// stored values and the two smoothing styles.
#include "framework/param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace framework {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

struct NormCase {
    const char* name;
    Range range;
    float plain;       // plain value fed to normalize
    float normalized;  // expected normalised value
};

// Plain -> normalised; out-of-range plain values are clamped first.
TEST(RangeTest, NormalizesEveryKindWithClamping) {
    const NormCase cases[] = {
        {"linear min", Range::linear(-1.0f, 1.0f), -1.0f, 0.0f},
        {"linear centre", Range::linear(-1.0f, 1.0f), 0.0f, 0.5f},
        {"linear quarter", Range::linear(-1.0f, 1.0f), -0.5f, 0.25f},
        {"linear max", Range::linear(-1.0f, 1.0f), 1.0f, 1.0f},
        {"linear above max clamps", Range::linear(-1.0f, 1.0f), 3.0f, 1.0f},
        {"linear below min clamps", Range::linear(-1.0f, 1.0f), -7.0f, 0.0f},
        {"linear 0..1.1 at 0.55", Range::linear(0.0f, 1.1f), 0.55f, 0.5f},
        // ((x - min) / (max - min)) ^ f
        {"skewed 20..20000 f=0.25 sixteenth", Range::skewed(20.0f, 20000.0f, 0.25f), 1268.75f, 0.5f},
        {"skewed 0..200 f=0.5 quarter", Range::skewed(0.0f, 200.0f, 0.5f), 50.0f, 0.5f},
        {"skewed min 0 maps 0 to 0", Range::skewed(0.0f, 200.0f, 0.5f), 0.0f, 0.0f},
        {"skewed min 0 factor above 1 maps 0 to 0", Range::skewed(0.0f, 1.0f, 1.4142135f), 0.0f, 0.0f},
        {"skewed factor above 1", Range::skewed(0.0f, 1.0f, 1.4142135f), 0.5f, 0.37521424f},
        {"skewed max", Range::skewed(20.0f, 20000.0f, 0.25f), 20000.0f, 1.0f},
        {"skewed below min clamps", Range::skewed(0.0f, 200.0f, 0.5f), -50.0f, 0.0f},
        {"skewed above max clamps", Range::skewed(20.0f, 20000.0f, 0.25f), 30000.0f, 1.0f},
        {"integer -4..4 min", Range::integer(-4, 4), -4.0f, 0.0f},
        {"integer -4..4 zero", Range::integer(-4, 4), 0.0f, 0.5f},
        {"integer -4..4 two", Range::integer(-4, 4), 2.0f, 0.75f},
        {"integer -4..4 above clamps", Range::integer(-4, 4), 9.0f, 1.0f},
        {"integer 1..7 centre", Range::integer(1, 7), 4.0f, 0.5f},
        {"choice of 12 last", Range::choice(12), 11.0f, 1.0f},
        {"choice of 12 first", Range::choice(12), 0.0f, 0.0f},
        {"choice of 3 middle", Range::choice(3), 1.0f, 0.5f},
        {"switch on", Range::on_off(), 1.0f, 1.0f},
        {"switch off", Range::on_off(), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.range.normalize(c.plain), c.normalized, 1e-6f) << c.name;
    }
}

struct UnnormCase {
    const char* name;
    Range range;
    float normalized;
    float plain;  // expected plain value
    float tolerance;
};

// Normalised -> plain; normalised values outside 0..1 are clamped first, and
// stepped kinds round to the nearest whole value, halves away from zero.
TEST(RangeTest, UnnormalizesEveryKindWithClamping) {
    const UnnormCase cases[] = {
        {"linear centre", Range::linear(-1.0f, 1.0f), 0.5f, 0.0f, 1e-6f},
        {"linear quarter", Range::linear(-1.0f, 1.0f), 0.25f, -0.5f, 1e-6f},
        {"linear above 1 clamps", Range::linear(-1.0f, 1.0f), 1.5f, 1.0f, 0.0f},
        {"linear below 0 clamps", Range::linear(-1.0f, 1.0f), -0.2f, -1.0f, 0.0f},
        {"linear 0..1.1 top", Range::linear(0.0f, 1.1f), 1.0f, 1.1f, 1e-6f},
        // min + (max - min) * n ^ (1 / f)
        {"skewed 20..20000 f=0.25", Range::skewed(20.0f, 20000.0f, 0.25f), 0.5f, 1268.75f, 0.01f},
        {"skewed 0..200 f=0.5", Range::skewed(0.0f, 200.0f, 0.5f), 0.5f, 50.0f, 1e-4f},
        {"skewed min 0 maps 0 back to 0", Range::skewed(0.0f, 200.0f, 0.5f), 0.0f, 0.0f, 0.0f},
        {"skewed 0..400 min 0", Range::skewed(0.0f, 400.0f, 0.6155722f), 0.0f, 0.0f, 0.0f},
        {"skewed top", Range::skewed(20.0f, 20000.0f, 0.25f), 1.0f, 20000.0f, 0.01f},
        {"skewed above 1 clamps", Range::skewed(20.0f, 20000.0f, 0.25f), 2.0f, 20000.0f, 0.01f},
        {"skewed below 0 clamps", Range::skewed(20.0f, 20000.0f, 0.25f), -1.0f, 20.0f, 1e-4f},
        {"integer 1..32 half gives 17", Range::integer(1, 32), 0.5f, 17.0f, 0.0f},
        {"integer -4..4 centre", Range::integer(-4, 4), 0.5f, 0.0f, 0.0f},
        {"integer -4..4 -3.5 rounds to -4", Range::integer(-4, 4), 0.0625f, -4.0f, 0.0f},
        {"integer -4..4 -2.5 rounds to -3", Range::integer(-4, 4), 0.1875f, -3.0f, 0.0f},
        {"integer -4..4 -0.5 rounds to -1", Range::integer(-4, 4), 0.4375f, -1.0f, 0.0f},
        {"integer -4..4 2.5 rounds to 3", Range::integer(-4, 4), 0.8125f, 3.0f, 0.0f},
        {"integer -4..4 just below half step", Range::integer(-4, 4), 0.55f, 0.0f, 0.0f},
        {"integer above 1 clamps", Range::integer(-4, 4), 1.7f, 4.0f, 0.0f},
        {"integer below 0 clamps", Range::integer(1, 32), -0.3f, 1.0f, 0.0f},
        {"choice of 12 at 1 is the last", Range::choice(12), 1.0f, 11.0f, 0.0f},
        {"choice of 12 at half rounds up", Range::choice(12), 0.5f, 6.0f, 0.0f},
        {"choice of 3 below the half step", Range::choice(3), 0.24f, 0.0f, 0.0f},
        {"choice of 3 at the half step", Range::choice(3), 0.25f, 1.0f, 0.0f},
        {"choice above 1 clamps", Range::choice(3), 4.0f, 2.0f, 0.0f},
        {"switch exactly half is off", Range::on_off(), 0.5f, 0.0f, 0.0f},
        {"switch just above half is on", Range::on_off(), 0.50001f, 1.0f, 0.0f},
        {"switch at 1 is on", Range::on_off(), 1.0f, 1.0f, 0.0f},
        {"switch at 0 is off", Range::on_off(), 0.0f, 0.0f, 0.0f},
        {"switch above 1 is on", Range::on_off(), 3.0f, 1.0f, 0.0f},
        {"switch below 0 is off", Range::on_off(), -3.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.range.unnormalize(c.normalized), c.plain, c.tolerance) << c.name;
    }
}

// The two gain factors put the control's middle at -27 dB and at 0 dB.
TEST(RangeTest, GainSkewFactorsPlaceTheMiddleWhereIntended) {
    struct Case {
        const char* name;
        Range range;
        double middle_db;
    };
    const Case cases[] = {
        {"volume -60..+6 dB", Range::skewed(0.001f, 1.9952624f, 0.1813854f), -27.0},
        {"excite -24..+24 dB", Range::skewed(0.063095726f, 15.848933f, 0.24542373f), 0.0},
    };
    for (const auto& c : cases) {
        const double gain = c.range.unnormalize(0.5f);
        ASSERT_GT(gain, 0.0) << c.name;
        EXPECT_NEAR(20.0 * std::log10(gain), c.middle_db, 0.05) << c.name;
        EXPECT_NEAR(c.range.normalize(static_cast<float>(gain)), 0.5f, 1e-4f) << c.name;
    }
}

Param make_param(Range range, float default_plain, Smoothing smoothing = {}) {
    Param::Definition desc;
    desc.kind = range.kind == Range::Kind::Integer ? ParamKind::Integer : ParamKind::Float;
    desc.name = "Test";
    desc.range = range;
    desc.default_plain = default_plain;
    desc.smoothing = smoothing;
    return Param(std::move(desc));
}

TEST(ParamTest, StartsAtItsDefault) {
    Param p = make_param(Range::linear(0.0f, 200.0f), 20.0f);
    EXPECT_EQ(p.plain(), 20.0f);
    EXPECT_NEAR(p.normalized(), 0.1f, 1e-6f);
    EXPECT_NEAR(p.default_normalized(), 0.1f, 1e-6f);
}

TEST(ParamTest, StoredValuesAreClampedIntoTheRange) {
    struct Case {
        const char* name;
        bool normalized;  // set through set_normalized instead of set_plain
        float input;
        float stored;
    };
    const Case cases[] = {
        {"plain inside", false, 0.3f, 0.3f},
        {"plain above max", false, 5.0f, 1.0f},
        {"plain below min", false, -2.0f, -1.0f},
        {"plain infinity", false, std::numeric_limits<float>::infinity(), 1.0f},
        {"normalised inside", true, 0.75f, 0.5f},
        {"normalised above 1", true, 1.5f, 1.0f},
        {"normalised below 0", true, -0.5f, -1.0f},
    };
    for (const auto& c : cases) {
        Param p = make_param(Range::linear(-1.0f, 1.0f), 0.0f);
        if (c.normalized) {
            p.set_normalized(c.input);
        } else {
            p.set_plain(c.input);
        }
        EXPECT_NEAR(p.plain(), c.stored, 1e-6f) << c.name;
    }
}

TEST(ParamTest, IntegerParameterStoresWholeValuesInRange) {
    Param p = make_param(Range::integer(-4, 4), 0.0f);
    p.set_plain(9.0f);
    EXPECT_EQ(p.int_value(), 4);
    p.set_plain(-9.0f);
    EXPECT_EQ(p.int_value(), -4);
    p.set_normalized(0.0625f);  // -3.5: halves go away from zero
    EXPECT_EQ(p.int_value(), -4);
    EXPECT_EQ(p.plain(), -4.0f);
}

TEST(ParamTest, NanPlainValueIsRefused) {
    Param p = make_param(Range::linear(-1.0f, 1.0f), 0.0f);
    p.set_plain(0.25f);
    p.set_plain(NAN_F);
    EXPECT_EQ(p.plain(), 0.25f);
}

TEST(ParamTest, SwitchIsOnOnlyAboveHalf) {
    Param::Definition desc;
    desc.kind = ParamKind::Switch;
    desc.name = "Switch";
    desc.range = Range::on_off();
    Param p(std::move(desc));
    EXPECT_FALSE(p.is_on());
    p.set_normalized(0.5f);
    EXPECT_FALSE(p.is_on());
    p.set_normalized(0.51f);
    EXPECT_TRUE(p.is_on());
    EXPECT_EQ(p.normalized(), 1.0f);
}

// Linear smoothing: round(sr * T / 1000) equal steps, landing on the target exactly.
TEST(SmootherTest, LinearReachesTargetInEqualSteps) {
    struct Case {
        const char* name;
        float sample_rate;
        float time_ms;
        float from;
        float to;
        std::uint32_t steps;
    };
    const Case cases[] = {
        {"20 ms at 48 kHz", 48000.0f, 20.0f, 0.0f, 1.0f, 960},
        {"20 ms at 44.1 kHz, downwards", 44100.0f, 20.0f, 1.0f, 0.25f, 882},
        {"2.6 samples round up", 1000.0f, 2.6f, 0.0f, 3.0f, 3},
        {"2.4 samples round down", 1000.0f, 2.4f, 0.0f, 2.0f, 2},
    };
    for (const auto& c : cases) {
        Smoother s({SmoothingStyle::Linear, c.time_ms});
        s.set_sample_rate(c.sample_rate);
        s.reset(c.from);
        s.set_target(c.to);
        EXPECT_EQ(s.steps_left(), c.steps) << c.name;
        const float step = (c.to - c.from) / static_cast<float>(c.steps);
        float previous = c.from;
        for (std::uint32_t i = 1; i <= c.steps; ++i) {
            const float v = s.next();
            if (i < c.steps) {
                EXPECT_NEAR(v - previous, step, std::fabs(step) * 1e-3f) << c.name << " step " << i;
                EXPECT_NE(v, c.to) << c.name << " reached the target early at step " << i;
            }
            previous = v;
        }
        EXPECT_EQ(previous, c.to) << c.name;
        EXPECT_EQ(s.steps_left(), 0u) << c.name;
        EXPECT_EQ(s.next(), c.to) << c.name << " moved past the target";
    }
}

// Logarithmic smoothing: the same step count, a constant ratio per sample.
TEST(SmootherTest, LogarithmicReachesTargetByConstantRatio) {
    struct Case {
        const char* name;
        float from;
        float to;
    };
    const Case cases[] = {
        {"falling 1 to 0.001", 1.0f, 0.001f},
        {"rising 0.063 to 15.8", 0.063095726f, 15.848933f},
    };
    for (const auto& c : cases) {
        Smoother s({SmoothingStyle::Logarithmic, 10.0f});
        s.set_sample_rate(1000.0f);  // 10 samples
        s.reset(c.from);
        s.set_target(c.to);
        EXPECT_EQ(s.steps_left(), 10u) << c.name;
        const double ratio = std::pow(static_cast<double>(c.to) / c.from, 0.1);
        std::vector<float> values;
        for (int i = 0; i < 10; ++i) values.push_back(s.next());
        for (int i = 0; i < 9; ++i) {
            const double expected = c.from * std::pow(ratio, i + 1);
            EXPECT_NEAR(values[i] / expected, 1.0, 1e-4) << c.name << " step " << i + 1;
        }
        EXPECT_EQ(values.back(), c.to) << c.name;
        EXPECT_EQ(s.next(), c.to) << c.name << " moved past the target";
    }
}

TEST(ParamSmoothingTest, UnsmoothedParameterGivesItsPlainValue) {
    Param p = make_param(Range::linear(0.0f, 1.0f), 0.0f);
    p.set_sample_rate(48000.0f);
    p.next_smoothed();
    p.set_plain(0.8f);
    EXPECT_EQ(p.next_smoothed(), 0.8f);
}

TEST(ParamSmoothingTest, SmoothedParameterFollowsChangesOverItsTime) {
    Param p = make_param(Range::linear(0.0f, 1.0f), 0.0f, {SmoothingStyle::Linear, 20.0f});
    p.set_sample_rate(1000.0f);  // 20 samples
    EXPECT_EQ(p.next_smoothed(), 0.0f);
    p.set_plain(1.0f);
    float v = 0.0f;
    for (int i = 1; i < 20; ++i) {
        const float next = p.next_smoothed();
        EXPECT_GT(next, v) << "step " << i;
        EXPECT_LT(next, 1.0f) << "step " << i;
        v = next;
    }
    EXPECT_EQ(p.next_smoothed(), 1.0f);
}

TEST(ParamSmoothingTest, SnapRequestJumpsToTheValue) {
    Param p = make_param(Range::linear(0.001f, 1.0f), 1.0f, {SmoothingStyle::Logarithmic, 20.0f});
    p.set_sample_rate(48000.0f);
    EXPECT_EQ(p.next_smoothed(), 1.0f);
    p.set_plain(0.5f);
    const float mid_ramp = p.next_smoothed();
    EXPECT_GT(mid_ramp, 0.5f);
    EXPECT_LT(mid_ramp, 1.0f);
    p.request_snap();
    EXPECT_EQ(p.next_smoothed(), 0.5f);
    EXPECT_EQ(p.next_smoothed(), 0.5f);
}

}  // namespace
}  // namespace framework
