// The engine's per-block control: the parameter block with its envelope
// timing, fixed mode, whole-state installs and the oscillator restarts they
// need. Audio thread, between samples; no allocation, no lock.
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/dsp/engine.h"
#include "audio/dsp/modulators.h"

namespace audio::dsp {
namespace {

// Destinations 87..102: the FM/AM amount of oscillator m from oscillator n.
constexpr std::uint16_t OSC_MOD_DEST_BASE = 87;
constexpr std::uint8_t MOD_MODE_OFF = 3;

// ms x rate / 1000, at least 1 (NaN too), truncated and saturated.
std::uint32_t stage_samples(float ms, float sample_rate_hz) {
    const double n = std::fmax(static_cast<double>(ms) * static_cast<double>(sample_rate_hz) / 1000.0, 1.0);
    if (n >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(n);
}

// 2^(2.5 x curve), curve clamped to -1..1. A NaN curve gives the straight
// line, as the envelope draws any curve it cannot shape.
float curve_exponent(float curve) {
    if (std::isnan(curve)) return 1.0f;
    return std::exp2(2.5f * std::fmin(std::fmax(curve, -1.0f), 1.0f));
}

bool is_sounding(const VoiceState& v) { return v.active && v.release_left == 0; }

// Cancels a release: the attack resumes from the current level.
void resume_attack(VoiceState& v) {
    v.env_stage = 0;
    v.env_counter = 0;
    v.release_left = 0;
}

void reset_phases(VoiceState& v) {
    v.spread_phases(0.0);
    v.unison_phase_r = v.unison_phase;
}

}  // namespace

void GlobalEnvelopes::set_timings(const std::array<EnvParams, ENV_GROUPS>& env, float sample_rate_hz) {
    for (std::size_t g = 0; g < ENV_GROUPS; ++g) {
        const EnvParams& p = env[g];
        EnvTiming& t = env_timings[g];
        t.attack_samples = stage_samples(p.attack_ms, sample_rate_hz);
        t.decay_samples = stage_samples(p.decay_ms, sample_rate_hz);
        t.release_samples = stage_samples(p.release_ms, sample_rate_hz);
        t.sustain = std::fmin(std::fmax(p.sustain, 0.0f), 1.0f);
        t.curve_a = p.curve_a;
        t.curve_d = p.curve_d;
        t.curve_r = p.curve_r;
        t.exp_a = curve_exponent(p.curve_a);
        t.exp_d = curve_exponent(p.curve_d);
        t.exp_r = curve_exponent(p.curve_r);
    }
}

std::uint32_t GlobalEnvelopes::release_samples_for(std::uint8_t env_src) const {
    const std::size_t group = std::min<std::size_t>(env_src, ENV_GROUPS - 1);
    return std::max(env_timings[group].release_samples, 1u);
}

void GlobalEnvelopes::start_attack_all() {
    for (GlobalEnv& env : global_envs) start_attack(env);
}

void GlobalEnvelopes::start_release_all() {
    for (GlobalEnv& env : global_envs) start_release(env);
}

void DspEngine::set_mod_params(const ModParams& block) {
    envelopes.set_timings(block.env, sample_rate_);
    const std::array<EnvTiming, ENV_GROUPS>& env_timings = envelopes.env_timings;
    VoiceEnvTiming& voice_env = voices.voice_env;
    voice_env.attack_samples = env_timings[0].attack_samples;
    voice_env.decay_samples = env_timings[0].decay_samples;
    voice_env.release_samples = env_timings[0].release_samples;
    voice_env.sustain = env_timings[0].sustain;
    params = block;
}

void DspEngine::set_fixed_mode(bool on) {
    voices.live_keys_stale = true;
    if (on == fixed_mode) return;
    fixed_mode = on;
    gpu_->fixed_mode.store(on, std::memory_order_relaxed);  // the editor's mirror

    if (on) {
        envelopes.start_attack_all();
        lfos.retrigger(params);
        if (fixed_key >= KEY_COUNT) return;
        for (std::size_t o = 0; o < OSC_COUNT; ++o) {
            if (!quick[o].enabled && !osc_is_mod_source(fixed_key, o)) continue;
            VoiceState& inst = key_slots()[fixed_key].osc[o][0];
            if (!inst.active) {
                start_instance(inst, 1.0f);
            } else if (inst.release_left != 0) {
                resume_attack(inst);
                inst.velocity = 1.0f;
            }
        }
        return;
    }

    // Keys still down keep the global envelopes up; note-offs during fixed
    // mode were ignored, so their voices are released here all the same.
    if (notes.held_count <= 0) envelopes.start_release_all();
    for (auto& slot : key_slots()) {
        for (std::size_t o = 0; o < OSC_COUNT; ++o) {
            const std::uint32_t len = release_samples_for(quick[o].env_src);
            for (VoiceState& inst : slot.osc[o]) {
                if (is_sounding(inst)) inst.release_left = len;
            }
        }
    }
}

void DspEngine::apply_full_state(const state::TesseluneState& s) {
    voices.live_keys_stale = true;
    quick = s.quick;
    tuning = s.tuning;
    mod_matrix = s.mod_matrix;
    routes_replaced();
    lfos.lfo_mode = s.lfo_mode;
    // The map is walked in key order beside the key loop: no lookups, no allocation.
    auto own = s.custom_keys.begin();
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        while (own != s.custom_keys.end() && own->first < k) ++own;
        if (own != s.custom_keys.end() && own->first == k) {
            key_configs[k] = own->second;
            key_has_own[k] = true;
        } else {
            key_configs[k] = quick;
            key_has_own[k] = false;
        }
    }

    for (std::size_t i = 0; i < OSC_COUNT; ++i) {
        FreqOverride& f = freq_overrides[i];
        if (quick[i].frequency_override.has_value()) {
            // Installed at its target: a whole state never glides in.
            const double hz = *quick[i].frequency_override;
            f.target_hz = hz;
            f.current_hz = hz;
            f.target_log2 = std::log2(std::fmax(hz, 0.001));
            f.current_log2 = f.target_log2;
        } else {
            f.target_hz = std::numeric_limits<double>::quiet_NaN();
            f.current_log2 = std::numeric_limits<double>::quiet_NaN();
        }
        f.voice_fixed = fixed_mode || quick[i].fixed;
        f.reset = true;
    }

    if (!fixed_mode) {
        for (std::size_t o = 0; o < OSC_COUNT; ++o) retrigger_enabled_osc(o);
        return;
    }
    if (fixed_key >= KEY_COUNT) return;
    for (std::size_t o = 0; o < OSC_COUNT; ++o) {
        VoiceState& inst = key_slots()[fixed_key].osc[o][0];
        if (quick[o].enabled || osc_is_mod_source(fixed_key, o)) {
            if (!inst.active) {
                start_instance(inst, 1.0f);
            } else {
                if (inst.release_left != 0) resume_attack(inst);
                reset_phases(inst);
            }
        } else if (is_sounding(inst)) {
            inst.release_left = release_samples_for(quick[o].env_src);
        }
    }
}

float DspEngine::manual_bpm() const { return gpu_->manual_bpm.load(std::memory_order_relaxed); }

bool DspEngine::osc_is_mod_source(std::uint8_t key, std::size_t osc) const {
    if (key >= KEY_COUNT || osc >= OSC_COUNT) return false;
    const state::OscSet& config = key_config(key);
    for (std::size_t m = 0; m < OSC_COUNT; ++m) {
        if (m == osc) continue;
        const state::OscConfig& listener = config[m];
        if (!listener.enabled || listener.osc_mod_bypass || listener.osc_mod_mode[osc] == MOD_MODE_OFF) continue;
        // NaN counts as an amount.
        if (!(listener.osc_mod_amount[osc] == 0.0f)) return true;
        const auto dest = static_cast<std::uint16_t>(OSC_MOD_DEST_BASE + 4 * m + osc);
        for (const modulation::ModRouting& r : mod_matrix) {
            if (r.source != 0 && r.enabled && !(r.depth == 0.0f) && r.dest == dest) return true;
        }
    }
    return false;
}

void DspEngine::retrigger_enabled_osc(std::size_t osc) {
    voices.live_keys_stale = true;
    if (fixed_mode || osc >= OSC_COUNT) return;
    for (std::size_t w = 0; w < HELD_KEY_WORDS; ++w) {
        const std::uint32_t bits = gpu_->held_keys[w].load(std::memory_order_relaxed);
        for (std::size_t b = 0; b < 32; ++b) {
            if (((bits >> b) & 1u) == 0) continue;
            const auto key = static_cast<std::uint8_t>(w * 32 + b);
            if (!key_config(key)[osc].enabled && !osc_is_mod_source(key, osc)) continue;
            KeySlot& slot = key_slots()[key];
            auto& instances = slot.osc[osc];
            if (std::any_of(instances.begin(), instances.end(), is_sounding)) continue;

            std::size_t chosen = 0;
            for (std::size_t i = 0; i < INSTANCES_PER_OSC; ++i) {
                if (!instances[i].active) {
                    chosen = i;
                    break;
                }
            }
            // The new voice joins the key at the loudness it is already playing.
            float velocity = 0.8f;
            bool found = false;
            for (std::size_t o = 0; o < OSC_COUNT && !found; ++o) {
                for (const VoiceState& other : slot.osc[o]) {
                    if (is_sounding(other)) {
                        velocity = other.velocity;
                        found = true;
                        break;
                    }
                }
            }
            start_instance(instances[chosen], velocity);
        }
    }
}

}  // namespace audio::dsp
