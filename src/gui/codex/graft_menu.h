// The graft popup: copies one oscillator's quick configuration, its per-key
// META overrides, or both onto another oscillator as one edit (one undo
// step). Drawn inside the oscillator panel's popup until it reports done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/state/command_ring.h"
#include "audio/state/tesselune_state.h"

namespace gui {

class Context;
class GuiState;

// `graft_meta`'s choices.
inline constexpr std::uint8_t GRAFT_QUICK = 0, GRAFT_META = 1, GRAFT_BOTH = 2;

// Keys whose META entry differs from the quick set for oscillator `osc`,
// ascending.
std::vector<std::uint8_t> keys_overriding(const audio::state::TesseluneState& engine, std::size_t osc);

// The graft itself; nothing happens unless both are below 4 and differ.
void graft_commit(GuiState& state, audio::state::MetaTuningQueue& ring, std::size_t source, std::size_t target,
                  std::uint8_t what, bool fixed_mode, bool meta_mode, double now);

// One frame of the popup's content; true when it is to close.
bool graft_menu_ui(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, std::size_t target,
                   bool fixed_mode, bool meta_mode);

}  // namespace gui
