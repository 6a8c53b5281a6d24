/*
 * Holds the built-in tables of named figures, plate modes and beat frequencies, each row pairing
 * display text with its numbers, and builds short display names. cure_name joins a word picked by
 * number, the sign from band_glyph and two formatted frequencies. The tables are constant data,
 * and the band strings in ENTRAIN_POINTS use the spelling that band_glyph compares against.
 */
#include "preset/lore.h"

#include <cstdio>

namespace lore {

// The numbers are the terms of a frequency ratio and have to agree with the text: 2, 3 is the
// fifth, and 1, 2, 3 the octave with the twelfth. A third term is given just for the figures
// described in depth; nullopt marks a flat one.
const std::array<WeaveFigure, 10> WEAVE_FIGURES{{
    {"the circle", "Unison at 90° — the perfect circle; detune turns it into a slowly breathing ellipse.", 1, 1, std::nullopt},
    {"the eight", "The octave — a figure-eight lying on its side; iconic and calm.", 1, 2, std::nullopt},
    {"the knot of the fifth", "The perfect fifth woven in light — three lobes against two, endlessly elegant.", 2, 3, std::nullopt},
    {"the basket", "The fourth — a tighter weave, calm and symmetric.", 3, 4, std::nullopt},
    {"the star weave", "The major sixth — five against three, rich without chaos.", 3, 5, std::nullopt},
    {"the lattice", "The major third — a dense, shimmering lattice.", 4, 5, std::nullopt},
    {"the fine mesh", "The minor third — delicate mesh, best with thin bright lines.", 5, 6, std::nullopt},
    {"the helix knot", "Octave and twelfth braided in depth — the Z axis pulls the eight into a ribbon.", 1, 2, 3},
    {"the celestial braid", "Fifth and major-sixth-of-the-octave in 3D — a rotating braid with real depth.", 2, 3, 5},
    {"the woven sphere", "Three close ratios — the tube wraps a ghostly sphere.", 3, 4, 5},
}};

// The flag splits the table: true rows are polar figures, false rows belong to the square plate.
// In a polar row the first number is half the count of rays, so 3 gives six and 5 gives ten, while
// 0 leaves only circles.
const std::array<ChladniMode, 14> CHLADNI_MODES{{
    {"the cross", "Four quadrants — the simplest polar figure, bold lines.", 2, 1, true},
    {"the trefoil", "Six sand rays — a clean star.", 3, 1, true},
    {"the compass rose", "Eight-fold symmetry — crisp and heraldic.", 4, 1, true},
    {"the star of ten", "Ten rays — fine, jewel-like.", 5, 1, true},
    {"the rosette", "Petals within a ring — the classic 'flower' record.", 3, 2, true},
    {"the mandala", "Two ringed layers of eight — the most mandala-like of the set.", 4, 2, true},
    {"the ripple rings", "Pure concentric circles — meditative, tidal.", 0, 3, true},
    {"the cathedral window", "Twelve-fold rose window.", 6, 2, true},
    {"the gate", "Simple curved diagonals — Chladni's own early plates.", 1, 2, false},
    {"the arches", "Nested arcs across the square.", 1, 3, false},
    {"the woven square", "The degenerate pair curves into a knot — pure Chladni.", 2, 3, false},
    {"the labyrinth", "Dense curved cells — spectacular at high sharpness.", 3, 4, false},
    {"the ladders", "Long curved corridors.", 2, 5, false},
    {"the great weave", "The richest of the curated set — a full woven field.", 3, 5, false},
}};

// Rows run from the lowest frequency to the highest. The band is written out per row, not computed
// from the frequency, so a changed value may need a changed band too.
const std::array<EntrainPoint, 10> ENTRAIN_POINTS{{
    {"deep delta", "delta", "The rhythm of dreamless sleep — glacial, tidal.", 2.0f},
    {"dream gate", "theta", "On the delta–theta border: the hypnagogic doorway.", 4.5f},
    {"deep theta", "theta", "Classic meditation depth — inward, image-rich.", 6.0f},
    {"Schumann resonance", "theta",
     "The Earth's electromagnetic heartbeat — the fundamental resonance of the planet's cavity (Schumann, 1952). The "
     "most beloved frequency in sound-healing practice.",
     7.83f},
    {"alpha rest", "alpha", "The centre of the alpha band — eyes closed, mind quiet.", 10.0f},
    {"alpha bright", "alpha", "Alert calm — relaxed but present.", 12.0f},
    {"Schumann 2nd", "beta", "The second mode of the Earth's cavity.", 14.3f},
    {"focus beta", "beta", "Gentle working focus.", 15.0f},
    {"Schumann 3rd", "beta", "The third Schumann harmonic.", 20.8f},
    {"gamma 40", "gamma", "The most studied gamma point — attention and sensory binding research.", 40.0f},
}};

// The match is exact and case-sensitive: "Alpha" gives the dot, like any unknown band. The view
// refers to a string literal and stays valid for the whole run.
std::string_view band_glyph(std::string_view band) {
    if (band == "delta") return "δ";
    if (band == "theta") return "θ";
    if (band == "alpha") return "α";
    if (band == "gamma") return "γ";
    if (band == "beta") return "β";
    return "·";
}

// The word repeats every six numbers, so 1 and 7 share one; CURE_WORDS must hold at least six. For
// number 7, "theta", 7.83 and 136.1 the result is CURE_WORDS[1] followed by " θ 7.83 · 136".
std::string cure_name(std::uint32_t number, std::string_view band, float beat, double carrier) {
    char numbers[64];
    // snprintf cuts anything beyond 63 bytes and still terminates the text. The decimal sign
    // follows the C locale in force.
    std::snprintf(numbers, sizeof numbers, "%.2f · %.0f", static_cast<double>(beat), carrier);
    return std::string(CURE_WORDS[number % 6]) + " " + std::string(band_glyph(band)) + " " + numbers;
}

}  // namespace lore
