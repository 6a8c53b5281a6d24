// The main layout's regions at the two window sizes, the keyboard height
// animation, plate-only mode with Escape, and the resize corner's clamps.
#include "gui/shell/main_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "../widgets/widget_harness.h"
#include "audio/dsp/gpu_data.h"

namespace {

using widget_test::Harness;

TEST(MainLayout, RegionsAtTheSmallestWindowAndTheDefaultOne) {
    struct Case {
        float w, h, kb;
        float centre_w, centre_h;
    };
    // The centre is what the other regions leave: 1080 - 2 * 22 for the rails - 260 - 300 for the
    // panels = 476 wide, and 700 - 40 for the top bar - 148 for the keyboard = 512 high. The
    // second row lowers only the keyboard to 88, so the height alone grows, by 60.
    const Case cases[] = {
        {1080.0f, 700.0f, 148.0f, 476.0f, 512.0f},
        {1080.0f, 700.0f, 88.0f, 476.0f, 572.0f},
        {1180.0f, 760.0f, 88.0f, 576.0f, 632.0f},
    };
    for (const Case& c : cases) {
        const gui::LayoutRects r = gui::layout_rects({{0.0f, 0.0f}, {c.w, c.h}}, c.kb);
        EXPECT_FLOAT_EQ(r.centre.width(), c.centre_w);
        EXPECT_FLOAT_EQ(r.centre.height(), c.centre_h);
        // Rails run the full height; the top bar and keyboard between them.
        EXPECT_FLOAT_EQ(r.left_rail.height(), c.h);
        EXPECT_FLOAT_EQ(r.right_rail.min.x, c.w - 22.0f);
        EXPECT_FLOAT_EQ(r.top_bar.min.x, 22.0f);
        EXPECT_FLOAT_EQ(r.top_bar.max.x, c.w - 22.0f);
        EXPECT_FLOAT_EQ(r.keyboard.height(), c.kb);
        EXPECT_FLOAT_EQ(r.left_panel.width(), 260.0f);
        EXPECT_FLOAT_EQ(r.right_panel.width(), 300.0f);
        EXPECT_FLOAT_EQ(r.left_panel.min.y, 40.0f);
        EXPECT_FLOAT_EQ(r.left_panel.max.y, c.h - c.kb);
    }
}

// The size asked for is the pointer plus 6 points on each axis, rounded, then held between 1080 x
// 700 and 2400 x 1600. For example 794.4 + 6 = 800.4 gives 800, and 893.5 + 6 = 899.5 gives 900.
// The first two rows reach the lower and the upper limit on both axes at once.
TEST(MainLayout, CornerRequestsAreClamped) {
    const gui::Rect content{{0.0f, 0.0f}, {1180.0f, 760.0f}};
    struct Case {
        ImVec2 pointer;
        framework::WindowSize expected;
    };
    const Case cases[] = {
        {{10.0f, 10.0f}, {1080, 700}},
        {{5000.0f, 5000.0f}, {2400, 1600}},
        {{1294.0f, 794.4f}, {1300, 800}},  // + half the 12-point corner, rounded
        {{1293.4f, 893.5f}, {1299, 900}},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::corner_request(content, c.pointer), c.expected);
}

// Everything but the panel callbacks lives as long as the rig, so animation, drag and the
// plate-only flag carry over from one frame() to the next. `requested` is not reset between
// frames: a test reads the latest value written.
struct LayoutRig {
    Harness h{{1180.0f, 760.0f}};
    bool plate_only = false;
    gui::LayoutInputs inputs;
    std::optional<framework::WindowSize> requested;
    std::vector<std::string> drawn;
    gui::Rect keyboard;
    gui::ModReadings readings{};
    gui::FullOutput out;

    void frame() {
        // Cleared first, so `drawn` lists the panels of the latest frame only, in the order they
        // were called.
        drawn.clear();
        gui::LayoutPanels panels;
        panels.top_bar = [&](gui::Context&, const gui::Rect&) { drawn.push_back("top"); };
        panels.keyboard = [&](gui::Context&, const gui::Rect& r) {
            drawn.push_back("keyboard");
            keyboard = r;
        };
        panels.left_panel = [&](gui::Context&, const gui::Rect&) { drawn.push_back("left"); };
        panels.right_panel = [&](gui::Context&, const gui::Rect&, const gui::ModReadings& r) {
            drawn.push_back("right");
            readings = r;
        };
        panels.centre = [&](gui::Context&, const gui::Rect& r, bool only) {
            // The width goes into the entry so that a test can tell a view spanning the window
            // from one between the rails and panels.
            drawn.push_back(only ? "centre_only " + std::to_string(static_cast<int>(r.width())) : "centre");
        };
        out = h.pass([&](gui::Context& c) { gui::render_main_layout(c, plate_only, inputs, panels, requested); });
    }
};

TEST(MainLayout, RightPanelGetsTheLiveReadingsInOrder) {
    audio::dsp::GpuData gpu;
    for (std::size_t i = 0; i < 4; ++i) gpu.env_positions[i] = 0.1f * static_cast<float>(i + 1);
    // Thirteen values go in, but only the first seven, 10 to 16, are expected in the readings,
    // between the four envelope positions and the three LFO phases. The separate number ranges
    // make a swapped or shifted group show up at once.
    for (std::size_t i = 0; i < 13; ++i) gpu.source_values[i] = 10.0f + static_cast<float>(i);
    for (std::size_t i = 0; i < 3; ++i) gpu.lfo_phases[i] = 0.25f * static_cast<float>(i + 1);
    LayoutRig rig;
    rig.inputs.gpu_data = &gpu;
    rig.frame();
    const gui::ModReadings want{0.1f, 0.2f, 0.3f, 0.4f, 10, 11, 12, 13, 14, 15, 16, 0.25f, 0.5f, 0.75f};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(rig.readings[i], want[i]) << i;
}

TEST(MainLayout, KeyboardHeightAnimatesOverAFifthOfASecond) {
    LayoutRig rig;
    rig.frame();
    EXPECT_FLOAT_EQ(rig.keyboard.height(), 88.0f) << "the first frame shows the target at once";
    rig.inputs.meta_scope = true;
    // With 0.11 s a frame, two frames after the starting one add up to 0.22 s, just past the 0.2 s
    // the move takes. The height goes 88, 118 (the midpoint), 148.
    rig.h.step_s = 0.11;
    rig.frame();
    EXPECT_FLOAT_EQ(rig.keyboard.height(), 88.0f) << "the move starts at the frame that sees the new target";
    rig.frame();
    EXPECT_NEAR(rig.keyboard.height(), 118.0f, 0.01f) << "half way after 0.11 s";
    EXPECT_EQ(rig.out.repaint_after_s, std::optional<double>(0.0)) << "frames are asked for while it moves";
    rig.frame();
    EXPECT_FLOAT_EQ(rig.keyboard.height(), 148.0f);
    rig.frame();
    EXPECT_FALSE(rig.out.repaint_after_s.has_value()) << "and not once it stands";
    // FIXED on with the lever still at META shrinks it back.
    rig.inputs.fixed_mode = true;
    // Three frames again: one that sees the new target and two that cover the move.
    rig.frame();
    rig.frame();
    rig.frame();
    EXPECT_FLOAT_EQ(rig.keyboard.height(), 88.0f);
}

TEST(MainLayout, PlateOnlyShowsTheViewAloneUntilEscape) {
    LayoutRig rig;
    rig.plate_only = true;
    rig.frame();
    // 1180 is the whole window width; with the two 22-point rails kept it would be 1136.
    EXPECT_EQ(rig.drawn, std::vector<std::string>{"centre_only 1180"});
    rig.h.tap(gui::Key::Escape);
    rig.frame();
    EXPECT_FALSE(rig.plate_only);
    // The frame that handles Escape clears the flag; the panels are checked one frame later, when
    // the full layout is drawn from the start.
    rig.frame();
    EXPECT_EQ(rig.drawn, (std::vector<std::string>{"top", "keyboard", "left", "right", "centre"}));
}

TEST(MainLayout, CornerDragWritesTheRequestInBothViews) {
    for (const bool plate_only : {false, true}) {
        LayoutRig rig;
        rig.plate_only = plate_only;
        // Five points in from the right and bottom edges, so inside the 12-point corner. The frame
        // before the press lets the pointer rest there first.
        rig.h.move({1175.0f, 755.0f});
        rig.frame();
        rig.h.button(true);
        rig.frame();
        rig.h.move({300.0f, 200.0f});
        rig.frame();
        // Guards the dereferences below, which need a value to be present.
        ASSERT_TRUE(rig.requested.has_value());
        EXPECT_EQ(*rig.requested, (framework::WindowSize{1080, 700}));
        // The pointer is now outside the 1180 x 760 window, yet the drag still follows it: 1400 +
        // 6 and 900 + 6.
        rig.h.move({1400.0f, 900.0f});
        rig.frame();
        EXPECT_EQ(*rig.requested, (framework::WindowSize{1406, 906}));
        rig.h.button(false);
        rig.frame();
    }
}

}  // namespace
