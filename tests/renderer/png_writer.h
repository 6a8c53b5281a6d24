// The renderer tests keep their frames as PNG artefacts.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "renderer/readback.h"

namespace renderer_test {

// Rows of the frame without their padding.
inline std::vector<std::uint8_t> strip_padding(const renderer::ReadbackFrame& frame, std::uint32_t size) {
    // For size 500 a source row may take 2048 bytes, of which the first 2000 are pixels; the
    // result packs 500 rows of 2000. The size_t product keeps large sizes from wrapping in 32
    // bits.
    std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4);
    for (std::uint32_t y = 0; y < size; ++y)
        std::copy_n(frame.bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * frame.padded_bytes_per_row),
                    size * 4, rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * size * 4));
    return rgba;
}

// Takes packed RGBA, size rows of size * 4 bytes. An unopenable file or a libpng error gives
// false, while create_directories throws on failure.
inline bool write_png(const std::string& name, const std::vector<std::uint8_t>& rgba, std::uint32_t size) {
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    FILE* file = std::fopen((folder / name).c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports an error by jumping back here, so this must
    // stand before the first writing call.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < size; ++y)
        png_write_row(png, rgba.data() + std::size_t{y} * size * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose flushes buffered bytes, so a failed write may show only here.
    return std::fclose(file) == 0;
}

}  // namespace renderer_test
