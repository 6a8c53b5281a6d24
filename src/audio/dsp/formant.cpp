#include "audio/dsp/formant.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace audio::dsp {
namespace {

constexpr std::array<std::array<float, 3>, 5> VOWELS{{
    {650.0f, 1080.0f, 2650.0f},
    {400.0f, 1700.0f, 2600.0f},
    {290.0f, 1870.0f, 2800.0f},
    {400.0f, 800.0f, 2600.0f},
    {350.0f, 600.0f, 2700.0f},
}};
constexpr std::array<float, 3> GAINS{1.0f, 0.63f, 0.35f};
constexpr float LN_20 = 2.9957323f;  // 200 Hz .. 4000 Hz spans the table

}  // namespace

std::array<FormantBand, 3> formant_bands(float f_hz) {
    // fmax turns a NaN ratio into the floor, so NaN reads as the first row.
    const float x = std::clamp(std::log(std::fmax(f_hz / 200.0f, 0.001f)) / LN_20, 0.0f, 1.0f) * 4.0f;
    const std::size_t i = std::min(static_cast<std::size_t>(x), std::size_t{3});
    const float t = x - static_cast<float>(i);
    std::array<FormantBand, 3> out{};
    for (std::size_t b = 0; b < 3; ++b) {
        out[b] = {(1.0f - t) * VOWELS[i][b] + t * VOWELS[i + 1][b], GAINS[b]};
    }
    return out;
}

}  // namespace audio::dsp
