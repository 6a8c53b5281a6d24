// The view panel's arithmetic, apart from any drawing: where the image,
// its border and the picture sit, the camera, the scope's point count, the
// plate's fit and the exciter's mapping, the plate-rotation drag, the
// modal ruler's modes and axis, the readout's texts and the size slider's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "audio/dsp/gpu_data.h"
#include "cymatics/model/physical_params.h"
#include "gui/painter.h"

namespace gui {

inline constexpr float VIEW_CANVAS_MIN_H = 260.0f;
inline constexpr float VIEW_IMAGE_MIN = 220.0f;
inline constexpr float VIEW_ZOOM_MIN = 0.3f;
inline constexpr float VIEW_ZOOM_MAX = 8.0f;
inline constexpr float VIEW_PITCH_LIMIT = 1.55f;

// The canvas height the panel allocates out of `available` points.
float view_canvas_height(float available);

struct ViewGeometry {
    Rect panel;    // R
    Rect image;    // S
    std::optional<Rect> border;  // F: the plate world with its border image
    Rect picture;  // S': where the plate's picture goes
};

// `border_loaded`: the plate world with "bordo_sfondo" loaded.
ViewGeometry view_geometry(const Rect& panel, bool border_loaded, bool compact);

// P * V * E, column-major.
std::array<float, 16> view_projection(float yaw, float pitch, float zoom, float roll);

// The smoothed scope point count after one frame's partials; silence keeps it.
float next_scope_point_count(float current, std::span<const audio::dsp::Partial> partials, float sample_rate);
// What the renderer gets: truncated, negatives 0.
std::uint32_t scope_point_count_u32(float count);

// The shape the dial and the exciter follow: the vessel's for a liquid,
// else the plate's; codes of 5 or more are circles.
std::uint8_t view_shape(bool liquid, std::uint32_t plate_shape, std::uint32_t container_shape);
// How much the rotated outline shrinks to stay inside the picture.
float plate_fit(std::uint8_t shape, float theta);
inline float plate_aspect(std::uint8_t shape) { return shape == 2 ? 0.75f : 1.0f; }
inline bool polar_shape(std::uint8_t shape) { return shape != 1 && shape != 2; }

// The exciter point (u, v) on screen, and a screen point back on the plate
// (clamped to the plate's allowed area).
ImVec2 exciter_to_screen(ImVec2 uv, std::uint8_t shape, float theta, const Rect& picture);
ImVec2 exciter_from_screen(ImVec2 q, std::uint8_t shape, float theta, const Rect& picture);
// The stored values for a point w under the modulation offsets.
ImVec2 exciter_stored(ImVec2 w, ImVec2 offsets);

// The rotation a drag step adds, in degrees, with `c` the pointer and `p`
// the previous pointer relative to the panel's centre; none within 8 points
// of the centre.
std::optional<float> rotation_drag_step(ImVec2 c, ImVec2 p);
// (current + d) mod 360 in [0, 360).
float wrap_rotation(float current, float d);

// Zoom clamped; pitch clamped; the wheel's zoom (pinch factor, modifier
// wheel) and orbit.
struct Camera {
    float yaw = 0.0f;
    float pitch = 0.0f;
    float zoom = 1.0f;
    float roll = 0.0f;
};
void camera_wheel(Camera& camera, ImVec2 scroll, float zoom_factor, bool zoom_modifier);
void camera_clamp(Camera& camera);

// The modal ruler.
struct RulerMode {
    float f = 0.0f;
    std::uint32_t n = 0;
    std::uint32_t m = 0;
};
std::vector<RulerMode> ruler_modes(const cymatics::PhysicalParams& params, std::uint8_t shape);
// The four rosettes of the plate's border image F, as boxes: top left, top
// right, bottom left, bottom right.
std::array<Rect, 4> border_rosettes(const Rect& border);
// The strip under the image; none when it is 40 points wide or less. With
// the border image it keeps between the two bottom rosettes.
std::optional<Rect> ruler_rect(const Rect& image, const Rect& panel, bool compact,
                               const std::optional<Rect>& border = std::nullopt);
struct RulerAxis {
    float lo = 15.0f;
    float hi = 60.0f;
    float left = 0.0f;
    float right = 0.0f;
    float x(float f) const;
    bool shows(float f) const { return f >= lo && f <= hi; }
};
RulerAxis ruler_axis(float f0, float left, float right);
// Indices of the modes whose tick is drawn (2-point thinning, in range).
std::vector<std::size_t> ruler_ticks(std::span<const RulerMode> modes, const RulerAxis& axis);
// The in-range mode nearest to `x` (the earlier on a tie), and its distance.
std::optional<std::pair<std::size_t, float>> ruler_nearest(std::span<const RulerMode> modes, const RulerAxis& axis,
                                                           float x);
std::string ruler_hover_text(const RulerMode& mode, std::size_t osc);
std::string ruler_idle_text(float f0);

// The readout.
std::string readout_voices(std::uint64_t voices);
std::string readout_levels(float left, float right);
float level_hold_step(float held, float level);

// "m:ss" of a running recording.
std::string record_timer_text(double elapsed_s);

// The limited size slider.
float size_limit(float limit_cm);
std::string view_size_text(float cm, bool imperial);
// The drop target's position of a size row.
float size_drop_position(float value_cm, float limit_cm);

}  // namespace gui
