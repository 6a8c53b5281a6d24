// The master section's level meter and the ornamental rails along the
// window's edges.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/painter.h"

namespace gui {

class Context;

// Fill fraction of a linear peak level: −60 dB empty .. +6 dB full.
float meter_fraction(float level);
// The bar's colour: red strictly above 0.85, dimmed whatever the level.
Color32 meter_colour(float fraction, bool dimmed);
void vmeter(Context& context, std::string_view label, float level, bool dimmed, float height);

// Faint pseudo-handwriting and star ornaments, the same for one rectangle
// and seed on every frame (seed 0 counts as 1).
void draw_marginalia_rail(Painter& painter, const Rect& rect, std::uint32_t seed);

}  // namespace gui
