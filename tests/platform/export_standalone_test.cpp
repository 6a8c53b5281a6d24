// The EXPORT page and the bounce toast of the built standalone program under
// real XTest input on a private Xvfb: a recording (TSL2_RECORD) leaves the
// prompt; VIDEO "1024" is in preferences.json at once; BOUNCE shows its
// progress and then its notice with the new MP4 written; a second bounce
// cancelled with ✕ (over the Options window) writes nothing; a row's ✕ twice deletes the take and
// leaves its videos. A recording that got no picture says so in the toast;
// a take that declares a rate no engine runs fails its bounce with the reason
// in the toast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/text_contrast.h"
#include "gui_theme/theme.h"
#include "support/bounded_child.h"
#include "support/palettes.h"
#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Capture;
using test_support::red_in;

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
constexpr int RECORD_X = 819, RECORD_Y = 97;  // the view header's RECORD, left of SNAPSHOT
// The EXPORT page's first two headings (their text, left of their rules), a
// place of the Options window's bare fill, and where the pointer rests in it.
constexpr int HEADING_X0 = 290, PHOTO_HEADING_X1 = 364, VIDEO_HEADING_X1 = 352;
constexpr int PHOTO_HEADING_Y = 136, VIDEO_HEADING_Y = 219;
constexpr int OPTIONS_FILL_X = 240, OPTIONS_FILL_Y = 600;
constexpr int OPTIONS_REST_X = 700, OPTIONS_REST_Y = 650;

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

class ExportStandaloneTest : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(write_prefs([](prefs::Prefs& p) {
            p.video_size = 2048;
            p.keep_bounce_data = true;
        }));
    }

    // A folder holding a silent xdg-open, for the front of PATH: the videos
    // are not opened on the test machine, and an opener that cannot be
    // started is not told in the window either.
    fs::path silent_opener() const {
        const fs::path bin = home_ / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        return bin;
    }
    // Options (Ctrl+,), waited for by the gold of its chosen tab.
    void open_options() {
        chord({XK_Control_L}, XK_comma);
        wait_shown("options", EXPORT_TAB_X - 45, EXPORT_TAB_Y - 55, EXPORT_TAB_X + 45, EXPORT_TAB_Y + 55, 1000);
    }
    // Waits until the toast's width satisfies `ok`; the last width seen.
    template <class Ok>
    int wait_toast(std::uint32_t fill, Ok ok) {
        return toast_width(shot_until([&](const Capture& c) { return ok(toast_width(c, fill)); }), fill);
    }
};

TEST_F(ExportStandaloneTest, RecordBounceCancelAndDeleteThroughTheExportPage) {
    const fs::path out = home_ / "stdout.txt";
    const auto p = start({"TSL2_RECORD=1", "PATH=" + silent_opener().string() + ":" + std::getenv("PATH")}, out.string());
    ASSERT_TRUE(p);
    move(1100, 700);

    // The recording of TSL2_RECORD ends after a second and leaves the prompt.
    ASSERT_TRUE(eventually([&] { return lines_with(out, "RECORD salvato: ") >= 1; })) << p->err();
    EXPECT_EQ(lines_with(out, "RECORD salvato: "), 1u);
    const fs::path snapshots = home_ / "Orvenmark" / "Tesselune V2" / "Snapshots";
    const std::vector<fs::path> takes = files_in(snapshots / "Takes", ".take");
    ASSERT_EQ(takes.size(), 1u);
    const std::string stem = takes[0].stem().string();
    // The toast's fill: the default palette's dark fill.
    const gui::Color32 c = gui_theme::AUREO.bg_widget;
    const std::uint32_t fill = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    const int prompt_width = wait_toast(fill, [](int w) { return w > 330; });
    EXPECT_GT(prompt_width, 330) << "the prompt's question and its two buttons";

    // EXPORT: VIDEO 1024 is in the preferences file at once.
    open_options();
    click(EXPORT_TAB_X, EXPORT_TAB_Y);
    click(VIDEO_1024_X, VIDEO_1024_Y);
    EXPECT_TRUE(eventually([&] { return saved_prefs().video_size == 1024u; })) << "VIDEO 1024 saved";
    tap(XK_Escape);

    // The prompt's BOUNCE renders the take at the size chosen now.
    click(PROMPT_BOUNCE_X, TOAST_ROW_Y);
    move(1100, 700);
    const int progress_width = wait_toast(fill, [](int w) { return w > 150 && w < 215; });
    EXPECT_GT(progress_width, 150) << "the progress face";
    EXPECT_LT(progress_width, 215);
    // Every frame drawn at 1024 in software and encoded: minutes, not
    // seconds, under a sanitizer or beside busy loops on two cores.
    ASSERT_TRUE(eventually([&] { return lines_with(out, "BOUNCE salvato: ") >= 1; },
                           std::max<std::chrono::seconds>(600s, 120s * bounded::TIME_SCALE)))
        << p->err();
    EXPECT_EQ(lines_with(out, "BOUNCE salvato: "), 1u);
    const fs::path bounced = snapshots / (stem + "_1024.mp4");
    EXPECT_TRUE(fs::exists(bounced));
    const int complete_width = wait_toast(fill, [](int w) { return w >= 220 && w < 330; });
    EXPECT_GE(complete_width, 220) << "BOUNCE complete ✓ with the file's name";
    EXPECT_LT(complete_width, 330);
    const auto bounced_time = fs::last_write_time(bounced);

    // A second bounce from the takes list, cancelled at once with ✕: the
    // first bounce's file stays as it was and nothing else is written.
    EXPECT_EQ(wait_toast(fill, [](int w) { return w == 0; }), 0) << "the notice goes";
    open_options();
    // The video section now gives the bounce time this bounce measured.
    keep(shot(), "export_bounce_time_after_a_bounce.png");
    click(ROW_BOUNCE_X, ROW0_Y);
    // The toast lies above the Options window and its veil; its ✕ is
    // clicked as soon as the progress face shows.
    (void)wait_toast(fill, [](int w) { return w > 150 && w < 215; });
    click(PROGRESS_CANCEL_X, TOAST_ROW_Y);
    move(1100, 700);
    const int cancelled_width = wait_toast(fill, [](int w) { return w > 0 && w < 150; });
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
    EXPECT_TRUE(eventually([&] { return !fs::exists(takes[0]); })) << "the second ✕ deletes the take";
    EXPECT_TRUE(fs::exists(snapshots / (stem + ".mp4")));
    EXPECT_TRUE(fs::exists(bounced));

    stop(*p);
}

// A machine where the live picture cannot be drawn (no EGL driver): RECORD
// and STOP clicked get no picture, and the window says why in its toast
// instead of the console alone.
TEST_F(ExportStandaloneTest, ARecordingWithoutAPictureSaysWhyInTheWindow) {
    const fs::path out = home_ / "stdout.txt";
    const auto p = start({"__EGL_VENDOR_LIBRARY_FILENAMES=" + (home_ / "no-egl-driver.json").string()}, out.string());
    ASSERT_TRUE(p);
    const gui::Color32 c = gui_theme::AUREO.bg_widget;
    const std::uint32_t fill = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    move(1100, 700);
    const Capture idle = shot();
    click(RECORD_X, RECORD_Y);
    move(1100, 700);
    // Recording: the button lights red and its timer runs beside it. Red,
    // not any change: the pointer on the button turns its outline gold
    // before the click is taken.
    const auto lit_red = [](const Capture& shown) { return red_in(shown, RECORD_X - 60, RECORD_Y - 11, RECORD_X + 13, RECORD_Y + 11); };
    const int idle_red = lit_red(idle);
    const Capture recording = shot_until([&](const Capture& shown) { return lit_red(shown) > idle_red + 20; });
    if (lit_red(recording) <= idle_red + 20) keep(recording, "record_no_picture_not_recording.png");
    ASSERT_GT(lit_red(recording), idle_red + 20) << p->err();
    click(RECORD_X, RECORD_Y);
    move(1100, 700);
    ASSERT_TRUE(p->wait_for("RECORD fallito: no picture was recorded", PATIENCE)) << p->err();
    const int width = wait_toast(fill, [](int w) { return w > 150; });
    EXPECT_GT(width, 150) << "the failure and its reason in the toast\n" << p->err();
    keep(shot(), "record_no_picture_toast.png");
    stop(*p);
}

// A take whose description declares a rate no engine runs: the prompt's
// BOUNCE fails with the reason in its toast and on standard error, and the
// program goes on (it used to read a sparse sound file without end).
TEST_F(ExportStandaloneTest, AHostileTakeFailsItsBounceWithTheReasonAndTheProgramGoesOn) {
    const fs::path out = home_ / "stdout.txt";
    const auto p = start({"TSL2_RECORD=1", "PATH=" + silent_opener().string() + ":" + std::getenv("PATH")}, out.string());
    ASSERT_TRUE(p);
    move(1100, 700);
    ASSERT_TRUE(eventually([&] { return lines_with(out, "RECORD salvato: ") >= 1; })) << p->err();
    const fs::path snapshots = home_ / "Orvenmark" / "Tesselune V2" / "Snapshots";
    const std::vector<fs::path> takes = files_in(snapshots / "Takes", ".take");
    ASSERT_EQ(takes.size(), 1u);
    const gui::Color32 c = gui_theme::AUREO.bg_widget;
    const std::uint32_t fill = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    EXPECT_GT(wait_toast(fill, [](int w) { return w > 330; }), 330) << "the prompt";
    std::ofstream(takes[0] / "take.json", std::ios::trunc) << R"({"duration": 1, "sample_rate": 1e308})";
    fs::resize_file(takes[0] / "audio.f32", std::uint64_t{64} << 30);  // sparse

    click(PROMPT_BOUNCE_X, TOAST_ROW_Y);
    move(1100, 700);
    const std::string line = "BOUNCE fallito: sample rate of 1e308 Hz not supported (8000 to 768000 Hz)\n";
    EXPECT_TRUE(eventually([&] {
        (void)p->wait_exit(50ms);
        return p->err().find(line) != std::string::npos;
    })) << p->err();
    // "BOUNCE failed — sample rate of …": wider than the progress face,
    // narrower than the prompt.
    const int failed_width = wait_toast(fill, [](int w) { return w > 250 && w < 330; });
    EXPECT_GT(failed_width, 250) << "the failure with its reason";
    EXPECT_LT(failed_width, 330);
    EXPECT_TRUE(files_in(snapshots, ".mp4").size() == 1u && files_in(snapshots, ".part").empty())
        << "only the live video";
    stop(*p);
}

// A finished recording whose video cannot be shown (no xdg-open on PATH):
// the window says so and why, not the console alone.
TEST_F(ExportStandaloneTest, AVideoThatCannotBeShownSaysWhyInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(write_prefs([](prefs::Prefs& p) { p.keep_bounce_data = false; }));  // no BOUNCE prompt
    const fs::path empty = home_ / "no-programs";
    fs::create_directories(empty);
    const auto p = start({"TSL2_RECORD=1", "PATH=" + empty.string()});
    ASSERT_TRUE(p);
    move(1100, 700);
    ASSERT_TRUE(p->wait_for("Apertura cartella fallita (", PATIENCE)) << p->err();
    const gui::Color32 c = gui_theme::AUREO.bg_widget;
    const std::uint32_t fill = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    const int width = wait_toast(fill, [](int w) { return w > 150; });
    keep(shot(), "record_video_not_shown_toast.png");
    EXPECT_GT(width, 150) << "the failure and its reason in the toast\n" << p->err();
    stop(*p);
}

// The Options window in both palettes: its fill is the palette's own (the
// navy palette kept the brown one), and the EXPORT page's section headings
// read at 4.5:1 or more against it (they read 3.2 to 3.3).
TEST_F(ExportStandaloneTest, TheOptionsWindowFollowsThePaletteAndItsHeadingsRead) {
    struct Heading {
        const char* text;
        int x0, x1, y0, y1;  // the heading alone, left of its rule
    };
    const Heading headings[] = {
        {"PHOTO \u00B7 SNAPSHOT", HEADING_X0, PHOTO_HEADING_X1, PHOTO_HEADING_Y - 6, PHOTO_HEADING_Y + 6},
        {"VIDEO \u00B7 RECORD", HEADING_X0, VIDEO_HEADING_X1, VIDEO_HEADING_Y - 6, VIDEO_HEADING_Y + 6}};
    for (const test_support::PaletteCase& c : test_support::palette_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(write_prefs([&](prefs::Prefs& p) { p.theme_navy = c.navy; }));
        const auto p = start();
        ASSERT_TRUE(p);
        open_options();
        // The chosen tab is filled with gold; a click while the window still
        // drops into place may miss it.
        const auto export_chosen = [](const Capture& s) {
            return test_support::ink(s, EXPORT_TAB_X - 40, EXPORT_TAB_Y - 9, EXPORT_TAB_X + 40, EXPORT_TAB_Y + 9) > 1000;
        };
        Capture page = shot();
        for (int attempt = 0; attempt < 3 && !export_chosen(page); ++attempt) {
            click(EXPORT_TAB_X, EXPORT_TAB_Y);
            move(OPTIONS_REST_X, OPTIONS_REST_Y);
            page = shot_until(export_chosen, 10s);
        }
        ASSERT_TRUE(export_chosen(page)) << "the EXPORT page";
        page = shot_until([](const Capture& s) {
            return test_support::ink(s, HEADING_X0, VIDEO_HEADING_Y - 6, VIDEO_HEADING_X1, VIDEO_HEADING_Y + 6) > 20;
        });
        keep(page, std::string("options_export_page_") + c.name + ".png");
        const std::uint32_t fill = (std::uint32_t{c.fill.r} << 16) | (std::uint32_t{c.fill.g} << 8) | c.fill.b;
        EXPECT_EQ(page.pixel(OPTIONS_FILL_X, OPTIONS_FILL_Y) & 0xFFFFFF, fill) << "the window's fill";
        for (const Heading& h : headings) {
            const gui_test::TextMeasure m = gui_test::measure_text(page.rgba.data(), page.width, h.x0, h.x1, h.y0, h.y1);
            ASSERT_GT(m.ink_pixels, 20) << h.text << ": drawn";
            EXPECT_GE(m.contrast, 4.5) << h.text;
        }
        stop(*p);
    }
}

}  // namespace
