// Import of previous-generation presets (".tlj"): a lenient reading of their
// own key tree into an engine state, the reverb and motion blocks of a host
// snapshot, the fixed-mode flag and a list of what could not be carried over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "preset/content_places.h"
#include "preset/host_snapshot.h"

namespace preset {

struct V1Import {
    audio::state::TesseluneState state;
    ReverbSnapshot reverb;
    MotusSnapshot motus;
    std::optional<bool> fixed_mode;  // nothing when the file does not say
    std::vector<std::string> warnings;  // in the order they arose
};

// Errors: the system's text for an unreadable file, the JSON reader's text,
// or "oscSet_quick mancante: ..." for a file without oscillators. Anything
// else that is missing or malformed keeps its default.
record::Result<V1Import> load_v1(const std::filesystem::path& path);
record::Result<V1Import> load_v1(const std::filesystem::path& path, const ContentPlaces& places);

// The oscillator keys of one V1 oscillator object onto `osc`; keys that are
// absent or of the wrong type leave their field. Never stores a non-finite value.
void v1_apply_osc(audio::state::OscConfig& osc, const record::Value& v1_osc);

// A built-in wave for a wavetable name: saw 1, square or pulse 2, tri 3, else sine 0.
std::uint32_t v1_builtin_guess(std::string_view text);

}  // namespace preset
