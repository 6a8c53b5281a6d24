// The wavetable library as the browsers and the wave track see it: the user
// folder with the factory content merged in, one flat list per installed
// wavetable package, and the track that steps through shapes and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/state/command_ring.h"
#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/library/wave_labels.h"
#include "lib/params/tesselune_params.h"
#include "preset/scan.h"

namespace gui {

class GuiState;

struct PackWtFile {
    std::string name;            // file name without extension
    std::filesystem::path path;
    std::string relative;        // inside the package's "content", "/" separated
    bool operator==(const PackWtFile&) const = default;
};

struct PackWtCategory {
    std::string id;
    std::string title;
    std::vector<PackWtFile> files;
    bool operator==(const PackWtCategory&) const = default;
};

// Folders up to six levels below `folder` (level 0); only folders holding a
// ".wav" somewhere below; entries by ASCII-lower-cased file name.
preset::FolderNode scan_wavetable_dir(const std::filesystem::path& folder, std::uint32_t level);
// Adds `source`'s files and folders that `target` lacks (same-named files in
// `target` win) and sorts the merged nodes by lower-cased name.
void merge_wt_tree(preset::FolderNode& target, const preset::FolderNode& source);
// ".wav" and ".aiff" files up to four levels below `root`, in listing order.
void collect_pack_wt_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                           std::uint32_t level, std::vector<PackWtFile>& out);

preset::FolderNode build_wt_library(const WtSources& sources);
std::vector<PackWtCategory> build_pack_wavetables(const WtSources& sources);

// The cached scans (`wt_tree_cache`, `pack_wt_cache`), filled when empty.
const preset::FolderNode& scan_wt_library(GuiState& state);
const std::vector<PackWtCategory>& scan_pack_wavetables(GuiState& state);
// What the browsers say while the factory wavetables are not found.
const std::optional<std::string>& wt_factory_note(GuiState& state);
// Empties both caches, the label's folder cache and the browsers' search:
// what the oscillator panel's wave button does before opening its popup.
void drop_wt_caches(GuiState& state);

struct WaveTrackEntry {
    std::filesystem::path path;
    std::optional<std::string> pack_ref;
    std::string name;
    bool operator==(const WaveTrackEntry&) const = default;
};

// Library files in pre-order, then every package's files. The track holds
// ".wav" files only: the import reads nothing else.
std::vector<WaveTrackEntry> wave_track_files(GuiState& state);
void flatten_wave_track(const preset::FolderNode& node, std::vector<WaveTrackEntry>& out);
std::optional<std::size_t> wave_track_position(const std::vector<WaveTrackEntry>& track, std::string_view stored,
                                               const WtSources& sources);

// The new ring position: on the ring it wraps both ways; off it, a step
// forward goes to the first place and one back to the last.
std::size_t ring_step(std::optional<std::size_t> current, std::int32_t step, std::size_t size);

void osc_wave_track_step(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                         audio::state::MetaTuningQueue& ring, std::size_t osc, std::int32_t step, bool quick_only,
                         bool meta_mode);
void lfo_wave_track_step(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                         framework::ParamSetter& setter, audio::state::MetaTuningQueue& ring, std::size_t lfo,
                         std::int32_t step, framework::Param& shape);

// The LFO's own shape (0..4) as one host gesture, then mode 0 when it was
// another; shared by the popup and the track.
void set_lfo_shape(GuiState& state, framework::ParamSetter& setter, audio::state::MetaTuningQueue& ring,
                   std::size_t lfo, framework::Param& shape, std::uint32_t value);
// A chaos mode (1..3) when it is not the current one.
void set_lfo_chaos(GuiState& state, audio::state::MetaTuningQueue& ring, std::size_t lfo, std::uint8_t mode);

}  // namespace gui
