// Note handling on the audio thread: note events into key-slot instances,
// pressure and pitch bend into modulation sources, and the operations that
// start or stop voices outside the note path. No allocation, no lock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

#include "audio/dsp/debug_log.h"
#include "audio/dsp/engine.h"
#include "audio/dsp/modulators.h"
#include "audio/dsp/rng.h"

namespace audio::dsp {
namespace {

using KeyMask = std::array<std::uint32_t, 4>;

bool mask_has(const KeyMask& m, std::size_t key) { return ((m[key / 32] >> (key % 32)) & 1u) != 0; }
void mask_set(KeyMask& m, std::size_t key) { m[key / 32] |= std::uint32_t{1} << (key % 32); }
void mask_clear(KeyMask& m, std::size_t key) { m[key / 32] &= ~(std::uint32_t{1} << (key % 32)); }

// NaN gives the lower bound.
float clamp_unit(float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }

// Raw bend 0..1 has its centre at 8192/16383; the two halves have different
// lengths, so each is scaled to reach exactly -1 and +1.
constexpr float BEND_CENTRE = 0.500030517578125f;  // 8192/16383
constexpr float BEND_UPPER = 0.499969482421875f;   // 8191/16383
constexpr float BEND_DEAD_ZONE = 0.0001f;

constexpr float SOFT_PEDAL_SCALE = 0.6f;
constexpr float CHOKE_DEFAULT_MS = 20.0f;

std::uint32_t choke_samples(float choke_ms, float sample_rate_hz) {
    const float ms = std::isfinite(choke_ms) ? std::fmin(std::fmax(choke_ms, 1.0f), 500.0f) : CHOKE_DEFAULT_MS;
    const double n = static_cast<double>(ms) / 1000.0 * static_cast<double>(sample_rate_hz);
    if (!(n >= 1.0)) return 1;
    if (n >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(n);
}

// What is left of an instance's sound, for choosing the one a fourth stacked
// note replaces.
float remaining_loudness(const VoiceState& v, std::uint32_t env1_release_samples) {
    const float r = v.release_left != 0
                        ? static_cast<float>(v.release_left) / static_cast<float>(std::max(env1_release_samples, 1u))
                        : 1.0f;
    const float c = v.choke_left != 0
                        ? static_cast<float>(v.choke_left) / static_cast<float>(std::max(v.choke_len, 1u))
                        : 1.0f;
    return r * v.env_level * c;
}

// The quietest of three active instances; ties and NaN go to the lower index.
std::size_t quietest_instance(const std::array<VoiceState, INSTANCES_PER_OSC>& slot, std::uint32_t env1_release) {
    std::size_t best = 0;
    float best_level = remaining_loudness(slot[0], env1_release);
    if (std::isnan(best_level)) best_level = std::numeric_limits<float>::max();
    for (std::size_t i = 1; i < INSTANCES_PER_OSC; ++i) {
        const float level = remaining_loudness(slot[i], env1_release);
        if (level < best_level) {
            best = i;
            best_level = level;
        }
    }
    return best;
}

void log_note_on(std::uint8_t key, float velocity, bool fixed_mode, const state::OscSet& config) {
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    char line[160];
    const int n = std::snprintf(line, sizeof line, "ENGINE NoteOn key=%u vel=%.2f fixed=%s enabled=[%s, %s, %s, %s]",
                                static_cast<unsigned>(key), static_cast<double>(velocity), flag(fixed_mode),
                                flag(config[0].enabled), flag(config[1].enabled), flag(config[2].enabled),
                                flag(config[3].enabled));
    if (n > 0) log_debug_keys(std::string_view(line, std::min(static_cast<std::size_t>(n), sizeof line - 1)));
}

}  // namespace

void DspEngine::start_instance(VoiceState& v, float velocity) {
    v = VoiceState{};
    v.spread_phases(0.0);
    v.unison_phase_r = v.unison_phase;
    v.active = true;
    v.velocity = velocity;
}

float NotesAndPedals::strike(std::uint8_t key, float velocity) {
    // The instance keeps the velocity unclamped; only the source is clamped.
    const float v = soft_pedal_on ? velocity * SOFT_PEDAL_SCALE : velocity;
    last_velocity = clamp_unit(v);
    last_keytrack = std::fmin(std::fmax((static_cast<float>(key) - 60.0f) * 0.015625f, -1.0f), 1.0f);
    last_random = unipolar_draw(note_rng);
    return v;
}

void NotesAndPedals::clear() {
    held_count = 0;
    sustain_on = false;
    sostenuto_on = false;
    soft_pedal_on = false;
    channel_pressure = 0.0f;
    key_pressure.fill(0.0f);
    held_mask = {};
    sustained_mask = {};
    sostenuto_mask = {};
}

void MidiControllers::set_bend(float raw) {
    const float x = clamp_unit(raw) - BEND_CENTRE;
    float bend = x < 0.0f ? x / BEND_CENTRE : x / BEND_UPPER;
    if (std::fabs(bend) < BEND_DEAD_ZONE) bend = 0.0f;
    pitch_bend = bend;
}

void DspEngine::process_midi_event(const framework::NoteEvent& event) {
    using Kind = framework::NoteEvent::Kind;
    const std::uint8_t key = event.number;
    const float value = event.value;
    switch (event.kind) {
        case Kind::NoteOn: note_on(key, value); return;
        case Kind::NoteOff: note_off(key); return;
        case Kind::PolyPressure:
            if (key >= KEY_COUNT || !std::isfinite(value)) return;
            notes.key_pressure[key] = clamp_unit(value);
            refresh_aftertouch();
            return;
        case Kind::ChannelPressure:
            if (!std::isfinite(value)) return;
            notes.channel_pressure = clamp_unit(value);
            refresh_aftertouch();
            return;
        case Kind::PitchBend:
            if (!std::isfinite(value)) return;
            controllers.set_bend(value);
            return;
        case Kind::ControlChange:
            if (!std::isfinite(value)) return;
            process_midi_cc(event.number, clamp_unit(value));
            return;
    }
}

void DspEngine::note_on(std::uint8_t key, float velocity) {
    voices.live_keys_stale = true;
    if (key >= KEY_COUNT) return;
    const float v = notes.strike(key, velocity);

    if (debug_keys()) log_note_on(key, v, fixed_mode, key_config(key));
    if (fixed_mode) return;

    // A pedal-held key struck again: its old voices go into release first.
    // The key still counts as held until then, so release_key lowers the count.
    if (mask_has(notes.sustained_mask, key)) {
        mask_clear(notes.sustained_mask, key);
        release_key(key);
    }

    // held_count counts keys (held or pedal-held), not note-ons: a key struck
    // again while down must not count twice, or the global envelopes would
    // never be released.
    const bool was_held = mask_has(notes.held_mask, key);
    mask_set(notes.held_mask, key);
    gpu_->set_held_key(key);
    gpu_->record_note_on(key);
    ++note_changes;
    if (!was_held) ++notes.held_count;

    envelopes.start_attack_all();
    lfos.retrigger(params);

    if (gpu_->note_choke.load(std::memory_order_relaxed)) {
        const std::uint32_t n = choke_samples(gpu_->choke_fade_ms.load(std::memory_order_relaxed), sample_rate_);
        for (std::size_t k = 0; k < KEY_COUNT; ++k) {
            if (k == key) continue;
            for (auto& instances : key_slots()[k].osc) {
                for (VoiceState& inst : instances) {
                    if (inst.active && inst.release_left != 0 && inst.choke_left == 0) {
                        inst.choke_left = n;
                        inst.choke_len = n;
                    }
                }
            }
        }
    }

    const bool stack = gpu_->note_stack.load(std::memory_order_relaxed);
    const state::OscSet& config = key_config(key);
    KeySlot& slot = key_slots()[key];
    for (std::size_t o = 0; o < OSC_COUNT; ++o) {
        if (!config[o].enabled && !osc_is_mod_source(key, o)) continue;
        auto& instances = slot.osc[o];
        std::size_t chosen = 0;
        if (stack) {
            chosen = INSTANCES_PER_OSC;
            for (std::size_t i = 0; i < INSTANCES_PER_OSC; ++i) {
                if (!instances[i].active) {
                    chosen = i;
                    break;
                }
            }
            if (chosen == INSTANCES_PER_OSC) {
                chosen = quietest_instance(instances, envelopes.env_timings[0].release_samples);
            }
        } else {
            instances[1].active = false;
            instances[2].active = false;
        }
        VoiceState& inst = instances[chosen];
        start_instance(inst, v);
        for (float& r : inst.voice_random) r = bipolar_draw(notes.note_rng);
        inst.noise_seed = static_cast<std::uint32_t>(notes.note_rng >> 16) | 1u;
    }
}

void DspEngine::note_off(std::uint8_t key) {
    voices.live_keys_stale = true;
    if (fixed_mode || key >= KEY_COUNT) return;
    const bool was_held = mask_has(notes.held_mask, key);
    mask_clear(notes.held_mask, key);
    if (notes.key_pressure[key] != 0.0f) {
        notes.key_pressure[key] = 0.0f;
        refresh_aftertouch();
    }
    // A note-off for a key that is not down (never struck, already pedal-held)
    // changes nothing: release_key would lower the count of keys held for a
    // key that is not counted, and cut pedal-held voices.
    if (!was_held) return;
    if (notes.sustain_on || (notes.sostenuto_on && mask_has(notes.sostenuto_mask, key))) {
        mask_set(notes.sustained_mask, key);
        return;
    }
    release_key(key);
}

void DspEngine::all_notes_off() {
    notes.clear();
    controllers.pitch_bend = 0.0f;
    controllers.aftertouch = 0.0f;
    gpu_->clear_held_keys();
    voices.live_keys_stale = true;
    ++note_changes;

    if (!fixed_mode) envelopes.start_release_all();
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const state::OscSet& config = key_config(k);
        for (std::size_t o = 0; o < OSC_COUNT; ++o) {
            const std::uint32_t len = release_samples_for(config[o].env_src);
            // The continuous voice of fixed mode outlives every note reset.
            const bool keeps_first = fixed_mode && k == fixed_key && (quick[o].enabled || osc_is_mod_source(fixed_key, o));
            auto& instances = key_slots()[k].osc[o];
            for (std::size_t i = keeps_first ? 1 : 0; i < INSTANCES_PER_OSC; ++i) {
                if (instances[i].active && instances[i].release_left == 0) instances[i].release_left = len;
            }
        }
    }
}

void DspEngine::apply_quick_param(std::size_t osc, const state::OscParam& change) {
    if (osc >= OSC_COUNT) return;
    change.apply(quick[osc]);
    if (fixed_mode) {
        maybe_activate_fixed_voice(osc, change);
        return;
    }
    using P = state::OscParam;
    if (const auto* enabled = std::get_if<P::Enabled>(&change.change)) {
        if (enabled->value) retrigger_enabled_osc(osc);
    } else if (const auto* mode = std::get_if<P::OscModMode>(&change.change)) {
        if (mode->value != 3 && mode->index < OSC_COUNT) retrigger_enabled_osc(static_cast<std::size_t>(mode->index));
    } else if (const auto* amount = std::get_if<P::OscModAmount>(&change.change)) {
        // NaN counts as an amount.
        if (!(amount->value == 0.0f) && amount->index < OSC_COUNT) {
            retrigger_enabled_osc(static_cast<std::size_t>(amount->index));
        }
    } else if (const auto* bypass = std::get_if<P::OscModBypass>(&change.change)) {
        if (!bypass->value) {
            for (std::size_t j = 0; j < OSC_COUNT; ++j) {
                if (j != osc && quick[osc].osc_mod_amount[j] != 0.0f) retrigger_enabled_osc(j);
            }
        }
    }
}

void DspEngine::maybe_activate_fixed_voice(std::size_t osc, const state::OscParam& change) {
    voices.live_keys_stale = true;
    std::size_t target = OSC_COUNT;
    if (const auto* enabled = std::get_if<state::OscParam::Enabled>(&change.change)) {
        if (enabled->value) target = osc;
    } else if (const auto* amount = std::get_if<state::OscParam::OscModAmount>(&change.change)) {
        if (!(amount->value == 0.0f) && amount->index < OSC_COUNT) target = static_cast<std::size_t>(amount->index);
    }
    if (target >= OSC_COUNT || fixed_key >= KEY_COUNT) return;
    if (!quick[target].enabled && !osc_is_mod_source(fixed_key, target)) return;

    VoiceState& inst = key_slots()[fixed_key].osc[target][0];
    if (!inst.active) {
        start_instance(inst, 1.0f);
    } else if (inst.release_left != 0) {
        // The attack resumes from the current level.
        inst.env_stage = 0;
        inst.env_counter = 0;
        inst.release_left = 0;
        inst.velocity = 1.0f;
    }
}

}  // namespace audio::dsp
