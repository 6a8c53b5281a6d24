// The scale composer of the built standalone program under real XTest input
// on a private Xvfb: ✎ opens a file of the Scales folder as the draft,
// dragging degree 1's handle onto row 4 reorders it (the saved file shows
// the order), Escape closes the composer, and COMPOSE brings the same draft
// back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.h"
#include "prefs/prefs.h"
#include "scala/scale.h"
#include "support/spawned_program.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using support::SpawnedProgram;
namespace fs = std::filesystem;

constexpr auto STEP = 150ms;

// The composer window's own fill, between its Story field and DEGREES.
bool composer_shown(const test_support::Capture& c) {
    const std::uint32_t p = c.pixel(700, 330);
    const int r = static_cast<int>(p >> 16) & 255;
    const int g = static_cast<int>(p >> 8) & 255;
    const int b = static_cast<int>(p) & 255;
    return std::abs(r - 24) <= 3 && std::abs(g - 19) <= 3 && std::abs(b - 12) <= 3;
}

class ComposerStandaloneTest : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        home_ = fs::temp_directory_path() / ("tsl2_composer_" + std::to_string(getpid()));
        fs::create_directories(home_);
        const paths::ScopedTestRoots roots(paths::TestRoots{home_, home_ / "machine"});
        prefs::Prefs p;
        p.first_run_done = true;
        p.update_notice_shown = true;
        p.update_check = false;
        prefs::save(p);
        scales_ = *paths::scales_dir();
        fs::create_directories(scales_);
        // Five steps whose order the file shows.
        std::ofstream(scales_ / "steps.scl") << "steps\n5\n!\n100.0\n200.0\n300.0\n400.0\n2/1\n";
    }
    void TearDown() override {
        X11Fixture::TearDown();
        if (!home_.empty()) fs::remove_all(home_);
    }

    std::vector<std::string> env() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        return {"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()), "ASAN_OPTIONS=" + asan_options,
                "TSL2_TAB=tab"};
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
                        if (std::string(name) == "Tesselune V2" &&
                            XGetWindowAttributes(display_, children[i], &a) != 0 && a.map_state == IsViewable) {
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
        XTestFakeMotionEvent(display_, -1, wx_ + x, wy_ + y, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    void button(bool pressed) {
        XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
    }
    void key(KeySym k) {
        for (const bool pressed : {true, false}) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), pressed ? True : False, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(STEP);
        }
    }
    test_support::Capture shot(Window w) {
        std::this_thread::sleep_for(300ms);
        auto c = test_support::capture_window(display_, w);
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : test_support::Capture{};
    }
    void keep(const test_support::Capture& c, const char* name) {
        const fs::path artefacts = TSL2_ARTEFACT_DIR;
        fs::create_directories(artefacts);
        (void)test_support::write_png(c, (artefacts / name).string());
    }
    // Captures until `pred` holds for one (a loaded machine draws late).
    template <typename Pred>
    test_support::Capture shot_until(Window w, Pred pred) {
        test_support::Capture c = shot(w);
        for (int i = 0; i < 30 && !pred(c); ++i) c = shot(w);
        return c;
    }
    // The degrees of a file once it holds `want` (or after a while).
    std::vector<scala::Degree> degrees_when(const fs::path& file, const std::vector<scala::Degree>& want) {
        std::vector<scala::Degree> got;
        for (int i = 0; i < 30; ++i) {
            got = degrees_in(file);
            if (got == want) break;
            std::this_thread::sleep_for(200ms);
        }
        return got;
    }
    // The degrees of a file, as written.
    std::vector<scala::Degree> degrees_in(const fs::path& file) {
        auto scale = scala::load_scl(file);
        return scale ? scale->degrees : std::vector<scala::Degree>{};
    }

    fs::path home_;
    fs::path scales_;
    int wx_ = 0;
    int wy_ = 0;
};

TEST_F(ComposerStandaloneTest, DragReordersEscapeClosesComposeReopens) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    std::this_thread::sleep_for(1500ms);
    Window child = 0;
    XTranslateCoordinates(display_, *window, XDefaultRootWindow(display_), 0, 0, &wx_, &wy_, &child);
    click(1000, 240);  // closes BIBLIOTHECA TABVLARVM: YOUR TABLES comes up
    click(906, 320);   // ✎ on "steps"
    move(1100, 700);
    const test_support::Capture open = shot_until(*window, composer_shown);
    ASSERT_TRUE(composer_shown(open)) << "✎ opens the composer";

    // Degree 1's handle onto row 4: it lands in front of that row.
    move(431, 382);
    button(true);
    for (int i = 1; i <= 6; ++i) move(431 + 20 * i, 382 + 12 * i);
    move(600, 452);
    button(false);
    click(464, 586);  // OVERWRITE .SCL
    const fs::path file = scales_ / "steps.scl";
    using scala::Cents;
    using scala::Ratio;
    const std::vector<scala::Degree> moved{Cents{200}, Cents{300}, Cents{100}, Cents{400}, Ratio{2, 1}};
    EXPECT_EQ(degrees_when(file, moved), moved) << "the saved file shows the new order";

    // Escape closes the composer: the page shows through again.
    key(XK_Escape);
    move(1100, 700);
    const test_support::Capture closed =
        shot_until(*window, [](const test_support::Capture& c) { return !composer_shown(c); });
    EXPECT_FALSE(composer_shown(closed)) << "the composer's window is gone";

    // COMPOSE brings the same draft back: its SAVE writes the moved order anew.
    fs::remove(file);
    click(950, 415);
    move(1100, 700);
    const test_support::Capture again = shot_until(*window, composer_shown);
    keep(again, "composer_standalone_reopened.png");
    EXPECT_TRUE(composer_shown(again)) << "the composer is back";
    click(464, 586);  // SAVE .SCL
    EXPECT_EQ(degrees_when(file, moved), moved);
}

}  // namespace
