// The view panel of the built standalone program under real XTest input on
// a private Xvfb, a key of the computer keyboard held: a drag on the canvas
// turns the square plate (its golden dial turns), COMPACT gives the panel
// the whole window and Escape brings the layout back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/spawned_program.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using support::SpawnedProgram;

class ViewStandaloneTest : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        home_ = std::filesystem::temp_directory_path() / ("tsl2_view_" + std::to_string(getpid()));
        std::filesystem::create_directories(home_);
    }
    void TearDown() override {
        X11Fixture::TearDown();
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    std::vector<std::string> env() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        return {"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()), "ASAN_OPTIONS=" + asan_options,
                "TSL2_SHAPE=square", "TSL2_QWERTY=1"};
    }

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

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(60ms);
    }
    void button(bool pressed) {
        XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(60ms);
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
    }
    void key(KeySym k, bool pressed) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(60ms);
    }
    test_support::Capture shot(Window w) {
        std::this_thread::sleep_for(300ms);
        auto c = test_support::capture_window(display_, w);
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : test_support::Capture{};
    }

    std::filesystem::path home_;
};

// Gold of the dial in a box of the capture.
int gold_in(const test_support::Capture& c, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const int r = static_cast<int>(p >> 16) & 255;
            const int b = static_cast<int>(p) & 255;
            if (r > 110 && r > b + 50) ++n;
        }
    }
    return n;
}

TEST_F(ViewStandaloneTest, CanvasDragTurnsThePlateAndCompactFillsTheWindow) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    std::this_thread::sleep_for(1500ms);
    int wx = 0;
    int wy = 0;
    Window child = 0;
    XTranslateCoordinates(display_, *window, XDefaultRootWindow(display_), 0, 0, &wx, &wy, &child);
    // The first run's tour is left by its EXIT.
    click(wx + 243, wy + 177);
    move(wx + 1100, wy + 300);
    key(XK_a, true);  // a note sounds while the panel is driven

    // The picture square of the plate at this window size, and its corner.
    const int cx = 566;
    const int cy = 406;
    const test_support::Capture before = shot(*window);
    const int corner_before = gold_in(before, cx - 200, cy - 200, cx - 170, cy - 170);

    // A drag on the canvas around the centre by 45 degrees.
    move(wx + cx + 150, wy + cy);
    button(true);
    for (int i = 1; i <= 9; ++i) {
        const double a = i * 5.0 * 3.14159265 / 180.0;
        move(wx + cx + static_cast<int>(150.0 * std::cos(a)), wy + cy + static_cast<int>(150.0 * std::sin(a)));
    }
    button(false);
    move(wx + 1100, wy + 300);
    const test_support::Capture after = shot(*window);
    const int corner_after = gold_in(after, cx - 200, cy - 200, cx - 170, cy - 170);
    EXPECT_GT(corner_before, 20) << "the square dial's corner before the drag";
    EXPECT_LT(corner_after, corner_before / 3) << "the dial has turned away from the corner";

    // COMPACT: the top bar is gone; Escape brings it back.
    const std::uint32_t bar = after.pixel(700, 30);
    click(wx + 791, wy + 97);
    move(wx + 1100, wy + 300);
    const test_support::Capture compact = shot(*window);
    EXPECT_NE(compact.pixel(700, 30), bar) << "the panel fills the window";
    const std::filesystem::path artefacts = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    (void)test_support::write_png(compact, (artefacts / "view_standalone_compact.png").string());
    key(XK_Escape, true);
    key(XK_Escape, false);
    const test_support::Capture back = shot(*window);
    EXPECT_EQ(back.pixel(700, 30), bar) << "Escape returns to the layout";

    key(XK_a, false);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
}

}  // namespace
