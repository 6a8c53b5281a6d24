// The modulation sources as the editor shows them, and the one way every
// panel changes the working routing table: write it, mark it for the host
// sync and the preset's modified mark, and send the whole table once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/color.h"
#include "gui/state/gui_state.h"
#include "lib/modulation/mod_routing.h"

namespace gui {

inline constexpr std::size_t MOD_SOURCE_COUNT = 13;

// "—" and no colour outside 1..13.
std::string_view mod_source_name(std::uint8_t id);
std::optional<Color32> mod_source_colour(std::uint8_t id);
// The source's colour, or the dim ink for an unknown id.
Color32 mod_source_colour_or_dim(std::uint8_t id);

// Marks the working table changed and sends it whole.
void send_routes(GuiState& state, MetaTuningQueue& ring);
// Slot `slot` becomes `route`, then the table is sent.
void set_route(GuiState& state, MetaTuningQueue& ring, std::size_t slot, const modulation::ModRouting& route);

// Slots holding a route to `dest` (any source, enabled or not), ascending.
std::vector<std::size_t> routes_to(const modulation::ModMatrix& matrix, std::uint16_t dest);
// Slots holding a route from `source`, ascending.
std::vector<std::size_t> routes_from(const modulation::ModMatrix& matrix, std::uint8_t source);

enum class DropResult : std::uint8_t { Added, AlreadyRouted, Full };
// A source dropped on a destination: the first free slot takes depth 0.5,
// native polarity, enabled; a full table posts the toast at `now`.
DropResult drop_route(GuiState& state, MetaTuningQueue& ring, std::uint16_t dest, std::uint8_t source, double now);
std::string full_table_text();

// Empties every slot in `slots` and sends the table once (nothing when
// `slots` is empty).
void remove_routes(GuiState& state, MetaTuningQueue& ring, std::span<const std::size_t> slots);

// Native → mirror → unipolar → native; a stored value above 2 steps on by
// the same rule.
std::uint8_t next_polarity(std::uint8_t pol);

}  // namespace gui
