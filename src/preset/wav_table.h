// One WAV file as an imported wavetable: the first channel, in 1 to 64 whole
// frames of 2048 samples, peak-normalised. Used by preset loading and the
// previous-generation import for tables given by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "record/json_value.h"

namespace preset {

inline constexpr std::size_t WT_FRAME_SAMPLES = 2048;
inline constexpr std::size_t WT_MAX_FRAMES = 64;
// Fewer usable samples than this give "file troppo corto".
inline constexpr std::size_t WT_MIN_SAMPLES = 8;
// A larger file is refused unread ("file troppo grande"): a sparse file of
// any length costs one command, and reading it whole would stall a load.
inline constexpr std::uint64_t WT_MAX_FILE_BYTES = 256ull << 20;

// The samples, or the reader's own text for a file it cannot open, "not a WAV
// file" for another container, "file troppo corto", "file troppo grande". A
// pure function of the file; any thread. Memory stays bounded whatever the
// file's length. Only the named file is ever opened.
record::Result<std::vector<float>> load_wavetable_wav(const std::filesystem::path& path);

// The same from a descriptor the caller opened and keeps: it is read, never
// closed, and only through this call's own reads.
record::Result<std::vector<float>> load_wavetable_wav_fd(int fd);

}  // namespace preset
