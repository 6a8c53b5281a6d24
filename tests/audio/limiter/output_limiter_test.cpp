// The output limiter: look-ahead length and delay per sample rate, exact
// pass-through below the ceiling, peaks held under -0.3 dBFS by gain rather than
// clipping, the on/off fade, NaN and infinite input, reset, and the readout.
#include "audio/limiter/output_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/alloc_counter.h"

namespace audio::limiter {
namespace {

// -0.3 dBFS as the nearest float, written out rather than taken from the header.
constexpr float CEIL = 0.96605086f;
constexpr float HALF_CEIL = CEIL / 2.0f;  // the gain a 2.0 peak needs; exact in float
constexpr double RELEASE_COEF_44100 = 0.000188946622;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();
// ln(1 / 0.0001): time constants until the fade is within its snap distance.
const double FADE_SNAP_TIME_CONSTANTS = std::log(10'000.0);

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_frame(const Frame& a, const Frame& b) { return same_bits(a.left, b.left) && same_bits(a.right, b.right); }

std::string show(const Frame& f) { return "(" + std::to_string(f.left) + ", " + std::to_string(f.right) + ")"; }

std::vector<Frame> run(OutputLimiter& lim, const std::vector<Frame>& in) {
    std::vector<Frame> out;
    out.reserve(in.size());
    for (const Frame& f : in) out.push_back(lim.process(f.left, f.right));
    return out;
}

std::vector<Frame> constant(std::size_t frames, float left, float right) { return std::vector<Frame>(frames, {left, right}); }

// Sub-ceiling frames whose (left, right) pair repeats only every 8633 frames,
// so a delay that is off by any amount shows.
std::vector<Frame> numbered_quiet(std::size_t frames) {
    std::vector<Frame> v(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        v[i] = {static_cast<float>(i % 97 + 1) * 0.009f, -static_cast<float>(i % 89 + 1) * 0.0105f};
    }
    return v;
}

// Loud, varied stereo material: noise bursts, isolated spikes, silence and
// held tones, each segment with its own level per channel up to `max_level`.
std::vector<Frame> varied_signal(std::uint32_t seed, std::size_t frames, float max_level) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.0f, max_level);
    std::uniform_real_distribution<float> step(0.001f, 0.3f);
    std::vector<Frame> v;
    v.reserve(frames);
    while (v.size() < frames) {
        const std::size_t len = 1 + rng() % 3000;
        const unsigned kind = rng() % 4;
        const float level_left = level(rng);
        const float level_right = level(rng);
        const float phase_step = step(rng);
        for (std::size_t i = 0; i < len && v.size() < frames; ++i) {
            const float t = static_cast<float>(i);
            switch (kind) {
                case 0: v.push_back({unit(rng) * level_left, unit(rng) * level_right}); break;
                case 1: v.push_back({0.0f, 0.0f}); break;
                case 2: {
                    Frame f{0.05f, -0.05f};
                    if (rng() % 200 == 0) (rng() % 2 == 0 ? f.left : f.right) = unit(rng) > 0 ? max_level : -max_level;
                    v.push_back(f);
                    break;
                }
                default: v.push_back({level_left * std::sin(phase_step * t), level_right * std::cos(phase_step * t)});
            }
        }
    }
    return v;
}

// A direct model of the fully-on limiter: the window minimum and the window
// average are recomputed from scratch for every frame. Returns the output
// before the final clamp.
class DirectModel {
public:
    DirectModel(double release_coef, std::size_t lookahead) : release_coef_(release_coef), l_(lookahead) {}

    Frame process(Frame in) {
        const float pl = std::fabs(in.left);
        const float pr = std::fabs(in.right);
        const float peak = std::isnan(pl) ? pr : std::isnan(pr) ? pl : std::max(pl, pr);
        required_.push_back(peak > CEIL ? CEIL / peak : 1.0f);
        inputs_.push_back(in);
        const std::size_t n = required_.size();
        const double m = *std::min_element(required_.end() - static_cast<std::ptrdiff_t>(std::min(n, l_)), required_.end());
        if (envelope_ > m) {
            envelope_ = m;
        } else {
            envelope_ += (m - envelope_) * release_coef_;
            if (m >= 1.0 && envelope_ > 0.999999) envelope_ = 1.0;
        }
        smoothed_.push_back(static_cast<float>(envelope_));
        double sum = 0.0;
        for (std::size_t i = 0; i < l_; ++i) sum += i < n ? smoothed_[n - 1 - i] : 1.0;  // 1.0 before the first frame
        const float gain = std::min(static_cast<float>(sum / static_cast<double>(l_)), 1.0f);
        const Frame delayed = n >= l_ ? inputs_[n - l_] : Frame{};
        return {delayed.left * gain, delayed.right * gain};
    }

private:
    double release_coef_;
    std::size_t l_;
    double envelope_ = 1.0;
    std::vector<float> required_;
    std::vector<Frame> inputs_;
    std::vector<float> smoothed_;
};

double release_coef_at(double rate_hz) { return 1.0 - std::exp(-1.0 / (0.12 * rate_hz)); }

TEST(OutputLimiter, LookaheadAndDelayFollowTheSampleRate) {
    struct Case {
        const char* name;
        float rate_hz;
        std::size_t lookahead;
        std::size_t latency;
    };
    const Case cases[] = {
        {"44.1 kHz", 44'100.0f, 88, 87},
        {"48 kHz", 48'000.0f, 96, 95},
        {"96 kHz", 96'000.0f, 192, 191},
        {"192 kHz", 192'000.0f, 384, 383},
        {"1 kHz", 1'000.0f, 2, 1},
        {"750 Hz: a half rounds away from zero", 750.0f, 2, 1},
        {"749 Hz: below 750 Hz, no delay", 749.0f, 1, 0},
        {"1 Hz: zero frames become one", 1.0f, 1, 0},
        {"511,740 Hz: just under the top", 511'740.0f, 1023, 1022},
        {"511,750 Hz: the largest look-ahead", 511'750.0f, 1024, 1023},
        {"768 kHz: capped", 768'000.0f, 1024, 1023},
        {"3e38 Hz: saturates", 3.0e38f, 1024, 1023},
        {"infinite rate", INF_F, 1024, 1023},
    };
    for (const Case& c : cases) {
        OutputLimiter lim;
        lim.prepare(c.rate_hz);
        EXPECT_EQ(lim.lookahead(), c.lookahead) << c.name;
        const std::vector<Frame> in = numbered_quiet(c.latency + 3000);
        const std::vector<Frame> out = run(lim, in);
        for (std::size_t n = 0; n < out.size(); ++n) {
            const Frame want = n < c.latency ? Frame{} : in[n - c.latency];
            if (!same_frame(out[n], want)) {
                ADD_FAILURE() << c.name << ": frame " << n << " is " << show(out[n]) << ", want " << show(want);
                break;
            }
        }
    }
}

TEST(OutputLimiter, UnusableSampleRatesCountAsOneHertz) {
    struct Case {
        const char* name;
        float rate_hz;
    };
    const Case cases[] = {
        {"NaN", NAN_F},
        {"zero", 0.0f},
        {"negative zero", -0.0f},
        {"negative", -48'000.0f},
        {"negative infinity", -INF_F},
        {"half a hertz", 0.5f},
        {"subnormal", std::numeric_limits<float>::denorm_min()},
    };
    for (const Case& c : cases) {
        OutputLimiter lim;
        lim.prepare(c.rate_hz);
        EXPECT_EQ(lim.sample_rate, 1.0f) << c.name;
        EXPECT_EQ(lim.lookahead(), 1u) << c.name;
        // No delay: each frame comes straight back, and a peak is still limited.
        EXPECT_TRUE(same_frame(lim.process(0.3f, -0.2f), Frame{0.3f, -0.2f})) << c.name;
        const Frame loud = lim.process(2.0f, 0.5f);
        EXPECT_FLOAT_EQ(loud.left, CEIL) << c.name;
        EXPECT_FLOAT_EQ(loud.right, 0.5f * HALF_CEIL) << c.name;
    }
}

TEST(OutputLimiter, NewLimiterActsAsOnePreparedAt44100) {
    OutputLimiter fresh;
    EXPECT_EQ(fresh.lookahead(), 88u);
    EXPECT_EQ(fresh.sample_rate, 44'100.0f);
    EXPECT_TRUE(fresh.enabled);
    EXPECT_EQ(fresh.min_gain, 1.0f);
    EXPECT_EQ(fresh.gain_reduction_db, 0.0f);

    // Preparing at another rate first proves prepare restarts everything.
    OutputLimiter prepared;
    prepared.prepare(96'000.0f);
    run(prepared, varied_signal(7, 5000, 10.0f));
    prepared.prepare(44'100.0f);

    const std::vector<Frame> in = varied_signal(8, 30'000, 10.0f);
    for (std::size_t n = 0; n < in.size(); ++n) {
        // Switched off and on again, so the fade coefficient is exercised too.
        const bool on = n < 8000 || n >= 16'000;
        fresh.enabled = on;
        prepared.enabled = on;
        const Frame a = fresh.process(in[n].left, in[n].right);
        const Frame b = prepared.process(in[n].left, in[n].right);
        if (!same_frame(a, b)) {
            ADD_FAILURE() << "frame " << n << ": new gives " << show(a) << ", prepared gives " << show(b);
            break;
        }
    }
}

TEST(OutputLimiter, SignalsUpToTheCeilingPassBitExactAndDelayed) {
    struct Case {
        std::string name;
        float rate_hz;
        std::vector<Frame> in;
    };
    std::vector<Case> cases;
    cases.push_back({"constant 0.5", 44'100.0f, constant(5000, 0.5f, 0.5f)});
    cases.push_back({"exactly at the ceiling", 48'000.0f, constant(5000, CEIL, -CEIL)});
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(-CEIL, CEIL);
        std::vector<Frame> in(20'000);
        for (Frame& f : in) f = {d(rng), d(rng)};
        cases.push_back({"random below the ceiling, seed " + std::to_string(seed), seed == 3 ? 96'000.0f : 44'100.0f, in});
    }
    for (const Case& c : cases) {
        OutputLimiter lim;
        lim.prepare(c.rate_hz);
        const std::size_t latency = lim.lookahead() - 1;
        const std::vector<Frame> out = run(lim, c.in);
        for (std::size_t n = latency; n < out.size(); ++n) {
            if (!same_frame(out[n], c.in[n - latency])) {
                ADD_FAILURE() << c.name << " at " << c.rate_hz << " Hz: frame " << n << " is " << show(out[n])
                              << ", want " << show(c.in[n - latency]);
                break;
            }
        }
        EXPECT_EQ(lim.min_gain, 1.0f) << c.name;
        lim.update_gain_reduction(c.in.size());
        EXPECT_EQ(lim.gain_reduction_db, 0.0f) << c.name;
    }
}

TEST(OutputLimiter, SpikeIsHeldUnderCeilingWithGainBendingBeforeAndRecoveringAfter) {
    OutputLimiter lim;  // 44.1 kHz: L = 88
    constexpr std::size_t L = 88;
    constexpr std::size_t LATENCY = L - 1;
    constexpr std::size_t SPIKE = 1000;
    std::vector<Frame> in = constant(SPIKE + 80'000, 0.1f, 0.1f);
    in[SPIKE].left = 2.0f;
    const std::vector<Frame> out = run(lim, in);
    // The right channel stays 0.1, so it shows the gain applied to input frame i.
    auto gain_at = [&](std::size_t i) { return static_cast<double>(out[i + LATENCY].right) / 0.1; };

    for (std::size_t i = 0; i + L <= SPIKE; ++i) {
        ASSERT_TRUE(same_frame(out[i + LATENCY], in[i])) << "frame " << i << " is well before the spike";
    }
    // Look-ahead: the envelope holds HALF_CEIL from the spike on, and the window
    // average brings it in one L-th at a time over the L frames before it.
    const double deficit = 1.0 - static_cast<double>(HALF_CEIL);
    for (std::size_t j = 1; j <= L; ++j) {
        const std::size_t i = SPIKE - L + j;
        EXPECT_NEAR(gain_at(i), 1.0 - static_cast<double>(j) * deficit / L, 2e-6) << "frame " << j << " of the bend";
        EXPECT_LT(gain_at(i), gain_at(i - 1)) << "frame " << j << " of the bend";
    }
    const Frame carried = out[SPIKE + LATENCY];
    EXPECT_LE(std::fabs(carried.left), CEIL);
    EXPECT_GE(std::fabs(carried.left), CEIL - 1e-6f) << "the spike is brought to the ceiling, not below";

    // Release: the envelope leaves HALF_CEIL once the spike drops out of the
    // window minimum (input frame SPIKE + L) and its deficit then shrinks by
    // (1 - release) per frame; the output averages L such values.
    auto envelope_deficit = [&](std::size_t k) {
        return k < SPIKE + L ? deficit : deficit * std::pow(1.0 - RELEASE_COEF_44100, static_cast<double>(k - (SPIKE + L - 1)));
    };
    for (std::size_t j : {1u, 44u, 87u, 88u, 200u, 1000u, 5292u, 15'000u, 30'000u}) {
        const std::size_t i = SPIKE + j;
        double sum = 0.0;
        for (std::size_t k = i; k < i + L; ++k) sum += envelope_deficit(k);
        EXPECT_NEAR(gain_at(i), 1.0 - sum / L, 1e-5) << j << " frames after the spike";
    }
    for (std::size_t i = SPIKE + 1; i < SPIKE + 75'000; ++i) {
        ASSERT_GE(out[i + LATENCY].right, out[i + LATENCY - 1].right) << "recovery steps back at input frame " << i;
    }
    // The deficit falls under 1e-6 about 69,600 frames on, where the gain snaps to exactly 1.
    EXPECT_LT(out[SPIKE + 60'000 + LATENCY].right, 0.1f);
    for (std::size_t i = SPIKE + 72'000; i + LATENCY < out.size(); ++i) {
        ASSERT_TRUE(same_frame(out[i + LATENCY], in[i])) << "input frame " << i << " after full recovery";
    }

    EXPECT_FLOAT_EQ(lim.min_gain, HALF_CEIL);
    lim.update_gain_reduction(in.size());
    EXPECT_NEAR(lim.gain_reduction_db, -20.0 * std::log10(0.96605086 / 2.0), 1e-3);
}

TEST(OutputLimiter, LoudSignalsStayUnderCeilingByGainNotClipping) {
    struct Case {
        const char* name;
        float rate_hz;
        std::size_t lookahead;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"44.1 kHz, seed 11", 44'100.0f, 88, 11},
        {"44.1 kHz, seed 12", 44'100.0f, 88, 12},
        {"48 kHz, seed 13", 48'000.0f, 96, 13},
        {"96 kHz, seed 14", 96'000.0f, 192, 14},
        {"192 kHz, seed 15", 192'000.0f, 384, 15},
        {"8 kHz, seed 16", 8'000.0f, 16, 16},
    };
    for (const Case& c : cases) {
        OutputLimiter lim;
        lim.prepare(c.rate_hz);
        ASSERT_EQ(lim.lookahead(), c.lookahead) << c.name;
        DirectModel model(release_coef_at(c.rate_hz), c.lookahead);
        const std::vector<Frame> in = varied_signal(c.seed, 60'000, 20.0f);
        for (std::size_t n = 0; n < in.size(); ++n) {
            const Frame got = lim.process(in[n].left, in[n].right);
            const Frame want = model.process(in[n]);
            // The smoothed gain alone keeps the peaks down; a clamp may only catch rounding.
            ASSERT_LE(std::fabs(want.left), CEIL * (1.0f + 1e-6f)) << c.name << ": model frame " << n;
            ASSERT_LE(std::fabs(want.right), CEIL * (1.0f + 1e-6f)) << c.name << ": model frame " << n;
            if (std::fabs(got.left) > CEIL || std::fabs(got.right) > CEIL ||
                std::fabs(got.left - want.left) > 1e-6f || std::fabs(got.right - want.right) > 1e-6f) {
                ADD_FAILURE() << c.name << ": frame " << n << " is " << show(got) << ", want " << show(want);
                break;
            }
        }
    }
}

TEST(OutputLimiter, RisingRequiredGainsAtLargestLookaheadKeepEveryCandidate) {
    OutputLimiter lim;
    lim.prepare(768'000.0f);
    ASSERT_EQ(lim.lookahead(), 1024u);
    // 3072 frames of strictly falling peaks (all above the ceiling) ask for
    // strictly rising gains, so every frame of the window stays a candidate and
    // each new frame must first retire the expired one. Then a quiet stretch.
    std::vector<Frame> in;
    for (std::size_t i = 0; i < 3072; ++i) in.push_back({2.0f - 0.00033f * static_cast<float>(i), 0.1f});
    for (std::size_t i = 0; i < 4000; ++i) in.push_back({0.5f, -0.5f});
    DirectModel model(release_coef_at(768'000.0), 1024);
    for (std::size_t n = 0; n < in.size(); ++n) {
        const Frame got = lim.process(in[n].left, in[n].right);
        const Frame want = model.process(in[n]);
        if (std::fabs(got.left) > CEIL || std::fabs(got.left - want.left) > 1e-6f || std::fabs(got.right - want.right) > 1e-6f) {
            ADD_FAILURE() << "frame " << n << " is " << show(got) << ", want " << show(want);
            break;
        }
    }
}

TEST(OutputLimiter, NanChannelLeavesLimitingToTheOtherChannel) {
    struct Case {
        const char* name;
        Frame odd;     // the one unusual input frame in a 0.1 signal
        bool limits;   // whether that frame needs reduction
    };
    const Case cases[] = {
        {"left NaN, right loud", {NAN_F, 2.0f}, true},
        {"left loud, right NaN", {-2.0f, NAN_F}, true},
        {"left NaN, right quiet", {NAN_F, 0.5f}, false},
        {"both NaN", {NAN_F, NAN_F}, false},
    };
    constexpr std::size_t L = 88;
    constexpr std::size_t LATENCY = L - 1;
    constexpr std::size_t ODD = 500;
    for (const Case& c : cases) {
        OutputLimiter lim;
        std::vector<Frame> in = constant(ODD + 3000, 0.1f, 0.1f);
        in[ODD] = c.odd;
        const std::vector<Frame> out = run(lim, in);

        const Frame carried = out[ODD + LATENCY];
        for (auto [got, given] : {std::pair{carried.left, c.odd.left}, std::pair{carried.right, c.odd.right}}) {
            if (std::isnan(given)) {
                EXPECT_TRUE(std::isnan(got)) << c.name << ": a NaN sample passes on";
            } else if (c.limits) {
                EXPECT_FLOAT_EQ(std::fabs(got), CEIL) << c.name;
            } else {
                EXPECT_TRUE(same_bits(got, given)) << c.name << ": got " << got;
            }
        }
        const Frame before = out[ODD - 1 + LATENCY];
        if (c.limits) {
            EXPECT_NEAR(before.left / 0.1f, 1.0 - (L - 1) * (1.0 - static_cast<double>(HALF_CEIL)) / L, 2e-6) << c.name;
            EXPECT_TRUE(std::isfinite(out[ODD + 1 + LATENCY].left)) << c.name;
            EXPECT_LT(out[ODD + 1 + LATENCY].left, 0.1f) << c.name;
        } else {
            // The NaN neither reduced the gain nor got into the smoothing.
            for (std::size_t n = LATENCY; n < out.size(); ++n) {
                if (n == ODD + LATENCY) continue;
                if (!same_frame(out[n], in[n - LATENCY])) {
                    ADD_FAILURE() << c.name << ": frame " << n << " is " << show(out[n]);
                    break;
                }
            }
        }
    }
}

TEST(OutputLimiter, InfiniteSampleTakesItsWholeWindowToZeroGain) {
    OutputLimiter lim;  // 44.1 kHz: L = 88
    constexpr std::size_t L = 88;
    constexpr std::size_t LATENCY = L - 1;
    constexpr std::size_t ODD = 500;
    std::vector<Frame> in = constant(ODD + 3000, 0.1f, 0.1f);
    in[ODD].left = INF_F;
    const std::vector<Frame> out = run(lim, in);

    EXPECT_EQ(out[ODD + LATENCY].right, 0.0f);
    EXPECT_NEAR(out[ODD - 1 + LATENCY].right, 0.1 / L, 1e-7) << "one frame of L still at full gain";
    for (std::size_t n = ODD + LATENCY + 1; n < out.size(); ++n) {
        ASSERT_TRUE(std::isfinite(out[n].left) && std::isfinite(out[n].right)) << "frame " << n;
    }
    EXPECT_EQ(lim.min_gain, 0.0f);
    lim.update_gain_reduction(in.size());
    EXPECT_FLOAT_EQ(lim.gain_reduction_db, 120.0f) << "the readout floors the gain at 1e-6";
}

TEST(OutputLimiter, SwitchingOffFadesOutThenPassesLoudAudioUnclamped) {
    OutputLimiter lim;  // 44.1 kHz: L = 88, fade time constant 441 frames
    constexpr std::size_t LATENCY = 87;
    constexpr std::size_t OFF = 3000;
    constexpr std::size_t CHANGE = OFF + 6000;
    std::vector<Frame> in = constant(OFF + 9000, 2.0f, -1.5f);
    for (std::size_t n = CHANGE; n < in.size(); ++n) in[n] = {-2.5f, 3.0f};

    std::vector<Frame> out;
    for (std::size_t n = 0; n < in.size(); ++n) {
        lim.enabled = n < OFF;
        out.push_back(lim.process(in[n].left, in[n].right));
    }
    EXPECT_EQ(out[OFF - 1].left, CEIL) << "fully on before";

    // Here the smoothed gain is HALF_CEIL, so the applied gain shows the blend.
    auto blend_after = [&](std::size_t k) { return (1.0 - out[OFF + k].left / 2.0) / (1.0 - static_cast<double>(HALF_CEIL)); };
    EXPECT_LT(blend_after(0), 1.0) << "the fade starts on the switching frame";
    EXPECT_NEAR(blend_after(440), std::exp(-1.0), 1e-4) << "one 10 ms time constant";

    std::size_t passing = 0;
    while (OFF + passing < out.size() && out[OFF + passing].left != 2.0f) ++passing;
    const double expected = 441.0 * FADE_SNAP_TIME_CONSTANTS;
    EXPECT_GT(static_cast<double>(passing), 0.97 * expected);
    EXPECT_LT(static_cast<double>(passing), 1.03 * expected);
    for (std::size_t n = OFF + passing; n < out.size(); ++n) {
        ASSERT_TRUE(same_frame(out[n], in[n - LATENCY])) << "frame " << n << " is " << show(out[n]);
    }
    // The delay stays in the path, so the latency the host sees is unchanged.
    EXPECT_EQ(lim.lookahead(), 88u);
    EXPECT_EQ(out[CHANGE + LATENCY - 1].left, 2.0f);
    EXPECT_EQ(out[CHANGE + LATENCY].left, -2.5f);
}

TEST(OutputLimiter, SwitchingOnFadesInAndClampsOnlyOnceFullyOn) {
    struct Case {
        const char* name;
        float rate_hz;
        double time_constant_frames;  // 10 ms
    };
    const Case cases[] = {
        {"44.1 kHz", 44'100.0f, 441.0},
        {"96 kHz", 96'000.0f, 960.0},
    };
    constexpr std::size_t ON = 3000;
    for (const Case& c : cases) {
        OutputLimiter lim;
        lim.enabled = false;
        lim.prepare(c.rate_hz);
        const std::size_t latency = lim.lookahead() - 1;
        const std::vector<Frame> in = constant(ON + 12'000, 2.0f, -2.0f);
        std::vector<Frame> out;
        for (std::size_t n = 0; n < ON; ++n) out.push_back(lim.process(in[n].left, in[n].right));
        for (std::size_t n = latency; n < ON; ++n) {
            ASSERT_TRUE(same_frame(out[n], in[n])) << c.name << ": off from the start, frame " << n;
        }
        EXPECT_EQ(lim.min_gain, 1.0f) << c.name;

        lim.enabled = true;
        for (std::size_t n = ON; n < in.size(); ++n) out.push_back(lim.process(in[n].left, in[n].right));
        auto blend_after = [&](std::size_t k) { return (1.0 - out[ON + k].left / 2.0) / (1.0 - static_cast<double>(HALF_CEIL)); };
        EXPECT_GT(blend_after(0), 0.0) << c.name << ": the fade starts on the switching frame";
        const auto tau = static_cast<std::size_t>(c.time_constant_frames);
        EXPECT_NEAR(blend_after(tau - 1), 1.0 - std::exp(-1.0), 1e-4) << c.name;

        // While fading the output is the unclamped 2.0 x gain, still above the
        // ceiling; once the blend snaps to 1 it is clamped to the ceiling.
        std::size_t fading = 0;
        while (ON + fading < out.size() && out[ON + fading].left > CEIL) ++fading;
        const double expected = c.time_constant_frames * FADE_SNAP_TIME_CONSTANTS;
        EXPECT_GT(static_cast<double>(fading), 0.97 * expected) << c.name;
        EXPECT_LT(static_cast<double>(fading), 1.03 * expected) << c.name;
        for (std::size_t n = ON + fading; n < out.size(); ++n) {
            ASSERT_LE(std::fabs(out[n].left), CEIL) << c.name << ": frame " << n;
            ASSERT_LE(std::fabs(out[n].right), CEIL) << c.name << ": frame " << n;
        }
    }
}

TEST(OutputLimiter, ResetClearsDelayAndReadout) {
    struct Case {
        const char* name;
        float rate_hz;
        std::size_t lookahead;
    };
    const Case cases[] = {
        {"44.1 kHz", 44'100.0f, 88},
        {"192 kHz", 192'000.0f, 384},
    };
    for (const Case& c : cases) {
        OutputLimiter lim;
        lim.prepare(c.rate_hz);
        run(lim, varied_signal(21, 5000, 20.0f));
        lim.update_gain_reduction(5000);
        EXPECT_GT(lim.gain_reduction_db, 0.0f) << c.name;
        run(lim, constant(100, 5.0f, 5.0f));
        EXPECT_LT(lim.min_gain, 1.0f) << c.name;

        lim.reset();
        EXPECT_EQ(lim.gain_reduction_db, 0.0f) << c.name;
        EXPECT_EQ(lim.min_gain, 1.0f) << c.name;
        EXPECT_EQ(lim.lookahead(), c.lookahead) << c.name;
        EXPECT_EQ(lim.sample_rate, c.rate_hz) << c.name;

        // Silence from the cleared delay, then the input at exactly full gain:
        // nothing of the loud past is left in the smoothing.
        const std::vector<Frame> out = run(lim, constant(3 * c.lookahead, 0.5f, -0.25f));
        for (std::size_t n = 0; n < out.size(); ++n) {
            const Frame want = n + 1 < c.lookahead ? Frame{} : Frame{0.5f, -0.25f};
            if (!same_frame(out[n], want)) {
                ADD_FAILURE() << c.name << ": frame " << n << " after reset is " << show(out[n]);
                break;
            }
        }
    }
}

TEST(OutputLimiter, ResetJumpsStraightToTheSwitchedState) {
    for (bool on : {true, false}) {
        const std::string name = on ? "switched on" : "switched off";
        OutputLimiter lim;
        lim.prepare(48'000.0f);
        lim.enabled = !on;
        run(lim, constant(20'000, 0.2f, 0.2f));  // long enough for the fade to finish
        lim.enabled = on;
        lim.reset();
        const std::size_t latency = lim.lookahead() - 1;
        const std::vector<Frame> out = run(lim, constant(latency + 2000, 2.0f, -3.0f));
        for (std::size_t n = latency; n < out.size(); ++n) {
            // On: the right channel's 3.0 sets the gain at once, no fade.
            const bool ok = on ? std::fabs(out[n].left - 2.0f * CEIL / 3.0f) <= 1e-6f && std::fabs(out[n].right + CEIL) <= 1e-6f
                               : same_frame(out[n], Frame{2.0f, -3.0f});
            if (!ok) {
                ADD_FAILURE() << name << ": frame " << n << " is " << show(out[n]);
                break;
            }
        }
    }
}

TEST(OutputLimiter, ReadoutJumpsUpAtOnceAndFallsAtMostThirtyDbPerSecond) {
    struct Case {
        const char* name;
        float rate_hz;
        float previous_db;
        float min_gain;
        std::size_t frames;
        double expected_db;
    };
    const Case cases[] = {
        {"no reduction reads zero", 44'100.0f, 0.0f, 1.0f, 512, 0.0},
        {"a reduction shows at once", 44'100.0f, 0.0f, 0.5f, 512, 6.020600},
        {"a deeper reduction replaces a shallower one", 44'100.0f, 3.0f, 0.1f, 512, 20.0},
        {"falls 3 dB in 100 ms", 44'100.0f, 10.0f, 1.0f, 4410, 7.0},
        {"falls 0.3 dB in 10 ms over a shallower reduction", 48'000.0f, 10.0f, 0.5f, 480, 9.7},
        {"a reduction above the fall wins", 48'000.0f, 10.0f, 0.25f, 480, 12.041200},
        {"never below zero", 44'100.0f, 1.0f, 1.0f, 44'100, 0.0},
        {"a tiny reduction", 44'100.0f, 0.0f, 0.999f, 512, 0.0086902},
        {"zero gain reads 120 dB", 44'100.0f, 0.0f, 0.0f, 64, 120.0},
        {"gains under 1e-6 read 120 dB", 44'100.0f, 0.0f, 1e-9f, 64, 120.0},
        {"an empty block keeps the readout", 44'100.0f, 5.0f, 1.0f, 0, 5.0},
    };
    for (const Case& c : cases) {
        OutputLimiter lim;
        lim.prepare(c.rate_hz);
        lim.gain_reduction_db = c.previous_db;
        lim.min_gain = c.min_gain;
        lim.update_gain_reduction(c.frames);
        EXPECT_NEAR(lim.gain_reduction_db, c.expected_db, 1e-4) << c.name;
        EXPECT_GE(lim.gain_reduction_db, 0.0f) << c.name;
        EXPECT_EQ(lim.min_gain, 1.0f) << c.name << ": the block minimum starts over";
    }
}

TEST(OutputLimiter, AudioThreadCallsNeverAllocate) {
    OutputLimiter lim;
    lim.prepare(48'000.0f);
    const std::vector<Frame> in = varied_signal(31, 20'000, 20.0f);
    std::size_t finite_frames = 0;  // uses the results, so no call is optimised away

    const std::size_t before = test_support::thread_alloc_count().allocations;
    for (std::size_t n = 0; n < in.size(); ++n) {
        lim.enabled = (n / 3000) % 2 == 0;
        const Frame f = n % 997 == 0 ? lim.process(NAN_F, INF_F) : lim.process(in[n].left, in[n].right);
        if (std::isfinite(f.left) && std::isfinite(f.right)) ++finite_frames;
        if (n % 256 == 255) lim.update_gain_reduction(256);
        if (n == 10'000) lim.reset();
        // Preparing at another rate reuses the buffers sized at construction.
        if (n == 15'000) lim.prepare(96'000.0f);
    }
    const std::size_t after = test_support::thread_alloc_count().allocations;
    EXPECT_EQ(after, before);
    EXPECT_GT(finite_frames, 0u);
}

}  // namespace
}  // namespace audio::limiter
