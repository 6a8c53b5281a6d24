// File names of captures: "tesselune_{s}.png", "tesselune_{s}.mp4" and the
// take folder "tesselune_{s}.take", s in whole seconds since the epoch.
// Nothing is overwritten within a second: the stamp is the first second
// from now on whose names are all free, claimed by creating them
// exclusively (a recording's MP4 and take folder share it).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace video {

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_seconds();

std::string capture_name(std::uint64_t stamp, std::string_view extension);  // extension with its dot

struct RecordingNames {
    std::uint64_t stamp = 0;
    std::filesystem::path mp4;                 // created empty
    std::optional<std::filesystem::path> take;  // created when asked for
};

// Claims an MP4 name in `snapshots` and, with `takes`, a take folder name
// there that shares its stem; the folder is made only when `make_take`.
// Fails with the system's text for anything but a name already taken.
std::expected<RecordingNames, std::string> claim_recording(const std::filesystem::path& snapshots,
                                                           const std::optional<std::filesystem::path>& takes,
                                                           bool make_take, std::uint64_t now);

// Claims a photo name in `snapshots` (the file is created empty).
std::expected<std::filesystem::path, std::string> claim_photo(const std::filesystem::path& snapshots,
                                                              std::uint64_t now);

}  // namespace video
