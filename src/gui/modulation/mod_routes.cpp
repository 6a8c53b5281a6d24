/*
 * Looks up the name and colour of a modulation source and edits the working routing table,
 * `state.engine.mod_matrix`. Source 0 marks an empty slot. The queries return slot numbers that
 * the removal takes back, and a removed route is blanked in place, so the other slot numbers stay
 * valid. Edits write their slots first and then go through `send_routes`.
 */
#include "gui/modulation/mod_routes.h"

#include <array>
#include <cstdio>
#include <utility>

#include "audio/state/command_ring.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

struct SourceEntry {
    std::string_view name;
    Color32 colour;
};
// Ordered by source id, with entry 0 holding id 1. The labels do not follow that order: ENV 2 to
// ENV 4 are ids 4 to 6 and ENV 1 is id 7, the ids `MOD_SOURCE_TABS` uses.
constexpr std::array<SourceEntry, MOD_SOURCE_COUNT> SOURCES{{
    {"LFO 1", Color32::from_rgb(0xE4, 0xBC, 0x5C)},
    {"LFO 2", Color32::from_rgb(0x60, 0xC6, 0xD6)},
    {"LFO 3", Color32::from_rgb(0xAC, 0x84, 0xDC)},
    {"ENV 2", Color32::from_rgb(0x8C, 0xC6, 0x76)},
    {"ENV 3", Color32::from_rgb(0xE6, 0x8E, 0x54)},
    {"ENV 4", Color32::from_rgb(0xDB, 0x78, 0x9E)},
    {"ENV 1", Color32::from_rgb(0xCE, 0xAC, 0x64)},
    {"VELOCITY", Color32::from_rgb(0x78, 0xCD, 0xAA)},
    {"KEYTRACK", Color32::from_rgb(0x6E, 0xAA, 0xDC)},
    {"RANDOM", Color32::from_rgb(0xC8, 0xA0, 0xE6)},
    {"MOD WHEEL", Color32::from_rgb(0xEC, 0xCE, 0x78)},
    {"AFTERTOUCH", Color32::from_rgb(0xE2, 0x80, 0x6E)},
    {"EXPRESSION", Color32::from_rgb(0x84, 0xD6, 0xC4)},
}};

}  // namespace

std::string_view mod_source_name(std::uint8_t id) {
    if (id < 1 || id > MOD_SOURCE_COUNT) return "\u2014";
    return SOURCES[id - 1].name;
}

std::optional<Color32> mod_source_colour(std::uint8_t id) {
    if (id < 1 || id > MOD_SOURCE_COUNT) return std::nullopt;
    return SOURCES[id - 1].colour;
}

Color32 mod_source_colour_or_dim(std::uint8_t id) {
    return mod_source_colour(id).value_or(gui_theme::palette().ink_dim);
}

void send_routes(GuiState& state, MetaTuningQueue& ring) {
    state.sync_pending = true;
    state.preset_modified = true;
    using audio::state::MetaTuningMessage;
    // The message is built from the table as it stands here, so a slot must be written before this
    // call.
    ring.push(MetaTuningMessage{MetaTuningMessage::SetModMatrix{state.engine.mod_matrix}});
}

void set_route(GuiState& state, MetaTuningQueue& ring, std::size_t slot, const modulation::ModRouting& route) {
    if (slot >= state.engine.mod_matrix.size()) return;
    state.engine.mod_matrix[slot] = route;
    send_routes(state, ring);
}

std::vector<std::size_t> routes_to(const modulation::ModMatrix& matrix, std::uint16_t dest) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        // Destination 0 is a real one (`OSC_GAIN_DESTS` starts with it), so only the source tells
        // whether a slot is in use.
        if (matrix[i].source != 0 && matrix[i].dest == dest) out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> routes_from(const modulation::ModMatrix& matrix, std::uint8_t source) {
    std::vector<std::size_t> out;
    // Source 0 would match the empty slots.
    if (source == 0) return out;
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        if (matrix[i].source == source) out.push_back(i);
    }
    return out;
}

std::string full_table_text() {
    char text[96];
    std::snprintf(text, sizeof text, "Modulation matrix full (%zu slots) \u2014 remove a connection first",
                  modulation::ROUTE_COUNT);
    return text;
}

DropResult drop_route(GuiState& state, MetaTuningQueue& ring, std::uint16_t dest, std::uint8_t source, double now) {
    auto& matrix = state.engine.mod_matrix;
    // `enabled` is not tested, so a bypassed route also counts as routed and stays bypassed.
    for (const auto& r : matrix) {
        if (r.source == source && r.dest == dest) return DropResult::AlreadyRouted;
    }
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        if (matrix[i].source != 0) continue;
        set_route(state, ring, i, {source, dest, 0.5f, true, modulation::POL_NATIVE});
        return DropResult::Added;
    }
    state.toast = std::pair{now, full_table_text()};
    return DropResult::Full;
}

void remove_routes(GuiState& state, MetaTuningQueue& ring, std::span<const std::size_t> slots) {
    bool any = false;
    for (const std::size_t slot : slots) {
        if (slot >= state.engine.mod_matrix.size()) continue;
        state.engine.mod_matrix[slot] = modulation::ModRouting{};
        any = true;
    }
    // One message covers the whole batch; if each slot was out of range, nothing is marked or
    // sent.
    if (any) send_routes(state, ring);
}

// The sum is an `int`, so 255 does not wrap first: it gives 256 % 3 = 1.
std::uint8_t next_polarity(std::uint8_t pol) { return static_cast<std::uint8_t>((pol + 1) % 3); }

}  // namespace gui
