// The built plug-in in the test host with its editor open on a private
// Xvfb, driven with real pointer and key input (XTest): each control takes
// the input meant for it and tells the host only what changed. Alt over a
// routed knob's readout belongs to the route overlay; the wheel over the
// octave box steps the octave even where the column could scroll; a slider
// whose row goes away mid-drag still ends its gesture; a plain click on the
// plate sends no rotation and a drag at rest resends nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_fixture.h"

namespace {

using test_support::host_id;
using test_support::PluginInstance;
using Out = PluginInstance::OutputEvent;

// Places in the 1180 x 760 window.
constexpr int TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
constexpr int COLLAPSE_ALL_X = 245, COLLAPSE_ALL_Y = 146;
constexpr int FX_TAB_X = 1025, FX_TAB_Y = 94;
// The MASTER bay's VOL knob: its dial and its readout strip below.
constexpr int VOL_X = 112, VOL_Y = 626, VOL_READOUT_Y = 660;
// The plate picture of the view panel.
constexpr int PICTURE_X = 566, PICTURE_Y = 411;
// The Fx page's DELAY header, and its TIME slider once it is open (with
// "delay-sync" off).
constexpr int DELAY_HEADER_X = 1000, DELAY_HEADER_Y = 399;
constexpr int DELAY_TIME_X = 990, DELAY_TIME_Y = 471;
// The TUNING drawer's header after the collapse-all (open, it makes the
// oscillator column taller than its panel), and its octave box.
constexpr int TUNING_X = 147, TUNING_Y = 246;
constexpr int OCTAVE_BOX_X = 190, OCTAVE_BOX_Y = 327;

constexpr int SOURCE_LFO1 = 1;
constexpr int DEST_VOLUME = 50;

class ControlsThroughHost : public test_support::XTestEditorFixture {
protected:
    void wheel(int x, int y, bool up, int notches) {
        move(x, y);
        for (int i = 0; i < notches; ++i) {
            button(true, up ? 4 : 5);
            button(false, up ? 4 : 5);
        }
        run(4);
    }
    std::vector<Out> events_of(const char* id) const {
        std::vector<Out> out;
        for (const Out& e : instance_->output_events()) {
            if (e.param_id == host_id(id)) out.push_back(e);
        }
        return out;
    }
    static int count(const std::vector<Out>& events, std::uint16_t type) {
        int n = 0;
        for (const Out& e : events) n += e.type == type ? 1 : 0;
        return n;
    }
    nlohmann::json engine_state() {
        return nlohmann::json::parse(
            test_support::blob_body(*instance_->save_state())["fields"]["plugin-state"].get<std::string>());
    }
    void start(const std::string& blob = {}) {
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
        open(blob);
        click(TOUR_EXIT_X, TOUR_EXIT_Y);
        run(10);
    }
};

// Alt over a routed knob: the whole knob, its readout strip too, belongs
// to the route overlay; the knob's own parameter hears nothing.
TEST_F(ControlsThroughHost, AltOverARoutedKnobsReadoutMovesTheRouteNotTheParameter) {
    start(test_support::blob_with_engine_state(*make()->save_state(), [](nlohmann::json& s) {
        s["mod_matrix"][0] = test_support::route(SOURCE_LFO1, DEST_VOLUME, 0.5);
    }));
    instance_->clear_output_events();
    key(XK_Alt_L, true);
    move(VOL_X, VOL_READOUT_Y);
    button(true);
    for (int i = 1; i <= 10; ++i) move(VOL_X, VOL_READOUT_Y - 3 * i);
    run(3);
    button(false);
    run(3);
    key(XK_Alt_L, false);
    run(5);
    EXPECT_TRUE(events_of("volume").empty()) << events_of("volume").size() << " volume events";
    EXPECT_GT(engine_state()["mod_matrix"][0]["depth"].get<double>(), 0.55) << "the drag moved the route's depth";
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

// The plate picture: a plain click turns nothing, so the host hears
// nothing; a drag is one gesture whose values all differ, however long the
// pointer rests inside it.
TEST_F(ControlsThroughHost, APlainClickOnThePlateSendsNoRotationAndARestingDragNoRepeats) {
    start();
    const int x = PICTURE_X + 150, y = PICTURE_Y + 40;
    move(x, y);
    instance_->clear_output_events();
    click(x, y);
    run(5);
    EXPECT_TRUE(events_of("plate-rotation").empty()) << events_of("plate-rotation").size() << " events for a click";

    // Past the double-click time, a drag along an arc that then rests.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    run(5);
    instance_->clear_output_events();
    button(true);
    for (int i = 1; i <= 6; ++i) move(x - 10 * i, y + 14 * i);
    run(20);
    button(false);
    run(5);
    const std::vector<Out> turn = events_of("plate-rotation");
    EXPECT_EQ(count(turn, CLAP_EVENT_PARAM_GESTURE_BEGIN), 1);
    EXPECT_EQ(count(turn, CLAP_EVENT_PARAM_GESTURE_END), 1);
    const int values = count(turn, CLAP_EVENT_PARAM_VALUE);
    EXPECT_GE(values, 1) << "the plate turned";
    EXPECT_LE(values, 6) << "no value without a move";
    for (std::size_t i = 1; i < turn.size(); ++i) {
        if (turn[i].type == CLAP_EVENT_PARAM_VALUE && turn[i - 1].type == CLAP_EVENT_PARAM_VALUE) {
            EXPECT_NE(turn[i].value, turn[i - 1].value) << "event " << i << " repeats the value";
        }
    }
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

// The DELAY drawer's TIME slider (shown while "delay-sync" is off) held
// while the host switches "delay-sync" on: the row makes way for the note
// division, and the gesture it opened still ends.
TEST_F(ControlsThroughHost, ASliderWhoseRowGoesAwayMidDragEndsItsGesture) {
    start();
    click(FX_TAB_X, FX_TAB_Y);
    click(DELAY_HEADER_X, DELAY_HEADER_Y);
    test_support::EventList free_time;
    free_time.param(0, host_id("delay-on"), 1.0);
    free_time.param(0, host_id("delay-sync"), 0.0);
    run(10, &free_time);
    move(DELAY_TIME_X - 30, DELAY_TIME_Y + 30);
    move(DELAY_TIME_X, DELAY_TIME_Y);
    run(5);
    instance_->clear_output_events();
    button(true);
    move(DELAY_TIME_X + 20, DELAY_TIME_Y);
    test_support::EventList sync;
    sync.param(0, host_id("delay-sync"), 1.0);
    run(10, &sync);
    move(DELAY_TIME_X + 30, DELAY_TIME_Y);
    button(false);
    run(5);
    const std::vector<Out> time = events_of("delay-time");
    ASSERT_EQ(count(time, CLAP_EVENT_PARAM_GESTURE_BEGIN), 1) << "the drag began a gesture";
    EXPECT_EQ(count(time, CLAP_EVENT_PARAM_GESTURE_END), 1) << "and ended it";
    EXPECT_EQ(time.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

// The wheel over the TUNING drawer's octave box steps the octave, also
// while the oscillator column could scroll under it.
TEST_F(ControlsThroughHost, TheWheelOverTheOctaveBoxStepsTheOctaveNotTheColumn) {
    start();
    click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    click(TUNING_X, TUNING_Y);
    run(10);
    wheel(OCTAVE_BOX_X, OCTAVE_BOX_Y, false, 2);
    EXPECT_EQ(engine_state()["quick"][0]["octave"], -2) << "two notches down, two octaves down";
    wheel(OCTAVE_BOX_X, OCTAVE_BOX_Y, true, 1);
    EXPECT_EQ(engine_state()["quick"][0]["octave"], -1);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
