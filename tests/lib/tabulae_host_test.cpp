// The built plug-in in the test host with its editor open on the tables
// page (Tabulæ), driven by real pointer input (XTest) on a private Xvfb and
// heard through the host: a double-click on a built-in table names all four
// oscillators and retunes the strip, JUST → ROOT, an Osc Fixed oscillator
// that ignores tables until "Release to scale", and the two-click delete of
// a scale file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "paths/paths.h"
#include "support/clap_host.h"
#include "support/signal_probe.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::PluginInstance;
namespace fs = std::filesystem;

// Places in the 1180 x 760 window.
constexpr int TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
constexpr int PAGE_X = 900;  // the right panel's tables page, left column of its lists
constexpr int PYTHAGOREAN_Y = 313;
constexpr int BIBLIOTHECA_Y = 267;  // its section header
constexpr int DELETE_X = 886, FIRST_FILE_Y = 347;
constexpr int JUST_X = 900, JUST_Y = 601;
constexpr int RELEASE_X = 907, RELEASE_Y = 559;
constexpr int STUDIUM_X = 1049, STUDIUM_Y = 144;
// In the tuning room window: the card "Om · the year in octaves".
constexpr int OM_X = 178, OM_Y = 449;
constexpr int FIRST_KEY_X = 478, LAST_KEY_X = 529, KEYS_Y = 371;
constexpr int OSC2_X = 497, OSC3_X = 541, OSC4_X = 585, OSCS_Y = 399;
constexpr int APPLY_X = 484, APPLY_Y = 428;
// The key strip: 13-point keys from x = 22.
constexpr int KEY_Y = 725;
int key_x(int key) { return 22 + key * 13 + 6; }

class TabulaeThroughHost : public test_support::XTestEditorFixture {
protected:
    void SetUp() override {
        XTestEditorFixture::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("TSL2_TAB", "tab", 1);
        test_support::isolate_preferences();
        scales_ = fs::path(std::getenv("XDG_DATA_HOME")) / paths::COMPANY_FOLDER / "Scales";
        fs::create_directories(scales_);
        std::ofstream(scales_ / "b.scl") << "b\n1\n2/1\n";
        std::ofstream(scales_ / "c.scl") << "c\n1\n3/1\n";
    }
    // A person's clicks: a double-click's presses 60 ms apart, however
    // long the editor's passes take (the toolkit times them on the
    // server's stamps, not on passes).
    void click(int x, int y, int times = 1) {
        move(x, y);
        for (int i = 0; i < times; ++i) {
            if (i > 0) std::this_thread::sleep_for(60ms);
            XTestFakeButtonEvent(display_, 1, True, CurrentTime);
            XTestFakeButtonEvent(display_, 1, False, CurrentTime);
            XSync(display_, False);
        }
        run(2 * times + 2);
    }
    // A click into a number field, then straight away the digits and
    // Return, as a quick typist does: the field keeps every letter.
    void type_into(int x, int y, const std::string& digits) {
        click(x, y);
        for (const char d : digits) type(XK_0 + (d - '0'));
        type(XK_Return);
    }
    // Holds a key of the strip and gives the pitch heard once it settled.
    double hold(int key) {
        move(key_x(key), KEY_Y);
        button(true);
        heard_.clear();
        run(24);
        const std::vector<float> steady(heard_.end() - 14 * test_support::HOST_BLOCK, heard_.end());
        button(false);
        run(12);
        return test_support::zero_crossing_hz(steady, test_support::HOST_RATE);
    }
    // The editor opened past the tour.
    void open(const std::string& blob = {}) {
        XTestEditorFixture::open(blob);
        if (HasFatalFailure()) return;
        click(TOUR_EXIT_X, TOUR_EXIT_Y);
    }
    void TearDown() override {
        XTestEditorFixture::TearDown();
        ::unsetenv("TSL2_TAB");
    }

    fs::path scales_;
};

TEST_F(TabulaeThroughHost, TablesRetuneWhatTheStripPlays) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open();
    keep("tabulae_host_start.png");
    EXPECT_NEAR(hold(60), 256.87, 0.05) << "12-TET at A4 = 432";

    click(PAGE_X, PYTHAGOREAN_Y, 2);
    const nlohmann::json s = engine_state();
    ASSERT_TRUE(s.contains("tuning_label")) << s.dump().substr(0, 400);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s["tuning_label"][i], "Pythagorean 12") << i;
    EXPECT_NEAR(hold(60), 256.00, 0.05) << "Pythagorean at A4 = 432";

    click(JUST_X, JUST_Y);
    EXPECT_NEAR(hold(64), 324.00, 0.05) << "JUST \u2192 ROOT: a 5/4 above 259.2";
}

TEST_F(TabulaeThroughHost, TheSecondClickOnTheSameCrossDeletes) {
    open();
    click(PAGE_X, BIBLIOTHECA_Y);  // closed, so YOUR TABLES shows
    keep("tabulae_host_files.png");
    // ✕, then a click elsewhere: the file stays, and the next ✕ only arms.
    click(DELETE_X, FIRST_FILE_Y);
    click(PAGE_X, 60);
    click(DELETE_X, FIRST_FILE_Y);
    EXPECT_TRUE(fs::exists(scales_ / "b.scl"));
    // ✕ twice deletes.
    click(DELETE_X, FIRST_FILE_Y);
    EXPECT_FALSE(fs::exists(scales_ / "b.scl"));
    EXPECT_TRUE(fs::exists(scales_ / "c.scl"));
}

TEST_F(TabulaeThroughHost, AnOscFixedOscillatorIgnoresTablesUntilReleased) {
    std::string blob;
    {
        auto plain = PluginInstance::create(test_support::factory(), host_, test_support::PLUGIN_ID);
        ASSERT_TRUE(plain != nullptr && plain->init());
        blob = test_support::blob_with_engine_state(*plain->save_state(), [](nlohmann::json& s) {
            s["quick"][0]["frequency_override"] = 300.0;
            s["quick"][0]["fixed"] = true;
        });
    }
    open(blob);
    EXPECT_NEAR(hold(60), 300.0, 0.05) << "locked";
    click(PAGE_X, PYTHAGOREAN_Y, 2);
    EXPECT_NEAR(hold(60), 300.0, 0.05) << "a table does not reach a locked oscillator";
    keep("tabulae_host_release.png");
    click(RELEASE_X, RELEASE_Y);
    EXPECT_NEAR(hold(60), 256.00, 0.05) << "released to the Pythagorean table";
}

TEST_F(TabulaeThroughHost, ACardOverAKeyRangeRetunesOnlyThoseKeys) {
    open();
    click(STUDIUM_X, STUDIUM_Y);
    click(OM_X, OM_Y);
    // Keys 69 to 72, OSC 1 alone.
    type_into(FIRST_KEY_X, KEYS_Y, "69");
    type_into(LAST_KEY_X, KEYS_Y, "72");
    for (const int x : {OSC2_X, OSC3_X, OSC4_X}) click(x, OSCS_Y);
    keep("tabulae_host_studium.png");
    click(APPLY_X, APPLY_Y);
    // What was typed, read back: the applied table names its keys.
    const nlohmann::json s = engine_state();
    ASSERT_TRUE(s.contains("tuning_label")) << s.dump().substr(0, 400);
    EXPECT_EQ(s["tuning_label"][0].get<std::string>(), "Om \u00B7 the year in octaves \u00B7 69\u201372");
    click(STUDIUM_X, STUDIUM_Y);  // closes the window again
    EXPECT_NEAR(hold(70), 272.20, 0.05) << "one tone in every octave from 136.10 Hz";
    EXPECT_NEAR(hold(68), 407.75, 0.05) << "a key outside the range keeps 12-TET";
}

}  // namespace
