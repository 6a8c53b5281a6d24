// Band-limiting one cycle: the 20-level harmonic ladder, which harmonics a
// limit keeps and removes, the peak rule that scales loud results by
// (2 - peak), and frame sets built from imported audio.
#include "audio/dsp/bandlimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace audio::dsp {
namespace {

// Harmonic k of a cycle sits in DFT bin k, so N / 2 = 1024 is the Nyquist bin and 1023 the highest
// harmonic below it.
constexpr std::size_t N = 2048;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// A view, not a copy: `v` must hold at least N values and outlive the span, and neither is checked
// here.
std::span<const float, N> cycle(const std::vector<float>& v) { return std::span<const float, N>(v.data(), N); }

// One harmonic as a cosine and a sine amplitude. At k = 0 the cosine is 1 throughout, so cos_amp
// is the DC value and sin_amp has no effect.
struct Partial {
    std::size_t k;  // 0 = DC, 1024 = Nyquist
    double cos_amp;
    double sin_amp;
};

// Sum of the given partials at sample i, leaving out those above `limit`.
double partial_sum(const std::vector<Partial>& parts, std::size_t i, std::size_t limit) {
    double x = 0.0;
    for (const Partial& p : parts) {
        // The limit is inclusive: with 64, harmonic 64 counts and 65 does not.
        if (p.k > limit) continue;
        const double a = TWO_PI * static_cast<double>(p.k) * static_cast<double>(i) / static_cast<double>(N);
        x += p.cos_amp * std::cos(a) + p.sin_amp * std::sin(a);
    }
    return x;
}

double max_abs(const std::vector<float>& v) {
    double m = 0.0;
    for (float x : v) m = std::max(m, static_cast<double>(std::fabs(x)));
    return m;
}

// Level n holds 1024 / 2^(n/2) harmonics, rounded to nearest: level 7 is 90.5, hence 91, and level
// 9 is 45.25, hence 45.
TEST(Bandlimit, LadderHalvesHarmonicsEveryTwoLevels) {
    // Written out from the level table, not from the formula.
    constexpr std::array<std::size_t, 20> LADDER{1024, 724, 512, 362, 256, 181, 128, 91, 64, 45,
                                                 32,   23,  16,  11,  8,   6,   4,   3,  2,  1};
    for (std::size_t level = 0; level < LADDER.size(); ++level) {
        EXPECT_EQ(level_harmonics(level), LADDER[level]) << "level " << level;
    }
    // Past the end of the ladder the same division gives about 0.18, which would round to no
    // harmonics at all.
    EXPECT_EQ(level_harmonics(25), 1u) << "never below one harmonic";
}

// The amplitudes add up to 0.75, which bounds the peak whatever the phases. The neighbours 64 and
// 65 show that a limit is inclusive, and the partial at 1024 shows that the Nyquist bin goes even
// when the limit admits it.
TEST(Bandlimit, KeepsDcAndHarmonicsUpToTheLimitAndRemovesTheRest) {
    // Small amplitudes so the peak stays under 1.0 and no scaling applies.
    const std::vector<Partial> parts{{0, 0.1, 0.0},    {1, 0.1, 0.05},  {2, 0.0, 0.08},  {5, 0.07, 0.0},
                                     {63, 0.0, 0.06},  {64, 0.05, 0.0}, {65, 0.0, 0.05}, {362, 0.04, 0.03},
                                     {511, 0.0, 0.04}, {1023, 0.03, 0.0}, {1024, 0.05, 0.0}};
    std::vector<float> table(N);
    // A limit of N lies above each partial's harmonic, so the input contains all of them, Nyquist
    // included.
    for (std::size_t i = 0; i < N; ++i) table[i] = static_cast<float>(partial_sum(parts, i, N));

    struct Case {
        const char* name;
        std::size_t limit;
        std::size_t kept_up_to;  // the Nyquist bin never survives
    };
    // Limits from 1023 upwards share one result, because the top kept harmonic is 1023. Limit 0
    // leaves the constant 0.1.
    const Case cases[] = {
        {"fundamental only", 1, 1},  {"five", 5, 5},         {"level 8", 64, 64},       {"level 3", 362, 362},
        {"level 0", 1024, 1023},     {"1023", 1023, 1023},   {"above the top", 5000, 1023}, {"zero keeps DC", 0, 0},
    };
    // One planner and one scratch buffer serve all the cases, so content left by one limit would
    // show up as an error in the next.
    FftPlanner planner;
    // A scratch buffer of the wrong size with stale content must not matter.
    std::vector<std::complex<float>> scratch(3000, {7.0f, -7.0f});
    for (const Case& c : cases) {
        const std::vector<float> out = bandlimit_table(cycle(table), c.limit, planner, scratch);
        ASSERT_EQ(out.size(), N) << c.name;
        double worst = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            // Only the largest deviation is kept, so a failing case reports one number instead of
            // up to 2048.
            worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - partial_sum(parts, i, c.kept_up_to)));
        }
        // The bound leaves room for single-precision rounding, while the weakest partial, 0.03 at
        // harmonic 1023, would exceed it by far if wrongly kept or lost.
        EXPECT_LT(worst, 2e-6) << c.name;
    }
}

// A constant has only DC, which each limit keeps, so the peak rule alone can change it: 1.5 × (2 -
// 1.5) = 0.75 and 1.25 × 0.75 = 0.9375. The peak is an absolute value, so negative tables scale
// alike and keep their sign; at exactly 1 the gain is 1.
TEST(Bandlimit, ConstantTablesKeepTheirValueUnlessPeakControlScalesThem) {
    struct Case {
        const char* name;
        float value;
        float expected;
    };
    const Case cases[] = {
        {"zero", 0.0f, 0.0f},   {"half", 0.5f, 0.5f},          {"minus one", -1.0f, -1.0f},
        {"1.5 becomes 0.75", 1.5f, 0.75f}, {"-1.5 becomes -0.75", -1.5f, -0.75f}, {"1.25 becomes 0.9375", 1.25f, 0.9375f},
    };
    FftPlanner planner;
    std::vector<std::complex<float>> scratch;
    for (const Case& c : cases) {
        const std::vector<float> table(N, c.value);
        for (std::size_t limit : {std::size_t{1}, std::size_t{64}, std::size_t{1024}}) {
            const std::vector<float> out = bandlimit_table(cycle(table), limit, planner, scratch);
            for (std::size_t i = 0; i < N; i += 97) {
                ASSERT_NEAR(out[i], c.expected, 1e-6) << c.name << ", limit " << limit << ", sample " << i;
            }
        }
    }
}

// Cutting a saw off at 64 harmonics makes it overshoot near its jump. With a peak of 1.164 the
// gain is 0.836 and the loudest sample ends near 0.973, whereas dividing by the peak would give 1.
TEST(Bandlimit, OvershootingSawIsScaledByTwoMinusPeakNotByItsInverse) {
    // A naive saw rising from -1 to +1 over the cycle.
    std::vector<float> saw(N);
    for (std::size_t i = 0; i < N; ++i) saw[i] = static_cast<float>(-1.0 + 2.0 * static_cast<double>(i) / N);

    // Its first 64 harmonics, summed by direct DFT in double precision.
    const std::size_t limit = 64;
    std::vector<double> truncated(N, 0.0);
    // The saw stops one step short of +1, so its mean is -1/2048 rather than 0 and has to be part
    // of the reference.
    double dc = 0.0;
    for (float x : saw) dc += x;
    dc /= N;
    for (std::size_t k = 1; k <= limit; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t n = 0; n < N; ++n) {
            // Reducing k × n modulo N drops whole turns exactly in integers, so the angle stays
            // below one turn and loses no precision at high k.
            const double a = TWO_PI * static_cast<double>(k * n % N) / N;
            re += saw[n] * std::cos(a);
            im -= saw[n] * std::sin(a);
        }
        for (std::size_t n = 0; n < N; ++n) {
            const double a = TWO_PI * static_cast<double>(k * n % N) / N;
            // The factor 2 stands for the mirrored bin N - k, which in a real signal carries the
            // same energy; dividing by N undoes the sum over N samples.
            truncated[n] += 2.0 * (re * std::cos(a) - im * std::sin(a)) / N;
        }
    }
    double peak = 0.0;
    // DC goes in before the peak is measured, since the rule looks at the complete waveform.
    for (std::size_t n = 0; n < N; ++n) {
        truncated[n] += dc;
        peak = std::max(peak, std::fabs(truncated[n]));
    }
    // Checks the reference itself: without an overshoot the gain would be 1 and the comparisons
    // below would say nothing about the rule.
    ASSERT_NEAR(peak, 1.164, 0.005) << "the overshoot this case is about";

    FftPlanner planner;
    std::vector<std::complex<float>> scratch;
    const std::vector<float> out = bandlimit_table(cycle(saw), limit, planner, scratch);
    for (std::size_t n = 0; n < N; ++n) {
        ASSERT_NEAR(out[n], truncated[n] * (2.0 - peak), 2e-5) << "sample " << n;
    }
    EXPECT_NEAR(max_abs(out), peak * (2.0 - peak), 2e-5) << "not peak / peak = 1";
}

// Vectors are compared for exact equality, so state carried over in the planner or the scratch
// buffer would show even in the last bit. Harmonic 3 lies within the limit of 8, so the compared
// tables are not empty of signal.
TEST(Bandlimit, PlannerIsReusableAcrossManyTables) {
    // Same input, same planner and scratch: bit-identical results.
    std::vector<float> table(N);
    for (std::size_t i = 0; i < N; ++i) table[i] = static_cast<float>(std::sin(TWO_PI * 3.0 * i / N) * 0.5);
    FftPlanner planner;
    std::vector<std::complex<float>> scratch;
    const std::vector<float> first = bandlimit_table(cycle(table), 8, planner, scratch);
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(bandlimit_table(cycle(table), 8, planner, scratch), first) << "round " << round;
    }
    FftPlanner other;
    EXPECT_EQ(bandlimit_table(cycle(table), 8, other, scratch), first) << "a second planner agrees";
}

// One cycle of N samples; `dc` is added to whatever the partials give, including a partial with k
// = 0.
std::vector<float> frame_of(double dc, const std::vector<Partial>& parts) {
    std::vector<float> f(N);
    for (std::size_t i = 0; i < N; ++i) f[i] = static_cast<float>(dc + partial_sum(parts, i, N));
    return f;
}

// Leftover samples after the last whole frame are dropped, as are frames beyond 64: 3 × 2048 + 5
// samples give 3. Less than one frame still gives a set, with no frames in it, rather than null.
TEST(FrameSet, CountsOnlyWholeFramesUpToSixtyFour) {
    struct Case {
        const char* name;
        std::size_t samples;
        std::size_t frames;
    };
    const Case cases[] = {
        {"64 frames and a partial one", 64 * N + 1000, 64}, {"3 frames and 5 samples", 3 * N + 5, 3},
        {"65 frames", 65 * N, 64},                          {"exactly one", N, 1},
        {"one sample short of a frame", N - 1, 0},
    };
    for (const Case& c : cases) {
        const std::vector<float> samples(c.samples, 0.25f);
        const auto set = build_frame_set(samples);
        ASSERT_NE(set, nullptr) << c.name;
        EXPECT_EQ(set->frames.size(), c.frames) << c.name;
        EXPECT_EQ(set->profiles.size(), c.frames) << c.name;
        // A frame is one flat array with its levels end to end, so sample i of a level is found at
        // level * N + i.
        for (const auto& f : set->frames) ASSERT_EQ(f.size(), WT_LEVELS * N) << c.name;
    }
}

// Profile entry k belongs to harmonic k + 1 and is divided by the loudest of the first five. In
// the third-loudest case 0.4 / 0.8 = 0.5 and 0.2 / 0.8 = 0.25, while DC and harmonic 9 play no
// part. Phase and sign do not matter. With no harmonics to compare, the expected profile is a lone
// fundamental.
TEST(FrameSet, ProfilesAreHarmonicAmplitudesRelativeToTheLoudest) {
    struct Case {
        const char* name;
        std::vector<float> frame;
        std::array<float, 5> profile;
    };
    const Case cases[] = {
        {"unit sine", frame_of(0.0, {{1, 0.0, 1.0}}), {1, 0, 0, 0, 0}},
        {"constant", frame_of(0.5, {}), {1, 0, 0, 0, 0}},
        {"silence", frame_of(0.0, {}), {1, 0, 0, 0, 0}},
        {"third loudest", frame_of(0.1, {{1, 0.0, 0.4}, {3, 0.0, 0.8}, {5, 0.2, 0.0}, {9, 0.3, 0.0}}), {0.5f, 0, 1, 0, 0.25f}},
        {"second only, cosine phase", frame_of(0.0, {{2, -0.3, 0.0}}), {0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto set = build_frame_set(c.frame);
        ASSERT_EQ(set->profiles.size(), 1u) << c.name;
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_NEAR(set->profiles[0][k], c.profile[k], 1e-5) << c.name << ", harmonic " << k + 1;
        }
    }
}

// Three frames with distinct content, so a swapped order or a wrong level offset fails. The rich
// frame peaks at 0.8 at most and is never scaled; its harmonic 40 survives down to level 9 (45)
// and is gone from level 10 (32), and level 19 keeps the fundamental alone.
TEST(FrameSet, FramesKeepTheirOrderAndEveryLevelIsBandLimited) {
    std::vector<float> samples = frame_of(0.0, {{1, 0.0, 1.0}});                  // a unit sine
    const std::vector<float> loud = frame_of(1.5, {});                            // peak rule: 0.75
    const std::vector<float> rich = frame_of(0.0, {{1, 0.0, 0.3}, {2, 0.0, 0.3}, {40, 0.2, 0.0}});
    samples.insert(samples.end(), loud.begin(), loud.end());
    samples.insert(samples.end(), rich.begin(), rich.end());
    const auto set = build_frame_set(samples);
    ASSERT_EQ(set->frames.size(), 3u);

    for (std::size_t level = 0; level < WT_LEVELS; ++level) {
        const std::size_t h = level_harmonics(level);
        for (std::size_t i = 0; i < N; i += 7) {
            const std::string where = "level " + std::to_string(level) + ", sample " + std::to_string(i);
            const float sine = static_cast<float>(std::sin(TWO_PI * static_cast<double>(i) / N));
            ASSERT_NEAR(set->frames[0][level * N + i], sine, 2e-6) << "sine frame, " << where;
            ASSERT_NEAR(set->frames[1][level * N + i], 0.75f, 1e-6) << "constant frame, " << where;
            const double expected = partial_sum({{1, 0.0, 0.3}, {2, 0.0, 0.3}, {40, 0.2, 0.0}}, i, std::min(h, std::size_t{1023}));
            ASSERT_NEAR(set->frames[2][level * N + i], expected, 2e-6) << "rich frame, " << where;
        }
    }
    // Harmonics 1 and 2 are equally loud at 0.3, so both read 1.
    EXPECT_NEAR(set->profiles[2][0], 1.0f, 1e-5);
    EXPECT_NEAR(set->profiles[2][1], 1.0f, 1e-5);
}

// Every level and the profile of imported frames against a direct DFT of the
// same samples, summed here in double precision: keep bins 0..min(H, 1023),
// resynthesise, apply the (2 - peak) rule.
TEST(FrameSet, LevelsAndProfilesMatchADirectFourierSeries) {
    // Repeated here so that the reference does not rest on level_harmonics, which has its own
    // test.
    constexpr std::array<std::size_t, WT_LEVELS> LADDER{1024, 724, 512, 362, 256, 181, 128, 91, 64, 45,
                                                        32,   23,  16,  11,  8,   6,   4,   3,  2,  1};
    std::vector<float> samples(2 * N);
    for (std::size_t n = 0; n < N; ++n) {  // a naive saw with an offset: overshoots at most levels
        samples[n] = static_cast<float>(0.05 - 1.0 + 2.0 * static_cast<double>(n) / N);
    }
    std::uint32_t seed = 99;
    for (std::size_t n = 0; n < N; ++n) {  // broadband noise around a third harmonic
        // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same noise on each
        // run.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23 span 0 up to just under 2, so the noise lies in -1 … 1.
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        samples[N + n] = static_cast<float>(0.3 * noise + 0.4 * std::sin(TWO_PI * 3.0 * static_cast<double>(n) / N));
    }
    const auto set = build_frame_set(samples);
    ASSERT_EQ(set->frames.size(), 2u);

    // Direct sums take about two million products per frame for each table, so the cosines and
    // sines are looked up by k * n % N instead of computed.
    std::vector<double> cos_table(N);
    std::vector<double> sin_table(N);
    for (std::size_t j = 0; j < N; ++j) {
        cos_table[j] = std::cos(TWO_PI * static_cast<double>(j) / N);
        sin_table[j] = std::sin(TWO_PI * static_cast<double>(j) / N);
    }
    for (std::size_t f = 0; f < 2; ++f) {
        const float* x = samples.data() + f * N;
        // Bins 0 to 1023 only: the Nyquist bin is left out because no level keeps it.
        std::vector<double> re(N / 2, 0.0);
        std::vector<double> im(N / 2, 0.0);
        for (std::size_t k = 0; k < N / 2; ++k) {
            for (std::size_t n = 0; n < N; ++n) {
                re[k] += x[n] * cos_table[k * n % N];
                im[k] -= x[n] * sin_table[k * n % N];
            }
        }

        std::array<double, 5> amp{};
        double loudest = 0.0;
        for (std::size_t k = 1; k <= 5; ++k) {
            // Scales a bin back to an amplitude: a 0.4 sine sums to 0.4 × 1024 = 409.6, and 2 ×
            // 409.6 / 2048 = 0.4.
            amp[k - 1] = 2.0 * std::hypot(re[k], im[k]) / N;
            loudest = std::max(loudest, amp[k - 1]);
        }
        // Guards the division below, and keeps the silent-frame profile out of this comparison.
        ASSERT_GT(loudest, 1e-3) << "frame " << f << " is not silent";
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_NEAR(set->profiles[f][k], amp[k] / loudest, 1e-5) << "frame " << f << ", harmonic " << k + 1;
        }

        // Running sums over the harmonics, read off at each level's limit.
        std::vector<std::vector<double>> levels(WT_LEVELS, std::vector<double>(N));
        for (std::size_t n = 0; n < N; ++n) {
            // DC has no mirrored bin, so it is divided by N without the factor 2.
            double y = re[0] / N;
            // The ladder falls while k rises, so levels fill from the last one down: level 19 at k
            // = 1, level 18 at k = 2, and level 0 at 1023, where its 1024 is clamped.
            std::size_t level = WT_LEVELS;
            for (std::size_t k = 1; k <= 1023; ++k) {
                y += 2.0 * (re[k] * cos_table[k * n % N] - im[k] * sin_table[k * n % N]) / N;
                while (level > 0 && std::min(LADDER[level - 1], std::size_t{1023}) == k) levels[--level][n] = y;
            }
            // Reaching 0 proves that each level received its sample; one that was skipped would
            // still hold the initial zero.
            ASSERT_EQ(level, 0u);
        }
        std::size_t scaled = 0;
        for (std::size_t level = 0; level < WT_LEVELS; ++level) {
            // The peak is taken per level, over the full cycle and before scaling, because each
            // cut-off overshoots by a different amount.
            double peak = 0.0;
            for (double y : levels[level]) peak = std::max(peak, std::fabs(y));
            // Both branches agree at a peak of exactly 1, so a rounding error there cannot make
            // the gain jump.
            const double gain = peak > 1.0 ? 2.0 - peak : 1.0;
            scaled += peak > 1.0 ? 1 : 0;
            double worst = 0.0;
            for (std::size_t n = 0; n < N; ++n) {
                worst = std::max(worst, std::fabs(set->frames[f][level * N + n] - levels[level][n] * gain));
            }
            EXPECT_LT(worst, 1e-5) << "frame " << f << ", level " << level << " (peak " << peak << ")";
        }
        // Makes sure that the saw exercised the scaling branch on more than five levels; the noise
        // frame carries no such demand.
        if (f == 0) {
            EXPECT_GT(scaled, 5u) << "the saw's overshoot brings in the peak rule";
        }
    }
}

}  // namespace
}  // namespace audio::dsp
