// The tuning room window and the scale composer drawn headless: their
// frames kept as artefacts, and the pointer driving them.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <imgui.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/panel_window_editor.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/composer.h"
#include "gui/tuning/studium.h"
#include "gui/tuning/tabulae_page.h"
#include "paths/paths.h"
#include "platform/headless_host.h"
#include "support/recording_ring.h"

namespace {

namespace fs = std::filesystem;
using scala::Cents;
using scala::Ratio;

// The tuning room over an empty window, as the frame hosts it.
struct StudiumEditor final : gui_test::PanelWindowEditor {
    StudiumEditor() : PanelWindowEditor({800, 540}, std::nullopt) {}
    void draw(gui::Context&) override {}
    void after(gui::Context& context) override { gui::studium_window_step(context, *state, ring, false); }

    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;
};

// The tables page at the right of a wider window, so the composer has room.
struct PageEditor final : gui_test::PanelWindowEditor {
    PageEditor() : PanelWindowEditor({720, 760}, ImVec2{0.0f, 0.0f}) {}
    void draw(gui::Context& context) override {
        ImGui::SetCursorPos({720.0f - 276.0f, 0.0f});
        ImGui::BeginChild("##right", {276.0f, 760.0f});
        gui::render_tabulae_panel(context, *state, ring, false);
        ImGui::EndChild();
    }

    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;
};

template <typename Editor>
struct Headless {
    explicit Headless(ImVec2 size) {
        auto made = platform::HeadlessHost::create(editor, {size.x, size.y, 1.0f});
        EXPECT_TRUE(made) << made.error();
        if (made) host = std::move(*made);
    }
    // One pass (a tick may skip it under the half-rate preference).
    void tick() {
        for (int i = 0; i < 4; ++i) {
            host->advance_clock(1.0 / 60.0);
            if (host->tick()) return;
        }
    }
    void move(float x, float y) {
        host->pointer_move(x, y);
        tick();
    }
    void press(float x, float y, bool down) {
        host->pointer_button(x, y, gui::PointerButton::Primary, down);
        tick();
    }
    void click(float x, float y) {
        move(x, y);
        press(x, y, true);
        press(x, y, false);
    }
    void key(gui::Key k) {
        host->key(k, true);
        tick();
        host->key(k, false);
        tick();
    }
    void keep(const char* name) {
        const fs::path folder = TSL2_ARTEFACT_DIR;
        fs::create_directories(folder);
        if (auto saved = host->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
    }
    Editor editor;
    std::unique_ptr<platform::HeadlessHost> host;
};

TEST(RoomsWindows, TheTuningRoom) {
    gui_test::EditorHome home;
    Headless<StudiumEditor> h({800.0f, 540.0f});
    ASSERT_TRUE(h.host);
    h.editor.state->studium_open = true;
    h.editor.state->studium_card = 1;
    h.editor.state->tuning_key_lo = 60;
    h.editor.state->tuning_key_hi = 72;
    h.tick();
    h.tick();
    h.keep("studium.png");

    h.click(477.0f, 440.0f);  // APPLICA · SET TVNING
    const auto sent = test_support::drain(h.editor.ring);
    EXPECT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(h.editor.state->engine.tuning_label[i], "Pythagorean \u00B7 60\u201372");
    }
    h.click(180.0f, 323.0f);  // "Slendro" in the card list
    EXPECT_EQ(h.editor.state->studium_card, 9u);
    h.click(724.0f, 89.0f);  // the close button
    EXPECT_FALSE(h.editor.state->studium_open);
}

TEST(RoomsWindows, TheComposer) {
    gui_test::EditorHome home;
    Headless<PageEditor> h({720.0f, 760.0f});
    ASSERT_TRUE(h.host);
    gui::open_composer_draft(*h.editor.state, "Steps", "five steps",
                             {Cents{100}, Ratio{9, 8}, Cents{300}, Ratio{5, 4}, Ratio{2, 1}});
    gui::composer_draft(*h.editor.state).selected = 1;
    for (int i = 0; i < 6; ++i) h.tick();  // the window settles on its content's height
    h.keep("scriptorium.png");
    gui::ComposerDraft& draft = gui::composer_draft(*h.editor.state);

    // The pitch strip: a click near degree 1's tick selects it, one far from
    // every tick changes nothing.
    h.click(232.0f, 209.0f);
    EXPECT_EQ(draft.selected, 0u);
    h.click(380.0f, 209.0f);
    EXPECT_EQ(draft.selected, 0u);

    h.click(334.0f, 549.0f);  // ADD RATIO with the default fields, right of the five-digit boxes
    ASSERT_EQ(draft.degrees.size(), 6u);
    EXPECT_EQ(draft.degrees.back(), scala::Degree(Ratio{3, 2}));
    EXPECT_EQ(draft.selected, 0u);
    EXPECT_TRUE(test_support::drain(h.editor.ring).empty()) << "the composer sends nothing";

    // Escape closes it and keeps the draft; a click outside never did.
    h.click(60.0f, 700.0f);
    EXPECT_TRUE(draft.open);
    h.key(gui::Key::Escape);
    EXPECT_FALSE(draft.open);
    EXPECT_EQ(draft.name, "Steps");
    EXPECT_EQ(draft.degrees.size(), 6u);
}

}  // namespace
