// The built plug-in in the test host with its editor open on a private
// Xvfb and a key held: a real click (XTest) on the modal ruler's lowest
// tick pins oscillator 1 to that mode, which the saved state holds and the
// output plays (FIXED on, where a pin sounds); Alt + click returns it to the key's pitch; a drag of the
// exciter handle reaches the host as one gesture per axis.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/fake_key.h"
#include "support/signal_probe.h"
#include "support/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::host_id;
using test_support::PluginInstance;
using Out = PluginInstance::OutputEvent;

// The view panel's canvas in the 1180 x 760 window with both drawers shut:
// (282, 152) to (858, 664), so its image square is 480 wide at (570, 408)
// and the ruler's strip, kept between the border's bottom rosettes, spans
// x 353.9 to 778.8 at y 636 to 662. The lowest mode sits at
// ln(1.25) / ln(30) of the strip, whatever its frequency (below 583 Hz).
constexpr int RULER_Y = 649;
const int LOWEST_TICK_X = static_cast<int>(std::lround(353.9 + 424.9 * std::log(1.25) / std::log(30.0)));
// The ruler switch among the canvas buttons, left of the border's top right
// rosette, and the picture's centre.
constexpr int RULER_SWITCH_X = 766;
constexpr int RULER_SWITCH_Y = 174;
constexpr int PICTURE_X = 566;
constexpr int PICTURE_Y = 411;

class ViewPanelHost : public test_support::EditorHostFixture {
protected:
    void move(PluginInstance& instance, int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        run(instance, 6);
    }
    void button(PluginInstance& instance, bool pressed) {
        XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
        XSync(display_, False);
        run(instance, 6);
    }
    void click(PluginInstance& instance, int x, int y) {
        move(instance, x, y);
        button(instance, true);
        button(instance, false);
    }
    // The loudest frequency of the next second of output, with the peak's
    // bin placed between its neighbours.
    double peak_hz(PluginInstance& instance) {
        const test_support::EventList none;
        std::vector<float> left;
        while (left.size() < 65536) {
            instance.process(test_support::HOST_BLOCK, none);
            left.insert(left.end(), instance.output(0).begin(), instance.output(0).begin() + test_support::HOST_BLOCK);
        }
        left.resize(65536);
        const std::vector<double> mag = test_support::windowed_spectrum(left);
        std::size_t k = 2;
        for (std::size_t i = 2; i + 1 < mag.size(); ++i) {
            if (mag[i] > mag[k]) k = i;
        }
        const double a = std::log(mag[k - 1] + 1e-12);
        const double b = std::log(mag[k] + 1e-12);
        const double c = std::log(mag[k + 1] + 1e-12);
        const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
        return (static_cast<double>(k) + shift) * test_support::HOST_RATE / 65536.0;
    }
    std::optional<double> pinned(PluginInstance& instance) {
        const nlohmann::json body = test_support::blob_body(*instance.save_state());
        const nlohmann::json state = nlohmann::json::parse(body["fields"]["plugin-state"].get<std::string>());
        const nlohmann::json& pin = state["quick"][0]["frequency_override"];
        if (pin.is_null()) return std::nullopt;
        return pin.get<double>();
    }

};

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

TEST_F(ViewPanelHost, ARulerClickPinsOscillatorOneAndTheExciterDragIsOneGesturePerAxis) {
    auto instance = make();
    ASSERT_TRUE(instance->activate(test_support::HOST_RATE, 1, 4096));
    ASSERT_TRUE(instance->start_processing());
    const clap_plugin_gui_t* gui = nullptr;
    Window parent = 0;
    ASSERT_NO_FATAL_FAILURE(show_editor(*instance, gui, parent));

    // A key held on the bench (FIXED, where a pinned frequency plays), the
    // exciter's focus above 0.
    test_support::EventList start;
    start.param(0, host_id("fixed-mode"), 1.0);
    start.param(0, host_id("excite-focus"), 0.5);
    start.note_on(0, 57, 0.8);
    instance->process(test_support::HOST_BLOCK, start);
    run(*instance, 30);
    const double key_hz = peak_hz(*instance);
    ASSERT_GT(key_hz, 20.0);

    // The ruler on, from its canvas button, then a click on its lowest tick.
    move(*instance, PICTURE_X + 100, PICTURE_Y + 100);
    click(*instance, RULER_SWITCH_X, RULER_SWITCH_Y);
    click(*instance, LOWEST_TICK_X, RULER_Y);
    run(*instance, 10);
    const std::optional<double> pin = pinned(*instance);
    ASSERT_TRUE(pin) << "the saved state holds the pin";
    const double pinned_hz = peak_hz(*instance);
    EXPECT_NEAR(cents(pinned_hz, *pin), 0.0, 10.0) << "oscillator 1 sounds at the pinned frequency " << *pin;
    EXPECT_GT(std::abs(cents(pinned_hz, key_hz)), 50.0) << "and no longer at the key's";

    // Alt + click releases the pin: the key's pitch again.
    test_support::fake_key(display_, XKeysymToKeycode(display_, XK_Alt_L), true);
    XSync(display_, False);
    run(*instance, 4);
    click(*instance, LOWEST_TICK_X, RULER_Y);
    test_support::fake_key(display_, XKeysymToKeycode(display_, XK_Alt_L), false);
    XSync(display_, False);
    run(*instance, 10);
    EXPECT_FALSE(pinned(*instance));
    EXPECT_NEAR(cents(peak_hz(*instance), key_hz), 0.0, 10.0);

    // A drag of the exciter handle from the plate's centre.
    instance->clear_output_events();
    move(*instance, PICTURE_X, PICTURE_Y);
    button(*instance, true);
    for (int i = 1; i <= 5; ++i) move(*instance, PICTURE_X + 12 * i, PICTURE_Y - 6 * i);
    button(*instance, false);
    run(*instance, 10);
    gui->destroy(instance->clap());

    std::map<clap_id, std::vector<Out>> per_param;
    for (const Out& e : instance->output_events()) per_param[e.param_id].push_back(e);
    EXPECT_FALSE(per_param.contains(host_id("plate-rotation"))) << "the plate does not turn";
    for (const char* id : {"excite-x", "excite-y"}) {
        const std::vector<Out>& ev = per_param[host_id(id)];
        ASSERT_GE(ev.size(), 3u) << id;
        EXPECT_EQ(ev.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN) << id;
        EXPECT_EQ(ev.back().type, CLAP_EVENT_PARAM_GESTURE_END) << id;
        int begins = 0;
        for (const Out& e : ev) begins += e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 1 : 0;
        EXPECT_EQ(begins, 1) << id << ": one gesture";
    }
    // 60 points right and 30 up of a picture 401 wide: x +0.315, y -0.157,
    // as normalized values of their -1..1 ranges.
    EXPECT_NEAR(*instance->param_value(host_id("excite-x")), 0.5 + 0.5 * 60.0 / (0.95 * 200.5), 0.02);
    EXPECT_NEAR(*instance->param_value(host_id("excite-y")), 0.5 - 0.5 * 30.0 / (0.95 * 200.5), 0.02);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

// In KEYS, where the hover says "tune OSC 1 here", the click is heard: the
// held key sounds the mode's frequency, and Alt + click gives it back its
// own pitch.
TEST_F(ViewPanelHost, InKeysARulerClickSoundsThePin) {
    auto instance = make();
    ASSERT_TRUE(instance->activate(test_support::HOST_RATE, 1, 4096));
    ASSERT_TRUE(instance->start_processing());
    const clap_plugin_gui_t* gui = nullptr;
    Window parent = 0;
    ASSERT_NO_FATAL_FAILURE(show_editor(*instance, gui, parent));
    test_support::EventList start;
    start.note_on(0, 57, 0.8);
    instance->process(test_support::HOST_BLOCK, start);
    run(*instance, 30);
    const double key_hz = peak_hz(*instance);
    ASSERT_GT(key_hz, 20.0);

    move(*instance, PICTURE_X + 100, PICTURE_Y + 100);
    click(*instance, RULER_SWITCH_X, RULER_SWITCH_Y);
    click(*instance, LOWEST_TICK_X, RULER_Y);
    run(*instance, 10);
    const std::optional<double> pin = pinned(*instance);
    ASSERT_TRUE(pin) << "the saved state holds the pin";
    ASSERT_GT(std::abs(cents(*pin, key_hz)), 50.0) << "a mode away from the key's pitch";
    EXPECT_NEAR(cents(peak_hz(*instance), *pin), 0.0, 10.0) << "the held key sounds the pinned " << *pin << " Hz";

    test_support::fake_key(display_, XKeysymToKeycode(display_, XK_Alt_L), true);
    XSync(display_, False);
    run(*instance, 4);
    click(*instance, LOWEST_TICK_X, RULER_Y);
    test_support::fake_key(display_, XKeysymToKeycode(display_, XK_Alt_L), false);
    XSync(display_, False);
    run(*instance, 10);
    EXPECT_FALSE(pinned(*instance));
    EXPECT_NEAR(cents(peak_hz(*instance), key_hz), 0.0, 10.0) << "the key's own pitch again";
    gui->destroy(instance->clap());
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
