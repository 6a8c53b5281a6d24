// One WAV file as an imported wavetable: the first channel, in 1 to 64 whole
// frames of 2048 samples, peak-normalised. Used by preset loading and the
// previous-generation import for tables given by reference.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "record/json_value.h"

namespace preset {

inline constexpr std::size_t WT_FRAME_SAMPLES = 2048;
inline constexpr std::size_t WT_MAX_FRAMES = 64;
// Fewer usable samples than this give "file troppo corto".
inline constexpr std::size_t WT_MIN_SAMPLES = 8;

// The samples, or the reader's own text for a file it cannot open, "not a WAV
// file" for another container, "file troppo corto". A pure function of the
// file; any thread. Memory stays bounded whatever the file's length.
record::Result<std::vector<float>> load_wavetable_wav(const std::filesystem::path& path);

}  // namespace preset
