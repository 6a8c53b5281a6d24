// The graft: which keys count as overriding, the messages of each choice
// and scope, the follow-to-itself repair, one undo step for all of it, and
// the popup's choice falling back to QUICK.
#include <gtest/gtest.h>

#include <imgui.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/codex/graft_menu.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/state/undo.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "platform/headless_host.h"
#include "support/recording_ring.h"

namespace {

using audio::state::MetaTuningMessage;

// Grafts one oscillator's settings onto another and checks the engine state, the queued messages
// and the undo history that result. The fixture builds a quick set plus four keys with sets of
// their own, and copies the same engine into params so that an undo can be compared with the
// shared state. Three tests call graft_commit directly, while the last draws the menu through
// GraftEditor in a headless window. The two constants are the message kinds expected from the
// drained queue.
constexpr std::uint8_t SET_QUICK_ALL = 4, SET_KEY_ALL = 5;

class Graft : public ::testing::Test {
protected:
    void SetUp() override {
        auto& e = state.engine;
        e.quick[1].enabled = true;
        e.quick[1].gain = 0.5f;
        e.quick[1].wavetable_idx = 2;
        // Keys 40, 60 and 90 override oscillator 2; key 70 holds the quick
        // values of oscillator 2 and overrides only oscillator 1.
        for (std::uint8_t k : {std::uint8_t{90}, std::uint8_t{40}, std::uint8_t{60}, std::uint8_t{70}}) {
            // Each key starts as an exact copy of the quick set, so the one gain changed
            // afterwards is its sole difference. The keys go in unsorted, so the ascending order
            // expected later cannot come from the order of insertion.
            e.custom_keys[k] = e.quick;
            if (k != 70) e.custom_keys[k][1].gain = static_cast<float>(k) / 100.0f;
        }
        e.custom_keys[70][0].gain = 0.9f;
        params.state.replace(e.clone());
        state.reload_osc_edit(false);
    }
    gui_test::EditorHome home;
    gui::GuiState state;
    params::TesseluneParams params;
    audio::state::MetaTuningQueue ring;
};

TEST_F(Graft, OverridingKeysAndMessageCounts) {
    EXPECT_EQ(gui::keys_overriding(state.engine, 1), (std::vector<std::uint8_t>{40, 60, 90}));
    EXPECT_EQ(gui::keys_overriding(state.engine, 0), (std::vector<std::uint8_t>{70}));
    EXPECT_TRUE(gui::keys_overriding(state.engine, 2).empty());

    struct Case {
        const char* name;
        std::uint8_t what;
        bool fixed, meta;
        std::vector<std::uint8_t> kinds;
    };
    const Case cases[] = {
        {"QUICK", gui::GRAFT_QUICK, false, true, {SET_QUICK_ALL}},
        {"BOTH in META", gui::GRAFT_BOTH, false, true, {SET_QUICK_ALL, SET_KEY_ALL, SET_KEY_ALL, SET_KEY_ALL}},
        {"META in META", gui::GRAFT_META, false, true, {SET_KEY_ALL, SET_KEY_ALL, SET_KEY_ALL}},
        {"META in the quick scope", gui::GRAFT_META, false, false, {}},
        {"BOTH under FIXED", gui::GRAFT_BOTH, true, true, {SET_QUICK_ALL}},
    };
    const auto original = state.engine.clone();
    for (const Case& c : cases) {
        state.engine = original.clone();
        // Cleared for each case, because graft_commit sets these flags and a leftover true would
        // hide a case that fails to.
        state.sync_pending = state.undo_check_engine = state.preset_modified = false;
        gui::graft_commit(state, ring, 1, 3, c.what, c.fixed, c.meta, 2.5);
        const auto messages = test_support::drain(ring);
        EXPECT_EQ(test_support::kinds(messages), c.kinds) << c.name;
        // Expected of the case without messages too: a META graft in the quick scope still marks
        // the state as changed and pulses the target node.
        EXPECT_TRUE(state.sync_pending && state.undo_check_engine && state.preset_modified) << c.name;
        EXPECT_EQ(state.nexus_pulse, (std::pair<std::size_t, double>{3, 2.5})) << c.name;
        if (c.kinds.size() == 4) {
            // Keys in ascending order, each with its own configuration of the source.
            const std::uint8_t want[] = {40, 60, 90};
            for (std::size_t m = 1; m < 4; ++m) {
                const auto& set = std::get<MetaTuningMessage::SetKeyAll>(messages[m].payload);
                EXPECT_EQ(set.key, want[m - 1]);
                // The source gain differs per key, from 0.4 for key 40 to 0.9 for key 90, so
                // copying the quick set's 0.5 into the keys would fail here.
                EXPECT_EQ(set.configs[3].gain, static_cast<float>(want[m - 1]) / 100.0f);
            }
            EXPECT_EQ(state.engine.custom_keys[70][3], original.custom_keys.at(70)[3]) << "an equal key is not copied";
        }
    }
    // Nothing for a bad pair.
    gui::graft_commit(state, ring, 2, 2, gui::GRAFT_BOTH, false, true, 0.0);
    // Oscillators run from 0 to 3, so source 4 is out of range; the call above names the same
    // oscillator as source and target.
    gui::graft_commit(state, ring, 4, 1, gui::GRAFT_QUICK, false, true, 0.0);
    EXPECT_TRUE(test_support::drain(ring).empty());
}

TEST_F(Graft, FollowToItselfIsRepaired) {
    // Oscillator 1 follows 0, so a plain copy onto 0 would make 0 its own leader. The repair drops
    // the link and keeps the rest, such as the gain of 0.5.
    state.engine.quick[1].follow.target = 0;
    state.engine.quick[1].follow.mode = follow_engine::FollowMode::Ratio;
    gui::graft_commit(state, ring, 1, 0, gui::GRAFT_QUICK, false, false, 0.0);
    EXPECT_EQ(state.engine.quick[0].follow.mode, follow_engine::FollowMode::None);
    EXPECT_EQ(state.engine.quick[0].follow.target, -1);
    EXPECT_EQ(state.engine.quick[0].gain, 0.5f);
    EXPECT_EQ(state.osc_edit[0], state.engine.quick[0]) << "the edit copy is reloaded";
}

TEST_F(Graft, OneUndoStepRevertsTheWholeGraft) {
    const auto before = state.engine.clone();
    // Puts the state before the graft into the history, which is the entry that undo_step returns
    // to below.
    gui::undo_commit(state, params, false);
    ASSERT_EQ(state.undo_history.size(), 1u);
    gui::graft_commit(state, ring, 1, 3, gui::GRAFT_BOTH, false, true, 0.0);
    gui::undo_commit(state, params, false);
    gui::undo_commit(state, params, false);
    ASSERT_EQ(state.undo_history.size(), 2u) << "one graft, one step";
    gui::undo_step(state, params);
    // Read from params and not from state.engine, because the undo has to reach the shared state
    // as well.
    params.state.with_read([&](const audio::state::TesseluneState& shared) {
        EXPECT_EQ(shared.quick, before.quick);
        EXPECT_EQ(shared.custom_keys, before.custom_keys);
    });
}

struct GraftEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {360, 260}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(context.screen_size());
        ImGui::Begin("##graft_test", nullptr, ImGuiWindowFlags_NoDecoration);
        // The call stands left of the ||, so the menu is drawn in every update; with the operands
        // swapped, drawing would stop once done is true.
        done = gui::graft_menu_ui(context, *state, ring, 0, fixed, meta) || done;
        ImGui::End();
    }
    void window_closed() override {}
    // Borrowed from the test, which must set it before the first update dereferences it.
    gui::GuiState* state = nullptr;
    audio::state::MetaTuningQueue ring;
    bool fixed = false, meta = false, done = false;
};

TEST_F(Graft, ChoiceFallsBackToQuickWhereMetaCannotGraft) {
    GraftEditor editor;
    editor.state = &state;
    auto host = platform::HeadlessHost::create(editor, {360.0f, 260.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    struct Case {
        const char* name;
        std::size_t source;
        bool meta;
        std::uint8_t kept;
    };
    const Case cases[] = {
        {"BOTH in the quick scope", 1, false, gui::GRAFT_QUICK},
        {"BOTH from a source without overrides", 2, true, gui::GRAFT_QUICK},
        {"BOTH in META with overrides", 1, true, gui::GRAFT_BOTH},
    };
    for (const Case& c : cases) {
        state.graft_source = c.source;
        // Set again for each case, since the menu writes its fallback into this same field. One
        // frame without a click is enough for the correction.
        state.graft_meta = gui::GRAFT_BOTH;
        editor.meta = c.meta;
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
        EXPECT_EQ(state.graft_meta, c.kept) << c.name;
    }
    EXPECT_FALSE(editor.done);
}

}  // namespace
