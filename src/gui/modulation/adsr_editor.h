// The envelope graph of an envelope panel: the shape as a filled curve, the
// running envelope's dot, and six handles that reshape it (three discs for
// the times and the sustain, three diamonds for the curve bends). External
// changes glide over 0.22 s; a drag follows the pointer at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "gui/color.h"
#include "gui/painter.h"

namespace gui {

class Context;

inline constexpr float ADSR_HEIGHT = 84.0f;
inline constexpr float ADSR_MIN_MS = 0.5f;
inline constexpr float ADSR_MAX_MS = 15000.0f;
inline constexpr float ADSR_EASE_S = 0.22f;
inline constexpr float ADSR_HANDLE_BOX = 11.0f;

struct AdsrValues {
    float attack = 10.0f;  // milliseconds
    float decay = 300.0f;
    float sustain = 0.6f;  // level 0..1
    float release = 200.0f;
    float curve_a = 0.0f;  // bend −1..1, 0 linear
    float curve_d = 0.0f;
    float curve_r = 0.0f;
};

// 2 ^ (2.5 × c), c clamped to ±1; the engine bends its segments alike.
float adsr_curve_exponent(float c);
// t ^ exponent, or t itself for |c| < 0.001; t clamped to 0..1.
float adsr_curve_shape(float t, float c);
float adsr_attack_level(float t, float curve_a);
float adsr_decay_level(float t, float curve_d, float sustain);
float adsr_release_level(float t, float curve_r, float sustain);

struct AdsrGeometry {
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    float w = 0.0f, h = 0.0f;
    float wa = 0.0f, wd = 0.0f, wr = 0.0f;  // segment widths; the plateau is 0.16 W
    float xa = 0.0f, xd = 0.0f, xs = 0.0f;  // attack end, decay end, plateau end
    float y(float level) const;
};
// The strip's layout for (eased) times: 0.84 W shared in proportion to
// the square roots of the times, each at least 0.5 ms.
AdsrGeometry adsr_geometry(const Rect& rect, float attack, float decay, float release);
// The start, 22 points per bending segment and the plateau's end.
std::array<ImVec2, 68> adsr_curve_points(const AdsrGeometry& g, const AdsrValues& v);

enum class AdsrHandle : std::uint8_t { Attack, DecaySustain, Release, CurveA, CurveD, CurveR };
inline constexpr std::array<std::string_view, 6> ADSR_HANDLE_KEYS{"a", "ds", "r", "ca", "cd", "cr"};

// Where each handle sits: the times' discs on the geometry, the sustain at
// `sustain`, the diamonds on their segments' midpoints for the curves.
std::array<ImVec2, 6> adsr_handle_points(const AdsrGeometry& g, float sustain, float curve_a, float curve_d,
                                         float curve_r);
// The handle under the pointer: where boxes overlap the later one is on top.
std::optional<AdsrHandle> adsr_handle_at(const std::array<ImVec2, 6>& points, ImVec2 pointer);

// 42 points of movement at speed 1 double (right) or halve (left) a time.
float adsr_time_drag(float time_ms, float dx, float speed);
// One pass of a drag of `handle` by `delta`: times scale by the speed,
// sustain follows dy over the height from `eased_sustain`, curves move by
// dy / 55 (a diamond dragged down always lowers its segment's midpoint).
void adsr_apply_drag(AdsrHandle handle, AdsrValues& values, float eased_sustain, float height, ImVec2 delta,
                     float speed);
// The running envelope's dot for a stage position (none when negative):
// widths and sustain from `g` and `sustain`, bends from `curves`.
std::optional<ImVec2> adsr_live_point(const AdsrGeometry& g, float sustain, const AdsrValues& curves, float position);

// The editor: 84 points high over the available width. The values are
// written only by a drag of the handle that owns them; true while a handle
// is dragged.
bool adsr_editor(Context& context, std::string_view id, float& attack, float& decay, float& sustain, float& release,
                 float& curve_a, float& curve_d, float& curve_r, Color32 colour, std::optional<float> live_position);

}  // namespace gui
