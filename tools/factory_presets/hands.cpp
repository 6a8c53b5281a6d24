/*
 * Holds the table of what velocity and the mod wheel are promised to change in each factory
 * preset, and looks a preset up in it. Each row pairs a name with two hands, velocity first and
 * wheel second, written with the short constants. The library check reads the table both ways: a
 * design without a row is a fault, and so is a row without a design. Adding, renaming or removing
 * a preset therefore means changing its row here too.
 */
#include "hands.h"

#include <algorithm>

namespace factory_presets {
namespace {

// With only the change given, a hand takes its default of rising. Changing that default in the
// struct would turn round every constant here that doesn't spell out a direction.
constexpr Hand LOUDER{Change::Loudness};
constexpr Hand BRIGHTER{Change::Brightness};
// The same measure as BRIGHTER with the direction reversed. In "Underworld" the two stand side by
// side: a harder stroke brightens the sound and the wheel darkens it.
constexpr Hand DARKER{Change::Brightness, false};
// The rising flag stays at its default here, but for this change it means only that the sound
// differs, not that a value grows.
constexpr Hand TIMBRE{Change::Timbre};
constexpr Hand VIBRATO{Change::Vibrato};
constexpr Hand MOVES_MORE{Change::Motion};
// Used where a hand calms the sound: in "Breathing Choir" velocity adds motion and the wheel takes
// it away.
constexpr Hand MOVES_LESS{Change::Motion, false};
constexpr Hand SPACE{Change::Space};
constexpr Hand WIDER{Change::Width};
// Allowed only for presets of the Field category; the library check reports it on either hand of
// any other preset.
constexpr Hand PICTURE{Change::Picture};

}  // namespace

// The names are views of string literals, which last as long as the program, so callers may keep
// them. The returned reference stays valid too, as the vector is a local static that is never
// changed after it is built.
const std::vector<std::pair<std::string_view, Hands>>& promised_hands() {
    // Built on the first call, and the language makes that first call safe from several threads at
    // once. The order of the two hands in a row matters, because swapping them still compiles:
    // {BRIGHTER, SPACE} promises a brighter sound from velocity and a longer tail from the wheel.
    static const std::vector<std::pair<std::string_view, Hands>> all{
        // Bass
        {"Granite Sub", {BRIGHTER, BRIGHTER}},
        {"Rubber Pluck Bass", {TIMBRE, BRIGHTER}},
        {"Pulse Engine", {BRIGHTER, TIMBRE}},
        {"Fold Growl", {BRIGHTER, TIMBRE}},
        {"Ladder Floor", {BRIGHTER, BRIGHTER}},
        {"FM Knock", {BRIGHTER, BRIGHTER}},
        {"Acid Worm", {TIMBRE, BRIGHTER}},
        {"Sync Stab Bass", {TIMBRE, TIMBRE}},
        {"Deep Drawbar Bass", {BRIGHTER, TIMBRE}},
        {"Vowel Bass", {TIMBRE, TIMBRE}},
        {"Bit Floor", {TIMBRE, BRIGHTER}},
        // Lead
        {"Silver Thread", {BRIGHTER, VIBRATO}},
        {"Sync Scream", {TIMBRE, TIMBRE}},
        {"Glass Whistle", {TIMBRE, VIBRATO}},
        {"Formant Tenor", {TIMBRE, TIMBRE}},
        {"Square Hero", {BRIGHTER, MOVES_MORE}},
        {"FM Brass Lead", {BRIGHTER, BRIGHTER}},
        {"Mono Chime Lead", {BRIGHTER, SPACE}},
        {"Folded Lead", {TIMBRE, TIMBRE}},
        {"Reed Solo", {TIMBRE, VIBRATO}},
        {"Bright Unison Lead", {BRIGHTER, MOVES_MORE}},
        {"Phase Lead", {TIMBRE, TIMBRE}},
        // Pad
        {"Cathedral Air", {TIMBRE, TIMBRE}},
        {"Warm Strings", {BRIGHTER, WIDER}},
        {"Glass Harmonium", {BRIGHTER, MOVES_MORE}},
        {"Slow Bloom", {TIMBRE, TIMBRE}},
        {"Night Choir", {TIMBRE, TIMBRE}},
        {"Polar Drift", {BRIGHTER, MOVES_MORE}},
        {"Velvet Room", {BRIGHTER, WIDER}},
        {"Bronze Halo", {TIMBRE, TIMBRE}},
        {"Soft Pulse Pad", {BRIGHTER, MOVES_MORE}},
        {"Frozen Lake", {BRIGHTER, SPACE}},
        {"Amber Fields", {TIMBRE, TIMBRE}},
        // Keys
        {"Tine Piano", {BRIGHTER, MOVES_MORE}},
        {"Drawbar Organ", {BRIGHTER, MOVES_MORE}},
        {"Felt Upright", {BRIGHTER, SPACE}},
        {"Snap Funk", {BRIGHTER, TIMBRE}},
        {"Glass Tines", {TIMBRE, WIDER}},
        {"Reed Organ", {TIMBRE, TIMBRE}},
        {"Harpsichord Pluck", {BRIGHTER, TIMBRE}},
        {"Marimba Keys", {BRIGHTER, SPACE}},
        {"Digital Piano 84", {TIMBRE, WIDER}},
        {"Toy Celesta", {BRIGHTER, SPACE}},
        // Pluck
        {"Harp Drop", {BRIGHTER, SPACE}},
        {"Nylon Flick", {BRIGHTER, TIMBRE}},
        {"Kalimba Chip", {BRIGHTER, SPACE}},
        {"Synth Pluck Gold", {BRIGHTER, BRIGHTER}},
        {"Vowel Pluck", {TIMBRE, TIMBRE}},
        {"Koto Pick", {BRIGHTER, VIBRATO}},
        {"Pizzicato", {BRIGHTER, SPACE}},
        {"Digital Drip", {TIMBRE, SPACE}},
        {"Comb Pluck", {BRIGHTER, TIMBRE}},
        {"Folk Mandolin", {BRIGHTER, MOVES_MORE}},
        // Bell
        {"Church Bell", {LOUDER, SPACE}},
        {"Glass Mallet", {BRIGHTER, SPACE}},
        {"Tubular Hall", {LOUDER, SPACE}},
        {"FM Vibes", {BRIGHTER, MOVES_MORE}},
        {"Gong Wash", {BRIGHTER, TIMBRE}},
        {"Metal Plate Hit", {BRIGHTER, TIMBRE}},
        {"Music Box", {BRIGHTER, SPACE}},
        {"Bell to Glass", {BRIGHTER, TIMBRE}},
        {"Temple Bowl", {LOUDER, MOVES_MORE}},
        {"Steel Pan", {BRIGHTER, WIDER}},
        // Texture
        {"Slow Tide", {MOVES_MORE, MOVES_MORE}},
        {"Machine Room", {BRIGHTER, MOVES_MORE}},
        {"Wind Harp", {BRIGHTER, BRIGHTER}},
        {"Underworld", {BRIGHTER, DARKER}},
        {"Glass Rain", {LOUDER, MOVES_MORE}},
        {"Breathing Choir", {MOVES_MORE, MOVES_LESS}},
        {"Radio Static", {TIMBRE, BRIGHTER}},
        {"Comb Forest", {BRIGHTER, TIMBRE}},
        {"Twin Bands", {MOVES_MORE, TIMBRE}},
        {"Ember Bed", {MOVES_MORE, BRIGHTER}},
        // FX
        {"Riser Sweep", {BRIGHTER, BRIGHTER}},
        {"Laser Zap", {TIMBRE, SPACE}},
        {"Alarm Siren", {MOVES_MORE, MOVES_MORE}},
        {"Space Drop", {TIMBRE, SPACE}},
        {"Robot Talk", {MOVES_MORE, TIMBRE}},
        {"Underwater Bubbles", {MOVES_MORE, MOVES_MORE}},
        {"Broken Transmission", {MOVES_MORE, MOVES_MORE}},
        {"Thunder Sheet", {BRIGHTER, SPACE}},
        {"Wobble Engine", {MOVES_MORE, MOVES_MORE}},
        {"Tape Stop", {TIMBRE, SPACE}},
        // Microtonal
        {"Nineteen Lights", {BRIGHTER, WIDER}},
        {"Quarter Tone Oud", {BRIGHTER, VIBRATO}},
        {"Septimal Organ", {BRIGHTER, MOVES_MORE}},
        {"Overtone Ladder", {BRIGHTER, TIMBRE}},
        {"Meantone Lute Harpsichord", {BRIGHTER, TIMBRE}},
        {"Well-Tempered Clavier", {BRIGHTER, SPACE}},
        {"Tritave Bells", {LOUDER, SPACE}},
        {"Alpha Glass", {BRIGHTER, TIMBRE}},
        {"Slendro Gamelan", {BRIGHTER, MOVES_MORE}},
        {"Thirty-One Choir", {TIMBRE, TIMBRE}},
        {"Seven Step Marimba", {BRIGHTER, SPACE}},
        {"Twenty-Two Shruti", {TIMBRE, TIMBRE}},
        // Field: the wheel's promises are the picture's
        {"Chladni Steps", {LOUDER, PICTURE}},
        {"Disc Mandala", {BRIGHTER, PICTURE}},
        {"Membrane Bloom", {PICTURE, PICTURE}},
        {"Faraday Waves", {PICTURE, PICTURE}},
        {"Mercury Lattice", {PICTURE, PICTURE}},
        {"Rotating Glass", {BRIGHTER, PICTURE}},
        {"Oil Rings", {PICTURE, PICTURE}},
        {"Hexagon Drum", {PICTURE, PICTURE}},
        {"Exciter Walk", {BRIGHTER, DARKER}},
        {"Milk Crown", {DARKER, TIMBRE}},
        {"Brass Compass", {BRIGHTER, PICTURE}},
    };
    return all;
}

// Finds a preset's hands by its exact name, case and punctuation included, so "Well-Tempered
// Clavier" is found and "Well Tempered Clavier" is not. The result is a copy, independent of the
// table.
std::optional<Hands> hands_of(std::string_view preset) {
    const auto& all = promised_hands();
    // A plain search from the top, enough for a table of this size. Were a name entered twice, the
    // first row would win and the second would never be returned.
    const auto found = std::find_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first == preset; });
    // An unknown name is an ordinary answer, not an error; the library check turns it into a fault
    // text.
    if (found == all.end()) return std::nullopt;
    return found->second;
}

}  // namespace factory_presets
