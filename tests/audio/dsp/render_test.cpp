// One rendered frame seen from outside: the default note's pitch and level,
// pitch routes and bend, the gain route, synced LFO periods, and the LFO,
// envelope, controller and glide sources the frame computes before its voices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/dsp/engine_take.h"
#include "audio/dsp/engine.h"
#include "framework/note_event.h"
#include "lib/modulation/mod_routing.h"
#include "support/signal_probe.h"

namespace audio::dsp {
namespace {

using framework::NoteEvent;
using Kind = framework::NoteEvent::Kind;

constexpr float RATE = 48000.0f;
constexpr std::size_t SECOND = 48000;
constexpr std::size_t SETTLE = 4800;  // past the 5 ms attack and every smoother
// Oscillator 1 at its default gain 0.5, panned centre (cos(pi/4) per side),
// full velocity, envelope at sustain 1: the peak of each audio lane.
const double DEFAULT_PEAK = 0.5 * std::cos(std::numbers::pi / 4.0);

// Source ids.
constexpr std::uint8_t LFO1 = 1;
constexpr std::uint8_t VELOCITY = 8;

std::uint16_t dest_id(const std::string& name) {
    for (std::uint16_t d = 0; d <= 102; ++d) {
        if (modulation::dest_name(d) == name) return d;
    }
    ADD_FAILURE() << "no destination named " << name;
    return 0;
}

using test_support::peak;
using test_support::Take;


class Render : public ::testing::Test {
protected:
    void SetUp() override { e = test_support::make_engine(RATE); }

    void send(Kind kind, std::uint8_t number, float value) { test_support::send_event(*e, kind, number, value); }
    void on(std::uint8_t key, float velocity = 1.0f) { send(Kind::NoteOn, key, velocity); }

    void route(std::size_t slot, std::uint8_t source, const std::string& dest, float depth) {
        modulation::ModRouting& r = e->mod_matrix[slot];
        r.source = source;
        r.dest = dest_id(dest);
        r.depth = depth;
        r.enabled = true;
    }

    void skip(std::size_t n) { test_support::skip_frames(*e, n); }
    Take render(std::size_t n) { return test_support::render_frames(*e, n); }

    std::unique_ptr<DspEngine> e;
};

TEST_F(Render, DefaultNoteIsA432SineAtHalfGainPannedCentre) {
    on(69);
    skip(SETTLE);
    const Take t = render(SECOND);
    EXPECT_NEAR(test_support::zero_crossing_hz(t.left, RATE), 432.0, 0.01);
    EXPECT_NEAR(test_support::zero_crossing_hz(t.right, RATE), 432.0, 0.01);
    EXPECT_NEAR(peak(t.left), DEFAULT_PEAK, 1e-3);
    EXPECT_NEAR(peak(t.right), DEFAULT_PEAK, 1e-3);
    // Cymatics source Mix: left drives X, right drives Y, nothing reaches Z.
    EXPECT_EQ(t.x, t.left);
    EXPECT_EQ(t.y, t.right);
    EXPECT_EQ(peak(t.z), 0.0);
}

TEST_F(Render, SilentWithoutNotes) {
    const Take t = render(SECOND / 10);
    EXPECT_EQ(peak(t.left) + peak(t.right) + peak(t.x) + peak(t.y) + peak(t.z), 0.0);
}

struct PitchCase {
    const char* name;
    const char* dest;  // route from a full velocity at depth 1, or nothing
    float bend;        // raw bend value 0..1, centre 8192/16383
    float bend_range;
    double expected_hz;
};

TEST_F(Render, PitchRoutesAndBendMoveTheNote) {
    const double semitone = std::exp2(1.0 / 12.0);
    const float centre = 8192.0f / 16383.0f;
    const PitchCase cases[] = {
        {"pitch route one semitone", "Osc 1 · Pitch", centre, 2.0f, 432.0 * semitone},
        {"offset route one octave", "Osc 1 · Offset", centre, 2.0f, 864.0},
        {"bend up, range 2", nullptr, 1.0f, 2.0f, 432.0 * semitone * semitone},
        {"bend down, range 2", nullptr, 0.0f, 2.0f, 432.0 / semitone / semitone},
        {"range above 24 counts as 24", nullptr, 1.0f, 30.0f, 1728.0},
        {"non-finite range counts as 2", nullptr, 1.0f, std::numeric_limits<float>::infinity(),
         432.0 * semitone * semitone},
        {"route and bend multiply", "Osc 1 · Pitch", 1.0f, 12.0f, 864.0 * semitone},
    };
    for (const PitchCase& c : cases) {
        SetUp();
        if (c.dest != nullptr) route(0, VELOCITY, c.dest, 1.0f);
        e->gpu_data()->bend_range.store(c.bend_range);
        send(Kind::PitchBend, 0, c.bend);
        on(69);
        skip(SETTLE);
        const Take t = render(SECOND);
        EXPECT_NEAR(test_support::zero_crossing_hz(t.left, RATE), c.expected_hz, 0.01) << c.name;
    }
    // The expected figures of the text, to two decimals.
    EXPECT_NEAR(432.0 * semitone, 457.69, 0.005);
    EXPECT_NEAR(432.0 * semitone * semitone, 484.90, 0.005);
}

// Live routes whose sources stand keep the last frame's sums; a source that
// moves, a depth changed in place, another route or a bend must still reach
// the sums and the oscillator frames in the next frame.
TEST_F(Render, StandingRouteSumsFollowEveryChange) {
    const std::uint16_t pitch = dest_id("Osc 1 · Pitch");
    route(0, VELOCITY, "Osc 1 · Pitch", 1.0f);
    e->begin_block();
    on(69, 0.5f);
    skip(8);
    EXPECT_EQ(e->dest_sums[pitch], 0.5f);
    const double at_half = e->osc_frames[0].pitch_ratio;
    EXPECT_DOUBLE_EQ(at_half, std::exp2(0.5 / 12.0));

    e->mod_matrix[0].depth = 2.0f;  // in place, the block's route list unchanged
    skip(1);
    EXPECT_EQ(e->dest_sums[pitch], 1.0f) << "a changed depth";
    on(72, 0.25f);
    skip(1);
    EXPECT_EQ(e->dest_sums[pitch], 0.5f) << "a moved source";
    route(1, VELOCITY, "Osc 1 · Pitch", 1.0f);
    skip(1);
    EXPECT_EQ(e->dest_sums[pitch], 0.75f) << "another route";
    EXPECT_DOUBLE_EQ(e->osc_frames[0].pitch_ratio, std::exp2(0.75 / 12.0));
    send(Kind::PitchBend, 0, 1.0f);
    skip(SETTLE);
    EXPECT_EQ(e->dest_sums[pitch], 0.75f);
    EXPECT_DOUBLE_EQ(e->osc_frames[0].pitch_ratio, e->controllers.bend_ratio * std::exp2(0.75 / 12.0))
        << "a bend under standing sums";
    EXPECT_GT(e->controllers.bend_ratio, 1.0);
}

TEST_F(Render, GainRouteAtMinusOneSilencesEveryLane) {
    route(0, VELOCITY, "Osc 1 · Gain", -1.0f);
    on(69);
    const Take t = render(SECOND / 4);
    EXPECT_EQ(peak(t.left) + peak(t.right) + peak(t.x) + peak(t.y) + peak(t.z), 0.0);
}

TEST_F(Render, GainRouteAtPlusTwoSaturatesAtDoubleLevel) {
    route(0, VELOCITY, "Osc 1 · Gain", 1.0f);
    route(1, VELOCITY, "Osc 1 · Gain", 1.0f);
    on(69);
    skip(SETTLE);
    EXPECT_NEAR(peak(render(SECOND / 4).left), 2.0 * DEFAULT_PEAK, 2e-3);
}

// Start samples of the stretches where the gain square sits at -1 (gain 0,
// exact silence), at least `min_run` samples long.
std::vector<std::size_t> silence_starts(const std::vector<float>& x, std::size_t min_run) {
    std::vector<std::size_t> starts;
    std::size_t run = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        run = x[i] == 0.0f ? run + 1 : 0;
        if (run == min_run) starts.push_back(i + 1 - min_run);
    }
    return starts;
}

struct SyncCase {
    const char* name;
    float note_factor;
    double period_s;
};

TEST_F(Render, SyncedSquareLfoOnGainFollowsTheTempo) {
    // 120 bpm, a quarter note (num 1, den 4): one beat per cycle for Straight.
    const SyncCase cases[] = {
        {"straight", 1.0f, 0.5},
        {"triplet", 1.5f, 1.0 / 3.0},
        {"dotted", 0.6666667f, 0.75},
    };
    for (const SyncCase& c : cases) {
        SetUp();
        ModParams p;
        p.tempo_bpm = 120.0f;
        p.lfo[0].sync = true;
        p.lfo[0].num = 1;
        p.lfo[0].den = 4;
        p.lfo[0].note_factor = c.note_factor;
        p.lfo[0].shape = 3;
        p.lfo[0].rate_hz = 7.0f;  // not used while synced
        e->set_mod_params(p);
        route(0, LFO1, "Osc 1 · Gain", 1.0f);
        on(69);
        const Take t = render(2 * SECOND + SECOND / 2);
        const std::vector<std::size_t> starts = silence_starts(t.left, 48);
        ASSERT_GE(starts.size(), 3u) << c.name;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(starts[i] - starts[i - 1]), c.period_s * RATE, 2.0) << c.name;
        }
        // +1 for the first half of each cycle: the first silence starts half a period in.
        EXPECT_NEAR(static_cast<double>(starts[0]), c.period_s * RATE / 2.0, 2.0) << c.name;
    }
}

TEST_F(Render, SwitchedOffLfoGivesZeroAndKeepsItsPhase) {
    ModParams p;
    p.lfo[0].rate_hz = 2.0f;
    e->set_mod_params(p);
    skip(1200);
    const double phase = e->lfos.lfo_phase[0];
    EXPECT_NEAR(phase, 1200.0 * 2.0 / RATE, 1e-9);
    p.lfo[0].on = false;
    e->set_mod_params(p);
    skip(100);
    EXPECT_EQ(e->source_values[0], 0.0f);
    EXPECT_EQ(e->lfos.lfo_phase[0], phase);
    p.lfo[0].on = true;
    e->set_mod_params(p);
    e->render_sample();
    // The shape reads the phase from before this frame's step: sin(2 pi x 0.05).
    EXPECT_NEAR(e->source_values[0], std::sin(2.0 * std::numbers::pi * phase), 1e-5);
}

struct LfoRouteCase {
    const char* name;
    const char* dest;
    float depth;
    int routes;               // equal routes, which add
    double expected_rate_hz;  // NaN: not checked
    double expected_scale;    // of the source value
};

TEST_F(Render, RoutesMoveLfoRateAndDepthOneFrameLater) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LfoRouteCase cases[] = {
        {"rate -1 drives it to 0.02 Hz", "LFO 1 · Rate", -1.0f, 1, 0.02, 1.0},
        {"rate +1 drives it to 20 Hz", "LFO 1 · Rate", 1.0f, 1, 20.0, 1.0},
        {"depth -1 silences it", "LFO 1 · Depth", -1.0f, 1, nan, 0.0},
        {"depth +1 doubles it", "LFO 1 · Depth", 1.0f, 1, nan, 2.0},
        {"depth beyond +1 saturates at 2", "LFO 1 · Depth", 1.0f, 3, nan, 2.0},
    };
    for (const LfoRouteCase& c : cases) {
        SetUp();
        ModParams p;
        p.lfo[0].rate_hz = 3.0f;
        p.lfo[0].shape = 2;  // rising ramp 2p - 1
        p.lfo[0].phase = 0.3f;
        e->set_mod_params(p);
        for (int r = 0; r < c.routes; ++r) route(static_cast<std::size_t>(r), VELOCITY, c.dest, c.depth);
        on(69);
        e->render_sample();  // the route is summed here and acts from the next frame
        EXPECT_NEAR(e->lfos.lfo_phase[0], 3.0 / RATE, 1e-12) << c.name << ": the first frame runs unmodulated";
        const double before = e->lfos.lfo_phase[0];
        e->render_sample();
        const double rate = (e->lfos.lfo_phase[0] - before) * RATE;
        if (!std::isnan(c.expected_rate_hz)) {
            EXPECT_NEAR(rate, c.expected_rate_hz, c.expected_rate_hz * 1e-4) << c.name;
        } else {
            const double ramp = 2.0 * (0.3 + before) - 1.0;
            EXPECT_NEAR(e->source_values[0], c.expected_scale * ramp, 1e-5) << c.name;
        }
    }
}

TEST_F(Render, ControllerSourceFollowsItsTargetAndSnaps) {
    send(Kind::ControlChange, 1, 1.0f);
    e->render_sample();
    const double coef = 1.0 - std::exp(-1.0 / (0.010 * RATE));
    EXPECT_NEAR(e->source_values[10], coef, 1e-6) << "one 10 ms one-pole step";
    skip(SECOND / 4);
    EXPECT_EQ(e->source_values[10], 1.0f) << "snapped exactly once within 1e-4";
}

TEST_F(Render, SwitchedOffEnvelopeGivesZeroWhileItRuns) {
    ModParams p;
    p.env[1].on = false;
    p.env[2].on = true;
    p.env[2].attack_ms = 1.0f;
    p.env[1].attack_ms = 1.0f;
    e->set_mod_params(p);
    on(60);
    skip(SECOND / 10);
    EXPECT_GT(e->envelopes.global_envs[1].level, 0.5f) << "ENV 2 runs";
    EXPECT_EQ(e->source_values[3], 0.0f) << "but contributes nothing";
    EXPECT_FLOAT_EQ(e->source_values[4], e->envelopes.global_envs[2].level) << "ENV 3 at depth 1";
    EXPECT_FLOAT_EQ(e->source_values[6], e->envelopes.global_envs[0].level) << "ENV 1 unchanged";
    EXPECT_EQ(e->source_values[7], 1.0f) << "velocity";
    EXPECT_EQ(e->source_values[8], 0.0f) << "key tracking of key 60";
}

TEST_F(Render, FixedFrequencyGlidesInOctavesOnlyWhenAlreadyFixed) {
    const double g = e->glide_coef;
    e->quick[0].fixed = true;
    e->quick[0].frequency_override = 200.0;
    e->render_sample();
    EXPECT_EQ(e->freq_overrides[0].current_hz, 200.0) << "switched to fixed: starts at its target";

    e->quick[0].frequency_override = 800.0;
    e->render_sample();
    const double expected = std::exp2(std::log2(200.0) + (std::log2(800.0) - std::log2(200.0)) * g);
    EXPECT_NEAR(e->freq_overrides[0].current_hz, expected, 1e-9) << "one step of the glide, two octaves apart";

    e->quick[1].frequency_override = 300.0;  // not fixed: jumps
    e->render_sample();
    e->quick[1].frequency_override = 600.0;
    e->render_sample();
    EXPECT_EQ(e->freq_overrides[1].current_hz, 600.0);
}

TEST_F(Render, FixedOscillatorSoundsItsGlidedFrequency) {
    e->glide_coef = 1.0;  // land in one frame
    e->quick[0].fixed = true;
    e->quick[0].frequency_override = 1000.0;
    on(40);
    skip(SETTLE);
    EXPECT_NEAR(test_support::zero_crossing_hz(render(SECOND).left, RATE), 1000.0, 0.01);
}

}  // namespace
}  // namespace audio::dsp
