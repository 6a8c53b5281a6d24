/*
 * Turns panel sizes, parameter values and pointer positions into the numbers the view panel draws
 * with and posts. view_geometry comes first: its picture rectangle feeds the exciter's two
 * mappings, and its image and border feed ruler_rect. The ruler then runs in a chain: ruler_modes
 * gives a sorted list, its lowest frequency sets ruler_axis, and ruler_ticks and ruler_nearest
 * read both. No state is kept between calls; smoothed values such as the point count and the held
 * level are handed in and returned, and the camera functions edit the Camera they are given.
 */
#include "gui/view/view_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "cymatics/mode_frequency.h"

namespace gui {

namespace {

template <class... A>
std::string formatted(const char* pattern, A... args) {
    char buffer[160];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    // snprintf returns the length the full text would have had, or a negative number on an error.
    // The clamp cuts the first to at most 159 bytes and turns the second into an empty string.
    return std::string(buffer, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

// Column-major 4 x 4: element (row r, column c) at [c * 4 + r].
using Mat4 = std::array<float, 16>;

// Gives a * b, so on a column vector b acts first and a second. view_projection depends on that
// order.
Mat4 mul(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[static_cast<std::size_t>(k * 4 + r)] * b[static_cast<std::size_t>(c * 4 + k)];
            out[static_cast<std::size_t>(c * 4 + r)] = sum;
        }
    }
    return out;
}

Mat4 identity() {
    Mat4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

}  // namespace

// The floor wins over the space at hand: 200 points available still give a canvas 260 high.
float view_canvas_height(float available) { return std::max(available - 8.0f, VIEW_CANVAS_MIN_H); }

ViewGeometry view_geometry(const Rect& panel, bool border_loaded, bool compact) {
    ViewGeometry g;
    g.panel = panel;
    // A 600 x 500 panel gives an image of 468. Below 252 points on the shorter side the minimum of
    // 220 takes over, so the image can outgrow a very small panel.
    const float s = std::max(std::min(panel.width(), panel.height()) - 32.0f, VIEW_IMAGE_MIN);
    g.image = Rect::from_center_size(panel.center(), {s, s});
    g.picture = g.image;
    if (border_loaded) {
        const float d = compact ? 0.0f : 4.0f;
        // For that 468 image the border is about 613 wide, more than the panel itself, so whoever
        // draws it has to clip it.
        const float side = 1.31f * s;
        const ImVec2 c = panel.center();
        const Rect f = Rect::from_center_size({c.x + d, c.y + d}, {side, side});
        g.border = f;
        const float x0 = f.min.x + 0.1686f * side;
        const float x1 = f.min.x + 0.8065f * side;
        const float y0 = f.min.y + 0.1705f * side;
        const float y1 = f.min.y + 0.8266f * side;
        // The opening inside the border is a little taller than wide (0.6561 against 0.6379 of the
        // side). Taking the smaller extent keeps the picture square: about 391 points for a border
        // of 613.
        const float p = std::min(x1 - x0, y1 - y0);
        g.picture = Rect::from_center_size({(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}, {p, p});
    }
    return g;
}

std::array<float, 16> view_projection(float yaw, float pitch, float zoom, float roll) {
    Mat4 ry = identity();
    ry[0] = std::cos(yaw);
    ry[2] = -std::sin(yaw);
    ry[8] = std::sin(yaw);
    ry[10] = std::cos(yaw);
    Mat4 rx = identity();
    rx[5] = std::cos(pitch);
    rx[6] = std::sin(pitch);
    rx[9] = -std::sin(pitch);
    rx[10] = std::cos(pitch);
    Mat4 rz = identity();
    rz[0] = std::cos(roll);
    rz[1] = std::sin(roll);
    rz[4] = -std::sin(roll);
    rz[5] = std::cos(roll);
    // Looking from (0, 0, 3 / zoom) at the origin, y up: a translation.
    Mat4 v = identity();
    // Zoom must not be 0. The limits 0.3 to 8 put the eye 10 to 0.375 units away, between the near
    // and far planes.
    v[14] = -3.0f / zoom;
    Mat4 p{};
    // Half of a 45 degree field of view. The same factor on both axes suits a square target.
    const float f = 1.0f / std::tan(std::numbers::pi_v<float> / 8.0f);
    const float near = 0.1f;
    const float far = 100.0f;
    p[0] = f;
    p[5] = f;
    // Maps depth to 0 at the near plane and 1 at the far plane, not to the -1 to 1 range.
    p[10] = far / (near - far);
    p[11] = -1.0f;
    p[14] = near * far / (near - far);
    // Read from the right, a point is rolled, then pitched, then turned by yaw, moved away from
    // the eye and projected. Another order would make roll tilt the orbit axes.
    return mul(mul(p, v), mul(mul(ry, rx), rz));
}

float next_scope_point_count(float current, std::span<const audio::dsp::Partial> partials, float sample_rate) {
    std::optional<float> lowest;
    for (const audio::dsp::Partial& p : partials) {
        if (p.freq_hz > 1.0f && p.level > 1e-4f && (!lowest || p.freq_hz < *lowest)) lowest = p.freq_hz;
    }
    if (!lowest) return current;
    // Three periods of the lowest audible partial: 100 Hz at 48000 gives 1440 points. The limits
    // bound both very low and very high notes.
    const float target = std::clamp(std::max(sample_rate, 8000.0f) / *lowest * 3.0f, 192.0f, 4096.0f);
    // Goes 12 percent of the way per call, so the speed follows the pass rate: from 1000 towards
    // 1440 the next count is 1052.8.
    return current + (target - current) * 0.12f;
}

std::uint32_t scope_point_count_u32(float count) {
    // Written as a negated comparison so that NaN also gives 0.
    if (!(count > 0.0f)) return 0;
    // 4294967040 is the largest float below 2^32; converting a larger one to the integer type
    // would be undefined.
    return count >= 4294967040.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(count);
}

std::uint8_t view_shape(bool liquid, std::uint32_t plate_shape, std::uint32_t container_shape) {
    const std::uint32_t s = liquid ? container_shape : plate_shape;
    // The range is tested before narrowing, otherwise 257 would turn into shape 1.
    return s < 5 ? static_cast<std::uint8_t>(s) : 0;
}

// Divides by the half extent of the rotated outline. A square at 45 degrees reaches 1.414, so it
// shrinks to 0.707; the 4:3 rectangle reaches 1.237 and shrinks to 0.808. Polar shapes keep their
// size.
float plate_fit(std::uint8_t shape, float theta) {
    const float c = std::abs(std::cos(theta));
    const float s = std::abs(std::sin(theta));
    if (shape == 1) return 1.0f / std::max(c + s, 1.0f);
    if (shape == 2) return 1.0f / std::max({0.75f * s + c, s + 0.75f * c, 1.0f});
    return 1.0f;
}

namespace {

ImVec2 inside_disc(ImVec2 p) {
    const float r = std::hypot(p.x, p.y);
    if (r > 0.98f) return {p.x * 0.98f / r, p.y * 0.98f / r};
    return p;
}

}  // namespace

ImVec2 exciter_to_screen(ImVec2 uv, std::uint8_t shape, float theta, const Rect& picture) {
    if (polar_shape(shape)) uv = inside_disc(uv);
    const float fit = plate_fit(shape, theta);
    const ImVec2 p{0.95f * uv.x * fit, 0.95f * plate_aspect(shape) * uv.y * fit};
    const ImVec2 r{std::cos(theta) * p.x - std::sin(theta) * p.y, std::sin(theta) * p.x + std::cos(theta) * p.y};
    return {picture.min.x + (r.x + 1.0f) * 0.5f * picture.width(), picture.min.y + (r.y + 1.0f) * 0.5f * picture.height()};
}

ImVec2 exciter_from_screen(ImVec2 q, std::uint8_t shape, float theta, const Rect& picture) {
    const ImVec2 n{2.0f * (q.x - picture.min.x) / picture.width() - 1.0f,
                   2.0f * (q.y - picture.min.y) / picture.height() - 1.0f};
    ImVec2 w{std::cos(theta) * n.x + std::sin(theta) * n.y, std::cos(theta) * n.y - std::sin(theta) * n.x};
    const float fit = plate_fit(shape, theta);
    w = {w.x / fit / 0.95f, w.y / fit / (0.95f * plate_aspect(shape))};
    // The square limit comes first and the disc limit second, so a pointer far outside still gives
    // a point on the plate.
    w = {std::clamp(w.x, -1.0f, 1.0f), std::clamp(w.y, -1.0f, 1.0f)};
    if (polar_shape(shape)) w = inside_disc(w);
    return w;
}

ImVec2 exciter_stored(ImVec2 w, ImVec2 offsets) {
    // Where the offset asks for more than the range holds, the point stops short of w: 0.9 with an
    // offset of -0.3 would need 1.2 and is stored as 1.
    return {std::clamp(w.x - offsets.x, -1.0f, 1.0f), std::clamp(w.y - offsets.y, -1.0f, 1.0f)};
}

std::optional<float> rotation_drag_step(ImVec2 c, ImVec2 p) {
    if (std::hypot(c.x, c.y) <= 8.0f || std::hypot(p.x, p.y) <= 8.0f) return std::nullopt;
    float d = (std::atan2(c.y, c.x) - std::atan2(p.y, p.x)) * 57.29578f;
    // atan2 jumps at 180 degrees. A move from 179 to -179 reads as -358 and becomes the true +2.
    if (d > 180.0f) d -= 360.0f;
    else if (d < -180.0f) d += 360.0f;
    return d;
}

float wrap_rotation(float current, float d) {
    float r = std::fmod(current + d, 360.0f);
    // fmod keeps the sign of its first argument: 10 - 30 gives -20, then 340.
    if (r < 0.0f) r += 360.0f;
    // A tiny negative remainder plus 360 rounds to exactly 360 in float, which is outside the
    // range.
    return r >= 360.0f ? 0.0f : r;
}

void camera_wheel(Camera& camera, ImVec2 scroll, float zoom_factor, bool zoom_modifier) {
    if (std::abs(zoom_factor - 1.0f) > 1e-4f) {
        camera.zoom *= zoom_factor;
    } else if (zoom_modifier) {
        // The exponential makes equal scrolls up and down cancel out. Pitch is left unclamped
        // here, so camera_clamp has to follow.
        camera.zoom *= std::exp(0.01f * scroll.y);
    } else {
        camera.yaw += 0.006f * scroll.x;
        camera.pitch += 0.006f * scroll.y;
    }
    camera.zoom = std::clamp(camera.zoom, VIEW_ZOOM_MIN, VIEW_ZOOM_MAX);
}

void camera_clamp(Camera& camera) {
    camera.zoom = std::clamp(camera.zoom, VIEW_ZOOM_MIN, VIEW_ZOOM_MAX);
    // The limit of 1.55 stops just short of a quarter turn, 1.5708.
    camera.pitch = std::clamp(camera.pitch, -VIEW_PITCH_LIMIT, VIEW_PITCH_LIMIT);
}

std::vector<RulerMode> ruler_modes(const cymatics::PhysicalParams& params, std::uint8_t shape) {
    std::vector<RulerMode> modes;
    const auto add = [&](std::uint32_t n, std::uint32_t m) {
        const float f = cymatics::membrane_mode_frequency(params, n, m);
        if (std::isfinite(f) && f > 15.0f) modes.push_back({f, n, m});
    };
    if (shape == 1 || shape == 2) {
        for (std::uint32_t n = 0; n <= 13; ++n) {
            for (std::uint32_t m = 0; m <= 13; ++m) {
                if (n == 0 && m == 0) continue;
                // Keeps one of each mirrored pair on the square: (2, 5) stays and (5, 2) is
                // skipped.
                if (shape == 1 && m < n) continue;
                add(n, m);
            }
        }
    } else {
        for (std::uint32_t n = 0; n <= 12; ++n) {
            // Shape 4 keeps orders 0, 3, 6, 9 and 12.
            if (shape == 4 && n % 3 != 0) continue;
            for (std::uint32_t m = 1; m <= 13; ++m) add(n, m);
        }
    }
    // Ascending order is a promise to the callers: the front is the lowest mode, and ruler_ticks
    // compares neighbours.
    std::ranges::stable_sort(modes, [](const RulerMode& a, const RulerMode& b) {
        return std::strong_order(a.f, b.f) < 0;
    });
    return modes;
}

std::array<Rect, 4> border_rosettes(const Rect& border) {
    // Measured on "bordo_sfondo" (1483 x 1425, drawn into the square F):
    // centres at these fractions of F's sides, radius 50 texels.
    constexpr float LEFT = 0.1099f, RIGHT = 0.8658f, TOP = 0.1109f, BOTTOM = 0.8870f;
    // One radius per axis, because the image is stretched into a square: its circles become
    // slightly tall boxes.
    constexpr float RADIUS_X = 50.0f / 1483.0f, RADIUS_Y = 50.0f / 1425.0f;
    const ImVec2 size{border.width(), border.height()};
    const auto box = [&](float fx, float fy) {
        return Rect::from_center_size({border.min.x + fx * size.x, border.min.y + fy * size.y},
                                      {2.0f * RADIUS_X * size.x, 2.0f * RADIUS_Y * size.y});
    };
    return {box(LEFT, TOP), box(RIGHT, TOP), box(LEFT, BOTTOM), box(RIGHT, BOTTOM)};
}

std::optional<Rect> ruler_rect(const Rect& image, const Rect& panel, bool compact, const std::optional<Rect>& border) {
    const float bottom = std::min(image.max.y + 30.0f, panel.max.y - (compact ? 56.0f : 2.0f));
    Rect r{{image.min.x + 10.0f, bottom - 26.0f}, {image.max.x - 10.0f, bottom}};
    if (border) {
        // The strip lies in the border's bottom band: it would cover both
        // rosettes there.
        const auto rosettes = border_rosettes(*border);
        r.min.x = std::max(r.min.x, rosettes[2].max.x + 4.0f);
        r.max.x = std::min(r.max.x, rosettes[3].min.x - 4.0f);
    }
    // Also catches a negative width, when the rosettes leave no gap between them.
    if (r.width() <= 40.0f) return std::nullopt;
    return r;
}

float RulerAxis::x(float f) const {
    const float span = std::max(std::log(hi) - std::log(lo), 0.001f);
    // Logarithmic, so equal ratios take equal widths: on 100 to 400 Hz, 200 Hz sits in the middle.
    // Frequencies off the axis are pinned to an end, so callers ask shows() first.
    return left + (right - left) * std::clamp((std::log(std::max(f, 1.0f)) - std::log(lo)) / span, 0.0f, 1.0f);
}

RulerAxis ruler_axis(float f0, float left, float right) {
    RulerAxis a;
    a.lo = std::max(0.8f * f0, 15.0f);
    // At least two octaves wide. A lowest mode of 100 Hz gives 80 to 2400 Hz; one of 5000 gives
    // 4000 to 16000, past the usual cap of 14000.
    a.hi = std::max(std::min(24.0f * f0, 14000.0f), 4.0f * a.lo);
    a.left = left;
    a.right = right;
    return a;
}

std::vector<std::size_t> ruler_ticks(std::span<const RulerMode> modes, const RulerAxis& axis) {
    std::vector<std::size_t> out;
    float last_x = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (!axis.shows(modes[i].f)) continue;
        const float x = axis.x(modes[i].f);
        // Measured from the last tick kept, not the last one seen: of 10, 11.5 and 12.5 the first
        // and third stay.
        if (std::abs(x - last_x) < 2.0f) continue;
        last_x = x;
        out.push_back(i);
    }
    return out;
}

std::optional<std::pair<std::size_t, float>> ruler_nearest(std::span<const RulerMode> modes, const RulerAxis& axis,
                                                           float x) {
    std::optional<std::pair<std::size_t, float>> best;
    // Searches every mode in range, including those ruler_ticks thinned out, so a mode without a
    // tick can still be picked.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (!axis.shows(modes[i].f)) continue;
        const float d = std::abs(axis.x(modes[i].f) - x);
        if (!best || d < best->second) best = std::pair{i, d};
    }
    return best;
}

std::string ruler_hover_text(const RulerMode& mode, std::size_t osc) {
    return formatted("(%u,%u) \u00B7 %.0f Hz \u2014 click: tune OSC %zu here \u00B7 Alt release", mode.n, mode.m,
                     static_cast<double>(mode.f), osc + 1);
}

std::string ruler_idle_text(float f0) {
    return formatted("modes \u00B7 f\u2080 %.0f Hz \u00B7 click a tick to tune", static_cast<double>(f0));
}

std::string readout_voices(std::uint64_t voices) {
    // Padded to three digits with figure spaces, a digit wide in the
    // summaries' face, so the count keeps its column.
    std::string digits = formatted("%llu", static_cast<unsigned long long>(voices));
    std::string out = "Voices ";
    for (std::size_t i = digits.size(); i < 3; ++i) out += "\u2007";
    return out + digits;
}

std::string readout_levels(float left, float right) {
    return formatted("L %.2f  R %.2f", static_cast<double>(left), static_cast<double>(right));
}

// Rises at once and falls 8 percent per call: 1, 0.92, 0.846 in silence.
float level_hold_step(float held, float level) { return std::max(std::abs(level), held * 0.92f); }

std::string record_timer_text(double elapsed_s) {
    // Fractions are dropped and minutes do not roll into hours: 125.9 gives 2:05 and 3700 gives
    // 61:40.
    const auto whole = static_cast<std::uint64_t>(std::max(elapsed_s, 0.0));
    return formatted("%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                     static_cast<unsigned long long>(whole % 60));
}

float size_limit(float limit_cm) { return std::max(limit_cm, 6.0f); }

std::string view_size_text(float cm, bool imperial) {
    if (imperial) return formatted("%.1f in", static_cast<double>(cm / 2.54f));
    return formatted("%.0f cm", static_cast<double>(cm));
}

float size_drop_position(float value_cm, float limit_cm) {
    // The scale starts at 5 cm: 12.5 under a limit of 20 gives 0.5, and a value above the limit
    // sits at 1.
    return std::clamp((std::min(value_cm, limit_cm) - 5.0f) / std::max(limit_cm - 5.0f, 1.0f), 0.0f, 1.0f);
}

}  // namespace gui
