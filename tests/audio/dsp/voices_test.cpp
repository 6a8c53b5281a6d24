// The oscillator voices heard through the engine: band-limited spectra, the
// unison stack, binaural follow, the Nyquist taper, cross-modulation, pan and
// the visual lanes, the amplitude envelope's ends, the follow chain of the
// frequency resolver, and a dense frame that allocates nothing.
#include "audio/dsp/engine_take.h"
#include "audio/dsp/voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "support/alloc_counter.h"
#include "support/signal_probe.h"

namespace audio::dsp {
namespace {

using follow_engine::FollowMode;
using follow_engine::MathOp;
using state::CymaticsSource;

constexpr float RATE = 48000.0f;
constexpr std::size_t SECOND = 48000;
constexpr std::size_t SETTLE = 4800;
const double CENTRE = std::cos(std::numbers::pi / 4.0);  // equal-power pan gain at centre
const double DEFAULT_PEAK = 0.5 * CENTRE;                // gain 0.5, centre, full velocity

using test_support::peak;
using test_support::Take;


class Voices : public ::testing::Test {
protected:
    void SetUp() override {
        e = std::make_unique<DspEngine>();
        e->set_sample_rate(RATE);
        e->set_mod_params(ModParams{});
    }

    state::OscConfig& osc(std::size_t i) { return e->quick[i]; }
    // Key 69 of oscillator i plays `hz`.
    void tune(std::size_t i, double hz) { e->tuning[i].hz[69] = hz; }
    void on(std::uint8_t key = 69, float velocity = 1.0f) { e->note_on(key, velocity); }
    VoiceState& inst(std::size_t key, std::size_t o, std::size_t i) { return e->key_slots()[key].osc[o][i]; }

    void skip(std::size_t n) { test_support::skip_frames(*e, n); }
    Take render(std::size_t n) { return test_support::render_frames(*e, n); }

    std::unique_ptr<DspEngine> e;
};

TEST_F(Voices, SawHarmonicsFallAsOneOverN) {
    osc(0).wavetable_idx = 1;
    on();
    skip(SETTLE);
    // 432 whole cycles in one second: every harmonic sits exactly on a bin.
    const Take t = render(SECOND);
    // At 432 Hz the table keeps 45 harmonics (24000 / 432 = 55.6, below the
    // fade towards 64 at 57.35). The built-in saw (2/pi) sum sin(2 pi k t)/k
    // cut there overshoots to a peak p, and the table is scaled by 2 - p.
    double p = 0.0;
    for (int i = 0; i < 2048; ++i) {
        double s = 0.0;
        for (int k = 1; k <= 45; ++k) s += std::sin(2.0 * std::numbers::pi * k * i / 2048.0) / k;
        p = std::fmax(p, std::fabs(2.0 / std::numbers::pi * s));
    }
    const double fundamental = 2.0 / std::numbers::pi * (p > 1.0 ? 2.0 - p : 1.0) * DEFAULT_PEAK;
    const double first = test_support::tone_amplitude(t.left, 432.0, RATE);
    EXPECT_NEAR(first, fundamental, 1e-3 * fundamental);
    for (int n = 2; n <= 45; ++n) {
        const double a = test_support::tone_amplitude(t.left, 432.0 * n, RATE);
        EXPECT_NEAR(a / first, 1.0 / n, 0.01 / n) << "harmonic " << n;
    }
    EXPECT_LT(test_support::tone_amplitude(t.left, 432.0 * 46, RATE), 1e-5) << "the first harmonic cut";
}

TEST_F(Voices, SweptSawFoldsNothingBackIntoTheAudibleBand) {
    // The richer mip level fades in over the last 35 % before its own limit,
    // so its top partials may fold back, but only to within
    // 1 - 1024 / (724 + 0.65 x 300) of Nyquist (about the top 11 %): below
    // 20 kHz at 48 kHz nothing but the saw's own harmonics may stand out.
    constexpr std::size_t N = 8192;
    constexpr double FLOOR_DB = -90.0;
    constexpr double AUDIBLE_HZ = 20000.0;
    const double bin_hz = RATE / static_cast<double>(N);
    e->glide_coef = 1.0;  // each step lands at once
    osc(0).wavetable_idx = 1;
    osc(0).fixed = true;
    osc(0).frequency_override = 100.0;
    on();
    skip(SETTLE);
    for (double f = 100.0; f <= 12000.0 * 1.0001; f *= std::exp2(0.25)) {
        osc(0).frequency_override = f;
        skip(SETTLE);
        const std::vector<double> mag = test_support::windowed_spectrum(render(N).left);
        const double fundamental = mag[static_cast<std::size_t>(std::lround(f / bin_hz))];
        double worst = 0.0;
        double worst_hz = 0.0;
        for (std::size_t k = 4; k < mag.size(); ++k) {
            const double hz = static_cast<double>(k) * bin_hz;
            if (hz > AUDIBLE_HZ) break;
            const double h = std::round(hz / f);
            if (h >= 1.0 && std::fabs(hz - h * f) <= 6.0 * bin_hz) continue;  // a harmonic's main lobe
            if (mag[k] > worst) {
                worst = mag[k];
                worst_hz = hz;
            }
        }
        EXPECT_LT(20.0 * std::log10(worst / fundamental), FLOOR_DB) << "saw at " << f << " Hz: partial at " << worst_hz;
    }
}

TEST_F(Voices, SevenUnisonVoicesSpanHalfTheDetuneEachWay) {
    osc(0).unison_voices = 7;
    osc(0).unison_detune = 50.0f;
    on();
    skip(SETTLE);
    const Take t = render(4 * SECOND);
    const std::vector<float> mono = test_support::windowed(t.mono());
    // Seven positions -1, -2/3 .. 1, each 25 cents x its position away.
    double smallest = 1.0;
    for (int v = -3; v <= 3; ++v) {
        const double hz = 432.0 * std::exp2(25.0 * v / 3.0 / 1200.0);
        const double a = test_support::tone_amplitude(mono, hz, RATE);
        smallest = std::fmin(smallest, a);
        EXPECT_GT(a, 0.05) << "voice at " << v << "/3 of 25 cents";
    }
    // The outer voices peak exactly at +-25 cents.
    for (const double cents : {-25.0, 25.0}) {
        const double expected = 432.0 * std::exp2(cents / 1200.0);
        double best_hz = 0.0;
        double best = 0.0;
        for (double hz = expected - 0.5; hz <= expected + 0.5; hz += 0.01) {
            const double a = test_support::tone_amplitude(mono, hz, RATE);
            if (a > best) {
                best = a;
                best_hz = hz;
            }
        }
        EXPECT_NEAR(best_hz, expected, 0.03) << cents << " cents";
    }
    // Nothing beyond the outer voices (25 cents is 6.3 Hz here; the window's
    // main lobe spans 1 Hz each way).
    for (const double cents : {-40.0, -32.0, 32.0, 40.0}) {
        EXPECT_LT(test_support::tone_amplitude(mono, 432.0 * std::exp2(cents / 1200.0), RATE), smallest / 100.0)
            << cents << " cents";
    }
}

TEST_F(Voices, BinauralFollowerSplitsTheBeatAcrossTheChannels) {
    tune(0, 440.0);
    osc(0).enabled = false;  // only the follower sounds
    osc(1).enabled = true;
    osc(1).follow.mode = FollowMode::Bwe;
    osc(1).follow.target = 0;
    osc(1).follow.bwe_delta_hz = 6.0f;
    on();
    skip(SETTLE);
    const Take t = render(SECOND);
    EXPECT_NEAR(test_support::zero_crossing_hz(t.left, RATE), 437.0, 0.01);
    EXPECT_NEAR(test_support::zero_crossing_hz(t.right, RATE), 443.0, 0.01);
}

struct NyquistCase {
    double hz;
    double expected_share;  // of the full level
};

TEST_F(Voices, VoiceAboveNyquistIsSilentAndFadesJustBelowIt) {
    // Full level up to 0.475 x rate, a linear fade to 0 at 0.5 x rate.
    const NyquistCase cases[] = {{30000.0, 0.0}, {24000.0, 0.0}, {23400.0, 0.5}, {21000.0, 1.0}};
    for (const NyquistCase& c : cases) {
        SetUp();
        tune(0, c.hz);
        on();
        skip(SETTLE);
        const Take t = render(SECOND / 4);
        if (c.expected_share == 0.0) {
            EXPECT_EQ(peak(t.left) + peak(t.right) + peak(t.x) + peak(t.y), 0.0) << c.hz << " Hz";
        } else {
            // The sampled phases reach the crest within 0.1 % at these rates.
            EXPECT_NEAR(peak(t.left), c.expected_share * DEFAULT_PEAK, 2e-3) << c.hz << " Hz";
        }
    }
}

TEST_F(Voices, AmplitudeModulationBlendsFromDryToRing) {
    // A silent 100 Hz modulator (oscillator 2, centred: 0.7071 peak) on a 432 Hz carrier.
    tune(1, 100.0);
    const double mod_peak = CENTRE;
    for (const float amount : {1.0f, 0.5f}) {
        SetUp();
        tune(1, 100.0);
        osc(0).osc_mod_mode[1] = 1;
        osc(0).osc_mod_amount[1] = amount;
        on();
        ASSERT_TRUE(inst(69, 1, 0).active) << "a disabled modulation source still runs";
        skip(SETTLE);
        const Take t = render(SECOND);
        // o x (1 - a + a s): the dry carrier scaled by 1 - a, sidebands a x s / 2 each.
        EXPECT_NEAR(test_support::tone_amplitude(t.left, 432.0, RATE), (1.0 - amount) * DEFAULT_PEAK, 1e-3) << amount;
        for (const double side : {332.0, 532.0}) {
            EXPECT_NEAR(test_support::tone_amplitude(t.left, side, RATE), amount * DEFAULT_PEAK * mod_peak / 2.0, 1e-3)
                << amount << ", sideband " << side;
        }
        EXPECT_LT(test_support::tone_amplitude(t.left, 100.0, RATE), 1e-4) << "the modulator itself is not heard";
    }
}

TEST_F(Voices, FrequencyModulationDeviates3000HzPerUnit) {
    // Carrier 2000 Hz, modulator 500 Hz at 0.7071 peak, amount 0.2: a
    // deviation of 0.2 x 0.7071 x 3000 Hz, index beta = deviation / 500.
    tune(0, 2000.0);
    tune(1, 500.0);
    osc(0).osc_mod_mode[1] = 0;
    osc(0).osc_mod_amount[1] = 0.2f;
    on();
    skip(SETTLE);
    const Take t = render(SECOND);
    const double beta = 0.2 * CENTRE * 3000.0 / 500.0;
    EXPECT_NEAR(test_support::tone_amplitude(t.left, 2000.0, RATE), std::cyl_bessel_j(0.0, beta) * DEFAULT_PEAK, 2e-3);
    for (const double side : {1500.0, 2500.0}) {
        EXPECT_NEAR(test_support::tone_amplitude(t.left, side, RATE), std::cyl_bessel_j(1.0, beta) * DEFAULT_PEAK, 2e-3)
            << side;
    }
    EXPECT_NEAR(test_support::tone_amplitude(t.left, 3000.0, RATE), std::cyl_bessel_j(2.0, beta) * DEFAULT_PEAK, 2e-3);
}

TEST_F(Voices, ModulatorAboveItsCarrierReachesItOneFrameLate) {
    // Oscillator 1 renders after oscillator 0 on the key, so 0 hears 1's
    // previous frame: the result is still a clean ring modulation.
    tune(0, 300.0);
    osc(0).enabled = false;
    osc(1).osc_mod_mode[0] = 1;
    osc(1).osc_mod_amount[0] = 1.0f;
    osc(1).enabled = true;
    tune(1, 1000.0);
    on();
    skip(SETTLE);
    const Take t = render(SECOND);
    EXPECT_NEAR(test_support::tone_amplitude(t.left, 1300.0, RATE), DEFAULT_PEAK * CENTRE / 2.0, 1e-3);
    EXPECT_LT(test_support::tone_amplitude(t.left, 1000.0, RATE), 1e-4);
}

struct LaneCase {
    CymaticsSource source;
    const char* name;
    bool x_is_left, y_is_right, z_is_mean;
};

TEST_F(Voices, CymaticsSourceChoosesTheVisualLanes) {
    const LaneCase cases[] = {
        {CymaticsSource::None, "None", false, false, false},
        {CymaticsSource::Mix, "Mix", true, true, false},
        {CymaticsSource::Left, "Left", true, false, false},
        {CymaticsSource::Right, "Right", false, true, false},
        {CymaticsSource::Z, "Z", false, false, true},
    };
    for (const LaneCase& c : cases) {
        SetUp();
        osc(0).cymatics_source = c.source;
        osc(0).pan = -0.4f;  // left and right differ
        on();
        skip(SETTLE);
        const Take t = render(SECOND / 10);
        ASSERT_GT(peak(t.left), 0.1) << c.name << ": heard in every case";
        for (std::size_t i = 0; i < t.left.size(); ++i) {
            ASSERT_EQ(t.x[i], c.x_is_left ? t.left[i] : 0.0f) << c.name << " X at " << i;
            ASSERT_EQ(t.y[i], c.y_is_right ? t.right[i] : 0.0f) << c.name << " Y at " << i;
            ASSERT_FLOAT_EQ(t.z[i], c.z_is_mean ? (t.left[i] + t.right[i]) / 2.0f : 0.0f) << c.name << " Z at " << i;
        }
    }
}

TEST_F(Voices, PanIsEqualPower) {
    for (const float pan : {-1.0f, -0.5f, 0.5f, 1.0f}) {
        SetUp();
        osc(0).pan = pan;
        on();
        skip(SETTLE);
        const Take t = render(SECOND / 4);
        const double p = (pan * 0.5 + 0.5) * std::numbers::pi / 2.0;
        EXPECT_NEAR(peak(t.left), 0.5 * std::cos(p), 1e-3) << pan;
        EXPECT_NEAR(peak(t.right), 0.5 * std::sin(p), 1e-3) << pan;
    }
}

TEST_F(Voices, ZeroAttackReachesFullLevelAfterOneSample) {
    ModParams p;
    p.env[0].attack_ms = 0.0f;
    p.env[0].decay_ms = 100.0f;
    p.env[0].sustain = 0.5f;
    e->set_mod_params(p);
    on();
    e->render_sample();
    EXPECT_EQ(inst(69, 0, 0).env_level, 1.0f);
    EXPECT_EQ(inst(69, 0, 0).env_stage, 1) << "the decay starts";
    skip(4800);  // 100 ms decay done
    EXPECT_EQ(inst(69, 0, 0).env_level, 0.5f);
    EXPECT_EQ(inst(69, 0, 0).env_stage, 2);
}

TEST_F(Voices, ReleaseEndsTheInstanceAndItsSound) {
    on();
    skip(SETTLE);
    e->note_off(69);
    // ENV 1's default release, 80 ms.
    const std::size_t release = 3840;
    skip(release - 1);
    EXPECT_TRUE(inst(69, 0, 0).active);
    e->render_sample();
    EXPECT_FALSE(inst(69, 0, 0).active) << "ends when the countdown reaches 0";
    EXPECT_LT(peak(render(480).left), 1e-3) << "only the 2.5 ms smoothing was left, and it is gone";
    EXPECT_EQ(e->voices.live_key_count, 0u) << "the key leaves the live list";
}

TEST_F(Voices, DisabledOscillatorReleasesUnlessItModulates) {
    osc(1).enabled = true;
    on();
    skip(SETTLE);
    osc(1).enabled = false;
    e->render_sample();
    EXPECT_GT(inst(69, 1, 0).release_left, 0u) << "no one listens to it: it is released";

    SetUp();
    osc(1).enabled = true;
    on();
    skip(SETTLE);
    osc(1).enabled = false;
    osc(0).osc_mod_mode[1] = 0;
    osc(0).osc_mod_amount[1] = 0.5f;
    skip(SECOND / 2);
    EXPECT_TRUE(inst(69, 1, 0).active);
    EXPECT_EQ(inst(69, 1, 0).release_left, 0u) << "still a frequency modulator: keeps running";
}

TEST_F(Voices, ChokeFadesAndEndsTheInstance) {
    on();
    skip(SETTLE);
    e->note_off(69);
    VoiceState& v = inst(69, 0, 0);
    v.choke_left = 100;
    v.choke_len = 100;
    skip(99);
    EXPECT_TRUE(v.active);
    e->render_sample();
    EXPECT_FALSE(v.active);
}

double largest_step(const std::vector<float>& v) {
    double m = 0.0;
    for (std::size_t i = 1; i < v.size(); ++i) m = std::fmax(m, std::fabs(static_cast<double>(v[i]) - v[i - 1]));
    return m;
}

TEST_F(Voices, WaveChangeWhileSoundingStepsNoMoreThanAnEqualPowerBlend) {
    // Sine to triangle: both smooth and in phase, so a hard switch would show
    // as a step of up to 0.2 of the peak where the two differ most (phase 1/8).
    on();
    skip(SETTLE);
    const Take sine = render(SECOND / 10);
    while (std::fabs(inst(69, 0, 0).unison_phase[0] - 0.125) > 0.01) e->render_sample();
    const float before = render(1).left[0];
    e->apply_quick_param(0, state::OscParam::WavetableIdx{3});
    Take change = render(SECOND / 40);  // the 6 ms fade and more
    change.left.insert(change.left.begin(), before);
    skip(SECOND / 40);
    const Take triangle = render(SECOND / 10);

    const double steady_step = std::fmax(largest_step(sine.left), largest_step(triangle.left));
    // The equal-power fade sums the two waves with weights whose sum peaks
    // at sqrt 2 halfway; the weights themselves move by at most pi/2 / 288
    // per frame (6 ms at 48 kHz), each times a wave of peak DEFAULT_PEAK.
    const double fade_bound = std::sqrt(2.0) * steady_step + 2.0 * (std::numbers::pi / 2.0 / 288.0) * DEFAULT_PEAK;
    EXPECT_LE(largest_step(change.left), fade_bound);
    EXPECT_LT(fade_bound, 0.15 * DEFAULT_PEAK) << "the bound stays below the hard switch's step";
    EXPECT_NEAR(peak(triangle.left), DEFAULT_PEAK, 0.01) << "the new wave plays";
}

TEST_F(Voices, DenseFrameAllocatesNothing) {
    for (std::size_t o = 0; o < OSC_COUNT; ++o) {
        osc(o).enabled = true;
        osc(o).unison_voices = 7;
        osc(o).wavetable_idx = static_cast<std::uint32_t>(o * 2);  // sine, square, 4 (no table), noise
        osc(o).osc_mod_mode = {0, 1, 2, 0};
        osc(o).osc_mod_amount = {0.1f, 0.1f, 0.1f, 0.1f};
    }
    osc(1).follow.mode = FollowMode::Bwe;
    osc(1).follow.target = 0;
    osc(1).follow.bwe_delta_hz = 3.0f;
    for (std::uint8_t k = 30; k < 90; ++k) on(k, 0.7f);
    e->render_sample();
    const std::size_t before = test_support::thread_alloc_count().allocations;
    skip(2000);
    for (std::uint8_t k = 30; k < 90; k += 2) e->note_off(k);
    skip(2000);
    EXPECT_EQ(test_support::thread_alloc_count().allocations, before);
    EXPECT_EQ(e->voices.live_key_count, 60u);
}

struct FollowCase {
    const char* name;
    FollowMode mode;
    MathOp op;
    double constant;
    std::uint32_t num, den;
    std::int32_t leader_octave, follower_octave;
    double expected_hz;  // leader at 200 Hz before its octave
};

TEST_F(Voices, FollowerTakesItsLeadersFrequency) {
    const FollowCase cases[] = {
        {"ratio 3/2", FollowMode::Ratio, MathOp::Add, 0.0, 3, 2, 0, 0, 300.0},
        {"ratio 0/0 acts as 1/1", FollowMode::Ratio, MathOp::Add, 0.0, 0, 0, 0, 0, 200.0},
        {"add", FollowMode::Math, MathOp::Add, 5.0, 1, 1, 0, 0, 205.0},
        {"sub floors at 0", FollowMode::Math, MathOp::Sub, 500.0, 1, 1, 0, 0, 0.0},
        {"mul", FollowMode::Math, MathOp::Mul, 1.5, 1, 1, 0, 0, 300.0},
        {"div", FollowMode::Math, MathOp::Div, 4.0, 1, 1, 0, 0, 50.0},
        {"div by about 0 skipped", FollowMode::Math, MathOp::Div, 1e-10, 1, 1, 0, 0, 200.0},
        {"a stored shift of 1e30 plays as 20000 Hz", FollowMode::Math, MathOp::Add, 1e30, 1, 1, 0, 0, 20200.0},
        {"a stored Sub of -1e30 plays as -20000 Hz", FollowMode::Math, MathOp::Sub, -1e30, 1, 1, 0, 0, 20200.0},
        {"a stored factor of 1e30 plays as 1000", FollowMode::Math, MathOp::Mul, 1e30, 1, 1, 0, 0, 200000.0},
        {"a stored divisor of -1e30 divides by nothing", FollowMode::Math, MathOp::Div, -1e30, 1, 1, 0, 0, 200.0},
        {"bwe passes the centre", FollowMode::Bwe, MathOp::Add, 0.0, 1, 1, 0, 0, 200.0},
        {"leader's octave inherited", FollowMode::Ratio, MathOp::Add, 0.0, 1, 1, 1, 0, 400.0},
        {"own octave on top", FollowMode::Ratio, MathOp::Add, 0.0, 1, 1, 1, -2, 100.0},
    };
    for (const FollowCase& c : cases) {
        SetUp();
        e->tuning[0].hz[60] = 200.0;
        e->tuning[1].hz[60] = 999.0;
        osc(0).octave = c.leader_octave;
        state::OscConfig& f = osc(1);
        f.follow.mode = c.mode;
        f.follow.target = 0;
        f.follow.math_op = c.op;
        f.follow.math_constant = c.constant;
        f.follow.ratio_num = c.num;
        f.follow.ratio_den = c.den;
        f.octave = c.follower_octave;
        EXPECT_DOUBLE_EQ(resolve_freq_v1(freq_view(*e, 60), 1), c.expected_hz) << c.name;
    }
}

TEST_F(Voices, FollowCycleIsCutAtTheSecondVisit) {
    e->tuning[0].hz[60] = 200.0;
    e->tuning[1].hz[60] = 300.0;
    osc(0).follow = {.mode = FollowMode::Ratio, .target = 1, .ratio_num = 2, .ratio_den = 1};
    osc(1).follow = {.mode = FollowMode::Ratio, .target = 0, .ratio_num = 3, .ratio_den = 1};
    const FreqView view = freq_view(*e, 60);
    // 0 -> 1 -> 0 (visited from here on: its own table value) -> x3 -> x2.
    EXPECT_DOUBLE_EQ(resolve_freq_v1(view, 0), 1200.0);
    EXPECT_DOUBLE_EQ(resolve_freq_v1(view, 1), 1800.0);
    osc(2).follow = {.mode = FollowMode::Ratio, .target = 7};
    e->tuning[2].hz[60] = 123.0;
    EXPECT_DOUBLE_EQ(resolve_freq_v1(view, 2), 123.0) << "a target out of range is not followed";
}

TEST_F(Voices, KeyOwnSettingsUseTheirOverrideWithoutGlide) {
    e->key_has_own[60] = true;
    e->key_configs[60] = e->quick;
    e->key_configs[60][0].frequency_override = 777.0;
    EXPECT_DOUBLE_EQ(resolve_freq_v1(freq_view(*e, 60), 0), 777.0);
    e->fixed_mode = true;
    EXPECT_DOUBLE_EQ(resolve_freq_v1(freq_view(*e, 60), 0), e->tuning[0].hz[60]) << "fixed mode plays the quick set";
}

}  // namespace
}  // namespace audio::dsp
