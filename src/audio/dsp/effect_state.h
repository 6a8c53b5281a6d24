// Delay lines of the engine's effects: the reverb and the delay (sized for the
// sample rate), the filter's comb lanes and the chorus (fixed sizes).
// Construction and resize allocate (main thread); clear never does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

struct ReverbComb {
    std::vector<float> line;  // its length is the comb's delay
    std::size_t index = 0;
    float damp_state = 0.0f;
};

struct ReverbAllpass {
    std::vector<float> line;
    std::size_t index = 0;
    float delay_samples = 0.0f;  // nominal; the line has room for modulation past it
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
    // Negative until the first block sets it, so that block jumps to its
    // values instead of gliding from nothing.
    float feedback_smoothed = -1.0f;
    float sample_rate = 44'100.0f;  // the rate the lines were sized for, at least 8000

    // Sized for 44.1 kHz.
    ReverbState();

    // New zeroed lines for `sample_rate_hz` replace the old ones; the state
    // starts over as at construction. Main thread.
    void resize(float sample_rate_hz);
    // Silences the tail: zero lines, indices and filter state. Audio thread.
    void clear();
};

struct DelayState {
    std::vector<float> line_l;  // a little over 3 s each
    std::vector<float> line_r;
    std::array<ReverbAllpass, DELAY_ALLPASSES> diffusion;
    std::size_t write_index = 0;
    float read_l = 0.0f;  // read positions, samples behind the write index
    float read_r = 0.0f;
    float sample_rate = 44'100.0f;  // the rate the lines were sized for, at least 8000

    // Sized for 44.1 kHz.
    DelayState();

    // New zeroed lines for `sample_rate_hz` replace the old ones. Main thread.
    void resize(float sample_rate_hz);
    // Silences the tail: zero lines, indices and read positions. Audio thread.
    void clear();
};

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
