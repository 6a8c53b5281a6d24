// The keyboard panel's sizes, the strip's press state machine and
// velocities, the hover read-out, and the notes the strip owes.
#include <gtest/gtest.h>

#include "gui/keyboard/key_strip.h"
#include "gui/keyboard/keyboard_panel.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "support/recording_ring.h"

namespace {

using audio::state::MetaTuningMessage;
using gui::StripNote;

// Checks the keyboard panel's arithmetic and the key strip's note logic without drawing anything.
// Size, velocity and read-out functions are called with plain values. The press logic works in
// steps: strip_transitions compares the struck keys with the pointer and returns note changes,
// which the caller must write back before the next step. The last test follows notes into the
// message ring, where a refused note-off is remembered in the GUI state until a later upkeep call
// can deliver it.
TEST(KeyboardPanel, Sizes) {
    struct Case {
        float w, h;
        bool meta;
        gui::KeyboardSizes want;
    };
    // A width of 1136 loses 168, but 300 gives 200 rather than 132, so a minimum applies. At a
    // height of 150 the meta flag decides between 120 and 58; at 60 both give 40.
    const Case cases[] = {
        {1136, 88, false, {968, 58}}, {1136, 148, true, {968, 120}}, {300, 150, true, {200, 120}},
        {300, 150, false, {200, 58}}, {1136, 60, true, {968, 40}},   {1136, 60, false, {968, 40}},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::keyboard_sizes(c.w, c.h, c.meta), c.want) << c.w << " " << c.h;
    // The width is shared among 128 keys: 1664 / 128 = 13 and 2560 / 128 = 20. A width of 200
    // would give about 1.6, so the minimum of 13 takes over.
    EXPECT_EQ(gui::strip_key_width(1664.0f), 13.0f);
    EXPECT_EQ(gui::strip_key_width(2560.0f), 20.0f);
    EXPECT_EQ(gui::strip_key_width(200.0f), 13.0f) << "narrow strips scroll";
}

// Velocity rises linearly from 0.05 at the top of the keys to 1 at the bottom: y = 129 is 29 / 58
// = half way down, giving 0.05 + 0.95 * 0.5 = 0.525. Without a pointer position the note gets full
// velocity.
TEST(KeyStrip, Velocities) {
    EXPECT_FLOAT_EQ(gui::strip_velocity(100.0f, 100.0f, 58.0f), 0.05f);
    EXPECT_FLOAT_EQ(gui::strip_velocity(158.0f, 100.0f, 58.0f), 1.0f);
    EXPECT_FLOAT_EQ(gui::strip_velocity(129.0f, 100.0f, 58.0f), 0.525f);
    EXPECT_FLOAT_EQ(gui::strip_velocity(90.0f, 100.0f, 58.0f), 0.05f) << "clamped above the keys";
    EXPECT_FLOAT_EQ(gui::strip_velocity(std::nullopt, 100.0f, 58.0f), 1.0f);
}

TEST(KeyStrip, DragAcrossKeysReleasesBeforeOrAfterInKeyOrder) {
    std::array<bool, 128> struck{};
    const auto step = [&](bool held, std::optional<std::uint8_t> under) {
        auto notes = gui::strip_transitions(struck, held, under);
        // Applying the returned changes makes the next step start from the keys now sounding;
        // without it, holding still on key 60 would strike it again.
        for (const StripNote& n : notes) struck[n.key] = n.on;
        return notes;
    };
    EXPECT_EQ(step(true, 60), (std::vector<StripNote>{{60, true}}));
    EXPECT_TRUE(step(true, 60).empty()) << "no message while the key stays pressed";
    EXPECT_EQ(step(true, 61), (std::vector<StripNote>{{60, false}, {61, true}})) << "upwards: off first";
    // Changes come in ascending key order, not off before on, so moving down from 61 to 59 has
    // both keys struck for a moment.
    EXPECT_EQ(step(true, 59), (std::vector<StripNote>{{59, true}, {61, false}})) << "downwards: on first";
    EXPECT_EQ(step(true, std::nullopt), (std::vector<StripNote>{{59, false}})) << "left the keys";
    EXPECT_EQ(step(true, 62), (std::vector<StripNote>{{62, true}}));
    EXPECT_EQ(step(false, 62), (std::vector<StripNote>{{62, false}})) << "the button went up";
    EXPECT_TRUE(step(false, 62).empty()) << "hovering plays nothing";
}

TEST(KeyStrip, HoverReadout) {
    gui_test::EditorHome home;
    audio::state::TesseluneState engine;
    // With 100 Hz throughout the table, any other number in the read-out must come from an
    // override.
    for (auto& t : engine.tuning) t.hz.fill(100.0);
    engine.quick[1].enabled = true;
    engine.quick[1].frequency_override = 300.0;  // not locked: the table sounds
    engine.quick[2].enabled = true;
    engine.quick[2].frequency_override = 250.0;
    engine.quick[2].fixed = true;
    // Labels count from one, so quick[1] shows as osc2. It ignores its 300 Hz and reads the
    // table's 100, while the fixed quick[2] keeps 250; line1 takes the first enabled oscillator's
    // frequency.
    auto r = gui::hover_readout(engine, 60);
    EXPECT_EQ(r.line1, "C4 \u00b7 100.00 Hz");
    EXPECT_EQ(r.line2, "  osc2 100.0  osc3 250.0");
    EXPECT_FALSE(r.has_override);

    // The copy keeps the 300 Hz of quick[1] though it is switched off, which the last check relies
    // on.
    auto set = engine.quick;
    for (auto& c : set) c.enabled = false;
    engine.custom_keys[64] = set;
    r = gui::hover_readout(engine, 64);
    EXPECT_EQ(r.line1, "E4 \u00b7 no oscillator enabled");
    EXPECT_EQ(r.line2, "  \u00b7  META mutation");
    EXPECT_TRUE(r.has_override);

    set[1].enabled = true;  // an override's frequency sounds without the lock
    engine.custom_keys[64] = set;
    EXPECT_EQ(gui::hover_readout(engine, 64).line1, "E4 \u00b7 300.00 Hz");
}

// Fills the ring so that every further push is refused.
void fill(audio::state::MetaTuningQueue& ring) {
    // The loop ends at the first refused push. The fillers are note-offs for key 0, so they must
    // be drained before notes() is used to check for a real one.
    while (ring.push(MetaTuningMessage{MetaTuningMessage::PreviewNote{0, false, 0.0f}})) {
    }
}

// Reading empties the ring, so each check sees only what was sent since the previous one. Messages
// other than preview notes are dropped, and velocity is left out.
std::vector<std::pair<std::uint8_t, bool>> notes(audio::state::MetaTuningQueue& ring) {
    std::vector<std::pair<std::uint8_t, bool>> out;
    for (const auto& m : test_support::drain(ring)) {
        if (const auto* n = std::get_if<MetaTuningMessage::PreviewNote>(&m.payload)) out.emplace_back(n->key, n->on);
    }
    return out;
}

TEST(KeyStrip, FixedAndAFullRingLeaveNoStuckNote) {
    gui_test::EditorHome home;
    gui::GuiState state;
    audio::state::MetaTuningQueue ring;
    state.keys_struck[60] = state.keys_down[60] = true;

    gui::strip_upkeep(state, ring, false);
    EXPECT_TRUE(notes(ring).empty()) << "nothing owed, FIXED off";
    gui::strip_upkeep(state, ring, true);
    EXPECT_EQ(notes(ring), (std::vector<std::pair<std::uint8_t, bool>>{{60, false}})) << "FIXED releases the key";
    EXPECT_FALSE(state.keys_struck[60]);
    EXPECT_FALSE(state.keys_down[60]);

    // The ring refuses the note-off: it is owed and arrives once there is room.
    state.keys_struck[61] = state.keys_down[61] = true;
    // The ring must be full before the release, so that the note-off is refused and becomes a
    // debt.
    fill(ring);
    gui::release_strip_keys(state, ring);
    EXPECT_TRUE(state.note_off_owed[61]);
    gui::strip_upkeep(state, ring, false);
    EXPECT_TRUE(state.note_off_owed[61]) << "still full";
    test_support::drain(ring);
    // FIXED is off and the key was already released, so this note-off can come only from the debt.
    gui::strip_upkeep(state, ring, false);
    EXPECT_EQ(notes(ring), (std::vector<std::pair<std::uint8_t, bool>>{{61, false}}));
    EXPECT_FALSE(state.note_off_owed[61]);
}

}  // namespace
