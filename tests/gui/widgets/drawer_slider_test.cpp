// The drawer row's value box under scripted input: drag factors, scroll
// steps, typed entry through the parameter's own text conversion, and the
// slider's double-click reset.
#include "gui/widgets/drawer_slider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <imgui.h>

#include "gui_theme/theme.h"
#include "widget_harness.h"

namespace {

using widget_test::Harness;
using widget_test::RecordingSetter;
using widget_test::SetterCall;

// Drives two value boxes and one slider through scripted passes and checks both the parameter and
// the calls recorded by the setter. BoxRig draws the box under test and a second one far below it,
// which serves as a place to click away to. Typing needs an order: open the entry, clear the
// offered text, send the new text, then commit, with passes between so that each step is seen.
// Whether an entry was refused is read from the drawn vertices, not from widget state.
const ImVec2 BOX{300.0f, 100.0f};
const ImVec2 BOX_CENTRE{BOX.x + 29.0f, BOX.y + 8.0f};
const ImVec2 OTHER{300.0f, 300.0f};

// Both boxes report to the same setter, so its counts cover the two parameters together. The
// output of the latest pass is kept because shows_refusal() searches its draw data; frame() must
// have run before that.
struct BoxRig {
    Harness h;
    framework::Param param = widget_test::float_param("Mix", 0.0f, 100.0f, 50.0f, " %");
    framework::Param other = widget_test::float_param("Other", 0.0f, 1.0f, 0.5f);
    RecordingSetter setter;
    gui::FullOutput out;

    void frame() {
        out = h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos(BOX);
            gui::param_value_field(c, param, setter);
            ImGui::SetCursorScreenPos(OTHER);
            gui::param_value_field(c, other, setter);
        });
    }
    // Move and press go into different passes, so the box is hovered before the button goes down.
    void click(ImVec2 at) {
        h.move(at);
        frame();
        h.button(true);
        frame();
        h.button(false);
        frame();
    }
    // Clicks the box and waits until its entry has the keyboard.
    void start_typing() {
        click(BOX_CENTRE);
        frame();
        frame();
    }
    // Red drawn inside the box: the refusal notice.
    bool shows_refusal() const {
        const gui::Color32 red = gui_theme::palette().red;
        for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
            const ImDrawList* list = out.draw_data->CmdLists[l];
            for (const ImDrawVert& v : list->VtxBuffer) {
                // The box is 58 by 16 points, which is also why its centre is at 29, 8.
                const bool inside = v.pos.x >= BOX.x && v.pos.x <= BOX.x + 58.0f && v.pos.y >= BOX.y && v.pos.y <= BOX.y + 16.0f;
                // The match is on the exact packed colour, so a red with another alpha would not
                // count as the notice.
                if (inside && v.col == red.to_imgui()) return true;
            }
        }
        return false;
    }
};

// From the start at 0.5, 25 plain points add 25 × 0.004 = 0.1. Shift multiplies by 5, so 10 points
// add 0.2. Command multiplies by 0.05, so 100 points add 0.02, and it wins when both keys are
// held.
TEST(ValueBox, DragSweepsTheRangeAtTheModifierFactors) {
    struct Case {
        const char* name;
        bool shift;
        bool command;
        float points;  // moved right
        float expected;
    };
    // 0.004 a point: 250 points sweep the range at factor 1.
    const Case cases[] = {
        {"plain 125", false, false, 125.0f, 1.0f},
        {"plain 25", false, false, 25.0f, 0.6f},
        {"shift 10", true, false, 10.0f, 0.7f},
        {"command 100", false, true, 100.0f, 0.52f},
        {"shift and command 100", true, true, 100.0f, 0.52f},
    };
    for (const Case& c : cases) {
        BoxRig rig;
        rig.h.modifiers.shift = c.shift;
        rig.h.modifiers.command = c.command;
        rig.h.move(BOX_CENTRE);
        rig.frame();
        rig.h.button(true);
        rig.frame();
        float moved = 0.0f;
        // The way is split into passes of at most 25 points: 125 takes five passes, 10 takes one.
        // The single Begin checked below therefore covers several moves.
        while (moved < c.points) {
            const float d = std::min(25.0f, c.points - moved);
            moved += d;
            rig.h.move({BOX_CENTRE.x + moved, BOX_CENTRE.y});
            rig.frame();
        }
        rig.h.button(false);
        rig.frame();
        EXPECT_NEAR(rig.param.normalized(), c.expected, 1e-4f) << c.name;
        EXPECT_TRUE(rig.setter.well_formed()) << c.name;
        EXPECT_EQ(rig.setter.count(SetterCall::Kind::Begin), 1) << c.name << ": one gesture for the drag";
    }
}

TEST(ValueBox, ScrollStepsOncePerFrameAboveTheThreshold) {
    struct Case {
        const char* name;
        float amount;
        bool command;
        float expected;
    };
    // One step is 0.02 of the range and 0.002 with command held. The size of the scroll decides
    // whether there is a step and in which direction, not how far it goes; 0.2 itself is still
    // below the threshold.
    const Case cases[] = {
        {"exactly 0.2 does nothing", 0.2f, false, 0.5f},
        {"0.3 is one step", 0.3f, false, 0.52f},
        {"a large amount is still one step", 120.0f, false, 0.52f},
        {"downwards", -3.0f, false, 0.48f},
        {"command steps finely", 3.0f, true, 0.502f},
    };
    for (const Case& c : cases) {
        BoxRig rig;
        rig.h.modifiers.command = c.command;
        rig.h.move(BOX_CENTRE);
        rig.frame();
        rig.h.scroll(c.amount);
        rig.frame();
        EXPECT_NEAR(rig.param.normalized(), c.expected, 1e-5f) << c.name;
        EXPECT_TRUE(rig.setter.well_formed()) << c.name;
    }
}

TEST(ValueBox, TypedTextIsReadByTheParametersOwnConversion) {
    struct Case {
        const char* name;
        const char* typed;
        float expected_plain;
        bool refused;
    };
    const Case cases[] = {
        {"a number", "25", 25.0f, false},
        {"spaces around it", "   25  ", 25.0f, false},
        {"beyond the range is clamped by the parameter", "250", 100.0f, false},
        {"not a number", "loud", 50.0f, true},
    };
    for (const Case& c : cases) {
        BoxRig rig;
        rig.start_typing();
        // One tap has to remove the whole offered text. If it took just the last digit of "50",
        // typing "25" would give "525" and end at the top of the range.
        rig.h.tap(gui::Key::Backspace);
        rig.frame();
        rig.frame();
        rig.h.text(c.typed);
        rig.frame();
        rig.h.tap(gui::Key::Enter);
        rig.frame();
        rig.frame();
        EXPECT_NEAR(rig.param.plain(), c.expected_plain, 1e-4f) << c.name;
        // Refused text must leave the parameter at 50 without any Set, while "250" is accepted and
        // sent once, arriving as 100.
        EXPECT_EQ(rig.setter.count(SetterCall::Kind::Set), c.refused ? 0 : 1) << c.name;
        EXPECT_TRUE(rig.setter.well_formed()) << c.name;
        EXPECT_EQ(rig.shows_refusal(), c.refused) << c.name;
    }
}

TEST(ValueBox, RefusalNoticeGoesAfterItsTime) {
    BoxRig rig;
    rig.start_typing();
    rig.h.tap(gui::Key::Backspace);
    rig.frame();
    rig.frame();
    rig.h.text("x");
    rig.frame();
    rig.h.tap(gui::Key::Enter);
    rig.frame();
    rig.frame();
    // The notice must be seen first, or its absence at the end would prove nothing.
    ASSERT_TRUE(rig.shows_refusal());
    // The clock is moved on by the notice's whole time at once, so one more pass is enough to see
    // it gone.
    rig.h.time_s += gui::VALUE_BOX_REFUSED_S;
    rig.frame();
    EXPECT_FALSE(rig.shows_refusal());
}

TEST(ValueBox, EscapeWinsOverEnterAndChangesNothing) {
    BoxRig rig;
    rig.start_typing();
    rig.h.tap(gui::Key::Backspace);
    rig.frame();
    rig.frame();
    rig.h.text("10");
    rig.frame();
    // Both keys go down before the same pass, so the box meets them together and has to choose
    // between them.
    rig.h.key(gui::Key::Escape, true);
    rig.h.key(gui::Key::Enter, true);
    rig.frame();
    rig.h.key(gui::Key::Escape, false);
    rig.h.key(gui::Key::Enter, false);
    rig.frame();
    rig.frame();
    EXPECT_FLOAT_EQ(rig.param.plain(), 50.0f);
    EXPECT_EQ(rig.setter.count(SetterCall::Kind::Set), 0);
}

TEST(ValueBox, ClickingElsewhereCommitsTheTypedText) {
    BoxRig rig;
    rig.start_typing();
    rig.h.tap(gui::Key::Backspace);
    rig.frame();
    rig.frame();
    rig.h.text("75");
    rig.frame();
    // The centre of the second box; pressing there takes the keyboard away from the first without
    // Enter.
    rig.click({OTHER.x + 29.0f, OTHER.y + 8.0f});
    rig.frame();
    EXPECT_NEAR(rig.param.plain(), 75.0f, 1e-4f);
}

TEST(ValueBox, ClickOffersTheTextWithoutUnit) {
    BoxRig rig;
    // Written straight to the parameter, so the setter does not record it and the count below is
    // the entry's own.
    rig.param.set_plain(42.0f);
    rig.start_typing();
    rig.h.tap(gui::Key::Enter);  // commit the offered text unchanged
    rig.frame();
    rig.frame();
    EXPECT_NEAR(rig.param.plain(), 42.0f, 1e-4f) << "the offered \"42\" reads back (a unit would be refused)";
    // Committing text that equals the current value still sends one Set.
    EXPECT_EQ(rig.setter.count(SetterCall::Kind::Set), 1);
}

TEST(DrawerSlider, WidthAndDoubleClickReset) {
    // The four values fit the available width minus 72, held between 44 and 112. 150 gives 78 and
    // 184 gives exactly 112, while 100 would give 28 and is raised to 44.
    EXPECT_FLOAT_EQ(gui::drawer_slider_width(100.0f), 44.0f);
    EXPECT_FLOAT_EQ(gui::drawer_slider_width(150.0f), 78.0f);
    EXPECT_FLOAT_EQ(gui::drawer_slider_width(184.0f), 112.0f);
    EXPECT_FLOAT_EQ(gui::drawer_slider_width(400.0f), 112.0f);

    Harness h;
    framework::Param p = widget_test::float_param("Width", 0.0f, 10.0f, 2.0f);
    RecordingSetter setter;
    const auto frame = [&] {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos({50.0f, 50.0f});
            // Anything from 184 up yields the full 112 points, on which the press position below
            // relies.
            ImGui::PushItemWidth(300.0f);
            gui::drawer_param_slider_r(c, p, setter);
            ImGui::PopItemWidth();
        });
    };
    // A press sets the value under the pointer (the slider is 112 wide).
    const ImVec2 at{50.0f + 112.0f * 0.75f, 58.0f};
    h.move(at);
    frame();
    h.button(true);
    frame();
    h.button(false);
    frame();
    // Three quarters of the range 0 to 10; the tolerance allows for the slider's own mapping of
    // the pointer.
    EXPECT_NEAR(p.plain(), 7.5f, 0.05f);
    // The pointer has not moved and little time has passed, so this press pairs with the first
    // one. It returns the parameter to 2, the value it was created with.
    h.button(true);
    frame();
    h.button(false);
    frame();
    EXPECT_FLOAT_EQ(p.plain(), 2.0f) << "the second press was a double-click";
    EXPECT_TRUE(setter.well_formed());
}

}  // namespace
