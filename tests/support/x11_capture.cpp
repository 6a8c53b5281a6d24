// Captures an X window as a PNG image.
#include "support/x11_capture.h"

#include <X11/Xutil.h>
#include <png.h>

#include <bit>
#include <cstdio>
#include <memory>

namespace test_support {
namespace {

// Scales one colour field to 0..255: the mask's trailing zeros give the shift, and the shifted
// mask is the field's largest value. With mask 0xF800 the shift is 11 and max is 31, so a field of
// 16 gives 16 * 255 / 31 = 131. An empty mask returns first, since it would leave max at zero for
// the division.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

std::uint32_t Capture::pixel(std::uint32_t x, std::uint32_t y) const {
    // Widened before multiplying so that a large image cannot wrap 32 bits. Nothing checks the
    // range: x must be below width and y below height.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return (static_cast<std::uint32_t>(rgba[at]) << 16) | (static_cast<std::uint32_t>(rgba[at + 1]) << 8) | rgba[at + 2];
}

std::size_t Capture::count_other_than(std::uint32_t rgb) const {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) n += pixel(x, y) != rgb ? 1 : 0;
    }
    return n;
}

std::expected<Capture, std::string> capture_window(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return std::unexpected(std::string("no such window"));
    const Window root = attributes.root;
    int x = 0;
    int y = 0;
    Window child = 0;
    // XGetImage reads from the root below, so the window's top-left corner is needed in root
    // coordinates.
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    // The rectangle must lie wholly on the screen, or the server answers with an X error. The null
    // return is reached only when the installed error handler returns, as Xlib's default one ends
    // the process.
    XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::unexpected(std::string("XGetImage failed (is the window on screen?)"));
    Capture c;
    c.width = static_cast<std::uint32_t>(attributes.width);
    c.height = static_cast<std::uint32_t>(attributes.height);
    c.rgba.resize(static_cast<std::size_t>(c.width) * c.height * 4);
    for (std::uint32_t row = 0; row < c.height; ++row) {
        for (std::uint32_t col = 0; col < c.width; ++col) {
            const unsigned long p = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
            std::uint8_t* out = &c.rgba[(static_cast<std::size_t>(row) * c.width + col) * 4];
            out[0] = channel(p, image->red_mask);
            out[1] = channel(p, image->green_mask);
            out[2] = channel(p, image->blue_mask);
            out[3] = 255;
        }
    }
    XDestroyImage(image);
    return c;
}

std::expected<void, std::string> write_png(const Capture& capture, const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return std::unexpected("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures, as it stays null when png is; the destroy call accepts a
    // null png.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected(std::string("libpng could not start"));
    }
    // libpng reports errors by jumping back here, so this must precede the writing calls. The file
    // is opened earlier and is still closed on this return.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return std::unexpected("libpng failed writing " + path);
    }
    png_init_io(png, file.get());
    // A capture with zero width or height is rejected here and ends in the error branch above.
    png_set_IHDR(png, info, capture.width, capture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < capture.height; ++row) {
        png_write_row(png, &capture.rgba[static_cast<std::size_t>(row) * capture.width * 4]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return {};
}

}  // namespace test_support
