// Small drawing helpers shared by the library's page, dialog and popups.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/color.h"

namespace gui {

class Context;

ImVec4 im_colour(Color32 c);
// A label at `size` points in `colour`, wrapped to the available width.
void library_text(Context& context, std::string_view text, float size, Color32 colour, bool wrap = false);
// A one-line text field bound to `text`.
bool library_text_field(const char* id, std::string& text, float width, const char* hint = nullptr);
// The filled gold button (dark text, size 10.5).
bool filled_button(Context& context, const char* label);

}  // namespace gui
