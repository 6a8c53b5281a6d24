// The built plug-in in the test host with its editor open on a private
// Xvfb: the host hears through clap_host_state.mark_dirty of every change
// to the saved state that its parameters do not carry (a route dropped with
// real pointer input, a preset loaded with Ctrl+O, a table imported with
// IMPORT WAV), always on its main thread, and never while the editor idles
// or when the host itself loads or saves the state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/wav_bytes.h"
#include "support/x11_fixture.h"

namespace {

namespace fs = std::filesystem;

// Places in the 1180 x 760 window, as the routing host test finds them.
constexpr int TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
constexpr int COLLAPSE_ALL_X = 245, COLLAPSE_ALL_Y = 146;
constexpr int MIX_X = 147, MIX_Y = 288;
constexpr int GAIN_X = 62, GAIN_Y = 363;
constexpr int MOD_TAB_X = 995, MOD_TAB_Y = 94;
constexpr int VEL_X = 898, VEL_Y = 186;
// The OSCILLATOR drawer's header with every drawer closed, and its IMPORT
// WAV button once it is open.
constexpr int OSCILLATOR_X = 147, OSCILLATOR_Y = 207;
constexpr int IMPORT_WAV_X = 72, IMPORT_WAV_Y = 307;

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// One sine cycle a frame, as a mono 32-bit float WAV.
std::string sine_cycle_wav() {
    std::vector<float> samples(2048);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.7f * static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(i) / 2048.0));
    }
    return test_support::float_wav(samples);
}

class StateDirtyThroughHost : public test_support::XTestEditorFixture {
protected:
    void SetUp() override {
        XTestEditorFixture::SetUp();
        if (HasFatalFailure()) return;
        test_support::isolate_preferences();
        root_ = fs::path(std::getenv("XDG_DATA_HOME")) / "state-dirty";
        // A file dialog that answers with the path in `choice_`.
        choice_ = root_ / "choice.txt";
        write_text(root_ / "bin" / "zenity", "#!/bin/sh\ncat '" + choice_.string() + "'\n");
        ::chmod((root_ / "bin" / "zenity").c_str(), 0755);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", ((root_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    void drag(int x0, int y0, int x1, int y1, int steps) {
        move(x0, y0);
        button(true);
        for (int i = 1; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            move(x0 + static_cast<int>((x1 - x0) * t), y0 + static_cast<int>((y1 - y0) * t));
        }
        run(3);
        button(false);
        run(8);
    }
    // Passes until the host has been told of a change (at most about 20 s),
    // then a few more so that a late second word would be counted too.
    void until_marked(int before) {
        (void)until([&] { return host_.dirty_marks() != before; });
        run(20);
    }

    fs::path root_, choice_;
};

TEST_F(StateDirtyThroughHost, EditsLoadsAndImportsMarkTheStateDirtyAndIdlingDoesNot) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open();
    click(TOUR_EXIT_X, TOUR_EXIT_Y);
    run(20);
    EXPECT_EQ(host_.dirty_marks(), 0) << "opening the editor changes nothing";

    // Idle: passes with the pointer over the editor, sound playing.
    move(600, 400);
    test_support::EventList on;
    on.note_on(0, 60, 0.8);
    run(120, &on);
    EXPECT_EQ(host_.dirty_marks(), 0) << "an idle editor changes nothing";

    // An edit: the VEL chip dropped on OSC 1's GAIN makes a route.
    click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    click(MIX_X, MIX_Y);
    click(MOD_TAB_X, MOD_TAB_Y);
    run(5);
    int before = host_.dirty_marks();
    drag(VEL_X, VEL_Y, GAIN_X, GAIN_Y, 12);
    until_marked(before);
    ASSERT_EQ(engine_state()["mod_matrix"][0]["source"], 8) << "the route was made";
    EXPECT_EQ(host_.dirty_marks(), before + 1) << "the route";

    // A preset loaded in the editor (Ctrl+O, the dialog picks it).
    nlohmann::json engine = engine_state();
    engine["quick"][0]["octave"] = 1;
    nlohmann::json preset;
    preset["format"] = "tesselune-preset";
    preset["version"] = 1;
    preset["meta"] = {{"name", "Octave"}};
    preset["engine"] = engine;
    preset["wavetables"] = nlohmann::json::array();
    const fs::path file = root_ / "Octave.tsl2";
    write_text(file, preset.dump());
    write_text(choice_, file.string() + "\n");
    before = host_.dirty_marks();
    move(640, 300);
    key(XK_Control_L, true);
    key(XK_o, true);
    key(XK_o, false);
    key(XK_Control_L, false);
    until_marked(before);
    ASSERT_EQ(engine_state()["quick"][0]["octave"], 1) << "the preset was applied";
    EXPECT_GT(host_.dirty_marks(), before) << "the preset load";

    // A table imported with IMPORT WAV.
    const fs::path wav = root_ / "Sine.wav";
    write_text(wav, sine_cycle_wav());
    write_text(choice_, wav.string() + "\n");
    click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    click(OSCILLATOR_X, OSCILLATOR_Y);
    run(5);
    before = host_.dirty_marks();
    click(IMPORT_WAV_X, IMPORT_WAV_Y);
    until_marked(before);
    ASSERT_EQ(engine_state()["quick"][0]["wavetable_idx"], 4) << "the table was imported and assigned";
    EXPECT_GT(host_.dirty_marks(), before) << "the import";

    // Idle again, then the host's own save and load: nothing to tell.
    before = host_.dirty_marks();
    move(600, 400);
    run(120);
    const std::string saved = *instance_->save_state();
    ASSERT_TRUE(instance_->load_state(test_support::blob_with_engine_state(
        saved, [](nlohmann::json& s) { s["quick"][0]["octave"] = -1; })));
    run(120);
    EXPECT_EQ(host_.dirty_marks(), before) << "idling, and the host's own save and load";
    EXPECT_EQ(host_.dirty_marks_off_main_thread(), 0);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
