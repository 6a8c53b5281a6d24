// The oscillators' 13 quick values each kept in agreement with their host
// parameters, both ways, on the editor thread.
#pragma once

#include <array>

#include "framework/param_setter.h"
#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"

namespace gui {

// The host record an oscillator configuration implies (no frequency when
// it has no fixed one; voices limited to 1..7).
params::OscQuickHostValues editor_record(const OscConfig& config);
std::array<params::OscQuickHostValues, 4> host_records(const OscHostParams& host);

// Editor to host: each differing value of the working quick set as one gesture.
void sync_osc_params_to_host(framework::ParamSetter& setter, OscHostParams& host, const OscSet& quick);

// Host to editor, once per frame: host changes since the stored record go
// into the working quick set (and, unless a reload is pending, into the
// shared state). The first call only stores the record. True when any
// oscillator changed.
bool mirror_host_osc_params(GuiState& state, params::TesseluneParams& params);

}  // namespace gui
