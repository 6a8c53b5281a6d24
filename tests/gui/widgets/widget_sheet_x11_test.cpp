// Real input from an X server: XTest events on a pugl window that shows the
// widget sheet drag a knob, click a lever and type into a drawer slider's
// value box, and the values move as under scripted events.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/pugl_host.h"
#include "widget_sheet.h"
// X's headers define None and friends: after ours.
#include "support/fake_key.h"
#include "support/x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

class SheetX11Test : public test_support::X11Fixture {
protected:
    // Ticks as a host's timer would, letting the server deliver.
    void run(platform::PuglWindowHost& host, int ticks = 6) {
        for (int i = 0; i < ticks; ++i) {
            XSync(display_, False);
            host.tick();
            std::this_thread::sleep_for(10ms);
        }
    }
    void move(platform::PuglWindowHost& host, float x, float y) {
        XTestFakeMotionEvent(display_, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
        run(host);
    }
    void button(platform::PuglWindowHost& host, bool pressed) {
        XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
        run(host);
    }
    void key(platform::PuglWindowHost& host, KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        test_support::fake_key(display_, code, true);
        run(host, 3);
        test_support::fake_key(display_, code, false);
        run(host, 3);
    }
};

TEST_F(SheetX11Test, XTestDragsAKnobClicksALeverAndTypesIntoAValueBox) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";

    widget_sheet::SheetEditor editor;
    const Window parent = make_parent(0, 0, static_cast<unsigned>(widget_sheet::WIDTH),
                                      static_cast<unsigned>(widget_sheet::HEIGHT));
    platform::PuglHostOptions options;
    options.parent = parent;
    options.scale_override = 1.0;
    auto opened = platform::PuglWindowHost::open(editor, options);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    platform::PuglWindowHost& host = **opened;
    host.show();
    // A settled sheet paints nothing more, so two paints are all it shows.
    for (int i = 0; i < 300 && host.painted_count() < 2; ++i) run(host, 1);
    ASSERT_GE(host.painted_count(), 2u);

    // The knob: 40 points up at factor 1 is 40/200 of its range.
    const ImVec2 knob{widget_sheet::EDIT_KNOB.x + widget_sheet::KNOB_R + 6.0f,
                      widget_sheet::EDIT_KNOB.y + widget_sheet::KNOB_R + 1.0f};
    move(host, knob.x, knob.y);
    button(host, true);
    for (int step = 1; step <= 4; ++step) move(host, knob.x, knob.y - 10.0f * static_cast<float>(step));
    button(host, false);
    EXPECT_NEAR(editor.sheet.knob, 0.45f, 1e-4f);

    // The lever (about 114 wide): a click on its right half chooses META.
    ASSERT_FALSE(editor.sheet.lever_right);
    move(host, widget_sheet::EDIT_LEVER.x + 95.0f, widget_sheet::EDIT_LEVER.y + 11.0f);
    button(host, true);
    button(host, false);
    EXPECT_TRUE(editor.sheet.lever_right);

    // The value box right of the 112-wide slider: click, type 25, Return.
    const ImVec2 box{widget_sheet::SLIDER_ROW.x + 112.0f + 14.0f + 29.0f, widget_sheet::SLIDER_ROW.y + 8.0f};
    move(host, box.x, box.y);
    button(host, true);
    button(host, false);
    run(host, 6);
    key(host, XK_2);
    key(host, XK_5);
    key(host, XK_Return);
    run(host, 4);
    EXPECT_NEAR(editor.sheet.slider_param.plain(), 25.0f, 1e-4f);
    EXPECT_TRUE(editor.sheet.setter.well_formed());

    host.hide();
    host.tick();
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
