// The stereo delay: free or tempo-synced time with a right-side offset, read
// modulation, colour filter and diffusion in the loop, saturating feedback,
// freeze, ping-pong, ducking and width. Time changes glide (TAPE, repitch on)
// or wait until the requested time settles and then crossfade (CLEAN).
#pragma once

#include "audio/dsp/effect_state.h"
#include "audio/dsp/mod_params.h"

namespace audio::dsp {

// One sample of one delay bus. The caller passes the delay fields of the
// block's parameters with `mix` replaced by its smoothed mix, the tempo in
// beats per minute (used when `sync` is on), the input pair, and the routed
// modulation of the bus: time in octaves (destination 57), an amount added to
// the feedback (58) and one added to the diffusion (60). The result already
// holds the dry signal (mix 0 returns the input exactly). A delay that was
// never sized passes its input through. Audio thread, no allocation.
StereoFrame delay_process(DelayState& d, const DelayParams& p, float tempo_bpm, float in_l, float in_r,
                          float time_mod_oct, float feedback_mod, float diffusion_mod);

}  // namespace audio::dsp
