// The on-screen key strip: 128 keys under a string band that marks the keys
// with a META override. It plays preview notes, selects the META key,
// completes KEY DETECT, offers a menu on the marks and on the keys, and can
// show the hovered key's sounding frequencies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/state/command_ring.h"
#include "audio/state/tesselune_state.h"

namespace gui {

class Context;
class GuiState;

// Key width for a strip `w` points wide: w / 128, at least 13.
float strip_key_width(float w);
// The velocity of a press at `pointer_y` on keys from `y_top`, `h` high;
// 1 without a pointer.
float strip_velocity(std::optional<float> pointer_y, float y_top, float h);

// One note the strip sends, in ascending key order within a frame.
struct StripNote {
    std::uint8_t key = 0;
    bool on = false;
    bool operator==(const StripNote&) const = default;
};
// The notes of one frame: the key under a held pointer sounds, every other
// key the strip holds is released.
std::vector<StripNote> strip_transitions(const std::array<bool, 128>& struck, bool held_on,
                                         std::optional<std::uint8_t> under);

// The hovered key's read-out lines.
struct HoverReadout {
    std::string line1;
    std::string line2;
    bool has_override = false;
};
HoverReadout hover_readout(const audio::state::TesseluneState& engine, std::uint8_t key);

// Releases every key the strip holds (FIXED switched on, the window going
// away); a note-off the full ring refuses is owed and sent again later.
void release_strip_keys(GuiState& state, audio::state::MetaTuningQueue& ring);
// Once a frame: owed note-offs again; under FIXED the strip holds nothing.
void strip_upkeep(GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode);

// One frame of the strip, `w` wide with keys `h` high.
void keyboard_key_strip(Context& context, float w, float h, GuiState& state, audio::state::MetaTuningQueue& ring,
                        bool fixed_mode, bool meta_scope, bool hover_info);

}  // namespace gui
