// Presets with imported tables, loaded through the editor of the built
// plug-in in the test host (Ctrl+O with a stand-in file dialog) and heard:
// a preset naming a wavetable of a package that is not installed waits in
// the missing-content dialog, and after "Load anyway" its slot plays the
// neutral sine; a preset naming a square-wave WAV of the library plays odd
// harmonics only. A test build of the plug-in, which trusts the test signer
// key instead of the maker's, shows the package case to its end: once the
// package is installed, reloading the preset brings its table back.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

#include <nlohmann/json.hpp>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/fake_key.h"
#include "support/signal_probe.h"
#include "support/test_signer.h"
#include "support/wav_bytes.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ClapLibrary;
using test_support::PluginInstance;

constexpr int WINDOW_W = 1180, WINDOW_H = 760;
// "Load anyway" in the dialog centred on the 1180 x 760 window.
constexpr int LOAD_ANYWAY_X = 405, LOAD_ANYWAY_Y = 438;
constexpr std::int16_t KEY_A4 = 69;

// The data folder the plug-in uses in this process (set before it opens).
fs::path data_root() {
    test_support::isolate_preferences();
    const char* root = std::getenv("XDG_DATA_HOME");
    return root != nullptr ? fs::path(root) : fs::path();
}

// The test build of the plug-in (same code, the test signer key trusted).
const clap_plugin_factory_t& test_key_factory() {
    static const std::unique_ptr<ClapLibrary> opened = [] {
        test_support::isolate_preferences();
        auto lib = ClapLibrary::open(TSL2_TEST_KEY_CLAP);
        if (!lib) {
            ADD_FAILURE() << lib.error();
            std::abort();
        }
        return std::move(*lib);
    }();
    return *opened->factory();
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// One square cycle a frame, as a mono 32-bit float WAV.
std::string square_cycle_wav() {
    std::vector<float> samples(2048);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i < samples.size() / 2 ? 0.8f : -0.8f;
    return test_support::float_wav(samples);
}

// A preset whose OSC 1 plays slot 4, which holds the table `ref` names.
std::string preset_text(const nlohmann::json& engine, const std::string& name, const std::string& ref) {
    nlohmann::json e = engine;
    e["quick"][0]["wavetable_idx"] = 4;
    nlohmann::json file;
    file["format"] = "tesselune-preset";
    file["version"] = 1;
    file["meta"] = {{"name", name}};
    file["engine"] = e;
    file["wavetables"] = nlohmann::json::array({{{"slot", 4}, {"name", name}, {"ref", ref}}});
    return file.dump();
}

// Harmonics 1..8 of `x` in dB below the fundamental (index 0 is 0 dB).
std::vector<double> harmonics_db(const std::vector<float>& x, double f0) {
    const std::vector<float> w = test_support::windowed(x);
    const double fundamental = test_support::tone_amplitude(w, f0, test_support::HOST_RATE);
    std::vector<double> out;
    for (int k = 1; k <= 8; ++k) {
        const double a = test_support::tone_amplitude(w, f0 * k, test_support::HOST_RATE);
        out.push_back(20.0 * std::log10(std::max(a, 1e-12) / fundamental));
    }
    return out;
}

// Harmonics 2..8 of a sine all far below its fundamental.
void expect_sine(const std::vector<float>& heard) {
    const double f0 = test_support::zero_crossing_hz(heard, test_support::HOST_RATE);
    ASSERT_GT(f0, 400.0);
    ASSERT_LT(f0, 460.0);
    const std::vector<double> db = harmonics_db(heard, f0);
    for (std::size_t k = 1; k < db.size(); ++k) EXPECT_LT(db[k], -60.0) << "harmonic " << k + 1;
}

// A square's harmonics: odd ones falling as 1/n, even ones absent.
void expect_square(const std::vector<float>& heard) {
    const std::vector<double> db = harmonics_db(heard, test_support::zero_crossing_hz(heard, test_support::HOST_RATE));
    for (std::size_t k = 1; k < db.size(); ++k) {
        const int harmonic = static_cast<int>(k) + 1;
        if (harmonic % 2 == 0) {
            EXPECT_LT(db[k], -40.0) << "even harmonic " << harmonic;
        } else {
            // -9.5 dB for the third.
            EXPECT_NEAR(db[k], 20.0 * std::log10(1.0 / harmonic), 3.0) << "odd harmonic " << harmonic;
        }
    }
}

class LibraryThroughHost : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        root_ = data_root();
        ASSERT_FALSE(root_.empty());
        // No first-run tour over the window.
        write_text(root_ / "Orvenmark" / "Tesselune V2" / "preferences.json",
                   R"({"update_check":false,"bend_range":2,"first_run_done":true,"update_notice_shown":true})");
        // A file dialog that answers with the path in `choice_`.
        bin_ = root_ / "bin";
        choice_ = root_ / "choice.txt";
        write_text(bin_ / "zenity", "#!/bin/sh\ncat '" + choice_.string() + "'\n");
        ::chmod((bin_ / "zenity").c_str(), 0755);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        if (gui_ != nullptr) gui_->destroy(instance_->clap());
        instance_.reset();
        X11Fixture::TearDown();
    }

    void open(const clap_plugin_factory_t& factory = test_support::factory()) {
        instance_ = PluginInstance::create(factory, host_, test_support::PLUGIN_ID);
        ASSERT_TRUE(instance_ != nullptr && instance_->init());
        ASSERT_TRUE(instance_->activate(test_support::HOST_RATE, 1, 4096));
        ASSERT_TRUE(instance_->start_processing());
        gui_ = instance_->gui();
        ASSERT_NE(gui_, nullptr);
        parent_ = make_parent(0, 0, WINDOW_W, WINDOW_H);
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent_;
        ASSERT_TRUE(gui_->create(instance_->clap(), CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(gui_->set_parent(instance_->clap(), &window));
        ASSERT_TRUE(gui_->show(instance_->clap()));
        run(30);
    }
    void run(int rounds, const test_support::EventList* first = nullptr) {
        const test_support::EventList none;
        for (int i = 0; i < rounds; ++i) {
            instance_->fire_timers(host_);
            instance_->process(test_support::HOST_BLOCK, i == 0 && first != nullptr ? *first : none);
            const auto& out = instance_->output(0);
            heard_.insert(heard_.end(), out.begin(), out.begin() + test_support::HOST_BLOCK);
            std::this_thread::sleep_for(1ms);
        }
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        run(1);
    }
    void click(int x, int y) {
        move(x, y);
        for (const bool down : {true, false}) {
            XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
            XSync(display_, False);
            run(2);
        }
        run(1);
    }
    void key(KeySym sym, bool down) {
        test_support::fake_key(display_, XKeysymToKeycode(display_, sym), down);
        XSync(display_, False);
        run(1);
    }
    // Ctrl+O with the stand-in dialog answering `preset`; waits for the
    // worker that applies it.
    void open_preset(const fs::path& preset) {
        write_text(choice_, preset.string() + "\n");
        move(640, 300);
        key(XK_Control_L, true);
        key(XK_o, true);
        key(XK_o, false);
        key(XK_Control_L, false);
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(20ms);
            run(2);
        }
    }
    // A4 held for a while; the settled part of what it sounds.
    std::vector<float> hold_a4() {
        test_support::EventList on;
        on.note_on(0, KEY_A4, 0.9);
        heard_.clear();
        run(48, &on);
        std::vector<float> steady(heard_.end() - 32 * test_support::HOST_BLOCK, heard_.end());
        test_support::EventList off;
        off.note_off(0, KEY_A4, 0.0);
        run(16, &off);
        return steady;
    }
    void keep_shot(const std::string& name) {
        auto capture = test_support::capture_window(display_, parent_);
        ASSERT_TRUE(capture) << capture.error();
        fs::create_directories(TSL2_ARTEFACT_DIR);
        EXPECT_TRUE(test_support::write_png(*capture, std::string(TSL2_ARTEFACT_DIR) + "/" + name));
    }

    fs::path root_, bin_, choice_;
    test_support::TestHost host_;
    std::unique_ptr<PluginInstance> instance_;
    const clap_plugin_gui_t* gui_ = nullptr;
    Window parent_ = 0;
    std::vector<float> heard_;
};

TEST_F(LibraryThroughHost, MissingSlotPlaysASineAndALibrarySquareSoundsOddHarmonics) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open();
    const std::string blob = *instance_->save_state();
    const nlohmann::json engine =
        nlohmann::json::parse(test_support::blob_body(blob)["fields"]["plugin-state"].get<std::string>());
    const fs::path presets = root_ / "Orvenmark" / "Tesselune V2" / "Presets";
    const fs::path glass = presets / "Glass.tsl2";
    write_text(glass, preset_text(engine, "Glass", "pack:orvenmark.test.glass/Glass.wav"));
    write_text(root_ / "Orvenmark" / "Wavetables" / "Square.wav", square_cycle_wav());
    const fs::path square = presets / "Square.tsl2";
    write_text(square, preset_text(engine, "Square", "Square.wav"));

    // The package is not installed: the dialog holds the preset back.
    open_preset(glass);
    keep_shot("library_host_missing.png");
    click(LOAD_ANYWAY_X, LOAD_ANYWAY_Y);
    run(20);
    const nlohmann::json loaded =
        nlohmann::json::parse(test_support::blob_body(*instance_->save_state())["fields"]["plugin-state"].get<std::string>());
    ASSERT_EQ(loaded["quick"][0]["wavetable_idx"], 4) << "Load anyway applied the preset";
    EXPECT_EQ(loaded["custom_wavetable_paths"][0], "pack:orvenmark.test.glass/Glass.wav") << "the reference stays";

    expect_sine(hold_a4());

    // A library preset naming a square-wave WAV: odd harmonics only.
    open_preset(square);
    expect_square(hold_a4());
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

TEST_F(LibraryThroughHost, InstalledPackageBringsItsTableBack) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open(test_key_factory());
    const nlohmann::json engine =
        nlohmann::json::parse(test_support::blob_body(*instance_->save_state())["fields"]["plugin-state"].get<std::string>());
    const std::string ref = "pack:orvenmark.test.reed/Reed.wav";
    const fs::path reed = root_ / "Orvenmark" / "Tesselune V2" / "Presets" / "Reed.tsl2";
    write_text(reed, preset_text(engine, "Reed", ref));

    // Not installed yet: the dialog, then the slot's neutral sine.
    open_preset(reed);
    click(LOAD_ANYWAY_X, LOAD_ANYWAY_Y);
    run(20);
    const auto engine_state = [&] {
        return nlohmann::json::parse(
            test_support::blob_body(*instance_->save_state())["fields"]["plugin-state"].get<std::string>());
    };
    ASSERT_EQ(engine_state()["quick"][0]["wavetable_idx"], 4) << "Load anyway applied the preset";
    expect_sine(hold_a4());

    // Installed as a user would: the signed ".ovp" folder moved whole into
    // the Packages folder of the data folder.
    const fs::path staged = root_ / "download" / "Reed.ovp";
    write_text(staged / "manifest.json",
               R"({"ovp":1,"id":"orvenmark.test.reed","kind":"wavetables","targets":["tesselune-v2"],)"
               R"("title":"Reed","version":"1.0.0"})");
    write_text(staged / "content" / "Reed.wav", square_cycle_wav());
    ASSERT_TRUE(test_support::sign_with_test_key(staged));
    const fs::path packages = root_ / "Orvenmark" / "Packages";
    fs::create_directories(packages);
    fs::rename(staged, packages / "Reed.ovp");

    open_preset(reed);
    EXPECT_EQ(engine_state()["custom_wavetable_paths"][0], ref) << "the reference stays";
    expect_square(hold_a4());
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
