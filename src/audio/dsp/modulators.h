// Per-sample building blocks of the engine: the global envelopes' stage
// machine and the global filter's feedback comb. Audio thread, no allocation.
#pragma once

#include "audio/dsp/effect_state.h"
#include "audio/dsp/envelope.h"

namespace audio::dsp {

// Advances the envelope by one sample and returns its new level. A stage of
// 0 samples counts as 1; a curve within +-0.001 of zero gives a straight line.
float tick_global_env(GlobalEnv& env, const EnvTiming& timing);

// Restarts the attack from the current level (note-on, fixed mode on); the
// level itself does not jump.
void start_attack(GlobalEnv& env);

// Falls from the current level; ignored while idle or already releasing.
void start_release(GlobalEnv& env);

// One sample through the comb: input plus `feedback` times the line read
// `delay_samples` back (linearly interpolated, clamped to 2..length - 2, NaN
// as 2) goes into the line, and comes out scaled by 1 - 0.35 |feedback|.
// A line shorter than 4 samples passes the input through.
float comb_process(CombState& comb, float x, float delay_samples, float feedback);

}  // namespace audio::dsp
