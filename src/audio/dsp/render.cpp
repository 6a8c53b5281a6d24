// The per-sample renderer: the stages of one frame in their fixed order, the
// glides of fixed frequencies, the LFOs, the global envelopes and the
// performance sources. Audio thread: no allocation, no lock.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "audio/dsp/engine.h"
#include "audio/dsp/exact_math.h"
#include "audio/dsp/modulators.h"
#include "audio/dsp/rng.h"
#include "audio/dsp/voices.h"

namespace audio::dsp {
namespace {

constexpr double MIN_LOG2_HZ = 0.001;  // floor of a glide target before its logarithm
constexpr double GLIDE_DONE_OCTAVES = 1e-6;
// The rate knob's own skew, so a rate route moves it as the knob would.
constexpr float LFO_RATE_MIN_HZ = 0.02f;
constexpr float LFO_RATE_SPAN_HZ = 19.98f;
constexpr float LFO_RATE_MAX_HZ = 20.0f;
constexpr float LFO_RATE_SKEW = 0.43527526f;
constexpr float LFO_RATE_UNSKEW = 2.297397f;
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

enum LfoShape : std::uint8_t { SHAPE_SINE = 0, SHAPE_TRIANGLE = 1, SHAPE_RAMP = 2, SHAPE_SQUARE = 3, SHAPE_HOLD = 4 };
enum LfoMode : std::uint8_t { MODE_SHAPE = 0, MODE_RANDOM = 1, MODE_SMOOTH = 2, MODE_LORENZ = 3, MODE_TABLE = 4 };

// Index of source id `id` (1..13) in source_values.
constexpr std::size_t SRC_LFO1 = 0;
constexpr std::size_t SRC_ENV2 = 3;
constexpr std::size_t SRC_ENV1 = 6;
constexpr std::size_t SRC_VELOCITY = 7;
constexpr std::size_t SRC_KEYTRACK = 8;
constexpr std::size_t SRC_RANDOM = 9;
constexpr std::size_t SRC_MOD_WHEEL = 10;
constexpr std::size_t SRC_AFTERTOUCH = 11;
constexpr std::size_t SRC_EXPRESSION = 12;

// Explicit bounds; NaN stays NaN.
float clamp_to(float x, float lo, float hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// clamp(1 + d, 0, 2): -1 silences a source, +1 doubles it.
float depth_scale(float d) { return clamp_to(1.0f + d, 0.0f, 2.0f); }

// The shape's position: the phase before this frame's step, shifted by the offset.
float phase_of(float offset, double old_phase) {
    const float shifted = offset + static_cast<float>(old_phase);
    return shifted - std::trunc(shifted);
}

float shape_value(std::uint8_t shape, float p, float hold) {
    switch (shape) {
        case SHAPE_TRIANGLE: return 1.0f - 4.0f * std::fabs(p - 0.5f);
        case SHAPE_RAMP: return 2.0f * p - 1.0f;
        case SHAPE_SQUARE: return p < 0.5f ? 1.0f : -1.0f;
        case SHAPE_HOLD: return hold;
        default: return std::sin(TWO_PI * p);
    }
}

// tick_global_env without the call for the states that only hold a level.
float tick_env(GlobalEnv& env, const EnvTiming& timing) {
    if (env.state == ENV_IDLE) return env.level;
    if (env.state == ENV_SUSTAIN) {
        env.level = timing.sustain;
        return env.level;
    }
    return tick_global_env(env, timing);
}

// The same bits in every value the voices read; padding is not compared.
bool same_voice_inputs(const RunFrame& a, const RunFrame& b) {
    constexpr std::size_t MOD_BYTES = offsetof(OscModFrame, am_scale) + sizeof(float);
    constexpr std::size_t GLIDE_BYTES = offsetof(FreqOverride, reset) + sizeof(bool);
    static_assert(offsetof(FreqOverride, reset) == offsetof(FreqOverride, voice_fixed) + 1);
    for (std::size_t i = 0; i < OSC_COUNT; ++i) {
        if (std::memcmp(&a.osc_frames[i], &b.osc_frames[i], MOD_BYTES) != 0) return false;
        if (std::memcmp(&a.glides[i], &b.glides[i], GLIDE_BYTES) != 0) return false;
    }
    return std::memcmp(a.drift_ratio.data(), b.drift_ratio.data(), sizeof a.drift_ratio) == 0;
}

}  // namespace

// Flattened: the stages defined here run inline, without a call and its
// register saves per stage and frame.
[[gnu::flatten]] OutputFrame DspEngine::render_sample() {
    advance_sources(gpu_->bend_range.load(std::memory_order_relaxed));
    return finish_frame(voices.render(*this), dest_sums);
}

[[gnu::flatten]] std::size_t DspEngine::render_run(std::span<OutputFrame> out, std::span<float> mix_before) {
    const std::size_t n = std::min({out.size(), mix_before.size(), RUN_FRAMES});
    if (n == 0) return 0;
    // Read once for the run: an editor change lands at most a run later.
    const float bend_range = gpu_->bend_range.load(std::memory_order_relaxed);
    mix_before[0] = mix_mod;
    advance_sources(bend_range);
    // A state fade may install another state between two frames, and the
    // noise wave's draws are shared by all keys in frame order.
    if (n == 1 || pending_state || !(fade_level >= 1.0f) || voices.may_draw_noise(*this)) {
        out[0] = finish_frame(voices.render(*this), dest_sums);
        return 1;
    }
    std::array<Lanes, RUN_FRAMES> lanes;
    const std::span<Lanes> run = std::span<Lanes>(lanes).first(n);
    if (inputs_at_rest(bend_range)) {
        // At rest the glides, routes, drift, bend and oscillator frames
        // would only repeat what frame 0 left, so only the LFOs, envelopes
        // and performance sources step.
        const bool defer_shapes = routes_known_;  // no route is live
        for (std::size_t f = 1; f < n; ++f) {
            mix_before[f] = mix_mod;
            lfos.advance(params, delayed_dests, sample_rate_, source_values, defer_shapes);
            envelopes.advance(params, delayed_dests, source_values);
            advance_performance_sources();
        }
        voices.render_run(*this, run);
        finish_run(run, out.first(n));
        return n;
    }
    // Moving inputs: each frame's sources, and what its voices and effects
    // read of them kept.
    const std::span<RunFrame> frames = std::span<RunFrame>(*run_frames_).first(n);
    keep_run_frame(frames[0]);
    bool voices_still = true;  // the voices' inputs the same in every frame
    for (std::size_t f = 1; f < n; ++f) {
        mix_before[f] = mix_mod;
        advance_sources(bend_range);
        keep_run_frame(frames[f]);
        voices_still = voices_still && same_voice_inputs(frames[f], frames[0]);
    }
    // Routes that reach only the effects leave the voices as at rest.
    if (voices_still) {
        voices.render_run(*this, run);
    } else {
        voices.render_run(*this, frames, run);
    }
    for (std::size_t f = 0; f < n; ++f) out[f] = finish_frame(run[f], frames[f].dests);
    return n;
}

void DspEngine::keep_run_frame(RunFrame& frame) const {
    frame.osc_frames = osc_frames;
    frame.drift_ratio = drift.ratio;
    frame.glides = freq_overrides;
    frame.dests = dest_sums;
}

void DspEngine::finish_run(std::span<const Lanes> lanes, std::span<OutputFrame> out) {
    bool is_silent = true;
    for (const Lanes& l : lanes) {
        for (const float x : l) is_silent = is_silent && is_plus_zero(x);
    }
    if (!is_silent) {
        for (std::size_t f = 0; f < lanes.size(); ++f) out[f] = finish_frame(lanes[f], dest_sums);
        return;
    }
    // Silence into effects that a frame of silence leaves as they were:
    // every other frame of the run gives the same output. Compared as bytes,
    // the buffers behind the buses are not; a bus that runs moves its
    // position, which is part of these bytes.
    alignas(EffectBuses) std::array<std::byte, sizeof(EffectBuses)> before;
    std::memcpy(before.data(), &effects, sizeof(EffectBuses));
    out[0] = finish_frame(lanes[0], dest_sums);
    if (std::memcmp(before.data(), &effects, sizeof(EffectBuses)) == 0) {
        std::fill(out.begin() + 1, out.end(), out[0]);
        return;
    }
    for (std::size_t f = 1; f < lanes.size(); ++f) out[f] = finish_frame(lanes[f], dest_sums);
}

void DspEngine::advance_sources(float bend_range) {
    const bool is_any_live = any_route_live();
    advance_fixed_glides();
    // Without a live route only the block's summary reads the LFOs' values:
    // their sines wait for it (the phases and draws still step every frame).
    lfos.advance(params, delayed_dests, sample_rate_, source_values, routes_known_ && !is_any_live);
    envelopes.advance(params, delayed_dests, source_values);
    advance_performance_sources();
    evaluate_modulation(is_any_live, bend_range);
}

// After a frame's sources: whether the next frames' sources leave everything
// the voices read as it is now, and the route sums at 0.
bool DspEngine::inputs_at_rest(float bend_range) const {
    // Route sums stay at 0 and the oscillator frames stand.
    if (!routes_idle_ || !(frames_idle_bend_ == controllers.bend_ratio)) return false;
    if (!(controllers.pitch_bend_smoothed == controllers.pitch_bend && bend_range == controllers.bend_range_used)) {
        return false;
    }
    if (params.viva_drift > 0.0f) return false;  // the drift ratios walk
    for (std::size_t i = 0; i < OSC_COUNT; ++i) {
        const FreqOverride& g = freq_overrides[i];
        if (const std::optional<double>& v = quick[i].frequency_override) {
            if (!(*v == g.target_hz && g.reset)) return false;
        } else if (!std::isnan(g.target_hz)) {
            return false;
        }
    }
    return true;
}

bool DspEngine::any_route_live() const {
    if (routes_known_) return routes_live_;
    bool is_any_live = false;
    for (const modulation::ModRouting& r : mod_matrix) is_any_live = is_any_live || is_live_route(r);
    return is_any_live;
}

void DspEngine::begin_block() {
    routes_known_ = false;
    routes_live_ = any_route_live();
    routes_known_ = true;
}

void DspEngine::advance_fixed_glides() {
    for (std::size_t i = 0; i < OSC_COUNT; ++i) {
        FreqOverride& g = freq_overrides[i];
        const bool is_active = quick[i].fixed || fixed_mode;
        if (const std::optional<double>& v = quick[i].frequency_override) {
            bool moves = true;
            if (!(*v == g.target_hz)) {
                g.target_hz = *v;
                g.target_log2 = std::log2(std::fmax(*v, MIN_LOG2_HZ));
                g.reset = false;
            } else if (g.reset) {
                moves = false;
            }
            if (moves) {
                // Gliding in octaves makes equal pitch steps take equal time.
                if (is_active && g.voice_fixed && !std::isnan(g.current_log2) &&
                    std::fabs(g.target_log2 - g.current_log2) >= GLIDE_DONE_OCTAVES) {
                    g.current_log2 += (g.target_log2 - g.current_log2) * glide_coef;
                    g.current_hz = std::exp2(g.current_log2);
                } else {
                    g.current_log2 = g.target_log2;
                    g.current_hz = *v;
                    g.reset = true;
                }
            }
        } else if (!std::isnan(g.target_hz)) {
            g.target_hz = std::numeric_limits<double>::quiet_NaN();
            g.current_log2 = std::numeric_limits<double>::quiet_NaN();
            g.reset = true;
        }
        g.voice_fixed = is_active;
    }
}

void LfoBank::retrigger(const ModParams& params) {
    for (std::size_t i = 0; i < LFO_COUNT; ++i) {
        if (params.lfo[i].retrig) lfo_phase[i] = 0.0;
    }
}

void LfoBank::advance(const ModParams& params, const DelayedDests& delayed_dests, float sample_rate_hz,
                      SourceArray& source_values, bool defer_shapes) {
    const float sr = sample_rate_hz > 1.0f ? sample_rate_hz : 1.0f;  // fmax without the libm call
    for (std::size_t n = 0; n < LFO_COUNT; ++n) {
        const LfoParams& lfo = params.lfo[n];
        float& out = source_values[SRC_LFO1 + n];
        deferred[n].pending = false;
        if (!lfo.on) {
            out = 0.0f;
            continue;
        }
        float rate = lfo.rate_hz;
        if (lfo.sync) {
            // num/den of a whole note of four beats per cycle.
            const float beats_per_s = fmax_exact(params.tempo_bpm, 1.0f) / 60.0f * lfo.note_factor;
            rate = static_cast<float>(lfo.den) * beats_per_s / (4.0f * static_cast<float>(lfo.num > 0 ? lfo.num : 1));
        }
        const float rate_mod = delayed_dests[DELAYED_LFO_RATE + n];
        if (rate_mod != 0.0f) {
            const float x = std::pow((clamp_to(rate, LFO_RATE_MIN_HZ, LFO_RATE_MAX_HZ) - LFO_RATE_MIN_HZ) / LFO_RATE_SPAN_HZ,
                                     LFO_RATE_SKEW);
            const float y = std::pow(clamp_to(x + rate_mod, 0.0f, 1.0f), LFO_RATE_UNSKEW);
            rate = LFO_RATE_MIN_HZ + LFO_RATE_SPAN_HZ * y;
        }

        const double old = lfo_phase[n];
        lfo_phase[n] = old + static_cast<double>(rate) / static_cast<double>(sr);
        const bool wrapped = lfo_phase[n] >= 1.0;
        if (wrapped) {
            lfo_phase[n] -= 1.0;
            lfo_hold[n] = bipolar_draw(rng_state);
        }

        if (defer_shapes && lfo_mode[n] == MODE_SHAPE) {
            // Only the inputs: the arithmetic waits for settle_values.
            deferred[n] = {true, lfo.invert, lfo.shape, lfo.phase, lfo_hold[n], delayed_dests[DELAYED_LFO_DEPTH + n], old};
            continue;
        }
        const float p = phase_of(lfo.phase, old);
        float v = shape_value(lfo.shape, p, lfo_hold[n]);
        switch (lfo_mode[n]) {
            case MODE_RANDOM:
            case MODE_SMOOTH:
            case MODE_LORENZ: v = chaos_value(n, wrapped, rate, sr, params); break;
            case MODE_TABLE:
                if (const std::optional<float> w =
                        read_lfo_wave(lfo_wave_sets[n].get(), lfo.morph, static_cast<double>(p), static_cast<double>(sr))) {
                    v = *w;
                }
                break;
            default: break;
        }
        out = depth_scale(delayed_dests[DELAYED_LFO_DEPTH + n]) * (lfo.invert ? -v : v);
    }
}

void LfoBank::settle_values(SourceArray& source_values) {
    for (std::size_t n = 0; n < LFO_COUNT; ++n) {
        DeferredShape& d = deferred[n];
        if (!d.pending) continue;
        const float v = shape_value(d.shape, phase_of(d.phase_offset, d.old_phase), d.hold);
        source_values[SRC_LFO1 + n] = depth_scale(d.depth_mod) * (d.invert ? -v : v);
        d.pending = false;
    }
}

void GlobalEnvelopes::advance(const ModParams& params, const DelayedDests& delayed_dests, SourceArray& source_values) {
    // ENV 2..4 first, ENV 1 last; a switched-off envelope still runs.
    for (std::size_t k = 1; k < ENV_GROUPS; ++k) {
        const float level = tick_env(global_envs[k], env_timings[k]);
        source_values[SRC_ENV2 + k - 1] =
            params.env[k].on ? level * depth_scale(delayed_dests[DELAYED_ENV_DEPTH + k - 1]) : 0.0f;
    }
    source_values[SRC_ENV1] = tick_env(global_envs[0], env_timings[0]);
}

void DspEngine::advance_performance_sources() {
    controllers.advance(coefficients_.controller_10ms);
    source_values[SRC_VELOCITY] = notes.last_velocity;
    source_values[SRC_KEYTRACK] = notes.last_keytrack;
    source_values[SRC_RANDOM] = notes.last_random;
    source_values[SRC_MOD_WHEEL] = controllers.mod_wheel_smoothed;
    source_values[SRC_AFTERTOUCH] = controllers.aftertouch_smoothed;
    source_values[SRC_EXPRESSION] = controllers.expression_smoothed;
}

bool DspEngine::summed_matrix_stands() const {
    return live_sums_known_ && std::memcmp(&summed_matrix_, &mod_matrix, sizeof mod_matrix) == 0;
}

bool DspEngine::summed_sources_stand() const {
    // Only the sources a live route reads: an LFO no route hears moves nothing.
    for (const std::uint8_t slot : live_slots_.view()) {
        const std::size_t i = mod_matrix[slot].source - 1u;
        if (std::bit_cast<std::uint32_t>(source_values[i]) != std::bit_cast<std::uint32_t>(summed_sources_[i])) return false;
    }
    return true;
}

void DspEngine::evaluate_modulation(bool is_any_live, float bend_range) {
    // Without a live route every sum is 0, as the last idle frame left them;
    // live routes whose sources stand leave the sums of the last frame.
    const bool matrix_stands = is_any_live && summed_matrix_stands();
    const bool sums_stand = matrix_stands && summed_sources_stand();
    if ((is_any_live || !routes_idle_) && !sums_stand) {
        // What follows the matrix alone is worked out again only when it changed.
        if (!matrix_stands) {
            cross_route_flags = audio::dsp::cross_route_flags(mod_matrix);
            live_slots_ = live_slots(mod_matrix);
        }
        dest_sums = evaluate_live_routes(mod_matrix, live_slots_, SourceValues(source_values));
        delayed_dests = audio::dsp::delayed_dests(dest_sums);
        if (is_any_live) {
            if (!matrix_stands) std::memcpy(&summed_matrix_, &mod_matrix, sizeof mod_matrix);
            summed_sources_ = source_values;
        }
        live_sums_known_ = is_any_live;
    }
    routes_idle_ = !is_any_live;
    // Without drift the ratios only stay at 1: no call for that.
    if (params.viva_drift > 0.0f) {
        advance_drift(drift, drift_rng, params.viva_drift);
    } else {
        drift.ratio.fill(1.0);
    }
    controllers.advance_bend(bend_range, coefficients_.bend_6ms);
    // The oscillators' frames follow the sums and the bend only.
    if (!routes_idle_ || !(frames_idle_bend_ == controllers.bend_ratio)) {
        if (!(sums_stand && frames_live_bend_ == controllers.bend_ratio)) {
            follow_osc_mod_frames(osc_frames, osc_frame_inputs_, dest_sums, controllers.bend_ratio);
            for (std::size_t i = 0; i < OSC_COUNT; ++i) {
                osc_gain_scale[i] = osc_frames[i].gain_scale;
                osc_pitch_ratio[i] = osc_frames[i].pitch_ratio;
            }
        }
        constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
        frames_idle_bend_ = routes_idle_ ? controllers.bend_ratio : NONE;
        frames_live_bend_ = routes_idle_ ? NONE : controllers.bend_ratio;
    }
    mix_mod = dest_sums[DEST_MIX];
}

}  // namespace audio::dsp
