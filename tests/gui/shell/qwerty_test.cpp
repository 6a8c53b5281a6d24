// Playing from the letter keys: the key table at both octave ends, the
// release after an octave change, auto-repeat, text focus and FIXED.
#include "gui/shell/qwerty.h"

#include <gtest/gtest.h>

#include <vector>

#include "../widgets/widget_harness.h"
#include "support/recording_ring.h"

namespace {

using Msg = audio::state::MetaTuningMessage;

struct Note {
    int key;
    bool on;
    // Lets whole vectors of notes be compared with EXPECT_EQ, so order, number and on/off state
    // are checked together.
    bool operator==(const Note&) const = default;
};

struct QwertyRig {
    widget_test::Harness h;
    gui::GuiState state;
    audio::state::MetaTuningQueue ring;
    bool fixed = false;
    bool text_focus = false;

    QwertyRig() { state.qwerty_on = true; }
    void frame() {
        h.pass([&](gui::Context& c) { gui::play_computer_keyboard(c, state, ring, fixed, false, text_focus); });
    }
    // Sends a key-down and runs one frame without letting the key go. Calling it again for the
    // same key therefore acts as auto-repeat.
    void press(gui::Key k) {
        h.key(k, true);
        frame();
    }
    void release(gui::Key k) {
        h.key(k, false);
        frame();
    }
    std::vector<Note> notes() {
        std::vector<Note> out;
        for (const Msg& m : test_support::drain(ring)) {
            // The ring carries other kinds of message too; only the preview notes are kept, in the
            // order they were sent.
            if (const auto* p = std::get_if<Msg::PreviewNote>(&m.payload)) out.push_back({p->key, p->on});
        }
        return out;
    }
};

TEST(Qwerty, KeyTableAtTheOctaveEnds) {
    struct Case {
        gui::Key octave_key;
        int presses;
        gui::Key key;
        int note;
    };
    // A plays 60 at octave 0, W is 1 above it, O 13 and L 14; X and Z move by 12. So three presses
    // of X and then L give 60 + 36 + 14 = 110, and three of Z and then A give 60 - 36 = 24.
    const Case cases[] = {
        {gui::Key::X, 3, gui::Key::L, 110},
        {gui::Key::Z, 3, gui::Key::A, 24},
        {gui::Key::X, 5, gui::Key::L, 110},  // the octave stops at +3
        {gui::Key::X, 0, gui::Key::W, 61},
        {gui::Key::X, 0, gui::Key::O, 73},
    };
    for (const Case& c : cases) {
        // A fresh rig for each row, so the octave starts from 0 again.
        QwertyRig rig;
        for (int i = 0; i < c.presses; ++i) {
            rig.press(c.octave_key);
            rig.release(c.octave_key);
        }
        rig.press(c.key);
        rig.release(c.key);
        EXPECT_EQ(rig.notes(), (std::vector<Note>{{c.note, true}, {c.note, false}})) << c.note;
    }
}

TEST(Qwerty, ReleaseEndsTheNoteItsPressStartedAfterAnOctaveChange) {
    QwertyRig rig;
    rig.press(gui::Key::A);
    rig.press(gui::Key::X);
    // The octave is already up by one here. Looking the key up again would end note 72 and leave
    // 60 sounding, so the release has to use the note stored at the press.
    rig.release(gui::Key::A);
    rig.release(gui::Key::X);
    rig.press(gui::Key::A);
    EXPECT_EQ(rig.notes(), (std::vector<Note>{{60, true}, {60, false}, {72, true}}));
    EXPECT_TRUE(rig.state.keys_down[72]);
    EXPECT_FALSE(rig.state.keys_down[60]);
}

TEST(Qwerty, AutoRepeatStrikesOnce) {
    QwertyRig rig;
    rig.press(gui::Key::D);
    for (int i = 0; i < 6; ++i) rig.press(gui::Key::D);  // repeats while held
    rig.release(gui::Key::D);
    EXPECT_EQ(rig.notes(), (std::vector<Note>{{64, true}, {64, false}}));
}

TEST(Qwerty, TextFocusFixedModeAndSwitchingOffReleaseAndSilence) {
    for (const int way : {0, 1, 2}) {
        QwertyRig rig;
        rig.press(gui::Key::A);
        if (way == 0) rig.text_focus = true;
        if (way == 1) rig.fixed = true;
        if (way == 2) rig.state.qwerty_on = false;
        // A is still held: this frame alone must send its release, with no key-up event. The S
        // pressed afterwards must add nothing.
        rig.frame();
        rig.press(gui::Key::S);
        EXPECT_EQ(rig.notes(), (std::vector<Note>{{60, true}, {60, false}})) << way;
        EXPECT_TRUE(rig.state.key_notes.empty());
        EXPECT_FALSE(rig.state.keys_down[60]);
    }
}

TEST(Qwerty, ArmedPickTakesTheStruckKey) {
    QwertyRig rig;
    rig.state.pick_key_armed = true;
    rig.press(gui::Key::G);
    // G is 7 above A, so 60 + 7 = 67. The pick is used up by one key, which is why the armed flag
    // is cleared as well.
    EXPECT_EQ(rig.state.selected_meta_key, 67);
    EXPECT_FALSE(rig.state.pick_key_armed);
}

}  // namespace

// Ctrl+S saves and Ctrl+Z undoes: with playing on, neither strikes S nor
// moves the octave, and the same letters play again once Ctrl is up.
TEST(Qwerty, LettersPressedWithCtrlArePlayedByNoOne) {
    QwertyRig rig;
    rig.h.modifiers = {.ctrl = true, .command = true};
    rig.press(gui::Key::S);
    rig.press(gui::Key::Z);
    rig.release(gui::Key::S);
    rig.release(gui::Key::Z);
    EXPECT_TRUE(rig.notes().empty());
    EXPECT_EQ(rig.state.kbd_octave, 0);
    rig.h.modifiers = {};
    rig.press(gui::Key::S);
    rig.release(gui::Key::S);
    // 62 is S at octave 0. Had the Z above counted, this would be 50.
    EXPECT_EQ(rig.notes(), (std::vector<Note>{{62, true}, {62, false}}));
}
