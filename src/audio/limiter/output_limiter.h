// The stereo look-ahead peak limiter at the very end of the signal path: keeps
// the output under -0.3 dBFS without clicks, with a constant delay of L - 1 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio::limiter {

// Ring capacity and the largest look-ahead in frames.
inline constexpr std::size_t MAX_LOOKAHEAD = 1024;

// The single-precision value nearest to 10^(-0.3/20): -0.3 dBFS.
inline constexpr float CEILING = 0.96605086f;

struct Frame {
    float left = 0.0f;
    float right = 0.0f;
};

class OutputLimiter {
public:
    // Allocates the five rings at full size once; the state is that of a
    // 44,100 Hz prepare with limiting on.
    OutputLimiter();

    // Main thread, before audio starts. Rates below 1 Hz (and NaN) count as 1 Hz.
    // Restarts the delay and the smoothing; allocates nothing.
    void prepare(float sample_rate_hz);

    // The host's reset: clears the delay and the smoothing, keeps the rate,
    // the look-ahead and `enabled`. Safe on the audio thread.
    void reset();

    // Audio thread: no allocation, no lock, no I/O. Returns the frame given
    // L - 1 calls earlier (the same frame when L is 1), limited.
    Frame process(float left, float right);

    // Audio thread, once after each block of `frames`: turns `min_gain` into
    // the readout, which jumps up at once and falls at most 30 dB per second.
    void update_gain_reduction(std::size_t frames);

    // Look-ahead L in frames, 1 to 1024; the host sees L - 1 frames of latency.
    std::size_t lookahead() const { return lookahead_; }

    // Set by the block processing from the host parameter before each block.
    bool enabled = true;
    // Lowest gain applied since the block processing last read it.
    float min_gain = 1.0f;
    // Gain-reduction readout in dB, never negative.
    float gain_reduction_db = 0.0f;
    // Rate of the last prepare, after raising it to at least 1 Hz.
    float sample_rate = 44'100.0f;

private:
    // The delay rings, the on/off fade and the clipping, after the gain
    // smoothing has given its window average.
    Frame finish_frame(float left, float right, float average);

    std::unique_ptr<float[]> delay_left_;
    std::unique_ptr<float[]> delay_right_;
    // Sliding-minimum candidates: gains rise strictly from min_head_ onwards,
    // so the oldest live one is the window minimum.
    std::unique_ptr<float[]> min_gains_;
    std::unique_ptr<std::uint64_t[]> min_stamps_;
    // The last L smoothed gains; only the first L entries are in use.
    std::unique_ptr<float[]> smooth_window_;

    std::size_t lookahead_ = 88;
    std::size_t min_head_ = 0;
    std::size_t min_len_ = 0;
    std::uint64_t sample_index_ = 0;
    double envelope_ = 1.0;
    double release_coef_ = 0.0;
    // Running sum of the window in use, set back to exactly L whenever it holds
    // only 1.0, so quiet audio passes with a gain of exactly 1 and never drifts.
    double window_sum_ = 88.0;
    std::size_t window_below_one_ = 0;
    std::size_t window_pos_ = 0;  // shared by the delay rings and the window
    float blend_ = 1.0f;          // 0 = passing, 1 = limiting
    float blend_coef_ = 0.0f;
};

}  // namespace audio::limiter
