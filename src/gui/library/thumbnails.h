// Preset thumbnails for the library: decoded from PNG bytes at the size
// shown (within 128 a side) on a worker, refused when the file declares more
// than 4096 pixels a side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "gui/textures.h"

namespace gui {

class Context;
class GuiState;

inline constexpr std::uint32_t THUMB_MAX_DECLARED = 4096;
inline constexpr std::uint32_t THUMB_MAX_SIDE = 128;

std::optional<ImageRgba> decode_thumbnail(std::span<const std::uint8_t> png);
// Asks for the thumbnail of the preset at `path` unless the cache holds it or
// it is on its way: its picture is read and decoded on a worker.
void request_thumbnail(GuiState& state, const std::filesystem::path& path);
// Turns the pictures decoded since the last call into textures in the
// thumbnail cache (a failed one is kept as none); asks for another frame
// while some are still on their way.
void collect_thumbnails(Context& context, GuiState& state);

}  // namespace gui
