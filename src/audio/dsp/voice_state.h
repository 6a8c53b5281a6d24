// One oscillator instance of one key, and the per-key block of 4 oscillators
// x 3 overlapping instances that the engine allocates once for all 128 keys.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "audio/dsp/unison_batch.h"
#include "audio/dsp/wave_reader.h"

namespace audio::dsp {

inline constexpr std::size_t UNISON_MAX = 7;
inline constexpr std::size_t UNISON_PHASE_SLOTS = 8;
inline constexpr std::size_t INSTANCES_PER_OSC = 3;
inline constexpr double GOLDEN_STEP = 0.61803398875;
inline constexpr double UNSET_F64 = std::numeric_limits<double>::quiet_NaN();
inline constexpr float UNSET_F32 = std::numeric_limits<float>::quiet_NaN();

// What a unison voice's read frequency gives, kept while that frequency and
// the rate stay: the phase step per sample, the taper below half the rate
// and the band-limited level.
struct ReadStep {
    double hz = std::numeric_limits<double>::quiet_NaN();
    double sample_rate_hz = std::numeric_limits<double>::quiet_NaN();
    double step = 0.0;  // cycles per sample
    float taper = 0.0f;
    MipChoice mip;
};

// Everything from outside that the batch path's per-voice settings follow.
struct BatchKey {
    double hz_l = std::numeric_limits<double>::quiet_NaN();
    double hz_r = 0.0;
    double pitch_ratio = 0.0;
    double detune_cents = 0.0;
    double sample_rate_hz = 0.0;
    float smooth_coef = 0.0f;
    float spread = 0.0f;
    std::uint32_t voices = 0;

    bool operator==(const BatchKey&) const = default;
};

struct VoiceState {
    bool active = false;
    std::uint8_t env_stage = 0;  // 0 attack, 1 decay, 2 sustain; release is release_left > 0
    std::uint32_t env_counter = 0;
    std::uint32_t release_left = 0;  // samples; 0 = not releasing
    std::uint32_t choke_left = 0;    // samples; 0 = not choking
    std::uint32_t choke_len = 0;
    float velocity = 0.0f;
    float env_level = 0.0f;
    float env_smoothed = 0.0f;  // amplitude after the 2.5 ms smoothing
    std::array<float, 3> voice_random{};  // per-note draws: detune, gain, envelope times
    std::uint32_t noise_seed = 1;         // xorshift state, kept odd
    // One spare slot past the last voice, never a voice's phase: the batch
    // reader loads and stores whole vectors of four, which the processor
    // forwards from store to load at once.
    alignas(32) std::array<double, UNISON_PHASE_SLOTS> unison_phase{};    // cycles, 0 <= p < 1
    alignas(32) std::array<double, UNISON_PHASE_SLOTS> unison_phase_r{};  // the second set
    // Unset caches make the renderer recompute on first use.
    double freq_cache_hz = std::numeric_limits<double>::quiet_NaN();
    float wt_pos_cache = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t level_cache = std::numeric_limits<std::uint32_t>::max();

    // Rendering state. A NaN left delay marks an instance that has not
    // rendered yet: its first frame sets every smoothed value to its target.
    float voice_drift = 0.0f;  // slow random walk of this instance's pitch
    std::array<double, 2> delay_smoothed{UNSET_F64, UNSET_F64};  // cycles, left and right
    double phase_smoothed = 0.0;                             // cycles
    float wt_pos_smoothed = 0.0f;
    float gain_smoothed = 0.0f;
    float pan_smoothed = 0.0f;
    float spread_smoothed = 0.0f;
    std::array<float, 2> target_gain{};  // weights of the phase offset, left and right
    std::uint32_t wave_current = 0;
    std::uint32_t wave_previous = 0;
    float wave_fade = 1.0f;
    float cents_cache = UNSET_F32;
    double cents_ratio_cache = UNSET_F64;
    std::array<float, UNISON_MAX> voice_fade{};
    std::array<float, UNISON_MAX> voice_pos{};  // -1..1
    std::array<double, UNISON_MAX> detune_cache{UNSET_F64, UNSET_F64, UNSET_F64, UNSET_F64, UNSET_F64, UNSET_F64, UNSET_F64};
    std::array<double, UNISON_MAX> detune_ratio_cache{UNSET_F64, UNSET_F64, UNSET_F64, UNSET_F64,
                                                      UNSET_F64, UNSET_F64, UNSET_F64};
    std::array<float, UNISON_MAX> spread_cache{UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32};
    std::array<float, UNISON_MAX> spread_gain_l{};
    std::array<float, UNISON_MAX> spread_gain_r{};
    // The detune and positions the detune caches were last checked against.
    double detune_key = UNSET_F64;
    std::array<float, UNISON_MAX> detune_pos_key{UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32, UNSET_F32};
    std::array<ReadStep, UNISON_MAX> read_l{};  // per unison voice, left and right frequency
    std::array<ReadStep, UNISON_MAX> read_r{};
    UnisonLanes lanes;  // the batch reader's copy of the voices' settings
    LaneSteps lane_steps;  // what the lanes follow a moving frequency with
    BatchKey batch_key;
    bool batch_settled = false;  // the last batch frame with batch_key moved nothing
    // The last batch frame that went through the voices one by one moved no
    // fade, position, running flag or spread gain: with the same voice count,
    // detune, spread, rate and smoothing only the frequency can move them.
    bool shape_settled = false;
    // The lanes moved without read_l and read_r: those no longer describe them.
    bool read_steps_stale = false;
    bool batch_has_richer = false;
    float batch_norm = 1.0f;  // lanes_norm of the frame batch_settled refers to
    float pan_cache = UNSET_F32;  // pan position 0..1 and its two gains
    float pan_gain_l = 0.0f;
    float pan_gain_r = 0.0f;

    // First phase set: frac(start + 0.61803398875 k), k = 0..6, so unison
    // voices start spread out rather than in phase.
    void spread_phases(double start) {
        for (std::size_t k = 0; k < UNISON_MAX; ++k) {
            const double p = start + GOLDEN_STEP * static_cast<double>(k);
            unison_phase[k] = p - std::trunc(p);
        }
    }
};

// Instance i of oscillator o is `osc[o][i]`.
struct KeySlot {
    std::array<std::array<VoiceState, INSTANCES_PER_OSC>, 4> osc{};
};

}  // namespace audio::dsp
