// The built plug-in in the test host with its editor open on a private
// Xvfb, driven with real pointer and key input (XTest): each control takes
// the input meant for it and tells the host only what changed. Alt over a
// routed knob's readout belongs to the route overlay; the wheel over the
// octave box steps the octave even where the column could scroll; a slider
// whose row goes away mid-drag still ends its gesture; a plain click on the
// plate sends no rotation and a drag at rest resends nothing; "→ QUICK" in
// a META key's drawer marks the loaded preset modified and tells the host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

namespace {

using test_support::host_id;
using test_support::PluginInstance;
using Out = PluginInstance::OutputEvent;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
// Its value boxes (TIME's, and FEEDBK's below) and the COLOR knob.
constexpr int DELAY_TIME_BOX_X = 1094, DELAY_FEEDBACK_Y = 643;
constexpr int DELAY_ON_X = 895, DELAY_ON_Y = 434;
constexpr int DELAY_COLOR_X = 904, DELAY_COLOR_Y = 500, DELAY_COLOR_READOUT_Y = 537;
// The TUNING drawer's header after the collapse-all (open, it makes the
// oscillator column taller than its panel), and its octave box.
constexpr int TUNING_X = 147, TUNING_Y = 246;
constexpr int OCTAVE_BOX_X = 190, OCTAVE_BOX_Y = 327;
// The META side of the QUICK/META lever; once META is on, the key strip
// (13-point keys from x = 22) has grown upwards and D4 is at D4_X.
constexpr int META_SIDE_X = 1111, LEVER_Y = 690;
constexpr int D4_X = 22 + 62 * 13 + 6, META_KEY_Y = 725;
// The OSCILLATOR drawer's header with every drawer closed; once it is open
// on a META key, a line through its row of buttons above their labels.
constexpr int OSCILLATOR_X = 147, OSCILLATOR_Y = 207;
constexpr int META_ROW_Y = 231, DRAWER_LEFT = 30, DRAWER_RIGHT = 262;
// The top bar's slot for the loaded preset's name, left of "Save as".
constexpr int NAME_LEFT = 806, NAME_RIGHT = 832, NAME_TOP = 10, NAME_BOTTOM = 30;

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
    // Editor passes for at least `d`.
    void pass(std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        do run(1);
        while (std::chrono::steady_clock::now() < until);
    }
    // A click at a person's pace: the pointer goes there and rests, and the
    // button is held about 25 ms, with the editor's passes in between.
    void human_click(int x, int y) {
        move(x, y);
        pass(150ms);
        const auto pressed = std::chrono::steady_clock::now();
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        run(1);
        std::this_thread::sleep_until(pressed + 25ms);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        pass(100ms);
    }
    test_support::Capture screen() {
        auto capture = test_support::capture_window(display_, parent_);
        EXPECT_TRUE(capture) << capture.error();
        return capture ? std::move(*capture) : test_support::Capture{};
    }
    void keep_shot(const test_support::Capture& capture, const std::string& name) {
        fs::create_directories(TSL2_ARTEFACT_DIR);
        EXPECT_TRUE(test_support::write_png(capture, std::string(TSL2_ARTEFACT_DIR) + "/" + name));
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

// The wheel over the Fx page's DELAY controls turns them, not the column:
// each notch changes the value and the host hears it inside a gesture.
TEST_F(ControlsThroughHost, TheWheelOverTheDelaysBoxesAndKnobsTurnsThem) {
    start();
    click(FX_TAB_X, FX_TAB_Y);
    test_support::EventList free_time;
    free_time.param(0, host_id("delay-on"), 1.0);
    free_time.param(0, host_id("delay-sync"), 0.0);
    run(10, &free_time);
    // The drawer keeps its state across editors: opened until its gold ON
    // button shows under the header.
    const auto is_open = [&] {
        const test_support::Capture c = screen();
        const std::uint32_t rgb = c.width > DELAY_ON_X ? c.pixel(DELAY_ON_X, DELAY_ON_Y) : 0;
        return (rgb >> 16) >= 0xA0 && ((rgb >> 8) & 0xff) >= 0x80 && (rgb & 0xff) < 0x90;
    };
    for (int i = 0; i < 2 && !is_open(); ++i) {
        click(DELAY_HEADER_X, DELAY_HEADER_Y);
        run(10);
    }
    keep_shot(screen(), "controls_wheel_delay.png");
    ASSERT_TRUE(is_open()) << "the DELAY drawer open";
    struct Case {
        const char* name;
        const char* param;
        int x, y;
    };
    const Case cases[] = {
        {"TIME's value box", "delay-time", DELAY_TIME_BOX_X, DELAY_TIME_Y},
        {"FEEDBK's value box", "delay-feedback", DELAY_TIME_BOX_X, DELAY_FEEDBACK_Y},
        {"the COLOR knob's dial", "delay-color", DELAY_COLOR_X, DELAY_COLOR_Y},
        {"the COLOR knob's readout", "delay-color", DELAY_COLOR_X, DELAY_COLOR_READOUT_Y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resting elsewhere on the column, then a quick hand: the pointer
        // arrives and the wheel turns before the editor's next pass.
        move(c.x, c.y - 30);
        pass(200ms);
        const test_support::Capture before = screen();
        instance_->clear_output_events();
        XTestFakeMotionEvent(display_, -1, c.x, c.y, CurrentTime);
        XTestFakeButtonEvent(display_, 5, True, CurrentTime);
        XTestFakeButtonEvent(display_, 5, False, CurrentTime);
        XSync(display_, False);
        // Passes until the gesture ends (a loaded machine takes several),
        // then a few more for anything that would follow it.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        do pass(100ms);
        while (count(events_of(c.param), CLAP_EVENT_PARAM_GESTURE_END) == 0 && std::chrono::steady_clock::now() < limit);
        pass(300ms);
        const std::vector<Out> heard = events_of(c.param);
        EXPECT_EQ(count(heard, CLAP_EVENT_PARAM_VALUE), 1) << "one notch, one change";
        EXPECT_EQ(count(heard, CLAP_EVENT_PARAM_GESTURE_BEGIN), 1);
        EXPECT_EQ(count(heard, CLAP_EVENT_PARAM_GESTURE_END), 1);
        if (!heard.empty()) {
            EXPECT_EQ(heard.back().type, CLAP_EVENT_PARAM_GESTURE_END);
        }
        // The column stayed: the DELAY header is where it was.
        const test_support::Capture after = screen();
        int moved_rows = 0;
        for (int y = DELAY_HEADER_Y - 6; y <= DELAY_HEADER_Y + 6; ++y) {
            if (before.pixel(DELAY_HEADER_X, static_cast<std::uint32_t>(y)) !=
                after.pixel(DELAY_HEADER_X, static_cast<std::uint32_t>(y))) {
                ++moved_rows;
            }
        }
        EXPECT_EQ(moved_rows, 0) << "the column scrolled";
    }
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

// The buttons of a drawer's META row, left to right: runs of their fill
// colour along the row.
struct Span {
    int left, right;
};
std::vector<Span> meta_row_buttons(const test_support::Capture& c) {
    const auto is_fill = [&](int x) {
        const std::uint32_t rgb = c.pixel(static_cast<std::uint32_t>(x), META_ROW_Y);
        const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xff),
                  b = static_cast<int>(rgb & 0xff);
        return std::abs(r - 0x19) <= 4 && std::abs(g - 0x14) <= 4 && std::abs(b - 0x0c) <= 4;
    };
    std::vector<Span> out;
    if (c.width < DRAWER_RIGHT) return out;
    for (int x = DRAWER_LEFT; x < DRAWER_RIGHT;) {
        int end = x;
        while (end < DRAWER_RIGHT && is_fill(end)) ++end;
        if (end - x >= 24) out.push_back({x, end});
        x = end + 1;
    }
    return out;
}

// The mark a modified preset's name carries (" ●"): the only solid bright
// disc in the name's slot; the name's own letters are thin and dimmer.
bool name_has_mark(const test_support::Capture& c) {
    if (c.width < NAME_RIGHT || c.height < NAME_BOTTOM) return false;
    const auto bright = [&](int x, int y) {
        const std::uint32_t rgb = c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        return std::max({rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff}) >= 0x88;
    };
    for (int y = NAME_TOP; y + 3 <= NAME_BOTTOM; ++y) {
        for (int x = NAME_LEFT; x + 3 <= NAME_RIGHT; ++x) {
            bool solid = true;
            for (int i = 0; i < 9 && solid; ++i) solid = bright(x + i % 3, y + i / 3);
            if (solid) return true;
        }
    }
    return false;
}

// What the name's slot shows, to see the name take it.
std::vector<std::uint32_t> name_slot(const test_support::Capture& c) {
    std::vector<std::uint32_t> out;
    if (c.width < NAME_RIGHT || c.height < NAME_BOTTOM) return out;
    for (int y = NAME_TOP; y < NAME_BOTTOM; ++y) {
        for (int x = NAME_LEFT; x < NAME_RIGHT; ++x) {
            out.push_back(c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
        }
    }
    return out;
}

// A preset whose D4 carries META overrides for OSC 1 and OSC 2, loaded
// with Ctrl+O; D4 picked on the key strip in META, its OSCILLATOR drawer
// open, and "→ QUICK" clicked: OSC 1 of D4 plays the quick set again, OSC 2
// keeps its override, the preset's name shows it modified and the host is
// told the state changed.
TEST_F(ControlsThroughHost, ToQuickOnAMetaKeyMarksThePresetModifiedAndTellsTheHost) {
    test_support::isolate_preferences();
    const fs::path root = fs::path(std::getenv("XDG_DATA_HOME")) / "to-quick";
    // A file dialog that answers with the path in `choice`.
    const fs::path choice = root / "choice.txt";
    const auto write_text = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    };
    write_text(root / "bin" / "zenity", "#!/bin/sh\ncat '" + choice.string() + "'\n");
    ::chmod((root / "bin" / "zenity").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((root / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    start();

    nlohmann::json engine = engine_state();
    nlohmann::json d4 = engine["quick"];
    d4[0]["gain"] = 0.9;
    d4[1]["enabled"] = true;
    d4[1]["gain"] = 0.2;
    engine["custom_keys"] = {{"62", d4}};
    nlohmann::json preset;
    preset["format"] = "tesselune-preset";
    preset["version"] = 1;
    preset["meta"] = {{"name", "Glass"}};
    preset["engine"] = engine;
    preset["wavetables"] = nlohmann::json::array();
    write_text(root / "Glass.tsl2", preset.dump());
    write_text(choice, (root / "Glass.tsl2").string() + "\n");
    move(640, 300);
    pass(100ms);
    const std::vector<std::uint32_t> no_name = name_slot(screen());
    ASSERT_FALSE(no_name.empty());
    key(XK_Control_L, true);
    key(XK_o, true);
    pass(25ms);
    key(XK_o, false);
    key(XK_Control_L, false);
    ASSERT_TRUE(until([&] { return engine_state()["custom_keys"].contains("62"); })) << "the preset was applied";
    ASSERT_TRUE(until([&] { return name_slot(screen()) != no_name; })) << "its name is shown";

    // META on, D4 picked on the strip, its OSCILLATOR drawer open.
    instance_->clear_output_events();
    human_click(META_SIDE_X, LEVER_Y);
    ASSERT_TRUE(until([&] {
        const std::vector<Out> meta = events_of("meta-mode");
        return !meta.empty() && meta.back().value == 1.0;
    })) << "the lever switched META on";
    human_click(D4_X, META_KEY_Y);
    human_click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    human_click(OSCILLATOR_X, OSCILLATOR_Y);
    ASSERT_TRUE(until([&] { return meta_row_buttons(screen()).size() == 2; }))
        << "D4's row shows \"→ QUICK\" and \"✕ META\"";
    pass(300ms);
    const test_support::Capture before = screen();
    keep_shot(before, "controls_host_to_quick_before.png");
    ASSERT_FALSE(name_has_mark(before)) << "the preset is unmodified before the click";
    const std::vector<Span> buttons = meta_row_buttons(before);
    ASSERT_EQ(buttons.size(), 2u);
    const nlohmann::json loaded = engine_state();
    ASSERT_NE(loaded["custom_keys"]["62"][0], loaded["quick"][0]);
    const int marks = host_.dirty_marks();

    human_click((buttons[0].left + buttons[0].right) / 2, META_ROW_Y + 5);
    const bool back_to_quick = until([&] {
        const nlohmann::json s = engine_state();
        return s["custom_keys"].contains("62") && s["custom_keys"]["62"][0] == s["quick"][0];
    });
    const bool marked = until([&] { return name_has_mark(screen()); });
    const bool told = until([&] { return host_.dirty_marks() > marks; });
    const test_support::Capture after = screen();
    keep_shot(after, "controls_host_to_quick_after.png");
    EXPECT_TRUE(back_to_quick) << "OSC 1 of D4 plays the quick set again";
    const nlohmann::json now = engine_state();
    ASSERT_TRUE(now["custom_keys"].contains("62")) << "D4 keeps its other override";
    EXPECT_EQ(now["custom_keys"]["62"][1], loaded["custom_keys"]["62"][1]) << "OSC 2 keeps its override";
    EXPECT_TRUE(marked) << "the preset's name shows it modified";
    EXPECT_TRUE(told) << "the host was told the state changed";
    EXPECT_EQ(meta_row_buttons(after).size(), 1u) << "only \"✕ META\" is left in the row";
    EXPECT_EQ(host_.dirty_marks_off_main_thread(), 0);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
