// The per-block synthesis summary for the visual field: the eight strongest
// partials of what sounds, their roughness, the envelope and LFO playheads and
// the source values, read from the engine's state without rendering. Audio
// thread: no allocation (the optional debug line aside), no lock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "audio/dsp/debug_log.h"
#include "audio/dsp/effects.h"
#include "audio/dsp/engine.h"
#include "audio/dsp/formant.h"
#include "audio/dsp/voices.h"

namespace audio::dsp {
namespace {

using PartialList = std::array<Partial, PARTIAL_SLOTS>;

constexpr std::size_t SUMMARY_HARMONICS = 5;
constexpr float PARTIAL_LIMIT_HZ = 12000.0f;
constexpr float NOISE_HARMONIC = 0.35f;
constexpr float STRAIGHT_CURVE = 0.001f;
constexpr float SILENT_SUM = 0.0001f;
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
constexpr std::uint64_t DEBUG_EVERY = 100;

float clamp_to(float x, float lo, float hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

float frac(float x) { return x - std::floor(x); }

// 0..1 attack, 1..2 decay, 2.5 sustain, 3..4 release, -1 idle.
float global_env_position(const GlobalEnv& env, const EnvTiming& t) {
    const auto share = [&](std::uint32_t len) {
        return static_cast<float>(env.counter) / static_cast<float>(len > 0 ? len : 1);
    };
    switch (env.state) {
        case ENV_ATTACK: return share(t.attack_samples);
        case ENV_DECAY: return 1.0f + share(t.decay_samples);
        case ENV_SUSTAIN: return 2.5f;
        case ENV_RELEASE: return 3.0f + share(t.release_samples);
        default: return -1.0f;
    }
}

// Relative amplitude of harmonic v (1..5) of the instance's wave; 0 or less
// means none.
float harmonic_amplitude(const DspEngine& e, std::uint32_t wave, float table_pos, std::size_t v) {
    const auto n = static_cast<float>(v);
    if (wave >= FIRST_IMPORT_WAVE && wave < FIRST_IMPORT_WAVE + IMPORT_SLOTS) {
        if (const WtFrameSet* set = e.wave_slot_sets[wave - FIRST_IMPORT_WAVE].get()) {
            const std::size_t g = set->profiles.size();
            if (g == 0) return 0.0f;
            if (g == 1) return set->profiles[0][v - 1];
            const float h = static_cast<float>(g - 1) * clamp_to(table_pos, 0.0f, 1.0f);
            const std::size_t j = std::min(static_cast<std::size_t>(h > 0.0f ? h : 0.0f), g - 2);
            const float a = set->profiles[j][v - 1];
            return a + (h - static_cast<float>(j)) * (set->profiles[j + 1][v - 1] - a);
        }
    }
    switch (wave) {
        case 1: return 1.0f / n;
        case 2: return v % 2 == 1 ? 1.0f / n : 0.0f;
        case 3: return v % 2 == 1 ? 1.0f / (n * n) : 0.0f;
        case WAVE_NOISE: return NOISE_HARMONIC;
        default: return v == 1 ? 1.0f : 0.0f;
    }
}

// Magnitude of the global filter at `f_hz` for the kind in effect, blended by its wet share.
float filter_response(const EffectBuses& e, float f_hz) {
    const float w = e.filter_presence;
    if (w <= 0.0001f) return 1.0f;
    const float res = e.q_smoothed;
    const float x = std::fmax(f_hz / std::fmax(e.cutoff_smoothed, 1.0f), 0.0001f);
    const float q = x / std::fmax(res, 0.1f);
    const float x2 = x * x;
    const float n = std::fmax(std::sqrt((1.0f - x2) * (1.0f - x2) + q * q), 0.000001f);
    const float a = clamp_to((res - 0.5f) / 9.5f, 0.0f, 1.0f);
    float m = 1.0f / n;
    switch (static_cast<FilterKind>(e.filter_kind_active)) {
        case FilterKind::Hp12: m = x2 / n; break;
        case FilterKind::Bp12: m = std::fmin(q / n, 1.0f); break;
        case FilterKind::Lp24: m = (1.0f / n) * (1.0f / n); break;
        case FilterKind::Hp24: m = (x2 / n) * (x2 / n); break;
        case FilterKind::Notch: m = std::fabs(1.0f - x2) / n; break;
        case FilterKind::Peak12: m = (x2 + 1.0f) / n; break;
        case FilterKind::LadderLp24:
        case FilterKind::Acid18: {
            const float p = e.filter_kind_active == static_cast<std::uint8_t>(FilterKind::LadderLp24) ? 4.0f : 3.0f;
            const float bump = 1.0f + 2.5f * a / (9.0f * (1.0f - x2) * (1.0f - x2) + 1.0f);
            m = std::pow(1.0f / std::sqrt(x2 + 1.0f), p) * bump;
            break;
        }
        case FilterKind::CombPlus:
        case FilterKind::CombMinus: {
            float g = 0.43f * a + 0.55f;
            if (e.filter_kind_active == static_cast<std::uint8_t>(FilterKind::CombMinus)) g = -g;
            const float d = std::fmax(1.0f + g * g - 2.0f * g * std::cos(TWO_PI * x), 0.0001f);
            m = (1.0f - 0.35f * std::fabs(g)) / std::sqrt(d);
            break;
        }
        case FilterKind::Formant: {
            const std::array<FormantBand, 3> bands = formant_bands(e.cutoff_smoothed);
            const float width = 10.0f * a + 4.0f;
            const auto band = [&](float centre_hz) {
                const float y = std::fmax(f_hz / std::fmax(centre_hz, 1.0f), 0.0001f);
                const float yq = y / width;
                const float den = std::fmax(std::sqrt((1.0f - y * y) * (1.0f - y * y) + yq * yq), 0.000001f);
                return std::fmin(yq / den, 1.0f);
            };
            m = 1.4f * (band(bands[0].hz) + 0.63f * band(bands[1].hz) + 0.35f * band(bands[2].hz));
            break;
        }
        default: break;
    }
    return 1.0f + (clamp_to(m, 0.0f, 1.2f) - 1.0f) * w;
}

// First-order tilt around 700 Hz.
float tone_response(float tone, float f_hz) {
    if (std::fabs(2.0f * (tone - 0.5f)) <= 0.001f) return 1.0f;
    const float u = std::pow(10.0f, 0.6f * (tone - 0.5f));
    const float c = f_hz / 700.0f;
    const float re = (u - 1.0f / u) * c / (c * c + 1.0f);
    const float im = (1.0f / u - u) / (c * c + 1.0f) + u;
    return std::sqrt(re * re + im * im);
}

// Before the first entry it exceeds strictly; an equal level goes after.
void insert_partial(PartialList& list, Partial p) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (p.level > list[i].level) {
            for (std::size_t k = list.size() - 1; k > i; --k) list[k] = list[k - 1];
            list[i] = p;
            return;
        }
    }
}

// Plomp-Levelt dissonance of the list in Sethares' parameterisation, 0..1.
float roughness(const PartialList& list) {
    double num = 0.0;
    double den = 0.0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            const double li = list[i].level;
            const double lj = list[j].level;
            if (!(li > 0.0) || !(lj > 0.0)) continue;
            const double lo = std::fmin(list[i].freq_hz, list[j].freq_hz);
            const double hi = std::fmax(list[i].freq_hz, list[j].freq_hz);
            const double s = 0.24 / (0.021 * lo + 19.0);
            const double d = s * (hi - lo);
            num += (std::exp(-3.5 * d) - std::exp(-5.75 * d)) * li * lj;
            den += li * lj;
        }
    }
    if (!(den > 1e-9)) return 0.0f;
    return clamp_to(static_cast<float>(num / den / 0.18), 0.0f, 1.0f);
}

void log_sweep(const DspEngine& e, std::uint64_t voices) {
    static std::atomic<std::uint64_t> calls{0};
    if (calls.fetch_add(1, std::memory_order_relaxed) % DEBUG_EVERY != 0) return;
    const VoiceState& v60 = e.key_slots()[60].osc[0][0];
    const VoiceState& v64 = e.key_slots()[64].osc[0][0];
    char line[128];
    const int n = std::snprintf(line, sizeof line, "ENGINE sweep count=%llu v60=%s v64=%s lvl64=%.4f",
                                static_cast<unsigned long long>(voices), v60.active ? "true" : "false",
                                v64.active ? "true" : "false", static_cast<double>(v64.env_level));
    if (n > 0) log_debug_keys(std::string_view(line, std::min(static_cast<std::size_t>(n), sizeof line - 1)));
}

}  // namespace

void DspEngine::publish_gpu_data(float last_left, float last_right) {
    GpuData& g = *gpu_;
    lfos.settle_values(source_values);
    for (std::size_t i = 0; i < MOD_SOURCES; ++i) g.source_values[i].store(source_values[i], std::memory_order_relaxed);
    g.tempo_bpm.store(params.tempo_bpm, std::memory_order_relaxed);
    for (std::size_t i = 0; i < LFO_COUNT; ++i) {
        g.lfo_phases[i].store(frac(static_cast<float>(lfos.lfo_phase[i]) + params.lfo[i].phase), std::memory_order_relaxed);
    }
    for (std::size_t k = 1; k < ENV_GROUPS; ++k) {
        g.env_positions[k].store(global_env_position(envelopes.global_envs[k], envelopes.env_timings[k]), std::memory_order_relaxed);
    }

    PartialList list{};
    std::uint64_t sounding = 0;
    float playhead = -1.0f;
    float playhead_weight = -std::numeric_limits<float>::infinity();
    const float chorus_share =
        effects.chorus_was_on && effects.chorus_previs_smoothed > 0.001f
            ? effects.chorus_previs_smoothed * effects.chorus_depth_smoothed * 0.45f * effects.chorus_mix_smoothed
            : 0.0f;
    const float global_level = effects.volume_mod_gain;

    // Only the keys with a live instance, in key order: the list holds every
    // one of them (and maybe a few whose last instance just ended).
    if (voices.live_keys_stale) voices.rebuild_live_keys();
    for (std::size_t i = 0; i < voices.live_key_count; ++i) {
        const std::size_t key = voices.live_keys[i];
        const KeySlot& slot = key_slots()[key];
        const FreqView view = freq_view(*this, key);
        for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) {
            const state::OscConfig& cfg = view.config[osc];
            const EnvTiming& t = envelopes.env_timings[std::min<std::size_t>(cfg.env_src, ENV_GROUPS - 1)];
            for (const VoiceState& v : slot.osc[osc]) {
                if (!v.active) continue;
                ++sounding;
                const float level = v.env_level;
                if (v.release_left > 0) {
                    const float h = std::fmin(static_cast<float>(v.release_left) /
                                                  static_cast<float>(t.release_samples > 0 ? t.release_samples : 1),
                                              1.0f);
                    const float weight = std::fabs(t.curve_r) >= STRAIGHT_CURVE ? level * std::pow(h, t.exp_r) : level * h;
                    if (weight > playhead_weight) {
                        playhead_weight = weight;
                        playhead = 4.0f - h;
                    }
                } else if (level > playhead_weight) {
                    playhead_weight = level;
                    const auto share = [&](std::uint32_t len) {
                        return static_cast<float>(v.env_counter) / static_cast<float>(len > 0 ? len : 1);
                    };
                    playhead = v.env_stage == 0   ? share(t.attack_samples)
                               : v.env_stage == 1 ? 1.0f + share(t.decay_samples)
                                                  : 2.5f;
                }

                if (!cfg.enabled || cfg.cymatics_source == state::CymaticsSource::None) continue;
                const float k = clamp_to(level * cfg.gain * v.velocity * osc_gain_scale[osc] * global_level, 0.0f, 1.0f);
                const float f0 = static_cast<float>(std::exp2(static_cast<double>(cfg.pitch_offset + cfg.fine_tuning) / 1200.0)) *
                                 static_cast<float>(resolve_freq_v1(view, osc)) * static_cast<float>(osc_pitch_ratio[osc]) *
                                 static_cast<float>(drift.ratio[osc]);
                // The instance's own table position once it has rendered.
                const float table_pos = std::isnan(v.delay_smoothed[0]) ? cfg.wt_pos : v.wt_pos_smoothed;
                for (std::size_t h = 1; h <= SUMMARY_HARMONICS; ++h) {
                    const float a = harmonic_amplitude(*this, cfg.wavetable_idx, table_pos, h);
                    if (!(a > 0.0f)) continue;
                    const float f = static_cast<float>(h) * f0;
                    if (f > PARTIAL_LIMIT_HZ) break;
                    const float shimmer =
                        chorus_share > 0.0f
                            ? 1.0f + std::sin(TWO_PI * (0.21f * static_cast<float>(h) + effects.chorus.lfo_phase)) * chorus_share
                            : 1.0f;
                    const float lvl = shimmer * a * k * filter_response(effects, f) * tone_response(effects.tone_smoothed, f) *
                                      excite_level;
                    insert_partial(list, Partial{f, lvl});
                }
            }
        }
    }

    float sum = 0.0f;
    for (const Partial& p : list) sum += p.level;
    if (sum > SILENT_SUM && sum >= summary_level) {
        saved_partials = list;
        hold_reference = std::fmax(effects.visual_tail_level, 0.0001f);
        summary_level = sum;
    } else if (sum > SILENT_SUM) {
        summary_level *= 0.999f;
    } else {
        summary_level *= 0.99f;
        // A pre-visual tail keeps the last loud pattern showing, fading with it.
        const bool tail_shows = (params.reverb_on && params.reverb_previs) || (params.delay_on && params.delay_previs);
        if (tail_shows && effects.visual_tail_level > 0.001f) {
            const float scale = clamp_to(effects.visual_tail_level / hold_reference, 0.0f, 1.2f);
            list = saved_partials;
            for (Partial& p : list) p.level *= scale;
        }
    }
    g.roughness.store(roughness(list), std::memory_order_relaxed);

    if (debug_keys()) log_sweep(*this, sounding);

    g.voice_count.store(sounding, std::memory_order_relaxed);
    g.last_out_left.store(last_left, std::memory_order_relaxed);
    g.last_out_right.store(last_right, std::memory_order_relaxed);
    for (std::size_t i = 0; i < PARTIAL_SLOTS; ++i) g.partials[i].store(pack_partial(list[i]), std::memory_order_relaxed);
    g.env_positions[0].store(playhead, std::memory_order_relaxed);
}

}  // namespace audio::dsp
