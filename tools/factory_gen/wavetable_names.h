// Every factory wavetable: its family folder, its name (the file is
// content/<family>/<name>.wav) and its frame count. The generator writes
// exactly these; presets name factory tables by these texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace factory_gen {

// One table to generate. make_wavetable looks the recipe up by `name` alone, so names have to be
// unique across all families, and a name must match its key in recipes() letter for letter, spaces
// and capitals included. The views do not own their text; here they point to string literals,
// which live as long as the program.
struct TableName {
    std::string_view family;
    std::string_view name;
    // Sets how finely the recipe's sweep is divided: 64 frames step the position by 1/63. A single
    // frame gets position 0, and the default of 0 frames makes make_wavetable return an error,
    // since nothing is there to give a peak.
    std::uint32_t frames = 0;  // of 2048 samples each
};

// The size is written out, so it must change together with the list. One entry too many does not
// compile, but one too few leaves an empty entry at the end, whose name has no recipe. A new row
// also needs a recipe of the same name in wavetables.cpp, while moving a row to another family
// leaves its sound unchanged.
inline constexpr std::array<TableName, 73> WAVETABLE_NAMES{{
    {"Basic Shapes", "Sine to Saw", 32},
    {"Basic Shapes", "Sine to Square", 32},
    {"Basic Shapes", "Triangle to Saw", 32},
    {"Basic Shapes", "Saw to Square", 32},
    {"Basic Shapes", "Shape Cycle", 48},
    {"Basic Shapes", "Saw Brightness", 32},

    {"Pulse Width", "Pulse Width Sweep", 64},
    {"Pulse Width", "Soft Pulse Width", 32},
    {"Pulse Width", "Pulse Pair", 32},
    {"Pulse Width", "Saw and Pulse", 32},
    {"Pulse Width", "Trapezoid", 32},
    {"Pulse Width", "Three Level Pulse", 32},

    {"Hard Sync", "Sync Saw", 64},
    {"Hard Sync", "Sync Square", 64},
    {"Hard Sync", "Sync Triangle", 64},
    {"Hard Sync", "Sync Sine", 64},
    {"Hard Sync", "Sync Saw Gentle", 32},
    {"Hard Sync", "Sync Pulse", 64},
    {"Hard Sync", "Sync Saw Faded", 64},

    {"Vocal Formants", "Vowels A E I O U", 64},
    {"Vocal Formants", "Soprano Vowels", 64},
    {"Vocal Formants", "Ah to Ee", 32},
    {"Vocal Formants", "Oh to Ah", 32},
    {"Vocal Formants", "Oo to Ee", 32},
    {"Vocal Formants", "Low Choir Oh Ah", 32},
    {"Vocal Formants", "Throat Shift Ah", 32},
    {"Vocal Formants", "Bright Vowels", 48},

    {"Additive", "Harmonic Build", 64},
    {"Additive", "Odd Harmonic Build", 64},
    {"Additive", "Even Harmonics Rise", 32},
    {"Additive", "Drawbars Jazz", 32},
    {"Additive", "Drawbars Gospel", 32},
    {"Additive", "Drawbars Flutes", 32},
    {"Additive", "Octave Stack", 32},
    {"Additive", "Hollow to Reed", 32},

    {"FM and PM", "FM 1 to 1 Index", 64},
    {"FM and PM", "FM 1 to 2 Index", 64},
    {"FM and PM", "FM 1 to 3 Index", 64},
    {"FM and PM", "FM 2 to 1 Index", 64},
    {"FM and PM", "FM 3 to 2 Index", 64},
    {"FM and PM", "FM 1 to 7 Metallic", 64},
    {"FM and PM", "Feedback Sine to Saw", 32},
    {"FM and PM", "Two Modulators", 64},

    {"Phase Distortion", "PD Saw", 32},
    {"Phase Distortion", "PD Square", 32},
    {"Phase Distortion", "PD Resonance", 64},
    {"Phase Distortion", "Bend Up", 32},
    {"Phase Distortion", "Bend Pinch", 32},

    {"Wavefolding", "Triangle Fold", 64},
    {"Wavefolding", "Soft Fold", 64},
    {"Wavefolding", "Folded Triangle", 64},
    {"Wavefolding", "Tanh Drive", 32},
    {"Wavefolding", "Asymmetric Drive", 32},
    {"Wavefolding", "Chebyshev Sweep", 32},
    {"Wavefolding", "Clipped Saw", 32},

    {"Spectral", "Comb Sweep", 64},
    {"Spectral", "Band Pass Sweep", 64},
    {"Spectral", "Notch Sweep", 64},
    {"Spectral", "Odd to Even", 32},
    {"Spectral", "Twin Bands", 64},
    {"Spectral", "Spectral Drift", 64},

    {"Bells", "Church Bell", 32},
    {"Bells", "Glass Bar", 32},
    {"Bells", "Tubular Chime", 32},
    {"Bells", "Gong Cluster", 32},
    {"Bells", "Metal Plate", 32},
    {"Bells", "Marimba Bar", 32},
    {"Bells", "Bell to Glass", 48},

    {"Digital", "Bit Crush Sine", 64},
    {"Digital", "Bit Crush Saw", 64},
    {"Digital", "Sample Hold Sine", 64},
    {"Digital", "Sample Hold Saw", 64},
    {"Digital", "Stepped Triangle", 32},
}};

}  // namespace factory_gen
