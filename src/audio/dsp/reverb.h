// The stereo reverb: pre-delay, input diffusion, two banks of damped feedback
// combs, slowly moving allpass chains, a low cut and the wet/dry mix.
#pragma once

#include <cstddef>
#include <vector>

#include "audio/dsp/effect_state.h"
#include "audio/dsp/mod_params.h"

namespace audio::dsp {

// The sample `delay_samples` behind `write_index` in a circular line, linearly
// interpolated between the two neighbouring samples. The position is taken
// modulo the line's length, so it never reads outside; an empty line reads 0.
float read_behind(const std::vector<float>& line, std::size_t write_index, double delay_samples);

// One allpass stage read `delay_samples` behind its write index (linearly
// interpolated, so the delay may be fractional and may move): the line takes
// input + 0.5 x read, the stage returns read - input. The delay must stay
// below the line's length minus one. Shared by the reverb and the delay's
// diffusion. Audio thread.
float allpass_process(ReverbAllpass& ap, float input, float delay_samples);

// The moving stages' offsets of one frame, kept with the phase and depth
// they were worked out for, so that the buses of a frame, which move in step,
// share their sines. Lives for one frame.
struct ReverbMotion {
    bool is_set = false;
    float phase = 0.0f;
    float depth = 0.0f;
    float offsets[4] = {};  // left and right of the first stage, then of the second
};

// One sample of one reverb bus. The caller passes the reverb fields of the
// block's parameters with `mix` replaced by its smoothed mix, and the input
// pair; the result already holds the dry signal (mix 0 returns the input
// exactly). A reverb that was never sized passes its input through.
// `motion`, where given, is shared by the frame's buses.
// Audio thread, no allocation.
StereoFrame reverb_process(ReverbState& r, const ReverbParams& p, float in_l, float in_r,
                           ReverbMotion* motion = nullptr);

}  // namespace audio::dsp
