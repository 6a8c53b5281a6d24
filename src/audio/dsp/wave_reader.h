// Reading waves from their band-limited ladders: the level a playback
// frequency allows, cubic interpolation within a cycle, the cross-fade towards
// the richer level, frame morphing of imported tables, the noise wave and the
// 6 ms fade of a wave change. Audio thread: nothing here allocates or locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "audio/dsp/wavetable_set.h"
#include "audio/dsp/wt_frame_set.h"

namespace audio::dsp {

inline constexpr std::size_t MIP_SET_SAMPLES = WT_LEVELS * WT_SAMPLES;
inline constexpr std::size_t IMPORT_SLOTS = WAVE_SLOTS - BUILTIN_WAVES;  // wave ids 4..7
inline constexpr std::uint32_t FIRST_IMPORT_WAVE = 4;
inline constexpr std::uint32_t WAVE_NOISE = 8;
inline constexpr std::uint64_t NOISE_RNG_SEED = 1311768467463790320ULL;
// LFO tables are read as if played at 30 Hz: fast enough sweeps stay clean.
inline constexpr double LFO_READ_HZ = 30.0;

// 20 levels of one 2048-sample cycle, level 0 (richest) first.
using MipSet = std::span<const float, MIP_SET_SAMPLES>;
using ImportSlotSets = std::span<const std::unique_ptr<WtFrameSet>, IMPORT_SLOTS>;

// The level a voice reads and how far it fades towards the next richer one.
struct MipChoice {
    std::size_t level = 0;
    float richer_weight = 0.0f;  // 0..1 share of level - 1
};

// From the harmonics that fit below half the sample rate at `freq_hz`: a
// frequency of 0 gives level 0 without a fade, a negative (or NaN) one level 19.
// `guess`, a level chosen before (a frequency seldom moves far), is tried
// first; the choice is the same whatever the guess.
MipChoice choose_mip_level(double freq_hz, double sample_rate_hz, std::size_t guess = WT_LEVELS);

// What choose_mip_level compares the harmonics that fit (h, at least 1) with
// for `level`: the level holds while lo <= h < hi (hi infinite for level 0),
// and for h above fade_start its richer weight is (h - fade_start) /
// fade_span clamped to 0..1 (fade_start infinite for level 0).
struct MipBounds {
    double lo = 0.0;
    double hi = 0.0;
    double fade_start = 0.0;
    double fade_span = 0.0;
};
MipBounds mip_bounds(std::size_t level);

// One sample of the wave at `phase` (cycles; only its floor-based fractional
// part counts, so phases below 0 wrap to the end of the cycle).
float read_mipset_bandlimited(MipSet mip, double phase, double freq_hz, double sample_rate_hz);
// The same with the level already chosen for the frequency: a voice whose
// frequency stands still keeps its choice instead of making it every sample.
float read_mipset_at(MipSet mip, double phase, const MipChoice& choice);

// The noise wave: one step of the 64-bit xorshift (13, 7, 17) per read,
// scaled to -1..1.
float noise_sample(std::uint64_t& noise_rng);

// An imported table morphed by `position` (clamped to 0..1) between its two
// neighbouring frames; a one-frame table ignores the position. Nothing when
// the set holds no frame.
std::optional<float> read_frame_set(const WtFrameSet& set, float position, double phase, double freq_hz,
                                    double sample_rate_hz);

// An LFO in wavetable mode; nothing without a table, so the LFO's own shape stays.
std::optional<float> read_lfo_wave(const WtFrameSet* set, float morph, double phase, double sample_rate_hz);

// What an oscillator voice reads from: the built-in slots, the imported sets
// of waves 4..7, and the noise state shared by all noise voices.
struct OscWaveSources {
    const WavetableSet& wave_set;
    ImportSlotSets wave_slot_sets;
    std::uint64_t& noise_rng;
};

// Wave `wave` of an oscillator: 0..3 built in, 4..7 the imported set of that
// slot (or the silent built-in slot when none is installed), 8 noise, and
// any other id built-in slot 7.
float read_osc_wave(OscWaveSources& sources, std::uint32_t wave, float wt_pos_smoothed, double phase,
                    double freq_hz, double sample_rate_hz);
// The same with the level chosen for the frequency.
float read_osc_wave_at(OscWaveSources& sources, std::uint32_t wave, float wt_pos_smoothed, double phase,
                       const MipChoice& choice);

// A voice instance's wave-change fade; a new instance starts complete.
struct WaveChange {
    std::uint32_t wave_current = 0;
    std::uint32_t wave_previous = 0;
    float wave_fade = 1.0f;  // 0..1
};

// Once per frame, before the unison voices read: a new configured wave starts
// the fade from the current one, and a running fade grows by 1/(6 ms).
void follow_wave_change(WaveChange& change, std::uint32_t configured_wave, double sample_rate_hz);

// The voice's sample: the current wave, equal-power faded in over the
// previous one while the fade runs.
float read_voice_wave(OscWaveSources& sources, const WaveChange& change, float wt_pos_smoothed, double phase,
                      double freq_hz, double sample_rate_hz);
// The same with the level chosen for the frequency.
float read_voice_wave_at(OscWaveSources& sources, const WaveChange& change, float wt_pos_smoothed, double phase,
                         const MipChoice& choice);

}  // namespace audio::dsp
