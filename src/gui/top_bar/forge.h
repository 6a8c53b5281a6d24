// The die's forge: a brand-new drone from the lore tables, in one of three
// ways (0 weave, 1 figure, 2 and above entrain).
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"
#include "preset/host_snapshot.h"

namespace gui {

struct ForgedPreset {
    audio::state::TesseluneState engine;
    preset::HostSnapshot host;
    std::string name;
    std::string description;
    std::optional<std::uint8_t> right_tab;  // none: the page stays
};

// The pure part: what `forge_preset` installs, drawn from `rng`.
ForgedPreset forge(const params::TesseluneParams& params, std::uint8_t mode, std::mt19937_64& rng);

// Forges and installs a preset: the shared state, the host values through
// the frame's mailbox, and the SAVE PRESET fields. Editor thread.
void forge_preset(params::TesseluneParams& params, GuiState& state, double now, std::uint8_t mode);

}  // namespace gui
