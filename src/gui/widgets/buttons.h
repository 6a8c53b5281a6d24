// The kit's clickable controls: the outline text button, icon buttons, the
// link toggle, the oscillator's power button, the two-position lever and
// the collapse/expand pair of a drawer panel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/color.h"
#include "gui/widgets/response.h"

namespace gui {

class Context;
class GuiState;

struct LeverSide {
    std::string label;
    std::uint8_t glyph = 0;  // draw_mode_glyph number
    Color32 colour;
};

Response outline_button(Context& context, std::string_view text, bool active, Color32 accent);
Response icon_button(Context& context, std::uint8_t icon, const char* hover);
Response remove_icon_button(Context& context);
Response link_toggle(Context& context, bool linked, Color32 accent);
// `id_text` forms the glow's animation id; the glow asks for frames while
// it shows.
Response power_button(Context& context, std::string_view id_text, bool on);
// The side the user chose this pass (true = right) when it differs from the
// current one and is not the locked right side.
std::optional<bool> lever_switch(Context& context, std::string_view id_text, const LeverSide& left,
                                 const LeverSide& right, bool right_selected, bool right_locked);
// The lever's shown thumb position for the raw animation value `a`
// (0 left .. 1 right), overshooting towards the side it moves to.
float lever_eased(float a, bool moving_right);

// Clears (collapse) or sets (expand) `mask`'s bits in the preference
// `drawers_open`; a real change is stored with `save`.
void drawer_all_buttons(Context& context, GuiState& state, std::uint32_t mask);
void drawer_all_buttons(Context& context, std::uint32_t& drawers_open, std::uint32_t mask,
                        const std::function<void()>& save);

}  // namespace gui
