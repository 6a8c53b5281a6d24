// STVDIVM, the tuning room: a floating window that searches the built-in
// scale cards by text and sector and lays one card over a key range of the
// targeted oscillators, so one oscillator can carry several scales.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/state/command_ring.h"

namespace gui {

class Context;
class GuiState;

// The sector words, in the order of the filter chips.
inline constexpr std::array<std::string_view, 11> STUDIUM_SECTORS{
    "historical", "mathematical", "world", "planets", "chakra", "colours",
    "organs",     "solfeggio",    "bwe",   "obe",     "sound healing"};

// The cards the query and sector filter let through, in table order; the
// chosen card moves to the first of them (0 when there is none).
std::vector<std::size_t> studium_results(GuiState& state);
// "{card}" for the whole keyboard, else "{card} · {lo}–{hi}".
std::string studium_label(std::string_view card, std::uint8_t lo, std::uint8_t hi);
// The line under the degrees: absolute sets name only the root key.
std::string studium_root_line(const GuiState& state, std::size_t card);
// APPLICA: the chosen card at the root row, written into keys lo..hi of each
// targeted oscillator; the other keys stay. False when nothing was applied
// (no target, or a card that cannot be realized).
bool studium_apply(GuiState& state, audio::state::MetaTuningQueue& ring);

// The window's contents.
void studium_window(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode);
// The frame's host: shows the window while `studium_open` is set; its close
// button clears it.
void studium_window_step(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode);

}  // namespace gui
