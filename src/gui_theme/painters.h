// The small painters of the engraved, instrument-like finish: the plaque
// behind the side panels, panel headers, book tabs, hairlines, the view's
// inner shadow and vignette, the motto under it and the researcher's notes
// in its margins. Stateless; colours from the active palette.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/painter.h"

namespace gui {
class Context;
}

namespace gui_theme {

// The plaque over `rect`; the brushed metal shows when its texture id is in
// the context's memory under gui::brushed_metal_key().
void draw_plaque(gui::Painter& painter, const gui::Rect& rect);

// These take the current ImGui window as their area and reserve their row
// at its cursor.
// A 30-high row across the available width with `title` and its ornaments.
void panel_header(gui::Context& context, std::string_view title, gui::Color32 color);
// One book tab; true when it was clicked.
bool codex_tab(gui::Context& context, std::string_view label, bool selected);
// A 9-high row across the available width with a separator.
void hairline(gui::Context& context);

void inner_shadow(gui::Painter& painter, const gui::Rect& rect);
// Darkens towards the edges of `rect`: `start` and `width` in units of the
// half-size (0 = centre, 1 = edge), `roundness` 0 = box-shaped .. 1 = round.
void vignette(gui::Painter& painter, const gui::Rect& rect, std::uint8_t strength, float start, float width,
              float roundness);
// The motto centred on (x, y).
void engraved_motto(gui::Painter& painter, float x, float y);
// Notes and floating motes in the margins between `outer` (the central
// panel) and `inner` (the view grown by 16).
void researcher_notes(gui::Painter& painter, const gui::Rect& outer, const gui::Rect& inner, double time_s);

}  // namespace gui_theme
