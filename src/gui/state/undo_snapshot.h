// One entry of the editor's undo history: everything a user can change about
// the sound and the visual field, as it stood after a step.
#pragma once

#include <vector>

#include "audio/state/tesselune_state.h"
#include "lib/params/visual_settings.h"
#include "preset/host_snapshot.h"

namespace gui {

struct UndoSnapshot {
    // The working engine state without the imported and LFO tables' samples
    // (their names and paths are kept).
    audio::state::TesseluneState state;
    // Every host parameter's normalised value, in parameter-map order.
    std::vector<float> param_values;
    params::VisualSettings visual;
    // The visual-field and effect settings, camera view left out.
    preset::HostSnapshot host;
};

}  // namespace gui
