// The designs. Light comes from the upper left in every image, so the knobs,
// screws and frames agree when the editor shows them together.
#include "designs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "canvas.h"

namespace texture_gen {
namespace {

// Unit vector towards the light, screen axes (y down).
constexpr float LIGHT_X = -0.70710678f;
constexpr float LIGHT_Y = -0.70710678f;

const Rgb GOLD{0.80f, 0.62f, 0.32f};
const Rgb GOLD_PALE{0.98f, 0.86f, 0.58f};
const Rgb INK{0.03f, 0.03f, 0.035f};

Rgb shade(Rgb c, float k) {
    const Rgb s = c * k;
    return {clamp01(s.r), clamp01(s.g), clamp01(s.b)};
}

// ---------------------------------------------------------------- knobs

constexpr int KNOB_FRAME_PX = 400;
constexpr int KNOB_FRAMES = 80;

struct KnobColours {
    Rgb body_dark, body_light, cap_dark, cap_light, pointer, groove;
    std::uint32_t seed;
};

KnobColours knob_colours(KnobFinish finish) {
    if (finish == KnobFinish::MasterBay) {
        // Blackened bronze with a gilt pointer.
        return {{0.09f, 0.08f, 0.07f}, {0.44f, 0.37f, 0.28f}, {0.13f, 0.115f, 0.10f}, {0.42f, 0.36f, 0.28f},
                {0.96f, 0.77f, 0.40f}, {0.02f, 0.02f, 0.015f}, 0x6d62u};
    }
    return {{0.26f, 0.26f, 0.28f}, {0.84f, 0.84f, 0.86f}, {0.50f, 0.50f, 0.52f}, {0.90f, 0.90f, 0.91f},
            {0.97f, 0.94f, 0.86f}, {0.07f, 0.07f, 0.08f}, 0x5354u};
}

// One frame: the knob at value t (0..1). The pointer sweeps the knob
// widget's range, clockwise from 0.7π (lower left) over the top to 2.3π.
void draw_knob(Canvas& canvas, float t, const KnobColours& k) {
    canvas.clear();
    const float theta = 0.7f * PI + t * 1.6f * PI;
    const float dir_x = std::cos(theta), dir_y = std::sin(theta);
    constexpr float C = KNOB_FRAME_PX * 0.5f;
    constexpr float SKIRT_R = 176.0f, GROOVE_R = 156.0f, CAP_R = 151.0f;
    for (int y = 0; y < KNOB_FRAME_PX; ++y) {
        for (int x = 0; x < KNOB_FRAME_PX; ++x) {
            const float px = static_cast<float>(x) + 0.5f - C;
            const float py = static_cast<float>(y) + 0.5f - C;
            const float r = std::sqrt(px * px + py * py);
            const float nx = r > 0.0f ? px / r : 0.0f, ny = r > 0.0f ? py / r : 0.0f;
            const float facing = nx * LIGHT_X + ny * LIGHT_Y;  // -1..1, 1 towards the light

            // Soft shadow below the knob.
            const float shadow_sd = std::sqrt(px * px + (py - 7.0f) * (py - 7.0f)) - 178.0f;
            canvas.over(x, y, INK, 0.55f * (1.0f - smoothstep(-8.0f, 16.0f, shadow_sd)));
            if (r > SKIRT_R + 1.0f) continue;

            // Knurled skirt: its ridges turn with the pointer.
            const float alpha = std::atan2(py, px);
            const float ridge = 0.5f + 0.5f * std::cos(48.0f * (alpha - theta));
            Rgb skirt = mix(k.body_dark, k.body_light, 0.5f + 0.45f * facing);
            skirt = shade(skirt, 0.74f + 0.34f * ridge);
            if (r > SKIRT_R - 4.0f) skirt = shade(skirt, 0.78f);
            canvas.over(x, y, skirt, coverage(r - SKIRT_R));

            // Groove between skirt and cap.
            canvas.over(x, y, shade(k.body_dark, 0.35f), coverage(r - GROOVE_R));

            // Turned cap: fine concentric rings and the bow-tie sheen such a
            // surface shows along the light's axis.
            const float rings = value_noise_1d(r * 0.9f, 0, k.seed, 0) - 0.5f;
            const float sheen = std::pow(0.5f + 0.5f * std::cos(2.0f * (alpha + 0.75f * PI)), 5.0f);
            const float dome = 0.5f + 0.3f * facing * (r / CAP_R);
            Rgb cap = mix(k.cap_dark, k.cap_light, clamp01(dome + 0.32f * sheen + 0.07f * rings));
            if (r > CAP_R - 6.0f) cap = shade(cap, 1.0f + 0.28f * facing);  // bevelled rim
            canvas.over(x, y, cap, coverage(r - CAP_R));

            // Centre dimple: concave, so lit on the side away from the light.
            canvas.over(x, y, mix(k.cap_dark, k.cap_light, 0.5f - 0.35f * facing * (r / 20.0f)),
                        0.8f * coverage(r - 20.0f));

            // Pointer: an engraved groove with an inlaid line, and a dot on
            // the skirt.
            canvas.over(x, y, k.groove,
                        0.85f * coverage(sd_capsule(px, py, dir_x * 52.0f, dir_y * 52.0f, dir_x * 136.0f,
                                                    dir_y * 136.0f, 7.5f)));
            canvas.over(x, y, k.pointer,
                        coverage(sd_capsule(px, py, dir_x * 54.0f, dir_y * 54.0f, dir_x * 134.0f, dir_y * 134.0f, 4.5f)));
            const float dot_x = px - dir_x * 166.0f, dot_y = py - dir_y * 166.0f;
            const float dot_r = std::sqrt(dot_x * dot_x + dot_y * dot_y);
            canvas.over(x, y, k.groove, 0.8f * coverage(dot_r - 6.5f));
            canvas.over(x, y, k.pointer, coverage(dot_r - 4.5f));
        }
    }
}

// ---------------------------------------------------------------- frames

// A frame around a window, described by the distance e from the window's
// edge (in fractions of the image side): bands of mouldings from inside out.
struct Band {
    float from, to;
    enum class Kind { Dark, Chamfer, Bead, Field } kind;
};

// Brightness of a moulding at band position q (0 at the inner edge, 1 at
// the outer) whose outward direction is (gx, gy).
float moulding_light(Band::Kind kind, float q, float gx, float gy) {
    const float facing_out = gx * LIGHT_X + gy * LIGHT_Y;
    switch (kind) {
        case Band::Kind::Chamfer: return 0.95f - 0.45f * facing_out;  // rises outward: faces inward
        case Band::Kind::Bead: return 0.9f + 0.5f * std::cos(PI * q) * facing_out;
        default: return 1.0f;
    }
}

struct FrameImage {
    int width, height;
    float win_l, win_t, win_r, win_b, win_radius;  // window, fractions of the side
    float margin;                                 // frame width, fractions
};

// Distance (fractions) outside the window; negative inside.
float window_distance(const FrameImage& f, float u, float v) {
    return sd_round_rect(u, v, 0.5f * (f.win_l + f.win_r), 0.5f * (f.win_t + f.win_b), 0.5f * (f.win_r - f.win_l),
                         0.5f * (f.win_b - f.win_t), f.win_radius);
}

// Draws the frame's bands; `field` paints the ornament field at (u, v),
// window distance e, outward direction (gx, gy).
template <class Field>
void draw_frame(Canvas& canvas, const FrameImage& f, const std::vector<Band>& bands, Rgb metal, Field field) {
    const float side_px = 0.5f * static_cast<float>(f.width + f.height);
    const float h = 0.5f / side_px;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(f.width);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(f.height);
            const float e = window_distance(f, u, v);
            // Shadow cast beyond the outer edge.
            const float outer_sd_px = (e - f.margin) * side_px;
            if (e <= -1.0f / side_px) continue;  // the window stays fully transparent
            canvas.over(x, y, INK, 0.45f * (1.0f - smoothstep(-4.0f, 28.0f, outer_sd_px - 6.0f)));
            if (outer_sd_px > 1.0f) continue;
            float gx = window_distance(f, u + h, v) - window_distance(f, u - h, v);
            float gy = window_distance(f, u, v + h) - window_distance(f, u, v - h);
            const float gl = std::sqrt(gx * gx + gy * gy);
            gx = gl > 0.0f ? gx / gl : 0.0f;
            gy = gl > 0.0f ? gy / gl : 0.0f;
            // Opaque between the window edge and the outer edge.
            const float cov = coverage(-e * side_px) * coverage(outer_sd_px);
            Rgb c = INK;
            for (const Band& b : bands) {
                if (e < b.from || e >= b.to) continue;
                const float q = (e - b.from) / (b.to - b.from);
                if (b.kind == Band::Kind::Dark) c = shade(INK, 1.0f);
                else if (b.kind == Band::Kind::Field) c = field(u, v, e, gx, gy);
                else {
                    const float grain = 0.06f * (value_noise_1d(e * 3000.0f, 7, 0x6f72u, 0) - 0.5f);
                    c = shade(metal, moulding_light(b.kind, q, gx, gy) + grain);
                }
                break;
            }
            if (e >= f.margin - 0.0005f) c = shade(metal, 0.6f);
            canvas.over(x, y, c, cov);
        }
    }
}

// Where (u, v) lies along the window's rectangle: the nearest window side's
// coordinate, or none in the corner regions.
struct SidePos {
    bool on_side;
    float s;          // coordinate along the side
    float s_lo, s_hi; // that side's extent
};

SidePos side_position(const FrameImage& f, float u, float v) {
    const bool out_u = u < f.win_l || u > f.win_r;
    const bool out_v = v < f.win_t || v > f.win_b;
    if (out_u && out_v) return {false, 0.0f, 0.0f, 0.0f};
    if (out_u) return {true, v, f.win_t, f.win_b};
    return {true, u, f.win_l, f.win_r};
}

Canvas render_plate_frame() {
    // The window: where the plate picture shows through (the view panel
    // centres its square picture in it).
    const FrameImage f{1483, 1425, 0.1686f, 0.1705f, 0.8065f, 0.8266f, 0.0f, 0.1436f};
    const std::vector<Band> bands = {
        {0.0f, 0.005f, Band::Kind::Dark},     {0.005f, 0.022f, Band::Kind::Chamfer},
        {0.022f, 0.026f, Band::Kind::Dark},   {0.026f, 0.040f, Band::Kind::Bead},
        {0.040f, 0.043f, Band::Kind::Dark},   {0.043f, f.margin - 0.020f, Band::Kind::Field},
        {f.margin - 0.020f, f.margin - 0.016f, Band::Kind::Dark},
        {f.margin - 0.016f, f.margin + 1.0f, Band::Kind::Bead},
    };
    const float e_mid = 0.5f * (0.043f + f.margin - 0.020f);
    const Rgb enamel{0.07f, 0.075f, 0.10f};
    const float side_px = 0.5f * static_cast<float>(f.width + f.height);
    auto field = [&](float u, float v, float e, float gx, float gy) {
        const float streak = value_noise_1d((u + v) * 900.0f, static_cast<std::int64_t>((u - v) * 1800.0f), 0x656eu, 0);
        Rgb c = shade(enamel, 0.85f + 0.3f * streak);
        const float de = e - e_mid;
        float gilt_sd = 1.0f;  // fractions; negative inside a gilt ornament
        const SidePos sp = side_position(f, u, v);
        if (sp.on_side) {
            // Lozenges with a dot between each pair, clear of the corners.
            constexpr float STEP = 0.032f;
            const float mid = 0.5f * (sp.s_lo + sp.s_hi);
            const float k = std::round((sp.s - mid) / STEP);
            const float ds = sp.s - (mid + k * STEP);
            if (std::fabs(mid + k * STEP - mid) < 0.5f * (sp.s_hi - sp.s_lo) - 0.03f) {
                constexpr float A = 0.0095f, B = 0.0068f;
                gilt_sd = (std::fabs(ds) * B + std::fabs(de) * A - A * B) / std::sqrt(A * A + B * B);
            }
            const float dd = std::sqrt((std::fabs(ds) - 0.5f * STEP) * (std::fabs(ds) - 0.5f * STEP) + de * de) - 0.0028f;
            if (std::fabs(std::fabs(sp.s - mid) + 0.5f * STEP) < 0.5f * (sp.s_hi - sp.s_lo) - 0.02f)
                gilt_sd = std::fmin(gilt_sd, dd);
        } else {
            // Corner medallion: a gilt ring around an eight-petal rosette.
            const float cx = u < f.win_l ? f.win_l - e_mid * 0.70710678f : f.win_r + e_mid * 0.70710678f;
            const float cy = v < f.win_t ? f.win_t - e_mid * 0.70710678f : f.win_b + e_mid * 0.70710678f;
            const float mx = u - cx, my = v - cy;
            const float mr = std::sqrt(mx * mx + my * my);
            const float ang = std::atan2(my, mx);
            constexpr float RHO = 0.034f;
            const float ring = std::fabs(mr - (RHO - 0.003f)) - 0.0026f;
            const float petal = mr - RHO * 0.72f * (0.35f + 0.65f * std::pow(std::fabs(std::cos(4.0f * ang)), 1.5f));
            const float hub = std::fabs(mr - 0.006f) - 0.0018f;
            gilt_sd = std::fmin(std::fmin(ring, hub), std::fmax(petal, -(mr - 0.0105f)));
        }
        const float gilt = coverage(gilt_sd * side_px);
        if (gilt > 0.0f) {
            const float light = 0.95f - 0.35f * (gx * LIGHT_X + gy * LIGHT_Y);
            c = mix(c, shade(GOLD, light), gilt);
        }
        return c;
    };
    Canvas canvas(f.width, f.height);
    draw_frame(canvas, f, bands, GOLD, field);
    return canvas;
}

Canvas render_scope_frame() {
    // The window covers the scope picture with room to spare (the view panel
    // draws this frame over the picture).
    const FrameImage f{1440, 1435, 0.158f, 0.152f, 0.830f, 0.826f, 0.018f, 0.135f};
    const std::vector<Band> bands = {
        {0.0f, 0.004f, Band::Kind::Dark},
        {0.004f, 0.016f, Band::Kind::Chamfer},
        {0.016f, f.margin - 0.018f, Band::Kind::Field},
        {f.margin - 0.018f, f.margin - 0.014f, Band::Kind::Dark},
        {f.margin - 0.014f, f.margin + 1.0f, Band::Kind::Bead},
    };
    const Rgb steel{0.46f, 0.47f, 0.50f};
    const Rgb gunmetal{0.16f, 0.165f, 0.18f};
    const Rgb brass{0.78f, 0.66f, 0.42f};
    const float side_px = 0.5f * static_cast<float>(f.width + f.height);
    auto field = [&](float u, float v, float e, float gx, float gy) {
        // Brushed gunmetal, the brush lines running along the frame.
        const SidePos sp = side_position(f, u, v);
        const float along = sp.on_side ? sp.s : u + v;
        const float brush = value_noise_1d(along * 40.0f, static_cast<std::int64_t>(e * 4000.0f), 0x6775u, 0);
        Rgb c = shade(gunmetal, 0.8f + 0.4f * brush + 0.15f * -(gx * LIGHT_X + gy * LIGHT_Y));
        float mark_sd = 1.0f;
        if (sp.on_side) {
            // Graticule ticks, every fifth one long.
            constexpr float STEP = 0.0206f;
            const float mid = 0.5f * (sp.s_lo + sp.s_hi);
            const float k = std::round((sp.s - mid) / STEP);
            if (std::fabs(k * STEP) < 0.5f * (sp.s_hi - sp.s_lo) - 0.01f) {
                const float ds = sp.s - (mid + k * STEP);
                const bool major = static_cast<long>(std::fabs(k)) % 5 == 0;
                const float e_end = major ? 0.078f : 0.054f;
                const float along_sd = std::fmax(0.030f - e, e - e_end);
                mark_sd = std::fmax(std::fabs(ds) - (major ? 0.0021f : 0.0014f), along_sd);
            }
        } else {
            // A screw head at each corner.
            const float cx = u < f.win_l ? f.win_l - 0.055f * 0.70710678f : f.win_r + 0.055f * 0.70710678f;
            const float cy = v < f.win_t ? f.win_t - 0.055f * 0.70710678f : f.win_b + 0.055f * 0.70710678f;
            const float mx = u - cx, my = v - cy;
            const float mr = std::sqrt(mx * mx + my * my);
            if (mr < 0.024f) {
                const float facing = mr > 0.0f ? (mx * LIGHT_X + my * LIGHT_Y) / mr : 0.0f;
                Rgb head = shade(steel, 1.0f + 0.45f * facing * (mr / 0.02f));
                const float slot = std::fabs((mx - my) * 0.70710678f) - 0.0022f;
                head = mix(head, INK, coverage(slot * side_px) * coverage((mr - 0.016f) * side_px));
                c = mix(shade(c, 0.5f), head, coverage((mr - 0.02f) * side_px));
            }
        }
        const float mark = coverage(mark_sd * side_px);
        return mix(c, brass, mark);
    };
    Canvas canvas(f.width, f.height);
    draw_frame(canvas, f, bands, steel, field);
    return canvas;
}

std::expected<void, std::string> write_canvas(const std::string& path, const Canvas& canvas, bool rgb_only) {
    return write_png(path, canvas.width(), canvas.height(), rgb_only,
                     [&](int y, std::uint8_t* out) { canvas.row_bytes(y, rgb_only, out); });
}

// ---------------------------------------------------------------- small images

// The four screw slot angles, radians, one per variant.
constexpr std::array<float, 4> SCREW_SLOT_RAD = {0.35f, 1.20f, 2.05f, 2.75f};

// A gold gradient from the pale top to the deep bottom over `top`..`bottom`.
Rgb gilt_at(float y, float top, float bottom) {
    const float t = clamp01((y - top) / (bottom - top));
    return mix(GOLD_PALE, GOLD * 0.8f, t);
}

}  // namespace

std::expected<void, std::string> write_knob_strip(const std::string& path, KnobFinish finish) {
    const KnobColours colours = knob_colours(finish);
    Canvas frame(KNOB_FRAME_PX, KNOB_FRAME_PX);
    int drawn = -1;
    return write_png(path, KNOB_FRAME_PX, KNOB_FRAME_PX * KNOB_FRAMES, false, [&](int y, std::uint8_t* out) {
        const int index = y / KNOB_FRAME_PX;
        if (index != drawn) {
            draw_knob(frame, static_cast<float>(index) / static_cast<float>(KNOB_FRAMES - 1), colours);
            drawn = index;
        }
        frame.row_bytes(y % KNOB_FRAME_PX, false, out);
    });
}

std::expected<void, std::string> write_brushed_metal(const std::string& path) {
    constexpr int N = 512;
    // Each row is its own stroke of the brush; the noise along a row repeats
    // every 512 pixels, and the rows blur into each other with wrap-around,
    // so the tile joins seamlessly both ways.
    std::vector<float> rows(static_cast<std::size_t>(N) * N);
    for (int y = 0; y < N; ++y) {
        const float row_offset = 0.05f * (hash01(y, 0, 0x726fu) - 0.5f);
        const bool scratched = hash01(y, 1, 0x7363u) < 0.04f;
        for (int x = 0; x < N; ++x) {
            const float fx = static_cast<float>(x);
            float v = 0.56f + row_offset;
            v += 0.10f * (value_noise_1d(fx / 64.0f, y, 0x6231u, N / 64) - 0.5f);
            v += 0.07f * (value_noise_1d(fx / 16.0f, y, 0x6232u, N / 16) - 0.5f);
            v += 0.04f * (value_noise_1d(fx / 4.0f, y, 0x6233u, N / 4) - 0.5f);
            if (scratched) v += 0.09f * value_noise_1d(fx / 128.0f, y, 0x6234u, N / 128);
            rows[static_cast<std::size_t>(y) * N + x] = v;
        }
    }
    Canvas canvas(N, N);
    for (int y = 0; y < N; ++y) {
        const int up = (y + N - 1) % N, down = (y + 1) % N;
        for (int x = 0; x < N; ++x) {
            const float v = 0.25f * rows[static_cast<std::size_t>(up) * N + x] +
                            0.5f * rows[static_cast<std::size_t>(y) * N + x] +
                            0.25f * rows[static_cast<std::size_t>(down) * N + x];
            canvas.over(x, y, {v * 0.98f, v * 0.985f, v}, 1.0f);
        }
    }
    return write_canvas(path, canvas, true);
}

std::expected<void, std::string> write_border_plate(const std::string& path) {
    return write_canvas(path, render_plate_frame(), false);
}

std::expected<void, std::string> write_border_scope(const std::string& path) {
    return write_canvas(path, render_scope_frame(), false);
}

std::expected<void, std::string> write_screw(const std::string& path, int variant) {
    constexpr int N = 96;
    constexpr float C = N * 0.5f, HEAD_R = 43.0f;
    const float psi = SCREW_SLOT_RAD[static_cast<std::size_t>(variant & 3)];
    const float sx = std::cos(psi), sy = std::sin(psi);
    const Rgb dark{0.30f, 0.25f, 0.19f}, light{0.84f, 0.74f, 0.56f};
    Canvas canvas(N, N);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const float px = static_cast<float>(x) + 0.5f - C, py = static_cast<float>(y) + 0.5f - C;
            const float r = std::sqrt(px * px + py * py);
            // Domed head lit from the upper left, with a darker rim.
            const float facing = (px * LIGHT_X + py * LIGHT_Y) / HEAD_R;
            const float hx = px + 15.0f, hy = py + 15.0f;
            const float glint = 0.35f * std::exp(-(hx * hx + hy * hy) / 180.0f);
            Rgb head = mix(dark, light, clamp01(0.5f + 0.45f * facing + glint));
            if (r > HEAD_R - 4.0f) head = shade(head, 0.72f);
            canvas.over(x, y, head, coverage(r - HEAD_R));
            // The slot: dark, its far wall catching a little light.
            const float across = -px * sy + py * sx;
            const float slot_sd = sd_capsule(px, py, -sx * 35.0f, -sy * 35.0f, sx * 35.0f, sy * 35.0f, 4.8f);
            const float wall = smoothstep(-4.8f, 4.8f, across * ((-sy * LIGHT_X + sx * LIGHT_Y) < 0.0f ? 1.0f : -1.0f));
            canvas.over(x, y, shade(dark, 0.15f + 0.5f * wall), coverage(slot_sd) * coverage(r - HEAD_R + 2.0f));
        }
    }
    return write_canvas(path, canvas, false);
}

std::expected<void, std::string> write_brand_symbol(const std::string& path) {
    // The sigil: a double ring around one cycle of a wave, with a point in
    // each of the wave's open halves.
    constexpr int N = 96;
    constexpr float C = N * 0.5f;
    Canvas canvas(N, N);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const float px = static_cast<float>(x) + 0.5f - C, py = static_cast<float>(y) + 0.5f - C;
            const float r = std::sqrt(px * px + py * py);
            float sd = std::fabs(r - 42.0f) - 2.6f;
            sd = std::fmin(sd, std::fabs(r - 34.5f) - 0.9f);
            // One period of a sine, 56 wide, amplitude 13, round ends.
            const float wx = std::clamp(px, -28.0f, 28.0f);
            const float k = 2.0f * PI / 56.0f;
            const float wy = -13.0f * std::sin(k * wx);
            const float slope = -13.0f * k * std::cos(k * wx);
            const float across = (py - wy) / std::sqrt(1.0f + slope * slope);
            const float beyond = std::fabs(px) - 28.0f;
            const float wave = beyond > 0.0f ? std::sqrt(beyond * beyond + (py - wy) * (py - wy)) : std::fabs(across);
            sd = std::fmin(sd, wave - 2.2f);
            const float d1 = std::sqrt((px + 14.0f) * (px + 14.0f) + (py - 13.0f) * (py - 13.0f)) - 3.6f;
            const float d2 = std::sqrt((px - 14.0f) * (px - 14.0f) + (py + 13.0f) * (py + 13.0f)) - 3.6f;
            sd = std::fmin(sd, std::fmin(d1, d2));
            canvas.over(x, y, gilt_at(static_cast<float>(y), 6.0f, 90.0f), coverage(sd));
        }
    }
    return write_canvas(path, canvas, false);
}

std::expected<void, std::string> write_brand_wordmark(const std::string& path, const std::string& cinzel_path) {
    constexpr int W = 560, H = 193;
    constexpr const char* TEXT = "ORVENMARK";
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return std::unexpected("cannot start FreeType");
    const std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> library_owner(library, FT_Done_FreeType);
    FT_Face face = nullptr;
    if (FT_New_Face(library, cinzel_path.c_str(), 0, &face) != 0) return std::unexpected("cannot open " + cinzel_path);

    // Letter-spaced capitals fitted to 500 pixels.
    constexpr float TRACKING_EM = 0.12f;
    const auto line_width = [&](unsigned px) {
        FT_Set_Pixel_Sizes(face, 0, px);
        float width = 0.0f;
        for (const char* p = TEXT; *p; ++p) {
            if (FT_Load_Char(face, static_cast<FT_ULong>(*p), FT_LOAD_DEFAULT) != 0) return -1.0f;
            width += static_cast<float>(face->glyph->advance.x) / 64.0f;
            if (p[1]) width += TRACKING_EM * static_cast<float>(px);
        }
        return width;
    };
    const float reference = line_width(100);
    if (reference <= 0.0f) return std::unexpected("Cinzel lacks a letter of the wordmark");
    const auto px = static_cast<unsigned>(std::fmin(100.0f * 500.0f / reference, 96.0f));
    const float width = line_width(px);
    if (FT_Load_Char(face, 'O', FT_LOAD_DEFAULT) != 0) return std::unexpected("Cinzel lacks O");
    const float cap_px = static_cast<float>(face->glyph->metrics.height) / 64.0f;

    Canvas canvas(W, H);
    const float baseline = 96.0f + 0.5f * cap_px;
    const float cap_top = baseline - cap_px;
    float pen = 0.5f * (static_cast<float>(W) - width);
    for (const char* p = TEXT; *p; ++p) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(*p), FT_LOAD_RENDER) != 0) {
            FT_Done_Face(face);
            return std::unexpected("cannot render the wordmark");
        }
        const FT_GlyphSlot g = face->glyph;
        const int left = static_cast<int>(std::lround(pen)) + g->bitmap_left;
        const int top = static_cast<int>(std::lround(baseline)) - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row) {
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                const float a = static_cast<float>(g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col]) / 255.0f;
                canvas.over(x, y, gilt_at(static_cast<float>(y), cap_top, baseline), a);
            }
        }
        pen += static_cast<float>(g->advance.x) / 64.0f + (p[1] ? TRACKING_EM * static_cast<float>(px) : 0.0f);
    }
    FT_Done_Face(face);

    // A hairline under the letters with a lozenge at its centre and ends.
    const float rule_y = baseline + 26.0f;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
            const float fade = smoothstep(60.0f, 140.0f, fx) * (1.0f - smoothstep(420.0f, 500.0f, fx));
            float sd = std::fabs(fy - rule_y) - 0.9f;
            float a = coverage(sd) * fade;
            for (const float lx : {280.0f, 52.0f, 508.0f}) {
                const float size = lx == 280.0f ? 7.0f : 4.0f;
                sd = (std::fabs(fx - lx) + std::fabs(fy - rule_y)) * 0.70710678f - size * 0.70710678f;
                a = std::fmax(a, coverage(sd));
            }
            canvas.over(x, y, GOLD, a);
        }
    }
    return write_canvas(path, canvas, false);
}

}  // namespace texture_gen
