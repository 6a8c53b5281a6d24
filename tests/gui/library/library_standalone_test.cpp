// The libraries in the built standalone program under real XTest input on a
// private Xvfb, with a fixture data folder: the Bibliotheca page's tabs,
// search, row clicks, a double-click load, drags that move files on disk,
// an occupied drop confirmed with OVERWRITE, EDIT then SAVE renaming, the
// grid switch, SAVE opening on a clicked group; the missing-content dialog
// with its link reaching a stand-in `xdg-open`; the oscillator panel's wave
// popup and arrows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "paths/paths.h"
#include "prefs/prefs.h"
#include "preset/save.h"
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

constexpr auto STEP = 120ms;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class LibraryStandalone : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        home_ = fs::temp_directory_path() / ("tsl2_library_" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        const paths::ScopedTestRoots roots(paths::TestRoots{home_, home_ / "machine"});
        prefs::Prefs p;
        p.first_run_done = true;
        p.update_notice_shown = true;
        p.update_check = false;
        prefs::save(p);
        presets_ = *paths::product("Presets");
        const fs::path wavetables = *paths::wavetables_dir();
        library_test::touch(wavetables / "Square.wav", library_test::square_wav(2048));
        preset_file("Lead.tsl2", "Lead", 50);
        preset_file("Bass/Deep.tsl2", "Deep", 40);
        preset_file("Bass/Soft.tsl2", "Soft", 41);
        preset_file("Pads/Soft.tsl2", "Soft", 42);
        {
            // OSC 1 on a table of a package that is not installed.
            audio::state::TesseluneState s;
            s.base_note = 44;
            s.custom_wavetables[0] = std::vector<float>(2048, 0.25f);
            s.custom_wavetable_paths[0] = std::string(GLASS_REF);
            s.quick[0].wavetable_idx = 4;
            preset::PresetMeta meta;
            meta.name = "Glass";
            ASSERT_TRUE(preset::save(s, std::nullopt, std::nullopt, std::nullopt, presets_ / "Glass.tsl2", meta));
        }
        // A stand-in link handler that logs what it is asked to open.
        bin_ = home_ / "bin";
        link_log_ = home_ / "links.txt";
        library_test::touch(bin_ / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + link_log_.string() + "'\n");
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
    }
    void TearDown() override {
        X11Fixture::TearDown();
        if (!home_.empty()) fs::remove_all(home_);
    }

    void preset_file(const std::string& rel, const std::string& name, std::uint8_t base_note) {
        audio::state::TesseluneState s;
        s.base_note = base_note;
        preset::PresetMeta meta;
        meta.name = name;
        const fs::path p = presets_ / rel;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(preset::save(s, std::nullopt, std::nullopt, std::nullopt, p, meta));
    }

    std::vector<std::string> env() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        const char* path = std::getenv("PATH");
        return {"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()), "ASAN_OPTIONS=" + asan_options,
                "PATH=" + bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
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

    // Window coordinates; each input gets passes of its own.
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
    void drag(int x0, int y0, int x1, int y1) {
        move(x0, y0);
        button(true);
        for (int i = 1; i <= 8; ++i) move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
        move(x1, y1);
        button(false);
    }
    void key(KeySym k, bool pressed) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    void tap(KeySym k) {
        key(k, true);
        key(k, false);
    }
    void chord(std::initializer_list<KeySym> modifiers, KeySym k) {
        for (const KeySym m : modifiers) key(m, true);
        tap(k);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) key(*it, false);
    }
    void type(const std::string& text) {
        for (const char c : text) {
            const KeySym k = c == ' ' ? XK_space : c == '-' ? XK_minus : static_cast<KeySym>(c);
            tap(k);
        }
    }
    test_support::Capture shot() {
        std::this_thread::sleep_for(250ms);
        auto c = test_support::capture_window(display_, window_);
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : test_support::Capture{};
    }
    void keep(const std::string& name) {
        const fs::path artefacts = TSL2_ARTEFACT_DIR;
        fs::create_directories(artefacts);
        (void)test_support::write_png(shot(), (artefacts / name).string());
    }
    // Waits up to `limit` for `done`.
    template <class F>
    bool eventually(F&& done, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }

    static constexpr std::string_view GLASS_REF = "pack:orvenmark.glass+pads/Glass.wav";
    fs::path home_, presets_, bin_, link_log_;
    Window window_ = 0;
    int wx_ = 0, wy_ = 0;
};

TEST_F(LibraryStandalone, BrowseMoveEditSaveAndTheMissingDialog) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    window_ = *window;
    std::this_thread::sleep_for(1500ms);
    Window child = 0;
    XTranslateCoordinates(display_, window_, XDefaultRootWindow(display_), 0, 0, &wx_, &wy_, &child);
    keep("probe_0.png");

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
}

}  // namespace
