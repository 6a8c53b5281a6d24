// The built standalone program under real XTest input on a private Xvfb: a
// fast typist's letters all reach a text field, also while every core is
// busy; the SAVE PRESET window takes the keyboard as a dialog does (Name
// focused on opening, Return saves, a click on the veil leaves the window
// working); a hover text shows for a pointer at rest on an idle editor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.h"
#include "prefs/prefs.h"
#include "support/spawned_program.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::SpawnedProgram;

// The SAVE PRESET window in the 1180 x 760 window, with no file at its
// target (no OVERWRITE line).
constexpr int SAVE_NAME_X = 616, SAVE_NAME_Y = 281;
constexpr int SAVE_BUTTON_X = 457, SAVE_BUTTON_Y = 451;
constexpr int SAVE_DESCRIPTION_X = 616, SAVE_DESCRIPTION_Y = 405;
// The top bar's Options button, whose hover text shows below it, and a
// blank of the top bar.
constexpr int OPTIONS_X = 1033, OPTIONS_Y = 19;
constexpr int HOVER_X0 = 860, HOVER_Y0 = 34, HOVER_X1 = 1180, HOVER_Y1 = 80;
constexpr int BLANK_X = 640, BLANK_Y = 20;
// Places on the veil, outside the window: a blank of the top bar, and a
// panel the editor makes after the veil (ImGui would find it first).
constexpr int VEIL_X = 640, VEIL_Y = 20;
constexpr int LATE_PANEL_X = 150, LATE_PANEL_Y = 650;

// 40 letters, capitals among them (typed with Shift).
constexpr std::string_view FORTY_LETTERS = "TheQuickBrownFoxJumpsOverTheLazyDogTwice";
static_assert(FORTY_LETTERS.size() == 40);

class TextInputStandalone : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST";
        static std::atomic<int> counter{0};
        home_ = fs::temp_directory_path() / ("tsl2_text_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(home_);
        fs::create_directories(home_);
        const paths::ScopedTestRoots roots(paths::TestRoots{home_, home_ / "machine"});
        prefs::Prefs p;
        p.first_run_done = true;
        p.update_notice_shown = true;
        p.update_check = false;
        prefs::save(p);
        presets_ = *paths::product("Presets");
    }
    void TearDown() override {
        program_.reset();
        X11Fixture::TearDown();
        if (!home_.empty()) fs::remove_all(home_);
    }

    // Starts the program, with the SAVE PRESET window open unless told
    // otherwise, and gives its window the keyboard.
    void start(bool is_saving = true) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        program_ = std::make_unique<SpawnedProgram>(
            TSL2_STANDALONE_PROGRAM, std::vector<std::string>{"--backend", "dummy"},
            std::vector<std::string>{"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                                     "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()),
                                     "ASAN_OPTIONS=" + asan_options, is_saving ? "TSL2_TAB=salva" : "TSL2_TAB="});
        ASSERT_TRUE(program_->started());
        const std::optional<Window> window = find_window(30s);
        ASSERT_TRUE(window.has_value()) << "no window titled Tesselune V2\n" << program_->err();
        window_ = *window;
        Window child = 0;
        XTranslateCoordinates(display_, window_, XDefaultRootWindow(display_), 0, 0, &wx_, &wy_, &child);
        if (is_saving) {
            ASSERT_TRUE(eventually([&] { return ink(SAVE_BUTTON_X - 20, SAVE_BUTTON_Y - 6, SAVE_BUTTON_X + 20, SAVE_BUTTON_Y + 6) > 40; }, 30s))
                << "the SAVE PRESET window did not show";
        } else {
            // The top bar's texts (Load, Save, Reset) drawn.
            ASSERT_TRUE(eventually([&] { return ink(700, 8, 1020, 30) > 40; }, 30s)) << "the top bar did not show";
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(300ms);
    }
    void stop() {
        if (!program_) return;
        program_->signal(SIGTERM);
        EXPECT_EQ(program_->wait_exit(30s), 0) << program_->err();
        program_.reset();
    }

    std::optional<Window> find_window(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Window root = 0, parent = 0;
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

    // Window coordinates; a click at a human pace.
    void click(int x, int y) const {
        XTestFakeMotionEvent(display_, -1, wx_ + x, wy_ + y, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(120ms);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(60ms);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(200ms);
    }
    void move(int x, int y) const {
        XTestFakeMotionEvent(display_, -1, wx_ + x, wy_ + y, CurrentTime);
        XSync(display_, False);
    }
    void key(KeySym k, bool pressed) const {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), pressed ? True : False, CurrentTime);
        XSync(display_, False);
    }
    // One key every 20 ms or so, each held 20 ms; a capital with Shift.
    void type_fast(std::string_view text) const {
        for (const char c : text) {
            const bool is_capital = c >= 'A' && c <= 'Z';
            const KeySym k = is_capital ? static_cast<KeySym>(c - 'A' + 'a') : static_cast<KeySym>(c);
            if (is_capital) key(XK_Shift_L, true);
            key(k, true);
            std::this_thread::sleep_for(20ms);
            key(k, false);
            if (is_capital) key(XK_Shift_L, false);
        }
    }
    void tap(KeySym k) const {
        key(k, true);
        std::this_thread::sleep_for(30ms);
        key(k, false);
        std::this_thread::sleep_for(150ms);
    }

    // Light pixels (text, the gold button) in a box of the window.
    int ink(int x0, int y0, int x1, int y1) const {
        const auto c = test_support::capture_window(display_, window_);
        if (!c) return 0;
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t p = c->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                const int sum = static_cast<int>((p >> 16) & 255) + static_cast<int>((p >> 8) & 255) +
                                static_cast<int>(p & 255);
                if (sum > 300) ++n;
            }
        }
        return n;
    }
    void keep(const std::string& name) const {
        const fs::path artefacts = TSL2_ARTEFACT_DIR;
        fs::create_directories(artefacts);
        if (auto c = test_support::capture_window(display_, window_)) {
            (void)test_support::write_png(*c, (artefacts / name).string());
        }
    }
    template <class F>
    static bool eventually(F&& done, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }

    // The stems of the presets saved so far.
    std::set<std::string> saved() const {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(presets_, ec)) {
            if (e.path().extension() == ".tsl2") out.insert(e.path().stem().string());
        }
        return out;
    }
    // Waits for a preset to be saved and returns its stem.
    std::optional<std::string> wait_saved() const {
        std::set<std::string> now;
        if (!eventually([&] { return !(now = saved()).empty(); })) return std::nullopt;
        return *now.begin();
    }

    fs::path home_, presets_;
    std::unique_ptr<SpawnedProgram> program_;
    Window window_ = 0;
    int wx_ = 0, wy_ = 0;
};

// Busy threads on every core while alive: the program competes for time.
class CpuLoad {
public:
    explicit CpuLoad(bool is_on) {
        if (!is_on) return;
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            threads_.emplace_back([](std::stop_token stop) {
                volatile std::uint64_t x = 1;
                while (!stop.stop_requested()) x = x * 6364136223846793005ull + 1;
            });
        }
    }

private:
    std::vector<std::jthread> threads_;
};

TEST_F(TextInputStandalone, FastTypingKeepsEveryLetter) {
    struct Case {
        const char* name;
        bool is_loaded;
    };
    for (const Case& c : {Case{"quiet", false}, Case{"every core busy", true}}) {
        SCOPED_TRACE(c.name);
        start();
        if (HasFatalFailure()) return;
        click(SAVE_NAME_X, SAVE_NAME_Y);
        {
            const CpuLoad load(c.is_loaded);
            type_fast(FORTY_LETTERS);
            // The program may still be working through the queue.
            std::this_thread::sleep_for(1s);
        }
        keep(std::string("text_input_typed_") + (c.is_loaded ? "loaded" : "quiet") + ".png");
        click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
        const std::optional<std::string> stem = wait_saved();
        ASSERT_TRUE(stem.has_value()) << "nothing was saved";
        EXPECT_EQ(*stem, FORTY_LETTERS) << "the letters that reached the Name field";
        stop();
        fs::remove_all(presets_);
    }
}

TEST_F(TextInputStandalone, SavePresetWindowKeepsTheKeyboard) {
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* saved_as;
    };
    const Case cases[] = {
        {"Name has the keyboard on opening and Return saves",
         [this] {
             type_fast("Alpha");
             tap(XK_Return);
         },
         "Alpha"},
        {"a click outside leaves the window's fields and SAVE working",
         [this] {
             click(VEIL_X, VEIL_Y);
             click(LATE_PANEL_X, LATE_PANEL_Y);
             click(SAVE_NAME_X, SAVE_NAME_Y);
             type_fast("Beta");
             click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
         },
         "Beta"},
        {"typing goes on after a click outside",
         [this] {
             type_fast("Ga");
             click(VEIL_X, VEIL_Y);
             type_fast("m");
             click(LATE_PANEL_X, LATE_PANEL_Y);
             type_fast("ma");
             tap(XK_Return);
         },
         "Gamma"},
        {"Return in Description makes a new line, not a save",
         [this] {
             type_fast("Delta");
             click(SAVE_DESCRIPTION_X, SAVE_DESCRIPTION_Y);
             type_fast("x");
             tap(XK_Return);
             std::this_thread::sleep_for(1500ms);
             EXPECT_TRUE(saved().empty()) << "saved from the Description field";
             click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
         },
         "Delta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (HasFatalFailure()) return;
        c.act();
        const std::optional<std::string> stem = wait_saved();
        if (!stem) keep(std::string("text_input_not_saved_") + c.saved_as + ".png");
        EXPECT_EQ(stem.value_or("(nothing saved)"), c.saved_as);
        stop();
        fs::remove_all(presets_);
    }
}

using HoverTextStandalone = TextInputStandalone;

// An idle editor runs no pass while the pointer rests; the hover text must
// show anyway once its delay is over.
TEST_F(HoverTextStandalone, ShowsForAPointerAtRest) {
    start(false);
    if (HasFatalFailure()) return;
    move(BLANK_X, BLANK_Y);
    std::this_thread::sleep_for(2s);
    const auto before = test_support::capture_window(display_, window_);
    ASSERT_TRUE(before.has_value());
    // One motion onto the button, then nothing.
    move(OPTIONS_X, OPTIONS_Y);
    const auto changed = [&] {
        const auto now = test_support::capture_window(display_, window_);
        if (!now) return 0;
        int n = 0;
        for (int y = HOVER_Y0; y < HOVER_Y1; ++y) {
            for (int x = HOVER_X0; x < HOVER_X1; ++x) {
                const auto px = static_cast<std::uint32_t>(x), py = static_cast<std::uint32_t>(y);
                if ((now->pixel(px, py) & 0xFFFFFF) != (before->pixel(px, py) & 0xFFFFFF)) ++n;
            }
        }
        return n;
    };
    const bool is_shown = eventually([&] { return changed() > 200; }, 20s);
    keep("hover_text_at_rest.png");
    EXPECT_TRUE(is_shown) << "no hover text below the Options button";
    stop();
}

}  // namespace
