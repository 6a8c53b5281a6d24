// The knob under scripted pointer input: modifier factors, Alt, the
// double-click reset, and one host gesture per press for the wrappers.
#include "gui/widgets/knob.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include "widget_harness.h"

namespace {

using widget_test::Harness;
using widget_test::RecordingSetter;
using widget_test::SetterCall;

// Plays pointer and key input against the bare knob and its two parameter wrappers, one pass at a
// time. The bare knob edits a float and reports through its response, while the wrappers turn the
// same input into Begin, Set and End calls on a recording setter. Positions are derived from the
// layout origin, so the body and the readout strip below it can be aimed at separately. The later
// tests put two knobs side by side to show that editing one leaves its neighbour alone.
const ImVec2 ORIGIN{100.0f, 200.0f};
// The radius handed to the bare knobs; CENTRE is derived from it, so the two must change together.
constexpr float R = 16.0f;
// The knob body's centre for a knob laid out at ORIGIN.
const ImVec2 CENTRE{ORIGIN.x + R + 6.0f, ORIGIN.y + R + 1.0f};

// Keeps the float the knob edits, the default for a reset and the response of the latest pass.
// Tests may change the value or the default before the first frame().
struct KnobRig {
    Harness h;
    float value = 50.0f;
    float def = 50.0f;
    gui::Response last;

    void frame() {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos(ORIGIN);
            last = gui::knob_widget_dr(c, "Drive", value, 0.0f, 100.0f, def, R, gui::Color32::from_rgb(200, 150, 80),
                                       true, false, std::nullopt);
        });
    }
    // Hover, press, then one pass per movement, then release.
    void drag(std::initializer_list<ImVec2> moves) {
        h.move(CENTRE);
        frame();
        h.button(true);
        frame();
        // The moves are relative to one another but the harness takes absolute positions, so they
        // are summed here.
        ImVec2 at = CENTRE;
        for (const ImVec2& d : moves) {
            at = {at.x + d.x, at.y + d.y};
            h.move(at);
            frame();
        }
        h.button(false);
        frame();
    }
};

// Ten points up add 5 at factor 1. Shift multiplies by 5 and gives 25 more, command by 0.05 and
// gives 0.25 more. With both held the command factor applies alone. Forty points with shift would
// reach 150 and stop at 100. Up and right both raise the value.
TEST(Knob, DragSensitivityFollowsTheModifiers) {
    struct Case {
        const char* name;
        gui::Modifiers mods;
        ImVec2 move;
        float expected;
    };
    gui::Modifiers shift;
    shift.shift = true;
    gui::Modifiers command;
    command.command = true;
    gui::Modifiers both = shift;
    both.command = true;
    // 100 over 200 points: 0.5 a point at factor 1.
    const Case cases[] = {
        {"up 10", {}, {0.0f, -10.0f}, 55.0f},
        {"right 10", {}, {10.0f, 0.0f}, 55.0f},
        {"down 10", {}, {0.0f, 10.0f}, 45.0f},
        {"shift up 10", shift, {0.0f, -10.0f}, 75.0f},
        {"command up 10", command, {0.0f, -10.0f}, 50.25f},
        {"command and shift up 10", both, {0.0f, -10.0f}, 50.25f},
        {"clamped at the top", shift, {0.0f, -40.0f}, 100.0f},
    };
    for (const Case& c : cases) {
        KnobRig rig;
        rig.h.modifiers = c.mods;
        rig.drag({c.move});
        EXPECT_NEAR(rig.value, c.expected, 1e-4f) << c.name;
    }
}

TEST(Knob, AltHoldsTheValueAndReleasingItResumesFromTheAccumulator) {
    KnobRig rig;
    rig.h.move(CENTRE);
    rig.frame();
    rig.h.button(true);
    rig.frame();
    rig.h.move({CENTRE.x, CENTRE.y - 10.0f});
    rig.frame();
    EXPECT_NEAR(rig.value, 55.0f, 1e-4f);
    // Alt is pressed in the middle of the drag, with the button still down and the accumulator at
    // 55.
    rig.h.modifiers.alt = true;
    rig.h.move({CENTRE.x, CENTRE.y - 30.0f});
    rig.frame();
    EXPECT_NEAR(rig.value, 55.0f, 1e-4f) << "Alt freezes the value";
    EXPECT_FALSE(rig.last.changed) << "and reports no change";
    rig.h.modifiers.alt = false;
    // The pointer is now 32 points above the start, but the 20 moved under Alt are dropped. The
    // last 2 points count, 2 × 0.5 = 1, which takes 55 to 56; counting the full way would give 66.
    rig.h.move({CENTRE.x, CENTRE.y - 32.0f});
    rig.frame();
    EXPECT_NEAR(rig.value, 56.0f, 1e-4f) << "resumes from the accumulator";
    EXPECT_TRUE(rig.last.changed);
    rig.h.button(false);
    rig.frame();
}

// A caller cannot take the changed flag as proof of a new value: it is set from the press pass on,
// while the value stays at 50. The wrappers' tests below expect no Set for such passes.
TEST(Knob, HeldWithoutMotionStillReportsAChangeEveryFrame) {
    KnobRig rig;
    rig.h.move(CENTRE);
    rig.frame();
    rig.h.button(true);
    for (int i = 0; i < 3; ++i) {
        rig.frame();
        EXPECT_TRUE(rig.last.changed) << "frame " << i;
    }
    EXPECT_FLOAT_EQ(rig.value, 50.0f);
    rig.h.button(false);
    rig.frame();
}

TEST(Knob, OutOfRangeValueIsClampedByTheFirstDragFrameOnly) {
    KnobRig rig;
    rig.value = 140.0f;
    rig.frame();
    EXPECT_FLOAT_EQ(rig.value, 140.0f) << "drawing alone leaves it";
    // A press with a movement of zero is enough to bring 140 back to the top of the range.
    rig.drag({{0.0f, 0.0f}});
    EXPECT_FLOAT_EQ(rig.value, 100.0f);
}

// The pointer stays in place and the two presses are two passes apart, close enough to count as a
// double-click. The release needs its own pass, or the second press would not be seen as a new
// one.
void double_click(KnobRig& rig) {
    rig.h.move(CENTRE);
    rig.frame();
    for (int i = 0; i < 2; ++i) {
        rig.h.button(true);
        rig.frame();
        rig.h.button(false);
        rig.frame();
    }
}

// The default is clamped as well: 150 lies outside 0 to 100, so the reset lands on 100.
TEST(Knob, DoubleClickReturnsToTheClampedDefault) {
    struct Case {
        const char* name;
        float value;
        float def;
        float expected;
    };
    const Case cases[] = {
        {"back to the default", 80.0f, 30.0f, 30.0f},
        {"a default above the range lands on the top", 20.0f, 150.0f, 100.0f},
    };
    for (const Case& c : cases) {
        KnobRig rig;
        rig.value = c.value;
        rig.def = c.def;
        double_click(rig);
        EXPECT_FLOAT_EQ(rig.value, c.expected) << c.name;
    }
}

// Draws one of the two wrappers over the same parameter, chosen by the flag, so that a test can
// run the same script on both. They differ in size, which is why the pointer target has to come
// from centre_for().
struct ParamKnobRig {
    Harness h;
    framework::Param param = widget_test::float_param("Cutoff", 0.0f, 100.0f, 50.0f, " Hz");
    RecordingSetter setter;
    bool norm = false;

    void frame() {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos(ORIGIN);
            if (norm)
                gui::param_knob_norm(c, "Cutoff", param, setter, gui::Color32::from_rgb(200, 150, 80));
            else
                gui::param_knob(c, "Cutoff", param, 0.0f, 100.0f, setter, gui::Color32::from_rgb(200, 150, 80));
        });
    }
};

// The same offsets as CENTRE for any radius: 16 gives 122, 217 and 12.5 gives 118.5, 213.5.
ImVec2 centre_for(float r) { return {ORIGIN.x + r + 6.0f, ORIGIN.y + r + 1.0f}; }

TEST(ParamKnob, OneGesturePerDragBeginOnPressEndOnRelease) {
    for (const bool norm : {false, true}) {
        ParamKnobRig rig;
        rig.norm = norm;
        const ImVec2 c = centre_for(norm ? 12.5f : 16.0f);
        rig.h.move(c);
        rig.frame();
        rig.h.button(true);
        rig.frame();
        // No movement has happened yet, so the gesture opens with the press itself and not with
        // the first change. The assertion stops the test before calls[0] could be read from an
        // empty list.
        ASSERT_EQ(rig.setter.calls.size(), 1u) << "begin as the button goes down";
        EXPECT_EQ(rig.setter.calls[0].kind, SetterCall::Kind::Begin);
        for (int i = 1; i <= 5; ++i) {
            // Counted from the centre, not from the last position, so the five passes end 20
            // points up. That is a tenth of the range and takes 0.5 to 0.6.
            rig.h.move({c.x, c.y - 4.0f * static_cast<float>(i)});
            rig.frame();
        }
        rig.frame();  // held still: nothing new to send
        rig.h.button(false);
        rig.frame();
        EXPECT_TRUE(rig.setter.well_formed());
        EXPECT_EQ(rig.setter.count(SetterCall::Kind::Begin), 1) << "norm " << norm;
        EXPECT_EQ(rig.setter.count(SetterCall::Kind::End), 1);
        // Five moving passes give five Sets; the press, the still pass and the release add none.
        EXPECT_EQ(rig.setter.count(SetterCall::Kind::Set), 5) << "one set per moving frame";
        EXPECT_EQ(rig.setter.calls.back().kind, SetterCall::Kind::End);
        // 20 points of 200 for the full range.
        EXPECT_NEAR(rig.param.normalized(), 0.6f, 1e-4f);
    }
}

// The reset finds the parameter at 50 already, so there is nothing to send. The presses may still
// open and close gestures, which is why the order of calls is checked too.
TEST(ParamKnob, DoubleClickAtTheDefaultSetsNothing) {
    ParamKnobRig rig;
    rig.h.move(centre_for(16.0f));
    rig.frame();
    for (int i = 0; i < 2; ++i) {
        rig.h.button(true);
        rig.frame();
        rig.h.button(false);
        rig.frame();
    }
    EXPECT_EQ(rig.setter.count(SetterCall::Kind::Set), 0);
    EXPECT_TRUE(rig.setter.well_formed());
}

TEST(ParamKnob, DoubleClickResetIsSentInsideThePressGesture) {
    ParamKnobRig rig;
    // Set directly on the parameter, so it does not show up among the recorded calls.
    rig.param.set_plain(90.0f);
    rig.h.move(centre_for(16.0f));
    rig.frame();
    for (int i = 0; i < 2; ++i) {
        rig.h.button(true);
        rig.frame();
        rig.h.button(false);
        rig.frame();
    }
    EXPECT_FLOAT_EQ(rig.param.plain(), 50.0f);
    // The first click leaves 90 as it is and sends nothing; the one Set comes from the reset on
    // the second press. A well-formed record means that it lies between a Begin and its End.
    EXPECT_EQ(rig.setter.count(SetterCall::Kind::Set), 1);
    EXPECT_TRUE(rig.setter.well_formed());
}

TEST(ParamKnob, ReadoutDragIsOneGestureToo) {
    ParamKnobRig rig;
    // The readout is the bottom 15 points of the 44 × 62 knob.
    const ImVec2 field{ORIGIN.x + 22.0f, ORIGIN.y + 62.0f - 7.0f};
    rig.h.move(field);
    rig.frame();
    rig.h.button(true);
    rig.frame();
    for (int i = 1; i <= 6; ++i) {
        // Thirty points to the right over six passes. The test below asks for the direction alone,
        // so it does not depend on the readout's sensitivity.
        rig.h.move({field.x + 5.0f * static_cast<float>(i), field.y});
        rig.frame();
    }
    rig.h.button(false);
    rig.frame();
    EXPECT_GT(rig.param.plain(), 50.0f) << "the field drags the value";
    EXPECT_EQ(rig.setter.count(SetterCall::Kind::Begin), 1);
    EXPECT_EQ(rig.setter.count(SetterCall::Kind::End), 1);
    EXPECT_TRUE(rig.setter.well_formed());
}

// Two knobs side by side in one scope, as a panel draws Mix and Rate.
const ImVec2 SECOND{ORIGIN.x + 60.0f, ORIGIN.y};
// The middle of the readout strip (the bottom 15 points of the 44 x 62 knob).
ImVec2 readout_of(ImVec2 origin) { return {origin.x + 22.0f, origin.y + 62.0f - 7.0f}; }

// The two knobs differ in label and position but share range, default and scope. State kept for
// one readout must therefore not be picked up by the other.
struct PairRig {
    Harness h;
    float mix = 50.0f;
    float rate = 50.0f;

    void frame() {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos(ORIGIN);
            gui::knob_widget_dr(c, "Mix", mix, 0.0f, 100.0f, 50.0f, R, gui::Color32::from_rgb(200, 150, 80), true,
                                false, std::nullopt);
            ImGui::SetCursorScreenPos(SECOND);
            gui::knob_widget_dr(c, "Rate", rate, 0.0f, 100.0f, 50.0f, R, gui::Color32::from_rgb(200, 150, 80), true,
                                false, std::nullopt);
        });
    }
    // Works on the readout strip, so the position must come from readout_of() and not from the
    // knob's body.
    void drag_readout(ImVec2 field) {
        h.move(field);
        frame();
        h.button(true);
        frame();
        for (int i = 1; i <= 6; ++i) {
            h.move({field.x + 5.0f * static_cast<float>(i), field.y});
            frame();
        }
        h.button(false);
        frame();
    }
    // A double-click opens the field for typing; the typed text replaces it.
    void type_into_readout(ImVec2 field, const char* text) {
        h.move(field);
        frame();
        // The first click alone does not open the entry; the second makes it a double-click.
        for (int i = 0; i < 2; ++i) {
            h.button(true);
            frame();
            h.button(false);
            frame();
        }
        // Clears the offered text, so that "70" replaces it and is not added to it.
        h.tap(gui::Key::Backspace);
        frame();
        h.text(text);
        frame();
        h.tap(gui::Key::Enter);
        frame();
        frame();
    }
};

// The knob that was not touched must stay at exactly 50. The edited one is compared exactly after
// typing, but after a drag it is just required to lie above 50.
TEST(Knob, EachReadoutEditsOnlyItsOwnKnob) {
    struct Case {
        const char* name;
        bool on_second;
        bool typed;
        float mix;
        float rate;
    };
    const Case cases[] = {
        {"drag on Mix's readout", false, false, -1.0f, 50.0f},
        {"drag on Rate's readout", true, false, 50.0f, -1.0f},
        {"typing into Mix's readout", false, true, 70.0f, 50.0f},
        {"typing into Rate's readout", true, true, 50.0f, 70.0f},
    };
    for (const Case& c : cases) {
        // A new pair for each case, so an entry left open or a moved value cannot carry over.
        PairRig rig;
        const ImVec2 field = readout_of(c.on_second ? SECOND : ORIGIN);
        if (c.typed) {
            rig.type_into_readout(field, "70");
        } else {
            rig.drag_readout(field);
        }
        // -1 stands for "moved up by the drag".
        if (c.mix < 0.0f) {
            EXPECT_GT(rig.mix, 50.0f) << c.name;
        } else {
            EXPECT_FLOAT_EQ(rig.mix, c.mix) << c.name;
        }
        if (c.rate < 0.0f) {
            EXPECT_GT(rig.rate, 50.0f) << c.name;
        } else {
            EXPECT_FLOAT_EQ(rig.rate, c.rate) << c.name;
        }
    }
}

TEST(ParamKnob, AReadoutDragWritesOnlyItsOwnParameter) {
    Harness h;
    framework::Param mix = widget_test::float_param("Mix", 0.0f, 100.0f, 50.0f);
    framework::Param rate = widget_test::float_param("Rate", 0.0f, 100.0f, 50.0f);
    // One setter serves both knobs, so a call sent to the wrong parameter would appear in the same
    // record.
    RecordingSetter setter;
    const auto frame = [&] {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos(ORIGIN);
            gui::param_knob(c, "Mix", mix, 0.0f, 100.0f, setter, gui::Color32::from_rgb(200, 150, 80));
            ImGui::SetCursorScreenPos(SECOND);
            gui::param_knob(c, "Rate", rate, 0.0f, 100.0f, setter, gui::Color32::from_rgb(200, 150, 80));
        });
    };
    const ImVec2 field = readout_of(ORIGIN);
    h.move(field);
    frame();
    h.button(true);
    frame();
    for (int i = 1; i <= 6; ++i) {
        h.move({field.x + 5.0f * static_cast<float>(i), field.y});
        frame();
    }
    h.button(false);
    frame();
    EXPECT_GT(mix.plain(), 50.0f);
    EXPECT_FLOAT_EQ(rate.plain(), 50.0f);
    // Without any calls the loop below would pass without checking a thing.
    ASSERT_FALSE(setter.calls.empty());
    for (const SetterCall& call : setter.calls) EXPECT_EQ(call.param, "Mix") << "a call on " << call.param;
    EXPECT_TRUE(setter.well_formed());
}

// Wider ranges show fewer decimals: up to 2 there are two, up to 50 there is one, and above that
// none. Both limits belong to the finer side, as 2.0 and 50.0 show. An explicit count overrides
// this, so 1000 with 3 gives three.
TEST(Knob, ReadoutDecimals) {
    EXPECT_EQ(gui::knob_decimals(1.0f, std::nullopt), 2u) << "param_knob_norm always shows two";
    EXPECT_EQ(gui::knob_decimals(2.0f, std::nullopt), 2u);
    EXPECT_EQ(gui::knob_decimals(2.5f, std::nullopt), 1u);
    EXPECT_EQ(gui::knob_decimals(50.0f, std::nullopt), 1u);
    EXPECT_EQ(gui::knob_decimals(50.5f, std::nullopt), 0u);
    EXPECT_EQ(gui::knob_decimals(1000.0f, 3u), 3u);
}

}  // namespace
