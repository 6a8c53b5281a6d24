// The standalone program's window on a private Xvfb: it opens at the
// editor's size, draws the editor's frame, and the program ends cleanly when
// the window is closed or a stop signal arrives; without a display it says
// so and plays on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/standalone_rig.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using support::SpawnedProgram;

class StandaloneWindowTest : public test_support::StandaloneRig {
protected:
    // The program's window anywhere below the root (a window manager puts
    // it into a frame of its own), viewable and titled.
    std::optional<Window> find_window_deep(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::vector<Window> pending{XDefaultRootWindow(display_)};
            while (!pending.empty()) {
                const Window w = pending.back();
                pending.pop_back();
                char* name = nullptr;
                if (XFetchName(display_, w, &name) != 0 && name != nullptr) {
                    const bool is_ours = std::string(name) == "Tesselune V2";
                    XFree(name);
                    XWindowAttributes a{};
                    if (is_ours && XGetWindowAttributes(display_, w, &a) != 0 && a.map_state == IsViewable) return w;
                }
                Window root = 0;
                Window parent = 0;
                Window* children = nullptr;
                unsigned count = 0;
                if (XQueryTree(display_, w, &root, &parent, &children, &count) != 0) {
                    for (unsigned i = 0; i < count; ++i) pending.push_back(children[i]);
                    if (children != nullptr) XFree(children);
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Where the window is on the root, and its size.
    struct Placement {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Placement&) const = default;
    };
    Placement placement(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        Placement p{0, 0, a.width, a.height};
        Window child = 0;
        XTranslateCoordinates(display_, w, XDefaultRootWindow(display_), 0, 0, &p.x, &p.y, &child);
        return p;
    }
    bool wait_for_placement(Window w, const Placement& wanted, std::chrono::milliseconds limit) const {
        return eventually(
            [&] {
                XSync(display_, False);
                return placement(w) == wanted;
            },
            limit);
    }
    // Waits until the program draws into the window, then gives it the
    // keyboard.
    void wait_drawn_and_focus(Window w) const {
        EXPECT_TRUE(wait_drawn(w)) << "the window stayed empty";
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    std::string where(Window w) const {
        const Placement p = placement(w);
        return "window at " + std::to_string(p.x) + "," + std::to_string(p.y) + " size " + std::to_string(p.width) + "x" +
               std::to_string(p.height);
    }
};

TEST_F(StandaloneWindowTest, WindowOpensAtTheEditorSizeAndDrawsTheFrame) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(PATIENCE);
    ASSERT_TRUE(window.has_value()) << "no window titled Tesselune V2\n" << p.err();

    XWindowAttributes a{};
    ASSERT_NE(XGetWindowAttributes(display_, *window, &a), 0);
    EXPECT_EQ(a.width, 1180);
    EXPECT_EQ(a.height, 760);

    // Drawn: more than one colour over the window.
    ASSERT_TRUE(wait_drawn(*window)) << "the window shows one flat colour\n" << p.err();
    // The first passes draw with stand-in fonts while the wanted sizes are
    // baked; the kept screenshot shows the settled frame.
    std::this_thread::sleep_for(500ms);
    window_ = *window;
    const test_support::Capture settled = shot();
    EXPECT_GT(settled.count_other_than(settled.pixel(0, 0)), std::size_t{settled.width} * settled.height / 100)
        << "the window shows one flat colour";
    keep(settled, "standalone_window.png");

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(PATIENCE), 0) << p.err();
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

TEST_F(StandaloneWindowTest, DpiScaleSizesTheWindow) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int width;
        int height;
    };
    const Case cases[] = {
        {"scale 1.5", {"--backend", "dummy", "--dpi-scale", "1.5"}, 1770, 1140},
        {"scale 0.5", {"--backend", "dummy", "--dpi-scale=0.5"}, 590, 380},
    };
    for (const Case& c : cases) {
        SpawnedProgram p(TSL2_STANDALONE_PROGRAM, c.args, env());
        const std::optional<Window> window = find_window(PATIENCE);
        ASSERT_TRUE(window.has_value()) << c.name << "\n" << p.err();
        XWindowAttributes a{};
        ASSERT_NE(XGetWindowAttributes(display_, *window, &a), 0) << c.name;
        EXPECT_EQ(a.width, c.width) << c.name;
        EXPECT_EQ(a.height, c.height) << c.name;
        p.signal(SIGINT);
        EXPECT_EQ(p.wait_exit(PATIENCE), 0) << c.name << "\n" << p.err();
    }
}

TEST_F(StandaloneWindowTest, ClosingTheWindowEndsTheProgramCleanly) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    const std::optional<Window> window = find_window(PATIENCE);
    ASSERT_TRUE(window.has_value()) << p.err();
    // What a window manager sends when the user closes the window.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = *window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, *window, False, NoEventMask, &e);
    XFlush(display_);
    EXPECT_EQ(p.wait_exit(PATIENCE), 0) << p.err();
}

// No window manager runs on the test server: the window itself covers the
// screen and goes back to where it was.
TEST_F(StandaloneWindowTest, CtrlAltFTogglesFullScreen) {
    const auto p = start();
    ASSERT_TRUE(p);
    const Placement before = placement(window_);
    ASSERT_EQ(before.width, 1180);
    ASSERT_EQ(before.height, 760);
    const Screen* screen = XDefaultScreenOfDisplay(display_);
    const Placement full{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};

    chord({XK_Control_L, XK_Alt_L}, XK_f);
    ASSERT_TRUE(wait_for_placement(window_, full, PATIENCE)) << where(window_) << "\n" << p->err();
    // The editor follows the new size: its frame fills the screen (the
    // pause only lets the kept picture show the frame redrawn).
    std::this_thread::sleep_for(600ms);
    auto shot = test_support::capture_window(display_, window_);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(shot->width, static_cast<unsigned>(full.width));
    keep(*shot, "standalone_fullscreen.png");

    // Ctrl+F alone is no full-screen shortcut: the window keeps the screen
    // for as long as a loaded program takes to answer a key.
    chord({XK_Control_L}, XK_f);
    EXPECT_FALSE(eventually([&] { return placement(window_) != full; }, 1s)) << where(window_);
    chord({XK_Control_L, XK_Alt_L}, XK_f);
    EXPECT_TRUE(wait_for_placement(window_, before, PATIENCE)) << where(window_);

    stop(*p);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

// Under a window manager that follows EWMH (openbox here) the manager is
// asked, and the window's state says full screen while it covers the screen.
TEST_F(StandaloneWindowTest, CtrlAltFAsksTheWindowManager) {
    SpawnedProgram manager("/usr/bin/openbox", {"--sm-disable"}, env());
    ASSERT_TRUE(manager.started()) << "openbox is missing (scripts/install-deps.sh installs it)";
    const Window root = XDefaultRootWindow(display_);
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const bool managed = eventually([&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, root, check, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
        if (data != nullptr) XFree(data);
        return count == 1;
    });
    ASSERT_TRUE(managed) << "openbox did not start\n" << manager.err();

    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    const std::optional<Window> window = find_window_deep(PATIENCE);
    ASSERT_TRUE(window.has_value()) << p.err();
    wait_drawn_and_focus(*window);
    const Placement before = placement(*window);
    ASSERT_EQ(before.width, 1180);
    const Screen* screen = XDefaultScreenOfDisplay(display_);
    const Placement full{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    const auto state_says_fullscreen = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        XGetWindowProperty(display_, *window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data);
        const Atom fullscreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
        for (unsigned long i = 0; i < count && data != nullptr; ++i) {
            found = found || reinterpret_cast<unsigned long*>(data)[i] == fullscreen;
        }
        if (data != nullptr) XFree(data);
        return found;
    };

    chord({XK_Control_L, XK_Alt_L}, XK_f);
    EXPECT_TRUE(wait_for_placement(*window, full, PATIENCE)) << where(*window) << "\n" << p.err();
    EXPECT_TRUE(state_says_fullscreen());

    chord({XK_Control_L, XK_Alt_L}, XK_f);
    EXPECT_TRUE(wait_for_placement(*window, before, PATIENCE)) << where(*window);
    EXPECT_FALSE(state_says_fullscreen());

    stop(p);
    manager.signal(SIGTERM);
    (void)manager.wait_exit(PATIENCE);
}

// Ctrl+Q ends the program through its main loop: the window closes, the
// audio stops, the editor's workers join, and the status is 0. Q alone
// does nothing.
TEST_F(StandaloneWindowTest, CtrlQQuitsInOrder) {
    const auto p = start();
    ASSERT_TRUE(p);
    chord({}, XK_q);
    EXPECT_FALSE(p->wait_exit(500ms).has_value()) << "Q alone does not quit\n" << p->err();
    chord({XK_Control_L}, XK_q);
    EXPECT_EQ(p->wait_exit(PATIENCE), 0) << p->err();
    EXPECT_EQ(p->err().find("Tesselune V2: the audio backend stopped"), std::string::npos) << p->err();
}

// The resize corner under real pointer input: a drag from its grip resizes
// the window to the size under the pointer, never below 1080 x 700.
TEST_F(StandaloneWindowTest, DraggingTheCornerResizesTheWindow) {
    // A second start: no guided tour over the window.
    ASSERT_NO_FATAL_FAILURE(write_prefs());
    const auto p = start();
    ASSERT_TRUE(p);
    const Placement before = placement(window_);
    ASSERT_EQ(before.width, 1180);
    ASSERT_EQ(before.height, 760);
    // The grip is the 12-point square in the window's bottom-right corner.
    move(1174, 754);
    button(true);
    for (int step = 1; step <= 4; ++step) move(1174 + 30 * step, 754 + 35 * step);
    const Placement grown{before.x, before.y, 1300, 900};
    EXPECT_TRUE(wait_for_placement(window_, grown, PATIENCE)) << where(window_) << "\n" << p->err();
    for (int step = 1; step <= 4; ++step) move(1294 - 300 * step, 894 - 250 * step);
    const Placement smallest{before.x, before.y, 1080, 700};
    EXPECT_TRUE(wait_for_placement(window_, smallest, PATIENCE)) << where(window_) << "\n" << p->err();
    button(false);

    // The editor follows: its frame fills the smaller window (the pause
    // only lets the kept picture show the frame redrawn).
    std::this_thread::sleep_for(300ms);
    auto shot = test_support::capture_window(display_, window_);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(shot->width, 1080u);
    keep(*shot, "standalone_resized.png");

    stop(*p);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

TEST_F(StandaloneWindowTest, WithoutADisplayTheProgramSaysSoAndPlaysOn) {
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(p.wait_for("Tesselune V2: no X display (DISPLAY is not set); running without a window\n", PATIENCE))
        << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(PATIENCE), 0) << p.err();
}

}  // namespace
