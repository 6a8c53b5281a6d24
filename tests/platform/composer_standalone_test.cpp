// The tables page (Tabulæ) of the built standalone program under real XTest
// input on a private Xvfb, with a fixture Scales folder: a double-click on a
// built-in table names all four oscillators (the saved preset shows it), ✕
// twice deletes a scale file and ✕ then a click elsewhere keeps it; in the
// scale composer ✎ opens a file as the draft, dragging degree 1's handle
// onto row 4 reorders it (the saved file shows the order), Escape closes the
// composer, and COMPOSE brings the same draft back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

// Places on the tables page of the 1180 x 760 window.
constexpr int PAGE_X = 900;
constexpr int PYTHAGOREAN_Y = 313;
constexpr int INSPECTOR_Y = 213;    // LOADED PER OSC's header
constexpr int BIBLIOTHECA_Y = 267;  // its section header
constexpr int DELETE_X = 886, FIRST_FILE_Y = 347;
// The preset save window.
constexpr int SAVE_NAME_X = 616, SAVE_NAME_Y = 281;
constexpr int SAVE_BUTTON_X = 457, SAVE_BUTTON_Y = 451;

// The ".tsl2" files anywhere below `folder`.
std::set<fs::path> presets_in(const fs::path& folder) {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        if (e.path().extension() == ".tsl2") out.insert(e.path());
    }
    return out;
}

nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str(), nullptr, false);
}

// The first table's ✕ drawn in the armed orange.
bool first_cross_armed(const test_support::Capture& c) {
    for (int y = 339; y <= 355; ++y) {
        for (int x = 878; x <= 894; ++x) {
            const std::uint32_t p = c.pixel(x, y);
            const int r = static_cast<int>(p >> 16) & 255;
            const int g = static_cast<int>(p >> 8) & 255;
            const int b = static_cast<int>(p) & 255;
            if (r > 0xc0 && g > 0x50 && g < 0xa0 && b < 0x60) return true;
        }
    }
    return false;
}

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
        presets_ = *paths::product("Presets");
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
    void double_click(int x, int y) {
        move(x, y);
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(display_, 1, True, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(60ms);
            XTestFakeButtonEvent(display_, 1, False, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(60ms);
        }
        std::this_thread::sleep_for(STEP);
    }
    void press(KeySym k, bool pressed) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    void key(KeySym k) {
        press(k, true);
        press(k, false);
    }
    void chord(std::initializer_list<KeySym> modifiers, KeySym k) {
        for (const KeySym m : modifiers) press(m, true);
        key(k);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) press(*it, false);
    }
    // Waits up to `limit` for `done`: a sanitized build on a busy machine
    // may take a second or more per pass.
    template <class F>
    bool eventually(F&& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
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
    // The window's first drawn frame: input before it is lost, and a slow
    // build may take many seconds to draw it.
    bool first_frame_drawn(Window w) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            const test_support::Capture c = shot(w);
            if (c.count_other_than(c.pixel(0, 0)) > std::size_t{c.width} * c.height / 100) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Waits until a section header bar lies at `y`, in the fill of LOADED
    // PER OSC's, which never moves: the first passes draw with stand-in
    // fonts whose rows have other heights. The pointer leaves the headers,
    // whose fill brightens under it.
    bool header_at(Window w, int y) {
        move(1100, 700);
        const auto landed = [y](const test_support::Capture& c) {
            const std::uint32_t a = c.pixel(1100, INSPECTOR_Y);
            const std::uint32_t b = c.pixel(1100, static_cast<std::uint32_t>(y));
            for (int shift : {0, 8, 16}) {
                if (std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)) > 3) return false;
            }
            return true;
        };
        return landed(shot_until(w, landed));
    }
    // Captures until `pred` holds for one (a loaded machine draws late).
    template <typename Pred>
    test_support::Capture shot_until(Window w, Pred pred) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        test_support::Capture c = shot(w);
        while (!pred(c) && std::chrono::steady_clock::now() < until) c = shot(w);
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
    fs::path presets_;
    int wx_ = 0;
    int wy_ = 0;
};

TEST_F(ComposerStandaloneTest, DoubleClickNamesAllFourAndCrossDeletesOnSecondClick) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    // Listed before "steps": b first, then c.
    std::ofstream(scales_ / "b.scl") << "b\n1\n2/1\n";
    std::ofstream(scales_ / "c.scl") << "c\n1\n3/1\n";
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    ASSERT_TRUE(first_frame_drawn(*window)) << "the window stayed empty";
    Window child = 0;
    XTranslateCoordinates(display_, *window, XDefaultRootWindow(display_), 0, 0, &wx_, &wy_, &child);
    ASSERT_TRUE(header_at(*window, BIBLIOTHECA_Y)) << "the tables page is in place";

    // A double-click on "Pythagorean" applies it to all four oscillators:
    // the preset saved next carries the name on each.
    double_click(PAGE_X, PYTHAGOREAN_Y);
    const std::set<fs::path> before = presets_in(presets_);
    chord({XK_Control_L, XK_Shift_L}, XK_s);
    std::this_thread::sleep_for(500ms);
    click(SAVE_NAME_X, SAVE_NAME_Y);
    chord({XK_Control_L}, XK_a);
    for (const KeySym k : {XK_t, XK_u, XK_n, XK_e, XK_d}) key(k);
    click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
    std::optional<fs::path> saved;
    const bool written = eventually([&] {
        for (const fs::path& f : presets_in(presets_)) {
            if (!before.contains(f)) saved = f;
        }
        return saved.has_value();
    });
    if (!written) keep(shot(*window), "tabulae_standalone_no_save.png");
    ASSERT_TRUE(written) << "the preset was saved";
    const nlohmann::json engine = read_json(*saved)["engine"];
    ASSERT_TRUE(engine.is_object() && engine.contains("tuning_label")) << saved->string();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(engine["tuning_label"][i], "Pythagorean 12") << "OSC " << i + 1;
    click(PAGE_X, INSPECTOR_Y);
    move(1100, 700);
    keep(shot(*window), "tabulae_standalone_applied.png");
    click(PAGE_X, INSPECTOR_Y);

    // ✕, then a click elsewhere: the file stays, and the next ✕ only arms.
    click(PAGE_X, BIBLIOTHECA_Y);  // closed, so YOUR TABLES shows
    click(DELETE_X, FIRST_FILE_Y);
    move(1100, 700);
    const test_support::Capture armed = shot_until(*window, first_cross_armed);
    keep(armed, "tabulae_standalone_armed.png");
    ASSERT_TRUE(first_cross_armed(armed)) << "the first ✕ arms";
    click(PAGE_X, 60);
    ASSERT_FALSE(first_cross_armed(shot_until(*window, [](const auto& c) { return !first_cross_armed(c); })))
        << "a click elsewhere disarms";
    click(DELETE_X, FIRST_FILE_Y);
    ASSERT_TRUE(first_cross_armed(shot_until(*window, first_cross_armed))) << "the next ✕ arms";
    EXPECT_TRUE(fs::exists(scales_ / "b.scl")) << "a click elsewhere disarms, so that ✕ only armed";
    // ✕ twice deletes that file alone.
    click(DELETE_X, FIRST_FILE_Y);
    EXPECT_TRUE(eventually([&] { return !fs::exists(scales_ / "b.scl"); })) << "the second ✕ deletes";
    EXPECT_TRUE(fs::exists(scales_ / "c.scl"));
    EXPECT_TRUE(fs::exists(scales_ / "steps.scl"));
}

TEST_F(ComposerStandaloneTest, DragReordersEscapeClosesComposeReopens) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    ASSERT_TRUE(first_frame_drawn(*window)) << "the window stayed empty";
    Window child = 0;
    XTranslateCoordinates(display_, *window, XDefaultRootWindow(display_), 0, 0, &wx_, &wy_, &child);
    ASSERT_TRUE(header_at(*window, BIBLIOTHECA_Y)) << "the tables page is in place";
    click(1000, 267);  // closes BIBLIOTHECA TABVLARVM: YOUR TABLES comes up
    click(906, 347);   // ✎ on "steps"
    move(1100, 700);
    const test_support::Capture open = shot_until(*window, composer_shown);
    if (!composer_shown(open)) keep(open, "composer_standalone_not_open.png");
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
    click(950, 442);
    move(1100, 700);
    const test_support::Capture again = shot_until(*window, composer_shown);
    keep(again, "composer_standalone_reopened.png");
    EXPECT_TRUE(composer_shown(again)) << "the composer is back";
    click(464, 586);  // SAVE .SCL
    EXPECT_EQ(degrees_when(file, moved), moved);
}

}  // namespace
