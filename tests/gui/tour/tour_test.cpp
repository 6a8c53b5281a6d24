// The guided tour on a fake clock: timed steps, pause and resume, the lever
// steps (by the bench and by NEXT), FINISH and Escape, the card's clamps,
// and the spotlight drawn headless at step III.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <imgui.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/tour/tour.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "platform/headless_host.h"
#include "support/recording_param_setter.h"

namespace {

// Feeds the tour chosen times and inputs, then checks the step, mode and elapsed time left in the
// shared GuiState. Most tests go through frame(), which runs the clock and then the outcome with
// no window. The lever has two routes: set_fixed() changes the parameter directly, while the tour
// writes through the recording setter, so recorded calls come from the tour alone. The last test
// runs the drawn tour in a headless host and reads its pixels.
class Tour : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<gui::GuiState>();
        // Modes as the tests use them: 0 runs, 1 is paused, 2 is closed.
        state->tour_mode = 0;
        state->tour_step = 0;
        state->tour_elapsed = 0.0;
        state->tour_last_time = 0.0;
    }
    // One frame at time `t` with what the user did.
    void frame(double t, gui::TourInput input = {}) {
        // Taken before the clock and the outcome, so it tells whether the tour was running when
        // the frame began, even if this frame pauses or closes it.
        const bool running = state->tour_mode == 0;
        gui::tour_clock(*state, t);
        gui::tour_outcome(*state, input, running, setter, params.fixed_mode);
    }
    // Stands for the user at the bench: it bypasses the setter, so it leaves no entry in
    // setter.calls.
    void set_fixed(bool on) { params.fixed_mode.set_normalized(on ? 1.0f : 0.0f); }
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state;
    params::TesseluneParams params;
    test_support::RecordingParamSetter setter;
};

TEST_F(Tour, LeverStepsByTheBenchAndByNext) {
    set_fixed(false);
    frame(1.0);
    frame(30.0);
    EXPECT_EQ(state->tour_step, 0) << "a lever step never times out";
    set_fixed(true);
    frame(30.1);
    EXPECT_EQ(state->tour_step, 1) << "flipping the lever advances at once";
    EXPECT_EQ(state->tour_elapsed, 0.0);
    EXPECT_TRUE(setter.calls.empty());

    // Step III: NEXT flips the lever back to KEYS as one gesture.
    state->tour_step = 2;
    // FIXED is still on from the bench flip above, so NEXT has something to write: a single
    // gesture to 0.0.
    frame(31.0, {.next = true});
    EXPECT_EQ(state->tour_step, 3);
    EXPECT_EQ(setter.gestures(), (std::vector<test_support::RecordingParamSetter::Write>{{&params.fixed_mode, 0.0f}}));
    EXPECT_FALSE(params.fixed_mode.is_on());

    // Step I paused with FIXED already on waits for NEXT.
    setter.calls.clear();
    state->tour_step = 0;
    state->tour_mode = 0;
    frame(32.0, {.pause = true});
    set_fixed(true);
    frame(33.0);
    EXPECT_EQ(state->tour_step, 0);
    frame(34.0, {.next = true});
    EXPECT_EQ(state->tour_step, 1);
    EXPECT_TRUE(setter.calls.empty()) << "already FIXED: nothing written";
}

TEST_F(Tour, TimedStepsPauseResumeFinishAndEscape) {
    state->tour_step = 1;
    state->tour_last_time = 10.0;
    frame(15.0);
    EXPECT_DOUBLE_EQ(state->tour_elapsed, 5.0);
    frame(15.0, {.pause = true});
    EXPECT_EQ(state->tour_mode, 1);
    frame(100.0);
    EXPECT_DOUBLE_EQ(state->tour_elapsed, 5.0) << "paused time does not count";
    // The frame at 100.0 resumes without adding the 85 s gap. The count goes on from 5 s: 11.9 s
    // at 106.9 and 12 s at 107.0.
    frame(100.0, {.pause = true});
    EXPECT_EQ(state->tour_mode, 0);
    frame(106.9);
    EXPECT_EQ(state->tour_step, 1);
    frame(107.0);
    EXPECT_EQ(state->tour_step, 2) << "12 s of running time";

    state->tour_step = 4;
    state->tour_elapsed = 0.0;
    // Only 1 s has passed since 107.0, so it is NEXT that closes the tour, not the 12 s limit.
    frame(108.0, {.next = true});
    EXPECT_EQ(state->tour_mode, 2) << "FINISH closes";

    state->tour_mode = 0;
    state->tour_step = 4;
    state->tour_elapsed = 0.0;
    // The last frame was at 108.0, so exactly 12 s are added to the cleared count.
    frame(120.0);
    EXPECT_EQ(state->tour_mode, 2) << "step V closes after 12 s";

    for (std::uint8_t step = 0; step < 5; ++step) {
        state->tour_mode = 0;
        state->tour_step = step;
        // Escape and NEXT arrive together and Escape must win. Whichever way the lever stands,
        // NEXT on one of the two lever steps would have to write it, so the empty call list below
        // covers that too.
        frame(130.0, {.escape = true, .next = true});
        EXPECT_EQ(state->tour_mode, 2) << "Escape on step " << int(step);
        EXPECT_EQ(state->tour_step, step) << "and nothing else happens";
    }
    EXPECT_TRUE(setter.calls.empty());
}

TEST_F(Tour, CardPlacementClamps) {
    const gui::Rect screen{{0.0f, 0.0f}, {1080.0f, 700.0f}};
    auto at = [&](std::optional<gui::Rect> r) { return gui::tour_card_position(screen, r); };
    // Without a target the card is centred: 380 and 260 leave equal margins around a 320 by 180
    // card.
    const ImVec2 none = at(std::nullopt);
    EXPECT_EQ(none.x, 380.0f);
    EXPECT_EQ(none.y, 260.0f);
    const ImVec2 top_left = at(gui::Rect{{20.0f, 5.0f}, {60.0f, 30.0f}});
    EXPECT_EQ(top_left.x, 12.0f);
    EXPECT_EQ(top_left.y, 52.0f) << "below the hole: bottom 36 + 16";
    // Centring on x 1035 would give 875, so the right clamp holds it at 1080 - 320 - 12 = 748.
    // There is no room below the hole, so the card goes above.
    const ImVec2 low_right = at(gui::Rect{{1000.0f, 650.0f}, {1070.0f, 690.0f}});
    EXPECT_EQ(low_right.x, 748.0f);
    EXPECT_EQ(low_right.y, 454.0f) << "above the hole: top 644 - 190";
    // A target wholly off screen still gives a visible card: x stops at the left margin of 12, y
    // at 700 - 190 = 510.
    const ImVec2 off = at(gui::Rect{{-500.0f, 900.0f}, {-400.0f, 950.0f}});
    EXPECT_EQ(off.x, 12.0f);
    EXPECT_EQ(off.y, 510.0f);
}

struct TourEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {640, 400}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        // A light editor under the spotlight.
        ImGui::GetBackgroundDrawList()->AddRectFilled({0.0f, 0.0f}, context.screen_size(), IM_COL32(200, 200, 200, 255));
        gui::render_tour(context, *state, setter, params.fixed_mode);
    }
    void window_closed() override {}
    // Null until the test fills it. update() dereferences it, so it must be set before the first
    // tick.
    std::unique_ptr<gui::GuiState> state;
    params::TesseluneParams params;
    test_support::RecordingParamSetter setter;
};

TEST(TourFrames, StepThreeSpotlightsTheLever) {
    gui_test::EditorHome home;
    TourEditor editor;
    editor.state = std::make_unique<gui::GuiState>();
    // Step III waits for FIXED to go off, so it has to be on here or the step would not hold
    // through the frames.
    editor.params.fixed_mode.set_normalized(1.0f);
    auto& s = *editor.state;
    s.tour_mode = 0;
    s.tour_step = 2;
    s.tour_targets[0] = {true, gui::Rect{{300.0f, 8.0f}, {360.0f, 32.0f}}};
    auto host = platform::HeadlessHost::create(editor, {640.0f, 400.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    for (int i = 0; i < 3; ++i) {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    }
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    // A failed save is reported without ending the test, so the pixel checks still run.
    if (auto saved = (*host)->save_png((folder / "tour_step_2.png").string()); !saved) ADD_FAILURE() << saved.error();
    EXPECT_EQ(s.tour_step, 2) << "FIXED still on: step III waits";
    EXPECT_TRUE((*host)->repaint_after_s());
    // Inside the hole the editor shows through; outside it is dimmed.
    const auto image = (*host)->read_pixels();
    // Sums the three colour channels of a four-channel pixel. The editor's grey of 200 gives 600,
    // so exactly 600 means nothing was blended over it.
    auto lum = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
        return image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
    };
    EXPECT_EQ(lum(330, 20), 600) << "the hole";
    EXPECT_LT(lum(630, 390), 400) << "dimmed";

    (*host)->key(gui::Key::Escape, true);
    (*host)->advance_clock(1.0 / 60.0);
    (*host)->tick();
    // Escape came in as a host key event here, not as a TourInput, so this covers the way from the
    // keyboard to the closed mode.
    EXPECT_EQ(s.tour_mode, 2);
}

}  // namespace
