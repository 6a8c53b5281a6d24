// The "Missing package content" dialog: one row per missing package with a
// link to its page on the maker's site, "Load anyway" and "Cancel".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gui/presets/missing_handover.h"

namespace params {
class TesseluneParams;
}

namespace gui {

class Context;

// The maker's page of a package: the id percent-encoded outside the
// unreserved characters, so no id can change the address's shape.
std::string pack_page_url(std::string_view id);
// One package's row: its missing entries' names in list order, " · " between.
std::string missing_names_line(const std::vector<std::string>& names);

// Draws the dialog for this frame and records the user's answer in `inputs`
// (Escape, a click beside it or its close box count as "Cancel"). Links
// open at once, through the https-only opener.
void missing_content_modal(Context& context, MissingDialogInputs& inputs);

// The frame's hand-over with this dialog, writing into the plug-in's state.
void missing_content_frame_step(Context& context, GuiState& state, params::TesseluneParams& params);

}  // namespace gui
