// The built plug-in in the test host with its editor open on a private
// Xvfb, played and edited through the oscillator and keyboard panels with
// real pointer and key input (XTest): the key strip sounds C4, OSC 1's
// octave step doubles it, a GAIN drag is one gesture that changes only the
// gain, typing an FM / AM amount changes the sound, the QUICK/META lever is
// one bare value, and the wheel scrolls the strip.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/signal_probe.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::host_id;
using test_support::PluginInstance;
using Out = PluginInstance::OutputEvent;

// Places in the 1180 x 760 window. The oscillator panel's content starts at
// (27, 44); with every drawer closed the headers stand 39 to 42 points apart.
constexpr int COLLAPSE_ALL_X = 245, COLLAPSE_ALL_Y = 146;
constexpr int TUNING_X = 147, TUNING_Y = 246;
constexpr int OCTAVE_UP_X = 217, OCTAVE_UP_Y = 327;
constexpr int MIX_X = 147, MIX_Y = 288;
constexpr int GAIN_X = 62, GAIN_Y = 363;
constexpr int MOD_OSC_X = 147, MOD_OSC_Y = 366;
constexpr int AMOUNT_X = 162, AMOUNT_Y = 451;
// The key strip: 13-point keys from x = 22, under a 22-point band at y = 694.
constexpr int C4_X = 22 + 60 * 13 + 6, KEY_Y = 725;
constexpr int META_SIDE_X = 1111, LEVER_Y = 690;
constexpr int TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
// The tab row: OSC 1 and OSC 2, and the power button at its right end.
constexpr int TAB1_X = 53, TAB2_X = 101, TABS_Y = 100, POWER_X = 262;

double rms(const std::vector<float>& x, std::size_t from) {
    double s = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
    return x.size() > from ? std::sqrt(s / static_cast<double>(x.size() - from)) : 0.0;
}

// Paths where two JSON values differ; the engine state's text is opened.
void diff(const nlohmann::json& a, const nlohmann::json& b, const std::string& path, std::set<std::string>& out) {
    if (a.is_string() && b.is_string() && path == "fields/plugin-state/") {
        diff(nlohmann::json::parse(a.get<std::string>()), nlohmann::json::parse(b.get<std::string>()), path + "/", out);
        return;
    }
    if (a.is_object() && b.is_object()) {
        for (const auto& [k, v] : a.items()) {
            if (!b.contains(k)) out.insert(path + k);
            else diff(v, b[k], path + k + "/", out);
        }
        for (const auto& [k, v] : b.items()) {
            if (!a.contains(k)) out.insert(path + k);
        }
        return;
    }
    if (a.is_array() && b.is_array() && a.size() == b.size()) {
        for (std::size_t i = 0; i < a.size(); ++i) diff(a[i], b[i], path + std::to_string(i) + "/", out);
        return;
    }
    if (a != b) out.insert(path);
}

class PanelsThroughHost : public test_support::XTestEditorFixture {
protected:
    // Holds C4 on the strip and gives the pitch heard once it settled.
    double hold_c4() {
        move(C4_X, KEY_Y);
        button(true);
        heard_.clear();
        run(24);
        const std::vector<float> steady(heard_.end() - 14 * test_support::HOST_BLOCK, heard_.end());
        return test_support::zero_crossing_hz(steady, test_support::HOST_RATE);
    }
    double release_and_listen() {
        button(false);
        run(12);
        heard_.clear();
        run(3);
        return rms(heard_, 0);
    }

};

TEST_F(PanelsThroughHost, PlayAndEditThroughThePanels) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open("");
    // A first run starts the guided tour: it is left first.
    click(TOUR_EXIT_X, TOUR_EXIT_Y);
    click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    click(TUNING_X, TUNING_Y);
    click(TUNING_X, TUNING_Y);

    // The strip plays C4 of the 432 Hz tuning, and lets it go.
    EXPECT_NEAR(hold_c4(), 256.87, 0.05);
    EXPECT_LT(release_and_listen(), 1e-4) << "silent after the release";

    // OSC 1 an octave up.
    click(TUNING_X, TUNING_Y);
    click(OCTAVE_UP_X, OCTAVE_UP_Y);
    click(TUNING_X, TUNING_Y);
    EXPECT_NEAR(hold_c4(), 513.74, 0.1);
    release_and_listen();

    // A GAIN drag: one gesture, and the saved state differs only in the gain.
    click(MIX_X, MIX_Y);
    const std::string before_gain = *instance_->save_state();
    instance_->clear_output_events();
    move(GAIN_X, GAIN_Y);
    button(true);
    for (int i = 1; i <= 8; ++i) move(GAIN_X, GAIN_Y - 3 * i);
    button(false);
    run(5);
    const clap_id gain_id = host_id("osc-gain_1");
    std::vector<std::uint16_t> types;
    for (const Out& e : instance_->output_events()) {
        if (e.param_id == gain_id) types.push_back(e.type);
    }
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(types.back(), CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(std::count(types.begin(), types.end(), CLAP_EVENT_PARAM_GESTURE_BEGIN), 1);
    std::set<std::string> changed;
    diff(test_support::blob_body(before_gain), test_support::blob_body(*instance_->save_state()), "", changed);
    ASSERT_FALSE(changed.empty());
    for (const std::string& path : changed) EXPECT_NE(path.find("gain"), std::string::npos) << path;
    click(MIX_X, MIX_Y);

    // OSC 2 switched on through its tab's power button, then back to OSC 1.
    click(TAB2_X, TABS_Y);
    click(POWER_X, TABS_Y);
    const bool powered = until([&] { return instance_->param_value(host_id("osc-on_2")) == 1.0; });
    if (!powered) keep("panels_host_no_power.png");
    ASSERT_TRUE(powered) << "OSC 2's power button did not switch it on";
    click(TAB1_X, TABS_Y);
    // Typing an AM amount for OSC 2 into OSC 1 changes what a held key sounds.
    test_support::EventList on;
    on.note_on(0, 60, 0.9);
    heard_.clear();
    run(20, &on);
    const double plain = rms(heard_, 10 * test_support::HOST_BLOCK);
    click(MOD_OSC_X, MOD_OSC_Y);
    click(AMOUNT_X, AMOUNT_Y);
    run(3);
    type(XK_0);
    type(XK_period);
    type(XK_5);
    type(XK_Return);
    const bool typed = until([&] { return engine_state()["quick"][0]["osc_mod_amount"][1] == 0.5; });
    if (!typed) keep("panels_host_no_amount.png");
    ASSERT_TRUE(typed) << "the typed amount did not reach OSC 1's modulation by OSC 2";
    heard_.clear();
    run(20);
    const double modulated = rms(heard_, 10 * test_support::HOST_BLOCK);
    EXPECT_GT(std::fabs(modulated - plain), 0.05 * plain) << plain << " " << modulated;
    click(MOD_OSC_X, MOD_OSC_Y);

    // The lever: "meta-mode" as one value without a gesture; the panel grows.
    auto shot = [&] {
        auto capture = test_support::capture_window(display_, parent_);
        EXPECT_TRUE(capture) << capture.error();
        return capture ? capture->pixel(1080, 625) : 0u;
    };
    const std::uint32_t before_lever = shot();
    instance_->clear_output_events();
    click(META_SIDE_X, LEVER_Y);
    run(16);
    const clap_id meta_id = host_id("meta-mode");
    std::vector<Out> meta;
    for (const Out& e : instance_->output_events()) {
        if (e.param_id == meta_id) meta.push_back(e);
    }
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_DOUBLE_EQ(meta[0].value, 1.0);
    EXPECT_NE(shot(), before_lever) << "the keyboard panel took the space above it";

    // The wheel scrolls the strip: the keys under the pointer move.
    auto keys_row = [&] {
        auto capture = test_support::capture_window(display_, parent_);
        std::vector<std::uint32_t> row;
        if (capture) {
            for (std::uint32_t x = 30; x < 980; ++x) row.push_back(capture->pixel(x, 745));
        }
        return row;
    };
    // The picture before is taken with the pointer already there, so a key
    // lit under it is no sign of a scroll.
    move(500, 740);
    run(5);
    const auto before_wheel = keys_row();
    for (int i = 0; i < 3; ++i) {
        button(true, 5);
        button(false, 5);
    }
    run(5);
    EXPECT_NE(keys_row(), before_wheel);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
