/*
 * Builds the engine and turns a sample rate into the per-sample numbers that rendering reads. The
 * constructor and set_sample_rate both go through set_rate_constants, which touches neither
 * GpuData nor the effects, so set_sample_rate updates those two itself. A new glide time
 * recomputes only the glide coefficient, from the rate stored last.
 */
#include "audio/dsp/engine.h"

#include <cmath>

namespace audio::dsp {
namespace {

constexpr double VOICE_ATTACK_S = 0.005;
constexpr double VOICE_RELEASE_S = 0.08;
constexpr double TWO_PI_700_HZ = 4398.22971502571;

// Truncating and saturating: negative (and NaN) gives 0, too large the maximum.
std::uint32_t saturating_u32(double x) {
    // Both bounds are tested before the cast, because converting an out-of-range double to an
    // integer is undefined.
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

// 1 - exp(-1 / (seconds x rate)) for a one-pole smoother of that time constant.
double one_pole(double seconds, double rate_hz) { return 1.0 - std::exp(-1.0 / (seconds * rate_hz)); }

}  // namespace

// std::fmax returns its other argument when one is NaN, so a NaN glide counts as 0.1 ms. For
// example, 20 ms at 44100 Hz spans 882 samples and gives about 0.00113.
double glide_coefficient(float glide_ms, float sample_rate_hz) {
    const double ms = static_cast<double>(std::fmax(glide_ms, 0.1f));
    const double r = static_cast<double>(std::fmax(sample_rate_hz, 1.0f));
    return one_pole(ms * 0.001, r);
}

DspEngine::DspEngine()
    : gpu_(std::make_shared<GpuData>()),
      meta_queue_(std::make_shared<state::MetaTuningQueue>()),
      frame_set_returns_(std::make_shared<FrameSetReturnQueue>()),
      waves_(WavetableSet::shared_builtin_waves()) {
    // No key has its own set yet, so each entry must start as a copy of the quick set.
    key_configs.fill(quick);
    // The effects size themselves for 44.1 kHz on construction.
    set_rate_constants(DEFAULT_SAMPLE_RATE_HZ);
}

void DspEngine::set_sample_rate(float sample_rate_hz) {
    set_rate_constants(sample_rate_hz);
    gpu_->sample_rate.store(sample_rate_hz, std::memory_order_relaxed);
    effects.resize(sample_rate_hz);
}

void DspEngine::set_glide_ms(float ms) {
    // The comparison uses the unclamped request, so repeating 5000 while 2000 is stored recomputes
    // the same coefficient.
    if (!std::isfinite(ms) || !(std::fabs(ms - glide_ms) > 0.001f)) return;
    glide_ms = ms < 0.1f ? 0.1f : (ms > 2000.0f ? 2000.0f : ms);
    glide_coef = glide_coefficient(glide_ms, sample_rate_);
}

void DspEngine::set_rate_constants(float sample_rate_hz) {
    sample_rate_ = sample_rate_hz;
    const double sr = static_cast<double>(sample_rate_hz);
    // Only the glide, bend and controller smoothers guard against rates below 1 Hz.
    const double r = std::fmax(sr, 1.0);
    // The fraction is dropped: 0.005 s at 44100 Hz is 220.5, stored as 220.
    voices.voice_env.attack_samples = saturating_u32(VOICE_ATTACK_S * sr);
    voices.voice_env.release_samples = saturating_u32(VOICE_RELEASE_S * sr);
    coefficients_.smooth_15ms = one_pole(0.015, sr);
    // Here the pole is set by a corner frequency, not a time: at 44100 Hz the exponent is about
    // -0.0997 and the coefficient about 0.095.
    coefficients_.tone_700hz = static_cast<float>(1.0 - std::exp(-TWO_PI_700_HZ / sr));
    coefficients_.env_2_5ms = static_cast<float>(one_pole(0.0025, sr));
    coefficients_.bend_6ms = static_cast<float>(one_pole(0.006, r));
    coefficients_.controller_10ms = static_cast<float>(one_pole(0.01, r));
    // The glide time in milliseconds outlives a rate change; only its per-sample coefficient is
    // renewed.
    glide_coef = glide_coefficient(glide_ms, sample_rate_hz);
}

}  // namespace audio::dsp
