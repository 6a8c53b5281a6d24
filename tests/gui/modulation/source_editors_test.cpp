// The envelope curve editor, the LFO shape preview and the LFO panel's
// tables: geometry and laws as tables, then scripted drags through the
// envelope body with the recording setter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <initializer_list>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/modulation/adsr_editor.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/lfo_preview.h"
#include "gui/modulation/source_bodies.h"
#include "gui/state/editor_home.h"
#include "gui/window_rig.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace {

using gui::AdsrHandle;
using Op = test_support::RecordingParamSetter::Op;

// EnvRig::handles() measures on this same rectangle, so it has to match where the envelope body
// draws its editor.
const gui::Rect STRIP{{0.0f, 0.0f}, {260.0f, 84.0f}};  // left 5, W 250, top 5, H 74

// Attack, decay and release share 0.84 of the width by the square roots of their times, and the
// sustain keeps a fixed 0.16. Equal times get 0.28 each: three times 70 plus 40 make the 250
// points.
TEST(AdsrGeometry, WidthsFollowTheSquareRootsOfTheTimes) {
    const auto g = gui::adsr_geometry(STRIP, 0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(g.w, 250.0f);
    EXPECT_FLOAT_EQ(g.h, 74.0f);
    for (const float w : {g.wa, g.wd, g.wr}) EXPECT_NEAR(w, 0.28f * g.w, 1e-4f);
    // Below the minimum counts as the minimum.
    EXPECT_NEAR(gui::adsr_geometry(STRIP, 0.0f, 0.1f, 0.5f).wa, 0.28f * g.w, 1e-4f);

    const auto p = gui::adsr_geometry(STRIP, 5.0f, 300.0f, 80.0f);
    // The square root keeps long stages from crowding out short ones: a decay 60 times the attack
    // is drawn about 7.7 times as wide.
    EXPECT_NEAR(p.wd / p.wa, std::sqrt(300.0f / 5.0f), 1e-4f);
    EXPECT_NEAR(p.wr / p.wa, std::sqrt(80.0f / 5.0f), 1e-4f);
    // The last stage ends exactly on the right edge, so the parts fill the strip with no gap.
    EXPECT_NEAR(p.xs + p.wr, p.right, 1e-3f);
    EXPECT_NEAR(p.xs - p.xd, 0.16f * p.w, 1e-4f);
}

TEST(AdsrGeometry, CurvePointsAndHandlesSitOnTheShape) {
    const auto g = gui::adsr_geometry(STRIP, 10.0f, 300.0f, 200.0f);
    struct Case {
        float sustain, ca, cd, cr;
    };
    for (const Case c : {Case{0.0f, 0.0f, 0.0f, 0.0f}, Case{1.0f, 0.5f, -0.5f, 1.0f}, Case{0.6f, 0.0005f, 0.3f, -1.0f}}) {
        SCOPED_TRACE(c.sustain);
        const gui::AdsrValues v{10.0f, 300.0f, c.sustain, 200.0f, c.ca, c.cd, c.cr};
        // 68 points in all: 0 to 22 the attack, 23 to 44 the decay, 45 the end of the sustain, 46
        // to 67 the release. The checks below pick the joints between them by index.
        const auto pts = gui::adsr_curve_points(g, v);
        EXPECT_EQ(pts[0].x, g.left);
        EXPECT_EQ(pts[0].y, g.bottom);
        EXPECT_NEAR(pts[22].x, g.xa, 1e-3f);       // attack end at the top
        EXPECT_NEAR(pts[22].y, g.top, 1e-3f);
        EXPECT_NEAR(pts[44].y, g.y(c.sustain), 1e-3f);  // decay end at the sustain
        EXPECT_NEAR(pts[45].x, g.xs, 1e-3f);
        EXPECT_NEAR(pts[67].x, g.right, 1e-3f);    // release ends on the floor
        EXPECT_NEAR(pts[67].y, g.bottom, 1e-3f);

        // The points come in the order of AdsrHandle: attack, decay with sustain, release, then
        // the three curve diamonds from index 3.
        const auto h = gui::adsr_handle_points(g, c.sustain, c.ca, c.cd, c.cr);
        EXPECT_EQ(h[1].y, g.y(c.sustain));  // sustain 0: on the bottom line
        // Each diamond lies on its drawn segment's midpoint.
        EXPECT_NEAR(h[3].y, g.y(gui::adsr_attack_level(0.5f, c.ca)), 1e-3f);
        EXPECT_NEAR(h[4].y, g.y(gui::adsr_decay_level(0.5f, c.cd, c.sustain)), 1e-3f);
        EXPECT_NEAR(h[5].y, g.y(gui::adsr_release_level(0.5f, c.cr, c.sustain)), 1e-3f);
    }
    // A straight (|c| < 0.001) segment puts its diamond at half height.
    const auto straight = gui::adsr_handle_points(g, 0.0f, 0.0009f, -0.0009f, 0.0f);
    // The sustain is 0 here, so the decay falls from 1 to 0 and its middle is 0.5, as for the
    // attack.
    EXPECT_FLOAT_EQ(straight[3].y, g.y(0.5f));
    EXPECT_FLOAT_EQ(straight[4].y, g.y(0.5f));
    // Sustain 1 makes the decay flat at the top.
    const auto flat = gui::adsr_curve_points(g, {10.0f, 300.0f, 1.0f, 200.0f, 0.0f, 0.7f, 0.0f});
    // From 1 to 1 there is nothing to bend, so the curve of 0.7 must not show in any point of the
    // decay.
    for (std::size_t i = 23; i <= 44; ++i) EXPECT_FLOAT_EQ(flat[i].y, g.top);
}

TEST(AdsrDragLaw, TimesDoublePerFortyTwoPointsAtSpeedOne) {
    struct Case {
        float start, dx, speed, expected;
    };
    // The law is start * 2^(dx * speed / 42), held within 0.5 and 15000. 8.4 points at speed 5 and
    // 840 at 0.05 both count as 42 and double 100 to 200; 10000 doubled would be 20000 and stops
    // at 15000; 0.8 halved would be 0.4 and stops at 0.5.
    const Case cases[] = {
        {100.0f, 42.0f, 1.0f, 200.0f},    {100.0f, -42.0f, 1.0f, 50.0f},  {100.0f, 8.4f, 5.0f, 200.0f},
        {100.0f, 840.0f, 0.05f, 200.0f},  {100.0f, 0.0f, 1.0f, 100.0f},   {15000.0f, 10.0f, 1.0f, 15000.0f},
        {0.5f, -10.0f, 1.0f, 0.5f},       {10000.0f, 42.0f, 1.0f, 15000.0f}, {0.8f, -42.0f, 1.0f, 0.5f},
    };
    // The tolerance grows with the expected value, because the results run from 0.5 to 15000.
    for (const Case& c : cases) {
        EXPECT_NEAR(gui::adsr_time_drag(c.start, c.dx, c.speed), c.expected, c.expected * 1e-5f)
            << c.start << " by " << c.dx << " at " << c.speed;
    }
}

TEST(AdsrDragLaw, HandlesMoveTheirOwnValues) {
    const gui::AdsrValues base{100.0f, 100.0f, 0.5f, 100.0f, 0.0f, 0.0f, 0.0f};
    struct Case {
        AdsrHandle handle;
        ImVec2 delta;
        gui::AdsrValues expected;
    };
    // Sustain moves by the strip's height: 37 of 74 points down take 0.5 to 0. Curves move 1 per
    // 55 points, so 11 give 0.2 and 110 would give 2, held at 1. Movement along an axis the handle
    // does not use, such as the attack's 30 points down, changes nothing.
    const Case cases[] = {
        {AdsrHandle::Attack, {42.0f, 30.0f}, {200.0f, 100.0f, 0.5f, 100.0f, 0.0f, 0.0f, 0.0f}},
        {AdsrHandle::DecaySustain, {42.0f, 37.0f}, {100.0f, 200.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f}},
        {AdsrHandle::DecaySustain, {0.0f, -200.0f}, {100.0f, 100.0f, 1.0f, 100.0f, 0.0f, 0.0f, 0.0f}},
        {AdsrHandle::Release, {-42.0f, 5.0f}, {100.0f, 100.0f, 0.5f, 50.0f, 0.0f, 0.0f, 0.0f}},
        {AdsrHandle::CurveA, {30.0f, 11.0f}, {100.0f, 100.0f, 0.5f, 100.0f, 0.2f, 0.0f, 0.0f}},
        {AdsrHandle::CurveD, {0.0f, 11.0f}, {100.0f, 100.0f, 0.5f, 100.0f, 0.0f, -0.2f, 0.0f}},
        {AdsrHandle::CurveR, {0.0f, 110.0f}, {100.0f, 100.0f, 0.5f, 100.0f, 0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.handle));
        gui::AdsrValues v = base;
        // Speed scales the time drags only.
        gui::adsr_apply_drag(c.handle, v, 0.5f, 74.0f, c.delta, 1.0f);
        EXPECT_NEAR(v.attack, c.expected.attack, 1e-3f);
        EXPECT_NEAR(v.decay, c.expected.decay, 1e-3f);
        EXPECT_NEAR(v.sustain, c.expected.sustain, 1e-5f);
        EXPECT_NEAR(v.release, c.expected.release, 1e-3f);
        EXPECT_NEAR(v.curve_a, c.expected.curve_a, 1e-5f);
        EXPECT_NEAR(v.curve_d, c.expected.curve_d, 1e-5f);
        EXPECT_NEAR(v.curve_r, c.expected.curve_r, 1e-5f);
    }
    // A diamond dragged down always lowers its segment's midpoint.
    const auto g = gui::adsr_geometry(STRIP, 100.0f, 100.0f, 100.0f);
    // A downward drag raises curve_a but lowers curve_d. The signs differ so that each diamond
    // follows the pointer on screen, where y grows downwards.
    for (const AdsrHandle h : {AdsrHandle::CurveA, AdsrHandle::CurveD, AdsrHandle::CurveR}) {
        gui::AdsrValues v = base;
        const auto before = gui::adsr_handle_points(g, v.sustain, v.curve_a, v.curve_d, v.curve_r);
        gui::adsr_apply_drag(h, v, 0.5f, g.h, {0.0f, 5.0f}, 1.0f);
        const auto after = gui::adsr_handle_points(g, v.sustain, v.curve_a, v.curve_d, v.curve_r);
        // The handle's enum value is also its index among the handle points.
        const auto i = static_cast<std::size_t>(h);
        EXPECT_GT(after[i].y, before[i].y) << i;
    }
}

TEST(AdsrHandles, TheLaterHandleWinsWhereBoxesOverlap) {
    std::array<ImVec2, 6> pts{};
    // Handles 20 points apart, far enough that their boxes leave a gap: a point 5 away hits, one
    // 10 away from both neighbours misses.
    for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = {20.0f * static_cast<float>(i), 0.0f};
    EXPECT_EQ(gui::adsr_handle_at(pts, {0.0f, 5.0f}), AdsrHandle::Attack);
    EXPECT_FALSE(gui::adsr_handle_at(pts, {10.0f, 0.0f}));  // between two boxes
    pts[3] = {4.0f, 3.0f};                                    // over "a"
    EXPECT_EQ(gui::adsr_handle_at(pts, {2.0f, 1.0f}), AdsrHandle::CurveA);
    // This point is 5 from "a" but 9 from the moved diamond, beyond its box, so the later handle's
    // priority does not come into play.
    EXPECT_EQ(gui::adsr_handle_at(pts, {-5.0f, 0.0f}), AdsrHandle::Attack);  // only "a" there
}

TEST(AdsrLiveDot, FollowsTheStagePosition) {
    const auto g = gui::adsr_geometry(STRIP, 100.0f, 100.0f, 100.0f);
    const gui::AdsrValues c{100.0f, 100.0f, 0.4f, 100.0f, 0.5f, -0.3f, 0.2f};
    // A negative position stands for no running stage and gives no dot.
    EXPECT_FALSE(gui::adsr_live_point(g, 0.4f, c, -1.0f));
    struct Case {
        float pos;
        ImVec2 at;
    };
    // The whole part of the position picks the stage and the fraction is the way through it: 1.25
    // is a quarter into the decay, 2.5 half of the sustain's 0.16 W, hence 0.08 W past xd.
    // Positions past the release, such as 7, rest at the right end on the floor.
    const Case cases[] = {
        {0.0f, {g.left, g.bottom}},
        {0.5f, {g.left + 0.5f * g.wa, g.y(gui::adsr_attack_level(0.5f, 0.5f))}},
        {1.25f, {g.xa + 0.25f * g.wd, g.y(gui::adsr_decay_level(0.25f, -0.3f, 0.4f))}},
        {2.5f, {g.xd + 0.08f * g.w, g.y(0.4f)}},
        {3.5f, {g.xs + 0.5f * g.wr, g.y(gui::adsr_release_level(0.5f, 0.2f, 0.4f))}},
        {7.0f, {g.right, g.bottom}},
    };
    for (const Case& k : cases) {
        const auto p = gui::adsr_live_point(g, 0.4f, c, k.pos);
        ASSERT_TRUE(p) << k.pos;
        EXPECT_NEAR(p->x, k.at.x, 1e-3f) << k.pos;
        EXPECT_NEAR(p->y, k.at.y, 1e-3f) << k.pos;
    }
}

// The envelope body alone in a 260-point window at the origin: its curve
// editor spans x 0..260, y 0..84.
struct EnvRig : gui_test::WindowRig {
    gui_test::EditorHome home;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    // Counted from 0, so this is the second envelope, and the tests read and set the env2
    // parameters. Another index here would need other parameters in handles().
    std::size_t env = 1;
    bool last_dragging = false;

    EnvRig() : WindowRig({260.0f, 400.0f}, ImVec2{1400.0f, 500.0f}) {}

    void draw(gui::Context& c) override { gui::env_source_body(c, env, *params, setter, -1.0f); }

    // Converts a plain value through the parameter's range and writes it straight to the
    // parameter. The setter is bypassed, so setting up a test records no calls.
    void set(framework::Param& p, float plain) { p.set_normalized(p.range().normalize(plain)); }
    // Works out where the handles should be from the parameters as they are now. The drawn shape
    // glides after a change, so it agrees with these points once the glide is over.
    std::array<ImVec2, 6> handles() {
        const auto g = gui::adsr_geometry(STRIP, params->env2_attack.plain(), params->env2_decay.plain(),
                                          params->env2_release.plain());
        return gui::adsr_handle_points(g, params->env2_sustain.plain(), params->env2_curve_a.plain(),
                                       params->env2_curve_d.plain(), params->env2_curve_r.plain());
    }
    // The calls on one parameter.
    std::vector<Op> ops_on(const framework::Param& p) const {
        // Keeps the order of the calls, which one_gesture() depends on.
        std::vector<Op> out;
        for (const auto& c : setter.calls) {
            if (c.param == &p) out.push_back(c.op);
        }
        return out;
    }
};

// True for one Begin, at least one Set and one End, in that order. A Begin or End in between means
// that the drag was split. The size test comes first, so an empty list never reaches front().
bool one_gesture(const std::vector<Op>& ops) {
    if (ops.size() < 3 || ops.front() != Op::Begin || ops.back() != Op::End) return false;
    for (std::size_t i = 1; i + 1 < ops.size(); ++i) {
        if (ops[i] != Op::Set) return false;
    }
    return true;
}

TEST(EnvBody, HandleDragsWriteOneGesturePerParameter) {
    EnvRig rig;
    auto& p = *rig.params;
    // Puts the envelope back to known values between drags. The recorded calls are cleared so that
    // each part counts its own, and the modifiers too, since Shift would otherwise stay held for
    // the next drag.
    const auto reset = [&] {
        rig.set(p.env2_attack, 100.0f);
        rig.set(p.env2_decay, 300.0f);
        rig.set(p.env2_sustain, 0.5f);
        rig.set(p.env2_release, 200.0f);
        rig.set(p.env2_curve_a, 0.0f);
        rig.set(p.env2_curve_d, 0.0f);
        rig.set(p.env2_curve_r, 0.0f);
        rig.setter.calls.clear();
        rig.modifiers = {};
        // Let the shape finish its glide to the new values.
        for (int i = 0; i < 16; ++i) rig.frame();
    };

    // "a" 42 points right doubles the attack; nothing else is written.
    reset();
    rig.drag_by(rig.handles()[0], {42.0f, 0.0f}, 6);
    EXPECT_NEAR(p.env2_attack.plain(), 200.0f, 0.5f);
    EXPECT_TRUE(one_gesture(rig.ops_on(p.env2_attack)));
    // If the attack's calls are as many as all the calls, no other parameter was written.
    EXPECT_EQ(rig.ops_on(p.env2_attack).size(), rig.setter.calls.size());

    // Shift makes it five times faster (the pointer moves in whole points).
    reset();
    rig.modifiers.shift = true;
    rig.drag_by(rig.handles()[2], {-42.0f, 0.0f}, 3);
    // 42 points at five times the speed count as 210, which is five halvings: 200 / 32 = 6.25.
    EXPECT_NEAR(p.env2_release.plain(), 200.0f / 32.0f, 0.05f);
    EXPECT_TRUE(one_gesture(rig.ops_on(p.env2_release)));
    EXPECT_EQ(rig.ops_on(p.env2_release).size(), rig.setter.calls.size());

    // "ds" straight down lowers only the sustain.
    reset();
    rig.drag_by(rig.handles()[1], {0.0f, 18.5f}, 6);
    // 18.5 of the strip's 74 points are a quarter, so 0.5 falls to 0.25.
    EXPECT_NEAR(p.env2_sustain.plain(), 0.25f, 0.01f);
    EXPECT_TRUE(one_gesture(rig.ops_on(p.env2_sustain)));
    // This handle owns two parameters, and the one that does not move must not even get a Begin
    // and End.
    EXPECT_TRUE(rig.ops_on(p.env2_decay).empty());
    // Sideways and down: decay and sustain, each its own gesture.
    reset();
    rig.drag_by(rig.handles()[1], {-42.0f, 18.5f}, 6);
    EXPECT_NEAR(p.env2_decay.plain(), 150.0f, 1.0f);
    EXPECT_TRUE(one_gesture(rig.ops_on(p.env2_decay)));
    EXPECT_TRUE(one_gesture(rig.ops_on(p.env2_sustain)));

    // A press and release without movement writes nothing.
    reset();
    rig.drag_by(rig.handles()[0], {0.0f, 0.0f}, 1);
    EXPECT_TRUE(rig.setter.calls.empty());
    // Nor does a drag that starts off the handles.
    rig.drag_by({130.0f, 60.0f}, {40.0f, 10.0f}, 6);
    EXPECT_TRUE(rig.setter.calls.empty());
}

TEST(EnvBody, OverlappingHandlesGiveThePointerToTheLaterOne) {
    EnvRig rig;
    auto& p = *rig.params;
    // A short attack puts the "ca" diamond within the "a" disc's box.
    rig.set(p.env2_attack, 0.5f);
    // With both other stages at 15000 the attack is about 0.6 points wide, which brings the
    // diamond under the disc horizontally. The curve of -1 set below lifts it towards the top,
    // where the disc is.
    rig.set(p.env2_decay, 15000.0f);
    rig.set(p.env2_release, 15000.0f);
    rig.set(p.env2_curve_a, -1.0f);
    rig.frame();
    rig.frame();
    const auto h = rig.handles();
    const ImVec2 overlap{(h[0].x + h[3].x) / 2.0f, (h[0].y + h[3].y) / 2.0f};
    // Checks the setup itself: if the two boxes did not overlap at this point, the drag below
    // would prove nothing about priority.
    ASSERT_EQ(gui::adsr_handle_at(h, overlap), AdsrHandle::CurveA);
    rig.drag_by(overlap, {0.0f, 11.0f}, 6);
    // 11 points down at 1 per 55 add 0.2 to -1.
    EXPECT_NEAR(p.env2_curve_a.plain(), -0.8f, 1e-3f);
    EXPECT_TRUE(rig.ops_on(p.env2_attack).empty());
}

TEST(LfoPreview, BasicShapesAndTheSampleAndHoldStaircase) {
    const float steps[] = {-1.0f, 0.2361f, -0.5279f, 0.7082f, -0.0557f, -0.8197f, 0.4164f, -0.3475f};
    // Each of the eight steps is read at its middle and at its left edge, so a boundary such as
    // 1/8 has to belong to the step that begins there.
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(gui::lfo_basic_shape(4, (static_cast<float>(k) + 0.5f) / 8.0f), steps[k], 1e-4f) << k;
        EXPECT_NEAR(gui::lfo_basic_shape(4, static_cast<float>(k) / 8.0f), steps[k], 1e-4f) << k;
    }
    // The end of the cycle gives a ninth value and does not wrap to the first step's -1.
    EXPECT_NEAR(gui::lfo_basic_shape(4, 1.0f), 0.8885f, 1e-4f);
    EXPECT_NEAR(gui::lfo_basic_shape(7, 0.3f), gui::lfo_basic_shape(4, 0.3f), 0.0f);  // 5 and above: S&H
    struct Case {
        std::uint8_t shape;
        float u, v;
    };
    // Shape 0 is the sine with its peak at a quarter, 1 a triangle rising from -1 to 1 at the
    // half, 2 a rising saw where 0.75 gives 0.5, and 3 a square that is already at -1 when u is
    // exactly 0.5.
    for (const Case c : {Case{0, 0.25f, 1.0f}, Case{1, 0.0f, -1.0f}, Case{1, 0.5f, 1.0f}, Case{2, 0.75f, 0.5f},
                         Case{3, 0.49f, 1.0f}, Case{3, 0.5f, -1.0f}}) {
        EXPECT_NEAR(gui::lfo_basic_shape(c.shape, c.u), c.v, 1e-6f) << int(c.shape) << " at " << c.u;
    }
    // A glide halfway from sine to triangle draws their mean; past 4 it
    // stays on sample-and-hold.
    EXPECT_NEAR(gui::lfo_shape_blend(0.5f, 0.25f), 0.5f * (1.0f + 0.0f), 1e-6f);
    // A whole number blends nothing: this is the triangle at its peak.
    EXPECT_NEAR(gui::lfo_shape_blend(1.0f, 0.5f), 1.0f, 1e-6f);
    EXPECT_EQ(gui::lfo_shape_blend(4.6f, 0.3f), gui::lfo_basic_shape(4, 0.3f));
}

TEST(LfoPreview, GlidesOverAQuarterSecondKeyedByPlace) {
    gui::Context context;
    double t = 0.0;
    const gui::Rect here{{10.3f, 40.7f}, {250.0f, 74.0f}};
    const gui::Rect elsewhere{{10.0f, 90.0f}, {250.0f, 124.0f}};
    std::vector<float> seen;
    // Runs one frame at time `at` and returns the glide's value in it. The glide lives in the
    // context between frames, so the order and times of the calls below are part of the test.
    const auto pass = [&](double at, std::uint8_t shape, const gui::Rect& r) {
        t = at;
        gui::RawInput in;
        in.time_s = t;
        in.screen_size_points = {300.0f, 300.0f};
        context.run(in, [&](gui::Context& c) { seen.push_back(gui::lfo_preview_glide(c, r, shape)); });
        return seen.back();
    };
    // A place seen for the first time starts on its shape, with no glide from 0 or elsewhere.
    EXPECT_EQ(pass(1.0, 0, here), 0.0f);
    EXPECT_EQ(pass(1.0 + 1.0 / 60.0, 2, here), 0.0f);  // LFO 2's saw on LFO 1's strip
    // The glide is linear: half of the quarter second covers half the way from 0 to 2, which is
    // shape 1.
    EXPECT_NEAR(pass(1.0 + 1.0 / 60.0 + 0.125, 2, here), 1.0f, 1e-3f);  // through the triangle
    EXPECT_NEAR(pass(1.0 + 1.0 / 60.0 + 0.25, 2, here), 2.0f, 1e-6f);
    // The same corner in whole points shares the glide; another place has its own.
    const gui::Rect nudged{{10.9f, 40.2f}, {250.0f, 74.0f}};
    // 10.9 and 10.3 both drop to 10, and 40.2 and 40.7 to 40, so this is the same place. The new
    // glide to 4 has just begun and still reads the 2 it starts from.
    EXPECT_EQ(pass(2.0, 4, nudged), 2.0f);
    EXPECT_EQ(pass(2.0, 4, elsewhere), 4.0f);
}

TEST(LfoPreview, TablesMorphBetweenFramesAndNeverReadPastTheEnd) {
    // Three frames: frame k holds k + i / 2048 at sample i.
    std::vector<float> table(3 * gui::LFO_FRAME);
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < gui::LFO_FRAME; ++i) {
            table[k * gui::LFO_FRAME + i] = static_cast<float>(k) + static_cast<float>(i) / 2048.0f;
        }
    }
    struct Case {
        float morph, u, v;
    };
    // Morph spans the frames from first to last, so with three of them 0.5 is frame 1 and 0.25
    // lies halfway between frames 0 and 1. u spans samples 0 to 2047 within a frame: 0.5 reads
    // 1023.5, and 1 reads the last sample, not the next frame's first. Morph outside 0 to 1 is
    // held at the ends.
    const Case cases[] = {
        {0.5f, 0.0f, 1.0f},  {0.5f, 1.0f, 1.0f + 2047.0f / 2048.0f}, {1.0f, 0.0f, 2.0f},
        {1.0f, 1.0f, 2.0f + 2047.0f / 2048.0f}, {0.0f, 0.5f, 1023.5f / 2048.0f}, {0.25f, 0.0f, 0.5f},
        {-3.0f, 0.0f, 0.0f}, {9.0f, 0.0f, 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(gui::lfo_table_value(table, c.morph, c.u), c.v, 1e-5f) << c.morph << " at " << c.u;
    }
    // One frame and a bit: the first 2048 samples, morph ignored.
    std::vector<float> one(3000, 0.0f);
    for (std::size_t i = 0; i < one.size(); ++i) one[i] = static_cast<float>(i);
    // 3000 samples hold one whole frame, and the 952 left over are not stretched into the cycle: u
    // = 1 reads sample 2047, not 2999.
    EXPECT_NEAR(gui::lfo_table_value(one, 1.0f, 1.0f), 2047.0f, 1e-3f);
    // Shorter than a frame: read up to its own end, never past it.
    const std::vector<float> short_table(100, 0.25f);
    for (int i = 0; i <= 64; ++i) {
        EXPECT_EQ(gui::lfo_table_value(short_table, 0.5f, static_cast<float>(i) / 64.0f), 0.25f);
    }
    const std::vector<float> single{0.7f};
    EXPECT_EQ(gui::lfo_table_value(single, 0.0f, 1.0f), 0.7f);
    // An empty table reads as 0, the middle of the strip.
    EXPECT_EQ(gui::lfo_table_value({}, 0.0f, 0.5f), 0.0f);
}

TEST(LfoPreview, HistoryStartsAtTheWritePositionAndTheDotRidesItsEnd) {
    gui::LfoTrace trace;
    for (std::size_t i = 0; i < trace.values.size(); ++i) trace.values[i] = static_cast<float>(i) / 128.0f;
    trace.pos = 5;
    const auto h = gui::lfo_history_in_order(trace);
    // The write position holds the oldest value, so reading starts there and wraps: 5 to 127 fill
    // indices 0 to 122, then 0 to 4 follow, with the newest at the end.
    EXPECT_EQ(h.front(), 5.0f / 128.0f);
    EXPECT_EQ(h[122], 127.0f / 128.0f);
    EXPECT_EQ(h[123], 0.0f);
    EXPECT_EQ(h.back(), 4.0f / 128.0f);

    const auto g = gui::lfo_strip_geometry({{0.0f, 0.0f}, {206.0f, 34.0f}});  // left 3, Wi 200, A 12
    EXPECT_EQ(g.amp, 12.0f);
    std::array<ImVec2, 128> pts{};
    const std::vector<float> hist{0.0f, 2.0f, -0.5f};
    // Mode 2 draws the history: its three values are spread evenly over the 200 points, at x 3,
    // 103 and 203. The invert flag is on here and must have no effect.
    ASSERT_EQ(gui::lfo_preview_points(g, 0.0f, true, 2, {}, 0.0f, hist, pts), 3u);
    EXPECT_EQ(pts[0].x, 3.0f);
    EXPECT_EQ(pts[2].x, 203.0f);
    EXPECT_EQ(pts[1].y, g.yc - 12.0f);      // clamped; the trail is never inverted
    EXPECT_EQ(pts[2].y, g.yc + 6.0f);
    // On a history the dot sits on the newest value at the right end, whatever the phase, which is
    // 0 here.
    EXPECT_EQ(gui::lfo_preview_dot(g, 2, 0.0f, 0.0f, hist).x, 203.0f);
    EXPECT_EQ(gui::lfo_preview_dot(g, 1, 0.3f, 0.3f, {}).x, g.x(0.5f));  // empty: centre

    // Basic shape: invert negates the curve, never the live dot.
    ASSERT_EQ(gui::lfo_preview_points(g, 2.0f, true, 0, {}, 0.0f, {}, pts), 65u);
    // The saw ends its cycle at 1, so the inverted curve ends at -1. The 65 points make 64 equal
    // parts, with the last one on u = 1.
    EXPECT_EQ(pts[64].y, g.y(-1.0f));
    // Phase 1 puts the dot on the right edge, and the live value 1.7 is held at 1.
    const ImVec2 dot = gui::lfo_preview_dot(g, 0, 1.0f, 1.7f, {});
    EXPECT_EQ(dot.x, 203.0f);
    EXPECT_EQ(dot.y, g.y(1.0f));
}

TEST(LfoPanel, NamesHintsAndWhereMorphApplies) {
    struct Case {
        std::uint8_t mode;
        std::size_t samples;
        bool applies;
        const char* hint;
    };
    // In mode 4 the sample count decides: morph needs two whole frames of 2048 samples, so 4095
    // still counts as a single cycle and 4096 is the first that does not.
    const Case cases[] = {
        {0, 0, false, "morph wakes up on CHAOS and multi-frame waves"},
        {1, 0, true, "morph = slew: steps \u2192 walk"},
        {2, 0, true, "morph = roughness (octaves)"},
        {3, 0, true, "morph = time scale of the chaos"},
        {4, 0, false, "single-cycle wave: nothing to morph"},
        {4, 2048, false, "single-cycle wave: nothing to morph"},
        {4, 4095, false, "single-cycle wave: nothing to morph"},
        {4, 4096, true, "morph = frame position of the wave"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::lfo_morph_applies(c.mode, c.samples), c.applies) << int(c.mode) << "/" << c.samples;
        EXPECT_EQ(gui::lfo_morph_hint(c.mode, c.samples), c.hint) << int(c.mode) << "/" << c.samples;
    }
    EXPECT_EQ(gui::lfo_wave_name(0, 3.0f, std::nullopt), "SQUARE");
    EXPECT_EQ(gui::lfo_wave_name(0, 4.0f, std::nullopt), "S&H");
    // An index past the basic shapes falls back to the first name.
    EXPECT_EQ(gui::lfo_wave_name(0, 5.0f, std::nullopt), "SINE");
    EXPECT_EQ(gui::lfo_wave_name(3, 1.0f, std::nullopt), "LORENZ");
    EXPECT_EQ(gui::lfo_wave_name(4, 0.0f, std::nullopt), "WAVE");
    EXPECT_EQ(gui::lfo_wave_name(4, 0.0f, std::string("Glass")), "Glass");
    // The width stays within 80 and 200. Between those limits a button in a width of 180 gets 140.
    EXPECT_EQ(gui::lfo_name_button_width(60.0f), 80.0f);
    EXPECT_EQ(gui::lfo_name_button_width(180.0f), 140.0f);
    EXPECT_EQ(gui::lfo_name_button_width(900.0f), 200.0f);
}

}  // namespace

namespace {

// LFO 1's body alone in a 260-point window at the origin.
struct LfoRig : gui_test::WindowRig {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    bool enabled = true;

    LfoRig() : WindowRig({260.0f, 400.0f}, ImVec2{400.0f, 400.0f}) {}

    // Index 0 is LFO 1, so the tests read the lfo1 parameters, and id() uses the same index for
    // its scope.
    void draw(gui::Context& c) override {
        gui::lfo_source_body(c, enabled, *state, 0, params, setter, ring, 0.3f, 0.25f,
                             gui::Color32::from_rgb(228, 188, 92));
    }
    // An id inside the body's scope (LFO index 0).
    ImGuiID id(const char* text) {
        context.make_current();
        // An int, because the body's scope is hashed from an int's four bytes, as PushID(int)
        // does.
        const int lfo = 0;
        return ImHashStr(text, 0, ImHashData(&lfo, sizeof lfo, window()->ID));
    }
    // Where the pointer hovers `target`, searched down the columns `xs`.
    std::optional<ImVec2> find(ImGuiID target, std::initializer_list<float> xs) {
        // The caller names the columns worth trying; each is searched downwards in steps of 2 to y
        // 300. If none of them meets the target the result is nullopt, so a control that moves
        // sideways needs new columns.
        for (const float x : xs) {
            for (float y = 1.0f; y < 300.0f; y += 2.0f) {
                move({x, y});
                context.make_current();
                if (GImGui->HoveredId == target) return ImVec2{x, y};
            }
        }
        return std::nullopt;
    }
    // Returns the recorded calls and leaves the recorder empty, so each check sees what happened
    // since the one before.
    std::vector<test_support::RecordingParamSetter::Call> take_calls() { return std::exchange(setter.calls, {}); }
};

using Call = test_support::RecordingParamSetter::Call;

TEST(LfoBody, SwitchesAreOneGestureOnTheValueReadAtTheStart) {
    LfoRig rig;
    auto& p = *rig.params;
    p.lfo1_sync.set_normalized(0.0f);
    p.lfo1_retrig.set_normalized(1.0f);
    p.lfo1_invert.set_normalized(0.0f);
    rig.frame();
    struct Case {
        const char* label;
        framework::Param* param;
        float written;
    };
    // Each value written is the opposite of the one set above. SYNC comes last because switching
    // it on changes the controls that are shown.
    const Case cases[] = {{"RETRIG", &p.lfo1_retrig, 0.0f}, {"INV", &p.lfo1_invert, 1.0f}, {"SYNC", &p.lfo1_sync, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto at = rig.find(rig.id(c.label), {8.0f, 50.0f, 90.0f});
        ASSERT_TRUE(at);
        // Drops whatever the search may have recorded, so the list compared below belongs to the
        // click.
        rig.take_calls();
        rig.click(*at);
        // The whole list is compared, so a second Set or a call on another parameter fails as
        // well. Begin and End carry no value and are recorded with 0.
        EXPECT_EQ(rig.take_calls(), (std::vector<Call>{{Op::Begin, c.param, 0.0f},
                                                         {Op::Set, c.param, c.written},
                                                         {Op::End, c.param, 0.0f}}));
    }
    // SYNC on: the next frame shows DIVISION and NOTE in place of RATE.
    rig.frame();
    const auto num = rig.find(rig.id("##lfo_num"), {70.0f, 75.0f, 80.0f});
    ASSERT_TRUE(num);
    const int before = p.lfo1_num.int_value();
    // 40 points up is two steps; one gesture for the whole drag.
    rig.drag_by(*num, {0.0f, -40.0f}, 8);
    // One step takes 20 points, so 40 give two. The min covers a starting value close to the
    // field's upper end of 32.
    EXPECT_EQ(p.lfo1_num.int_value(), std::min(before + 2, 32));
    const auto calls = rig.take_calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), (Call{Op::Begin, &p.lfo1_num, 0.0f}));
    EXPECT_EQ(calls.back(), (Call{Op::End, &p.lfo1_num, 0.0f}));
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].op, Op::Set);
    // A drag too short for a step writes nothing.
    rig.drag_by(*num, {0.0f, -6.0f}, 3);
    EXPECT_TRUE(rig.take_calls().empty());
}

TEST(LfoBody, TheWavePopupKeepsTheBrowsersBounds) {
    LfoRig rig;
    rig.frame();
    // The name button is the one whose click opens a popup.
    std::optional<ImGuiWindow*> popup;
    // Clicks down the column at x 60 until a popup is open. Each click gets another frame because
    // the stack entry has no window until the popup has been drawn once.
    for (float y = 1.0f; y < 300.0f && !popup; y += 3.0f) {
        rig.click({60.0f, y});
        rig.frame();
        rig.context.make_current();
        if (GImGui->OpenPopupStack.Size > 0 && GImGui->OpenPopupStack[0].Window != nullptr) {
            popup = GImGui->OpenPopupStack[0].Window;
        }
    }
    ASSERT_TRUE(popup);
    const ImVec2 size = (*popup)->Size;
    // The width is fixed at 240, while the height may be smaller with little content but not above
    // 380.
    EXPECT_FLOAT_EQ(size.x, 240.0f);
    EXPECT_LE(size.y, 380.0f);
}

TEST(LfoBody, AnLfoSwitchedOffDoesNotReact) {
    LfoRig rig;
    rig.enabled = false;
    // With sync off the body is in its RATE layout.
    rig.params->lfo1_sync.set_normalized(0.0f);
    rig.frame();
    // Its controls are drawn where they always are, but sense nothing.
    for (float y = 1.0f; y < 300.0f; y += 4.0f) {
        rig.click({8.0f, y});
        rig.context.make_current();
        EXPECT_FALSE(gui::dragged_mod_source());
    }
    // A long drag further down, so that controls which react to dragging and not to clicks are
    // tried too. Both ways out of the body, the setter and the ring, must stay silent.
    rig.drag_by({40.0f, 260.0f}, {0.0f, -120.0f}, 4);
    EXPECT_TRUE(rig.setter.calls.empty());
    EXPECT_TRUE(test_support::drain(rig.ring).empty());
}

}  // namespace
