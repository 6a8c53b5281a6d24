// The EXPORT page: its numbers and texts as tables, and the page drawn
// headless over a home with takes in it.
#include "gui/options/export_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "gui/shell/overlays.h"
#include "gui/state/takes_scan.h"
#include "gui/text_contrast.h"
#include "options_rig.h"
#include "paths/paths.h"
#include "renderer/adapter.h"
#include "support/bounded_child.h"
#include "support/fake_sysfs.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using options_test::OptionsRig;

TEST(ExportTab, GpuFactsGiveTheTextureLimitAndTheIntegratedWarning) {
    struct Case {
        const char* name;
        std::optional<renderer::AdapterSummary> facts;
        std::uint32_t limit;
        bool warning;
    } cases[] = {
        {"no GPU state yet", std::nullopt, 4294967295u, false},
        {"discrete", renderer::AdapterSummary{"Radeon", 16384, false}, 16384, false},
        {"integrated", renderer::AdapterSummary{"llvmpipe (LLVM 15)", 2048, true}, 2048, true},
        {"integrated Apple", renderer::AdapterSummary{"Apple M2", 16384, true}, 16384, false},
        {"lower-case apple warns", renderer::AdapterSummary{"apple-ish", 8192, true}, 8192, true},
    };
    for (const Case& c : cases) {
        const gui::ExportGpu gpu = gui::export_gpu(c.facts);
        EXPECT_EQ(gpu.texture_limit, c.limit) << c.name;
        EXPECT_EQ(gpu.integrated_warning, c.warning) << c.name;
    }
}

TEST(ExportTab, BitRateEstimate) {
    struct Case {
        std::uint8_t quality;
        std::uint32_t size;
        const char* text;
    } cases[] = {
        {0, 1024, "≈10 Mbps at 1024px"}, {2, 2048, "≈160 Mbps at 2048px"}, {2, 4096, "≈240 Mbps at 4096px"},
        {1, 512, "≈6 Mbps at 512px"},    {0, 0, "≈2 Mbps at 512px"},       {7, 1024, "≈40 Mbps at 1024px"},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::bitrate_estimate_text(c.quality, c.size), c.text) << c.text;
}

// The bounce time is this machine's own measure, never a fixed range: not
// known before a bounce measured a pace, then that pace with the size and
// rate it was measured at.
TEST(ExportTab, BounceTimeIsThePaceThisMachineMeasured) {
    using Pace = gui::GuiState::BouncePace;
    struct Case {
        std::optional<Pace> pace;
        const char* text;
    } cases[] = {
        {std::nullopt,
         "Bounce time: not known yet on this machine \u2014 the first bounce measures it (its progress shows the "
         "time left)."},
        // A 33 s take bounced in 377 s.
        {Pace{377.0 / 33.0, 1024, 30},
         "Bounce time: ~11\u00D7 the video length, as this machine measured it (1024\u00B2, 30 fps)."},
        {Pace{0.456, 2048, 60},
         "Bounce time: ~0.5\u00D7 the video length, as this machine measured it (2048\u00B2, 60 fps)."},
        {Pace{9.94, 1024, 30},
         "Bounce time: ~9.9\u00D7 the video length, as this machine measured it (1024\u00B2, 30 fps)."},
        {Pace{9.96, 1024, 30},
         "Bounce time: ~10\u00D7 the video length, as this machine measured it (1024\u00B2, 30 fps)."},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::bounce_time_text(c.pace), c.text);
}

// The pace comes from the running bounce's shared progress, at the size it
// renders (the encoder may have refused the one asked for), and outlives
// the job: retiring it keeps the pace for the page.
TEST(ExportTab, TheMeasuredPaceOutlivesItsBounce) {
    gui::GuiState state;
    state.bounce = ::bounce::BounceJob{std::make_shared<::bounce::BounceShared>(2048), 2048, 60};
    EXPECT_FALSE(gui::measured_pace(*state.bounce)) << "nothing measured yet";
    state.bounce->shared->actual_size.store(1024);
    state.bounce->shared->pace_milli.store(11424);
    const auto pace = gui::measured_pace(*state.bounce);
    ASSERT_TRUE(pace);
    EXPECT_DOUBLE_EQ(pace->times, 11.424);
    EXPECT_EQ(pace->size, 1024u);
    EXPECT_EQ(pace->fps, 60u);

    EXPECT_FALSE(gui::retire_bounce(1.0, state)) << "a running bounce stays";
    EXPECT_FALSE(state.bounce_pace);
    state.bounce->shared->set_state({::bounce::BounceState::Kind::Done, "/tmp/x.mp4", {}});
    ASSERT_TRUE(gui::retire_bounce(2.0, state));
    EXPECT_FALSE(state.bounce);
    ASSERT_TRUE(state.bounce_pace);
    EXPECT_DOUBLE_EQ(state.bounce_pace->times, 11.424);

    // A bounce that ends before it measured anything keeps the last pace.
    state.bounce = ::bounce::BounceJob{std::make_shared<::bounce::BounceShared>(1024), 1024, 30};
    state.bounce->shared->set_state({::bounce::BounceState::Kind::Cancelled, {}, {}});
    ASSERT_TRUE(gui::retire_bounce(3.0, state));
    ASSERT_TRUE(state.bounce_pace);
    EXPECT_DOUBLE_EQ(state.bounce_pace->times, 11.424);
}

TEST(ExportTab, TakeStamps) {
    struct Case {
        const char* name;
        std::uint64_t stamp;
    } cases[] = {
        {"tesselune_1765000000.take", 1765000000},
        {"my_old_take_123.take", 123},
        {"ends_with_underscore_.take", 0},
        {"4242.take", 4242},
        {"x_+5.take", 5},
        {"x_+.take", 0},
        {"x_12a.take", 0},
        {"x_-3.take", 0},
        {"x_99999999999999999999.take", 0},
        {"x_7.take.take", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::take_stamp(fs::path("/t") / c.name), c.stamp) << c.name;
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ExportTab, TakesAreListedNewestFirstWithAgeAndDuration) {
    const fs::path folder = test_support::scratch_path("export_tab_takes");
    fs::remove_all(folder);
    write_file(folder / "tesselune_1765000000.take/take.json", "{\"duration\": 12.6}");
    write_file(folder / "tesselune_1765000500.take/take.json", "{\"duration\": 3}");
    write_file(folder / "tesselune_1764990000.take/take.json", "not json");
    write_file(folder / "plain.take", "{}");                       // a file, not a folder
    write_file(folder / "SHOUT.TAKE/take.json", "{}");              // the extension in capitals
    fs::create_directories(folder / "tesselune_1765000600.take");   // no take.json: unfinished
    write_file(folder / "notes.txt/take.json", "{}");               // not a take extension
    const auto rows = gui::scan_takes(folder, 1765000600);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, folder / "tesselune_1765000500.take");
    EXPECT_EQ(rows[0].second, "2 min ago · 3 s");
    EXPECT_EQ(rows[1].first, folder / "tesselune_1765000000.take");
    EXPECT_EQ(rows[1].second, "10 min ago · 13 s");
    EXPECT_EQ(rows[2].second, "3 h ago · 0 s") << "unreadable take.json: duration 0";
    EXPECT_TRUE(gui::scan_takes(folder / "missing", 0).empty());
}

// A folder named take.json is no take, and a huge one is not read: the
// list is scanned every few seconds on the editor thread.
TEST(ExportTab, PlantedTakeDescriptionsAreNeitherFatalNorRead) {
    const fs::path folder = test_support::scratch_path("export_tab_hostile");
    fs::remove_all(folder);
    fs::create_directories(folder / "tesselune_1765000100.take" / "take.json");
    write_file(folder / "tesselune_1765000200.take/take.json", "");
    fs::resize_file(folder / "tesselune_1765000200.take/take.json", std::uint64_t{300} << 20);
    write_file(folder / "tesselune_1765000300.take/take.json", "{\"duration\": 4}");
    const auto o = bounded::run(
        [&] {
            std::string out;
            for (const auto& [path, text] : gui::scan_takes(folder, 1765000300)) out += text + "; ";
            return out;
        },
        std::chrono::seconds(10), 32);
    EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(o.out, "just now · 4 s; 2 min ago · 0 s; ");
}

// A take description just under a megabyte (a long array of numbers): a
// hundred of them took the list minutes to parse. One past the list's bound
// is not read (its duration shows as 0), and a stop ends a scan at once.
std::string long_description(double duration) {
    std::string text = "{\"duration\": " + std::to_string(duration) + ", \"levels\": [";
    while (text.size() < (1u << 20) - 64) text += "0.1234567890123, ";
    return text + "0]}";
}

TEST(ExportTab, TakeDescriptionsPastTheirBoundAreNotRead) {
    const fs::path folder = fs::path(::testing::TempDir()) / "export_tab_long";
    fs::remove_all(folder);
    for (int i = 0; i < 20; ++i) {
        write_file(folder / ("tesselune_17650001" + std::to_string(10 + i) + ".take/take.json"), long_description(3));
    }
    std::string at_bound = "{\"duration\": 5, \"pad\": \"\"}";
    at_bound.insert(at_bound.size() - 2, gui::TAKE_ROW_MAX_BYTES - at_bound.size(), 'x');
    write_file(folder / "tesselune_1765000300.take/take.json", at_bound);
    const auto o = bounded::run(
        [&] {
            std::string out;
            for (const auto& [path, text] : gui::scan_takes(folder, 1765000300)) out += text.substr(text.find("· ")) + "; ";
            return out;
        },
        std::chrono::seconds(5), 64);
    ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    std::string expected = "· 5 s; ";  // the newest name first
    for (int i = 0; i < 20; ++i) expected += "· 0 s; ";
    EXPECT_EQ(o.out, expected);

    const std::atomic<bool> stop{true};
    EXPECT_TRUE(gui::scan_takes(folder, 1765000300, &stop).empty());
    fs::remove_all(folder);
}

TEST(ExportTab, ArmedDeleteEndsWithEscapeOrAfterFourSeconds) {
    EXPECT_FALSE(gui::delete_arming_expired(10.0, 14.0, false));
    EXPECT_TRUE(gui::delete_arming_expired(10.0, 14.01, false));
    EXPECT_TRUE(gui::delete_arming_expired(10.0, 10.5, true));
}

TEST(BounceToastTexts, EstimateProgressAndPrompt) {
    struct Case {
        std::uint32_t eta;
        const char* text;
    } etas[] = {{4294967295u, "measuring…"}, {0, "~0 s left"},     {89, "~89 s left"},
                {90, "~2 min left"},         {120, "~2 min left"}, {121, "~3 min left"}};
    for (const Case& c : etas) EXPECT_EQ(gui::eta_text(c.eta), c.text) << c.eta;
    EXPECT_EQ(gui::bounce_progress_text(1024, 427, 75), "BOUNCE 1024²  ·  43%  ·  ~75 s left");
    EXPECT_EQ(gui::bounce_progress_text(2048, 0, 4294967295u), "BOUNCE 2048²  ·  0%  ·  measuring…");
    EXPECT_EQ(gui::bounce_prompt_text(2048, 12.4),
              "Video take saved (512 preview) — render the full 2048² video (12 s)?");
}

// A home with two takes, the MP4 of the first beside them.
struct ExportPage {
    OptionsRig rig{false, {1280.0f, 1000.0f, 1.0f}};
    fs::path takes;
    fs::path snapshots;
    fs::path first;   // the older take
    fs::path second;  // listed first
    fs::path mp4;     // the newer take's live video

    ExportPage() {
        takes = *paths::takes_dir();
        snapshots = *paths::product("Snapshots");
        const auto now = static_cast<std::uint64_t>(std::time(nullptr));
        first = takes / ("tesselune_" + std::to_string(now - 3600) + ".take");
        second = takes / ("tesselune_" + std::to_string(now - 120) + ".take");
        write_file(first / "take.json", "{\"duration\": 12.6}");
        write_file(second / "take.json", "{\"duration\": 4.0}");
        mp4 = snapshots / ("tesselune_" + std::to_string(now - 120) + ".mp4");
        write_file(mp4, "mp4");
        rig.editor.state.options_tab = 2;
        rig.tick(4);
        // The list is read on a worker; its rows arrive with the next pass.
        rig.editor.state.workers.join_all();
        rig.tick(2);
    }
};

}  // namespace

namespace {

// Positions on the 1280 × 1000 page above.
constexpr float VIDEO_1024_X = 379.0f, VIDEO_1024_Y = 267.0f;
constexpr float PHOTO_4096_X = 461.0f, PHOTO_4096_Y = 185.0f;
constexpr float KEEP_DATA_X = 315.0f, KEEP_DATA_Y = 337.0f;
constexpr float ROW0_DELETE_X = 1056.0f, ROW0_Y = 424.0f, ROW1_Y = 448.0f;
constexpr float ROW_BOUNCE_X = 1015.0f;
// Above 512 the video section has two notes, and the list sits lower.
constexpr float ROW0_Y_WITH_BOUNCE_NOTES = 438.0f;
// The takes list's first note, under its heading.
constexpr float READING_NOTE_Y = 404.0f;

// Pixels of the band [x0, x1) x [y - 6, y + 6] that stand out from the
// page's own colour at (bg_x, y): text, button faces and outlines.
int ink(const gui::ImageRgba& image, int x0, int x1, float y, int bg_x) {
    const auto sum = [&](int x, int py) {
        const std::size_t i = (static_cast<std::size_t>(py) * image.width + static_cast<std::size_t>(x)) * 4;
        return image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
    };
    const int row = static_cast<int>(y);
    const int page = sum(bg_x, row);
    int n = 0;
    for (int py = row - 6; py <= row + 6; ++py) {
        for (int px = x0; px < x1; ++px) {
            if (std::abs(sum(px, py) - page) > 30) ++n;
        }
    }
    return n;
}

// The takes list holds one row per take, each with its label, BOUNCE and
// delete, and nothing below the last.
TEST(ExportTabPage, TwoTakesFrame) {
    ExportPage page;
    page.rig.save("export_tab.png");
    const gui::ImageRgba image = page.rig.host->read_pixels();
    ASSERT_EQ(image.width, 1280u);
    const float row_pitch = ROW1_Y - ROW0_Y;
    const struct {
        const char* name;
        float y;
        bool drawn;
    } rows[] = {{"the newer take", ROW0_Y, true}, {"the older take", ROW1_Y, true},
                {"below the last take", ROW1_Y + row_pitch, false}};
    // Right of the column's divider; the page shows between the label and BOUNCE.
    constexpr int LIST_LEFT = 302, PAGE_X = 700;
    const int bounce_x = static_cast<int>(ROW_BOUNCE_X), delete_x = static_cast<int>(ROW0_DELETE_X);
    for (const auto& r : rows) {
        const int label = ink(image, LIST_LEFT, PAGE_X - 100, r.y, PAGE_X);
        const int bounce = ink(image, bounce_x - 24, bounce_x + 24, r.y, PAGE_X);
        const int del = ink(image, delete_x - 12, delete_x + 12, r.y, PAGE_X);
        if (r.drawn) {
            EXPECT_GT(label, 40) << r.name << ": its label";
            EXPECT_GT(bounce, 10) << r.name << ": its BOUNCE";
            EXPECT_GT(del, 10) << r.name << ": its delete";
        } else {
            EXPECT_EQ(label, 0) << r.name;
            EXPECT_EQ(bounce, 0) << r.name;
            EXPECT_EQ(del, 0) << r.name;
        }
    }
}

TEST(ExportTabPage, AVideoSizeIsSavedAtOnceAndEnablesBounce) {
    ExportPage page;
    EXPECT_TRUE(page.rig.editor.saves.empty());
    // At 512 BOUNCE is disabled.
    page.rig.click(ROW_BOUNCE_X, ROW0_Y);
    EXPECT_FALSE(page.rig.editor.state.bounce);
    // The check box is saved as it changes.
    page.rig.click(KEEP_DATA_X, KEEP_DATA_Y);
    ASSERT_EQ(page.rig.editor.saves.size(), 1u);
    EXPECT_FALSE(page.rig.editor.saves[0].first.keep_bounce_data);
    page.rig.click(VIDEO_1024_X, VIDEO_1024_Y);
    ASSERT_EQ(page.rig.editor.saves.size(), 2u);
    EXPECT_EQ(page.rig.editor.saves[1].first.video_size, 1024u);
    EXPECT_EQ(page.rig.editor.state.prefs.video_size, 1024u);
    // The same size again is written again.
    page.rig.click(VIDEO_1024_X, VIDEO_1024_Y);
    EXPECT_EQ(page.rig.editor.saves.size(), 3u);

    // BOUNCE on a take whose timeline is missing: started, then failed.
    page.rig.click(ROW_BOUNCE_X, ROW0_Y_WITH_BOUNCE_NOTES);
    ASSERT_TRUE(page.rig.editor.state.bounce.has_value());
    EXPECT_EQ(page.rig.editor.state.bounce->size, 1024u);
}

TEST(ExportTabPage, SizesBeyondTheTextureLimitAreDisabled) {
    ExportPage page;
    page.rig.editor.env.gpu_facts = [] { return std::optional(renderer::AdapterSummary{"llvmpipe", 2048, true}); };
    page.rig.editor.state.prefs.photo_size = 4096;
    page.rig.tick(2);
    page.rig.click(PHOTO_4096_X, PHOTO_4096_Y);
    EXPECT_TRUE(page.rig.editor.saves.empty()) << "4096 is past the limit";
    EXPECT_EQ(page.rig.editor.state.prefs.photo_size, 4096u) << "a stored size stays";
}

// The video section's bounce time follows the pace kept from the last
// bounce: the note's line changes once one was measured.
TEST(ExportTabPage, TheBounceTimeShowsThePaceMeasuredHere) {
    ExportPage page;
    page.rig.editor.state.prefs.video_size = 1024;
    page.rig.tick(3);
    page.rig.save("export_bounce_time_unknown.png");
    const gui::ImageRgba unknown = page.rig.host->read_pixels();
    page.rig.editor.state.bounce_pace = gui::GuiState::BouncePace{377.0 / 33.0, 1024, 30};
    page.rig.tick(3);
    page.rig.save("export_bounce_time_measured.png");
    const gui::ImageRgba measured = page.rig.host->read_pixels();
    // The note's line under the one on BOUNCE, and everything else.
    constexpr int NOTE_Y0 = 320, NOTE_Y1 = 336;
    int in_note = 0, elsewhere = 0;
    for (std::size_t i = 0; i + 3 < unknown.pixels.size(); i += 4) {
        const int y = static_cast<int>(i / 4 / unknown.width);
        const bool differs = unknown.pixels[i] != measured.pixels[i] || unknown.pixels[i + 1] != measured.pixels[i + 1] ||
                             unknown.pixels[i + 2] != measured.pixels[i + 2];
        (y >= NOTE_Y0 && y < NOTE_Y1 ? in_note : elsewhere) += differs ? 1 : 0;
    }
    EXPECT_GT(in_note, 200) << "the bounce time's line changed";
    EXPECT_EQ(elsewhere, 0);
}

// Orange pixels on the frame, the warning notes' colour also where small
// text blends it with the dark behind (the page's gold has far less red over
// green).
int warning_pixels(platform::HeadlessHost& host) {
    const gui::ImageRgba image = host.read_pixels();
    int count = 0;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
        count += r > g + 45 && g > b;
    }
    return count;
}

TEST(ExportTabPage, TheWarningsFollowTheKindTheMachineReports) {
    struct Case {
        const char* name;
        const char* device_path;
        const char* vendor;
        bool warns;
    } cases[] = {
        {"a card", "devices/pci0000:00/0000:00:01.0/0000:01:00.0", "0x10de", false},
        {"the processor's own GPU", "devices/pci0000:00/0000:00:02.0", "0x8086", true},
    };
    for (const Case& c : cases) {
        test_support::FakeSysfs sys("export");
        sys.plant_drm_node("card0", c.device_path, c.vendor);
        const renderer::AdapterInfo info{0, "Some GPU", renderer::drm_adapter_type(sys.root(), "/dev/dri/card0"),
                                         "Gl", "Mesa", "4.5", 16384};
        ExportPage page;
        page.rig.editor.env.gpu_facts = [summary = renderer::adapter_summary(info)] { return std::optional(summary); };
        page.rig.editor.state.prefs.photo_size = 4096;
        page.rig.editor.state.prefs.video_size = 1024;
        page.rig.tick(3);
        page.rig.save(std::string("export_warnings_") + (c.warns ? "integrated" : "card") + ".png");
        if (c.warns) {
            EXPECT_GT(warning_pixels(*page.rig.host), 150) << c.name << ": both warning notes";
        } else {
            EXPECT_EQ(warning_pixels(*page.rig.host), 0) << c.name;
        }
    }
}

// The photo note under the size row: its ink is as tall as 9-point text
// and mostly as bright as the page's dim labels, not a faded 8-point
// italic.
TEST(ExportTabPage, TheNotesAreLegible) {
    ExportPage page;
    const gui::ImageRgba image = page.rig.host->read_pixels();
    const auto brightness = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
        return static_cast<int>(std::max({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]}));
    };
    constexpr int X0 = 300, X1 = 700;
    constexpr int Y0 = static_cast<int>(PHOTO_4096_Y) + 11, Y1 = Y0 + 19;
    const int fill = brightness(X0, Y0);
    std::vector<int> ink;
    int top = Y1, bottom = Y0;
    for (int y = Y0; y < Y1; ++y) {
        for (int x = X0; x < X1; ++x) {
            if (brightness(x, y) <= fill + 30) continue;
            ink.push_back(brightness(x, y));
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    ASSERT_GT(ink.size(), 200u) << "the note is drawn";
    std::sort(ink.begin(), ink.end());
    EXPECT_GE(bottom - top + 1, 7) << "ink rows";
    EXPECT_GE(ink[ink.size() * 9 / 10], 90) << "the brightest tenth of the ink";
}

// The same note against the Options window's fill, in both palettes: at
// least 4.5:1, measured on the frame.
TEST(ExportTabPage, TheNotesReadAtFourAndAHalfToOne) {
    for (const std::uint8_t theme : {0, 1}) {
        gui_theme::THEME_ACTIVE.store(theme);
        ExportPage page;
        page.rig.save(theme == 1 ? "export_notes_navy.png" : "export_notes_aureo.png");
        const gui::ImageRgba image = page.rig.host->read_pixels();
        constexpr int Y0 = static_cast<int>(PHOTO_4096_Y) + 11;
        const gui_test::TextMeasure m = gui_test::measure_text(image, 300, 700, Y0, Y0 + 19);
        const char* name = theme == 1 ? "navy" : "aureo";
        ASSERT_GT(m.ink_pixels, 200) << name << ": the note is drawn";
        EXPECT_GE(m.contrast, 4.5) << name;
    }
    gui_theme::THEME_ACTIVE.store(0);
}

// The labels beside the size, rate and quality buttons and the bit-rate
// hint, in both palettes: at least 4.5:1 against the window's fill,
// measured on the frame (the dim ink's 8-point strokes read 2.1 to 2.9).
TEST(ExportTabPage, TheLabelsAndTheHintReadAtFourAndAHalfToOne) {
    struct Label {
        const char* name;
        int x0, x1, y0, y1;  // the label alone, clear of the buttons beside it
    };
    const Label labels[] = {
        {"Size (photo)", 302, 322, 180, 194}, {"px (photo)", 483, 500, 180, 194},
        {"Size (video)", 302, 322, 262, 277}, {"px (video)", 483, 500, 262, 277},
        {"fps", 503, 520, 262, 277},          {"Quality", 302, 332, 285, 300},
        {"\u224840 Mbps at 1024px", 471, 560, 285, 300},
    };
    for (const std::uint8_t theme : {0, 1}) {
        gui_theme::THEME_ACTIVE.store(theme);
        ExportPage page;
        page.rig.editor.state.prefs.video_size = 1024;
        page.rig.tick(3);
        const char* palette = theme == 1 ? "navy" : "aureo";
        page.rig.save(std::string("contrast_export_page_") + palette + ".png");
        const gui::ImageRgba image = page.rig.host->read_pixels();
        for (const Label& l : labels) {
            const gui_test::TextMeasure m = gui_test::measure_text(image, l.x0, l.x1, l.y0, l.y1);
            ASSERT_GT(m.ink_pixels, 10) << palette << ", " << l.name << ": drawn";
            EXPECT_GE(m.contrast, 4.5) << palette << ", " << l.name;
        }
    }
    gui_theme::THEME_ACTIVE.store(0);
}

TEST(ExportTabPage, DeleteTakesTwoClicksAndKeepsTheVideo) {
    ExportPage page;
    auto& state = page.rig.editor.state;
    page.rig.click(ROW0_DELETE_X, ROW0_Y);
    ASSERT_TRUE(state.armed_delete);
    EXPECT_EQ(state.armed_delete->first, page.second);
    // Escape keeps it.
    page.rig.host->key(gui::Key::Escape, true);
    page.rig.tick(1);
    page.rig.host->key(gui::Key::Escape, false);
    page.rig.tick(1);
    EXPECT_FALSE(state.armed_delete);
    // Escape closed the Options window too; open it again.
    state.options_open = true;
    page.rig.tick(20);
    // Arming the other row, then this one: only this one is armed.
    page.rig.click(ROW0_DELETE_X, ROW1_Y);
    ASSERT_TRUE(state.armed_delete);
    EXPECT_EQ(state.armed_delete->first, page.first);
    page.rig.click(ROW0_DELETE_X, ROW0_Y);
    ASSERT_TRUE(state.armed_delete);
    EXPECT_EQ(state.armed_delete->first, page.second);
    EXPECT_TRUE(fs::exists(page.second));
    page.rig.click(ROW0_DELETE_X, ROW0_Y);
    EXPECT_FALSE(fs::exists(page.second));
    EXPECT_TRUE(fs::exists(page.first));
    EXPECT_TRUE(fs::exists(page.mp4)) << "the recording's video stays";
    EXPECT_FALSE(state.armed_delete);
    page.rig.tick(2);
    ASSERT_TRUE(state.export_listing);
    ASSERT_EQ(state.export_listing->second.size(), 1u);
    EXPECT_EQ(state.export_listing->second[0].first, page.first);
}

// The list reads every take's description, up to a megabyte each: on a
// worker, so a pass never waits for it. A pass that finds the list due
// starts the scan and draws the rows it had; the new rows come with a
// later pass.
TEST(ExportTabPage, TheTakesAreReadOnAWorkerAndTheShownRowsStayMeanwhile) {
    ExportPage page;
    auto& state = page.rig.editor.state;
    ASSERT_TRUE(state.export_listing);
    ASSERT_EQ(state.export_listing->second.size(), 2u);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    write_file(page.takes / ("tesselune_" + std::to_string(now - 60) + ".take") / "take.json", "{\"duration\": 2}");
    state.export_listing->first = -10.0;  // due
    page.rig.tick(1);
    EXPECT_EQ(state.export_listing->second.size(), 2u) << "the pass did not read the takes itself";
    state.workers.join_all();
    page.rig.tick(1);
    EXPECT_EQ(state.export_listing->second.size(), 3u) << "the worker's rows arrive";
}

// The first scan of a takes folder full of long descriptions: the page says
// it is reading instead of "No takes yet", and closing the editor does not
// wait for the scan.
TEST(ExportTabPage, TheFirstScanSaysItIsReadingAndClosingDoesNotWaitForIt) {
    auto rig = std::make_unique<OptionsRig>(false, platform::HeadlessOptions{1280.0f, 1000.0f, 1.0f});
    const fs::path takes = *paths::takes_dir();
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    for (int i = 0; i < 100; ++i) {
        write_file(takes / ("tesselune_" + std::to_string(now - 100 + i) + ".take") / "take.json", long_description(3));
    }
    rig->editor.state.options_tab = 2;
    rig->tick(1);
    rig->save("export_takes_reading.png");
    const gui::ImageRgba image = rig->host->read_pixels();
    ASSERT_TRUE(rig->editor.state.takes_scan);
    EXPECT_FALSE(rig->editor.state.takes_scan->has_listed) << "the frame that started the scan";
    // "Reading the takes…" is a short line; "No takes yet. …" runs across the column.
    EXPECT_GT(ink(image, 302, 420, READING_NOTE_Y, 700), 40) << "the note";
    EXPECT_EQ(ink(image, 520, 1050, READING_NOTE_Y, 700), 0) << "nothing but the short note";

    // Closing tells the scan to stop and joins its worker, which ends
    // within the take it was at. Only that part is timed: the close of the
    // whole window also ends the renderer, which a loaded machine draws out
    // to seconds.
    const std::shared_ptr<gui::TakesScan> scan = rig->editor.state.takes_scan;
    const auto started = std::chrono::steady_clock::now();
    rig->editor.state.join_workers();
    const auto joining = std::chrono::steady_clock::now() - started;
    EXPECT_LT(joining, std::chrono::seconds(1) * bounded::TIME_SCALE)
        << std::chrono::duration_cast<std::chrono::milliseconds>(joining).count() << " ms to end the scan";
    {
        std::lock_guard lock(scan->done_mutex);
        EXPECT_TRUE(scan->done) << "the scan's worker ended";
    }
    rig.reset();
}

TEST(ExportTabPage, AnArmedDeleteLapsesAfterFourSeconds) {
    ExportPage page;
    auto& state = page.rig.editor.state;
    page.rig.click(ROW0_DELETE_X, ROW0_Y);
    ASSERT_TRUE(state.armed_delete);
    page.rig.tick(60 * 3);
    EXPECT_TRUE(state.armed_delete);
    page.rig.tick(70);
    EXPECT_FALSE(state.armed_delete);
    EXPECT_TRUE(fs::exists(page.second));
}

}  // namespace
