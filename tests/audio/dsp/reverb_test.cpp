// The stereo reverb: dry/wet mix and width, decay time against size, the
// pre-delay, the low cut, the movement, and clearing in slices.
#include "audio/dsp/reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/dsp/effect_state.h"
#include "audio/dsp/mod_params.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

// Feeds the reverb impulses, sine tones and seeded noise one sample at a time, then compares the
// output with closed-form figures, with a second run, or with plain_reverb, a slow model of the
// same rules. The state carries everything between calls: delay lines, smoothed parameters, the
// movement phase and the clean flag. Each run therefore builds its own ReverbState and sizes it
// for a sample rate first; the unsized pass-through test is the exception. Impulse runs also
// preset the smoothed pre-delay, so that echo times are exact from the first sample.
constexpr float RATE = 48000.0f;
constexpr double PI = 3.14159265358979323846;
// Shortest and longest left combs at 48 kHz: trunc(1116 x 48000 / 44100) and
// trunc(1617 x 48000 / 44100).
constexpr double SHORTEST_COMB = 1214.0;
constexpr double LONGEST_COMB = 1759.0;

// All wet, no movement, no damping, the low cut at its lowest.
ReverbParams plain_params() {
    ReverbParams p;
    p.size = 0.5f;
    p.damp = 0.0f;
    p.width = 1.0f;
    p.mix = 1.0f;
    p.predelay_ms = 0.0f;
    p.move = 0.0f;
    p.lowcut_hz = 20.0f;
    return p;
}

// A linear congruential step modulo 2^32 that updates the caller's seed, so equal seeds replay
// equal sequences. The upper 24 bits fit a float exactly and map to [-1, 1): a shifted value of
// 8388608 gives 1 - 1 = 0.
float noise(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
}

struct Outputs {
    std::vector<float> left;
    std::vector<float> right;
};

// An impulse on both inputs at `at`, with the pre-delay already at its
// target as the bus sets it when the reverb is switched on.
Outputs run_impulse(ReverbState& r, const ReverbParams& p, std::size_t samples, std::size_t at, float predelay) {
    // The caller passes the target in samples, at least 1, and it must match p.predelay_ms.
    // Otherwise the delay would glide during the run and move the first echo.
    r.predelay_smoothed = predelay;
    Outputs o;
    o.left.reserve(samples);
    o.right.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const float x = i == at ? 1.0f : 0.0f;
        const StereoFrame f = reverb_process(r, p, x, x);
        o.left.push_back(f.left);
        o.right.push_back(f.right);
    }
    return o;
}

// Returns the size when every sample is zero, which a caller expecting an earlier index sees as a
// mismatch.
std::size_t first_nonzero(const std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0.0f) return i;
    }
    return v.size();
}

TEST(ReverbMix, MixZeroIsTheInputExactly) {
    // The negative mix must clamp to 0. The dry gain is then exactly 1 and the wet gains exactly
    // 0, so equality needs no tolerance.
    for (float mix : {0.0f, -0.5f}) {
        ReverbState r;
        r.resize(RATE);
        ReverbParams p;
        p.mix = mix;
        p.move = 1.0f;
        std::uint32_t seed = 2;
        for (int i = 0; i < 20000; ++i) {
            const float a = noise(seed);
            const float b = noise(seed);
            const StereoFrame f = reverb_process(r, p, a, b);
            ASSERT_EQ(f.left, a) << "mix " << mix << " at " << i;
            ASSERT_EQ(f.right, b) << "mix " << mix << " at " << i;
        }
    }
}

TEST(ReverbMix, WidthZeroGivesIdenticalChannelsWidthOneDoesNot) {
    struct Case {
        const char* name;
        float width;
        bool same;
    };
    // At width 0 both wet gains are half the mix, so the two sides add the same two products. At
    // width 0.5 the gains are 0.75 and 0.25, which still keeps the sides apart.
    const Case cases[] = {{"width 0", 0.0f, true}, {"width -1 counts as 0", -1.0f, true}, {"width 1", 1.0f, false},
                          {"width 0.5", 0.5f, false}};
    for (const Case& c : cases) {
        ReverbState r;
        r.resize(RATE);
        ReverbParams p = plain_params();
        p.width = c.width;
        p.move = 0.8f;
        std::uint32_t seed = 4;
        bool all_same = true;
        float loudest = 0.0f;
        for (int i = 0; i < 20000; ++i) {
            // Different inputs on the two sides: only the wet part may be mono.
            const StereoFrame f = reverb_process(r, p, noise(seed), noise(seed) * 0.3f);
            all_same = all_same && f.left == f.right;
            // Silence would also count as identical channels, so the peak level proves that there
            // was a wet signal to compare.
            loudest = std::fmax(loudest, std::fabs(f.left));
        }
        EXPECT_EQ(all_same, c.same) << c.name;
        EXPECT_GT(loudest, 0.01f) << c.name;
    }
}

// Decay time from the energy decay curve between -5 and -25 dB.
double rt60_seconds(const std::vector<float>& y) {
    // tail[i] is the energy from sample i to the end. The extra last element stays zero and starts
    // the backward sum. The input must hold some energy, because tail[0] is the divisor below.
    std::vector<double> tail(y.size() + 1, 0.0);
    for (std::size_t i = y.size(); i-- > 0;) tail[i] = tail[i + 1] + static_cast<double>(y[i]) * y[i];
    std::size_t t5 = 0;
    std::size_t t25 = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double db = 10.0 * std::log10(tail[i] / tail[0]);
        // Zero doubles as "not found yet", so only the first crossing of -5 dB is kept.
        if (t5 == 0 && db <= -5.0) t5 = i;
        if (db <= -25.0) {
            t25 = i;
            break;
        }
    }
    // The span covers 20 dB, and three times that is 60 dB: 0.25 s between the crossings gives
    // 0.75 s. Only the difference counts, so the silence before the first echo drops out.
    return 3.0 * static_cast<double>(t25 - t5) / RATE;
}

TEST(ReverbDecay, DecayTimeGrowsWithSizeAsTheCombFeedbackSays) {
    struct Case {
        const char* name;
        float size;
        double feedback;  // 0.28 x size + 0.7, at most 0.98
        double seconds;   // how much to record
    };
    // The recording must outlast the decay being measured. At feedback 0.98 the longest comb needs
    // about 12.5 s to fall by 60 dB, hence 16 s.
    const Case cases[] = {
        {"size 0", 0.0f, 0.7, 2.0}, {"size 0.5", 0.5f, 0.84, 3.0}, {"size 1", 1.0f, 0.98, 16.0}};
    double previous = 0.0;
    for (const Case& c : cases) {
        ReverbState r;
        r.resize(RATE);
        ReverbParams p = plain_params();
        p.size = c.size;
        const Outputs o = run_impulse(r, p, static_cast<std::size_t>(c.seconds * RATE), 0, 1.0f);
        const double rt60 = rt60_seconds(o.left);
        // A comb of L samples loses -20 log10(g) dB every L samples.
        const double per_sample_db = -20.0 * std::log10(c.feedback);
        // per_sample_db is the loss for one trip round the comb, not for one sample. At feedback
        // 0.84 it is about 1.51 dB, so 60 dB takes about 39.6 trips: 1.0 s in the shortest comb
        // and 1.45 s in the longest.
        const double fastest = 60.0 / per_sample_db * SHORTEST_COMB / RATE;
        const double slowest = 60.0 / per_sample_db * LONGEST_COMB / RATE;
        EXPECT_GT(rt60, 0.9 * fastest) << c.name;
        EXPECT_LT(rt60, 1.1 * slowest) << c.name;
        EXPECT_GT(rt60, previous) << c.name;
        previous = rt60;
    }
}

TEST(ReverbDecay, SizeAndDampingOutsideTheirRangeActAsTheLimits) {
    struct Case {
        const char* name;
        float size;
        float damp;
        float same_size;
        float same_damp;
    };
    const Case cases[] = {{"size 2 is size 1", 2.0f, 0.3f, 1.0f, 0.3f},
                          {"size -1 is size 0", -1.0f, 0.3f, 0.0f, 0.3f},
                          {"damping 3 is damping 1", 0.5f, 3.0f, 0.5f, 1.0f},
                          {"damping -2 is damping 0", 0.5f, -2.0f, 0.5f, 0.0f}};
    for (const Case& c : cases) {
        // Each call starts from a fresh state, so the parameters are the only difference between
        // two runs.
        auto run = [](float size, float damp) {
            ReverbState r;
            r.resize(RATE);
            ReverbParams p = plain_params();
            p.size = size;
            p.damp = damp;
            return run_impulse(r, p, 12000, 0, 1.0f).left;
        };
        const std::vector<float> out = run(c.size, c.damp);
        EXPECT_EQ(out, run(c.same_size, c.same_damp)) << c.name;
        // Guards against a pass for the wrong reason: if size and damping were ignored, the
        // equality above would hold too.
        EXPECT_NE(out, run(0.25f, 0.5f)) << c.name << ": other values do differ";
    }
}

TEST(ReverbPredelay, FirstEchoComesAfterPredelayAndTheShortestComb) {
    struct Case {
        const char* name;
        float predelay_ms;
        double samples;  // the pre-delay in samples at 48 kHz
    };
    // The expected delay is ms x 48, held between 1 sample and the 200 ms limit, so 250 ms gives
    // 9600 samples and not 12000.
    const Case cases[] = {{"0 ms is one sample", 0.0f, 1.0},
                          {"10 ms", 10.0f, 480.0},
                          {"200 ms", 200.0f, 9600.0},
                          {"250 ms is 200 ms", 250.0f, 9600.0}};
    // Starting late also shows that nothing comes out before the impulse goes in.
    constexpr std::size_t AT = 100;
    for (const Case& c : cases) {
        ReverbState r;
        r.resize(RATE);
        ReverbParams p = plain_params();
        p.predelay_ms = c.predelay_ms;
        const Outputs o = run_impulse(r, p, 12000, AT, static_cast<float>(c.samples));
        const auto delay = static_cast<std::size_t>(c.samples);
        // A comb hands a sample back when its index returns to the same cell, 1214 samples later.
        // The all-passes add no term, because the first echo is expected to get through them at
        // once. For 10 ms that makes 100 + 480 + 1214 = 1794.
        EXPECT_EQ(first_nonzero(o.left), AT + delay + 1214) << c.name;
        // The right bank is 23 samples (at 44.1 kHz) longer.
        EXPECT_EQ(first_nonzero(o.right), AT + delay + 1239) << c.name;
    }
}

TEST(ReverbPredelay, SmoothedPredelayGlidesTowardTheTarget) {
    ReverbState r;
    r.resize(RATE);
    ReverbParams p = plain_params();
    p.predelay_ms = 100.0f;
    r.predelay_smoothed = 0.0f;
    reverb_process(r, p, 0.0f, 0.0f);
    // One call covers 0.004 of the remaining distance: 4800 x 0.004 = 19.2 samples.
    EXPECT_NEAR(r.predelay_smoothed, 4800.0f * 0.004f, 1e-3f);
    // Starts at 1 because one call has already been made. After 1000 calls 0.996^1000, about 1.8
    // %, of the distance is left, which puts the value near 4713.
    for (int i = 1; i < 1000; ++i) reverb_process(r, p, 0.0f, 0.0f);
    EXPECT_NEAR(r.predelay_smoothed, 4800.0 * (1.0 - std::pow(1.0 - 0.004, 1000.0)), 0.5);
}

// One-pole high-pass of the low cut: gain at `hz` for cut-off `cut_hz`.
double lowcut_gain(double hz, double cut_hz) {
    const double g = 1.0 - std::exp(-2.0 * PI * cut_hz / RATE);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * PI * hz / RATE);
    // The filter subtracts a one-pole low-pass from its input after updating it: H = 1 - g / (1 -
    // (1 - g) z1), which simplifies to this expression.
    return std::abs((1.0 - g) * (1.0 - z1) / (1.0 - (1.0 - g) * z1));
}

std::vector<float> run_sine(float lowcut_hz, float sine_hz, int samples) {
    ReverbState r;
    r.resize(RATE);
    ReverbParams p = plain_params();
    // Size 0 gives the lowest comb feedback, 0.7, so the tone reaches its steady state soonest.
    p.size = 0.0f;
    p.damp = 0.5f;
    p.lowcut_hz = lowcut_hz;
    std::vector<float> out;
    for (int i = 0; i < samples; ++i) {
        const float x = static_cast<float>(std::sin(2.0 * PI * sine_hz * i / RATE));
        out.push_back(reverb_process(r, p, x, x).left);
    }
    return out;
}

TEST(ReverbLowCut, LowCutIsAOnePoleHighPassBetween20And1000Hz) {
    struct Case {
        const char* name;
        float lowcut_hz;
        float acts_as_hz;
    };
    // NaN must land on the lower limit rather than spread into the filter state, where it would
    // stay.
    const Case cases[] = {{"5 Hz acts as 20", 5.0f, 20.0f},
                          {"3000 Hz acts as 1000", 3000.0f, 1000.0f},
                          {"NaN acts as 20", std::nanf(""), 20.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(run_sine(c.lowcut_hz, 50.0f, 20000), run_sine(c.acts_as_hz, 50.0f, 20000)) << c.name;
    }
    // The tank is the same in both runs, so the steady-state level ratio of a
    // 50 Hz tone is the ratio of the two high-pass gains.
    constexpr int SETTLE = 96000;  // 2 s, far beyond the decay at size 0
    // Whole periods make the mean square independent of the phase at which the window starts.
    constexpr int SPAN = 48000;    // 50 whole periods
    auto rms = [](const std::vector<float>& v) {
        double e = 0.0;
        for (std::size_t i = SETTLE; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
        return std::sqrt(e / SPAN);
    };
    for (float cut : {1000.0f, 300.0f}) {
        const double ratio = rms(run_sine(cut, 50.0f, SETTLE + SPAN)) / rms(run_sine(20.0f, 50.0f, SETTLE + SPAN));
        // The tolerance is relative, 1 % of the measured ratio, so both cut-offs are held to the
        // same precision although their levels differ.
        EXPECT_NEAR(ratio, lowcut_gain(50.0, cut) / lowcut_gain(50.0, 20.0), 0.01 * ratio) << "cut " << cut;
    }
}

TEST(ReverbMovement, WithoutMovementTheReverbIsTimeInvariant) {
    struct Case {
        const char* name;
        float move;
        bool invariant;
    };
    const Case cases[] = {{"movement 0", 0.0f, true}, {"movement 1", 1.0f, false}};
    // With the movement at 0.45 Hz, 30000 samples advance its phase by 0.45 x 30000 / 48000 = 0.28
    // of a cycle. The late impulse thus meets different all-pass delays, unless the depth is zero.
    constexpr std::size_t SHIFT = 30000;
    constexpr std::size_t LENGTH = 8000;
    for (const Case& c : cases) {
        ReverbParams p = plain_params();
        p.move = c.move;
        ReverbState early;
        early.resize(RATE);
        ReverbState late;
        late.resize(RATE);
        const Outputs a = run_impulse(early, p, 100 + LENGTH, 100, 1.0f);
        const Outputs b = run_impulse(late, p, 100 + SHIFT + LENGTH, 100 + SHIFT, 1.0f);
        bool same = true;
        for (std::size_t i = 0; i < LENGTH; ++i) same = same && a.left[100 + i] == b.left[100 + SHIFT + i];
        EXPECT_EQ(same, c.invariant) << c.name;
    }
}

TEST(ReverbLifecycle, UnsizedReverbPassesItsInputThrough) {
    ReverbState r;
    // An empty comb line stands for a reverb without buffers. The parameters ask for all wet, so
    // getting the input back shows the bypass and not the mix.
    r.comb_l[0].line.clear();
    const StereoFrame f = reverb_process(r, plain_params(), 0.25f, -0.5f);
    EXPECT_EQ(f.left, 0.25f);
    EXPECT_EQ(f.right, -0.5f);
}

void dirty(ReverbState& r) {
    ReverbParams p = plain_params();
    p.size = 0.9f;
    p.move = 0.7f;
    p.predelay_ms = 30.0f;
    p.lowcut_hz = 200.0f;
    std::uint32_t seed = 8;
    for (int i = 0; i < 48000; ++i) {
        const float a = noise(seed);
        reverb_process(r, p, a, -a);
    }
}

// Must cover the same lines that clear_slice works through, since the expected number of calls is
// derived from this total.
std::size_t buffer_samples(const ReverbState& r) {
    std::size_t n = r.predelay_l.size() + r.predelay_r.size();
    for (const auto& c : r.comb_l) n += c.line.size();
    for (const auto& c : r.comb_r) n += c.line.size();
    for (const auto& a : r.allpass_l) n += a.line.size();
    for (const auto& a : r.allpass_r) n += a.line.size();
    for (const auto& a : r.diffusion) n += a.line.size();
    return n;
}

TEST(ReverbLifecycle, SliceClearingEndsAsCleanAsAFullClear) {
    constexpr std::size_t BUDGET = 4096;
    for (float rate : {48000.0f, 192000.0f}) {
        const std::string name = "rate " + std::to_string(rate);
        ReverbState sliced;
        sliced.resize(rate);
        ReverbState full;
        full.resize(rate);
        dirty(sliced);
        dirty(full);
        full.clear();
        // Rounds up, as a last partial slice still costs a call: 10000 samples at 4096 a call make
        // 3 calls, and exactly 8192 make 2.
        const std::size_t expected_calls = (buffer_samples(sliced) + BUDGET - 1) / BUDGET;

        const auto before = test_support::thread_alloc_count();
        // Starts at 1 because the loop body counts only the calls that return false; the finishing
        // call returns true.
        std::size_t calls = 1;
        while (!clear_slice(sliced, BUDGET)) {
            ++calls;
            // Ends the test instead of hanging if the clearing never completes.
            ASSERT_LT(calls, 10000u) << name;
        }
        const auto after = test_support::thread_alloc_count();
        EXPECT_EQ(after.allocations, before.allocations) << name;
        EXPECT_EQ(calls, expected_calls) << name;
        EXPECT_TRUE(clear_slice(sliced, 0)) << name << ": a clean reverb stays clean";

        ReverbParams p = plain_params();
        p.move = 0.5f;
        std::uint32_t seed = 12;
        for (int i = 0; i < 20000; ++i) {
            const float a = noise(seed);
            // Both states get the same input, so a sample, index or phase left over in only one of
            // them can show up as a difference.
            const StereoFrame s = reverb_process(sliced, p, a, a);
            const StereoFrame f = reverb_process(full, p, a, a);
            ASSERT_EQ(s.left, f.left) << name << " at " << i;
            ASSERT_EQ(s.right, f.right) << name << " at " << i;
        }
        EXPECT_FALSE(clear_slice(sliced, 1)) << name << ": processing dirties it again";
    }
}

TEST(ReverbLifecycle, ProcessingAllocatesNothing) {
    ReverbState r;
    r.resize(RATE);
    ReverbParams p;
    std::uint32_t seed = 1;
    const auto before = test_support::thread_alloc_count();
    for (int i = 0; i < 48000; ++i) {
        // The jump halfway makes the pre-delay glide again, so the count also covers a moving read
        // position.
        p.predelay_ms = i < 24000 ? 10.0f : 150.0f;
        reverb_process(r, p, noise(seed), noise(seed));
    }
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

// The reverb as a plain transcription of its rules, one sample at a time
// through the general line reader: what the engine's shortcuts (kept
// coefficients, taps worked out without wrapping, silent lines left
// standing) must equal bit for bit.
StereoFrame plain_reverb(ReverbState& r, const ReverbParams& p, float in_l, float in_r) {
    constexpr float PI_F = 3.14159265358979f;
    const auto clampf = [](float x, float lo, float hi) { return std::isnan(x) ? lo : std::fmin(std::fmax(x, lo), hi); };
    const std::size_t n = r.predelay_l.size();
    // Processing marks the state as not clean and restarts slice clearing from the beginning.
    r.is_clean = false;
    r.clear_done = 0;
    const float rate = r.sample_rate;
    // 35 ms at 48 kHz gives 1680 samples. The limits keep the read at least one sample behind the
    // write and inside the line.
    const float target = clampf(clampf(p.predelay_ms, 0.0f, 200.0f) * 0.001f * rate, 1.0f, static_cast<float>(n - 2));
    r.predelay_smoothed += (target - r.predelay_smoothed) * 0.004f;
    // The input is stored before the read and the index moves only afterwards, so the delay counts
    // back from the current sample.
    r.predelay_l[r.predelay_index] = in_l;
    r.predelay_r[r.predelay_index] = in_r;
    const float predelay = std::fmax(r.predelay_smoothed, 1.0f);
    const float dl = read_behind(r.predelay_l, r.predelay_index, predelay);
    const float dr = read_behind(r.predelay_r, r.predelay_index, predelay);
    r.predelay_index = r.predelay_index + 1 == n ? 0 : r.predelay_index + 1;
    float x = (dl + dr) * 0.015f;
    for (ReverbAllpass& a : r.diffusion) x = allpass_process(a, x, a.delay_samples);
    // For NaN the comparison is false and fmax picks 0, giving 0.7. The result stays between 0.7
    // and 0.98, below 1, so the combs decay.
    const float fb_target = p.size > 1.0f ? 0.98f : 0.28f * std::fmax(p.size, 0.0f) + 0.7f;
    const float damp_target = p.damp > 1.0f ? 0.4f : 0.4f * std::fmax(p.damp, 0.0f);
    // A negative value means that nothing has been processed yet. The first sample then takes the
    // targets at once instead of gliding to them.
    if (r.feedback_smoothed < 0.0f) {
        r.feedback_smoothed = fb_target;
        r.damp_smoothed = damp_target;
    }
    // One-pole coefficient for a 15 ms time constant, about 0.0014 at 48 kHz. expm1 keeps the
    // precision that 1 - exp would lose for such small arguments.
    const float c = -std::expm1(-1.0f / (0.015f * rate));
    r.feedback_smoothed += (fb_target - r.feedback_smoothed) * c;
    r.damp_smoothed += (damp_target - r.damp_smoothed) * c;
    const auto bank = [&](std::array<ReverbComb, REVERB_COMBS>& combs) {
        float sum = 0.0f;
        for (ReverbComb& comb : combs) {
            // The cell is read before it is overwritten, so it holds what was stored one full line
            // length ago. Damping acts only on the part fed back; the bank sums the undamped
            // value.
            const float o = comb.line[comb.index];
            comb.damp_state = o * (1.0f - r.damp_smoothed) + comb.damp_state * r.damp_smoothed;
            comb.line[comb.index] = x + comb.damp_state * r.feedback_smoothed;
            comb.index = comb.index + 1 == comb.line.size() ? 0 : comb.index + 1;
            sum += o;
        }
        return sum;
    };
    float y_l = bank(r.comb_l);
    float y_r = bank(r.comb_r);
    r.move_phase += 0.45f / rate;
    // One subtraction is enough, because a step of 0.45 / rate is far below 1.
    if (r.move_phase >= 1.0f) r.move_phase -= 1.0f;
    const float theta = 2.0f * PI_F * r.move_phase;
    // The depth is 9 samples at 44.1 kHz, scaled to last equally long at other rates: movement
    // 0.35 at 48 kHz gives about 3.4 samples.
    const float depth = clampf(p.move, 0.0f, 1.0f) * 9.0f * (rate / 44100.0f);
    // Only the first two all-passes move. The table has four entries, so REVERB_ALLPASSES must not
    // exceed that.
    const float off_l[] = {std::sin(theta) * depth, std::cos(1.31f * theta) * depth * 0.7f, 0.0f, 0.0f};
    const float off_r[] = {std::sin(theta + PI_F / 2.0f) * depth, std::cos(1.31f * theta + 1.0f) * depth * 0.7f, 0.0f,
                           0.0f};
    for (std::size_t i = 0; i < REVERB_ALLPASSES; ++i) {
        y_l = allpass_process(r.allpass_l[i], y_l, r.allpass_l[i].delay_samples + off_l[i]);
        y_r = allpass_process(r.allpass_r[i], y_r, r.allpass_r[i].delay_samples + off_r[i]);
    }
    const float cut = p.lowcut_hz > 1000.0f ? 1000.0f : std::fmax(p.lowcut_hz, 20.0f);
    const float g = -std::expm1(-2.0f * PI_F * cut / rate);
    // The low-pass is updated before it is subtracted. Swapping the two steps would change the
    // filter's gain as well as the bits.
    r.lowcut_l += (y_l - r.lowcut_l) * g;
    r.lowcut_r += (y_r - r.lowcut_r) * g;
    const float hp_l = y_l - r.lowcut_l;
    const float hp_r = y_r - r.lowcut_r;
    const float w = p.width > 1.0f ? 1.0f : std::fmax(p.width, 0.0f);
    const float m = clampf(p.mix, 0.0f, 1.0f);
    // The two wet gains add up to the mix at any width: width 0.3 and mix 0.8 give 0.52 and 0.28.
    const float wet1 = m * (0.5f * w + 0.5f);
    const float wet2 = m * 0.5f * (1.0f - w);
    return {hp_l * wet1 + hp_r * wet2 + in_l * (1.0f - m), hp_r * wet1 + hp_l * wet2 + in_r * (1.0f - m)};
}

TEST(ReverbExactness, OutputEqualsThePlainRulesBitForBit) {
    // What the input does over time: silence, a burst, a tail into signed
    // zeros, a burst again; the parameters jump halfway.
    struct Case {
        const char* name;
        float rate_hz;
        std::size_t silent_first;
        float move;
        float lowcut_later_hz;
        bool is_negative_zero_tail;
    };
    const Case cases[] = {{"48 kHz, moving", 48000.0f, 0, 0.35f, 300.0f, false},
                          {"44.1 kHz, silence before the burst", 44100.0f, 5000, 1.0f, 20.0f, false},
                          {"96 kHz, still, -0 between bursts", 96000.0f, 300, 0.0f, 1000.0f, true},
                          {"below the effects' lowest rate", 4000.0f, 7, 0.6f, 80.0f, false}};
    for (const Case& c : cases) {
        ReverbState fast;
        ReverbState plain;
        fast.resize(c.rate_hz);
        plain.resize(c.rate_hz);
        ReverbParams p;
        p.move = c.move;
        p.predelay_ms = 35.0f;
        std::uint32_t seed = 5;
        const std::size_t total = c.silent_first + 30000;
        for (std::size_t i = 0; i < total; ++i) {
            // Stays 0 during the opening silence and counts from its end, so with 5000 silent
            // samples t = 12000 falls on i = 17000. The test for i below is needed because t is 0
            // in the silence too.
            const std::size_t t = i - std::min(i, c.silent_first);
            float a = 0.0f;
            float b = 0.0f;
            if (i >= c.silent_first && (t < 4000 || (t >= 20000 && t < 21000))) {
                a = noise(seed);
                b = noise(seed) * 0.5f;
            } else if (i >= c.silent_first && c.is_negative_zero_tail) {
                a = -0.0f;
            }
            // The jump falls between the bursts, so a decaying tail and then the second burst both
            // run with the changed parameters.
            if (t == 12000) {
                p.size = 0.9f;
                p.damp = 0.7f;
                p.lowcut_hz = c.lowcut_later_hz;
                p.predelay_ms = 120.0f;
                p.width = 0.3f;
                p.mix = 0.8f;
            }
            const StereoFrame f = reverb_process(fast, p, a, b);
            const StereoFrame e = plain_reverb(plain, p, a, b);
            // Comparing bits tells -0 from +0, which == treats as equal.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(f.left), std::bit_cast<std::uint32_t>(e.left)) << c.name << " at " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(f.right), std::bit_cast<std::uint32_t>(e.right)) << c.name << " at " << i;
        }
        // Compares internal state as well, since a small drift here might not have reached the
        // output yet.
        EXPECT_EQ(fast.predelay_smoothed, plain.predelay_smoothed) << c.name;
        EXPECT_EQ(fast.move_phase, plain.move_phase) << c.name;
    }
}

}  // namespace
}  // namespace audio::dsp
