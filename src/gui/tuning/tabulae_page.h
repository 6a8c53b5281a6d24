// The right panel's tuning-tables page: header strip, root row with its key
// picker, the per-oscillator inspector, the built-in tables, the Scales
// folder's files, New EDO, and the apply bar at the bottom.
#pragma once

#include <cstddef>
#include <string>

#include "audio/state/command_ring.h"

namespace gui {

class Context;
class GuiState;

// The name shown for an oscillator's table: its stored name, else the
// built-in scale it equals at the root row, else "Custom".
std::string osc_scale_label(const GuiState& state, std::size_t osc);

void render_tabulae_panel(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode);

}  // namespace gui
