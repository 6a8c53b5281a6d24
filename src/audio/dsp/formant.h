// The vowel table of the formant filter: three (frequency, gain) bands for a
// control frequency, shared by the renderer and the synthesis summary.
#pragma once

#include <array>

namespace audio::dsp {

struct FormantBand {
    float hz = 0.0f;
    float gain = 0.0f;
};

// 200 Hz and below give the first vowel row, 4000 Hz and above the last; in
// between the position runs logarithmically through the five rows.
std::array<FormantBand, 3> formant_bands(float f_hz);

}  // namespace audio::dsp
