// The parameter row's division field, driven with scripted drags against
// the recording setter: a drag is one gesture, written where the integer changes
// with the new value normalised by the parameter's range, the field stops
// at 1 and 32, and a drag that never reaches another integer writes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <imgui.h>

#include "gui/context.h"
#include "gui/modulation/param_row.h"
#include "gui/window_rig.h"
#include "lib/params/tesselune_params.h"
#include "support/recording_param_setter.h"

namespace {

struct RowRig : gui_test::WindowRig {
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    float field_left = 0.0f;

    RowRig() : WindowRig({260.0f, 60.0f}) {}

    void draw(gui::Context& c) override {
        gui::delay_division_row(c, "DIVISION", params->delay_den, params->delay_note, setter);
    }

    // A press on the field, `dx` points of drag in steps of 4, the release.
    void drag(float dx) {
        const ImVec2 at{field_left + 10.0f, 8.0f};
        move(at);
        button(true);
        const int steps = static_cast<int>(std::abs(dx) / 4.0f);
        for (int i = 1; i <= steps; ++i) move({at.x + dx * static_cast<float>(i) / static_cast<float>(steps), at.y});
        button(false);
    }
};

TEST(ParamRow, DivisionFieldWritesADragAsOneGestureWithinItsRange) {
    RowRig rig;
    rig.frame();
    // The first control right of the 54-point label cell and the "1 /" text.
    for (float x = 55.0f; x < 200.0f && rig.field_left == 0.0f; x += 1.0f) {
        rig.move({x, 8.0f});
        if (rig.hovered_id() != 0) rig.field_left = x;
    }
    ASSERT_GT(rig.field_left, 60.0f);

    auto& den = rig.params->delay_den;
    struct Case {
        float start;
        float dx;
        float end;
        bool writes;
    };
    const std::vector<Case> cases{
        {4.0f, 100.0f, 9.0f, true},    // 0.05 per point
        {30.0f, 200.0f, 32.0f, true},  // stops at 32
        {3.0f, -200.0f, 1.0f, true},   // stops at 1
        {4.0f, 8.0f, 4.0f, false},     // 4.4 still reads 4: nothing written
    };
    for (const Case& c : cases) {
        den.set_plain(c.start);
        rig.setter.calls.clear();
        rig.drag(c.dx);
        EXPECT_EQ(den.plain(), c.end) << c.start << " + " << c.dx;
        const auto& calls = rig.setter.calls;
        if (!c.writes) {
            EXPECT_TRUE(calls.empty()) << c.start << " + " << c.dx << ": a drag that changes nothing writes nothing";
            continue;
        }
        // Begin at the first whole step, a set per step, end on release.
        ASSERT_GE(calls.size(), 3u) << c.start << " + " << c.dx;
        EXPECT_EQ(calls.front().op, test_support::RecordingParamSetter::Op::Begin);
        EXPECT_EQ(calls.back().op, test_support::RecordingParamSetter::Op::End);
        float last = c.start;
        for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
            ASSERT_EQ(calls[i].op, test_support::RecordingParamSetter::Op::Set) << "one gesture for the whole drag";
            EXPECT_EQ(calls[i].param, &den);
            const float value = den.range().unnormalize(calls[i].value);
            EXPECT_NE(value, last) << "a write only where the integer changed";
            EXPECT_EQ(value, std::round(value));
            last = value;
        }
        EXPECT_EQ(last, c.end);
    }
}

}  // namespace
