// What the player's hands change in each factory preset, as its description
// says it, in a form the presets test measures: the preset is played at a
// low and a high velocity, and with the mod wheel at rest and at full, and
// the change named here must be there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace factory_presets {

enum class Change : std::uint8_t {
    Loudness,    // the level
    Brightness,  // the spectrum's centre of gravity
    Timbre,      // the spectrum's shape: a table position, a vowel, a fold, a resonance
    Vibrato,     // how far the pitch moves
    Motion,      // how much the sound moves by itself: an LFO's depth or speed
    Space,       // the tail after the release: reverb or echo
    Width,       // the stereo spread: chorus
    Picture,     // what the field receives: the figure changes, the sound need not
};

struct Hand {
    Change change = Change::Timbre;
    bool rises = true;  // the measure grows with the hand (Timbre, Picture: it differs)
};

struct Hands {
    Hand velocity;
    Hand wheel;
};

// Every factory preset's hands, by preset name, in library order.
const std::vector<std::pair<std::string_view, Hands>>& promised_hands();
std::optional<Hands> hands_of(std::string_view preset);

}  // namespace factory_presets
