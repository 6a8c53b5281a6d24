#include "gui/shell/qwerty.h"

#include <algorithm>

namespace gui {
namespace {

using Msg = audio::state::MetaTuningMessage;

void release(GuiState& state, audio::state::MetaTuningQueue& ring, std::uint8_t note) {
    state.keys_down[note] = false;
    // A full ring drops the message; the key's own state is kept right.
    ring.push(Msg{Msg::PreviewNote{note, false, 0.0f}});
}

}  // namespace

void play_computer_keyboard(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                            bool meta_scope, bool text_focus) {
    if (!state.qwerty_on || fixed_mode || text_focus) {
        for (const auto& [key, note] : state.key_notes) release(state, ring, note);
        state.key_notes.clear();
        return;
    }
    // A letter pressed with Ctrl belongs to a shortcut (Ctrl+Z undoes, Ctrl+S
    // saves): it neither plays nor moves the octave. Its release still ends
    // a note the letter started before.
    const bool shortcut = context.modifiers().command;
    const auto struck = [&](Key key) { return !shortcut && context.key_pressed(key); };
    if (struck(Key::Z)) state.kbd_octave = std::max(state.kbd_octave - 1, -3);
    if (struck(Key::X)) state.kbd_octave = std::min(state.kbd_octave + 1, 3);
    const int base = 60 + 12 * state.kbd_octave;
    for (const auto& [key, semitone] : QWERTY_KEYS) {
        const auto code = static_cast<std::uint32_t>(key);
        // Held keys and auto-repeat do not strike again.
        if (struck(key) && !state.key_notes.contains(code)) {
            const auto note = static_cast<std::uint8_t>(std::clamp(base + semitone, 0, 127));
            state.key_notes[code] = note;
            state.keys_down[note] = true;
            if (state.pick_key_armed) {
                state.selected_meta_key = note;
                state.reload_osc_edit(meta_scope);
                state.pick_key_armed = false;
            }
            ring.push(Msg{Msg::PreviewNote{note, true, 0.9f}});
        }
        // The release ends the note its press started, whatever the octave now.
        const auto held = state.key_notes.find(code);
        if (held != state.key_notes.end() && !context.key_down(key)) {
            const std::uint8_t note = held->second;
            state.key_notes.erase(held);
            release(state, ring, note);
        }
    }
}

}  // namespace gui
