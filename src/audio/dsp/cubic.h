// The four-point interpolation every wave reader uses, shared so the batch
// reader and the one-voice reader give the same bits.
#pragma once

#include <cstddef>

namespace audio::dsp {

// Four-point Catmull-Rom between level[i] and level[i + 1] of a 2048-sample
// cycle, indices wrapping.
inline float cubic_at(const float* level, std::size_t i, float t) {
    constexpr std::size_t MASK = 2047;
    const float x0 = level[(i - 1) & MASK];
    const float x1 = level[i & MASK];
    const float x2 = level[(i + 1) & MASK];
    const float x3 = level[(i + 2) & MASK];
    const float c1 = 0.5f * (x2 - x0);
    const float c2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
    const float c3 = 1.5f * (x1 - x2) + 0.5f * (x3 - x0);
    return ((c3 * t + c2) * t + c1) * t + x1;
}

}  // namespace audio::dsp
