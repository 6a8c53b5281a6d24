// PNG files of RGBA images: screenshots of the headless host and the tests.
#pragma once

#include <expected>
#include <string>

#include "gui/textures.h"

namespace platform {

// Writes `image` (RGBA, rows top to bottom) as an 8-bit RGBA PNG. The bytes
// are stored as they are: a premultiplied image stays premultiplied.
std::expected<void, std::string> write_png(const std::string& path, const gui::ImageRgba& image);

}  // namespace platform
