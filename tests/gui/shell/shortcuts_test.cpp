// The editor's shortcuts through the frame: each row of the shortcut table,
// logical modifier matching with the Shift variants taken first, the
// standalone-only rows (quit, full screen) against a stand-in window, the
// letter keys as a table, and a text field that has the keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/shell/fake_standalone_window.h"
#include "gui/shell/frame_rig.h"
#include "gui/presets/preset_actions.h"
#include "support/env_guard.h"

namespace {

namespace fs = std::filesystem;
using gui::Key;
using gui::Modifiers;
using Msg = audio::state::MetaTuningMessage;

// Both ctrl and command are set because the shortcuts match the logical modifier. The same
// constant serves as the pressed state in the input and as the pattern handed to consume_key
// further down.
constexpr Modifiers CTRL{.ctrl = true, .command = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true, .command = true};
constexpr Modifiers CTRL_ALT{.alt = true, .ctrl = true, .command = true};
constexpr Modifiers CTRL_ALT_SHIFT{.alt = true, .ctrl = true, .shift = true, .command = true};

using gui_test::key_input;

void stroke(gui_test::FrameRig& rig, Key key, Modifiers m) { rig.stroke(key, m); }

// Keeps only the note-on messages, in the order sent. Note-offs and other payloads are dropped, so
// a test can name the one key it expects without also listing the release that follows a stroke.
std::vector<int> notes_on(const std::vector<Msg>& sent) {
    std::vector<int> out;
    for (const Msg& m : sent) {
        if (const auto* p = std::get_if<Msg::PreviewNote>(&m.payload); p && p->on) out.push_back(p->key);
    }
    return out;
}

TEST(Shortcuts, EachRowOfTheTableThroughTheFrame) {
    // The effects default to "nothing happened", so a row names only what it expects and the loop
    // still checks that the other effects are absent.
    struct Case {
        const char* name;
        Key key;
        Modifiers mods;
        bool standalone;
        // What the frame must have done.
        bool save_open = false;
        bool quick_saved = false;
        bool options_open = false;
        bool load_dialog = false;
        int toggles = 0;
        int close_requests = 0;
    };
    const Case cases[] = {
        {.name = "Ctrl+Shift+S opens SAVE PRESET, no quick save", .key = Key::S, .mods = CTRL_SHIFT,
         .standalone = false, .save_open = true},
        {.name = "Ctrl+S saves over the loaded preset", .key = Key::S, .mods = CTRL, .standalone = false,
         .quick_saved = true},
        {.name = "Ctrl+Alt+S is still a quick save", .key = Key::S, .mods = CTRL_ALT, .standalone = false,
         .quick_saved = true},
        {.name = "S alone is no shortcut", .key = Key::S, .mods = {}, .standalone = false},
        {.name = "Ctrl+O asks for the load dialog", .key = Key::O, .mods = CTRL, .standalone = false,
         .load_dialog = true},
        {.name = "Ctrl+comma opens Options", .key = Key::Comma, .mods = CTRL, .standalone = false,
         .options_open = true},
        {.name = "Ctrl+semicolon opens Options", .key = Key::Semicolon, .mods = CTRL, .standalone = false,
         .options_open = true},
        {.name = "Ctrl+Alt+F toggles full screen", .key = Key::F, .mods = CTRL_ALT, .standalone = true, .toggles = 1},
        {.name = "Ctrl+Alt+Shift+F too", .key = Key::F, .mods = CTRL_ALT_SHIFT, .standalone = true, .toggles = 1},
        {.name = "Ctrl+F is not full screen", .key = Key::F, .mods = CTRL, .standalone = true},
        {.name = "Ctrl+Alt+F in the plug-in does nothing", .key = Key::F, .mods = CTRL_ALT, .standalone = false},
        {.name = "Ctrl+Q quits the standalone in order", .key = Key::Q, .mods = CTRL, .standalone = true,
         .close_requests = 1},
        {.name = "Ctrl+Shift+Q quits too", .key = Key::Q, .mods = CTRL_SHIFT, .standalone = true,
         .close_requests = 1},
        {.name = "Q alone does not quit", .key = Key::Q, .mods = {}, .standalone = true},
        {.name = "Ctrl+Q in the plug-in does nothing", .key = Key::Q, .mods = CTRL, .standalone = false},
    };
    for (const Case& c : cases) {
        // Guard and rig are built anew for each row, so an open panel, a toast or a saved file
        // from one row can't satisfy the next. The guard is declared first and therefore outlives
        // the rig.
        test_support::EnvGuard env;
        gui_test::FrameRig rig;
        // No file dialog program on the path: the load dialog says so.
        const fs::path empty_bin = rig.home.path / "bin";
        fs::create_directories(empty_bin);
        env.set("PATH", empty_bin.string());
        // The window is not passed to the rig: while it exists the frame finds it, and without it
        // the frame acts as the plug-in. It has to exist before the first frame for the
        // capable_calls count below to hold.
        std::optional<gui_test::FakeStandaloneWindow> window;
        if (c.standalone) window.emplace();
        rig.frame();
        const fs::path preset = rig.home.path / "loaded.tsl2";
        // The path is set but no file is written there, so the file's existence after the stroke
        // is the proof of a quick save. That is also how the Ctrl+Shift+S row shows that it did
        // not save.
        rig.state->loaded_preset = std::pair{preset, std::string("loaded")};

        stroke(rig, c.key, c.mods);
        // Work handed to the worker threads has to end before the state and the disk are read, or
        // the checks would race with it.
        rig.state->workers.join_all();
        EXPECT_EQ(rig.state->save_open, c.save_open) << c.name;
        EXPECT_EQ(fs::exists(preset), c.quick_saved) << c.name;
        EXPECT_EQ(rig.state->options_open, c.options_open) << c.name;
        // The dialog's refusal has become the toast by now.
        const bool told = rig.state->toast && rig.state->toast->second == gui::NO_DIALOG_TOAST;
        EXPECT_EQ(told, c.load_dialog) << c.name;
        if (window) {
            EXPECT_EQ(window->toggles, c.toggles) << c.name;
            EXPECT_EQ(window->close_requests, c.close_requests) << c.name;
            // One call comes from the frame before the stroke and at least one more from the
            // stroke itself, hence two.
            EXPECT_GE(window->capable_calls, 2) << c.name << ": made capable every frame";
        }
    }
}

TEST(Shortcuts, ShiftVariantsComeFirstAndEmptyEndsOfTheHistoryDoNothing) {
    gui_test::FrameRig rig;
    rig.frame();
    // The first frame has already recorded the starting state as entry 0, so there is nothing
    // before or after it to move to.
    EXPECT_EQ(rig.state->undo_history.size(), 1u);
    stroke(rig, Key::Z, CTRL_SHIFT);
    stroke(rig, Key::Z, CTRL);
    EXPECT_EQ(rig.state->undo_history.size(), 1u) << "a one-entry history neither redoes nor undoes";
    EXPECT_EQ(rig.state->undo_cursor, 0u);

    // The two false flags select the quick scope, where the edit changes the engine's quick set
    // and also writes the host parameter.
    rig.state->modify_h(0, audio::state::OscParam::Gain{0.125f}, *rig.shared.ring, false, false, rig.setter,
                        rig.params().osc);
    rig.frame();
    rig.frame();
    // These are ASSERTs because the undo and redo steps below need a second entry to move between.
    ASSERT_EQ(rig.state->undo_history.size(), 2u);
    ASSERT_EQ(rig.state->undo_cursor, 1u);

    // With Alt held the plain pattern still matches: an undo.
    stroke(rig, Key::Z, CTRL_ALT);
    EXPECT_EQ(rig.state->undo_cursor, 0u);
    // Ctrl+Shift+Z would match the undo pattern too; it redoes only.
    stroke(rig, Key::Z, CTRL_SHIFT);
    EXPECT_EQ(rig.state->undo_cursor, 1u);
    stroke(rig, Key::Z, CTRL_SHIFT);
    EXPECT_EQ(rig.state->undo_cursor, 1u) << "nothing after the newest entry";
    // Undo moved only the cursor from 1 to 0 and kept the newer entry, which is why redo could
    // return to it.
    EXPECT_EQ(rig.state->undo_history.size(), 2u);
}

TEST(Shortcuts, OptionsOpensAndClosesOnTwoPressesAndQuitLeavesTheKeyInTheInput) {
    gui_test::FrameRig rig;
    rig.frame();
    stroke(rig, Key::Comma, CTRL);
    EXPECT_TRUE(rig.state->options_open);
    // The second press has to reach the shortcut while Options is open, otherwise the panel could
    // not be closed by the key that opened it.
    stroke(rig, Key::Comma, CTRL);
    EXPECT_FALSE(rig.state->options_open);

    gui_test::FakeStandaloneWindow window;
    bool q_still_there = false;
    // This frame is run by hand instead of through rig.stroke, so that the callback can look at
    // the input after the frame steps but within the same pass.
    rig.time += 1.0 / 60.0;
    gui::RawInput input = key_input(Key::Q, true, CTRL);
    input.time_s = rig.time;
    input.screen_size_points = {1180.0f, 760.0f};
    (void)rig.context.run(input, [&](gui::Context& c) {
        gui::run_frame_steps(c, rig.setter, *rig.state, rig.shared);
        // consume_key succeeds only while the press is still in the input, so the order matters:
        // asked before the frame steps, it would take the key away from the quit test.
        q_still_there = c.consume_key(CTRL, Key::Q);
    });
    EXPECT_EQ(window.close_requests, 1);
    EXPECT_TRUE(q_still_there) << "the quit test does not consume the key";
}

// The letter keys at octave 0, written out here rather than taken from the
// code's table.
TEST(Shortcuts, LetterKeysPlayTheirNotesThroughTheFrame) {
    // The fifteen keys climb one semitone at a time from 60 to 74. S, F and O also appear in the
    // shortcut table, but here they come without modifiers and must play.
    const std::pair<Key, int> table[] = {
        {Key::A, 60}, {Key::W, 61}, {Key::S, 62}, {Key::E, 63}, {Key::D, 64}, {Key::F, 65}, {Key::T, 66},
        {Key::G, 67}, {Key::Y, 68}, {Key::H, 69}, {Key::U, 70}, {Key::J, 71}, {Key::K, 72}, {Key::O, 73},
        {Key::L, 74},
    };
    gui_test::FrameRig rig;
    rig.state->qwerty_on = true;
    rig.frame();
    // Reading the sent messages also empties them, so this call discards what the first frame sent
    // and each later read sees one step only.
    rig.sent();
    for (const auto& [key, note] : table) {
        stroke(rig, key, {});
        EXPECT_EQ(notes_on(rig.sent()), std::vector<int>{note}) << note;
    }
    // Z and X move the octave by twelve, within -3..+3.
    stroke(rig, Key::Z, {});
    // One press of Z takes the octave from 0 to -1, so A gives 60 - 12 = 48.
    stroke(rig, Key::A, {});
    EXPECT_EQ(notes_on(rig.sent()), std::vector<int>{48});
    // Starting at -1, four presses reach +3 and the other four must do nothing. L then gives 74 +
    // 3 * 12 = 110; without the limit, octave 7 would give 158, above the highest MIDI note, 127.
    for (int i = 0; i < 8; ++i) stroke(rig, Key::X, {});
    stroke(rig, Key::L, {});
    EXPECT_EQ(notes_on(rig.sent()), std::vector<int>{110});
    // FIXED mode silences them.
    rig.setter.set_with_gesture(rig.params().fixed_mode, 1.0f);
    stroke(rig, Key::A, {});
    EXPECT_TRUE(notes_on(rig.sent()).empty());
}

// A real text field with the keyboard focus: letters type into it and play
// nothing, and a note held when the field takes the focus is released.
TEST(Shortcuts, TextFieldWithFocusSilencesTheLetterKeys) {
    gui_test::FrameRig rig;
    rig.state->qwerty_on = true;
    std::string text(32, '\0');
    bool focus_field = false;
    // Each call is one frame. The field is submitted after the frame steps, so the steps can only
    // see a focus that the field gained in an earlier pass.
    const auto pass = [&](gui::RawInput input) {
        rig.time += 1.0 / 60.0;
        input.time_s = rig.time;
        input.screen_size_points = {1180.0f, 760.0f};
        (void)rig.context.run(input, [&](gui::Context& c) {
            gui::run_frame_steps(c, rig.setter, *rig.state, rig.shared);
            // ImGui applies this to the next item submitted, so it has to stay directly in front
            // of InputText.
            if (focus_field) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##name", text.data(), text.size());
        });
    };
    pass({});
    rig.sent();
    // The key goes down and is not released, so note 60 is still held when the field takes the
    // focus.
    pass(key_input(Key::A, true, {}));
    EXPECT_EQ(notes_on(rig.sent()), std::vector<int>{60});

    focus_field = true;
    // The focus request takes effect in a later pass than the one that makes it, and the frame
    // steps notice it later still; hence several passes before the messages are read.
    pass({});
    pass({});
    focus_field = false;
    pass({});
    const auto released = rig.sent();
    // All three passes together may send one message, the release of note 60. It is read from the
    // raw list because notes_on would drop a note-off.
    ASSERT_EQ(released.size(), 1u);
    const auto* off = std::get_if<Msg::PreviewNote>(&released[0].payload);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->key, 60);
    EXPECT_FALSE(off->on);

    // The note was already released when the focus moved, so letting go of A must not send a
    // second note-off.
    pass(key_input(Key::A, false, {}));
    pass(key_input(Key::S, true, {}));
    pass(key_input(Key::S, false, {}));
    EXPECT_TRUE(rig.sent().empty()) << "typing plays nothing";
}

}  // namespace
