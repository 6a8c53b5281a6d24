// Names and places of an oscillator's wave: the wave button's name, the
// category the wave track steps from, the library-relative reference an
// import stores, and the "folder · position/count" hover label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "ovp/in_place.h"

namespace gui {

class GuiState;

// Where library waves live: the user Wavetables folder and the factory
// package's content folder (either may be absent), and the package setup
// the package browsers scan.
struct WtSources {
    std::optional<std::filesystem::path> user;
    std::optional<std::filesystem::path> factory;
    ovp::InPlaceSetup setup;
};
// The machine's sources, unless a test has set its own.
WtSources wt_sources();
// Test hook: while set, `wt_sources()` gives these. Process-wide.
class ScopedWtSources {
public:
    explicit ScopedWtSources(WtSources sources);
    ~ScopedWtSources();
    ScopedWtSources(const ScopedWtSources&) = delete;
    ScopedWtSources& operator=(const ScopedWtSources&) = delete;
};

struct WtCategory {
    enum class Kind : std::uint8_t { Basic, Folder, Other };
    Kind kind = Kind::Other;
    std::filesystem::path folder;  // Folder: relative to a library root ("" = the root)
    bool operator==(const WtCategory&) const = default;
};

std::string wavetable_display_name(std::uint32_t id, const audio::state::TesseluneState& engine);

// A stored reference as a library-relative path: a factory package
// reference gives its inner path, any other package none; absolute paths
// and ones climbing with ".." are outside input and give none.
std::optional<std::filesystem::path> library_ref_path(std::string_view stored);

WtCategory wt_category(const audio::state::TesseluneState& engine, std::uint32_t id);

// The file's place inside the user folder, else inside the factory folder,
// with "/" separators; whole components compared after links are resolved.
std::optional<std::string> wavetable_library_rel_path(const std::filesystem::path& file, const WtSources& sources);
std::optional<std::string> wavetable_library_rel_path(const std::filesystem::path& file);

// The WAV names of one library folder, merged over both roots and both
// "FACTORY" forms, sorted by lower-cased name.
std::vector<std::string> wt_folder_files(const std::filesystem::path& folder, const WtSources& sources);

// "PADS · 2/3", "BASIC SHAPES · 1/5", or none; the folder's listing is
// kept in `wt_folder_cache` while the same folder is asked for.
std::optional<std::string> wt_context_label(GuiState& state, std::size_t osc, const WtSources& sources);
std::optional<std::string> wt_context_label(GuiState& state, std::size_t osc);

}  // namespace gui
