// The bodies of the oscillator panel's seven drawers, each drawn inside its
// open drawer once per pass.
#pragma once

#include <cstdint>
#include <optional>

#include "gui/oscillators/osc_controls.h"

namespace gui {

void oscillator_drawer_ui(OscCtx& x);
void tuning_pitch_drawer_ui(OscCtx& x);
void unison_strip(OscCtx& x);
void mix_amp_env_drawer_ui(OscCtx& x);
void phase_delay_drawer_ui(OscCtx& x);
void mod_osc_drawer_ui(OscCtx& x);
void mod_matrix_drawer_ui(Context& context, GuiState& state, MetaTuningQueue& ring);
void cymatics_follow_drawer_ui(OscCtx& x);

// The 74 × 62 octave stepper; the new value in the pass it was stepped.
std::optional<std::int32_t> octave_stepper(Context& context, std::int32_t value, std::int32_t min, std::int32_t max);

// IMPORT WAV: claims a slot for oscillator `osc` and asks for a file on a
// worker (the system's file dialog); the oscillator takes the table the
// frame after it is stored. False when nothing started.
bool start_import_wav(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params, std::size_t osc,
                      bool meta_scope);

}  // namespace gui
