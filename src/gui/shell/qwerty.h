// Playing notes from the letter keys, one and a half octaves from A; Z and
// X shift the octave.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "audio/state/command_ring.h"
#include "gui/context.h"
#include "gui/state/gui_state.h"

namespace gui {

// In evaluation order, with the semitone above the base note.
inline constexpr std::array<std::pair<Key, std::uint8_t>, 15> QWERTY_KEYS{{
    {Key::A, 0}, {Key::W, 1}, {Key::S, 2}, {Key::E, 3}, {Key::D, 4}, {Key::F, 5}, {Key::T, 6}, {Key::G, 7},
    {Key::Y, 8}, {Key::H, 9}, {Key::U, 10}, {Key::J, 11}, {Key::K, 12}, {Key::O, 13}, {Key::L, 14},
}};

// Once per frame. Playing is on while `qwerty_on` is set, FIXED is off and
// no text field has the keyboard; otherwise every held note is released.
void play_computer_keyboard(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                            bool meta_scope, bool text_focus);

}  // namespace gui
