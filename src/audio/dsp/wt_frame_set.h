// The engine's names for the imported frame set and its sizes. The type
// lives in audio/state beside the messages that carry it to the engine.
#pragma once

#include "audio/state/wt_frame_set.h"

namespace audio::dsp {

using state::WT_LEVELS;
using state::WT_MAX_FRAMES;
using state::WT_SAMPLES;
using state::WtFrameSet;

}  // namespace audio::dsp
