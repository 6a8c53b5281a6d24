// The built standalone program on the private Xvfb, driven the way a person
// drives it: a data folder of its own, real XTest input at a human pace
// (a key or button held 25 ms), and waits for what an input must bring (a
// picture, a file, a line of output) with a deadline a loaded machine meets.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Ahead of the X headers, whose macros (Bool, None) clash with its names.
#include "paths/paths.h"
#include "prefs/prefs.h"
#include "support/bounded_child.h"
#include "support/descendants.h"
#include "support/spawned_program.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/fake_key.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"
#include "support/scratch.h"

namespace test_support {

// Pixels of a box that differ between two captures of one size.
inline int changed(const Capture& a, const Capture& b, int x0, int y0, int x1, int y1) {
    if (a.width != b.width || a.height != b.height) return (x1 - x0) * (y1 - y0);
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
            n += a.pixel(ux, uy) != b.pixel(ux, uy) ? 1 : 0;
        }
    }
    return n;
}

// Pixels of a box whose red, green and blue `holds` is true of; none in an
// empty capture.
template <class Holds>
int pixels_where(const Capture& c, int x0, int y0, int x1, int y1, Holds&& holds) {
    if (c.width == 0 || c.height == 0) return 0;
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            n += holds(static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)) ? 1 : 0;
        }
    }
    return n;
}

// Light pixels (text, a gold button) in a box of a capture.
inline int ink(const Capture& c, int x0, int y0, int x1, int y1) {
    return pixels_where(c, x0, y0, x1, y1, [](int r, int g, int b) { return r + g + b > 300; });
}

// Pixels of the palette's red (a refusal's text, a recording's button) in a
// box: neither gold nor the orange of a warning.
inline int red_in(const Capture& c, int x0, int y0, int x1, int y1) {
    return pixels_where(c, x0, y0, x1, y1, [](int r, int g, int b) { return r > 80 && r > 2 * g && r > 2 * b; });
}

// Pixels of the palette's orange, the colour of a warning line (the factory
// library missing).
inline int orange_in(const Capture& c, int x0, int y0, int x1, int y1) {
    return pixels_where(c, x0, y0, x1, y1,
                        [](int r, int g, int b) { return r > 120 && g * 4 < r * 3 && g * 4 > r && b * 2 < r; });
}

// Light pixels that are not a warning's orange: a list's own text, with the
// line under it that says what is missing (whose wrap follows the length
// of the folder it names) left out.
inline int text_ink(const Capture& c, int x0, int y0, int x1, int y1) {
    return pixels_where(c, x0, y0, x1, y1, [](int r, int g, int b) {
        const bool orange = r > 120 && g * 4 < r * 3 && g * 4 > r && b * 2 < r;
        return r + g + b > 300 && !orange;
    });
}

// The width of the toast in the 1180 x 760 window: the run of `fill` (its
// background) on a row through its top, around the window's middle; 0 when
// no toast shows there.
inline int toast_fill_width(const Capture& c, std::uint32_t fill) {
    constexpr int CENTRE_X = 590, FILL_Y = 47;  // between the toast's top edge and its text
    if (c.width < 1180 || c.height <= FILL_Y) return 0;
    const auto at = [&](int x) { return c.pixel(static_cast<std::uint32_t>(x), FILL_Y) & 0xFFFFFF; };
    if (at(CENTRE_X) != fill) return 0;
    int left = CENTRE_X, right = CENTRE_X;
    while (left > 0 && at(left - 1) == fill) --left;
    while (right < 1179 && at(right + 1) == fill) ++right;
    return right - left + 1;
}

class StandaloneRig : public X11Fixture {
protected:
    // Long enough for a sanitizer build on two busy cores (the program
    // takes tens of seconds to show its window there); a condition that
    // holds ends the wait at once.
    static constexpr std::chrono::milliseconds PATIENCE{60000};
    // A person's pace: a key or button is held 25 ms and the next one
    // follows 150 ms after its release (a good typist's five or six keys a
    // second); a modifier goes down 100 ms before the key it modifies and up
    // 100 ms after it; a drag rests 150 ms where it grabs and where it drops.
    static constexpr std::chrono::milliseconds HOLD{25};
    static constexpr std::chrono::milliseconds GAP{150};
    static constexpr std::chrono::milliseconds MODIFIER_LEAD{100};
    static constexpr std::chrono::milliseconds DRAG_REST{150};
    static constexpr std::chrono::milliseconds DRAG_STEP{40};
    // The pointer comes to rest on what it clicks before the button goes down.
    static constexpr std::chrono::milliseconds POINTER_REST{150};
    // Between a double-click's first release and its second press.
    static constexpr std::chrono::milliseconds DOUBLE_CLICK_GAP{60};

    // How long a typed key is held and the pause after its release.
    struct Pace {
        std::chrono::milliseconds hold;
        std::chrono::milliseconds gap;
    };
    static constexpr Pace PERSON{HOLD, GAP};
    // A fast typist: every key held 20 ms, the next one at once.
    static constexpr Pace FAST_TYPIST{std::chrono::milliseconds(20), std::chrono::milliseconds(0)};

    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
        home_ = test_support::scratch_path("tsl2_standalone");
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        descendants_.emplace();
    }
    // The case's programs have ended by now; what they started (a file
    // manager's opener, a dialog) may still write into the folder.
    void TearDown() override {
        X11Fixture::TearDown();
        if (descendants_) {
            const std::string running = descendants_->settle(PATIENCE);
            EXPECT_EQ(running, "") << "still running after the case";
        }
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    std::optional<test_support::Descendants> descendants_;

    paths::TestRoots roots() const { return paths::TestRoots{home_, home_ / "machine"}; }
    bool sees_factory_library_ = false;
    // Preferences that skip the first-run window and the update check;
    // `adjust` changes them before they are written.
    void write_prefs(const std::function<void(prefs::Prefs&)>& adjust = {}) const {
        const paths::ScopedTestRoots scoped(roots());
        prefs::Prefs p;
        p.first_run_done = true;
        p.update_notice_shown = true;
        p.update_check = false;
        if (adjust) adjust(p);
        prefs::save(p);
    }
    prefs::Prefs saved_prefs() const {
        const paths::ScopedTestRoots scoped(roots());
        return prefs::load();
    }

    // The program's environment: the data folder, no JACK server, and no
    // leak check (Mesa's driver is unloaded when the program closes its
    // display, and LeakSanitizer cannot name the module of what it kept).
    std::vector<std::string> env(std::vector<std::string> extra = {}) const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        std::vector<std::string> out{"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                                     "ASAN_OPTIONS=" + asan_options};
        // A case that plays over JACK names its own server.
        const bool names_server = std::any_of(extra.begin(), extra.end(), [](const std::string& e) {
            return e.starts_with("JACK_DEFAULT_SERVER=");
        });
        if (!names_server) out.push_back("JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()));
        // The fixtures are the whole library unless a test asks for the
        // factory packages beside the built program.
        if (!sees_factory_library_) out.emplace_back("TSL2_FACTORY_DIR=");
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

    // Starts the program on the dummy backend, or with the `arguments`
    // given, and waits for its window's first frame (input before it is
    // lost); the window then has the keyboard. Null (with a failure
    // recorded) when no frame came.
    std::unique_ptr<support::SpawnedProgram> start(std::vector<std::string> extra_env = {},
                                                   const std::string& stdout_path = "/dev/null",
                                                   std::vector<std::string> arguments = {"--backend", "dummy"}) {
        auto p = std::make_unique<support::SpawnedProgram>(TSL2_STANDALONE_PROGRAM, std::move(arguments),
                                                           env(std::move(extra_env)), stdout_path);
        EXPECT_TRUE(p->started());
        const std::optional<Window> window = find_window(PATIENCE);
        EXPECT_TRUE(window.has_value()) << "no window titled Tesselune V2\n" << p->err();
        if (!window) return nullptr;
        window_ = *window;
        Window child = 0;
        XTranslateCoordinates(display_, window_, XDefaultRootWindow(display_), 0, 0, &wx_, &wy_, &child);
        if (!wait_drawn(window_)) {
            ADD_FAILURE() << "the window stayed empty\n" << p->err();
            return nullptr;
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        return p;
    }
    // SIGTERM, and a clean exit. An instrumented program's exit (its
    // threads joined, the leak check's scan of its heap) slows with the
    // sanitizer on a busy machine; the wait still ends a hang.
    static void stop(support::SpawnedProgram& p) {
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait_exit(PATIENCE * bounded::TIME_SCALE), 0) << p.err();
    }

    // Whether the program still runs, and what it wrote on standard error:
    // the story when its window stops answering.
    static std::string state_of(support::SpawnedProgram& p) {
        const std::optional<int> status = p.wait_exit(std::chrono::milliseconds(500));
        return (status ? "the program exited with status " + std::to_string(*status) : std::string("the program runs")) +
               "\n" + p.err();
    }

    // The program's top-level window, found by its title.
    std::optional<Window> find_window(std::chrono::milliseconds limit) const {
        std::optional<Window> found;
        eventually(
            [&] {
                Window root = 0, parent = 0;
                Window* children = nullptr;
                unsigned count = 0;
                if (XQueryTree(display_, XDefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return false;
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
                return found.has_value();
            },
            limit);
        return found;
    }
    // Whether the program draws into `w` (more than a hundredth of it
    // differs from its corner) within the patience.
    bool wait_drawn(Window w) const {
        return eventually([&] {
            auto c = capture_window(display_, w);
            return c && c->count_other_than(c->pixel(0, 0)) > std::size_t{c->width} * c->height / 100;
        });
    }

    // Input, in window coordinates. A pointer move takes HOLD; a press is
    // held HOLD, and a release leaves GAP before the next input.
    void move(int x, int y) const {
        XTestFakeMotionEvent(display_, -1, wx_ + x, wy_ + y, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(HOLD);
    }
    void button(bool pressed, unsigned which = 1) const { button(pressed, which, pressed ? HOLD : GAP); }
    // A press or release followed by `after` before the next input.
    void button(bool pressed, unsigned which, std::chrono::milliseconds after) const {
        XTestFakeButtonEvent(display_, which, pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(after);
    }
    void click(int x, int y) const {
        move(x, y);
        std::this_thread::sleep_for(POINTER_REST);
        button(true);
        button(false);
    }
    // A person's double-click: the second press follows the first release
    // after DOUBLE_CLICK_GAP, not GAP. The program counts clicks on the
    // server's stamps, and on a loaded machine GAP and the waits around it
    // could carry the second press past its double-click time.
    void double_click(int x, int y) const {
        move(x, y);
        std::this_thread::sleep_for(POINTER_REST);
        button(true);
        button(false, 1, DOUBLE_CLICK_GAP);
        button(true);
        button(false);
    }
    // Pressed at the first point, through `steps` points on the way, released at the last.
    void drag(int x0, int y0, int x1, int y1, int steps = 8) const {
        carry(x0, y0, x1, y1, steps);
        std::this_thread::sleep_for(DRAG_REST);
        button(false);
    }
    // A drag that lets go once `taken` holds of the window, as a person
    // watching the drop target would (a busy machine draws the drag late);
    // whether it held.
    template <class Taken>
    bool drag_until(int x0, int y0, int x1, int y1, Taken&& taken, int steps = 8) const {
        carry(x0, y0, x1, y1, steps);
        const bool shown = eventually([&] { return taken(shot()); });
        button(false);
        return shown;
    }
    // Presses at the first point and moves to the second with the button held.
    void carry(int x0, int y0, int x1, int y1, int steps) const {
        move(x0, y0);
        std::this_thread::sleep_for(DRAG_REST);
        button(true);
        std::this_thread::sleep_for(DRAG_REST);
        for (int i = 1; i <= steps; ++i) {
            move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
            std::this_thread::sleep_for(DRAG_STEP - HOLD);
        }
    }
    // Wheel notches at the pointer: buttons 4 (up) and 5 (down).
    void wheel(int notches) const {
        for (int i = 0; i < std::abs(notches); ++i) {
            button(true, notches > 0 ? 4 : 5);
            button(false, notches > 0 ? 4 : 5);
        }
    }
    void key(KeySym k, bool pressed) const {
        send_key(k, pressed);
        std::this_thread::sleep_for(pressed ? HOLD : GAP);
    }
    void tap(KeySym k) const {
        key(k, true);
        key(k, false);
    }
    void chord(std::initializer_list<KeySym> modifiers, KeySym k) const {
        for (const KeySym m : modifiers) key(m, true);
        std::this_thread::sleep_for(MODIFIER_LEAD);
        tap(k);
        std::this_thread::sleep_for(MODIFIER_LEAD);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) key(*it, false);
    }
    // Letters (a capital with Shift, held over its key as a typist does),
    // digits, space, '-' and '.'; the test reads back what arrived.
    void type(std::string_view text, Pace pace = PERSON) const {
        for (const char c : text) {
            const bool is_capital = c >= 'A' && c <= 'Z';
            const KeySym k = c == ' '    ? XK_space
                             : c == '-'  ? XK_minus
                             : c == '.'  ? XK_period
                             : is_capital ? static_cast<KeySym>(c - 'A' + 'a')
                                          : static_cast<KeySym>(c);
            if (is_capital) send_key(XK_Shift_L, true);
            send_key(k, true);
            std::this_thread::sleep_for(pace.hold);
            send_key(k, false);
            if (is_capital) send_key(XK_Shift_L, false);
            std::this_thread::sleep_for(pace.gap);
        }
    }

    // The window's picture now; an empty capture (and a failure) when it cannot be read.
    Capture shot() const {
        auto c = capture_window(display_, window_);
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : Capture{};
    }
    // The first picture for which `holds` is true, or the last one taken
    // when the patience ran out.
    template <class Holds>
    Capture shot_until(Holds&& holds, std::chrono::milliseconds limit = PATIENCE) const {
        Capture c;
        eventually([&] { return holds(c = shot()); }, limit);
        return c;
    }
    // Waits until the box shows text; keeps the picture as
    // <suite>_no_<what>.png when it does not.
    void wait_shown(const std::string& what, int x0, int y0, int x1, int y1, int at_least = 8) const {
        const Capture c = shot_until([&](const Capture& s) { return ink(s, x0, y0, x1, y1) >= at_least; });
        if (ink(c, x0, y0, x1, y1) >= at_least) return;
        keep(c, std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "_no_" + what +
                    ".png");
        ADD_FAILURE() << what << " did not show";
    }
    // Keeps a picture among the test artefacts (build/artefacts).
    static void keep(const Capture& c, const std::string& name) {
        const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(artefacts);
        const auto written = write_png(c, (artefacts / name).string());
        EXPECT_TRUE(written.has_value()) << name << ": " << written.error();
    }

    // Polls `done` until it holds or `limit` has passed; its last answer.
    template <class Done>
    static bool eventually(Done&& done, std::chrono::milliseconds limit = PATIENCE) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    std::filesystem::path home_;
    Window window_ = 0;
    int wx_ = 0, wy_ = 0;

private:
    void send_key(KeySym k, bool pressed) const {
        fake_key(display_, XKeysymToKeycode(display_, k), pressed);
        XSync(display_, False);
    }
};

}  // namespace test_support
