// Preset thumbnails for the library: decoded from PNG bytes, refused when
// the file declares more than 4096 pixels a side, kept within 128 a side.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gui/textures.h"

namespace gui {

class Context;

inline constexpr std::uint32_t THUMB_MAX_DECLARED = 4096;
inline constexpr std::uint32_t THUMB_MAX_SIDE = 128;

std::optional<ImageRgba> decode_thumbnail(std::span<const std::uint8_t> png);
std::optional<TextureHandle> thumbnail_texture(Context& context, std::string name, std::span<const std::uint8_t> png);

}  // namespace gui
