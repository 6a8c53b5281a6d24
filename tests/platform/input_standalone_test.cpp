// The built standalone program under real XTest input on a private Xvfb: a
// fast typist's letters all reach a text field, also while every core is
// busy; the SAVE PRESET window takes the keyboard as a dialog does (Name
// focused on opening, Return saves, a click on the veil leaves the window
// working); a hover text shows for a pointer at rest on an idle editor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

class TextInputStandalone : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(write_prefs());
        const paths::ScopedTestRoots scoped(roots());
        presets_ = *paths::product("Presets");
    }
    void TearDown() override {
        program_.reset();
        StandaloneRig::TearDown();
    }

    // Starts the program, with the SAVE PRESET window open unless told
    // otherwise; its window has the keyboard.
    void start_program(bool is_saving = true) {
        program_ = start({is_saving ? "TSL2_TAB=salva" : "TSL2_TAB="});
        ASSERT_TRUE(program_);
        if (is_saving) {
            wait_shown("save_window", SAVE_BUTTON_X - 20, SAVE_BUTTON_Y - 6, SAVE_BUTTON_X + 20, SAVE_BUTTON_Y + 6, 40);
        } else {
            // The top bar's texts (Load, Save, Reset) drawn.
            wait_shown("top_bar", 700, 8, 1020, 30, 40);
        }
    }
    void stop_program() {
        if (!program_) return;
        stop(*program_);
        program_.reset();
    }

    // One key every 20 ms or so, each held 20 ms; a capital with Shift.
    void type_fast(std::string_view text) const { type(text, FAST_TYPIST); }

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

    fs::path presets_;
    std::unique_ptr<support::SpawnedProgram> program_;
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
        start_program();
        if (HasFatalFailure()) return;
        click(SAVE_NAME_X, SAVE_NAME_Y);
        {
            const CpuLoad load(c.is_loaded);
            type_fast(FORTY_LETTERS);
            // The program may still be working through the queue.
            std::this_thread::sleep_for(1s);
        }
        keep(shot(), std::string("text_input_typed_") + (c.is_loaded ? "loaded" : "quiet") + ".png");
        click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
        const std::optional<std::string> stem = wait_saved();
        ASSERT_TRUE(stem.has_value()) << "nothing was saved";
        EXPECT_EQ(*stem, FORTY_LETTERS) << "the letters that reached the Name field";
        stop_program();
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
        start_program();
        if (HasFatalFailure()) return;
        c.act();
        const std::optional<std::string> stem = wait_saved();
        if (!stem) keep(shot(), std::string("text_input_not_saved_") + c.saved_as + ".png");
        EXPECT_EQ(stem.value_or("(nothing saved)"), c.saved_as);
        stop_program();
        fs::remove_all(presets_);
    }
}

using HoverTextStandalone = TextInputStandalone;

// An idle editor runs no pass while the pointer rests; the hover text must
// show anyway once its delay is over.
TEST_F(HoverTextStandalone, ShowsForAPointerAtRest) {
    start_program(false);
    if (HasFatalFailure()) return;
    move(BLANK_X, BLANK_Y);
    std::this_thread::sleep_for(2s);
    const test_support::Capture before = shot();
    // One motion onto the button, then nothing.
    move(OPTIONS_X, OPTIONS_Y);
    const bool is_shown = eventually(
        [&] { return test_support::changed(before, shot(), HOVER_X0, HOVER_Y0, HOVER_X1, HOVER_Y1) > 200; });
    keep(shot(), "hover_text_at_rest.png");
    EXPECT_TRUE(is_shown) << "no hover text below the Options button";
    stop_program();
}

}  // namespace
