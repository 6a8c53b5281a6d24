// Global envelopes, the filter's feedback comb and the LFOs' chaos sources,
// each advanced once per sample by the renderer. Audio thread, no allocation.
#include "audio/dsp/modulators.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "audio/dsp/engine.h"
#include "audio/dsp/rng.h"

namespace audio::dsp {
namespace {

constexpr float STRAIGHT_CURVE = 0.001f;  // below this the power function is skipped
constexpr float COMB_MIN_DELAY = 2.0f;
constexpr float COMB_OUTPUT_DIP = 0.35f;  // output loss per unit of |feedback|

constexpr double LORENZ_SIGMA = 10.0;
constexpr double LORENZ_RHO = 28.0;
constexpr double LORENZ_BETA = 8.0 / 3.0;
constexpr double LORENZ_MAX_DT = 0.02;  // keeps the Euler steps stable at high rates
constexpr double LORENZ_SCALE = 20.0;   // x stays within about +-20 on the attractor

// Elapsed fraction c / stage, at most 1, shaped when the stage has a curve.
float stage_fraction(std::uint32_t count, std::uint32_t stage_samples, float curve, float exponent) {
    const std::uint32_t n = stage_samples > 0 ? stage_samples : 1;
    float t = static_cast<float>(count) / static_cast<float>(n);
    if (t > 1.0f) t = 1.0f;
    if (std::fabs(curve) >= STRAIGHT_CURVE) t = std::pow(t, exponent);
    return t;
}

// NaN counts as 0.
float clamp_unit(float x) {
    if (!(x > 0.0f)) return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

// NaN passes through; the callers' values are finite.
float clamp_bipolar(float x) {
    if (x > 1.0f) return 1.0f;
    if (x < -1.0f) return -1.0f;
    return x;
}

float smoothstep(float x) { return x * x * (3.0f - 2.0f * x); }

}  // namespace

float tick_global_env(GlobalEnv& env, const EnvTiming& timing) {
    switch (env.state) {
    case ENV_ATTACK: {
        const std::uint32_t c = ++env.counter;
        const float t = stage_fraction(c, timing.attack_samples, timing.curve_a, timing.exp_a);
        env.level = env.attack_start + (1.0f - env.attack_start) * t;
        if (c >= timing.attack_samples) {
            env.state = ENV_DECAY;
            env.counter = 0;
        }
        break;
    }
    case ENV_DECAY: {
        const std::uint32_t c = ++env.counter;
        const float t = stage_fraction(c, timing.decay_samples, timing.curve_d, timing.exp_d);
        env.level = 1.0f - (1.0f - timing.sustain) * t;
        // The count stays: sustain does not read it.
        if (c >= timing.decay_samples) env.state = ENV_SUSTAIN;
        break;
    }
    case ENV_SUSTAIN:
        // Read every sample, so a moved sustain level applies at once.
        env.level = timing.sustain;
        break;
    case ENV_RELEASE: {
        const std::uint32_t c = ++env.counter;
        const std::uint32_t n = timing.release_samples > 0 ? timing.release_samples : 1;
        // The shape acts on the remaining fraction: a positive curve falls fast first.
        float t = 1.0f - static_cast<float>(c) / static_cast<float>(n);
        t = clamp_unit(t);
        if (std::fabs(timing.curve_r) >= STRAIGHT_CURVE) t = std::pow(t, timing.exp_r);
        env.level = env.release_start * t;
        if (c >= timing.release_samples) {
            env.state = ENV_IDLE;
            env.level = 0.0f;
        }
        break;
    }
    default:  // idle
        break;
    }
    return env.level;
}

void start_attack(GlobalEnv& env) {
    env.attack_start = env.level;
    env.counter = 0;
    env.state = ENV_ATTACK;
}

void start_release(GlobalEnv& env) {
    if (env.state == ENV_IDLE || env.state == ENV_RELEASE) return;
    env.release_start = env.level;
    env.counter = 0;
    env.state = ENV_RELEASE;
}

float comb_process(CombState& comb, float x, float delay_samples, float feedback) {
    const std::size_t n = comb.line.size();
    if (n < 4) return x;
    const float max_delay = static_cast<float>(n - 2);
    float d = delay_samples;
    if (!(d >= COMB_MIN_DELAY)) d = COMB_MIN_DELAY;
    if (d > max_delay) d = max_delay;

    const float len = static_cast<float>(n);
    float r = static_cast<float>(comb.write_index) - d;
    if (r < 0.0f) r += len;
    // r + len may round up to len itself; the index and fraction clamps keep
    // that read on the last sample's neighbour, index 0.
    auto i = static_cast<std::size_t>(r);
    if (i > n - 1) i = n - 1;
    float f = r - static_cast<float>(i);
    if (f < 0.0f) f = 0.0f;
    if (f > 1.0f) f = 1.0f;
    const std::size_t next = i + 1 == n ? 0 : i + 1;
    const float delayed = comb.line[i] * (1.0f - f) + comb.line[next] * f;

    const float w = x + feedback * delayed;
    comb.line[comb.write_index] = w;
    comb.write_index = comb.write_index + 1 >= n ? 0 : comb.write_index + 1;
    return w * (1.0f - COMB_OUTPUT_DIP * std::fabs(feedback));
}

LfoBank::LfoBank() {
    // Lorenz starting points, apart so that the three LFOs never move together.
    constexpr std::array<std::array<double, 3>, LFO_COUNT> starts{{{1.0, 1.0, 20.0}, {2.0, 1.0, 21.0}, {1.0, 2.0, 22.0}}};
    for (std::size_t i = 0; i < LFO_COUNT; ++i) {
        chaos[i].lorenz_x = starts[i][0];
        chaos[i].lorenz_y = starts[i][1];
        chaos[i].lorenz_z = starts[i][2];
    }
}

float LfoBank::chaos_value(std::size_t lfo, bool new_cycle, float rate_hz, float sample_rate_hz,
                           const ModParams& params) {
    if (lfo >= LFO_COUNT) return 0.0f;
    ChaosState& s = chaos[lfo];
    const float m = clamp_unit(params.lfo[lfo].morph);

    switch (lfo_mode[lfo]) {
    case 1: {  // random steps with slew
        if (new_cycle) s.step_target = bipolar_draw(rng_state);
        // fmin: a NaN ratio jumps straight to the target.
        const float k = std::fmin(rate_hz / (sample_rate_hz * (0.96f * m * m + 0.04f) * 0.35f), 1.0f);
        s.step_value += (s.step_target - s.step_value) * k;
        return s.step_value;
    }
    case 2: {  // two layers of smooth noise, the fine one four times faster
        const auto p = static_cast<float>(lfo_phase[lfo]);
        if (new_cycle) {
            s.coarse_prev = s.coarse_next;
            s.coarse_next = bipolar_draw(rng_state);
        }
        const float p4 = 4.0f * p;
        const float f = p4 - std::floor(p4);
        if (s.fine_phase > f) {
            s.fine_prev = s.fine_next;
            s.fine_next = bipolar_draw(rng_state);
        }
        s.fine_phase = f;
        const float coarse = s.coarse_prev + smoothstep(p) * (s.coarse_next - s.coarse_prev);
        const float fine = s.fine_prev + smoothstep(f) * (s.fine_next - s.fine_prev);
        return clamp_bipolar((coarse + fine * m * 0.5f) / (1.0f + m * 0.5f));
    }
    default: {  // Lorenz attractor
        const auto md = static_cast<double>(m);
        const double dt = std::fmin(
            static_cast<double>(rate_hz) * (12.0 * md * md + 0.5) / static_cast<double>(sample_rate_hz),
            LORENZ_MAX_DT);
        for (int step = 0; step < 2; ++step) {
            const double x = s.lorenz_x;
            const double y = s.lorenz_y;
            const double z = s.lorenz_z;
            s.lorenz_x = x + dt * LORENZ_SIGMA * (y - x);
            s.lorenz_y = y + dt * ((LORENZ_RHO - z) * x - y);
            s.lorenz_z = z + dt * (x * y - LORENZ_BETA * z);
        }
        return clamp_bipolar(static_cast<float>(s.lorenz_x / LORENZ_SCALE));
    }
    }
}

}  // namespace audio::dsp
