// The engine's random numbers: 64-bit linear congruential generators with
// the MMIX constants. Every draw steps the state first, then reads it, so two
// engines fed the same events draw the same values in the same order.
#pragma once

#include <cstdint>

namespace audio::dsp {

inline constexpr std::uint64_t LCG_MULTIPLIER = 6364136223846793005ULL;
inline constexpr std::uint64_t LCG_INCREMENT = 1442695040888963407ULL;

constexpr std::uint64_t lcg_step(std::uint64_t& state) {
    state = state * LCG_MULTIPLIER + LCG_INCREMENT;
    return state;
}

// Uniform in [-1, 1): the top 31 bits scaled by 2^-30.
constexpr float bipolar_draw(std::uint64_t& state) {
    const auto top = static_cast<double>(lcg_step(state) >> 33);
    return static_cast<float>(top * 0x1p-30 - 1.0);
}

// Uniform in [0, 1]: the top 24 bits over 2^24 - 1.
constexpr float unipolar_draw(std::uint64_t& state) {
    const auto top = static_cast<double>(lcg_step(state) >> 40);
    return static_cast<float>(top / 16777215.0);
}

}  // namespace audio::dsp
