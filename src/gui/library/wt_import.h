// WAV imports into an oscillator's table slot or an LFO's table. One worker
// path serves drops, the browsers and the wave track: the worker reads the
// file, stores table, name and reference into the shared state under its
// write lock and then moves `state_revision`; the next frame assigns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/state/command_ring.h"
#include "lib/params/tesselune_params.h"

namespace gui {

class GuiState;

// The slot worker for a claimed `slot` (4..7): `stored_ref` when given, else
// the library-relative path, becomes the slot's reference; a failure prints
// "Import wavetable ({origin}) failed: …" and stores nothing.
void start_slot_import(GuiState& state, std::shared_ptr<params::TesseluneParams> params, std::filesystem::path file,
                       std::uint32_t slot, std::optional<std::string> stored_ref, std::string_view origin);

// Claims a slot for the file (a slot already holding it switches the
// oscillator at once, without a worker) and starts the slot worker.
void start_wavetable_import(GuiState& state, std::shared_ptr<params::TesseluneParams> params,
                            audio::state::MetaTuningQueue& ring, std::size_t osc, const std::filesystem::path& file,
                            std::optional<std::string> stored_ref, bool quick_only, bool meta_mode);

// Marks the LFO as waiting for its table and starts the LFO worker.
void start_lfo_wavetable_import(GuiState& state, std::shared_ptr<params::TesseluneParams> params, std::size_t lfo,
                                const std::filesystem::path& file, std::optional<std::string> stored_ref);

}  // namespace gui
