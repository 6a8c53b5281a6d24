// The delay's TIME CHANGE lever: its width thresholds and geometry, which
// clicks switch the mode, the glide and fade readouts, the title's fit,
// and clicks through scripted pointer input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <imgui.h>

#include "gui/context.h"
#include "gui/effects/delay_time_change.h"
#include "gui_theme/theme.h"

namespace {

using gui::TimeChangeResult;

// The expected widths follow from the inner width, which is width - 4, and the lever, which is
// wmax + 36 with icons or wmax + 16 without. The box is the lever plus 8, cut to the inner width.
// For width 70 and wmax 30.1 the lever with icons needs 66.1 but only 66 is there, so the narrow
// one is used: 30.1 + 16 + 8 = 54.1.
TEST(DelayTimeChange, WidthDecidesLeverAndIcons) {
    struct Case {
        const char* name;
        float width;
        float wmax;
        bool drawn;
        bool wide;
        float box_w;
    };
    const Case cases[] = {
        {"below 58 draws nothing", 57.9f, 10.0f, false, false, 0.0f},
        {"58 but labels too wide for the lever", 58.0f, 38.1f, false, false, 0.0f},
        {"58, a narrow lever fills the inner width", 58.0f, 38.0f, true, false, 54.0f},
        {"narrow: icons need wmax + 36", 70.0f, 30.1f, true, false, 54.1f},
        {"wide at exactly wmax + 36", 70.0f, 30.0f, true, true, 66.0f},
        {"wide box is lever + 8 at most", 200.0f, 30.0f, true, true, 74.0f},
        {"negative label width counts as 0", 60.0f, -5.0f, true, true, 44.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The left edge is at 100, so a layout that forgot the rectangle's origin would miss the
        // edge checks.
        const gui::Rect rect{{100.0f, 20.0f}, {100.0f + c.width, 120.0f}};
        const auto l = gui::time_change_layout(rect, c.wmax);
        ASSERT_EQ(l.has_value(), c.drawn);
        // The cases that draw nothing have no layout to read, so the checks below must be skipped.
        if (!l) continue;
        EXPECT_EQ(l->wide, c.wide);
        // The box hangs from the right edge, 2 points in, whatever its width.
        EXPECT_FLOAT_EQ(l->box_right, rect.right() - 2.0f);
        EXPECT_NEAR(l->box_right - l->box_left, c.box_w, 1e-4);
    }
}

TEST(DelayTimeChange, VerticalPlacementAndGroup) {
    // Tall: the title sits 39 above the middle, the box 15 under the title.
    const gui::Rect tall{{0.0f, 10.0f}, {200.0f, 110.0f}};
    // The middle is at y 60, so the title top is 60 - 39 = 21, the box starts at 36 and ends 46
    // lower at 82.
    const auto l = gui::time_change_layout(tall, 30.0f);
    ASSERT_TRUE(l);
    EXPECT_FLOAT_EQ(l->title_top, 21.0f);
    EXPECT_FLOAT_EQ(l->box_top, 36.0f);
    EXPECT_FLOAT_EQ(l->box_bottom(), 82.0f);
    // The box's right edge is 200 - 2 = 198 and it is 74 wide, so its centre is 37 to the left.
    EXPECT_FLOAT_EQ(l->centre_x(), 198.0f - 37.0f);
    // With icons the centred group is the label plus 20 points, so it starts 25 left of the centre
    // for a 30 point label.
    EXPECT_FLOAT_EQ(l->group_left(30.0f), 161.0f - 25.0f);
    // Short: the title never rises above the rectangle.
    const auto s = gui::time_change_layout({{0.0f, 10.0f}, {62.0f, 60.0f}}, 30.0f);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->wide);
    EXPECT_FLOAT_EQ(s->title_top, 10.0f);
    EXPECT_FLOAT_EQ(s->group_left(30.0f), s->centre_x() - 15.0f);
}

// A click counts only on the half that is not selected. A caller may therefore write the parameter
// on each result other than NoChange without repeating the current value.
TEST(DelayTimeChange, OnlyTheOtherHalfSwitches) {
    struct Case {
        bool tape, tape_clicked, clean_clicked;
        TimeChangeResult result;
    };
    const Case cases[] = {
        {true, false, true, TimeChangeResult::SetClean},  {false, true, false, TimeChangeResult::SetTape},
        {true, true, false, TimeChangeResult::NoChange},  {false, false, true, TimeChangeResult::NoChange},
        {true, false, false, TimeChangeResult::NoChange}, {false, false, false, TimeChangeResult::NoChange},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::time_change_click(c.tape, c.tape_clicked, c.clean_clicked), c.result)
            << "tape " << c.tape << " tape half " << c.tape_clicked << " clean half " << c.clean_clicked;
    }
}

TEST(DelayTimeChange, ReadoutByModeAndInertia) {
    struct Case {
        bool tape;
        float inertia;
        const char* word;
        const char* value;
    };
    // The times grow by ratio and not by difference: at 0.5 TAPE gives 3 * sqrt(1200 / 3) = 60 ms
    // and CLEAN 10 * sqrt(400 / 10), about 63 ms. At 0.97 TAPE reaches about 1003 ms and the text
    // changes to seconds with one decimal. Inertia outside 0 to 1 is clamped, and NaN reads as 0.
    const Case cases[] = {
        {true, 0.0f, "glide", "3 ms"},
        {false, 0.0f, "fade", "10 ms"},
        {true, 1.0f, "glide", "1.2 s"},
        {false, 1.0f, "fade", "400 ms"},
        {true, 0.5f, "glide", "60 ms"},
        {false, 0.5f, "fade", "63 ms"},
        {true, 0.95f, "glide", "889 ms"},
        {true, 0.97f, "glide", "1.0 s"},
        {true, 3.0f, "glide", "1.2 s"},
        {false, -2.0f, "fade", "10 ms"},
        {true, std::numeric_limits<float>::quiet_NaN(), "glide", "3 ms"},
    };
    for (const auto& c : cases) {
        const gui::TimeChangeReadout r = gui::time_change_readout(c.tape, c.inertia);
        EXPECT_EQ(r.word, c.word) << c.inertia;
        EXPECT_EQ(r.value, c.value) << (c.tape ? "tape " : "clean ") << c.inertia;
    }
}

TEST(DelayTimeChange, TitleLosesSpacingThenShrinks) {
    // A measure where the title is 60 wide at 7.5 points plus 10 per point of spacing.
    std::vector<std::pair<float, float>> asked;
    const auto measure = [&](float size, float spacing) {
        asked.emplace_back(size, spacing);
        return 60.0f * size / 7.5f + 10.0f * spacing;
    };
    // The widths 71, 65 and 60 are exactly what spacings of 1.1, 0.5 and 0 need at 7.5 points, so
    // these three checks also pin that an exact fit counts as fitting.
    EXPECT_EQ(gui::time_change_title_fit(71.0f, measure), (gui::TimeChangeTitleFit{7.5f, 1.1f}));
    EXPECT_EQ(gui::time_change_title_fit(65.0f, measure), (gui::TimeChangeTitleFit{7.5f, 0.5f}));
    EXPECT_EQ(gui::time_change_title_fit(60.0f, measure), (gui::TimeChangeTitleFit{7.5f, 0.0f}));
    // Forgets the earlier measurements so that the count below covers the last fit alone.
    asked.clear();
    // At 6.5 points the title still measures 52, wider than the 30 allowed, yet that size is the
    // answer.
    EXPECT_EQ(gui::time_change_title_fit(30.0f, measure), (gui::TimeChangeTitleFit{6.5f, 0.0f}));
    EXPECT_EQ(asked.size(), 3u) << "6.5 points is used whether it fits or not";
}

// The lever alone at (10, 10) in a window, clicked by the pointer.
struct Rig {
    gui::Context context;
    double time = 0.0;
    // The mode as the caller holds it. The lever only reports a wanted change and the rig does not
    // apply it, so a test must set this itself before clicking on the new state.
    bool tape = true;
    float width = 120.0f;
    float height = 80.0f;
    // Holds only real changes, so an empty list means that no frame since the last clear() asked
    // for a switch.
    std::vector<TimeChangeResult> results;
    float cursor_after = 0.0f;

    // Fonts go in before the first frame, since the title and labels are measured with them.
    Rig() { gui_theme::install_fonts(context); }
    void frame(std::vector<gui::InputEvent> events = {}) {
        time += 1.0 / 60.0;
        gui::RawInput input;
        input.time_s = time;
        input.screen_size_points = {200.0f, 120.0f};
        input.events = std::move(events);
        context.run(input, [&](gui::Context& c) {
            gui_theme::apply_style(c);
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize({200.0f, 120.0f});
            // With no padding and no item spacing, the cursor after the lever stands exactly at
            // its top plus its height, which cursor_after is compared with.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
            ImGui::Begin("##rig", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                              ImGuiWindowFlags_NoSavedSettings);
            ImGui::SetCursorScreenPos({10.0f, 10.0f});
            const TimeChangeResult r = gui::delay_time_change_module(c, tape, width, height, 0.5f);
            // Read directly after the module, before anything else in the window can move the
            // cursor.
            cursor_after = ImGui::GetCursorScreenPos().y;
            if (r != TimeChangeResult::NoChange) results.push_back(r);
            ImGui::End();
            ImGui::PopStyleVar(2);
        });
    }
    // Move, press and release each get a frame of their own, so the pointer already hovers the
    // half when the button goes down and the release is seen separately.
    void click(ImVec2 p) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::PointerMoved;
        e.pos = p;
        frame({e});
        e.type = gui::InputEvent::Type::PointerButton;
        e.pressed = true;
        frame({e});
        e.pressed = false;
        frame({e});
    }
};

TEST(DelayTimeChange, ClicksOnTheHalves) {
    Rig rig;
    // ImGui finds the window under the pointer from the frame before, so the window must have been
    // drawn once before the first click.
    rig.frame();
    // Rect (10,10)-(130,90): title top max(10, 50 - 39) = 11, box top 26,
    // halves 26..49 and 49..72, right edge 128.
    const ImVec2 tape_half{100.0f, 37.0f};
    const ImVec2 clean_half{100.0f, 60.0f};
    rig.click(tape_half);
    EXPECT_TRUE(rig.results.empty()) << "TAPE is already on";
    rig.click(clean_half);
    ASSERT_EQ(rig.results, (std::vector{TimeChangeResult::SetClean}));
    rig.tape = false;  // the caller wrote it
    rig.results.clear();
    rig.click(clean_half);
    // The box ends at y 72 while the module's rectangle runs to 90, so this point is inside the
    // allocated space but on neither half.
    rig.click({100.0f, 80.0f});  // below the box
    EXPECT_TRUE(rig.results.empty());
    rig.click(tape_half);
    EXPECT_EQ(rig.results, (std::vector{TimeChangeResult::SetTape}));
    EXPECT_FLOAT_EQ(rig.cursor_after, 90.0f) << "the whole height is allocated";
}

TEST(DelayTimeChange, TooNarrowKeepsItsSpaceAndTakesNoClick) {
    Rig rig;
    // Below the 58 points the lever needs, so nothing is drawn.
    rig.width = 50.0f;
    rig.frame();
    // Clicks across the width of the rectangle, x 12 to 54, at a height where the CLEAN half would
    // be.
    for (float x = 12.0f; x < 60.0f; x += 6.0f) rig.click({x, 60.0f});
    EXPECT_TRUE(rig.results.empty());
    // The space is still taken, 10 + 80 = 90, so whatever follows does not move when the lever
    // disappears.
    EXPECT_FLOAT_EQ(rig.cursor_after, 90.0f);
}

}  // namespace
