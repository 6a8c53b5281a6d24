// The modulation page: VEL→GAIN ALL's rule, and scripted drags onto the
// source tabs with the page drawn as the right panel draws it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/modulation/mod_page.h"
#include "gui/modulation/mod_routes.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/window_rig.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace {

using modulation::ModRouting;

std::size_t count_sent(audio::state::MetaTuningQueue& ring) {
    const auto sent = test_support::drain(ring);
    for (const auto& m : sent) EXPECT_EQ(m.kind(), 10) << "only SetModMatrix";
    return sent.size();
}

TEST(VelGainAll, LightsAddsAndRemovesByTheRule) {
    gui_test::EditorHome home;
    auto state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;
    auto& m = state->engine.mod_matrix;

    // Routed to oscillators 1, 2 and 4 only: unlit, a click adds only 24.
    m[0] = {8, 0, 0.3f, true, 0};
    m[1] = {8, 12, 0.3f, true, 0};
    m[2] = {8, 36, 0.3f, true, 0};
    EXPECT_FALSE(gui::vel_gain_all_routed(m));
    gui::vel_gain_all_click(*state, ring, 1.0);
    EXPECT_EQ(m[3], (ModRouting{8, 24, 0.5f, true, 0}));
    EXPECT_EQ(m[0].depth, 0.3f);
    EXPECT_EQ(count_sent(ring), 1u);
    EXPECT_TRUE(gui::vel_gain_all_routed(m));
    // Lit: a click removes the four in one message.
    gui::vel_gain_all_click(*state, ring, 2.0);
    EXPECT_TRUE(gui::routes_from(m, 8).empty());
    EXPECT_EQ(count_sent(ring), 1u);

    // A bypassed route to 0 keeps the button dark and is never re-enabled;
    // with the other three added, the next click (which would add nothing)
    // removes all four.
    m[5] = {8, 0, 0.2f, false, 0};
    gui::vel_gain_all_click(*state, ring, 3.0);
    EXPECT_FALSE(m[5].enabled);
    EXPECT_EQ(gui::routes_from(m, 8).size(), 4u);
    EXPECT_FALSE(gui::vel_gain_all_routed(m));
    EXPECT_EQ(count_sent(ring), 3u);
    gui::vel_gain_all_click(*state, ring, 4.0);
    EXPECT_TRUE(gui::routes_from(m, 8).empty());
    EXPECT_EQ(count_sent(ring), 1u);

    // A table with two free slots: two routes, then the full-table toast.
    for (std::size_t i = 2; i < m.size(); ++i) m[i] = {1, static_cast<std::uint16_t>(40 + i), 0.1f, true, 0};
    gui::vel_gain_all_click(*state, ring, 5.0);
    EXPECT_EQ(m[0].dest, 0);
    EXPECT_EQ(m[1].dest, 12);
    EXPECT_EQ(count_sent(ring), 2u);
    ASSERT_TRUE(state->toast);
    EXPECT_EQ(state->toast->first, 5.0);
    EXPECT_EQ(state->toast->second, gui::full_table_text());
}

struct PageRig : gui_test::WindowRig {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    gui::ModReadings readings{};
    // The selected tab after each pass.
    std::vector<std::uint8_t> shown;

    PageRig() : WindowRig({260.0f, 500.0f}) {}

    void draw(gui::Context& c) override {
        gui::render_mod_panel(c, *state, setter, params, readings, ring);
        shown.push_back(state->mod_subtab);
    }

    // The page's fixed rows: tabs 47 × 20 with 4 between, from y 4 and 27;
    // the VEL chip starts the third row at y 51.
    static ImVec2 tab_centre(int tab) {
        const int col = tab < 3 ? tab : tab - 3;
        return {23.5f + 51.0f * static_cast<float>(col), tab < 3 ? 14.0f : 37.0f};
    }
    static constexpr float VEL_Y = 61.0f;
    void drag_vel_to(ImVec2 to) { drag_to({28.0f, VEL_Y}, to, 5); }
};

TEST(ModPage, DropsOnSourceTabsMakeDepthRoutes) {
    PageRig rig;
    rig.frame();
    rig.drag_vel_to(PageRig::tab_centre(1));  // LFO 2
    EXPECT_EQ(rig.state->engine.mod_matrix[0], (ModRouting{8, 82, 0.5f, true, 0}));
    EXPECT_EQ(count_sent(rig.ring), 1u);
    EXPECT_EQ(rig.state->mod_subtab, 1);

    // A bypassed VELOCITY → 82 stays as it was.
    rig.state->engine.mod_matrix[0].enabled = false;
    rig.drag_vel_to(PageRig::tab_centre(1));
    EXPECT_FALSE(rig.state->engine.mod_matrix[0].enabled);
    EXPECT_EQ(gui::routes_to(rig.state->engine.mod_matrix, 82).size(), 1u);
    EXPECT_EQ(count_sent(rig.ring), 0u);

    // ENV 1 takes no drop, but hovering it selects it in the pass the
    // pointer arrives, before the panel below is drawn.
    rig.move({28.0f, PageRig::VEL_Y});
    rig.button(true);
    rig.move({28.0f, PageRig::VEL_Y + 12.0f});  // past the drag threshold, below the tabs
    EXPECT_EQ(rig.shown.back(), 1);
    rig.move(PageRig::tab_centre(3));
    EXPECT_EQ(rig.shown.back(), 3);
    rig.button(false);
    rig.frame();
    EXPECT_EQ(rig.state->mod_subtab, 3);
    EXPECT_EQ(count_sent(rig.ring), 0u);
    EXPECT_EQ(gui::routes_from(rig.state->engine.mod_matrix, 8).size(), 1u);
    EXPECT_TRUE(rig.setter.calls.empty());
}

TEST(ModPage, TabClickSelectsAndPowerIsOneGesture) {
    PageRig rig;
    rig.frame();
    rig.move(PageRig::tab_centre(4));  // ENV 2
    rig.button(true);
    rig.button(false);
    EXPECT_EQ(rig.state->mod_subtab, 4);

    // The power button sits under the section label, below the hairline.
    const bool was_on = rig.params->env2_on.is_on();
    for (float y = 96.0f; y < 220.0f && rig.setter.calls.empty(); y += 2.0f) {
        rig.move({14.0f, y});
        rig.button(true);
        rig.button(false);
    }
    using Op = test_support::RecordingParamSetter::Op;
    ASSERT_EQ(rig.setter.calls.size(), 3u);
    EXPECT_EQ(rig.setter.calls[0].op, Op::Begin);
    EXPECT_EQ(rig.setter.calls[1].param, &rig.params->env2_on);
    EXPECT_EQ(rig.setter.calls[1].value, was_on ? 0.0f : 1.0f);
    EXPECT_EQ(rig.setter.calls[2].op, Op::End);
    EXPECT_EQ(rig.state->mod_subtab, 4);

    rig.state->mod_subtab = 9;  // out of range: reset, nothing drawn
    rig.frame();
    EXPECT_EQ(rig.state->mod_subtab, 0);
}

}  // namespace
