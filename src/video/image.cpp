/*
 * Scales square RGBA pictures and writes them as PNG files. Scaling first works out, for one axis,
 * which two source pixels each target pixel mixes and in what shares, then uses that table for
 * rows and columns alike. Writing opens the file itself and gives libpng its own callbacks, so a
 * failed write or an encoder error jumps back to one cleanup place and reaches the caller as text.
 */
#include "video/image.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace video {

namespace {

// One target position along an axis: the two source indexes and the share w of hi; lo gets 1 - w.
struct Tap {
    std::size_t lo = 0;
    std::size_t hi = 0;
    float w = 0.0f;
};

std::vector<Tap> taps(std::uint32_t src, std::uint32_t dst) {
    const float scale = static_cast<float>(src) / static_cast<float>(dst);
    const float m = static_cast<float>(src - 1);
    std::vector<Tap> out(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        // Lines up pixel centres, not corners. From 2 to 4 pixels scale is 0.5, so s is -0.25,
        // 0.25, 0.75 and 1.25: the first clamps to pixel 0 with w 0, and the last has lo and hi
        // both 1, so its w changes nothing.
        const float s = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
        const float lo = std::clamp(std::floor(s), 0.0f, m);
        out[i].lo = static_cast<std::size_t>(lo);
        out[i].hi = std::min(out[i].lo + 1, static_cast<std::size_t>(src - 1));
        out[i].w = std::clamp(s - lo, 0.0f, 1.0f);
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> upscale_bilinear(std::span<const std::uint8_t> image, std::uint32_t src, std::uint32_t dst) {
    std::vector<std::uint8_t> out(std::size_t{dst} * dst * 4, 0);
    // Also keeps taps from dividing by zero and its src - 1 from wrapping around.
    if (dst == 0 || src == 0) return out;
    const std::vector<Tap> t = taps(src, dst);
    const std::size_t row = std::size_t{src} * 4;
    for (std::uint32_t y = 0; y < dst; ++y) {
        const Tap& ty = t[y];
        for (std::uint32_t x = 0; x < dst; ++x) {
            const Tap& tx = t[x];
            for (std::size_t c = 0; c < 4; ++c) {
                const float p00 = image[ty.lo * row + tx.lo * 4 + c];
                const float p10 = image[ty.lo * row + tx.hi * 4 + c];
                const float p01 = image[ty.hi * row + tx.lo * 4 + c];
                const float p11 = image[ty.hi * row + tx.hi * 4 + c];
                // This order of sums keeps a flat image exactly flat.
                const float a = p10 * tx.w * (1.0f - ty.w) + p00 * (1.0f - tx.w) * (1.0f - ty.w);
                const float b = p01 * (1.0f - tx.w) * ty.w + a;
                const float v = p11 * tx.w * ty.w + b;
                out[(std::size_t{y} * dst + x) * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
            }
        }
    }
    return out;
}

namespace {

struct PngFailure {
    std::string text;
};

// Must not return, as libpng expects its error handler to leave. The text is stored before the
// jump, for encode and its caller to find.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    static_cast<PngFailure*>(png_get_error_ptr(png))->text = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) png_error(png, std::strerror(errno));
}

void on_png_flush(png_structp png) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fflush(file) != 0) png_error(png, std::strerror(errno));
}

// libpng leaves by longjmp: nothing with a destructor lives in here.
bool encode(std::FILE* file, const std::uint8_t* image, std::uint32_t side, PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        failure.text = "png_create_write_struct failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 when it is set; a later libpng error comes back here with 1, and both structs
    // are freed. A null info skips setjmp and has left no text, hence the fallback.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (failure.text.empty()) failure.text = "png_create_info_struct failed";
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, on_png_write, on_png_flush);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = std::size_t{side} * 4;
    for (std::uint32_t y = 0; y < side; ++y) png_write_row(png, image + y * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> image,
                                           std::uint32_t side) {
    if (image.size() < std::size_t{side} * side * 4) return std::unexpected("image too short");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(std::strerror(error));
    }
    char buffer[8192];
    // Has to come before the first write. The buffer lives in this function's stack frame, so the
    // file must be closed before returning.
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    PngFailure failure;
    const bool ok = encode(file, image.data(), side, failure);
    const bool flushed = std::fflush(file) == 0;
    // Kept because fclose may overwrite errno. fclose runs whatever happened before, and an
    // encoder failure is reported ahead of a flush or close failure.
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!ok) return std::unexpected(failure.text);
    if (!flushed || !closed) return std::unexpected(std::strerror(flushed ? errno : error));
    return {};
}

}  // namespace video
