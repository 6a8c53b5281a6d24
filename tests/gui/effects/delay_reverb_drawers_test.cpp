// The DELAY and REVERB drawer bodies drawn alone against the recording
// setter: toggles are one gesture each on the value read at the frame's
// start, the header stays live while the rest is off, SYNC swaps DIVISION
// for TIME from the next frame, the TIME CHANGE lever writes
// "delay-repitch", knobs write values normalised by their parameter's own
// skewed range, and only the documented rows take a dropped source.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/effects/delay_drawer.h"
#include "gui/effects/reverb_drawer.h"
#include "gui/memory.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/mod_routes.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/window_rig.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace {

using test_support::RecordingParamSetter;
using W = RecordingParamSetter::Write;

// The window is tall enough for one drawer body below the chip. It also bounds the pointer scans,
// which stop at these edges.
constexpr float WIN_W = 300.0f, WIN_H = 440.0f;
// A point on the VEL chip that draw() puts at the window's start; the source drags in these tests
// begin here.
const ImVec2 CHIP{28.0f, 10.0f};
// The body starts below the chip, so a scan from this y down cannot stop on the chip itself.
constexpr float BODY_TOP = 30.0f;

struct Rig : gui_test::WindowRig {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    // Records each call and also applies it to the parameter: the tests read the new plain value
    // back after a drag, and later frames draw with it.
    RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    // Picks the body for the next frame. It is false while the constructor draws its first frame,
    // so a REVERB test sets it afterwards and lets its first find() redraw.
    bool reverb = false;

    // The frame runs in the constructor body, once the members exist, because draw() reads state,
    // params and setter. It also leaves a window behind for id_of() to ask.
    Rig() : WindowRig({WIN_W, WIN_H}) { frame(); }

    void draw(gui::Context& c) override {
        gui::mod_drag_chip(c, "VEL", 8);
        ImGui::SetCursorScreenPos({4.0f, BODY_TOP});
        auto& p = *params;
        // The body gets two flags: the bare ON parameter for its switch, and ON without BYPASS for
        // whether its controls are live. With BYPASS on they differ, which the bypass test below
        // depends on.
        const bool bypass = p.fx_bypass.is_on();
        if (reverb) {
            const bool on = p.reverb_on.is_on();
            gui::reverb_drawer_ui(c, on, on && !bypass, setter, p, *state, ring);
        } else {
            const bool on = p.delay_on.is_on();
            gui::delay_drawer_ui(c, on, on && !bypass, setter, p, *state, ring);
        }
    }
    // A click here ends with one more pass.
    void click(ImVec2 p) {
        // The extra frame redraws with whatever the click wrote. Without it a find() or click that
        // follows could still meet the old layout, such as DIVISION just after SYNC was clicked.
        WindowRig::click(p);
        frame();
    }
    // Hashes the text with the window's own ID seed, so it matches only widgets submitted at the
    // window's top ID level. The context must be current first, and the end pointer is passed
    // because a string_view need not end in a null.
    ImGuiID id_of(std::string_view text) {
        context.make_current();
        return window()->GetID(text.data(), text.data() + text.size());
    }
    // Where the pointer first hovers `id`, scanned row by row from y0 to y1.
    std::optional<ImVec2> find(ImGuiID id, float y0 = BODY_TOP, float y1 = WIN_H) {
        // The 5 by 4 point grid can step over anything smaller. The result is the first grid point
        // that hits, so it lies near the widget's top left and not at its centre. An empty result
        // doubles as proof that a widget is absent from the band.
        for (float y = y0; y < y1; y += 4.0f) {
            for (float x = 6.0f; x < WIN_W; x += 5.0f) {
                move({x, y});
                context.make_current();
                // Read after move(), because ImGui works out the hovered ID anew as each frame's
                // widgets are submitted.
                if (GImGui->HoveredId == id) return ImVec2{x, y};
            }
        }
        return std::nullopt;
    }
    std::optional<ImVec2> find(std::string_view text, float y0 = BODY_TOP, float y1 = WIN_H) {
        return find(id_of(text), y0, y1);
    }
    // Drains the ring, so each call returns only the matrices sent since the last one, and a
    // second call in a row is empty. Messages of other kinds are dropped.
    std::vector<modulation::ModMatrix> sent() {
        std::vector<modulation::ModMatrix> out;
        for (auto& m : test_support::drain(ring)) {
            if (auto* set = std::get_if<audio::state::MetaTuningMessage::SetModMatrix>(&m.payload)) {
                out.push_back(set->routes);
            }
        }
        return out;
    }
};

TEST(EffectDrawers, PreDelayDraggedTo50MsWritesHalf) {
    Rig rig;
    rig.reverb = true;
    rig.params->reverb_on.set_normalized(1.0f);
    const auto knob = rig.find("PRE-DLY");
    ASSERT_TRUE(knob);
    ASSERT_FLOAT_EQ(rig.params->reverb_predelay.plain(), 20.0f);
    // The knob spans 0..200 ms over 200 points: 30 points up is 20 → 50 ms,
    // and 0..200 skewed by 0.5 puts 50 ms at 0.5.
    rig.drag_to(*knob, {knob->x, knob->y - 30.0f}, 6);
    const auto& calls = rig.setter.calls;
    // The smallest gesture is Begin, one value and End; the drag's steps may add more values
    // between.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().op, RecordingParamSetter::Op::Begin);
    EXPECT_EQ(calls.back().op, RecordingParamSetter::Op::End);
    for (const auto& c : calls) EXPECT_EQ(c.param, &rig.params->reverb_predelay);
    // The entry before End is the last value written: (50 / 200) to the power 0.5 is 0.5, whereas
    // a linear range would give 0.25.
    EXPECT_NEAR(calls[calls.size() - 2].value, 0.5f, 1e-5);
    EXPECT_NEAR(rig.params->reverb_predelay.plain(), 50.0f, 1e-3);
}

TEST(EffectDrawers, ReverbOffLeavesPreVisualsLiveAndTheKnobsInert) {
    Rig rig;
    rig.reverb = true;
    rig.params->reverb_on.set_normalized(1.0f);
    // ROOM is found while the reverb is on and the same point is dragged after switching off, so
    // the empty log is about the disabled knob and not about a missed position.
    const auto room = rig.find("ROOM");
    ASSERT_TRUE(room);
    rig.params->reverb_on.set_normalized(0.0f);
    // Redraws with the switch off before the pointer is pressed.
    rig.frame();
    rig.drag_to(*room, {room->x, room->y - 30.0f});
    EXPECT_TRUE(rig.setter.calls.empty()) << "ROOM is greyed and inert";
    // The 30 point band keeps the search to the body's header row, which must stay clickable.
    // PRE-VISUALS starts on, so the click writes 0.
    const auto previs = rig.find("PRE-VISUALS", BODY_TOP, BODY_TOP + 30.0f);
    ASSERT_TRUE(previs);
    rig.click(*previs);
    EXPECT_EQ(rig.setter.gestures(), (std::vector<W>{{&rig.params->reverb_previs, 0.0f}}));
}

TEST(EffectDrawers, ReverbMixIsItsOnlyDropTarget) {
    Rig rig;
    rig.reverb = true;
    rig.params->reverb_on.set_normalized(1.0f);
    const auto room = rig.find("ROOM");
    const auto mix = rig.find(rig.params->reverb_mix.name());
    ASSERT_TRUE(room && mix);
    // ROOM is tried first and its check drains the ring, so the single message counted below can
    // come only from MIX.
    rig.drag_to(CHIP, *room);
    EXPECT_TRUE(rig.sent().empty());
    rig.drag_to(CHIP, *mix);
    ASSERT_EQ(rig.sent().size(), 1u);
    // The drop must change the editor's own matrix as well as send it; 56 is the destination the
    // MIX row stands for.
    EXPECT_EQ(gui::routes_to(rig.state->engine.mod_matrix, 56).size(), 1u);
}

TEST(EffectDrawers, DelayHeaderStaysLiveWhileOff) {
    Rig rig;
    ASSERT_FALSE(rig.params->delay_on.is_on());
    const auto freeze = rig.find("FREEZE", BODY_TOP, BODY_TOP + 30.0f);
    const auto previs = rig.find("PRE-VISUALS", BODY_TOP, BODY_TOP + 30.0f);
    // The switch's ID is its visible label, so it is OFF here and would be ON once clicked. Its
    // position stays usable either way.
    const auto off = rig.find("OFF", BODY_TOP, BODY_TOP + 30.0f);
    ASSERT_TRUE(freeze && previs && off);
    rig.click(*freeze);
    rig.click(*previs);
    // A greyed button still reports hover, so SYNC can be located while the delay is off.
    const auto sync = rig.find("SYNC");
    ASSERT_TRUE(sync);
    rig.click(*sync);  // greyed: nothing
    rig.click(*off);
    // Exactly three gestures in click order; a fourth would mean the greyed SYNC had written
    // something.
    EXPECT_EQ(rig.setter.gestures(), (std::vector<W>{{&rig.params->delay_freeze, 1.0f},
                                                     {&rig.params->delay_previs, 0.0f},
                                                     {&rig.params->delay_on, 1.0f}}));
    rig.setter.calls.clear();
    // The same point that did nothing before now writes, because the previous click turned the
    // delay on. SYNC starts on, so it writes 0.
    rig.click(*sync);
    EXPECT_EQ(rig.setter.gestures(), (std::vector<W>{{&rig.params->delay_sync, 0.0f}}));
}

TEST(EffectDrawers, BypassedDelayReadsOnAndStillSwitchesOff) {
    Rig rig;
    rig.params->delay_on.set_normalized(1.0f);
    rig.params->fx_bypass.set_normalized(1.0f);
    // Finding the label ON shows that the switch follows the parameter and not the bypassed state;
    // the click must then write 0 and not 1.
    const auto on = rig.find("ON", BODY_TOP, BODY_TOP + 30.0f);
    ASSERT_TRUE(on);
    rig.click(*on);
    EXPECT_EQ(rig.setter.gestures(), (std::vector<W>{{&rig.params->delay_on, 0.0f}}));
}

TEST(EffectDrawers, SyncSwapsDivisionForTimeOnTheNextFrame) {
    Rig rig;
    rig.params->delay_on.set_normalized(1.0f);
    ASSERT_TRUE(rig.params->delay_sync.is_on());
    const auto den = rig.find("delay_den");
    ASSERT_TRUE(den);
    // The band of 12 points either side of the DIVISION row covers that row's place only, so the
    // test checks what stands there and not whether TIME exists elsewhere.
    EXPECT_FALSE(rig.find(rig.params->delay_time.name(), den->y - 12.0f, den->y + 12.0f));
    // DIVISION is no destination.
    rig.drag_to(CHIP, *den);
    EXPECT_TRUE(rig.sent().empty());
    const auto sync = rig.find("SYNC");
    ASSERT_TRUE(sync);
    rig.click(*sync);
    EXPECT_EQ(rig.setter.gestures(), (std::vector<W>{{&rig.params->delay_sync, 0.0f}}));
    // TIME now stands where DIVISION stood, and takes a route to 57.
    const auto time = rig.find(rig.params->delay_time.name(), den->y - 12.0f, den->y + 12.0f);
    ASSERT_TRUE(time);
    EXPECT_FALSE(rig.find("delay_den", den->y - 12.0f, den->y + 12.0f));
    rig.drag_to(CHIP, *time);
    EXPECT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(gui::routes_to(rig.state->engine.mod_matrix, 57).size(), 1u);
}

TEST(EffectDrawers, TimeChangeLeverWritesRepitchOnlyOnAChange) {
    Rig rig;
    rig.params->delay_on.set_normalized(1.0f);
    ASSERT_TRUE(rig.params->delay_repitch.is_on());
    // The two halves take their IDs from this base: 1 is CLEAN and 0 is TAPE, the reverse of the
    // repitch value each one writes.
    const ImGuiID base = rig.id_of("delay_time_change");
    const auto clean = rig.find(gui::id_with(base, 1));
    const auto tape = rig.find(gui::id_with(base, 0));
    ASSERT_TRUE(clean && tape);
    rig.click(*tape);  // already TAPE
    EXPECT_TRUE(rig.setter.calls.empty());
    rig.click(*clean);
    // The frame after the first click redraws the lever on CLEAN, so this click lands on the half
    // already chosen. Two clicks therefore leave one gesture.
    rig.click(*clean);  // now CLEAN already
    EXPECT_EQ(rig.setter.gestures(), (std::vector<W>{{&rig.params->delay_repitch, 0.0f}}));
    rig.click(*tape);
    EXPECT_EQ(rig.setter.gestures().back(), (W{&rig.params->delay_repitch, 1.0f}));
}

TEST(EffectDrawers, DelayRowsTakeTheirRoutesButDuckTakesNone) {
    struct Case {
        // A pointer to member lets the table name parameters before any rig exists; the loop
        // applies it to the rig's own set.
        framework::Param params::TesseluneParams::*param;
        std::optional<std::uint16_t> dest;
    };
    const Case cases[] = {
        {&params::TesseluneParams::delay_feedback, 58},
        {&params::TesseluneParams::delay_diffusion, 60},
        {&params::TesseluneParams::delay_duck, std::nullopt},
        {&params::TesseluneParams::delay_mix, 59},
    };
    Rig rig;
    rig.params->delay_on.set_normalized(1.0f);
    for (const auto& c : cases) {
        const std::string name = ((*rig.params).*c.param).name();
        SCOPED_TRACE(name);
        const auto row = rig.find(name);
        ASSERT_TRUE(row);
        rig.drag_to(CHIP, *row);
        // The ring is drained for every row, so the count belongs to this drop alone. The matrix
        // keeps the routes of earlier rows, which is why the next check filters by destination.
        EXPECT_EQ(rig.sent().size(), c.dest ? 1u : 0u);
        if (c.dest) {
            EXPECT_EQ(gui::routes_to(rig.state->engine.mod_matrix, *c.dest).size(), 1u);
        }
    }
    // Dropping a source on a row must not be taken for a drag of its value.
    EXPECT_TRUE(rig.setter.calls.empty());
}

}  // namespace
