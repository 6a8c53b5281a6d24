// What a host hears from the built plug-in: pitch bend, modulation routes
// restored from a saved state, and LFOs synced to the host's tempo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/signal_probe.h"

namespace {

using test_support::EventList;
using test_support::host_id;
using test_support::PluginInstance;
using test_support::Stereo;
using test_support::TransportInfo;

// Destination ids of oscillator 1 (12 x (oscillator - 1) + k).
constexpr int OSC1_GAIN = 0;
constexpr int OSC1_PITCH = 2;
// Sources are numbered apart from the destinations above: 1 here is an LFO, not a slot of
// oscillator 1.
constexpr int SOURCE_LFO1 = 1;
constexpr int SOURCE_VELOCITY = 8;
constexpr int SOURCE_MOD_WHEEL = 11;

// One steady second, after the attack, the bend and controller smoothing.
std::span<const float> steady(const std::vector<float>& channel) { return {channel.data() + 24'000, 48'000}; }

// Largest magnitude in the span. An empty span gives 0, the same answer as silence.
double peak(std::span<const float> x) {
    double m = 0.0;
    for (const float v : x) m = std::fmax(m, std::fabs(static_cast<double>(v)));
    return m;
}

class SoundThroughHost : public test_support::PluginHost {
protected:
    // A running instance whose engine state carries `routes` in its first slots.
    std::unique_ptr<PluginInstance> make_with_routes(const std::vector<nlohmann::json>& routes) {
        // The state comes from a temporary instance that is gone when this statement ends; only
        // its bytes go on to the instance under test.
        const std::string saved = *make()->save_state();
        const std::string blob = test_support::blob_with_engine_state(saved, [&](nlohmann::json& state) {
            // Slots past the last route keep what the saved default state holds.
            for (std::size_t i = 0; i < routes.size(); ++i) state["mod_matrix"][i] = routes[i];
        });
        auto instance = make();
        // EXPECT rather than ASSERT, because GoogleTest's fatal checks need a function that
        // returns void. A failed load is reported and the test still gets its instance.
        EXPECT_TRUE(instance->load_state(blob));
        return instance;
    }
    void start(PluginInstance& instance) {
        // The tests turn seconds into samples at 48 000 a second, so HOST_RATE has to agree with
        // that. CLAP wants activation before processing starts.
        ASSERT_TRUE(instance.activate(test_support::HOST_RATE, 1, 4096));
        ASSERT_TRUE(instance.start_processing());
    }
};

TEST_F(SoundThroughHost, PitchBendMovesNoteByTheTwoSemitoneRange) {
    const struct {
        const char* name;
        // The two 7-bit halves of a 14-bit bend, msb x 128 + lsb. Fully up is 16383, only 8191
        // steps above the centre; at 8192 steps for two semitones that gives 484.897 Hz, still
        // within 0.01 of the 484.90 expected.
        std::uint8_t lsb, msb;
        double hz;
    } cases[] = {
        {"fully up", 0x7f, 0x7f, 484.90},    // 432 x 2^(2/12)
        {"centre", 0x00, 0x40, 432.0},       // 8192 is no bend
        {"fully down", 0x00, 0x00, 384.87},  // 432 x 2^(-2/12)
    };
    for (const auto& c : cases) {
        // A fresh instance for each case, so no bend is left over from the one before.
        auto instance = make_running();
        EventList events;
        events.midi(0, 0xe0, c.lsb, c.msb);
        events.note_on(0, 69, 1.0);
        // 1.5 s is 72 000 samples, exactly where the stretch read by steady() ends (24 000 + 48
        // 000). A shorter render would leave it reading past the data.
        const Stereo out = test_support::render(*instance, 1.5, events);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(test_support::zero_crossing_hz(steady(out[ch]), 48'000.0), c.hz, 0.01)
                << c.name << ", channel " << ch;
        }
    }
}

TEST_F(SoundThroughHost, RestoredRoutesMoveThePitchOfOscillatorOne) {
    // At depth 1 a full source raises the pitch by one semitone: 432 x 2^(1/12) = 457.69. Routes
    // to the same destination sum, so 0.5 + 0.5 also gives 457.69 and 1 + 1 gives 484.90.
    const struct {
        const char* name;
        std::vector<nlohmann::json> routes;
        // When false no controller message is sent at all, so the "mod wheel down" case relies on
        // the wheel resting at zero in a new instance.
        bool wheel_up;
        double hz;
    } cases[] = {
        {"velocity to pitch at depth 1", {test_support::route(SOURCE_VELOCITY, OSC1_PITCH, 1.0)}, false, 457.69},
        {"mod wheel to pitch at depth 1", {test_support::route(SOURCE_MOD_WHEEL, OSC1_PITCH, 1.0)}, true, 457.69},
        {"two half routes add",
         {test_support::route(SOURCE_VELOCITY, OSC1_PITCH, 0.5), test_support::route(SOURCE_VELOCITY, OSC1_PITCH, 0.5)},
         false,
         457.69},
        {"two full routes add",
         {test_support::route(SOURCE_VELOCITY, OSC1_PITCH, 1.0), test_support::route(SOURCE_MOD_WHEEL, OSC1_PITCH, 1.0)},
         true,
         484.90},
        {"disabled route", {test_support::route(SOURCE_VELOCITY, OSC1_PITCH, 1.0, false)}, false, 432.0},
        {"mod wheel down", {test_support::route(SOURCE_MOD_WHEEL, OSC1_PITCH, 1.0)}, false, 432.0},
    };
    for (const auto& c : cases) {
        auto instance = make_with_routes(c.routes);
        start(*instance);
        EventList events;
        // Controller 1 is the MIDI mod wheel and 127 its top value. It goes in ahead of the note,
        // at the same sample.
        if (c.wheel_up) events.midi(0, 0xb0, 1, 127);
        events.note_on(0, 69, 1.0);
        const Stereo out = test_support::render(*instance, 1.5, events);
        EXPECT_NEAR(test_support::zero_crossing_hz(steady(out[0]), 48'000.0), c.hz, 0.01) << c.name;
    }
}

TEST_F(SoundThroughHost, RestoredGainRouteScalesOscillatorOne) {
    const double centred_peak = 0.5 * std::sqrt(0.5);  // gain 0.5, equal-power centre
    // Gain is scaled by 1 + depth x velocity, with velocity 1 here: depth -0.5 gives 0.5 x 0.354 =
    // 0.177 and depth +0.5 gives 1.5 x 0.354 = 0.530.
    const struct {
        const char* name;
        double depth;
        double peak;
    } cases[] = {
        {"depth -1 silences", -1.0, 0.0},
        {"depth -0.5 halves", -0.5, 0.5 * centred_peak},
        {"depth +0.5 adds half", 0.5, 1.5 * centred_peak},
    };
    for (const auto& c : cases) {
        auto instance = make_with_routes({test_support::route(SOURCE_VELOCITY, OSC1_GAIN, c.depth)});
        start(*instance);
        EventList events;
        events.note_on(0, 69, 1.0);
        const Stereo out = test_support::render(*instance, 1.0, events);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            if (c.peak == 0.0) {
                // The whole render is checked, not just its steady part, so a click in the attack
                // fails too.
                EXPECT_EQ(peak(out[ch]), 0.0) << c.name << ", channel " << ch << ": every sample";
            } else {
                EXPECT_NEAR(peak(steady(out[ch]).subspan(0, 24'000)), c.peak, 0.002) << c.name << ", channel " << ch;
            }
        }
    }
}

// Sample indices where sound starts after at least 64 silent samples.
std::vector<std::size_t> onsets(const std::vector<float>& x) {
    std::vector<std::size_t> found;
    std::size_t silent = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == 0.0f) {
            ++silent;
            continue;
        }
        // A tone may touch exact zero where it crosses, so shorter runs do not count as silence.
        // Sound from sample 0 has no silence before it and gives no onset; 100 zeros and then
        // sound gives index 100.
        if (silent >= 64) found.push_back(i);
        silent = 0;
    }
    return found;
}

TEST_F(SoundThroughHost, SyncedSquareLfoGatesTheGainOncePerHostNote) {
    // A square LFO on gain at depth 1 scales oscillator 1 by 2 and 0 in turn,
    // so each cycle starts where the silence ends.
    const struct {
        const char* name;
        double tempo_bpm;
        double note;  // Straight, Triplet, Dotted
        // A quarter note lasts 60 / bpm seconds, a triplet 2/3 of that and a dotted note 3/2: at
        // 120 bpm 0.5, 0.333 and 0.75 s.
        double period_s;
    } cases[] = {
        {"1/4 at 120 bpm", 120.0, 0, 0.5},
        {"1/4 triplet at 120 bpm", 120.0, 1, 1.0 / 3.0},
        {"1/4 dotted at 120 bpm", 120.0, 2, 0.75},
        {"1/4 at 150 bpm", 150.0, 0, 0.4},
    };
    for (const auto& c : cases) {
        auto instance = make_with_routes({test_support::route(SOURCE_LFO1, OSC1_GAIN, 1.0)});
        EventList lfo;
        lfo.param(0, host_id("lfo1-shape"), 3);  // Square
        lfo.param(0, host_id("lfo1-sync"), 1);
        lfo.param(0, host_id("lfo1-num"), 0);    // step index: numerator 1
        lfo.param(0, host_id("lfo1-den"), 3);    // denominator 4
        lfo.param(0, host_id("lfo1-note"), c.note);
        // After the state load inside make_with_routes, which could otherwise overwrite these
        // values, and before activation, so the LFO is set up when the first block runs.
        instance->flush(lfo);
        start(*instance);
        EventList events;
        events.note_on(0, 69, 1.0);
        // Long enough for three onsets at the slowest case: 2.6 s holds three whole cycles of 0.75
        // s.
        const Stereo out = test_support::render(*instance, 2.6, events, TransportInfo{c.tempo_bpm, true});
        const std::vector<std::size_t> starts = onsets(out[0]);
        // With fewer than two onsets the loop below would compare nothing and pass; three give at
        // least two periods.
        ASSERT_GE(starts.size(), 3u) << c.name;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            // Only distances between onsets are compared, so the phase at which the LFO starts
            // does not matter. The triplet case, for example, expects 16 000 samples, give or take
            // one.
            EXPECT_NEAR(static_cast<double>(starts[i] - starts[i - 1]), c.period_s * 48'000.0, 1.0)
                << c.name << ", cycle " << i;
        }
    }
}

}  // namespace
