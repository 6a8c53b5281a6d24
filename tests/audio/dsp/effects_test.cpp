// The end of a frame: the global filter's responses measured with sines and
// compared with the analog prototypes they are warped from, click-free kind
// switches, tone and master volume, and the chorus, delay and reverb buses
// with their fades, pre-visual switches and cleared restarts.
#include "audio/dsp/effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/dsp/engine.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

constexpr float SR = 48'000.0f;
constexpr double PI = std::numbers::pi;

Lanes all_lanes(float x) { return {x, x, x, x, x}; }

std::array<float, LANES> as_array(const OutputFrame& f) { return {f.left, f.right, f.visual_x, f.visual_y, f.visual_z}; }

double to_db(double gain) { return 20.0 * std::log10(gain); }

// Deterministic white noise in -1..1, independent of the engine's generators.
struct Noise {
    std::uint32_t state = 12345;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

class EffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        e = std::make_unique<DspEngine>();
        e->set_sample_rate(SR);
        apply();
    }

    void apply() { e->set_mod_params(p); }

    // A new engine with default parameters and no modulation, for table loops.
    void fresh() {
        p = ModParams{};
        dests = {};
        SetUp();
    }

    OutputFrame frame(const Lanes& in) { return e->finish_frame(in, dests); }

    void run_silence(std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) frame(all_lanes(0.0f));
    }

    // Feeds a sine of `hz` to all five lanes; after `settle` frames, returns
    // each lane's gain at that frequency over whole cycles.
    std::array<double, LANES> sine_gain(double hz, double amplitude = 0.5, std::size_t settle = 24'000) {
        const std::size_t measure = 9'600;  // whole cycles for every multiple of 5 Hz
        std::array<double, LANES> re{};
        std::array<double, LANES> im{};
        for (std::size_t n = 0; n < settle + measure; ++n) {
            const double ph = 2.0 * PI * hz * static_cast<double>(n) / SR;
            const std::array<float, LANES> out = as_array(frame(all_lanes(static_cast<float>(amplitude * std::sin(ph)))));
            if (n < settle) continue;
            for (std::size_t l = 0; l < LANES; ++l) {
                re[l] += out[l] * std::sin(ph);
                im[l] += out[l] * std::cos(ph);
            }
        }
        std::array<double, LANES> gain{};
        for (std::size_t l = 0; l < LANES; ++l) {
            gain[l] = 2.0 * std::hypot(re[l], im[l]) / static_cast<double>(measure) / amplitude;
        }
        return gain;
    }

    std::unique_ptr<DspEngine> e;
    ModParams p;
    DestSums dests{};
};

// ---- Global filter ----

// The trapezoidal state-variable filter is its analog prototype with the
// frequency axis warped: w = tan(pi f / sr) / tan(pi fc / sr).
double warped(double hz, double fc) { return std::tan(PI * hz / SR) / std::tan(PI * fc / SR); }

double lowpass2(double w, double q) { return 1.0 / std::hypot(1.0 - w * w, w / q); }
double highpass2(double w, double q) { return w * w / std::hypot(1.0 - w * w, w / q); }
double bandpass2(double w, double q) { return w / std::hypot(1.0 - w * w, w / q); }
double notch2(double w, double q) { return std::fabs(1.0 - w * w) / std::hypot(1.0 - w * w, w / q); }
double peak2(double w, double q) { return (1.0 + w * w) / std::hypot(1.0 - w * w, w / q); }

TEST_F(EffectsTest, Lp12IsThreeDbDownAtItsCutoffAndFallsTwelveDbPerOctave) {
    p.filter_on = true;
    p.filter_kind = 0;
    p.filter_cutoff_hz = 1000.0f;
    p.filter_res = 0.71f;
    apply();
    const std::array<double, LANES> at_cutoff = sine_gain(1000.0);
    const std::array<double, LANES> at_3k = sine_gain(3000.0);
    const std::array<double, LANES> at_6k = sine_gain(6000.0);
    for (std::size_t l = 0; l < LANES; ++l) {
        EXPECT_NEAR(to_db(at_cutoff[l]), -3.0, 0.1) << "lane " << l;
        // One octave well above the cutoff: 12 dB, plus the warp's extra near Nyquist.
        const double slope = to_db(at_3k[l]) - to_db(at_6k[l]);
        EXPECT_GT(slope, 11.5) << "lane " << l;
        EXPECT_LT(slope, 13.5) << "lane " << l;
        EXPECT_NEAR(slope, to_db(lowpass2(warped(3000, 1000), 0.71) / lowpass2(warped(6000, 1000), 0.71)), 0.1)
            << "lane " << l;
    }
}

struct SvfCase {
    const char* name;
    std::uint8_t kind;
    float res;
    std::function<double(double w, double q)> response;
};

class SvfKindTest : public EffectsTest, public ::testing::WithParamInterface<SvfCase> {};

TEST_P(SvfKindTest, ResponseFollowsTheNamedPrototype) {
    const SvfCase& c = GetParam();
    p.filter_on = true;
    p.filter_kind = c.kind;
    p.filter_cutoff_hz = 1000.0f;
    p.filter_res = c.res;
    apply();
    for (const double hz : {100.0, 500.0, 1000.0, 2000.0, 8000.0}) {
        const double expected = to_db(c.response(warped(hz, 1000.0), c.res));
        const std::array<double, LANES> g = sine_gain(hz);
        for (std::size_t l = 0; l < LANES; ++l) {
            // Deep notches are only required to stay deep.
            if (expected < -50.0) {
                EXPECT_LT(to_db(g[l]), -45.0) << c.name << " at " << hz << " Hz, lane " << l;
            } else {
                EXPECT_NEAR(to_db(g[l]), expected, 0.15) << c.name << " at " << hz << " Hz, lane " << l;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    StateVariableKinds, SvfKindTest,
    ::testing::Values(SvfCase{"Lp12", 0, 0.71f, lowpass2}, SvfCase{"Hp12", 1, 0.71f, highpass2},
                      SvfCase{"Bp12", 2, 2.0f, bandpass2},
                      SvfCase{"Lp24", 3, 0.71f, [](double w, double q) { return lowpass2(w, q) * lowpass2(w, q); }},
                      SvfCase{"Hp24", 4, 0.71f, [](double w, double q) { return highpass2(w, q) * highpass2(w, q); }},
                      SvfCase{"Notch", 5, 0.71f, notch2}, SvfCase{"Peak12", 6, 4.0f, peak2},
                      SvfCase{"ResonantLp12", 0, 10.0f, lowpass2}),
    [](const ::testing::TestParamInfo<SvfCase>& i) { return std::string(i.param.name); });

// The other kinds, by what their names promise. Gains in dB at 48 kHz,
// cutoff 1000 Hz; a range per probe.
struct Probe {
    double hz;
    double min_db;
    double max_db;
};

struct ShapeCase {
    const char* name;
    std::uint8_t kind;
    float cutoff_hz;
    float res;
    std::vector<Probe> probes;
};

// Comb at 1000 Hz and 48 kHz: a 48-sample loop; feedback 0.43 x amount + 0.55.
double comb_db(double hz, double feedback) {
    const double amount_gain = 1.0 - 0.35 * std::fabs(feedback);
    const double ph = 2.0 * PI * hz * 48.0 / SR;
    const double den = std::hypot(1.0 - feedback * std::cos(ph), feedback * std::sin(ph));
    return to_db(amount_gain / den);
}

const double COMB_G = 0.43 * (0.71 - 0.5) / 9.5 + 0.55;

class ShapeKindTest : public EffectsTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeKindTest, ResponseMatchesItsDescription) {
    const ShapeCase& c = GetParam();
    p.filter_on = true;
    p.filter_kind = c.kind;
    p.filter_cutoff_hz = c.cutoff_hz;
    p.filter_res = c.res;
    apply();
    for (const Probe& probe : c.probes) {
        // A small level keeps the ladders' saturation out of the way.
        const std::array<double, LANES> g = sine_gain(probe.hz, 0.05);
        for (std::size_t l = 0; l < LANES; ++l) {
            EXPECT_GE(to_db(g[l]), probe.min_db) << c.name << " at " << probe.hz << " Hz, lane " << l;
            EXPECT_LE(to_db(g[l]), probe.max_db) << c.name << " at " << probe.hz << " Hz, lane " << l;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    OtherKinds, ShapeKindTest,
    ::testing::Values(
        // Four one-pole stages: flat below, about 19 dB each at 8 kHz.
        ShapeCase{"LadderLp24", 7, 1000.0f, 0.71f, {{100, -1.5, 0.5}, {8000, -100, -60}}},
        // Three stages: less deep than the ladder.
        ShapeCase{"Acid18", 8, 1000.0f, 0.71f, {{100, -1.5, 0.5}, {8000, -75, -45}}},
        ShapeCase{"CombPlus",
                  9,
                  1000.0f,
                  0.71f,
                  {{1000, comb_db(1000, COMB_G) - 0.2, comb_db(1000, COMB_G) + 0.2},
                   {500, comb_db(500, COMB_G) - 0.2, comb_db(500, COMB_G) + 0.2}}},
        ShapeCase{"CombMinus",
                  10,
                  1000.0f,
                  0.71f,
                  {{1000, comb_db(1000, -COMB_G) - 0.2, comb_db(1000, -COMB_G) + 0.2},
                   {500, comb_db(500, -COMB_G) - 0.2, comb_db(500, -COMB_G) + 0.2}}},
        // Row 0 (650, 1080, 2650 Hz): loud at its formants, quiet below them.
        ShapeCase{"FormantFirstVowel", 11, 200.0f, 0.71f, {{650, 10, 20}, {1080, 8, 16}, {100, -20, -3}}},
        // Row 4 (350, 600, 2700 Hz): the second formant of row 0 is gone.
        ShapeCase{"FormantLastVowel", 11, 8000.0f, 0.71f, {{350, 10, 20}, {1080, -6, 3}}}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

struct SwitchCase {
    const char* name;
    std::uint8_t from;
    std::uint8_t to;
};

class KindSwitchTest : public EffectsTest, public ::testing::WithParamInterface<SwitchCase> {};

// A sine's steepest step is 2 pi f A / sr. While the kinds cross, the output
// blends the dry signal with one filter at a time, so its steps stay near the
// steepest of the dry and the two filtered sines; the new filter starts from
// cleared states at a share of 0.02, which adds at most a few hundredths (a
// comb's first echo arriving). A hard switch between these kinds would jump
// by a large part of the 0.5 amplitude.
TEST_P(KindSwitchTest, SwitchingKindsDuringASineHasNoStep) {
    const SwitchCase& c = GetParam();
    p.filter_on = true;
    p.filter_kind = c.from;
    p.filter_cutoff_hz = 1000.0f;
    apply();
    const double hz = 220.0;
    const auto input = [&](std::size_t n) { return static_cast<float>(0.5 * std::sin(2.0 * PI * hz * n / SR)); };
    const auto steepest = [&](std::size_t from, std::size_t to, float& last) {
        double biggest = 0.0;
        for (std::size_t n = from; n < to; ++n) {
            const float out = frame(all_lanes(input(n))).left;
            biggest = std::fmax(biggest, std::fabs(out - last));
            last = out;
        }
        return biggest;
    };
    float last = 0.0f;
    steepest(0, 21'600, last);
    const double before = steepest(21'600, 24'000, last);

    p.filter_kind = c.to;
    apply();
    std::size_t switched_at = 0;
    double crossing = 0.0;
    for (std::size_t n = 24'000; n < 26'400; ++n) {
        crossing = std::fmax(crossing, steepest(n, n + 1, last));
        if (switched_at == 0 && e->effects.filter_kind_active == c.to) switched_at = n - 24'000;
    }
    steepest(26'400, 45'600, last);
    const double after = steepest(45'600, 48'000, last);
    const double dry = 2.0 * PI * hz * 0.5 / SR;
    EXPECT_LT(crossing, 1.3 * std::fmax(dry, std::fmax(before, after)) + 0.02) << c.name;
    // Falling three times as fast as the 15 ms rate to 0.02: about 19.6 ms.
    const double expected = std::log(0.02) / std::log(1.0 - 3.0 * (1.0 - std::exp(-1.0 / (0.015 * SR))));
    EXPECT_NEAR(static_cast<double>(switched_at), expected, 2.0) << c.name;
    EXPECT_EQ(e->effects.filter_kind_active, c.to) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Pairs, KindSwitchTest,
                         ::testing::Values(SwitchCase{"Lp12ToHp12", 0, 1}, SwitchCase{"Lp24ToCombMinus", 3, 10},
                                           SwitchCase{"LadderToFormant", 7, 11}, SwitchCase{"PeakToAcid", 6, 8},
                                           SwitchCase{"CombPlusToNotch", 9, 5}),
                         [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

TEST_F(EffectsTest, FilterSwitchedOffFadesOutAndThenPassesTheDrySignal) {
    p.filter_on = true;
    p.filter_kind = 0;
    p.filter_cutoff_hz = 300.0f;
    apply();
    Noise noise;
    for (std::size_t n = 0; n < 24'000; ++n) frame(all_lanes(noise.next()));
    p.filter_on = false;
    apply();
    // 15 ms rate from 1 down to 1e-4: about 138 ms.
    const double c15 = 1.0 - std::exp(-1.0 / (0.015 * SR));
    const auto fade_frames = static_cast<std::size_t>(std::ceil(std::log(1e-4) / std::log(1.0 - c15)));
    for (std::size_t n = 0; n + 5 < fade_frames; ++n) frame(all_lanes(noise.next()));
    EXPECT_GT(e->effects.filter_presence, 1e-4f);
    for (std::size_t n = 0; n < 10; ++n) frame(all_lanes(noise.next()));
    EXPECT_EQ(e->effects.filter_presence, 0.0f);
    for (std::size_t n = 0; n < 1000; ++n) {
        const Lanes in{noise.next(), noise.next(), noise.next(), noise.next(), noise.next()};
        const std::array<float, LANES> out = as_array(frame(in));
        for (std::size_t l = 0; l < LANES; ++l) ASSERT_EQ(out[l], in[l]) << "frame " << n << " lane " << l;
    }
}

struct CutoffModCase {
    const char* name;
    float cutoff_hz;
    float dest;
    float expected_hz;
};

TEST_F(EffectsTest, CutoffDestinationMovesFourOctavesWithinTheLimits) {
    const CutoffModCase cases[] = {
        {"UpFourOctaves", 500.0f, 1.0f, 8000.0f},
        {"UpCappedAtNyquistShare", 2000.0f, 1.0f, 0.45f * SR},
        {"DownFourOctaves", 1600.0f, -1.0f, 100.0f},
        {"DownFlooredAt20Hz", 100.0f, -1.0f, 20.0f},
    };
    for (const CutoffModCase& c : cases) {
        fresh();
        p.filter_on = true;
        p.filter_cutoff_hz = c.cutoff_hz;
        apply();
        dests[DEST_FILTER_CUTOFF] = c.dest;
        run_silence(24'000);
        EXPECT_NEAR(e->effects.cutoff_smoothed, c.expected_hz, c.expected_hz * 1e-4f) << c.name;
    }
}

// ---- Tone and master volume ----

// The tilt x' = G (x - lp) + lp / G around the 700 Hz one-pole lp, with
// G = 10^(0.3 t), t = 2 (tone - 0.5): its gain at one frequency.
double tilt_gain(double tone, double hz) {
    const double c = 1.0 - std::exp(-2.0 * PI * 700.0 / SR);
    const std::complex<double> z_inv = std::polar(1.0, -2.0 * PI * hz / SR);
    const std::complex<double> lp = c / (1.0 - (1.0 - c) * z_inv);
    const double g = std::pow(10.0, 0.3 * 2.0 * (tone - 0.5));
    return std::abs(g * (1.0 - lp) + lp / g);
}

TEST_F(EffectsTest, ToneTiltsAroundSevenHundredHertz) {
    const struct {
        const char* name;
        float tone;
        double hz;
        double about;  // the plain reading: highs x G, lows / G
    } cases[] = {
        {"BrightRaisesHighsTwofold", 1.0f, 15'000.0, 2.0},
        {"BrightHalvesLows", 1.0f, 20.0, 0.5},
        {"DarkHalvesHighs", 0.0f, 15'000.0, 0.5},
        {"DarkRaisesLowsTwofold", 0.0f, 20.0, 2.0},
        {"CentreIsFlat", 0.5f, 15'000.0, 1.0},
    };
    for (const auto& c : cases) {
        fresh();
        p.tone = c.tone;
        apply();
        const std::array<double, LANES> g = sine_gain(c.hz);
        for (std::size_t l = 0; l < LANES; ++l) {
            EXPECT_NEAR(g[l], tilt_gain(c.tone, c.hz), 1e-3) << c.name << " lane " << l;
            EXPECT_NEAR(g[l], c.about, 0.2 * c.about) << c.name << " lane " << l;
        }
    }
}

TEST_F(EffectsTest, MasterVolumeDestinationScalesAllLanes) {
    const struct {
        const char* name;
        float dest;
        float gain;
    } cases[] = {{"MinusOneSilences", -1.0f, 0.0f}, {"PlusOneDoubles", 1.0f, 2.0f},
                 {"BeyondPlusOneSaturates", 3.0f, 2.0f}, {"HalfDown", -0.5f, 0.5f}};
    for (const auto& c : cases) {
        fresh();
        dests[DEST_MASTER_VOLUME] = c.dest;
        const Lanes in{0.1f, -0.2f, 0.3f, -0.4f, 0.5f};
        const std::array<float, LANES> out = as_array(frame(in));
        for (std::size_t l = 0; l < LANES; ++l) EXPECT_FLOAT_EQ(out[l], in[l] * c.gain) << c.name << " lane " << l;
        EXPECT_FLOAT_EQ(e->effects.volume_mod_gain, c.gain) << c.name;
    }
}

// ---- Effect buses ----

enum class Fx { Chorus, Delay, Reverb };

void set_on(ModParams& p, Fx fx, bool on) {
    switch (fx) {
        case Fx::Chorus: p.chorus_on = on; break;
        case Fx::Delay: p.delay_on = on; break;
        case Fx::Reverb: p.reverb_on = on; break;
    }
}

void set_mix(ModParams& p, Fx fx, float mix) {
    switch (fx) {
        case Fx::Chorus: p.chorus_mix = mix; break;
        case Fx::Delay: p.delay.mix = mix; break;
        case Fx::Reverb: p.reverb.mix = mix; break;
    }
}

void set_previs(ModParams& p, Fx fx, bool on) {
    switch (fx) {
        case Fx::Chorus: p.chorus_previs = on; break;
        case Fx::Delay: p.delay_previs = on; break;
        case Fx::Reverb: p.reverb_previs = on; break;
    }
}

struct FxCase {
    const char* name;
    Fx fx;
};

const FxCase ALL_FX[] = {{"Chorus", Fx::Chorus}, {"Delay", Fx::Delay}, {"Reverb", Fx::Reverb}};

TEST_F(EffectsTest, EffectAtMixZeroGivesTheDryFrameExactly) {
    for (const FxCase& c : ALL_FX) {
        fresh();
        set_on(p, c.fx, true);
        set_mix(p, c.fx, 0.0f);
        apply();
        Noise noise;
        for (std::size_t n = 0; n < 4800; ++n) {
            const Lanes in{noise.next(), noise.next(), noise.next(), noise.next(), noise.next()};
            const std::array<float, LANES> out = as_array(frame(in));
            for (std::size_t l = 0; l < LANES; ++l) ASSERT_EQ(out[l], in[l]) << c.name << " frame " << n << " lane " << l;
        }
    }
}

TEST_F(EffectsTest, EffectSwitchedOffAndFadedGivesTheDryFrameExactly) {
    for (const FxCase& c : ALL_FX) {
        fresh();
        set_on(p, c.fx, true);
        set_mix(p, c.fx, 0.8f);
        apply();
        Noise noise;
        for (std::size_t n = 0; n < 9600; ++n) frame(all_lanes(noise.next()));
        set_on(p, c.fx, false);
        apply();
        // The mix needs about 140 ms to reach 1e-4 from 0.8.
        bool differed_while_fading = false;
        for (std::size_t n = 0; n < 4800; ++n) {
            const float x = noise.next();
            differed_while_fading |= frame(all_lanes(x)).left != x;
        }
        EXPECT_TRUE(differed_while_fading) << c.name << ": switching off must fade, not cut";
        for (std::size_t n = 0; n < 4800; ++n) frame(all_lanes(noise.next()));
        for (std::size_t n = 0; n < 4800; ++n) {
            const Lanes in{noise.next(), noise.next(), noise.next(), noise.next(), noise.next()};
            const std::array<float, LANES> out = as_array(frame(in));
            for (std::size_t l = 0; l < LANES; ++l) ASSERT_EQ(out[l], in[l]) << c.name << " frame " << n << " lane " << l;
        }
    }
}

TEST_F(EffectsTest, ChorusWetPartIsSilentForTwentyOneMsThenFadesIn) {
    p.chorus_on = true;
    p.chorus_mix = 1.0f;
    apply();
    const auto closed = static_cast<std::size_t>(0.021 * SR);  // 1008 frames
    Noise noise;
    for (std::size_t n = 0; n < closed; ++n) {
        const Lanes in{noise.next(), noise.next(), noise.next(), noise.next(), noise.next()};
        const std::array<float, LANES> out = as_array(frame(in));
        for (std::size_t l = 0; l < LANES; ++l) ASSERT_EQ(out[l], in[l]) << "frame " << n << " lane " << l;
    }
    const float x = noise.next();
    EXPECT_NE(frame(all_lanes(x)).left, x) << "the wet part opens after 21 ms";
    // One 15 ms time constant later the mix stands at about 1 - 1/e.
    for (std::size_t n = 1; n < static_cast<std::size_t>(0.015 * SR); ++n) frame(all_lanes(noise.next()));
    EXPECT_NEAR(e->effects.chorus_mix_smoothed, 1.0 - std::exp(-1.0), 0.01);
}

TEST_F(EffectsTest, ChorusBlendsAveragedTapsWithTheDrySignalAtEqualPower) {
    // A constant input makes every tap equal to it once the lines are full.
    const struct {
        const char* name;
        float mix;
        double expected;
    } cases[] = {
        {"FullMixIsOnlyTheTapsRaised", 1.0f, 0.5 * 1.15},
        {"HalfMixIsEqualPower", 0.5f, 0.5 * 1.15 * std::sin(PI / 4) + 0.5 * std::cos(PI / 4)},
    };
    for (const auto& c : cases) {
        fresh();
        p.chorus_on = true;
        p.chorus_mix = c.mix;
        apply();
        OutputFrame out;
        for (std::size_t n = 0; n < 48'000; ++n) out = frame(all_lanes(0.5f));
        const std::array<float, LANES> lanes = as_array(out);
        for (std::size_t l = 0; l < LANES; ++l) EXPECT_NEAR(lanes[l], c.expected, 1e-4) << c.name << " lane " << l;
    }
}

TEST_F(EffectsTest, ChorusRateDestinationQuadruplesTheRateUpToTwelveHertz) {
    const struct {
        const char* name;
        float rate_hz;
        float expected_hz;
    } cases[] = {{"Quadrupled", 1.0f, 4.0f}, {"Capped", 5.0f, 12.0f}};
    for (const auto& c : cases) {
        fresh();
        p.chorus_on = true;
        p.chorus_rate = c.rate_hz;
        apply();
        dests[DEST_CHORUS_RATE] = 1.0f;
        frame(all_lanes(0.0f));  // the switch-on starts the LFO from 0
        const float before = e->effects.chorus.lfo_phase;
        run_silence(1000);
        const double advanced = e->effects.chorus.lfo_phase - before;
        EXPECT_NEAR(std::fmod(advanced + 10.0, 1.0), std::fmod(c.expected_hz * 1000.0 / SR, 1.0), 1e-3) << c.name;
    }
}

TEST_F(EffectsTest, PrevisOffKeepsTheVisualLanesDryWhileTheAudioIsWet) {
    for (const FxCase& c : ALL_FX) {
        fresh();
        set_on(p, c.fx, true);
        set_mix(p, c.fx, 1.0f);
        set_previs(p, c.fx, false);
        p.delay.feedback = 0.6f;
        apply();
        Noise noise;
        run_silence(24'000);  // the visual share fades out meanwhile
        double audio_wet = 0.0;
        double visual_wet = 0.0;
        for (std::size_t n = 0; n < 48'000; ++n) {
            const float x = n < 4800 ? noise.next() : 0.0f;
            const OutputFrame out = frame(all_lanes(x));
            audio_wet = std::fmax(audio_wet, std::fabs(out.left - x));
            for (const float v : {out.visual_x, out.visual_y, out.visual_z}) {
                visual_wet = std::fmax(visual_wet, std::fabs(v - x));
            }
        }
        EXPECT_GT(audio_wet, 0.05) << c.name;
        EXPECT_LT(visual_wet, 1e-5) << c.name;

        // Switched on, the effect reaches the picture within a few time constants.
        set_previs(p, c.fx, true);
        apply();
        double visual_after = 0.0;
        for (std::size_t n = 0; n < 24'000; ++n) {
            const float x = n < 4800 ? noise.next() : 0.0f;
            visual_after = std::fmax(visual_after, std::fabs(frame(all_lanes(x)).visual_x - x));
        }
        EXPECT_GT(visual_after, 0.05) << c.name;
    }
}

// After a fade-out to bypass the delay and reverb forget their tails; a
// switch-on during the fade keeps them.
struct RestartCase {
    const char* name;
    Fx fx;
    std::size_t off_frames;  // how long the effect stays off before the switch-on
    bool keeps_tail;
};

TEST_F(EffectsTest, SwitchOnAfterBypassStartsFromClearedMemory) {
    // 0.8 of mix reaches 1e-4 after about 135 ms (6480 frames).
    const RestartCase cases[] = {
        {"DelayDuringFade", Fx::Delay, 960, true},
        {"DelayRightAfterBypass", Fx::Delay, 6600, false},
        {"DelayLongAfterBypass", Fx::Delay, 48'000, false},
        {"ReverbDuringFade", Fx::Reverb, 960, true},
        {"ReverbRightAfterBypass", Fx::Reverb, 6600, false},
        {"ReverbLongAfterBypass", Fx::Reverb, 48'000, false},
    };
    for (const RestartCase& c : cases) {
        fresh();
        set_on(p, c.fx, true);
        set_mix(p, c.fx, 0.8f);
        p.delay.feedback = 1.0f;  // a delay tail that outlasts the test
        p.reverb.size = 1.0f;
        apply();
        Noise noise;
        for (std::size_t n = 0; n < 24'000; ++n) frame(all_lanes(noise.next()));
        set_on(p, c.fx, false);
        apply();
        run_silence(c.off_frames);
        set_on(p, c.fx, true);
        apply();
        double tail = 0.0;
        for (std::size_t n = 0; n < 48'000; ++n) {
            const std::array<float, LANES> out = as_array(frame(all_lanes(0.0f)));
            for (const float v : out) tail = std::fmax(tail, std::fabs(v));
        }
        if (c.keeps_tail) {
            EXPECT_GT(tail, 1e-3) << c.name;
        } else {
            EXPECT_EQ(tail, 0.0) << c.name;
        }
    }
}

TEST_F(EffectsTest, ReverbSwitchOnSetsTheMainPreDelayWithinOneTo200Ms) {
    const struct {
        const char* name;
        float predelay_ms;
        float expected_samples;
    } cases[] = {{"ZeroIsOneSample", 0.0f, 1.0f}, {"TenMs", 10.0f, 480.0f}, {"LimitedTo200Ms", 500.0f, 9600.0f}};
    for (const auto& c : cases) {
        fresh();
        p.reverb_on = true;
        p.reverb.predelay_ms = c.predelay_ms;
        apply();
        frame(all_lanes(0.0f));
        // The main reverb starts at its target; the visual ones glide there from
        // where they were (0 after sizing) by 0.4 % of the distance per frame.
        EXPECT_NEAR(e->effects.reverb_buses[0].predelay_smoothed, c.expected_samples, 1e-3f) << c.name;
        EXPECT_NEAR(e->effects.reverb_buses[1].predelay_smoothed, c.expected_samples * 0.004f, 1e-3f) << c.name;
    }
}

TEST_F(EffectsTest, VisualTailFollowsThePeakAfterTheBuses) {
    p.delay_on = true;
    apply();
    frame(all_lanes(0.0f));
    const OutputFrame out = frame(Lanes{0.0f, 0.0f, 1.0f, -0.5f, 0.25f});
    const float peak = std::fmax(std::fabs(out.visual_x), std::fmax(std::fabs(out.visual_y), std::fabs(out.visual_z)));
    EXPECT_NEAR(e->effects.visual_tail_level, peak * 0.012f, 1e-6f);
    // Off and faded: the level only decays.
    p.delay_on = false;
    apply();
    run_silence(24'000);
    const float before = e->effects.visual_tail_level;
    frame(all_lanes(0.0f));
    EXPECT_FLOAT_EQ(e->effects.visual_tail_level, before * 0.999f);
}

TEST_F(EffectsTest, EveryStageRunsWithoutAllocating) {
    p.filter_on = true;
    p.filter_kind = 9;
    p.tone = 0.8f;
    p.chorus_on = true;
    p.delay_on = true;
    p.reverb_on = true;
    apply();
    dests[DEST_MASTER_VOLUME] = -0.2f;
    Noise noise;
    frame(all_lanes(noise.next()));
    const std::size_t before = test_support::thread_alloc_count().allocations;
    for (std::size_t n = 0; n < 4800; ++n) {
        if (n == 2400) {
            // Kind switch and effect fade-outs allocate nothing either.
            p.filter_kind = 11;
            p.delay_on = false;
            p.reverb_on = false;
            apply();
        }
        frame(all_lanes(noise.next()));
    }
    EXPECT_EQ(test_support::thread_alloc_count().allocations, before);
}

TEST(ChorusTapTest, ReadsInterpolatedBehindTheNewestSampleWithinTheLine) {
    std::vector<float> line(16);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<float>(i);
    const struct {
        const char* name;
        std::size_t write;
        float delay;
        float expected;
    } cases[] = {
        {"Whole", 10, 3.0f, 7.0f},
        {"Fraction", 10, 2.5f, 7.5f},
        {"WrapsBelowZero", 1, 3.0f, 14.0f},
        {"WrapsBetweenLastAndFirst", 1, 1.5f, 7.5f},
        {"DelayBelowOneIsOne", 10, 0.2f, 9.0f},
        {"DelayLimitedToLengthMinusFour", 13, 100.0f, 1.0f},
        {"NanReadsOneBack", 10, std::nanf(""), 9.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(chorus_tap(line, c.write, c.delay), c.expected) << c.name;
}

}  // namespace
}  // namespace audio::dsp
