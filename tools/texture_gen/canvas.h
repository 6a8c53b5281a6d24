// Drawing helpers of the texture generator: a float canvas with
// premultiplied "over", signed-distance coverage, fixed-seed hash noise and
// the PNG writer. Everything is deterministic: same inputs, same bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace texture_gen {

inline constexpr float PI = 3.14159265358979f;

struct Rgb {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

inline Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }

inline float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
// Coverage of a shape at signed distance `sd` pixels (negative inside):
// a one-pixel ramp is enough anti-aliasing at these sizes.
inline float coverage(float sd_px) { return clamp01(0.5f - sd_px); }

// Premultiplied RGBA in floats, rows top to bottom.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height), px_(static_cast<std::size_t>(width) * height * 4, 0.0f) {}
    int width() const { return width_; }
    int height() const { return height_; }
    void clear() { std::fill(px_.begin(), px_.end(), 0.0f); }
    // Paints colour `c` with opacity `a` (0..1) over pixel (x, y).
    void over(int x, int y, Rgb c, float a) {
        if (a <= 0.0f) return;
        float* p = &px_[(static_cast<std::size_t>(y) * width_ + x) * 4];
        const float k = 1.0f - a;
        p[0] = c.r * a + p[0] * k;
        p[1] = c.g * a + p[1] * k;
        p[2] = c.b * a + p[2] * k;
        p[3] = a + p[3] * k;
    }
    const float* pixel(int x, int y) const { return &px_[(static_cast<std::size_t>(y) * width_ + x) * 4]; }
    // Unpremultiplied 8-bit row `y` into `out` (4 bytes a pixel, or 3 when
    // `rgb_only`).
    void row_bytes(int y, bool rgb_only, std::uint8_t* out) const;

private:
    int width_;
    int height_;
    std::vector<float> px_;
};

// Hash noise with a fixed seed: a value in [0, 1) per integer lattice point.
std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed);
inline float hash01(std::int64_t x, std::int64_t y, std::uint32_t seed) {
    return static_cast<float>(hash3(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed) >> 8) *
           (1.0f / 16777216.0f);
}
// Smooth value noise along one axis of lattice `row`, repeating every
// `period` cells (period 0: no repetition).
float value_noise_1d(float x, std::int64_t row, std::uint32_t seed, std::int64_t period);

// Signed distance to a rounded rectangle centred at (cx, cy) with half
// sizes (hx, hy) and corner radius r; negative inside.
float sd_round_rect(float x, float y, float cx, float cy, float hx, float hy, float r);
// Signed distance to the segment (ax, ay)-(bx, by) thickened to `half_width`.
float sd_capsule(float x, float y, float ax, float ay, float bx, float by, float half_width);

// Writes an 8-bit PNG (colour type RGBA, or RGB when `rgb_only`) row by row:
// `row(y, bytes)` fills each row in turn, so a tall film strip never needs
// to be held whole.
std::expected<void, std::string> write_png(const std::string& path, int width, int height, bool rgb_only,
                                           const std::function<void(int, std::uint8_t*)>& row);

}  // namespace texture_gen
