// The built-in waves: their shapes at the richest level against the Fourier
// series they are defined by, the harmonic ceiling of every level, the pure
// fundamental at the top level, and the silent import slots.
#include "audio/dsp/wavetable_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace audio::dsp {
namespace {

constexpr std::size_t N = 2048;
constexpr double PI = std::numbers::pi;

class BuiltinWaves : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_ = new WavetableSet(WavetableSet::with_builtin_waves()); }
    static void TearDownTestSuite() {
        delete set_;
        set_ = nullptr;
    }
    static const WavetableSet& waves() { return *set_; }

private:
    static inline WavetableSet* set_ = nullptr;
};

// Magnitude of DFT bin k of one level, in double precision.
double bin_magnitude(std::span<const float, N> x, std::size_t k) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < N; ++n) {
        const double a = 2.0 * PI * static_cast<double>(k * n % N) / N;
        re += x[n] * std::cos(a);
        im -= x[n] * std::sin(a);
    }
    return std::hypot(re, im) / N;
}

struct Wave {
    const char* name;
    std::size_t slot;
};
constexpr Wave SHAPED[] = {{"saw", WAVE_SAW}, {"square", WAVE_SQUARE}, {"triangle", WAVE_TRIANGLE}};

// The defining series at t = i / 2048, summed independently of the engine.
double series(std::size_t slot, std::size_t i) {
    const double t = static_cast<double>(i) / N;
    double sum = 0.0;
    switch (slot) {
        case WAVE_SAW:
            for (int k = 1; k <= 1024; ++k) sum += std::sin(2.0 * PI * k * t) / k;
            return 2.0 / PI * sum;
        case WAVE_SQUARE:
            for (int k = 1; k <= 1023; k += 2) sum += std::sin(2.0 * PI * k * t) / k;
            return 4.0 / PI * sum;
        default:
            for (int k = 1, sign = 1; k <= 1023; k += 2, sign = -sign) sum += sign * std::sin(2.0 * PI * k * t) / (k * k);
            return 8.0 / (PI * PI) * sum;
    }
}

TEST_F(BuiltinWaves, RichestLevelFollowsTheSeriesScaledByThePeakRule) {
    for (const Wave& w : SHAPED) {
        std::vector<double> s(N);
        double peak = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            s[i] = series(w.slot, i);
            peak = std::max(peak, std::fabs(s[i]));
        }
        const double gain = peak > 1.0 ? 2.0 - peak : 1.0;
        const auto level0 = waves().level(w.slot, 0);
        for (std::size_t i : {0u, 1u, 2u, 100u, 333u, 512u, 1000u, 1023u, 1024u, 1025u, 1536u, 2047u}) {
            EXPECT_NEAR(level0[i], s[i] * gain, 3e-5) << w.name << " at sample " << i;
        }
    }
}

TEST_F(BuiltinWaves, SineIsTheSameAtEveryLevel) {
    for (std::size_t level = 0; level < WT_LEVELS; ++level) {
        const auto l = waves().level(WAVE_SINE, level);
        for (std::size_t i = 0; i < N; i += 31) {
            ASSERT_NEAR(l[i], std::sin(2.0 * PI * static_cast<double>(i) / N), 2e-6) << "level " << level << " sample " << i;
        }
    }
}

TEST_F(BuiltinWaves, TopLevelIsAPureSineOfTheFundamental) {
    // The fundamental's amplitude, after the peak rule where it exceeds 1.
    struct Case {
        const char* name;
        std::size_t slot;
        double amplitude;
    };
    const Case cases[] = {
        {"sine", WAVE_SINE, 1.0},
        {"saw", WAVE_SAW, 2.0 / PI},
        {"square", WAVE_SQUARE, 4.0 / PI * (2.0 - 4.0 / PI)},
        {"triangle", WAVE_TRIANGLE, 8.0 / (PI * PI)},
    };
    for (const Case& c : cases) {
        const auto top = waves().level(c.slot, WT_LEVELS - 1);
        for (std::size_t i = 0; i < N; ++i) {
            ASSERT_NEAR(top[i], c.amplitude * std::sin(2.0 * PI * static_cast<double>(i) / N), 3e-6)
                << c.name << " at sample " << i;
        }
    }
}

TEST_F(BuiltinWaves, EveryLevelStopsAtItsHarmonicCount) {
    // The saw carries every harmonic, so the last kept bin is loud and the next one empty.
    constexpr std::array<std::size_t, WT_LEVELS> LADDER{1023, 724, 512, 362, 256, 181, 128, 91, 64, 45,
                                                        32,   23,  16,  11,  8,   6,   4,   3,  2,  1};
    for (std::size_t level = 0; level < WT_LEVELS; ++level) {
        const auto l = waves().level(WAVE_SAW, level);
        const std::size_t h = LADDER[level];
        EXPECT_GT(bin_magnitude(l, h), 0.1 / static_cast<double>(h)) << "level " << level << " keeps harmonic " << h;
        if (h + 1 <= N / 2) {
            EXPECT_LT(bin_magnitude(l, h + 1), 1e-6) << "level " << level << " removes harmonic " << h + 1;
        }
        EXPECT_LT(bin_magnitude(l, 0), 1e-6) << "level " << level << " has no DC";
    }
}

TEST_F(BuiltinWaves, EveryLevelIsTheSeriesCutAtItsHarmonicCount) {
    // Level L: the defining series up to harmonic min(H, 1023), then the (2 - peak) rule.
    constexpr std::array<int, WT_LEVELS> LADDER{1023, 724, 512, 362, 256, 181, 128, 91, 64, 45,
                                                32,   23,  16,  11,  8,   6,   4,   3,  2,  1};
    const auto term = [](std::size_t slot, int k, double t) {
        const double s = std::sin(2.0 * PI * k * t);
        switch (slot) {
            case WAVE_SAW: return 2.0 / PI * s / k;
            case WAVE_SQUARE: return k % 2 == 1 ? 4.0 / PI * s / k : 0.0;
            default: return k % 2 == 1 ? ((k / 2) % 2 == 0 ? 1.0 : -1.0) * 8.0 / (PI * PI) * s / (k * k) : 0.0;
        }
    };
    for (const Wave& w : SHAPED) {
        std::vector<std::vector<double>> cut(WT_LEVELS, std::vector<double>(N));
        for (std::size_t i = 0; i < N; ++i) {
            const double t = static_cast<double>(i) / N;
            double sum = 0.0;
            std::size_t level = WT_LEVELS;
            for (int k = 1; level > 0; ++k) {
                sum += term(w.slot, k, t);
                while (level > 0 && LADDER[level - 1] == k) cut[--level][i] = sum;
            }
        }
        for (std::size_t level = 0; level < WT_LEVELS; ++level) {
            double peak = 0.0;
            for (double y : cut[level]) peak = std::max(peak, std::fabs(y));
            const double gain = peak > 1.0 ? 2.0 - peak : 1.0;
            const auto l = waves().level(w.slot, level);
            double worst = 0.0;
            for (std::size_t i = 0; i < N; ++i) worst = std::max(worst, std::fabs(l[i] - cut[level][i] * gain));
            EXPECT_LT(worst, 1e-5) << w.name << ", level " << level;
        }
    }
}

TEST_F(BuiltinWaves, ImportSlotsStartSilent) {
    for (std::size_t slot = BUILTIN_WAVES; slot < WAVE_SLOTS; ++slot) {
        const auto all = waves().mip_set(slot);
        EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](float x) { return x == 0.0f; })) << "slot " << slot;
    }
}

TEST_F(BuiltinWaves, MipSetLaysLevelsOutRichestFirst) {
    const auto all = waves().mip_set(WAVE_SQUARE);
    for (std::size_t level : {0u, 7u, 19u}) {
        const auto l = waves().level(WAVE_SQUARE, level);
        EXPECT_TRUE(std::equal(l.begin(), l.end(), all.begin() + static_cast<std::ptrdiff_t>(level * N))) << "level " << level;
    }
}

// The guarded ladder holds every level again, with the cycle's last sample
// before it and its first three after it, for every slot.
TEST_F(BuiltinWaves, GuardedLadderWrapsEveryLevelAtBothEnds) {
    for (std::size_t slot = 0; slot < WAVE_SLOTS; ++slot) {
        const float* ladder = waves().guarded_ladder(slot);
        for (std::size_t level = 0; level < WT_LEVELS; ++level) {
            const auto l = waves().level(slot, level);
            const float* g = ladder + level * GUARDED_STRIDE;
            ASSERT_TRUE(std::equal(l.begin(), l.end(), g)) << "slot " << slot << ", level " << level;
            EXPECT_EQ(g[-1], l[N - 1]) << "slot " << slot << ", level " << level;
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(g[N + i], l[i]) << "slot " << slot << ", level " << level;
        }
    }
}

}  // namespace
}  // namespace audio::dsp
