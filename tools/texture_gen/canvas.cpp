// The generator's canvas, noise and PNG writer.
#include "canvas.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <png.h>

namespace texture_gen {

// Canvas colours are premultiplied by alpha. The RGBA form divides that out, as PNG expects: a
// stored 0.25 at alpha 0.5 becomes 0.5, byte 128. The RGB form writes the stored value as it is,
// which equals the colour laid over black. `out` needs 3 or 4 bytes a pixel for the full width.
void Canvas::row_bytes(int y, bool rgb_only, std::uint8_t* out) const {
    const auto to_byte = [](float v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f)); };
    for (int x = 0; x < width_; ++x) {
        const float* p = pixel(x, y);
        const float a = clamp01(p[3]);
        // Fully transparent pixels carry black, so the bytes do not depend
        // on what was drawn at zero opacity.
        const float inv = a > 0.0f ? 1.0f / a : 0.0f;
        if (rgb_only) {
            out[x * 3 + 0] = to_byte(p[0]);
            out[x * 3 + 1] = to_byte(p[1]);
            out[x * 3 + 2] = to_byte(p[2]);
        } else {
            const std::uint8_t alpha = to_byte(a);
            // Tests the rounded byte, not the float: an alpha of 0.001 is above zero but rounds to
            // 0, and its colour must be black as well.
            out[x * 4 + 0] = alpha == 0 ? 0 : to_byte(p[0] * inv);
            out[x * 4 + 1] = alpha == 0 ? 0 : to_byte(p[1] * inv);
            out[x * 4 + 2] = alpha == 0 ? 0 : to_byte(p[2] * inv);
            out[x * 4 + 3] = alpha;
        }
    }
}

// Unsigned arithmetic wraps modulo 2^32, so the same inputs give the same hash on every platform.
// The rotation between x and y, with a different multiplier for each, keeps swapped coordinates
// from simply cancelling out. All three inputs at 0 give 0.
std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B1u;
    h ^= x * 0x85EBCA77u;
    h = (h << 13) | (h >> 19);
    h ^= y * 0xC2B2AE3Du;
    // Shifts with xor and odd multipliers are each reversible, so this final mixing spreads the
    // bits without merging two different values.
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Blends the hashed values of the two whole numbers around x, so the result stays between them.
// `row` and `seed` select other sequences; a period of 0 or less means no repeat.
float value_noise_1d(float x, std::int64_t row, std::uint32_t seed, std::int64_t period) {
    // Floor, not truncation, keeps the fraction positive below zero: x = -0.25 lies in cell -1
    // with t = 0.75.
    const float fl = std::floor(x);
    auto i0 = static_cast<std::int64_t>(fl);
    auto i1 = i0 + 1;
    if (period > 0) {
        // The remainder of a negative number is negative in C++, hence the second step: with
        // period 8, -1 becomes 7. Cell 7 has its right end at 8, which wraps to 0, so the repeat
        // joins without a seam.
        i0 = ((i0 % period) + period) % period;
        i1 = ((i1 % period) + period) % period;
    }
    const float t = x - fl;
    // The curve is flat at both ends, so neighbouring cells meet without a kink; t = 0.25 gives
    // about 0.156.
    const float s = t * t * (3.0f - 2.0f * t);
    const float a = hash01(i0, row, seed);
    const float b = hash01(i1, row, seed);
    return a + (b - a) * s;
}

// Signed distance to the edge, negative inside; hx and hy are half sizes, and r should not exceed
// either. With half sizes 10 and 5 and r = 2 around the origin, the point (13, 0) gives 5 - 2 = 3
// and the centre gives -3 - 2 = -5.
float sd_round_rect(float x, float y, float cx, float cy, float hx, float hy, float r) {
    const float qx = std::fabs(x - cx) - (hx - r);
    const float qy = std::fabs(y - cy) - (hy - r);
    const float ox = std::fmax(qx, 0.0f);
    const float oy = std::fmax(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::fmin(std::fmax(qx, qy), 0.0f) - r;
}

float sd_capsule(float x, float y, float ax, float ay, float bx, float by, float half_width) {
    const float px = x - ax, py = y - ay;
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    // The position of the nearest point along the segment, held between its ends, which makes the
    // caps round. Equal ends would divide by zero, so they count as a single point and the shape
    // is a circle.
    const float h = len2 > 0.0f ? clamp01((px * dx + py * dy) / len2) : 0.0f;
    const float ex = px - dx * h, ey = py - dy * h;
    return std::sqrt(ex * ex + ey * ey) - half_width;
}

namespace {

// Lives in write_png's frame, so the row buffer and the error text survive the jump out of
// write_rows and are destroyed normally.
struct PngWriteState {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> row;
    std::string error;
};

// libpng requires that an error handler does not return. The message is saved first, then the jump
// lands at the setjmp in write_rows.
void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    state->error = message ? message : "libpng error";
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// Kept apart from the owner of `state` so that nothing longjmp skips over
// lives in this frame.
bool write_rows(PngWriteState& state, int width, int height, bool rgb_only,
                const std::function<void(int, std::uint8_t*)>& row) {
    // Gives 0 when first called and nonzero when on_png_error jumps back, so it has to come before
    // the libpng calls below.
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_init_io(state.png, state.file);
    png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 rgb_only ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(state.png, 6);
    png_write_info(state.png, state.info);
    for (int y = 0; y < height; ++y) {
        // Rows are asked for from top to bottom into one reused buffer, so the callback must fill
        // every byte or the previous row shows through.
        row(y, state.row.data());
        png_write_row(state.png, state.row.data());
    }
    png_write_end(state.png, state.info);
    return true;
}

}  // namespace

std::expected<void, std::string> write_png(const std::string& path, int width, int height, bool rgb_only,
                                           const std::function<void(int, std::uint8_t*)>& row) {
    PngWriteState state;
    state.row.resize(static_cast<std::size_t>(width) * (rgb_only ? 3 : 4));
    state.file = std::fopen(path.c_str(), "wb");
    if (!state.file) return std::unexpected("cannot create " + path);
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (state.png) state.info = png_create_info_struct(state.png);
    // Short-circuits: the rows are written only if both libpng structures were made.
    bool ok = state.png && state.info && write_rows(state, width, height, rgb_only, row);
    png_destroy_write_struct(&state.png, &state.info);
    // fclose stands first so the file is closed even after a failure. Its own result counts, since
    // buffered bytes may be written only at this point.
    ok = std::fclose(state.file) == 0 && ok;
    if (!ok) return std::unexpected("cannot write " + path + (state.error.empty() ? "" : ": " + state.error));
    return {};
}

}  // namespace texture_gen
