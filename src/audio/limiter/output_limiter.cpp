#include "audio/limiter/output_limiter.h"

#include <algorithm>
#include <cmath>

namespace audio::limiter {
namespace {

constexpr std::size_t RING_MASK = MAX_LOOKAHEAD - 1;
static_assert((MAX_LOOKAHEAD & RING_MASK) == 0, "the candidate ring wraps with a mask");

constexpr float DEFAULT_SAMPLE_RATE_HZ = 44'100.0f;
constexpr float LOOKAHEAD_S = 0.002f;
constexpr double RELEASE_S = 0.12;
// One unit in the last place above the float nearest to 0.01, kept on purpose:
// the fade timing depends on this exact factor.
constexpr float FADE_S = 0.010000001f;
// Past this the release counts as recovered, so quiet audio gets back exactly 1.0.
constexpr double ENVELOPE_SNAP = 0.999999;
constexpr float BLEND_SNAP = 0.0001f;
constexpr float READOUT_FLOOR_GAIN = 0.000001f;  // reads as 120 dB
constexpr float READOUT_FALL_DB_PER_S = 30.0f;

// 2 ms rounded with halves away from zero; the float-to-integer step
// saturates, and a NaN or a zero gives 1.
std::size_t lookahead_for(float sample_rate_hz) {
    const float frames = std::round(LOOKAHEAD_S * sample_rate_hz);
    if (frames >= static_cast<float>(MAX_LOOKAHEAD)) return MAX_LOOKAHEAD;
    if (!(frames >= 1.0f)) return 1;
    return static_cast<std::size_t>(frames);
}

// Keeps a NaN sample as it is: the limiter does not repair non-finite audio.
float clamp_to_ceiling(float x) { return std::clamp(x, -CEILING, CEILING); }

}  // namespace

OutputLimiter::OutputLimiter()
    : delay_left_(std::make_unique<float[]>(MAX_LOOKAHEAD)),
      delay_right_(std::make_unique<float[]>(MAX_LOOKAHEAD)),
      min_gains_(std::make_unique<float[]>(MAX_LOOKAHEAD)),
      min_stamps_(std::make_unique<std::uint64_t[]>(MAX_LOOKAHEAD)),
      smooth_window_(std::make_unique<float[]>(MAX_LOOKAHEAD)) {
    std::fill_n(min_gains_.get(), MAX_LOOKAHEAD, 1.0f);
    prepare(DEFAULT_SAMPLE_RATE_HZ);
}

void OutputLimiter::prepare(float sample_rate_hz) {
    sample_rate = std::fmax(sample_rate_hz, 1.0f);  // NaN becomes 1 Hz too
    lookahead_ = lookahead_for(sample_rate);
    release_coef_ = 1.0 - std::exp(-1.0 / (RELEASE_S * static_cast<double>(sample_rate)));
    blend_coef_ = 1.0f - std::exp(-1.0f / (FADE_S * sample_rate));  // single precision on purpose
    reset();
}

void OutputLimiter::reset() {
    std::fill_n(delay_left_.get(), MAX_LOOKAHEAD, 0.0f);
    std::fill_n(delay_right_.get(), MAX_LOOKAHEAD, 0.0f);
    std::fill_n(smooth_window_.get(), MAX_LOOKAHEAD, 1.0f);
    window_sum_ = static_cast<double>(lookahead_);
    window_below_one_ = 0;
    // The candidates keep stale contents; with none live they are unreachable.
    min_head_ = 0;
    min_len_ = 0;
    sample_index_ = 0;
    window_pos_ = 0;
    envelope_ = 1.0;
    blend_ = enabled ? 1.0f : 0.0f;
    min_gain = 1.0f;
    gain_reduction_db = 0.0f;
}

// Audio thread: no allocation, no lock, no I/O; constant amortised time.
Frame OutputLimiter::process(float left, float right) {
    const std::size_t l = lookahead_;
    const std::uint64_t n = sample_index_;

    // fmax ignores a single NaN channel; two NaNs leave a NaN peak, which
    // fails the comparison and so asks for no reduction.
    // (fmax written out: the libm call is not inlined.)
    const float abs_left = std::fabs(left);
    const float abs_right = std::fabs(right);
    const float peak = (abs_left > abs_right || std::isnan(abs_right)) ? abs_left : abs_right;
    const float required = peak > CEILING ? CEILING / peak : 1.0f;

    // Settled (one candidate of 1.0, envelope and window at 1.0) and no
    // reduction asked for: the general steps below would leave the same
    // state, one fresh candidate of 1.0 at the head and a window sum of L.
    const bool is_settled = required == 1.0f && min_len_ == 1 && min_gains_[min_head_] == 1.0f && envelope_ == 1.0 &&
                            window_below_one_ == 0;
    if (is_settled) {
        if (min_stamps_[min_head_] + l <= n) min_head_ = (min_head_ + 1) & RING_MASK;
        min_gains_[min_head_] = 1.0f;
        min_stamps_[min_head_] = n;
        sample_index_ = n + 1;
        window_sum_ = static_cast<double>(l);
        return finish_frame(left, right, 1.0f);
    }

    // Expired candidates leave before the new one arrives, so at most L live
    // candidates ever share the 1024-entry ring.
    while (min_len_ > 0 && min_stamps_[min_head_] + l <= n) {
        min_head_ = (min_head_ + 1) & RING_MASK;
        --min_len_;
    }
    while (min_len_ > 0 && min_gains_[(min_head_ + min_len_ - 1) & RING_MASK] >= required) --min_len_;
    const std::size_t back = (min_head_ + min_len_) & RING_MASK;
    min_gains_[back] = required;
    min_stamps_[back] = n;
    ++min_len_;
    const double window_min = min_gains_[min_head_];
    sample_index_ = n + 1;

    // Instant attack, 120 ms release.
    if (envelope_ > window_min) {
        envelope_ = window_min;
    } else {
        envelope_ += (window_min - envelope_) * release_coef_;
        if (window_min >= 1.0 && envelope_ > ENVELOPE_SNAP) envelope_ = 1.0;
    }

    // Moving average over the last L envelope values spreads each gain change
    // over the look-ahead, so the gain meets every peak without a click.
    const std::size_t w = window_pos_;
    const float old = smooth_window_[w];
    const float stored = static_cast<float>(envelope_);
    smooth_window_[w] = stored;
    window_sum_ += static_cast<double>(stored) - static_cast<double>(old);
    if (stored < 1.0f) ++window_below_one_;
    if (old < 1.0f) --window_below_one_;
    float average = 1.0f;
    if (window_below_one_ == 0) {
        window_sum_ = static_cast<double>(l);
    } else {
        // As fmin (written out): a NaN quotient becomes 1.0.
        const auto q = static_cast<float>(window_sum_ / static_cast<double>(l));
        average = q < 1.0f ? q : 1.0f;
    }

    return finish_frame(left, right, average);
}

Frame OutputLimiter::finish_frame(float left, float right, float average) {
    const std::size_t l = lookahead_;
    const std::size_t w = window_pos_;
    // The oldest of the L stored frames; with L = 1 that is the frame just written.
    delay_left_[w] = left;
    delay_right_[w] = right;
    const std::size_t next = (w + 1 == l) ? 0 : w + 1;
    const float delayed_left = delay_left_[next];
    const float delayed_right = delay_right_[next];
    window_pos_ = next;

    // On/off fade, 10 ms; snaps once close enough or once float steps stall.
    const float target = enabled ? 1.0f : 0.0f;
    if (blend_ != target) {
        const float k = (target - blend_) * blend_coef_ + blend_;
        blend_ = (k == blend_ || std::fabs(target - k) < BLEND_SNAP) ? target : k;
    }

    const float gain = (1.0f - blend_) + average * blend_;
    Frame out{delayed_left * gain, delayed_right * gain};
    // Hard clipping is the last resort, and only while fully on: a fading or
    // switched-off limiter passes its input untouched.
    if (blend_ >= 1.0f) {
        out.left = clamp_to_ceiling(out.left);
        out.right = clamp_to_ceiling(out.right);
    }
    // fmin written out (the libm call is not inlined): a NaN gain leaves min_gain as it is.
    if (gain < min_gain) min_gain = gain;
    return out;
}

void OutputLimiter::update_gain_reduction(std::size_t frames) {
    const float block_db = min_gain < 1.0f ? -20.0f * std::log10(std::fmax(min_gain, READOUT_FLOOR_GAIN)) : 0.0f;
    min_gain = 1.0f;
    const float fall_db = READOUT_FALL_DB_PER_S * static_cast<float>(frames) / sample_rate;
    gain_reduction_db = std::fmax(std::fmax(block_db, gain_reduction_db - fall_db), 0.0f);
}

}  // namespace audio::limiter
