// The editor's pictograms, stroked in one colour so they follow the theme
// and the hover state: navigation and tool icons, and the glyphs of the
// engine and view modes.
#pragma once

#include <cstdint>

#include "gui/painter.h"

namespace gui {

// Icon numbers: 0 zoom in, 1 zoom out, 2 circular arrow, 3 camera,
// 4 crosshair, 5 folder, 6 compact, 7 leave compact, 8 sand shaker,
// 11 grid, 12 list, 13 keyboard, 14 full screen; anything above 14 draws 4.
void draw_nav_icon(Painter& painter, const Rect& rect, std::uint8_t icon, Color32 color);

// Glyphs: 0 KEYS, 1 FIXED, 2 QUICK, 3 META, 4 CYMATICS, 5 LISSAJOUS;
// anything above 5 draws 3.
void draw_mode_glyph(Painter& painter, std::uint8_t glyph, Color32 color, float x, float y);

}  // namespace gui
