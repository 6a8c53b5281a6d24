// The built plug-in in the test host with its editor open on a private
// Xvfb: a click on the DELAY drawer's header switch on the Fx page reaches
// the host as one gesture, and from then on a short note comes back once
// more a quarter note of the host's tempo later.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::host_id;
using test_support::PluginInstance;
using Out = PluginInstance::OutputEvent;

constexpr double TEMPO_BPM = 100.0;  // not the 120 the plug-in falls back to
constexpr std::size_t QUARTER = 28'800;  // 600 ms at 48 kHz

// Places in the 1180 x 760 window.
constexpr int TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
constexpr int FX_TAB_X = 1025, FX_TAB_Y = 94;
// The DELAY header's switch with the default drawers (FILTER open).
constexpr int DELAY_SWITCH_X = 1125, DELAY_SWITCH_Y = 399;

double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) m = std::fmax(m, std::fabs(static_cast<double>(x[i])));
    return m;
}

std::optional<std::size_t> first_above(const std::vector<float>& x, double threshold, std::size_t from = 0) {
    for (std::size_t i = from; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) return i;
    }
    return std::nullopt;
}

// A 53 ms note and what followed it: the note's peak, the quietest stretch
// between it and a quarter note later, and what came at the quarter note.
struct Heard {
    double note = 0.0;
    double gap = 0.0;
    double echo = 0.0;
    std::optional<std::size_t> echo_delay;  // samples from the note's onset
};

class FxThroughHost : public test_support::XTestEditorFixture {
protected:
    FxThroughHost() { transport_ = test_support::TransportInfo{TEMPO_BPM, true}; }

    Heard short_note() {
        heard_.clear();
        test_support::EventList on;
        on.note_on(0, 69, 1.0);
        listen(5, &on);
        test_support::EventList off;
        off.note_off(0, 69, 0.0);
        listen(100, &off);
        Heard h;
        const std::optional<std::size_t> onset = first_above(heard_, 1e-3);
        if (!onset) return h;
        const std::size_t ms = 48;
        h.note = peak(heard_, *onset, *onset + 100 * ms);
        h.gap = peak(heard_, *onset + 350 * ms, *onset + 550 * ms);
        h.echo = peak(heard_, *onset + 580 * ms, *onset + 700 * ms);
        if (const auto e = first_above(heard_, 2.0 * h.gap + 1e-3, *onset + 350 * ms)) h.echo_delay = *e - *onset;
        return h;
    }

};

TEST_F(FxThroughHost, DelaySwitchIsOneGestureAndEchoesAtTheHostTempo) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open();
    click(TOUR_EXIT_X, TOUR_EXIT_Y);
    click(FX_TAB_X, FX_TAB_Y);
    run(10);

    // The delay is off: nothing comes back.
    const Heard before = short_note();
    ASSERT_GT(before.note, 0.05);
    EXPECT_LT(before.echo, 1e-3) << "no echo while the delay is off";

    instance_->clear_output_events();
    click(DELAY_SWITCH_X, DELAY_SWITCH_Y);
    run(20);
    const clap_id delay_on = host_id("delay-on");
    std::vector<Out> writes;
    for (const Out& e : instance_->output_events()) {
        if (e.param_id == delay_on) writes.push_back(e);
    }
    EXPECT_EQ(writes, (std::vector<Out>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, delay_on, 0.0},
                                        {CLAP_EVENT_PARAM_VALUE, delay_on, 1.0},
                                        {CLAP_EVENT_PARAM_GESTURE_END, delay_on, 0.0}}));
    for (const Out& e : instance_->output_events()) EXPECT_EQ(e.param_id, delay_on) << "only the switch was written";

    // 1/4 at the host's 100 bpm: the note again 600 ms after it began.
    const Heard after = short_note();
    EXPECT_GT(after.echo, 4.0 * after.gap) << "an echo stands out of the silence after the note";
    EXPECT_GT(after.echo, 0.05 * after.note);
    ASSERT_TRUE(after.echo_delay);
    EXPECT_NEAR(static_cast<double>(*after.echo_delay), static_cast<double>(QUARTER), 240.0);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
