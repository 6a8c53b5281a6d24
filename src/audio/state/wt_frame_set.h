// An imported wavetable ready for the engine: up to 64 single-cycle frames,
// each as 20 band-limited levels of 2048 samples, with a harmonic profile.
// The engine builds and plays it; the command ring's messages carry it, so
// it lives here, where both see it.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace audio::state {

inline constexpr std::size_t WT_SAMPLES = 2048;
inline constexpr std::size_t WT_LEVELS = 20;
inline constexpr std::size_t WT_MAX_FRAMES = 64;

struct WtFrameSet {
    std::vector<std::vector<float>> frames;        // each WT_LEVELS x WT_SAMPLES, level 0 richest
    std::vector<std::array<float, 5>> profiles;  // harmonics 1..5 of each frame, largest 1.0
};

}  // namespace audio::state
