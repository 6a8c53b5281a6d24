// The living tuning on the tuning-tables page, drawn headless: the section
// with three kinds of group, the "with meta" switch on its header, and the
// two popups with their close rule. The frames are kept as artefacts.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/painter.h"
#include "gui/panel_window_editor.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/tables.h"
#include "gui/tuning/tabulae_page.h"
#include "gui/tuning/viva.h"
#include "paths/paths.h"
#include "platform/headless_host.h"

namespace {

namespace fs = std::filesystem;
using audio::state::TuningTable;

// REPLACE under a one-line question, and under the question naming two files.
constexpr float REPLACE_X = 60.0f, REPLACE_Y = 334.0f, REPLACE_Y_TWO_FILES = 334.0f;

struct PageEditor final : gui_test::PanelWindowEditor {
    PageEditor() : PanelWindowEditor({276, 760}, std::nullopt) {}
    void draw(gui::Context& context) override { gui::render_tabulae_panel(context, *state, ring, false); }
    void after(gui::Context&) override {
        save_popup.reset();
        save_popup_cut = false;
        tooltip.reset();
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active && !w->Hidden) {
                tooltip = gui::Rect{w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
            }
        }
        if (const ImGuiWindow* w = ImGui::FindWindowByName("##viva_save"); w != nullptr && w->Active) {
            save_popup = gui::Rect{w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
            save_popup_shown = !w->Hidden;
            // What was put in it this pass, with its padding, reaches past its edge.
            const float right = std::max(w->DC.CursorMaxPos.x, w->DC.IdealMaxPos.x) + w->WindowPadding.x;
            const float bottom = std::max(w->DC.CursorMaxPos.y, w->DC.IdealMaxPos.y) + w->WindowPadding.y;
            save_popup_cut = right > save_popup->max.x + 1.0f || bottom > save_popup->max.y + 1.0f;
        }
    }
    std::optional<gui::Rect> save_popup;  // where the SAVE popup was drawn this pass
    bool save_popup_shown = false;        // and whether it was seen, not only measured
    bool save_popup_cut = false;          // its contents outgrew it
    std::optional<gui::Rect> tooltip;     // a hover text shown this pass

    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;
};

class VivaPage : public ::testing::Test {
protected:
    void SetUp() override {
        // OSC 1 and 2 on a named periodic table, OSC 3 locked to one
        // frequency (Flat), OSC 4 with a META key that breaks its period.
        gui::GuiState& s = *editor.state;
        for (std::size_t i = 0; i < 4; ++i) {
            s.engine.tuning[i] = TuningTable::standard();
            s.engine.tuning_label[i] = "Werckmeister III";
        }
        s.engine.quick[2].frequency_override = 440.4;
        s.engine.quick[2].fixed = true;
        s.engine.tuning_label[2] = "Pythagorean";
        s.engine.custom_keys[70][3].frequency_override = 500.0;
        // A key of its own plays its own set: OSC 3 keeps its frequency there.
        s.engine.custom_keys[70][2].frequency_override = 440.4;
        s.engine.tuning_label[3].reset();
        auto made = platform::HeadlessHost::create(editor, {276.0f, 760.0f, 1.0f});
        ASSERT_TRUE(made) << made.error();
        host = std::move(*made);
        tick();
    }
    void tick() {
        host->advance_clock(1.0 / 60.0);
        host->tick();
    }
    void press(float x, float y) {
        host->pointer_move(x, y);
        tick();
        host->pointer_button(x, y, gui::PointerButton::Primary, true);
        tick();
        host->pointer_button(x, y, gui::PointerButton::Primary, false);
        tick();
    }
    // As a real window runs when nothing moves: passes only when one is due.
    void settle() {
        for (int i = 0; i < 30; ++i) {
            host->advance_clock(1.0 / 60.0);
            host->display_tick();
        }
    }
    void escape() {
        host->key(gui::Key::Escape, true);
        tick();
        host->key(gui::Key::Escape, false);
        tick();
    }
    void keep(const char* name) {
        const fs::path folder = TSL2_ARTEFACT_DIR;
        fs::create_directories(folder);
        if (auto saved = host->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
    }
    gui::VivaGroup group(std::size_t index) {
        return gui::viva_recompute(*editor.state, false)->at(index);
    }
    gui_test::EditorHome home;
    PageEditor editor;
    std::unique_ptr<platform::HeadlessHost> host;
};

TEST_F(VivaPage, SectionShowsPeriodicFlatAndNotPeriodicGroups) {
    const auto groups = gui::viva_recompute(*editor.state, false);
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[0].members, 0b0011);
    EXPECT_TRUE(std::holds_alternative<scala::Period>((*groups)[0].period));
    EXPECT_TRUE(std::holds_alternative<scala::Constant>((*groups)[1].period));
    EXPECT_TRUE(std::holds_alternative<scala::Aperiodic>((*groups)[2].period));
    EXPECT_TRUE((*groups)[2].periodic_without_meta);

    editor.state->tuning_section_request = 1;  // every section open
    tick();
    tick();
    keep("tabulae_viva.png");
    // Frames with unchanged inputs draw from the cached groups.
    EXPECT_EQ(gui::viva_recompute(*editor.state, false), groups);

    // The "with meta" switch on the section's header row (closed sections
    // first: the header sits below LOADED PER OSC).
    editor.state->tuning_section_request = 0;
    tick();
    press(232.0f, 122.0f);
    EXPECT_FALSE(gui::viva_with_meta(*editor.state));
    tick();
    EXPECT_EQ(gui::viva_recompute(*editor.state, false)->size(), 1u) << "the bare tables are all alike";
    press(232.0f, 122.0f);
    EXPECT_TRUE(gui::viva_with_meta(*editor.state));
}

// The pointer resting on a group's SAVE shows its hover text; once SAVE has
// opened its popup below, the same rest shows none, so nothing is drawn over
// the popup's rows. The popup's own hover texts still show.
TEST_F(VivaPage, SavesHoverTextStaysOffThePopupItOpened) {
    constexpr float SAVE_X = 115.0f, SAVE_Y = 244.0f;  // the first group's
    editor.state->tuning_section_request = 1;           // every section open
    tick();
    tick();
    const auto rest = [&] {
        for (int i = 0; i < 60; ++i) tick();  // a second, twice the hover delay
    };
    host->pointer_move(SAVE_X, SAVE_Y);
    rest();
    EXPECT_TRUE(editor.tooltip) << "SAVE's hover text shows before the click";
    press(SAVE_X, SAVE_Y);
    rest();
    keep("viva_save_hover_hidden.png");
    ASSERT_TRUE(editor.state->viva_save) << "SAVE opened its popup";
    ASSERT_TRUE(editor.save_popup);
    EXPECT_FALSE(editor.tooltip) << "a hover text over the popup";
    // Within the popup, hover texts are as before: the ".scl" chip's.
    host->pointer_move(105.0f, 310.0f);
    rest();
    EXPECT_TRUE(editor.tooltip) << "the popup's own hover text";
    escape();
    host->pointer_move(SAVE_X, SAVE_Y);
    rest();
    EXPECT_TRUE(editor.tooltip) << "SAVE's hover text is back once the popup closed";
}

TEST_F(VivaPage, SavePopupStaysForPressesInsideAndClosesOutsideOrOnEscape) {
    gui::open_viva_save(*editor.state, group(0), {20.0f, 200.0f});
    tick();
    tick();
    ASSERT_TRUE(editor.state->viva_save);
    EXPECT_EQ(editor.state->viva_save->name, "Werckmeister III viva");
    keep("viva_save_popup.png");

    press(40.0f, 215.0f);  // inside, on the NAME label
    ASSERT_TRUE(editor.state->viva_save);
    // The ".scl · 12 degrees" chip switches the Scala file off and on.
    press(105.0f, 255.0f);
    ASSERT_TRUE(editor.state->viva_save);
    EXPECT_FALSE(editor.state->viva_save->write_scl);
    press(105.0f, 255.0f);
    EXPECT_TRUE(editor.state->viva_save->write_scl);

    press(200.0f, 700.0f);  // outside
    EXPECT_FALSE(editor.state->viva_save);
    EXPECT_FALSE(fs::exists(*paths::scales_dir() / "Werckmeister III viva.tun")) << "closing writes nothing";

    gui::open_viva_save(*editor.state, group(0), {20.0f, 200.0f});
    tick();
    escape();
    EXPECT_FALSE(editor.state->viva_save);

    // TO LIBRARY writes and closes.
    gui::open_viva_save(*editor.state, group(0), {20.0f, 200.0f});
    tick();
    press(60.0f, 318.0f);
    EXPECT_FALSE(editor.state->viva_save);
    EXPECT_TRUE(fs::exists(*paths::scales_dir() / "Werckmeister III viva.tun"));
    EXPECT_TRUE(fs::exists(*paths::scales_dir() / "Werckmeister III viva.scl"));
}

// TO LIBRARY over two files of other bytes: the question names both, and a
// name typed after it withdraws it, so REPLACE never writes under that name.
TEST_F(VivaPage, TheReplaceQuestionNamesBothFilesAndANewNameWithdrawsIt) {
    const fs::path scales = *paths::scales_dir();
    const auto mine = [&](const char* file, const char* bytes) { std::ofstream(scales / file) << bytes; };
    const auto read = [&](const char* file) {
        std::ifstream in(scales / file, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    gui::open_viva_save(*editor.state, group(0), {20.0f, 200.0f});
    tick();
    ASSERT_EQ(editor.state->viva_save->name, "Werckmeister III viva");
    // Taken once the popup proposed the name.
    mine("Werckmeister III viva.tun", "my tun\n");
    mine("Werckmeister III viva.scl", "my scl\n");
    mine("Other.tun", "other tun\n");
    mine("Other.scl", "other scl\n");
    press(60.0f, 318.0f);  // TO LIBRARY
    ASSERT_TRUE(editor.state->viva_save);
    ASSERT_TRUE(editor.state->viva_save->confirm);
    EXPECT_EQ(gui::viva_confirm_text(*editor.state->viva_save->confirm),
              "\u201CWerckmeister III viva.tun\u201D and \u201CWerckmeister III viva.scl\u201D already hold other "
              "tables");
    tick();
    keep("viva_replace_question.png");

    // A new name in the field after the question, as its edit leaves it.
    editor.state->viva_save->name = "Other";
    tick();
    ASSERT_TRUE(editor.state->viva_save);
    ASSERT_EQ(editor.state->viva_save->name, "Other");
    EXPECT_FALSE(editor.state->viva_save->confirm) << "the question named other files";
    press(60.0f, 334.0f);  // where REPLACE stood
    EXPECT_EQ(read("Other.tun"), "other tun\n");
    EXPECT_EQ(read("Other.scl"), "other scl\n");
    EXPECT_EQ(read("Werckmeister III viva.tun"), "my tun\n");
    EXPECT_EQ(read("Werckmeister III viva.scl"), "my scl\n");
}

TEST_F(VivaPage, SavePopupStaysInsideTheWindow) {
    // Anchored under a SAVE button near the window's right and bottom edges.
    for (const std::array<float, 2> anchor : {std::array<float, 2>{20.0f, 200.0f}, {200.0f, 740.0f}}) {
        SCOPED_TRACE(anchor[0]);
        gui::open_viva_save(*editor.state, group(0), anchor);
        for (int i = 0; i < 3; ++i) tick();
        ASSERT_TRUE(editor.save_popup);
        const gui::Rect r = *editor.save_popup;
        EXPECT_GE(r.min.x, 0.0f);
        EXPECT_GE(r.min.y, 0.0f);
        EXPECT_LE(r.max.x, 276.0f) << "the popup's right edge";
        EXPECT_LE(r.max.y, 760.0f) << "the popup's bottom edge";
        if (anchor[0] > 100.0f) keep("viva_save_popup_inside.png");
        escape();
    }
}

// What stays on screen once the passes stop, with no pointer moving: the
// popup of a first opening inside the window, and the question that
// appears after TO LIBRARY with both its buttons whole.
TEST_F(VivaPage, TheSavePopupIsPlacedAndSizedRightFromItsFirstFrame) {
    for (const std::array<float, 2> anchor : {std::array<float, 2>{200.0f, 740.0f}, {250.0f, 300.0f}}) {
        SCOPED_TRACE(anchor[0]);
        gui::open_viva_save(*editor.state, group(0), anchor);
        tick();  // the pass of the click that opened it
        settle();
        ASSERT_TRUE(editor.save_popup);
        EXPECT_TRUE(editor.save_popup_shown);
        const gui::Rect r = *editor.save_popup;
        EXPECT_GE(r.min.x, 0.0f);
        EXPECT_LE(r.max.x, 276.0f) << "the popup's right edge";
        EXPECT_LE(r.max.y, 760.0f) << "the popup's bottom edge";
        EXPECT_FALSE(editor.save_popup_cut);
        const std::uint64_t passes = host->pass_count();
        settle();
        EXPECT_EQ(host->pass_count(), passes) << "a popup at rest asks for no more passes";
        if (anchor[1] < 700.0f) keep("viva_save_popup_first_frame.png");
        escape();
        settle();
    }

    const fs::path scales = *paths::scales_dir();
    gui::open_viva_save(*editor.state, group(0), {20.0f, 200.0f});
    tick();
    settle();
    std::ofstream(scales / "Werckmeister III viva.tun") << "my tun\n";
    press(60.0f, 318.0f);  // TO LIBRARY
    settle();
    ASSERT_TRUE(editor.state->viva_save);
    ASSERT_TRUE(editor.state->viva_save->confirm);
    ASSERT_TRUE(editor.save_popup);
    EXPECT_TRUE(editor.save_popup_shown);
    EXPECT_FALSE(editor.save_popup_cut) << "REPLACE and CANCEL whole";
    keep("viva_replace_first_frame.png");
}

// REPLACE over a question that named the .tun alone, once a .scl of other
// bytes appeared: nothing written, the popup stays and asks again naming
// both. A write that fails keeps the popup too, and says why.
TEST_F(VivaPage, ReplaceAsksAgainForFilesItDidNotNameAndAFailureKeepsThePopup) {
    const fs::path scales = *paths::scales_dir();
    const auto mine = [&](const char* file, const char* bytes) { std::ofstream(scales / file) << bytes; };
    const auto read = [&](const char* file) {
        std::ifstream in(scales / file, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    gui::open_viva_save(*editor.state, group(0), {20.0f, 200.0f});
    tick();
    tick();
    mine("Werckmeister III viva.tun", "my tun\n");
    press(60.0f, 318.0f);  // TO LIBRARY
    ASSERT_TRUE(editor.state->viva_save);
    ASSERT_TRUE(editor.state->viva_save->confirm);
    EXPECT_EQ(gui::viva_confirm_text(*editor.state->viva_save->confirm),
              "\u201CWerckmeister III viva.tun\u201D already holds another table");
    tick();
    tick();
    mine("Werckmeister III viva.scl", "my scl\n");
    editor.state->toast_request.reset();
    press(REPLACE_X, REPLACE_Y);
    ASSERT_TRUE(editor.state->viva_save) << "the popup stays";
    ASSERT_TRUE(editor.state->viva_save->confirm) << "a new question";
    EXPECT_EQ(gui::viva_confirm_text(*editor.state->viva_save->confirm),
              "\u201CWerckmeister III viva.tun\u201D and \u201CWerckmeister III viva.scl\u201D already hold other "
              "tables");
    EXPECT_EQ(read("Werckmeister III viva.tun"), "my tun\n");
    EXPECT_EQ(read("Werckmeister III viva.scl"), "my scl\n");
    tick();
    tick();
    keep("viva_replace_asks_again.png");
    // REPLACE on the question that names both writes both and closes.
    press(REPLACE_X, REPLACE_Y_TWO_FILES);
    EXPECT_FALSE(editor.state->viva_save);
    EXPECT_NE(read("Werckmeister III viva.tun"), "my tun\n");
    EXPECT_NE(read("Werckmeister III viva.scl"), "my scl\n");
    ASSERT_TRUE(editor.state->toast_request);
    EXPECT_TRUE(editor.state->toast_request->starts_with("Saved")) << *editor.state->toast_request;

    // A folder where the .tun goes: asked about, then the write fails.
    fs::create_directories(scales / "Blocked.tun");
    gui::open_viva_save(*editor.state, group(0), {20.0f, 200.0f});
    tick();
    editor.state->viva_save->name = "Blocked";
    tick();
    tick();
    press(60.0f, 318.0f);  // TO LIBRARY
    ASSERT_TRUE(editor.state->viva_save);
    ASSERT_TRUE(editor.state->viva_save->confirm);
    tick();
    tick();
    editor.state->toast_request.reset();
    press(REPLACE_X, REPLACE_Y);
    ASSERT_TRUE(editor.state->viva_save) << "a failed write keeps the popup";
    ASSERT_TRUE(editor.state->toast_request);
    EXPECT_TRUE(editor.state->toast_request->starts_with("Save failed  \u00B7  ")) << *editor.state->toast_request;
    EXPECT_TRUE(fs::is_directory(scales / "Blocked.tun"));
}

TEST_F(VivaPage, NoPeriodPopupOffersTheOctaveOrTheTunFile) {
    auto aper = std::make_shared<gui::VivaAperState>();
    aper->group = group(2);
    aper->anchor = {20.0f, 200.0f};
    editor.state->viva_aper = aper;
    tick();
    tick();
    ASSERT_TRUE(editor.state->viva_aper);
    keep("viva_aper_popup.png");

    // SAVE .TUN INSTEAD: the save popup at the same place, its .scl off.
    press(80.0f, 274.0f);
    EXPECT_FALSE(editor.state->viva_aper);
    ASSERT_TRUE(editor.state->viva_save);
    EXPECT_FALSE(editor.state->viva_save->write_scl);
    EXPECT_EQ(editor.state->viva_save->anchor, (std::array<float, 2>{20.0f, 200.0f}));
    escape();

    // OCTAVE FROM ROOT: a partial draft of the twelve keys above A4.
    editor.state->viva_aper = std::make_shared<gui::VivaAperState>(*aper);
    tick();
    press(80.0f, 250.0f);
    EXPECT_FALSE(editor.state->viva_aper);
    EXPECT_EQ(editor.state->tuning_ref_key, 69);
    EXPECT_NEAR(editor.state->tuning_ref_hz, 432.0, 1e-9);
}

}  // namespace
