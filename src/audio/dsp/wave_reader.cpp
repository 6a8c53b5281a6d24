/*
 * Reads oscillator, LFO and noise samples at a phase. A playback frequency first becomes a
 * MipChoice, a level plus the share of the next richer one; the functions ending in _at take that
 * choice ready-made, and their counterparts make it and pass it on. Every table read ends in
 * read_mipset_at, whether it comes from a built-in slot or from the frames of an imported set. The
 * noise state and the WaveChange belong to the caller, and follow_wave_change must run once per
 * frame before the voice reads that use its fade.
 */
#include "audio/dsp/wave_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "audio/dsp/cubic.h"
#include "audio/dsp/exact_math.h"

namespace audio::dsp {
namespace {

constexpr std::size_t INDEX_MASK = WT_SAMPLES - 1;
constexpr double CYCLE_SAMPLES = static_cast<double>(WT_SAMPLES);
constexpr std::size_t TOP_LEVEL = WT_LEVELS - 1;
// The richer level takes over during the last 35 % of the way from this
// level's harmonic count to the next one's.
constexpr double FADE_START = 0.65;
// At 48 kHz this is 288 samples, so each call of follow_wave_change adds 1/288 to the fade.
constexpr double WAVE_FADE_S = 0.006;
constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;

// Harmonics kept by each level: 1024 x 2^(-L/2) to the nearest integer.
constexpr std::array<std::uint64_t, WT_LEVELS> LADDER{1024, 724, 512, 362, 256, 181, 128, 91, 64, 45,
                                                      32,   23,  16,  11,  8,   6,   4,   3,  2,  1};

// Truncating and saturating: negative and NaN give 0, too large the maximum.
std::uint64_t saturating_u64(double x) {
    // Written as a negated test so that NaN lands here too; converting NaN or an out-of-range
    // double to an integer is undefined behaviour in C++.
    if (!(x > 0.0)) return 0;
    if (x >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// lo below lo, hi above hi, anything else (NaN too) unchanged.
float clamp_passing_nan(float x, float lo, float hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// Half the sample rate divided by the frequency, kept as a fraction because the fade weight needs
// more than the whole count. At 48 kHz, 400 Hz gives 24000 / 400 = 60 harmonics. The floor of 1
// matches the last entry of LADDER, so very high and negative frequencies end at level 19.
double allowed_harmonics(double freq_hz, double sample_rate_hz) {
    // Also -0.0: a standing voice reads the richest level.
    if (freq_hz == 0.0) return std::numeric_limits<double>::infinity();
    return fmax_exact(sample_rate_hz * 0.5 / freq_hz, 1.0);
}

float read_frame(const std::vector<float>& frame, double phase, const MipChoice& choice) {
    // A frame set built elsewhere than build_frame_set could hold short frames.
    if (frame.size() < MIP_SET_SAMPLES) return 0.0f;
    return read_mipset_at(MipSet(frame.data(), MIP_SET_SAMPLES), phase, choice);
}

std::optional<float> read_frame_set_at(const WtFrameSet& set, float position, double phase, const MipChoice& choice) {
    const std::size_t count = set.frames.size();
    if (count == 0) return std::nullopt;
    if (count == 1) return read_frame(set.frames[0], phase, choice);
    const float pos = static_cast<float>(count - 1) * clamp_passing_nan(position, 0.0f, 1.0f);
    // The cap at count - 2 keeps k + 1 a valid frame at position 1. With 5 frames, position 0.6
    // gives pos 2.4, so frame 2 moves 0.4 of the way to frame 3; position 1 gives pos 4 but k 3,
    // and the fraction of 1 yields frame 4.
    const std::size_t k = std::min(static_cast<std::size_t>(saturating_u64(std::floor(pos))), count - 2);
    const float a = read_frame(set.frames[k], phase, choice);
    const float b = read_frame(set.frames[k + 1], phase, choice);
    return a + (b - a) * (pos - static_cast<float>(k));
}

}  // namespace

// At 48 kHz and 400 Hz, 60 harmonics fit: 64 is too many and 45 fits, so the level is 9. Its fade
// starts at 45 + 0.65 x 19 = 57.35, which gives the richer level a weight of (60 - 57.35) / 6.65,
// about 0.4.
MipChoice choose_mip_level(double freq_hz, double sample_rate_hz, std::size_t guess) {
    const double a = allowed_harmonics(freq_hz, sample_rate_hz);
    const std::uint64_t e = saturating_u64(floor_exact(a));
    MipChoice choice{TOP_LEVEL, 0.0f};
    // The first level whose harmonics fit (the last where none does). The
    // ladder falls, so from a guess the way runs one way only: richer while
    // the level before fits too, plainer while this one does not; a moving
    // frequency seldom goes far. Without a guess the walk starts richest.
    std::size_t level = guess < WT_LEVELS ? guess : 0;
    if (e >= LADDER[level]) {
        while (level > 0 && e >= LADDER[level - 1]) --level;
    } else {
        while (level < TOP_LEVEL && e < LADDER[level]) ++level;
    }
    choice.level = level;
    // Level 0 has no richer neighbour, and LADDER[level - 1] would be read out of range. An
    // infinite harmonic count also leaves here, before it can enter the fade arithmetic.
    if (choice.level == 0) return choice;
    const auto h = static_cast<double>(LADDER[choice.level]);
    const auto richer = static_cast<double>(LADDER[choice.level - 1]);
    const double fade_start = h + FADE_START * (richer - h);
    // The weight nears 1 just as the harmonic count reaches the richer level's, where that level
    // takes over with weight 0, so the sound does not jump at the switch.
    if (a > fade_start) {
        choice.richer_weight = static_cast<float>(fmin_exact(fmax_exact((a - fade_start) / (richer - fade_start), 0.0), 1.0));
    }
    return choice;
}

// Lets a caller test whether a choice it holds still stands without walking the ladder. Level 9
// gives lo 45, hi 64, fade_start 57.35 and fade_span 6.65; a level past the end is treated as 19.
// The bounds must stay in step with choose_mip_level, or such a test would disagree with a fresh
// choice.
MipBounds mip_bounds(std::size_t level) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    if (level >= WT_LEVELS) level = TOP_LEVEL;
    const auto h = static_cast<double>(LADDER[level]);
    if (level == 0) return {h, INF, INF, 1.0};
    // The same expressions as choose_mip_level, so the same bits.
    const auto richer = static_cast<double>(LADDER[level - 1]);
    const double fade_start = h + FADE_START * (richer - h);
    return {h, richer, fade_start, richer - fade_start};
}

float read_mipset_bandlimited(MipSet mip, double phase, double freq_hz, double sample_rate_hz) {
    return read_mipset_at(mip, phase, choose_mip_level(freq_hz, sample_rate_hz));
}

// Subtracting the floor wraps the phase, so -0.25 reads at 0.75 of the cycle, sample 1536. Both
// levels are read at the same index and fraction, which keeps them aligned while they blend. A
// choice with a nonzero richer_weight must have a level of at least 1, since level - 1 is read.
float read_mipset_at(MipSet mip, double phase, const MipChoice& choice) {
    const double p = (phase - floor_exact(phase)) * CYCLE_SAMPLES;
    const double whole = floor_exact(p);
    const auto i = static_cast<std::size_t>(saturating_u64(whole));
    const auto t = static_cast<float>(p - whole);
    const float y = cubic_at(mip.data() + choice.level * WT_SAMPLES, i, t);
    if (choice.richer_weight == 0.0f) return y;
    const float richer = cubic_at(mip.data() + (choice.level - 1) * WT_SAMPLES, i, t);
    return y + (richer - y) * choice.richer_weight;
}

float noise_sample(std::uint64_t& noise_rng) {
    noise_rng ^= noise_rng << 13;
    noise_rng ^= noise_rng >> 7;
    noise_rng ^= noise_rng << 17;
    return static_cast<float>(static_cast<double>(noise_rng >> 40) / 8388607.5 - 1.0);
}

std::optional<float> read_frame_set(const WtFrameSet& set, float position, double phase, double freq_hz,
                                    double sample_rate_hz) {
    return read_frame_set_at(set, position, phase, choose_mip_level(freq_hz, sample_rate_hz));
}

// At 48 kHz the fixed 30 Hz allows 800 harmonics, which selects level 1 (724) without a fade,
// since that would begin at 919.
std::optional<float> read_lfo_wave(const WtFrameSet* set, float morph, double phase, double sample_rate_hz) {
    if (set == nullptr) return std::nullopt;
    return read_frame_set(*set, morph, phase, LFO_READ_HZ, sample_rate_hz);
}

float read_osc_wave(OscWaveSources& sources, std::uint32_t wave, float wt_pos_smoothed, double phase,
                    double freq_hz, double sample_rate_hz) {
    // Noise draws no level; the choice is only made for a table.
    if (wave == WAVE_NOISE) return noise_sample(sources.noise_rng);
    return read_osc_wave_at(sources, wave, wt_pos_smoothed, phase, choose_mip_level(freq_hz, sample_rate_hz));
}

float read_osc_wave_at(OscWaveSources& sources, std::uint32_t wave, float wt_pos_smoothed, double phase,
                       const MipChoice& choice) {
    // Noise must be handled before the slot clamp below, which would turn its id 8 into slot 7.
    if (wave == WAVE_NOISE) return noise_sample(sources.noise_rng);
    if (wave >= FIRST_IMPORT_WAVE && wave < FIRST_IMPORT_WAVE + IMPORT_SLOTS) {
        const std::unique_ptr<WtFrameSet>& set = sources.wave_slot_sets[wave - FIRST_IMPORT_WAVE];
        if (set != nullptr) {
            // An installed set without frames returns nothing and falls through to the built-in
            // slot of the same number, just like a missing set.
            if (const std::optional<float> y = read_frame_set_at(*set, wt_pos_smoothed, phase, choice)) return *y;
        }
    }
    const std::size_t slot = std::min<std::size_t>(wave, WAVE_SLOTS - 1);
    return read_mipset_at(sources.wave_set.mip_set(slot), phase, choice);
}

// A change resets the fade and takes its first step in the same call, so the new wave is already
// slightly audible in that frame. An unchanged id never restarts a running fade.
void follow_wave_change(WaveChange& change, std::uint32_t configured_wave, double sample_rate_hz) {
    if (configured_wave != change.wave_current) {
        change.wave_previous = change.wave_current;
        change.wave_current = configured_wave;
        change.wave_fade = 0.0f;
    }
    if (change.wave_fade < 1.0f) {
        // The lower bound of 1 sample keeps the step at 1 or less; with a sample rate of 0 the
        // fade completes at once.
        const double step = 1.0 / std::fmax(WAVE_FADE_S * sample_rate_hz, 1.0);
        change.wave_fade = std::fmin(change.wave_fade + static_cast<float>(step), 1.0f);
    }
}

float read_voice_wave(OscWaveSources& sources, const WaveChange& change, float wt_pos_smoothed, double phase,
                      double freq_hz, double sample_rate_hz) {
    return read_voice_wave_at(sources, change, wt_pos_smoothed, phase, choose_mip_level(freq_hz, sample_rate_hz));
}

float read_voice_wave_at(OscWaveSources& sources, const WaveChange& change, float wt_pos_smoothed, double phase,
                         const MipChoice& choice) {
    const float now = read_osc_wave_at(sources, change.wave_current, wt_pos_smoothed, phase, choice);
    // A complete fade skips the second read, which saves its cost and, if the previous wave was
    // noise, leaves the shared noise state alone.
    if (!(change.wave_fade < 1.0f)) return now;
    const float before = read_osc_wave_at(sources, change.wave_previous, wt_pos_smoothed, phase, choice);
    // Sine and cosine of one angle have squares that sum to 1. Halfway through, both gains are
    // about 0.707, which holds the power steady for unrelated waves.
    const float angle = HALF_PI * change.wave_fade;
    return now * std::sin(angle) + before * std::cos(angle);
}

}  // namespace audio::dsp
