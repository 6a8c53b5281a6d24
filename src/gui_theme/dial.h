// The instrument's frame around the visual field: the golden dial that
// follows the plate's outline (with the ring text of round plates) and the
// metal bezel with its four screws.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "gui/painter.h"

namespace gui_theme {

// Plate shapes: 0 circle, 1 square, 2 rectangle, 3 hexagon, 4 triangle.
void golden_dial(gui::Painter& painter, std::uint8_t shape, float cx, float cy, float half_size, float intensity,
                 float aspect, float rotation, float scale, float reveal);
ImVec2 dial_perimeter_point(std::uint8_t shape, float cx, float cy, float half_size, float aspect, float rotation,
                            float scale, float t);
// Sutherland–Hodgman against |x|, |y| ≤ h.
std::vector<ImVec2> clip_poly_to_square(const std::vector<ImVec2>& points, float h);
void instrument_bezel(gui::Painter& painter, const gui::Rect& view, float glow);

// The screw variant (0..3) and slot angle at a screw centre.
int screw_variant(ImVec2 centre);
float screw_slot_angle(ImVec2 centre);

// The ring text and one character's fixed random numbers.
inline constexpr const char* DIAL_RING_TEXT = "· SPECVLVM · SONVS IN FORMAM · CONSONANTIA ·";
// How much of character `i` shows at `reveal` (0 hidden .. 1 settled).
float dial_char_presence(std::uint32_t i, float reveal);

}  // namespace gui_theme
