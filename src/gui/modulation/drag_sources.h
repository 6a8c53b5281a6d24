// The two widgets that start a modulation drag, and the drag's payload: one
// byte, the source id, held by ImGui's drag-and-drop state from the drag's
// start until the button is released, whether or not its source is still
// drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/widgets/response.h"

namespace gui {

class Context;

inline constexpr const char* MOD_DRAG_PAYLOAD = "tsl2_mod_source";

// The source of the modulation drag in progress, if any.
std::optional<std::uint8_t> dragged_mod_source();
// Ends the drag in progress (a drop target took it).
void take_mod_drag();

// A 56 × 20 chip for a per-note source (velocity … expression).
Response mod_drag_chip(Context& context, std::string_view label, std::uint8_t source);
// The full-width strip at the foot of an LFO or envelope panel.
Response mod_drag_handle(Context& context, std::uint8_t source);

}  // namespace gui
