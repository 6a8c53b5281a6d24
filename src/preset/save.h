// Writing preset files: a new file from the current sound, and the two
// rewriters that change the metadata or the thumbnail of a V2 file in place.
// Every write goes to a temporary file that is renamed over the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "preset/content_places.h"
#include "preset/preset_file.h"

namespace preset {

// The liquid settings arrive as a value: the visual field builds them and
// this library does not look inside. The caller's engine state is not changed.
record::Status save(const audio::state::TesseluneState& engine, const std::optional<params::VisualSettings>& visual,
                    const std::optional<HostSnapshot>& host, const std::optional<record::Value>& liquid_lab,
                    const std::filesystem::path& path, PresetMeta meta);
record::Status save(const audio::state::TesseluneState& engine, const std::optional<params::VisualSettings>& visual,
                    const std::optional<HostSnapshot>& host, const std::optional<record::Value>& liquid_lab,
                    const std::filesystem::path& path, PresetMeta meta, const ContentPlaces& places);

// Replaces "meta" of a V2 file, keeping its old thumbnail when the new
// metadata has none. The file is re-emitted with every object's keys sorted.
record::Status update_meta(const std::filesystem::path& path, const PresetMeta& meta);

// Stores a PNG image as "meta"."thumb" of a V2 file, keys sorted as above.
record::Status embed_thumb(const std::filesystem::path& path, std::span<const std::uint8_t> png);

// Today's UTC date, "2024-02-29"; a clock before the epoch gives 1970-01-01.
std::string today_iso();
// The date of whole seconds since the Unix epoch, the same way.
std::string iso_date_of(std::int64_t unix_seconds);

}  // namespace preset
