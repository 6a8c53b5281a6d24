// PNG writing through libpng's simplified API (no setjmp error path).
#include "platform/png_file.h"

#include <cstddef>

#include <png.h>

namespace platform {

std::expected<void, std::string> write_png(const std::string& path, const gui::ImageRgba& image) {
    // The width is widened first, so the product is computed in size_t rather than in 32 bits. A 2
    // by 3 image needs 24 bytes.
    const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != expected)
        return std::unexpected("cannot write " + path + ": the image is empty or its pixels do not match its size");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // The 0 turns off conversion to 8 bits, which these bytes already are. The stride counts
    // components, one byte each here, and a positive one means the top row comes first.
    const int is_written = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(),
                                                   static_cast<png_int_32>(image.width * 4), nullptr);
    if (is_written == 0) {
        std::string message = "cannot write " + path + ": " + png.message;
        png_image_free(&png);
        return std::unexpected(message);
    }
    return {};
}

}  // namespace platform
