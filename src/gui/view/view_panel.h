// The central view panel: the live visual field on its renderer thread, the
// canvas's gestures and buttons, the ornaments, the modal ruler, the exciter
// handle and the readout; above it the header and drawers, or in the
// plate-only presentation the compact overlay.
#pragma once

#include <filesystem>

#include "gui/painter.h"
#include "gui/view/view_state.h"

namespace gui {

class Context;
class GuiState;

inline constexpr const char* VIEW_TITLE = "Dudadudi \u00B7 Visual Core";
// After the field last moved, frames keep coming this long so that the
// sand settles and the trails fade.
inline constexpr double VIEW_SETTLE_S = 3.0;

// One pass of the panel over `area` (the centre region, or the whole window
// with `compact`).
void render_center_panel(Context& context, const Rect& area, GuiState& state, const ViewShared& shared, bool compact);

// A preset just written: its thumbnail is made from the next picture.
void queue_preset_thumbnail(GuiState& state, const std::filesystem::path& path);

// A SNAPSHOT click: a photo of the next picture, or of a later one when a
// photo is still waiting.
void request_photo(GuiState& state);

ViewPanelState& view_panel_state(GuiState& state);

}  // namespace gui
