// The right panel with the link graph drawn headless: the frames at
// excitation 0 and 1 kept as artefacts, and a thread dragged between two
// nodes with the pointer, a refused loop, and the popup closed by a click
// on empty background.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <imgui.h>

#include "gui/panel_window_editor.h"
#include "framework/editor.h"
#include "gui/context.h"
#include "gui/codex/link_graph.h"
#include "gui/codex/right_panel.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "platform/headless_host.h"
#include "support/recording_param_setter.h"

namespace {

// Drives the link graph through whole frames and pointer events on a headless host. PanelEditor
// draws either the full right panel or the graph alone from a GuiState that the tests reach
// through editor.state, so they can prepare oscillators before the host starts and read the
// outcome between frames. Input takes effect when a frame runs, hence the tick after nearly every
// event. Click positions are computed with node_centre and thread_curve on a rectangle that has to
// match where the graph is drawn.
struct PanelEditor final : gui_test::PanelWindowEditor {
    PanelEditor() : PanelWindowEditor({276, 560}, ImVec2{0.0f, 0.0f}) {}
    void draw(gui::Context& context) override {
        if (graph_only) {
            gui::render_node_graph(context, *state, ring, false, false);
        } else {
            const gui::Rect area{{0.0f, 0.0f}, context.screen_size()};
            gui::render_right_panel(context, area, setter, *state, params, ring, false, false, {});
        }
    }

    bool graph_only = false;
    std::unique_ptr<gui::GuiState> state;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
};

// Sums red, green and blue over the rows from y0 up to but not including y1, leaving out the
// fourth channel. Rows past the image's end are skipped, so a short image gives a smaller sum and
// not a read out of bounds.
double brightness(const gui::ImageRgba& image, std::uint32_t y0, std::uint32_t y1) {
    double sum = 0.0;
    for (std::uint32_t y = y0; y < y1 && y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Four values per pixel, row by row: at width 276 the pixel x = 0, y = 60 starts at
            // index 60 * 276 * 4 = 66240.
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
        }
    return sum;
}

class LinkGraphFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // The editor's state pointer is null until this line, so nothing may draw or touch
        // editor.state earlier.
        editor.state = std::make_unique<gui::GuiState>();
        editor.state->reload_osc_edit(false);
    }
    gui_test::EditorHome home;
    PanelEditor editor;
};

TEST_F(LinkGraphFrames, ExcitationBrightensThreadsAndHalos) {
    gui::apply_nexus_demo(editor.state->osc_edit);
    editor.state->osc_edit[2].follow.target = 0;
    editor.state->osc_edit[2].follow.mode = follow_engine::FollowMode::Math;
    editor.state->osc_edit[2].follow.math_op = follow_engine::MathOp::Mul;
    editor.state->osc_edit[2].follow.math_constant = 2.0;
    editor.state->osc_edit[2].enabled = true;
    auto host = platform::HeadlessHost::create(editor, {276.0f, 560.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    double lit[2] = {0.0, 0.0};
    // Both passes share one host and one set of links, which leaves view_excitation as the
    // intended difference between the two pictures.
    for (int b = 0; b < 2; ++b) {
        editor.state->view_excitation = b == 0 ? 0.0f : 1.0f;
        for (int i = 0; i < 3; ++i) {
            (*host)->advance_clock(1.0 / 60.0);
            (*host)->tick();
        }
        EXPECT_TRUE((*host)->repaint_after_s()) << "leaders are set: the graph keeps animating";
        const std::string name = b == 0 ? "link_graph_b0.png" : "link_graph_b1.png";
        // A failed save is reported without ending the test, since the brightness comparison takes
        // its pixels from the host and needs no file.
        if (auto saved = (*host)->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
        const auto image = (*host)->read_pixels();
        ASSERT_EQ(image.width, 276u);
        lit[b] = brightness(image, 60, 330);
    }
    EXPECT_GT(lit[1], lit[0] * 1.01) << "threads at full colour and brighter halos at b = 1";
}

TEST_F(LinkGraphFrames, DragLinksRefusesLoopsAndBackgroundClickCloses) {
    editor.graph_only = true;
    editor.size = {276, 300};
    auto host = platform::HeadlessHost::create(editor, {276.0f, 300.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    // Must equal the area the graph occupies in the window, because node_centre turns it into the
    // points that are pressed.
    const gui::Rect graph{{0.0f, 0.0f}, {276.0f, gui::GRAPH_H}};
    auto tick = [&] {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    };
    // The press, the halfway move, the arrival and the release each get a frame of their own, so
    // the graph sees a drag in progress and not a press and release at once.
    auto drag = [&](std::size_t from, ImVec2 to) {
        const ImVec2 a = gui::node_centre(graph, from);
        (*host)->pointer_move(a.x, a.y);
        tick();
        (*host)->pointer_button(a.x, a.y, gui::PointerButton::Primary, true);
        tick();
        (*host)->pointer_move((a.x + to.x) * 0.5f, (a.y + to.y) * 0.5f);
        tick();
        (*host)->pointer_move(to.x, to.y);
        tick();
        (*host)->pointer_button(to.x, to.y, gui::PointerButton::Primary, false);
        tick();
        tick();
    };
    tick();
    // Oscillator 2 (index 1) dragged to 1 becomes its 1:1 follower; the popup opens on it.
    const ImVec2 n0 = gui::node_centre(graph, 0);
    // The offset of 10 by 10 lies about 14.1 from the node's centre, so the drop has to snap to
    // the node.
    drag(1, {n0.x + 10.0f, n0.y + 10.0f});
    EXPECT_EQ(editor.state->osc_edit[1].follow.target, 0);
    EXPECT_EQ(editor.state->osc_edit[1].follow.mode, follow_engine::FollowMode::Ratio);
    EXPECT_TRUE(editor.state->nexus_popup_open);
    EXPECT_EQ(editor.state->nexus_popup_osc, 1u);
    EXPECT_FALSE(editor.state->nexus_drag);
    // Closing the loop back is refused.
    drag(0, gui::node_centre(graph, 1));
    // Oscillator 1 already follows 0, so 0 following 1 would close a ring of two. The target stays
    // at -1, which means no leader.
    EXPECT_EQ(editor.state->osc_edit[0].follow.target, -1);
    EXPECT_FALSE(editor.state->nexus_drag);
    EXPECT_FALSE(editor.state->nexus_popup_open) << "a drag's start closes the popup";
    // Open it again on the follower's node, then a click on empty background closes it.
    const ImVec2 n1 = gui::node_centre(graph, 1);
    (*host)->pointer_move(n1.x, n1.y);
    tick();
    (*host)->pointer_button(n1.x, n1.y, gui::PointerButton::Primary, true);
    tick();
    (*host)->pointer_button(n1.x, n1.y, gui::PointerButton::Primary, false);
    tick();
    EXPECT_TRUE(editor.state->nexus_popup_open);
    // A second click on the same node closes it, a third opens it again.
    for (bool open : {false, true}) {
        (*host)->pointer_button(n1.x, n1.y, gui::PointerButton::Primary, true);
        tick();
        (*host)->pointer_button(n1.x, n1.y, gui::PointerButton::Primary, false);
        tick();
        EXPECT_EQ(editor.state->nexus_popup_open, open);
    }
    const ImVec2 empty{20.0f, 225.0f};
    (*host)->pointer_move(empty.x, empty.y);
    tick();
    (*host)->pointer_button(empty.x, empty.y, gui::PointerButton::Primary, true);
    tick();
    (*host)->pointer_button(empty.x, empty.y, gui::PointerButton::Primary, false);
    tick();
    EXPECT_FALSE(editor.state->nexus_popup_open);
}

TEST_F(LinkGraphFrames, MedallionClickOpensThePopupAndRingsTheThread) {
    editor.graph_only = true;
    editor.size = {276, 300};
    gui::apply_nexus_demo(editor.state->osc_edit);
    auto host = platform::HeadlessHost::create(editor, {276.0f, 300.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    const gui::Rect graph{{0.0f, 0.0f}, {276.0f, gui::GRAPH_H}};
    auto tick = [&] {
        (*host)->advance_clock(1.0 / 60.0);
        (*host)->tick();
    };
    auto click = [&](ImVec2 at) {
        (*host)->pointer_move(at.x, at.y);
        tick();
        (*host)->pointer_button(at.x, at.y, gui::PointerButton::Primary, true);
        tick();
        (*host)->pointer_button(at.x, at.y, gui::PointerButton::Primary, false);
        tick();
    };
    tick();
    // The clicked thread runs from follower 3 to leader 1, and t = 0.5 with no wobble is the
    // middle of the resting curve, where the medallion sits.
    const auto curve = gui::thread_curve(gui::node_centre(graph, 3), gui::node_centre(graph, 1), graph.center());
    click(gui::thread_point(curve, 0.0f, 0.5f));
    EXPECT_TRUE(editor.state->nexus_popup_open);
    EXPECT_EQ(editor.state->nexus_popup_osc, 3u);
    EXPECT_EQ(editor.state->selected_osc, 3u);
    // The second number is the string's velocity. It is read straight after the release frame;
    // further frames would let the spring change it.
    EXPECT_FLOAT_EQ(editor.state->nexus_wobble[3].second, 95.0f) << "the thread rings";
    // Escape closes the popup.
    (*host)->key(gui::Key::Escape, true);
    tick();
    (*host)->key(gui::Key::Escape, false);
    // No frame has run since the key was let go, so the press alone must have closed the popup.
    EXPECT_FALSE(editor.state->nexus_popup_open);
}

}  // namespace
