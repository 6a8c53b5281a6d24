// Delay lines of the engine's effects: the reverb and the delay (sized for the
// sample rate), the filter's comb lanes and the chorus (fixed sizes).
// Construction and resize allocate (main thread); clear never does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace audio::dsp {

inline constexpr std::size_t LANES = 5;  // audio L/R, visual X/Y, visual Z
inline constexpr std::size_t COMB_LINE_SAMPLES = 8192;
inline constexpr std::size_t CHORUS_LINE_SAMPLES = 4096;
inline constexpr std::size_t REVERB_COMBS = 8;
inline constexpr std::size_t REVERB_ALLPASSES = 4;
inline constexpr std::size_t DELAY_ALLPASSES = 4;
// Below this the effects are sized as for it.
inline constexpr float EFFECT_MIN_RATE_HZ = 8000.0f;

// One stereo sample out of the delay or the reverb.
struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

struct ReverbComb {
    std::vector<float> line;  // its length is the comb's delay
    std::size_t index = 0;
    float damp_state = 0.0f;
};

struct ReverbAllpass {
    std::vector<float> line;
    std::size_t index = 0;
    float delay_samples = 0.0f;  // nominal; the line has room for modulation past it
    // Where a stage that does not move reads, behind the write index, kept
    // with the delay and the line's length it was worked out for (a
    // length of 0: not yet).
    float fixed_key = 0.0f;
    std::size_t fixed_key_length = 0;
    std::size_t fixed_back = 0;
    float fixed_share = 0.0f;
};

struct ReverbState {
    std::array<ReverbComb, REVERB_COMBS> comb_l;
    std::array<ReverbComb, REVERB_COMBS> comb_r;
    std::array<ReverbAllpass, REVERB_ALLPASSES> allpass_l;
    std::array<ReverbAllpass, REVERB_ALLPASSES> allpass_r;
    std::array<ReverbAllpass, 2> diffusion;
    std::vector<float> predelay_l;
    std::vector<float> predelay_r;
    std::size_t predelay_index = 0;
    float predelay_smoothed = 0.0f;  // samples
    // Negative until the first block sets it, so that block jumps to its
    // values instead of gliding from nothing.
    float feedback_smoothed = -1.0f;
    float damp_smoothed = 0.0f;
    float move_phase = 0.0f;  // cycles, 0..1; keeps running across clears
    float lowcut_l = 0.0f;    // one-pole low-pass states the low cut subtracts
    float lowcut_r = 0.0f;
    float sample_rate = 44'100.0f;  // the rate the lines were sized for, at least 8000
    // Coefficients kept with the values they were made from (NaN: not yet):
    // the smoothing follows the rate, the low cut its frequency.
    float smooth_rate = std::numeric_limits<float>::quiet_NaN();
    float smooth_coef = 0.0f;
    float lowcut_key_hz = std::numeric_limits<float>::quiet_NaN();
    float lowcut_coef = 0.0f;
    // Slice clearing (clear_slice): samples already zeroed, and whether the
    // whole state is silent since the last process call.
    std::size_t clear_done = 0;
    bool is_clean = true;
    // Every line and filter state holds +0 since the last clear: a +0 input
    // then leaves them so, and the lines need not run.
    bool is_silent = true;

    // Sized for 44.1 kHz.
    ReverbState();

    // New zeroed lines for `sample_rate_hz` replace the old ones; the state
    // starts over as at construction. Main thread.
    void resize(float sample_rate_hz);
    // Silences the tail: zero lines, indices and filter states; the next call
    // jumps to its feedback and damping. Audio thread.
    void clear();
};

struct DelayState {
    std::vector<float> line_l;  // a little over 3 s each
    std::vector<float> line_r;
    std::array<ReverbAllpass, DELAY_ALLPASSES> diffusion;
    std::size_t write_index = 0;
    std::array<float, 2> color_l{};  // state-variable filter integrators
    std::array<float, 2> color_r{};
    // Current read times, samples behind the write index. Double: a slow TAPE
    // glide moves them by less than a float step at these magnitudes.
    double read_l = 0.0;
    double read_r = 0.0;
    // CLEAN time changes: a crossfade from the current to the target times.
    float xfade_target_l = 0.0f;
    float xfade_target_r = 0.0f;
    float xfade_pos = 0.0f;    // 0..1
    float xfade_shape = 0.0f;  // 0 linear .. 1 equal power
    bool is_crossfading = false;
    float requested_l = 0.0f;  // last requested times, samples
    float requested_r = 0.0f;
    std::uint32_t settle_count = 0;   // samples since the requested time moved, saturating
    std::uint32_t spacing_count = 0;  // samples since the last crossfade ended, saturating
    float depth_smoothed = 0.0f;      // samples
    float feedback_smoothed = 0.0f;
    float freeze_smoothed = 0.0f;  // 0..1
    std::uint32_t ramp_count = 0;  // input fade-in after a clear
    float mod_phase = 0.0f;        // cycles, 0..1; keeps running across clears
    float duck_env = 0.0f;
    float sample_rate = 44'100.0f;  // the rate the lines were sized for, at least 8000
    // Coefficients kept with the values they were made from (NaN: not yet).
    float coef_rate = std::numeric_limits<float>::quiet_NaN();
    float freeze_coef = 0.0f;
    float feedback_coef = 0.0f;
    float glide_inertia = std::numeric_limits<float>::quiet_NaN();
    float glide_coef = 0.0f;
    float color_key = std::numeric_limits<float>::quiet_NaN();
    float color_rate = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 3> color_coefs{};  // the colour filter's a1, a2, a3
    bool is_color_highpass = false;
    bool is_initialised = false;    // the next call takes the requested times as they are
    // Slice clearing (clear_slice): samples already zeroed, and whether the
    // whole state is silent since the last process call.
    std::size_t clear_done = 0;
    bool is_clean = true;
    // Every line and filter state holds +0 since the last clear: a +0 input
    // then leaves them so, and the lines need not run.
    bool is_silent = true;

    // Sized for 44.1 kHz.
    DelayState();

    // New zeroed lines for `sample_rate_hz` replace the old ones. Main thread.
    void resize(float sample_rate_hz);
    // Silences the tail: zero lines and filters, positions and smoothed values
    // reset, input fade-in restarted; the next call takes its times as they
    // are. Audio thread, but it touches megabytes: prefer clear_slice.
    void clear();
};

// Clearing spread over several calls, for an effect that is faded out and
// bypassed: zeroes at most `max_samples` more buffer samples and, once every
// buffer is zero, resets the rest as clear() does. Returns true when the
// state is as clear() leaves it; after that further calls cost nothing until
// the next process call dirties the state again. A process call in the middle
// of a clearing restarts it. Audio thread, no allocation.
bool clear_slice(ReverbState& r, std::size_t max_samples);
bool clear_slice(DelayState& d, std::size_t max_samples);

// One lane's feedback comb of the global filter, independent of the rate.
struct CombState {
    std::vector<float> line;
    std::size_t write_index = 0;

    CombState();
    void clear();
};

struct ChorusState {
    std::array<std::vector<float>, LANES> lines;  // same length at every rate
    std::size_t write_index = 0;
    std::uint64_t fill_count = 0;  // samples written since clear, saturating
    float lfo_phase = 0.0f;        // cycles, 0..1

    ChorusState();
    // Zero lines, write index and fill count; the LFO keeps running.
    void clear();
};

}  // namespace audio::dsp
