// The living tuning on the tuning-tables page: the TABVLA VIVA section, the
// two buttons of each inspector row, and the save and no-period popups.
#pragma once

#include <cstddef>
#include <vector>

#include "gui/painter.h"
#include "gui/tuning/viva.h"

namespace gui {

class Context;
class GuiState;

// The "with meta" switch drawn over the section's header row.
void viva_meta_switch(Context& context, GuiState& state, const Rect& header);
void viva_section_body(Context& context, GuiState& state, const std::vector<VivaGroup>& groups);
// 💾 and ✎ at the right end of an inspector row.
void viva_inspector_buttons(Context& context, GuiState& state, const std::vector<VivaGroup>& groups,
                            std::size_t osc, bool row_hovered);
// Both popups, when their states are set; they float above the page.
void viva_popups(Context& context, GuiState& state);

// True when a pointer button went down outside `rect`, or Escape.
bool viva_popup_should_close(Context& context, const Rect& rect);

}  // namespace gui
