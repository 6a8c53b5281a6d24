// The tail of a rendered frame: the global filter, tone and master volume on
// the five lanes, then the chorus, delay and reverb buses. The per-frame entry
// is DspEngine::finish_frame (engine.h); this header holds the lane states
// the engine keeps for it. Audio thread: no allocation, no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/dsp/effect_state.h"

namespace audio::dsp {

// The five lanes of a frame in this order: audio left, right, visual X, Y, Z.
using Lanes = std::array<float, LANES>;
inline constexpr std::size_t LANE_LEFT = 0;
inline constexpr std::size_t LANE_RIGHT = 1;
inline constexpr std::size_t LANE_X = 2;
inline constexpr std::size_t LANE_Y = 3;
inline constexpr std::size_t LANE_Z = 4;

// Values of "filter-kind".
enum class FilterKind : std::uint8_t {
    Lp12 = 0,
    Hp12 = 1,
    Bp12 = 2,
    Lp24 = 3,
    Hp24 = 4,
    Notch = 5,
    Peak12 = 6,
    LadderLp24 = 7,
    Acid18 = 8,
    CombPlus = 9,
    CombMinus = 10,
    Formant = 11,
};
inline constexpr std::uint8_t FILTER_KIND_COUNT = 12;

// The two integrator states of one trapezoidal state-variable stage.
struct SvfPair {
    float s1 = 0.0f;
    float s2 = 0.0f;
};

inline constexpr std::size_t SVF_STAGES = 2;     // the 24 dB kinds cascade two
inline constexpr std::size_t LADDER_STAGES = 4;  // "Acid 18" uses the first three
inline constexpr std::size_t FORMANT_BANDS = 3;

using SvfLanes = std::array<std::array<SvfPair, LANES>, SVF_STAGES>;
using LadderLanes = std::array<std::array<float, LADDER_STAGES>, LANES>;
using FormantLanes = std::array<std::array<SvfPair, FORMANT_BANDS>, LANES>;

// Buffer samples a bypassed delay or reverb bus may zero per frame: their
// lines are wiped a slice at a time, so that a later switch-on finds them
// silent without zeroing megabytes in one sample.
inline constexpr std::size_t WIPE_SAMPLES_PER_FRAME = 1024;

// The chorus tap: the sample `delay_samples` frames before the newest one
// (which sits at `write_index`), linearly interpolated; the delay is clamped
// to 1..n - 4 (NaN as 1) so no read leaves the line.
float chorus_tap(std::span<const float> line, std::size_t write_index, float delay_samples);

}  // namespace audio::dsp
