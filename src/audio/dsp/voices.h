// The frequency an oscillator plays on one key: its tuning table or fixed
// frequency, the follow chain through the other oscillators, and its octave.
// Shared by the voice rendering and the synthesis summary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/dsp/engine.h"

namespace audio::dsp {

// What the frequencies of one key depend on.
struct FreqView {
    const state::OscSet& config;  // the set the key plays
    const std::array<state::TuningTable, OSC_COUNT>& tuning;
    const std::array<FreqOverride, OSC_COUNT>& glides;
    std::size_t key = 0;  // 0..127
    bool is_fixed_mode = false;
    bool is_own_set = false;  // `config` is the key's own settings
};

// The view of `key` as the engine plays it now: the quick set in fixed mode
// or when the key has no settings of its own.
FreqView freq_view(const DspEngine& e, std::size_t key);

// Frequency in hertz of oscillator `osc` (0..3). `visited` holds bit t for
// every oscillator already on the follow chain; a follow target found there
// (or out of range) is not followed, which cuts every cycle. Never fails.
double resolve_freq_v1(const FreqView& view, std::size_t osc, std::uint8_t visited = 0);

}  // namespace audio::dsp
