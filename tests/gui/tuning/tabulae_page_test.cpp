// The tuning-tables page drawn headless: its start frame kept as an
// artefact, a double-click in the built-in library, and the disarming of a
// file armed for deletion.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <memory>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/panel_window_editor.h"
#include "framework/editor.h"
#include "gui/context.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/tables.h"
#include "gui/tuning/tabulae_page.h"
#include "gui_theme/theme.h"
#include "paths/paths.h"
#include "platform/headless_host.h"
#include "support/recording_ring.h"

namespace {

namespace fs = std::filesystem;

// Draws the tabulae panel from a state and a queue it owns, so a test can change the state between
// frames, let the next frame act on it, and then read the state and the queued messages back.
struct PageEditor final : gui_test::PanelWindowEditor {
    PageEditor() : PanelWindowEditor({276, 760}, std::nullopt) {}
    void draw(gui::Context& context) override { gui::render_tabulae_panel(context, *state, ring, false); }

    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;
};

// Each test gets its own home, editor and host. The host is built on a reference to the editor and
// declared after it, so it is destroyed first. `home` is constructed before SetUp asks for the
// scales folder.
class TabulaePage : public ::testing::Test {
protected:
    void SetUp() override {
        scales = *paths::scales_dir();
        fs::create_directories(scales);
        // Written before the first frame, because that frame fills the cached file list. The
        // stream is a temporary, so the file is flushed and closed at the end of this statement.
        // Its lines are a description, a note count of 1 and the pitch 2/1.
        std::ofstream(scales / "a.scl") << "a\n1\n2/1\n";
        auto made = platform::HeadlessHost::create(editor, {276.0f, 760.0f, 1.0f});
        // A fatal failure here returns from SetUp, and GoogleTest then skips the test body, so no
        // test runs with a null host.
        ASSERT_TRUE(made) << made.error();
        host = std::move(*made);
        tick();
    }
    // Advances the clock by a sixtieth of a second before drawing, so timing such as double-click
    // detection depends on the number of frames and not on the speed of the machine.
    void tick() {
        host->advance_clock(1.0 / 60.0);
        host->tick();
    }
    // Moves the pointer and draws a frame first, so the press lands on a page that already knows
    // the position. Press and release each get their own frame. With `times` = 2 the presses are
    // two frames apart, about 33 ms, which the page takes as a double-click.
    void click(float x, float y, int times = 1) {
        host->pointer_move(x, y);
        tick();
        for (int i = 0; i < times; ++i) {
            host->pointer_button(x, y, gui::PointerButton::Primary, true);
            tick();
            host->pointer_button(x, y, gui::PointerButton::Primary, false);
            tick();
        }
    }
    gui_test::EditorHome home;
    fs::path scales;
    PageEditor editor;
    std::unique_ptr<platform::HeadlessHost> host;
};

TEST_F(TabulaePage, StartsOnTheFirstBuiltInTableAndListsTheScalesFolder) {
    tick();
    const fs::path folder = TSL2_ARTEFACT_DIR;
    fs::create_directories(folder);
    if (auto saved = host->save_png((folder / "tabulae_start.png").string()); !saved) ADD_FAILURE() << saved.error();
    ASSERT_TRUE(editor.state->scale_files_cache.has_value());
    EXPECT_EQ(editor.state->scale_files_cache->size(), 1u);
    EXPECT_EQ(editor.state->sel_builtin, 0u);
    EXPECT_EQ(editor.state->tuning_section_request, 2);
}

// The three section headers of the start frame stand out from their fill
// as the view drawers' headers do: plenty of ink well above the fill's
// brightness on each of them.
TEST_F(TabulaePage, TheSectionHeadersReadOnTheirFill) {
    tick();
    const gui::ImageRgba image = host->read_pixels();
    // Takes the strongest of the three colour channels, so tinted text counts as bright too.
    // Pixels lie row by row, four bytes each: with a width of 276, x = 40 and y = 92 give (92 *
    // 276 + 40) * 4 = 101728.
    const auto brightness = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
        return static_cast<int>(std::max({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]}));
    };
    struct Header {
        const char* name;
        int centre_y;
    } headers[] = {{"LOADED PER OSC", 96}, {"TABVLA VIVA", 122}, {"BIBLIOTHECA TABVLARVM", 150}};
    for (const Header& h : headers) {
        std::vector<int> band;
        // Nine rows by 210 columns give 1890 samples around the header's middle.
        for (int y = h.centre_y - 4; y <= h.centre_y + 4; ++y) {
            for (int x = 40; x < 250; ++x) band.push_back(brightness(x, y));
        }
        std::vector<int> sorted = band;
        // The median stands for the fill, which holds as long as the letters cover less than half
        // of the band. Only the middle element is needed, so a partial ordering is enough.
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const int fill = sorted[sorted.size() / 2];
        EXPECT_GT(fill, 50) << h.name << ": the header's fill is there";
        // The threshold moves with the fill: at a fill of 60, only pixels brighter than 110 count
        // as ink.
        const auto bright_ink = std::count_if(band.begin(), band.end(), [&](int b) { return b > fill + 50; });
        EXPECT_GT(bright_ink, 60) << h.name;
    }
}

// The relative luminance of an sRGB pixel, as contrast ratios take it.
double luminance(const gui::ImageRgba& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    // Undoes the sRGB transfer curve, which is linear near black and a power curve above. For
    // example 10 becomes 0.0392, below the limit, and so about 0.003, while 255 becomes exactly 1.
    const auto linear = [](std::uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * linear(image.pixels[i]) + 0.7152 * linear(image.pixels[i + 1]) + 0.0722 * linear(image.pixels[i + 2]);
}

// The section headers' words against their fill as drawn: the text's
// brightest pixels (its stems' cores) at least 4.5 : 1 against the fill.
TEST_F(TabulaePage, TheSectionHeadersContrastFourAndAHalfToOne) {
    editor.state->tuning_section_request = 0;  // every section closed: five headers in a column
    tick();
    tick();
    const gui::ImageRgba image = host->read_pixels();
    const fs::path folder = TSL2_ARTEFACT_DIR;
    fs::create_directories(folder);
    if (auto saved = host->save_png((folder / "tabulae_section_headers.png").string()); !saved) {
        ADD_FAILURE() << saved.error();
    }
    struct Header {
        const char* name;
        int centre_y;
    } headers[] = {{"LOADED PER OSC", 96}, {"TABVLA VIVA", 122}, {"BIBLIOTHECA TABVLARVM", 148},
                   {"YOUR TABLES", 174},   {"COMPOSE", 200}};
    for (const Header& h : headers) {
        std::vector<double> band;
        for (int y = h.centre_y - 4; y <= h.centre_y + 4; ++y) {
            for (int x = 40; x < 200; ++x) band.push_back(luminance(image, x, y));
        }
        // After sorting, the middle of the 1440 values is the fill and the last is the ink. One
        // brightest pixel decides, since antialiased edges blend into the fill and would
        // understate the text.
        std::sort(band.begin(), band.end());
        const double fill = band[band.size() / 2];
        const double ink = band.back();
        // The 0.05 on both sides is the contrast formula's allowance for stray light. On a fill of
        // 0.10 the ink must reach 4.5 * 0.15 - 0.05 = 0.625.
        EXPECT_GE((ink + 0.05) / (fill + 0.05), 4.5) << h.name << ": ink " << ink << " on fill " << fill;
    }
}

TEST_F(TabulaePage, AnArmedFileIsDisarmedByEscapeOrAPressElsewhere) {
    // Arms the file through the handler rather than the pointer, so no press is in flight that
    // could itself count as a press elsewhere.
    gui::click_delete(*editor.state, 0);
    tick();
    tick();
    EXPECT_TRUE(editor.state->delete_armed.has_value()) << "frames without a press keep it armed";
    const fs::path folder = TSL2_ARTEFACT_DIR;
    fs::create_directories(folder);
    if (auto saved = host->save_png((folder / "tabulae_your_tables.png").string()); !saved) {
        ADD_FAILURE() << saved.error();
    }
    host->key(gui::Key::Escape, true);
    tick();
    host->key(gui::Key::Escape, false);
    tick();
    EXPECT_FALSE(editor.state->delete_armed.has_value());

    gui::click_delete(*editor.state, 0);
    // Ten pixels above the bottom edge of the 760 high window, away from the file's row.
    click(200.0f, 750.0f);
    EXPECT_FALSE(editor.state->delete_armed.has_value());
    // Checked last, so it covers both rounds: neither arming nor either way of disarming removed
    // the file.
    EXPECT_TRUE(fs::exists(scales / "a.scl"));
}

}  // namespace

namespace {

TEST_F(TabulaePage, ADoubleClickAppliesABuiltInTableToAllFour) {
    // Starts with a single target bit, so that 15, all four bits, can only come from the
    // double-click.
    editor.state->tuning_osc_mask = 2;
    click(60.0f, 258.0f, 2);  // "Werckmeister III"
    EXPECT_EQ(editor.state->sel_builtin, 4u);
    EXPECT_EQ(editor.state->tuning_osc_mask, 15);
    // Draining also empties the queue, so the check at the end of the test sees only what the
    // later clicks sent.
    const auto sent = test_support::drain(editor.ring);
    EXPECT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(editor.state->engine.tuning_label[i], "Werckmeister III");

    // The opened section pushes the rest down, which is why y = 148 below hits an inspector row
    // and not the BIBLIOTHECA header that sits there while it is closed.
    click(60.0f, 96.0f);  // opens LOADED PER OSC
    tick();
    const fs::path folder = TSL2_ARTEFACT_DIR;
    if (auto saved = host->save_png((folder / "tabulae_applied.png").string()); !saved) ADD_FAILURE() << saved.error();
    EXPECT_EQ(gui::osc_scale_label(*editor.state, 2), "Werckmeister III");
    click(150.0f, 148.0f);  // the inspector row of OSC 3 targets it alone
    // OSC 3 has index 2, so its bit is 1 << 2. The mask is replaced, not added to the 15 from
    // before.
    EXPECT_EQ(editor.state->tuning_osc_mask, 0b0100);
    EXPECT_TRUE(test_support::drain(editor.ring).empty()) << "the inspector sends nothing";
}

}  // namespace

namespace {

// A file that can't be opened reads as an empty string, so a comparison with expected contents
// fails rather than passing unnoticed.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Positions on this page at its start (the first two sections closed).
constexpr float LIST_X = 60.0f;
// Rows are 21 pixels apart, counted back from row 4 at 258: row 1 is at 195 and row 0 at 174. The
// index must not exceed 4, because `4 - i` is unsigned.
float builtin_row_y(std::size_t i) { return 258.0f - 21.0f * static_cast<float>(4 - i); }
constexpr float USER_ROW_Y = 510.0f;  // the first file of YOUR TABLES
constexpr float EXPORT_SCL_X = 40.0f;
constexpr float EXPORT_Y = 657.0f;
constexpr float REPLACE_X = 30.0f;
constexpr float REPLACE_Y = 585.0f;  // under the question's line
constexpr float BIBLIOTHECA_HEADER_Y = 148.0f;
constexpr float CREATE_X = 120.0f;
constexpr float CREATE_Y = 386.0f;  // with BIBLIOTHECA closed

// ImGui derives a widget's identity from its label and the ids around it, so equal text at an
// equal index in two lists is the case where one row could take the other's click. Each click must
// also clear the other list's selection.
TEST_F(TabulaePage, AUserTableNamedLikeTheBuiltInAtItsPlaceTakesItsOwnClick) {
    // Listed first, like the first built-in entry.
    std::ofstream(scales / "12-TET (the common ground).scl") << "12-TET (the common ground)\n1\n2/1\n";
    fs::remove(scales / "a.scl");
    // SetUp's frame has already cached the listing; dropping it makes the next frame read the
    // folder again.
    editor.state->scale_files_cache.reset();
    tick();
    click(LIST_X, USER_ROW_Y);
    EXPECT_EQ(editor.state->sel_user, std::optional<std::size_t>(0));
    EXPECT_FALSE(editor.state->sel_builtin.has_value());
    click(LIST_X, builtin_row_y(0));
    EXPECT_EQ(editor.state->sel_builtin, std::optional<std::size_t>(0));
    EXPECT_FALSE(editor.state->sel_user.has_value());
}

// A double-click on a file of YOUR TABLES applies what its first click read
// to all four oscillators, under the scale's name.
TEST_F(TabulaePage, ADoubleClickAppliesAUserFileToAllFour) {
    // A megabyte of filler follows the two pitches the count announces. The scale must still come
    // out as those two, under its description and not its file name.
    std::ofstream(scales / "a.scl") << "Mine\n 2\n 3/2\n 2/1\n" << std::string(1 << 20, '!') << "\n";
    editor.state->scale_files_cache.reset();
    editor.state->tuning_osc_mask = 2;
    tick();
    click(LIST_X, USER_ROW_Y, 2);
    EXPECT_EQ(editor.state->sel_user, std::optional<std::size_t>(0));
    EXPECT_EQ(editor.state->tuning_osc_mask, 15);
    EXPECT_EQ(test_support::drain(editor.ring).size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(editor.state->engine.tuning_label[i], "Mine");
        const auto& hz = editor.state->engine.tuning[i].hz;
        // The first step above the reference key is 3/2. Comparing the ratio of neighbouring keys
        // keeps the check independent of the reference frequency.
        EXPECT_NEAR(hz[editor.state->tuning_ref_key + 1] / hz[editor.state->tuning_ref_key], 1.5, 1e-9);
    }
}

// REPLACE writes only the file its question names, for what it was asked.
TEST_F(TabulaePage, AReplaceQuestionIsWithdrawnWhenItsSelectionOrDivisionsChange) {
    // These files carry the names the exports below will use, so each write has to ask first.
    // Their distinct contents show afterwards exactly which file was overwritten.
    std::ofstream(scales / "Werckmeister III.scl") << "mine W\n1\n2/1\n";
    std::ofstream(scales / "Pythagorean 12.scl") << "mine P\n1\n2/1\n";
    std::ofstream(scales / "12-EDO.scl") << "mine 12\n1\n2/1\n";
    std::ofstream(scales / "19-EDO.scl") << "mine 19\n1\n2/1\n";
    editor.state->scale_files_cache.reset();
    tick();
    gui::GuiState& s = *editor.state;
    const auto keep = [&](const char* name) {
        const fs::path folder = TSL2_ARTEFACT_DIR;
        fs::create_directories(folder);
        if (auto saved = host->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
    };

    // Export asks; another selection withdraws the question before REPLACE.
    click(LIST_X, builtin_row_y(4));  // Werckmeister III
    ASSERT_EQ(s.sel_builtin, std::optional<std::size_t>(4));
    click(EXPORT_SCL_X, EXPORT_Y);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(s.tuning_replace);
    EXPECT_EQ(s.tuning_replace->second, (scales / "Werckmeister III.scl").string());
    tick();
    keep("tabulae_replace_question.png");
    click(LIST_X, builtin_row_y(1));  // Pythagorean
    ASSERT_EQ(s.sel_builtin, std::optional<std::size_t>(1));
    EXPECT_FALSE(s.tuning_replace) << "the question named another file";
    // Presses where the button was while the question stood. Had the question survived or moved to
    // the new selection, one of the two files below would have changed.
    click(REPLACE_X, REPLACE_Y);
    EXPECT_EQ(read_text(scales / "Pythagorean 12.scl"), "mine P\n1\n2/1\n");
    EXPECT_EQ(read_text(scales / "Werckmeister III.scl"), "mine W\n1\n2/1\n");

    // Unchanged, REPLACE writes the file it named.
    click(LIST_X, builtin_row_y(4));
    click(EXPORT_SCL_X, EXPORT_Y);
    ASSERT_TRUE(s.tuning_replace);
    click(REPLACE_X, REPLACE_Y);
    EXPECT_FALSE(s.tuning_replace);
    // Row 4 and `builtin_scale(4)` are the same table, so the file must hold exactly what the
    // writer makes of it.
    EXPECT_EQ(read_text(scales / "Werckmeister III.scl"), scala::write_scl(*gui::builtin_scale(4)));
    EXPECT_EQ(read_text(scales / "Pythagorean 12.scl"), "mine P\n1\n2/1\n");

    // CREATE asks for 12-EDO.scl; 19 divisions set meanwhile withdraw it.
    s.tabulae.divisions = 12;
    ASSERT_EQ(gui::create_edo(s, 12, false), gui::WriteOutcome::NeedsConfirm);
    // Closes the open section, which brings CREATE to the position the constant gives.
    click(LIST_X, BIBLIOTHECA_HEADER_Y);
    tick();
    keep("tabulae_compose.png");
    click(CREATE_X, CREATE_Y);
    ASSERT_TRUE(s.tuning_replace);
    EXPECT_EQ(s.tuning_replace->second, (scales / "12-EDO.scl").string());
    // Set directly in the state, so it is the next frame's drawing that has to notice the mismatch
    // and drop the question.
    s.tabulae.divisions = 19;
    tick();
    EXPECT_FALSE(s.tuning_replace);
    click(REPLACE_X, REPLACE_Y);
    // Neither the file once asked about nor the one matching the new divisions may be touched.
    EXPECT_EQ(read_text(scales / "19-EDO.scl"), "mine 19\n1\n2/1\n");
    EXPECT_EQ(read_text(scales / "12-EDO.scl"), "mine 12\n1\n2/1\n");
}

}  // namespace
