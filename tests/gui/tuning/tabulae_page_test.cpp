// The tuning-tables page drawn headless: its start frame kept as an
// artefact, a double-click in the built-in library, and the disarming of a
// file armed for deletion.
#include <filesystem>
#include <fstream>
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

struct PageEditor final : gui_test::PanelWindowEditor {
    PageEditor() : PanelWindowEditor({276, 760}, std::nullopt) {}
    void draw(gui::Context& context) override { gui::render_tabulae_panel(context, *state, ring, false); }

    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;
};

class TabulaePage : public ::testing::Test {
protected:
    void SetUp() override {
        scales = *paths::scales_dir();
        fs::create_directories(scales);
        std::ofstream(scales / "a.scl") << "a\n1\n2/1\n";
        auto made = platform::HeadlessHost::create(editor, {276.0f, 760.0f, 1.0f});
        ASSERT_TRUE(made) << made.error();
        host = std::move(*made);
        tick();
    }
    void tick() {
        host->advance_clock(1.0 / 60.0);
        host->tick();
    }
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

TEST_F(TabulaePage, AnArmedFileIsDisarmedByEscapeOrAPressElsewhere) {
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
    click(200.0f, 750.0f);
    EXPECT_FALSE(editor.state->delete_armed.has_value());
    EXPECT_TRUE(fs::exists(scales / "a.scl"));
}

}  // namespace

namespace {

TEST_F(TabulaePage, ADoubleClickAppliesABuiltInTableToAllFour) {
    editor.state->tuning_osc_mask = 2;
    click(60.0f, 258.0f, 2);  // "Werckmeister III"
    EXPECT_EQ(editor.state->sel_builtin, 4u);
    EXPECT_EQ(editor.state->tuning_osc_mask, 15);
    const auto sent = test_support::drain(editor.ring);
    EXPECT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(editor.state->engine.tuning_label[i], "Werckmeister III");

    click(60.0f, 96.0f);  // opens LOADED PER OSC
    tick();
    const fs::path folder = TSL2_ARTEFACT_DIR;
    if (auto saved = host->save_png((folder / "tabulae_applied.png").string()); !saved) ADD_FAILURE() << saved.error();
    EXPECT_EQ(gui::osc_scale_label(*editor.state, 2), "Werckmeister III");
    click(150.0f, 148.0f);  // the inspector row of OSC 3 targets it alone
    EXPECT_EQ(editor.state->tuning_osc_mask, 0b0100);
    EXPECT_TRUE(test_support::drain(editor.ring).empty()) << "the inspector sends nothing";
}

}  // namespace
