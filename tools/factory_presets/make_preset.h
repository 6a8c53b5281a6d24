// A design made into what the editor holds when its SAVE runs: the engine
// state with the factory tables' samples in their slots, the host-side
// snapshot, the look and the metadata.
#pragma once

#include <filesystem>
#include <optional>

#include "audio/state/tesselune_state.h"
#include "design.h"
#include "lib/params/visual_settings.h"
#include "preset/host_snapshot.h"
#include "preset/preset_file.h"
#include "record/json_value.h"
#include "scala/scale.h"

namespace factory_presets {

// The content folders of the wavetable and scale packages.
struct FactorySources {
    std::filesystem::path wavetables;
    std::filesystem::path scales;
};

struct PresetParts {
    audio::state::TesseluneState engine;
    preset::HostSnapshot host;
    params::VisualSettings visual;
    preset::PresetMeta meta;
};

// Fails with the table or scale file that could not be read.
record::Result<PresetParts> make_preset(const Design& design, const FactorySources& sources);

// The scale a tuning names, read by the instrument's own .scl reader.
record::Result<scala::Scale> tuning_scale(const Tuning& tuning, const std::filesystem::path& scales);

// "<Family>/<Name>.wav", as the wave browser stores a factory table.
std::string table_ref(const TableRef& table);

}  // namespace factory_presets
