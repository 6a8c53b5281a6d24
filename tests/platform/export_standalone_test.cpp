// The EXPORT page and the bounce toast of the built standalone program under
// real XTest input on a private Xvfb: a recording (TSL2_RECORD) leaves the
// prompt; VIDEO "1024" is in preferences.json at once; BOUNCE shows its
// progress and then its notice with the new MP4 written; a second bounce
// cancelled with ✕ (over the Options window) writes nothing; a row's ✕ twice deletes the take and
// leaves its videos.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_theme/theme.h"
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

constexpr auto STEP = 150ms;

// Positions in the 1180 × 760 window. The faces of the toast differ in width:
// the prompt about 360 points, the progress 180, "BOUNCE complete ✓ · name"
// 240, "BOUNCE cancelled" 90.
constexpr int TOAST_CENTRE_X = 590;
constexpr int TOAST_FILL_Y = 47;  // between the toast's top edge and its text
constexpr int TOAST_ROW_Y = 59;
constexpr int PROMPT_BOUNCE_X = 684;
constexpr int PROGRESS_CANCEL_X = 659;  // while it says "measuring…"
constexpr int EXPORT_TAB_X = 228, EXPORT_TAB_Y = 171;
constexpr int VIDEO_1024_X = 365, VIDEO_1024_Y = 243;
constexpr int ROW0_Y = 414;  // the first take, with the bounce notes above
constexpr int ROW_BOUNCE_X = 929, ROW_DELETE_X = 970;

std::size_t lines_with(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(text) ? 1 : 0;
    return n;
}

std::vector<fs::path> files_in(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == extension) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The width of the toast: the run of its fill colour on a row through its
// top, around the window's middle; 0 when no toast shows there.
int toast_width(const test_support::Capture& c, std::uint32_t fill) {
    if ((c.pixel(TOAST_CENTRE_X, TOAST_FILL_Y) & 0xFFFFFF) != fill) return 0;
    int left = TOAST_CENTRE_X;
    int right = TOAST_CENTRE_X;
    while (left > 0 && (c.pixel(static_cast<std::uint32_t>(left - 1), TOAST_FILL_Y) & 0xFFFFFF) == fill) --left;
    while (right < 1179 && (c.pixel(static_cast<std::uint32_t>(right + 1), TOAST_FILL_Y) & 0xFFFFFF) == fill) ++right;
    return right - left + 1;
}

class ExportStandaloneTest : public test_support::X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        home_ = fs::temp_directory_path() / ("tsl2_export_" + std::to_string(getpid()));
        fs::create_directories(home_);
        const paths::ScopedTestRoots roots(paths::TestRoots{home_, home_ / "machine"});
        prefs::Prefs p;
        p.first_run_done = true;
        p.update_notice_shown = true;
        p.update_check = false;
        p.video_size = 2048;
        p.keep_bounce_data = true;
        prefs::save(p);
    }
    void TearDown() override {
        X11Fixture::TearDown();
        if (!home_.empty()) fs::remove_all(home_);
    }

    std::vector<std::string> env() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        // The reveal's xdg-open is a no-op here.
        return {"XDG_DATA_HOME=" + home_.string(), "HOME=" + home_.string(),
                "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()), "ASAN_OPTIONS=" + asan_options,
                "TSL2_RECORD=1", "PATH=" + (home_ / "bin").string() + ":" + std::getenv("PATH")};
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
    void key(KeySym k, bool pressed) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), pressed ? True : False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(STEP);
    }
    void open_options() {
        key(XK_Control_L, true);
        key(XK_comma, true);
        key(XK_comma, false);
        key(XK_Control_L, false);
        std::this_thread::sleep_for(800ms);
    }
    void escape() {
        key(XK_Escape, true);
        key(XK_Escape, false);
        std::this_thread::sleep_for(400ms);
    }
    test_support::Capture shot() {
        std::this_thread::sleep_for(200ms);
        auto c = test_support::capture_window(display_, window_);
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : test_support::Capture{};
    }
    // Waits until the toast's width satisfies `ok`; the last width seen.
    template <class Ok>
    int wait_toast(std::uint32_t fill, Ok ok, int tries = 60) {
        int w = 0;
        for (int i = 0; i < tries; ++i) {
            w = toast_width(shot(), fill);
            if (ok(w)) break;
        }
        return w;
    }
    prefs::Prefs saved_prefs() const {
        const paths::ScopedTestRoots roots(paths::TestRoots{home_, home_ / "machine"});
        return prefs::load();
    }

    fs::path home_;
    Window window_ = 0;
    int wx_ = 0, wy_ = 0;
};

TEST_F(ExportStandaloneTest, RecordBounceCancelAndDeleteThroughTheExportPage) {
    // A silent xdg-open: the videos are not opened on the test machine.
    fs::create_directories(home_ / "bin");
    {
        std::ofstream script(home_ / "bin" / "xdg-open");
        script << "#!/bin/sh\nexit 0\n";
    }
    fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
    const fs::path out = home_ / "stdout.txt";
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy"}, env(), out.string());
    ASSERT_TRUE(p.started());
    const std::optional<Window> window = find_window(20s);
    ASSERT_TRUE(window.has_value()) << p.err();
    window_ = *window;
    Window child = 0;
    XTranslateCoordinates(display_, window_, XDefaultRootWindow(display_), 0, 0, &wx_, &wy_, &child);
    move(1100, 700);

    // The recording of TSL2_RECORD ends after a second and leaves the prompt.
    for (int i = 0; i < 300 && lines_with(out, "RECORD salvato: ") < 1; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(lines_with(out, "RECORD salvato: "), 1u) << p.err();
    const fs::path snapshots = home_ / "Orvenmark" / "Tesselune V2" / "Snapshots";
    const std::vector<fs::path> takes = files_in(snapshots / "Takes", ".take");
    ASSERT_EQ(takes.size(), 1u);
    const std::string stem = takes[0].stem().string();
    std::this_thread::sleep_for(500ms);
    // The toast's fill: the default palette's dark fill.
    const gui::Color32 c = gui_theme::AUREO.bg_widget;
    const std::uint32_t fill = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    const int prompt_width = wait_toast(fill, [](int w) { return w > 330; }, 20);
    EXPECT_GT(prompt_width, 330) << "the prompt's question and its two buttons";

    // EXPORT: VIDEO 1024 is in the preferences file at once.
    open_options();
    click(EXPORT_TAB_X, EXPORT_TAB_Y);
    click(VIDEO_1024_X, VIDEO_1024_Y);
    // Written in the frame of the click; a loaded machine may draw it late.
    for (int i = 0; i < 40 && saved_prefs().video_size != 1024u; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(saved_prefs().video_size, 1024u);
    escape();

    // The prompt's BOUNCE renders the take at the size chosen now.
    click(PROMPT_BOUNCE_X, TOAST_ROW_Y);
    move(1100, 700);
    const int progress_width = wait_toast(fill, [](int w) { return w > 150 && w < 215; }, 20);
    EXPECT_GT(progress_width, 150) << "the progress face";
    EXPECT_LT(progress_width, 215);
    for (int i = 0; i < 1200 && lines_with(out, "BOUNCE salvato: ") < 1; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(lines_with(out, "BOUNCE salvato: "), 1u) << p.err();
    const fs::path bounced = snapshots / (stem + "_1024.mp4");
    EXPECT_TRUE(fs::exists(bounced));
    const int complete_width = wait_toast(fill, [](int w) { return w >= 220 && w < 330; }, 20);
    EXPECT_GE(complete_width, 220) << "BOUNCE complete ✓ with the file's name";
    EXPECT_LT(complete_width, 330);
    const auto bounced_time = fs::last_write_time(bounced);

    // A second bounce from the takes list, cancelled at once with ✕: the
    // first bounce's file stays as it was and nothing else is written.
    std::this_thread::sleep_for(6500ms);  // the notice goes
    open_options();
    click(ROW_BOUNCE_X, ROW0_Y);
    // The toast lies above the Options window and its veil.
    click(PROGRESS_CANCEL_X, TOAST_ROW_Y);
    move(1100, 700);
    const int cancelled_width = wait_toast(fill, [](int w) { return w > 0 && w < 150; }, 40);
    EXPECT_GT(cancelled_width, 0) << "BOUNCE cancelled";
    EXPECT_LT(cancelled_width, 150);
    EXPECT_EQ(lines_with(out, "BOUNCE salvato: "), 1u);
    EXPECT_EQ(fs::last_write_time(bounced), bounced_time);
    EXPECT_TRUE(files_in(snapshots, ".part").empty());

    // The row's ✕ twice deletes the take; both videos stay.
    open_options();
    click(ROW_DELETE_X, ROW0_Y);
    EXPECT_TRUE(fs::exists(takes[0]));
    click(ROW_DELETE_X, ROW0_Y);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(takes[0]));
    EXPECT_TRUE(fs::exists(snapshots / (stem + ".mp4")));
    EXPECT_TRUE(fs::exists(bounced));

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30s), 0) << p.err();
}

}  // namespace
