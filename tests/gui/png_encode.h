// Tiny PNGs made in memory with libpng, for the loader's tests.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <vector>

#include <png.h>

namespace test_png {

// Describes one image to encode. The defaults give a 1 x 1 RGBA header with 8 bits a sample, but
// `samples` starts empty, so the caller must fill it.
struct Picture {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    int bit_depth = 8;
    bool interlaced = false;
    // Holds exactly `height` rows of equal byte length, without gaps: a 2 x 2 RGBA picture at 8
    // bits takes 16 bytes.
    std::vector<std::uint8_t> samples;    // row-major, as the colour type packs them
    std::vector<png_color> palette;       // indexed colour only
};

namespace detail {
// `rows` points into the picture's samples, so the picture must outlive the write.
struct WriteState {
    std::vector<std::uint8_t> out;
    std::vector<png_bytep> rows;
};
inline void on_write(png_structp png, png_bytep data, png_size_t n) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out.insert(state->out.end(), data, data + n);
}
inline void on_flush(png_structp) {}
inline bool write(png_structp png, png_infop info, const Picture& picture, WriteState& state) {
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. What needs
    // destroying lives in the caller, so the jump skips no destructor.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &state, on_write, on_flush);
    png_set_IHDR(png, info, picture.width, picture.height, picture.bit_depth, picture.colour_type,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!picture.palette.empty())
        png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first: 34 12 in memory goes out as 12 34.
    if (picture.bit_depth == 16) png_set_swap(png);  // samples are given little-endian
    png_write_image(png, state.rows.data());
    png_write_end(png, info);
    return true;
}
}  // namespace detail

// The encoded file; empty when libpng refused the picture.
inline std::vector<std::uint8_t> encode(const Picture& picture) {
    detail::WriteState state;
    // Needs a height of at least 1. Sixteen bytes over two rows give 8 a row.
    const std::size_t row_bytes = picture.samples.size() / picture.height;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        state.rows.push_back(const_cast<png_bytep>(picture.samples.data() + y * row_bytes));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = detail::write(png, info, picture, state);
    png_destroy_write_struct(&png, &info);
    return ok ? state.out : std::vector<std::uint8_t>{};
}

// An 8-bit RGBA PNG of w × h with every pixel `rgba`.
inline std::vector<std::uint8_t> solid_rgba(std::uint32_t w, std::uint32_t h, std::uint32_t rgba) {
    Picture picture{w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}};
    picture.samples.reserve(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        // High byte first: 0x11223344 becomes R 11, G 22, B 33, A 44.
        for (int shift = 24; shift >= 0; shift -= 8) picture.samples.push_back(static_cast<std::uint8_t>(rgba >> shift));
    }
    return encode(picture);
}

}  // namespace test_png
