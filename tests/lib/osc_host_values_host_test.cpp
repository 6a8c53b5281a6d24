// Oscillator host values through the built plug-in: what a host sets at time
// 0 of the first block after activation is played, and a restored state is
// not overwritten by the host values restored with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// A stepped parameter's host value is its step: 4 is five voices.
constexpr double FIVE_VOICES = 4.0;
// One oscillator at gain 0.5, centred.
const double ONE_OSC_PEAK = 0.5 * std::sqrt(0.5);

// One steady second, after the attack and the smoothing.
std::span<const float> steady(const std::vector<float>& channel) { return {channel.data() + 24'000, 48'000}; }

double peak(std::span<const float> x) {
    double m = 0.0;
    for (const float v : x) m = std::fmax(m, std::fabs(static_cast<double>(v)));
    return m;
}

double widest_gap(const Stereo& out) {
    const auto left = steady(out[0]);
    const auto right = steady(out[1]);
    double m = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        m = std::fmax(m, std::fabs(static_cast<double>(left[i]) - static_cast<double>(right[i])));
    }
    return m;
}

std::size_t differing_samples(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
}

struct OscTwo {
    bool on = false;
    double voices = 0.0;  // host value
};

class OscHostValues : public test_support::PluginHost {
protected:
    // A note at time 0 of the first block, with `first` sent in the same block.
    Stereo play(PluginInstance& instance, const OscTwo& first) {
        EventList events;
        if (first.on) events.param(0, host_id("osc-on_2"), 1.0);
        if (first.voices != 0.0) events.param(0, host_id("osc-uni-voices_2"), first.voices);
        events.note_on(0, 69, 1.0);
        return test_support::render(instance, 1.5, events);
    }
    void start(PluginInstance& instance) {
        ASSERT_TRUE(instance.activate(test_support::HOST_RATE, 1, 4096));
        ASSERT_TRUE(instance.start_processing());
    }
};

TEST_F(OscHostValues, ValuesSentAtTimeZeroOfTheFirstBlockAreHeard) {
    const struct {
        const char* name;
        OscTwo first;
        double peak;     // of the left channel, when mono
        bool is_stereo;  // unison spread pans the voices apart
    } cases[] = {
        {"default patch", {}, ONE_OSC_PEAK, false},
        // Oscillator 2 is oscillator 1's twin: the same sine on top of it.
        {"OSC 2 On", {true, 0.0}, 2.0 * ONE_OSC_PEAK, false},
        {"OSC 2 On and 5 unison voices", {true, FIVE_VOICES}, -1.0, true},
    };
    for (const auto& c : cases) {
        auto instance = make_running();
        const Stereo out = play(*instance, c.first);
        if (c.is_stereo) {
            EXPECT_GT(widest_gap(out), 0.01) << c.name;
        } else {
            EXPECT_EQ(widest_gap(out), 0.0) << c.name;
            EXPECT_NEAR(test_support::zero_crossing_hz(steady(out[0]), 48'000.0), 432.0, 0.01) << c.name;
            EXPECT_NEAR(peak(steady(out[0])), c.peak, 0.002) << c.name;
        }
    }
}

TEST_F(OscHostValues, RestoredStateIsNotOverwrittenByTheHostValuesRestoredWithIt) {
    Stereo default_patch;
    Stereo five_voices;
    {
        auto instance = make_running();
        default_patch = play(*instance, {});
    }
    {
        auto instance = make_running();
        five_voices = play(*instance, {true, FIVE_VOICES});
    }

    // Host values with oscillator 2 on and five voices, beside an engine
    // state that has it off (nothing mirrored them into the state).
    std::string host_says_on;
    {
        auto source = make();
        EventList values;
        values.param(0, host_id("osc-on_2"), 1.0);
        values.param(0, host_id("osc-uni-voices_2"), FIVE_VOICES);
        source->flush(values);
        host_says_on = *source->save_state();
    }
    // And the other way round: the state has it on, the host values off.
    const std::string state_says_on =
        test_support::blob_with_engine_state(*make()->save_state(), [](nlohmann::json& state) {
            state["quick"][1]["enabled"] = true;
            state["quick"][1]["unison_voices"] = 5;
        });

    const struct {
        const char* name;
        const std::string& blob;
        const Stereo& sounds_like;
    } cases[] = {
        {"host values on, state off", host_says_on, default_patch},
        {"state on, host values off", state_says_on, five_voices},
    };
    for (const auto& c : cases) {
        auto instance = make();
        ASSERT_TRUE(instance->load_state(c.blob)) << c.name;
        start(*instance);
        const Stereo out = play(*instance, {});
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(differing_samples(out[ch], c.sounds_like[ch]), 0u) << c.name << ", channel " << ch;
        }
    }
}

}  // namespace
