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

#include "support/spawned_program.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using support::SpawnedProgram;

class StandaloneWindowTest : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        static std::atomic<int> counter{0};
        home_ = std::filesystem::temp_directory_path() /
                ("tsl2_window_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(home_);
    }
    void TearDown() override {
        X11Fixture::TearDown();
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    std::vector<std::string> env() const {
        // Mesa's driver is unloaded when the program closes its display, and
        // LeakSanitizer cannot name the module of what the driver kept.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        return {"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()), "ASAN_OPTIONS=" + asan_options};
    }

    // The program's top-level window, found by its title.
    std::optional<Window> find_window(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            std::optional<Window> found;
            if (XQueryTree(display_, XDefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
                for (unsigned i = 0; i < count && !found; ++i) {
                    char* name = nullptr;
                    if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
                        XWindowAttributes a{};
                        if (std::string(name) == "Tesselune V2" && XGetWindowAttributes(display_, children[i], &a) != 0 &&
                            a.map_state == IsViewable) {
                            found = children[i];
                        }
                        XFree(name);
                    }
                }
                if (children != nullptr) XFree(children);
            }
            if (found) return found;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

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
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            XSync(display_, False);
            if (placement(w) == wanted) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits until the program draws into the window, then gives it the
    // keyboard.
    void wait_drawn_and_focus(Window w) const {
        for (int i = 0; i < 200; ++i) {
            auto c = test_support::capture_window(display_, w);
            if (c && c->count_other_than(c->pixel(0, 0)) > std::size_t{c->width} * c->height / 100) break;
            std::this_thread::sleep_for(50ms);
        }
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(100ms);
    }
    // A chord through XTest: the modifiers down, the key pressed and
    // released, the modifiers up, with time for the program's ticks.
    void chord(const std::vector<KeySym>& modifiers, KeySym key) const {
        for (const KeySym m : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(50ms);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(80ms);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(50ms);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False, CurrentTime);
        }
        XSync(display_, False);
        std::this_thread::sleep_for(50ms);
    }

    std::filesystem::path home_;
};

TEST_F(StandaloneWindowTest, WindowOpensAtTheEditorSizeAndDrawsTheFrame) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << "no window titled Tesselune V2\n" << p.err();

    XWindowAttributes a{};
    ASSERT_NE(XGetWindowAttributes(display_, *window, &a), 0);
    EXPECT_EQ(a.width, 1180);
    EXPECT_EQ(a.height, 760);

    // Drawn: more than one colour over the window.
    std::optional<test_support::Capture> shot;
    for (int i = 0; i < 200; ++i) {
        auto c = test_support::capture_window(display_, *window);
        ASSERT_TRUE(c.has_value()) << c.error();
        const bool is_drawn = c->count_other_than(c->pixel(0, 0)) > std::size_t{c->width} * c->height / 100;
        shot = std::move(*c);
        if (is_drawn) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(shot.has_value());
    // The first passes draw with stand-in fonts while the wanted sizes are
    // baked; the kept screenshot shows the settled frame.
    std::this_thread::sleep_for(500ms);
    if (auto settled = test_support::capture_window(display_, *window)) shot = std::move(*settled);
    EXPECT_GT(shot->count_other_than(shot->pixel(0, 0)), std::size_t{shot->width} * shot->height / 100)
        << "the window shows one flat colour";
    const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    const auto written = test_support::write_png(*shot, (artefacts / "standalone_window.png").string());
    EXPECT_TRUE(written.has_value()) << written.error();

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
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
        const std::optional<Window> window = find_window(20s);
        ASSERT_TRUE(window.has_value()) << c.name << "\n" << p.err();
        XWindowAttributes a{};
        ASSERT_NE(XGetWindowAttributes(display_, *window, &a), 0) << c.name;
        EXPECT_EQ(a.width, c.width) << c.name;
        EXPECT_EQ(a.height, c.height) << c.name;
        p.signal(SIGINT);
        EXPECT_EQ(p.wait_exit(20s), 0) << c.name << "\n" << p.err();
    }
}

TEST_F(StandaloneWindowTest, ClosingTheWindowEndsTheProgramCleanly) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    const std::optional<Window> window = find_window(20s);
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
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
}

// No window manager runs on the test server: the window itself covers the
// screen and goes back to where it was.
TEST_F(StandaloneWindowTest, CtrlAltFTogglesFullScreen) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    wait_drawn_and_focus(*window);
    const Placement before = placement(*window);
    ASSERT_EQ(before.width, 1180);
    ASSERT_EQ(before.height, 760);
    const Screen* screen = XDefaultScreenOfDisplay(display_);
    const Placement full{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};

    chord({XK_Control_L, XK_Alt_L}, XK_f);
    ASSERT_TRUE(wait_for_placement(*window, full, 10s))
        << "window at " << placement(*window).x << "," << placement(*window).y << " size "
        << placement(*window).width << "x" << placement(*window).height << "\n" << p.err();
    // The editor follows the new size: its frame fills the screen.
    std::this_thread::sleep_for(600ms);
    auto shot = test_support::capture_window(display_, *window);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(shot->width, static_cast<unsigned>(full.width));
    const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    EXPECT_TRUE(test_support::write_png(*shot, (artefacts / "standalone_fullscreen.png").string()).has_value());

    // Ctrl+F alone is no full-screen shortcut.
    chord({XK_Control_L}, XK_f);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(placement(*window), full);

    chord({XK_Control_L, XK_Alt_L}, XK_f);
    EXPECT_TRUE(wait_for_placement(*window, before, 10s))
        << "window at " << placement(*window).x << "," << placement(*window).y << " size "
        << placement(*window).width << "x" << placement(*window).height;

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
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
    bool managed = false;
    for (int i = 0; i < 200 && !managed; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, root, check, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
        managed = count == 1;
        if (data != nullptr) XFree(data);
        if (!managed) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(managed) << "openbox did not start\n" << manager.err();

    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    const std::optional<Window> window = find_window_deep(20s);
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
    EXPECT_TRUE(wait_for_placement(*window, full, 10s))
        << "window at " << placement(*window).x << "," << placement(*window).y << " size "
        << placement(*window).width << "x" << placement(*window).height << "\n" << p.err();
    EXPECT_TRUE(state_says_fullscreen());

    chord({XK_Control_L, XK_Alt_L}, XK_f);
    EXPECT_TRUE(wait_for_placement(*window, before, 10s))
        << "window at " << placement(*window).x << "," << placement(*window).y << " size "
        << placement(*window).width << "x" << placement(*window).height;
    EXPECT_FALSE(state_says_fullscreen());

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
    manager.signal(SIGTERM);
    (void)manager.wait_exit(5s);
}

// Ctrl+Q ends the program through its main loop: the window closes, the
// audio stops, the editor's workers join, and the status is 0. Q alone
// does nothing.
TEST_F(StandaloneWindowTest, CtrlQQuitsInOrder) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    wait_drawn_and_focus(*window);
    chord({}, XK_q);
    EXPECT_FALSE(p.wait_exit(500ms).has_value()) << "Q alone does not quit\n" << p.err();
    chord({XK_Control_L}, XK_q);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
    EXPECT_EQ(p.err().find("Tesselune V2: the audio backend stopped"), std::string::npos) << p.err();
}

// The resize corner under real pointer input: a drag from its grip resizes
// the window to the size under the pointer, never below 1080 x 700.
TEST_F(StandaloneWindowTest, DraggingTheCornerResizesTheWindow) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    // A second start: no guided tour over the window.
    const std::filesystem::path prefs = home_ / "Orvenmark" / "Tesselune V2" / "preferences.json";
    std::filesystem::create_directories(prefs.parent_path());
    std::ofstream(prefs) << R"({"first_run_done": true, "update_notice_shown": true, "update_check": false})";
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    wait_drawn_and_focus(*window);
    const Placement before = placement(*window);
    ASSERT_EQ(before.width, 1180);
    ASSERT_EQ(before.height, 760);
    // The pointer moves in steps, with time for the program's ticks.
    const auto move_to = [&](int x, int y) {
        XTestFakeMotionEvent(display_, -1, before.x + x, before.y + y, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(60ms);
    };
    const auto button = [&](bool pressed) {
        XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(100ms);
    };
    // The grip is the 12-point square in the window's bottom-right corner.
    move_to(1174, 754);
    button(true);
    for (int step = 1; step <= 4; ++step) move_to(1174 + 30 * step, 754 + 35 * step);
    const Placement grown{before.x, before.y, 1300, 900};
    EXPECT_TRUE(wait_for_placement(*window, grown, 10s))
        << "window at " << placement(*window).x << "," << placement(*window).y << " size "
        << placement(*window).width << "x" << placement(*window).height << "\n" << p.err();
    for (int step = 1; step <= 4; ++step) move_to(1294 - 300 * step, 894 - 250 * step);
    const Placement smallest{before.x, before.y, 1080, 700};
    EXPECT_TRUE(wait_for_placement(*window, smallest, 10s))
        << "window at " << placement(*window).x << "," << placement(*window).y << " size "
        << placement(*window).width << "x" << placement(*window).height << "\n" << p.err();
    button(false);

    // The editor follows: its frame fills the smaller window.
    std::this_thread::sleep_for(300ms);
    auto shot = test_support::capture_window(display_, *window);
    ASSERT_TRUE(shot.has_value()) << shot.error();
    EXPECT_EQ(shot->width, 1080u);
    const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    EXPECT_TRUE(test_support::write_png(*shot, (artefacts / "standalone_resized.png").string()).has_value());

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

TEST_F(StandaloneWindowTest, WithoutADisplayTheProgramSaysSoAndPlaysOn) {
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(p.wait_for("Tesselune V2: no X display (DISPLAY is not set); running without a window\n", 20s))
        << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
}

}  // namespace
