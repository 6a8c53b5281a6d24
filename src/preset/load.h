// Reading preset files back: a ".tsl2" preset or a bare engine state becomes
// a LoadedPreset; nothing is applied here, so a failed load changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preset/content_places.h"
#include "preset/preset_file.h"

namespace preset {

// A package wavetable of a preset whose samples were found nowhere.
struct MissingContent {
    std::string pack_id;
    std::string name;
    std::uint64_t slot = 0;

    bool operator==(const MissingContent&) const = default;
};

struct LoadedPreset {
    audio::state::TesseluneState engine;
    std::vector<std::string> warnings;  // in the order they arose
    std::optional<params::VisualSettings> visual;
    std::optional<HostSnapshot> host;
    std::optional<record::Value> liquid_lab;
    std::vector<MissingContent> missing;  // in entry order
    // What peek_meta gives for the same file, read in the same pass, so that
    // whoever applies the preset never parses it again.
    PresetMeta meta;
};

// Entries after this many are not read; one warning says how many.
inline constexpr std::size_t MAX_WAVETABLE_ENTRIES = 64;
// An embedded table holds 2 samples at least and at most what the WAV path
// keeps: 64 frames of 2048.
inline constexpr std::size_t MIN_EMBEDDED_SAMPLES = 2;
inline constexpr std::size_t MAX_EMBEDDED_SAMPLES = 64 * 2048;
// The error of a load that ran out of memory.
inline constexpr std::string_view OUT_OF_MEMORY = "not enough memory to read the file";

// Fails only for an unreadable file, text that is not JSON, or a value that is
// neither a preset file nor an engine state; every wavetable problem is a
// warning or a MissingContent.
record::Result<LoadedPreset> load(const std::filesystem::path& path);
record::Result<LoadedPreset> load(const std::filesystem::path& path, const ContentPlaces& places);

// The metadata for lists and menus; nothing only when the file cannot be
// read as text or is not JSON. A blank or missing name is the file's stem.
std::optional<PresetMeta> peek_meta(const std::filesystem::path& path);

// Base64 of consecutive little-endian f32 samples. Non-finite samples are
// refused: they must never reach the engine. So are tables of fewer than 2 or
// more than 131072 samples ("meno di 2 campioni", "più di 131072 campioni").
record::Result<std::vector<float>> decode_embedded(std::string_view text);

// One sine period of 2048 samples starting at zero: what a slot plays while
// its package is not installed.
std::vector<float> standby_table();

}  // namespace preset
