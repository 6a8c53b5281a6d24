// Square RGBA images (side n: n × n × 4 bytes, rows top to bottom, no
// padding): the scaling and the PNG writer that photos and recordings share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace video {

// Bilinear scaling from side `src` to side `dst` in 32-bit floats, edge
// pixels clamped, every channel (alpha too) alike, halves rounded away from
// zero. `image` holds at least src × src × 4 bytes.
std::vector<std::uint8_t> upscale_bilinear(std::span<const std::uint8_t> image, std::uint32_t src, std::uint32_t dst);

// An 8-bit RGBA PNG of side `side`, the file created or truncated with
// permissions 0666 (less the umask). Failures are the system's or the
// encoder's error text.
std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> image,
                                           std::uint32_t side);

}  // namespace video
