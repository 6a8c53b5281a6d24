// One entry of the editor's undo history: everything a user can change about
// the sound and the visual field, as it stood after a step.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "lib/params/visual_settings.h"
#include "preset/host_snapshot.h"

namespace gui {

// Samples an entry keeps: never changed once made, and shared by every
// entry that saw the same table, so the history holds each table once.
using SharedSamples = std::shared_ptr<const audio::state::SampleBuffer>;

struct UndoSnapshot {
    // The working engine state without the imported and LFO tables' samples
    // (their names and paths are kept).
    audio::state::TesseluneState state;
    // The imported and LFO tables that state pointed at (null for an empty slot).
    std::array<SharedSamples, audio::state::CUSTOM_WAVE_SLOTS> custom_wavetables;
    std::array<SharedSamples, audio::state::LFO_COUNT> lfo_wavetables;
    // Every host parameter's normalised value, in parameter-map order.
    std::vector<float> param_values;
    params::VisualSettings visual;
    // The visual-field and effect settings, camera view left out.
    preset::HostSnapshot host;
};

}  // namespace gui
