// The routes edited per destination (the routing menu a drop target opens)
// and per source (the connections list under each source of the modulation
// page): one row per route with bypass, name, depth, polarity and remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gui/color.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/response.h"

namespace gui {

class Context;

void routing_menu_ui(Context& context, GuiState& state, MetaTuningQueue& ring, std::uint16_t dest,
                     std::span<const std::size_t> routes);
void mod_routing_list(Context& context, GuiState& state, MetaTuningQueue& ring, std::uint8_t source);
// A 14 × 14 switch: true when clicked this pass (the caller flips the flag).
bool routing_power_toggle(Context& context, bool enabled, Color32 colour);

// The polarity button's symbol and hover text; a stored value above 2 reads
// as native.
std::string_view polarity_symbol(std::uint8_t pol);
std::string_view polarity_hover(std::uint8_t pol);

inline constexpr std::string_view NO_CONNECTIONS_TEXT = "No connections \u2014 drag the handle onto a control.";

}  // namespace gui
