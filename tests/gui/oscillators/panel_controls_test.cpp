// The oscillator and keyboard panels driven with the pointer in QUICK, META
// and FIXED + META: which messages and host gestures each control sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/codex/graft_menu.h"
#include "gui/library/library_fixture.h"
#include "gui/library/wt_browser.h"
#include "gui/library/wt_library.h"
#include "gui/keyboard/key_strip.h"
#include "gui/oscillators/panel_rig.h"
#include "gui/state/undo.h"
#include "prefs/prefs.h"

namespace {

using audio::state::MetaTuningMessage;
using audio::state::OscParam;
using Msg = MetaTuningMessage;
using Op = test_support::RecordingParamSetter::Op;

// The oscillator changes among `messages`, with the key for META edits
// (none for the quick set).
struct Edit {
    std::optional<std::uint8_t> key;
    std::size_t osc;
    OscParam change;
};
// Keeps the order of sending, which several tests rely on, and drops messages of other kinds. A
// payload holds one alternative, so at most one of the two branches adds an entry per message.
std::vector<Edit> edits(const std::vector<MetaTuningMessage>& messages) {
    std::vector<Edit> out;
    for (const auto& m : messages) {
        if (const auto* q = std::get_if<Msg::SetQuick>(&m.payload)) out.push_back({std::nullopt, q->osc, q->change});
        if (const auto* k = std::get_if<Msg::SetKey>(&m.payload)) out.push_back({k->key, k->osc, k->change});
    }
    return out;
}

template <class C>
const C* as(const Edit& e) {
    // Gives null when the change is of another kind, so that a test can check the kind by the
    // pointer alone, as the gain drag does.
    return std::get_if<C>(&e.change.change);
}

// GoogleTest builds a new fixture for each test, so the rig, its state and the recorded calls
// start fresh. Tests that loop over cases make their own rig per case for the same reason.
class PanelControls : public ::testing::Test {
protected:
    gui_test::PanelRig rig;

    // Opens only the drawer `bit` and gives its header's position.
    ImVec2 open_drawer(std::uint32_t bit) {
        // Replaces the whole mask, which closes the other drawers and keeps the layout below the
        // header predictable. The frame after it is needed before the header can be found at its
        // new place.
        rig.state->prefs.drawers_open = bit;
        rig.frame();
        auto at = rig.drawer_header(bit);
        // An ASSERT can't be used in a function that returns a value, so a missing header is
        // recorded here and the test goes on with the origin.
        EXPECT_TRUE(at) << "drawer " << bit;
        return at.value_or(ImVec2{0.0f, 0.0f});
    }
    // Turns META on and gives the key a copy of the quick set in which `edit` changes only the
    // first oscillator. The state is written directly, so no message is sent and nothing has to be
    // drained for it.
    void meta_key_overriding(std::uint8_t key, void (*edit)(audio::state::OscConfig&)) {
        rig.params->meta_mode.set_normalized(1.0f);
        auto set = rig.state->engine.quick;
        edit(set[0]);
        rig.state->engine.custom_keys[key] = set;
        rig.state->selected_meta_key = key;
    }
};

TEST_F(PanelControls, DrawerClickSavesThePreferencesOnce) {
    rig.frame();
    const auto header = rig.drawer_header(4);
    ASSERT_TRUE(header);
    const auto path = prefs::prefs_path();
    ASSERT_TRUE(path);
    // With the file gone, its existence after the click can only come from a new save. The same
    // trick below shows that idle frames don't write.
    std::filesystem::remove(*path);
    rig.click(*header);
    EXPECT_EQ(rig.state->prefs.drawers_open, 4u);
    ASSERT_TRUE(std::filesystem::exists(*path)) << "saved at once";
    std::filesystem::remove(*path);
    for (int i = 0; i < 3; ++i) rig.frame();
    EXPECT_FALSE(std::filesystem::exists(*path)) << "frames without a change save nothing";
    // The forced drawer stays open and leaves the mask alone.
    rig.state->drawer_force = 4;
    // With an empty stored mask, only the force can be holding the drawer open. A click on it then
    // neither sets a bit nor saves, which is the panel's side of the rule that drawer_persist
    // keeps.
    rig.state->prefs.drawers_open = 0;
    rig.frame();
    const auto forced = rig.drawer_header(4);
    ASSERT_TRUE(forced);
    rig.click(*forced);
    EXPECT_EQ(rig.state->prefs.drawers_open, 0u);
    EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(PanelControls, PowerButtonInEachScope) {
    rig.frame();
    const auto tab = rig.find_id(20.0f, 0.0f, 120.0f, gui::make_id("osc_tab", 0));
    ASSERT_TRUE(tab);
    // Only the tab's height is searched for; the button is taken as centred 15 points in from the
    // right edge. The gem's square lies in its top left corner, 11 points left of and 9 above the
    // centre.
    const ImVec2 power{rig.size.x - 15.0f, tab->y};
    const ImVec2 gem{rig.size.x - 30.0f + 4.0f, tab->y - 13.0f + 4.0f};

    // QUICK: one gesture on "osc-on" and the quick set's message.
    rig.sent();
    // Each sent() call hands over the messages so far and empties the list. The call just before
    // this click therefore limits the check to what the click sends.
    rig.click(power);
    auto e = edits(rig.sent());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_FALSE(e[0].key);
    EXPECT_EQ(as<OscParam::Enabled>(e[0])->value, false);
    EXPECT_EQ(rig.setter.gestures(),
              (std::vector<test_support::RecordingParamSetter::Write>{{&rig.params->osc[0].on, 0.0f}}));

    // META with the key overriding the switch: the gem's square and an
    // Alt-click belong to the marker; elsewhere the click switches the key's.
    meta_key_overriding(60, [](audio::state::OscConfig& c) { c.enabled = true; });
    // Forgets the QUICK gesture, so that the empty list checked after the META click speaks for
    // META alone.
    rig.setter.calls.clear();
    rig.frame();
    rig.click(gem);
    rig.modifiers.alt = true;
    rig.click(power);
    rig.modifiers.alt = false;
    EXPECT_TRUE(edits(rig.sent()).empty()) << "gem and Alt-click leave the oscillator";
    rig.click({10.0f, 880.0f});  // closes the marker's menu
    // Six points right of and below the centre is still on the button but clear of the gem's
    // square, so the click reaches the switch.
    rig.click({power.x + 6.0f, power.y + 6.0f});
    e = edits(rig.sent());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].key, std::optional<std::uint8_t>(60));
    EXPECT_TRUE(rig.setter.calls.empty()) << "META edits write no host parameter";

    // FIXED + META: the quick set again.
    rig.params->fixed_mode.set_normalized(1.0f);
    rig.frame();
    rig.click(power);
    e = edits(rig.sent());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_FALSE(e[0].key);
    // The list was still empty after the META part, so this one gesture belongs to the FIXED
    // click.
    EXPECT_EQ(rig.setter.gestures().size(), 1u);
}

// A drag must reach the host as one Begin, its writes and one End, or automation recording and the
// host's undo would see many small edits.
TEST_F(PanelControls, GainKnobDragIsOneGestureAndDoubleClickResets) {
    const ImVec2 header = open_drawer(4);
    const auto knob = rig.knob_below(35.0f, header.y + 14.0f);
    ASSERT_TRUE(knob);
    rig.sent();
    rig.setter.calls.clear();
    // A 30-frame drag upwards.
    rig.move(*knob);
    rig.button(true);
    // One point per frame. A full sweep takes 200 points, so 30 points add 0.15 and the gain ends
    // near 0.65.
    for (int i = 1; i <= 30; ++i) rig.move({knob->x, knob->y - static_cast<float>(i)});
    rig.button(false);
    const auto e = edits(rig.sent());
    ASSERT_FALSE(e.empty());
    // An upper bound and not an exact count, because a frame in which the value stays put sends
    // nothing.
    EXPECT_LE(e.size(), 30u) << "one message per frame the value moved";
    for (const Edit& x : e) EXPECT_TRUE(as<OscParam::Gain>(x));
    const auto& calls = rig.setter.calls;
    // Begin, at least one write, and End. It also guards front() and back() below.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().op, Op::Begin);
    EXPECT_EQ(calls.back().op, Op::End);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == Op::Begin; }), 1)
        << "the whole drag is one gesture";
    EXPECT_NEAR(rig.state->engine.quick[0].gain, 0.5f + 30.0f / 200.0f, 0.02f);
    // The panel's own copy and the host parameter have to agree after the drag.
    EXPECT_NEAR(rig.params->osc[0].gain.plain(), rig.state->engine.quick[0].gain, 1e-4f);

    // A double-click returns to 0.5 with one gesture; at 0.5 it sends nothing.
    rig.setter.calls.clear();
    rig.click(*knob);
    rig.click(*knob);
    auto r = edits(rig.sent());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(as<OscParam::Gain>(r[0])->value, 0.5f);
    EXPECT_EQ(rig.setter.gestures().size(), 1u);
    // Lets the double-click time run out; otherwise the next click would count as a continuation
    // of the last pair.
    for (int i = 0; i < 30; ++i) rig.frame();
    rig.click(*knob);
    rig.click(*knob);
    EXPECT_TRUE(edits(rig.sent()).empty());
}

// A reset follows the same scope as other edits: it goes to the key only with META on and FIXED
// off. FIXED wins when both are on.
TEST_F(PanelControls, GainResetGoesWhereTheScopeSays) {
    struct Case {
        const char* scope;
        bool meta;
        bool fixed;
        bool to_key;
    };
    const Case cases[] = {{"QUICK", false, false, false}, {"META", true, false, true}, {"FIXED + META", true, true, false}};
    for (const Case& c : cases) {
        gui_test::PanelRig r;
        r.params->meta_mode.set_normalized(c.meta ? 1.0f : 0.0f);
        r.params->fixed_mode.set_normalized(c.fixed ? 1.0f : 0.0f);
        r.state->selected_meta_key = 60;
        // Away from the default of 0.5, since a reset that changes nothing would send nothing.
        r.state->engine.quick[0].gain = 0.8f;
        r.state->prefs.drawers_open = 4;
        r.frame();
        const auto header = r.drawer_header(4);
        ASSERT_TRUE(header) << c.scope;
        const auto knob = r.knob_below(35.0f, header->y + 14.0f);
        ASSERT_TRUE(knob) << c.scope;
        r.sent();
        r.click(*knob);
        r.click(*knob);
        const auto e = edits(r.sent());
        ASSERT_EQ(e.size(), 1u) << c.scope;
        EXPECT_EQ(e[0].key.has_value(), c.to_key) << c.scope;
        EXPECT_EQ(as<OscParam::Gain>(e[0])->value, 0.5f) << c.scope;
        EXPECT_EQ(r.setter.gestures().size(), c.to_key ? 0u : 1u) << c.scope;
        // The key had no set of its own before. In META the reset itself creates one, because 0.5
        // now differs from the quick set's 0.8.
        EXPECT_EQ(r.state->engine.custom_keys.contains(60), c.to_key) << c.scope;
    }
}

// The META pass checks only opening and Escape. The QUICK pass goes on to carry out a graft and
// count its undo steps.
TEST_F(PanelControls, GraftOpensItsPopupWithTheScope) {
    for (const bool meta : {false, true}) {
        gui_test::PanelRig r;
        r.params->meta_mode.set_normalized(meta ? 1.0f : 0.0f);
        r.state->prefs.drawers_open = 1;
        r.state->graft_source = 2;
        r.frame();
        const auto header = r.drawer_header(1);
        ASSERT_TRUE(header);
        const auto graft = r.scan(130.0f, header->y + 30.0f, header->y + 180.0f,
                                  [&] { return r.hovered_id() == gui::make_id("osc_graft_button", 0); });
        ASSERT_TRUE(graft);
        r.click(*graft);
        r.frame();
        // ImGui's current context is global, and the fixture's rig is alive next to this one.
        // GImGui has to point at this rig's context before its popup stack is read.
        r.context.make_current();
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "the graft popup";
        EXPECT_FALSE(r.state->graft_source) << "a new choice each time";
        EXPECT_EQ(r.state->graft_meta, meta ? gui::GRAFT_BOTH : gui::GRAFT_QUICK);
        if (meta) {
            r.key(gui::Key::Escape);
            r.frame();
            EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "Escape closes it";
            continue;
        }
        // From OSC 3, with the popup's GRAFT button.
        r.state->graft_source = 2;
        // A value that differs from the default on OSC 3, so that its arrival on OSC 1 proves the
        // copy.
        r.state->engine.quick[2].unison_voices = 5;
        r.frame();
        r.frame();  // the popup takes its new size
        r.context.make_current();
        ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
        ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
        ASSERT_NE(popup, nullptr);
        // The button's ID is hashed from its label with the popup window's ID as the seed, so it
        // has to be asked of that window.
        const ImGuiID button = popup->GetID("GRAFT \u2192 OSC 1");
        const ImVec2 lo = popup->Pos;
        const ImVec2 hi{popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y};
        std::optional<ImVec2> commit;
        // Searches upwards from the bottom edge, where the button is reached soonest. The popup's
        // height depends on its contents, so a fixed position wouldn't do.
        for (float y = hi.y - 4.0f; y > lo.y && !commit; y -= 3.0f) {
            r.move({lo.x + 50.0f, y});
            if (r.hovered_id() == button) commit = ImVec2{lo.x + 50.0f, y};
        }
        ASSERT_TRUE(commit);
        // The frame's commit step runs around the panel's pass.
        gui::undo_commit(*r.state, *r.params, false);
        // Counted after a commit, so that the changes made while setting up are not taken for part
        // of the graft.
        const std::size_t steps = r.state->undo_history.size();
        r.sent();
        r.click(*commit);
        r.frame();
        gui::undo_commit(*r.state, *r.params, false);
        // A second commit without a new change must add nothing, so the history ends exactly one
        // step longer.
        gui::undo_commit(*r.state, *r.params, false);
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "a graft closes the popup";
        EXPECT_EQ(r.state->undo_history.size(), steps + 1) << "one undo step";
        EXPECT_EQ(r.state->engine.quick[0].unison_voices, 5u);
    }
}

// With one frame there is nothing to morph between. The three cases are a computed shape, a table
// of one frame (2048 samples) and one of two frames (4096); only the last may send edits.
TEST_F(PanelControls, MorphIsDeadOnASingleFrame) {
    for (const std::size_t samples : {std::size_t{0}, std::size_t{2048}, std::size_t{4096}}) {
        gui_test::PanelRig r;
        if (samples > 0) {
            r.state->engine.custom_wavetables[0] = audio::state::SampleBuffer(samples, 0.25f);
            // Waves from 4 on are the custom slots, so 4 selects the table just put into slot 0.
            r.state->engine.quick[0].wavetable_idx = 4;
        }
        r.state->prefs.drawers_open = 1;
        r.frame();
        const auto header = r.drawer_header(1);
        ASSERT_TRUE(header);
        // The MORPH knob stands right of the wave selector.
        const ImVec2 knob{13.0f + 14.0f + 66.0f + 14.0f + 6.0f + 6.0f + 22.0f, header->y + 26.0f + 2.0f + 6.0f + 17.0f};
        r.sent();
        r.move(knob);
        r.button(true);
        for (int i = 1; i <= 10; ++i) r.move({knob.x, knob.y - 2.0f * static_cast<float>(i)});
        r.button(false);
        const bool moved = !edits(r.sent()).empty();
        EXPECT_EQ(moved, samples >= 4096) << samples << " samples";
    }
}

TEST_F(PanelControls, UnlinkSendsTheRightDelayFirst) {
    rig.state->engine.quick[0].delay = 0.3f;
    const ImVec2 header = open_drawer(8);
    // The link toggle closes the row, right of the DELAY knob.
    const auto link = rig.scan(220.0f, header.y + 30.0f, header.y + 100.0f, [&] {
        // The DELAY knob is also a control under the pointer. Asking for the default cursor tells
        // the link toggle from controls that set their own.
        return rig.hovered_id() != 0 && rig.last.platform.cursor == gui::CursorIcon::Default;
    });
    ASSERT_TRUE(link);
    rig.sent();
    rig.click(*link);
    const auto e = edits(rig.sent());
    // The order matters: once the link is off, the right channel uses its own delay. Sending 0.3
    // first keeps it from jumping to an old value between the two messages.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FLOAT_EQ(as<OscParam::DelayR>(e[0])->value, 0.3f);
    EXPECT_EQ(as<OscParam::DelayLinked>(e[1])->value, false);
    EXPECT_TRUE(rig.setter.calls.empty());
}

TEST_F(PanelControls, OscFixedSeedsTheFrequencyFirst) {
    const ImVec2 header = open_drawer(2);
    rig.sent();
    // The switch lies 44 points below the header position, written as the sum of the layout's
    // steps.
    rig.click({20.0f, header.y + 26.0f + 2.0f + 6.0f + 2.0f + 8.0f});
    const auto e = edits(rig.sent());
    // The frequency comes before the lock, so the oscillator is never fixed without a frequency to
    // hold. Its starting value is what the tuning table gives for key 60.
    ASSERT_EQ(e.size(), 2u);
    const double table = rig.state->engine.tuning[0].hz[60];
    EXPECT_EQ(as<OscParam::FrequencyOverride>(e[0])->value, std::optional<double>(table));
    EXPECT_EQ(as<OscParam::Fixed>(e[1])->value, true);
    const auto g = rig.setter.gestures();
    // Only the frequency has a host parameter here, so the lock adds no gesture.
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].param, &rig.params->osc[0].freq);
    // With a frequency stored, the lock alone goes.
    rig.click({20.0f, header.y + 26.0f + 2.0f + 6.0f + 2.0f + 8.0f});
    rig.frame();
    const auto off = edits(rig.sent());
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(as<OscParam::Fixed>(off[0])->value, false);
}

// The two drawers reset in different ways: clearing the modulation sends one message per amount,
// while a matrix edit sends the complete table.
TEST_F(PanelControls, ClearSendsFourAmountsAndAMatrixDotOneTable) {
    rig.state->engine.quick[0].osc_mod_amount[2] = 0.4f;
    ImVec2 header = open_drawer(16);
    const auto clear = rig.scan(90.0f, header.y + 26.0f, header.y + 60.0f, [&] {
        // Skips the drawer's own header, whose ID could otherwise be taken for the button.
        return rig.hovered_id() != 0 && rig.hovered_id() != gui::id_with(gui::make_id("osc_drawer"), 16);
    });
    ASSERT_TRUE(clear);
    rig.sent();
    rig.click(*clear);
    const auto e = edits(rig.sent());
    // All four amounts are sent, in index order, although only the third was set.
    ASSERT_EQ(e.size(), 4u);
    for (std::uint64_t j = 0; j < 4; ++j) {
        EXPECT_EQ(as<OscParam::OscModAmount>(e[j])->index, j);
        EXPECT_EQ(as<OscParam::OscModAmount>(e[j])->value, 0.0f);
    }

    // A late slot shows that the dot acts on the routing's real index and not on its row in the
    // list.
    rig.state->engine.mod_matrix[40] = {3, 5, 0.5f, true, 0};
    header = open_drawer(32);
    const auto dot = rig.scan(18.0f, header.y + 26.0f, header.y + 60.0f, [&] { return rig.hovered_id() != 0; }, 2.0f);
    ASSERT_TRUE(dot);
    rig.sent();
    rig.click(*dot);
    const auto m = rig.sent();
    ASSERT_EQ(m.size(), 1u);
    const auto* table = std::get_if<Msg::SetModMatrix>(&m[0].payload);
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->routes[40].enabled);
    // The table isn't a host parameter, so the edit has to ask for the shared state to be brought
    // up to date.
    EXPECT_TRUE(rig.state->sync_pending);
}

TEST_F(PanelControls, BackspaceOnTheMetaRowClearsTheKey) {
    meta_key_overriding(62, [](audio::state::OscConfig& c) { c.gain = 0.9f; });
    rig.state->prefs.drawers_open = 1;
    rig.frame();
    rig.sent();
    rig.key(gui::Key::Backspace);
    const auto m = rig.sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Msg::ClearKey>(m[0].payload));
    // The panel's copy changes at once, together with the message.
    EXPECT_FALSE(rig.state->engine.custom_keys.contains(62));

    // Not while a text field has the keyboard: a click on DETUNE types.
    meta_key_overriding(62, [](audio::state::OscConfig& c) { c.gain = 0.9f; });
    // The first half has removed the key, so it is set up again. The tuning drawer opens too,
    // because it holds the DETUNE field.
    rig.state->prefs.drawers_open = 1 | 2;
    rig.frame();
    const auto tuning = rig.drawer_header(2);
    ASSERT_TRUE(tuning);
    const auto detune = rig.scan(125.0f, tuning->y + 30.0f, tuning->y + 330.0f,
                                 [&] { return rig.last.platform.cursor == gui::CursorIcon::ResizeHorizontal; });
    ASSERT_TRUE(detune);
    rig.click(*detune);
    rig.frame();
    rig.frame();
    // Drains whatever the click and the focus change sent, so that the loop at the end looks only
    // at the key press.
    rig.sent();
    rig.key(gui::Key::Backspace);
    EXPECT_TRUE(rig.state->engine.custom_keys.contains(62)) << "the key stays while the field types";
    // Both sides are checked: the key's set is still there, and no message told the engine to drop
    // it.
    for (const auto& sent : rig.sent()) EXPECT_FALSE(std::holds_alternative<Msg::ClearKey>(sent.payload));
}

// The lever is a switch, so it writes a lone Set without Begin and End around it.
TEST_F(PanelControls, LeverIsOneBareSetAndNoneUnderFixed) {
    rig.keyboard = true;
    rig.size = {1136.0f, 88.0f};
    rig.frame();
    const gui::Rect lever = rig.state->tour_targets[2].rect;
    ASSERT_TRUE(rig.state->tour_targets[2].present);
    // Twelve points in from the right end of the lever, which is the META side.
    rig.click({lever.max.x - 12.0f, lever.center().y});
    ASSERT_EQ(rig.setter.calls.size(), 1u);
    EXPECT_EQ(rig.setter.calls[0].op, Op::Set);
    EXPECT_EQ(rig.setter.calls[0].param, &rig.params->meta_mode);
    EXPECT_EQ(rig.setter.calls[0].value, 1.0f);

    rig.setter.calls.clear();
    // Back to META off. A click that got through would then show up as a new Set call.
    rig.params->meta_mode.set_normalized(0.0f);
    rig.params->fixed_mode.set_normalized(1.0f);
    rig.frame();
    rig.click({lever.max.x - 12.0f, lever.center().y});
    EXPECT_TRUE(rig.setter.calls.empty()) << "FIXED locks the META side";
}

TEST_F(PanelControls, StripNotesFixedAndKeyDetect) {
    rig.keyboard = true;
    rig.size = {1136.0f, 88.0f};
    rig.frame();
    // Key 0 at the strip's left edge, 13 points wide; keys start 22 below the top.
    const ImVec2 key1{13.0f + 6.0f, 60.0f};
    // Keys are 13 points wide, so x = 19 lies in key 1 (19 / 13 = 1.46).
    rig.move(key1);
    rig.button(true);
    auto notes = rig.sent();
    ASSERT_EQ(notes.size(), 1u);
    const auto* on = std::get_if<Msg::PreviewNote>(&notes[0].payload);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->key, 1);
    EXPECT_TRUE(on->on);
    // A press lower on the key plays louder: 38 of 58 points down gives about 0.67. The wide
    // tolerance leaves room for small layout changes.
    EXPECT_NEAR(on->velocity, 0.05f + 0.95f * (60.0f - 22.0f) / 58.0f, 0.05f);

    // FIXED switched on while the key is held: its note-off that frame.
    rig.params->fixed_mode.set_normalized(1.0f);
    // The upkeep has to end the held note itself, since a note without its note-off would go on
    // sounding.
    gui::strip_upkeep(*rig.state, rig.ring, true);
    notes = rig.sent();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(std::get<Msg::PreviewNote>(notes[0].payload).on);
    rig.button(false);
    // The note has already ended, so letting go of the button must not send a second note-off.
    EXPECT_TRUE(rig.sent().empty());

    // KEY DETECT done on the strip selects, disarms and plays.
    rig.params->fixed_mode.set_normalized(0.0f);
    rig.params->meta_mode.set_normalized(1.0f);
    rig.state->pick_key_armed = true;
    rig.frame();
    // x = 71 lies in key 5 (71 / 13 = 5.46). The same press picks the key, ends the pick mode and
    // plays the note.
    rig.move({13.0f * 5.0f + 6.0f, 60.0f});
    rig.button(true);
    EXPECT_EQ(rig.state->selected_meta_key, 5);
    EXPECT_FALSE(rig.state->pick_key_armed);
    notes = rig.sent();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(std::get<Msg::PreviewNote>(notes[0].payload).on);
    rig.button(false);
    EXPECT_EQ(rig.sent().size(), 1u) << "the release";

    // Any button plays: the secondary one also opens the key's menu.
    rig.move({13.0f * 7.0f + 6.0f, 60.0f});
    rig.button(true, gui::PointerButton::Secondary);
    notes = rig.sent();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(std::get<Msg::PreviewNote>(notes[0].payload).key, 7);
    rig.button(false, gui::PointerButton::Secondary);
    notes = rig.sent();
    ASSERT_EQ(notes.size(), 1u);
    // The release still has to end the note, although the press also opened a menu that could take
    // over the pointer.
    EXPECT_FALSE(std::get<Msg::PreviewNote>(notes[0].payload).on);
}

// The name box opens the library's browser below it, rescanning first; a
// pick closes it. The live strip's arrows step along shapes and files.
TEST_F(PanelControls, WaveNameBoxOpensTheBrowserAndArrowsWalkTheTrack) {
    const std::filesystem::path library = *paths::wavetables_dir();
    const ImVec2 header = open_drawer(1);
    const auto box = rig.scan(60.0f, header.y + 20.0f, header.y + 120.0f,
                              [&] { return rig.hovered_id() == gui::make_id("osc_wave_box", 0); });
    ASSERT_TRUE(box);
    // A file added after a scan shows once the box is clicked again.
    rig.state->wt_search = "stale";
    (void)gui::scan_wt_library(*rig.state);
    // Written after the scan, so the cached list doesn't know the file yet. Only a new scan on the
    // click can make it appear.
    library_test::touch(library / "Glassy.wav", library_test::square_wav(2048));
    rig.click(*box);
    rig.frame();
    rig.context.make_current();
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1) << "the browser";
    EXPECT_TRUE(rig.state->wt_search.empty());
    ASSERT_EQ(rig.state->wt_tree_cache->files.size(), 1u) << "rescanned";
    ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    EXPECT_FLOAT_EQ(popup->Size.x, gui::WAVE_POPUP_WIDTH);
    // The scan's hit is taken as 1.5 points below the top of the box, which leaves 18.5 to its
    // bottom edge. The tolerance covers the step of the scan.
    EXPECT_NEAR(popup->Pos.y, box->y + 18.5f, 2.0f) << "right below the 20-point box";

    // The file's row: the first control below the search row once searched for.
    rig.state->wt_search = "glassy";
    // The list needs frames to take up the new search text. After them the popup and its child
    // window are looked up again.
    rig.frame();
    rig.frame();
    rig.context.make_current();
    popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_FALSE(popup->DC.ChildWindows.empty());
    const ImGuiWindow* list = popup->DC.ChildWindows[0];
    std::optional<ImVec2> row;
    // The first control met from the top is the one matching row. The click goes two points lower,
    // to be well inside it.
    for (float y = list->Pos.y + 1.0f; y < list->Pos.y + list->Size.y && !row; y += 2.0f) {
        rig.move({list->Pos.x + 40.0f, y});
        rig.context.make_current();
        if (rig.hovered_id() != 0) row = ImVec2{list->Pos.x + 40.0f, y + 2.0f};
    }
    ASSERT_TRUE(row);
    rig.sent();
    rig.click(*row);
    rig.frame();
    rig.context.make_current();
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "a pick closes it";
    // The import runs on a worker, so the shared paths can't be checked until it has finished.
    rig.state->workers.join_all();
    EXPECT_EQ(rig.params->state.read().custom_wavetable_paths[0], "Glassy.wav") << "imported into slot 4";

    // The live strip's arrows: forward from SINE is SAW; back twice is the
    // last file of the track.
    rig.state->engine.quick[0].wavetable_idx = 0;
    rig.frame();
    rig.context.make_current();
    const ImGuiWindow* panel = ImGui::FindWindowByName("##rig");
    ASSERT_NE(panel, nullptr);
    // Rebuilds the arrows' IDs the way ImGui nests them: the panel window's ID seeds
    // "wave_arrows", and that hash seeds each label.
    const ImGuiID arrows = ImHashStr("wave_arrows", 0, panel->ID);
    const auto find_arrow = [&](const char* label, float x) {
        // A failed search gives -1, which the callers' checks on x turn into a clear test failure.
        return rig.scan(x, 20.0f, 140.0f, [&] { return rig.hovered_id() == ImHashStr(label, 0, arrows); }, 2.0f)
            .value_or(ImVec2{-1.0f, -1.0f});
    };
    const ImVec2 forward = find_arrow(">", 236.0f);
    ASSERT_GE(forward.x, 0.0f);
    rig.click(forward);
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 1u);
    // Empties the slot in the panel's copy only. The file then isn't loaded as far as the arrows
    // can see, so stepping to it has to import it again, while the shared state still holds the
    // first import.
    rig.state->engine.custom_wavetable_paths[0].reset();
    rig.state->engine.custom_wavetables[0].reset();
    const ImVec2 back = find_arrow("<", 218.0f);
    ASSERT_GE(back.x, 0.0f);
    rig.click(back);
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 0u);
    const auto claimed = rig.state->wt_slots_in_flight;
    // From SINE, the start of the track, another step back wraps round to its end, the library's
    // only file.
    rig.click(back);
    EXPECT_NE(rig.state->wt_slots_in_flight, claimed) << "the file is imported into a slot";
    rig.state->workers.join_all();
    // Read after the join, so the second import is complete. The first slot still counts, which
    // makes two.
    const auto shared = rig.params->state.read();
    EXPECT_EQ(std::count(shared.custom_wavetable_paths.begin(), shared.custom_wavetable_paths.end(),
                         std::optional<std::string>("Glassy.wav")),
              2) << "a second slot holds the stepped-to file";
}

}  // namespace

namespace {

// "→ QUICK" hands one oscillator of the key back to the quick set: the sound
// changed, so a loaded preset shows as modified.
TEST_F(PanelControls, ToQuickMarksThePresetModified) {
    // Only OSC 1 gets a new gain here, so that handing it back has a visible effect.
    meta_key_overriding(60, [](audio::state::OscConfig& c) { c.gain = 0.9f; });
    rig.state->engine.custom_keys[60][1].gain = 0.2f;  // another oscillator keeps the key's set alive
    const ImVec2 header = open_drawer(1);
    const auto box = rig.scan(60.0f, header.y + 20.0f, header.y + 160.0f,
                              [&] { return rig.hovered_id() == gui::make_id("osc_wave_box", 0); });
    ASSERT_TRUE(box);
    // The row's two buttons from the right: "✕ META", then "→ QUICK".
    std::vector<std::pair<ImGuiID, ImVec2>> found;
    for (float y = header.y + 8.0f; y < box->y && found.size() < 2; y += 2.0f) {
        // Starts again on each row, so that both hits lie on the same line and their order from
        // right to left can be trusted to tell them apart.
        found.clear();
        for (float x = rig.size.x - 4.0f; x > rig.size.x - 140.0f && found.size() < 2; x -= 3.0f) {
            rig.move({x, y});
            const ImGuiID id = rig.hovered_id();
            // Neighbouring points on one button give the same ID, so only a change of ID counts as
            // a new button.
            if (id != 0 && (found.empty() || found.back().first != id)) found.emplace_back(id, ImVec2{x, y});
        }
    }
    ASSERT_EQ(found.size(), 2u);
    // Cleared after the setup and the scan, so that only the click can set it.
    rig.state->preset_modified = false;
    rig.sent();
    rig.click(found[1].second);
    // OSC 2 still differs from the quick set, so the key's entry has to stay. The assertion also
    // guards the at() calls below, which throw for a missing key.
    ASSERT_TRUE(rig.state->engine.custom_keys.contains(60));
    EXPECT_EQ(rig.state->engine.custom_keys.at(60)[0], rig.state->engine.quick[0]) << "OSC 1 went back to QUICK";
    EXPECT_EQ(rig.state->engine.custom_keys.at(60)[1].gain, 0.2f) << "the others keep theirs";
    EXPECT_TRUE(rig.state->preset_modified);
}

}  // namespace
