// The editor's linear undo history: at most 64 snapshots, one committed per
// frame when the present differs from the entry at the cursor and no
// pointer button is held, so one knob drag is one step.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/param.h"
#include "gui/state/gui_state.h"
#include "gui/state/undo_snapshot.h"
#include "lib/params/tesselune_params.h"

namespace gui {

inline constexpr std::size_t UNDO_LIMIT = 64;
// Commit steps skipped after an undo or redo while the restored values
// travel through the host parameters and the engine.
inline constexpr std::uint8_t UNDO_SETTLE_FRAMES = 6;

// Every parameter's unmodulated normalised value, in map order.
std::vector<float> snapshot_all_params(const std::vector<framework::ParamEntry>& map);
UndoSnapshot undo_current(const GuiState& state, params::TesseluneParams& params);
// Restores `snapshot`: the shared engine state with the imported and LFO
// tables the entry kept, the visual settings, the host values through the
// next frame, and moves the revision so the next frame reloads (and sends
// the tables to the engine).
void undo_apply(GuiState& state, params::TesseluneParams& params, UndoSnapshot snapshot);
void undo_step(GuiState& state, params::TesseluneParams& params);
void redo_step(GuiState& state, params::TesseluneParams& params);
// The commit step, once per frame.
void undo_commit(GuiState& state, params::TesseluneParams& params, bool pointer_held);

}  // namespace gui
