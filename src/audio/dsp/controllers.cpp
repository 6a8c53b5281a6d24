// MIDI controllers, key release, the aftertouch source, the live-key list and
// tail shedding. Audio thread: no allocation, no lock.
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/dsp/engine.h"
#include "audio/dsp/modulators.h"

namespace audio::dsp {
namespace {

constexpr float PEDAL_DOWN = 0.5f;
constexpr std::size_t SHED_MAX = 32;
constexpr float CONTROLLER_SNAP = 1e-4f;

bool has_key(const std::array<std::uint32_t, 4>& mask, std::size_t key) {
    return (mask[key / 32] >> (key % 32) & 1u) != 0;
}

void clear_key(std::array<std::uint32_t, 4>& mask, std::size_t key) { mask[key / 32] &= ~(std::uint32_t{1} << (key % 32)); }

// Truncating and saturating: negative and NaN give 0.
std::uint32_t saturating_u32(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

bool is_shed_candidate(const VoiceState& v) { return v.active && v.release_left != 0 && v.choke_left == 0; }

// One-pole follower that lands exactly on its target once within 1e-4.
float follow_controller(float current, float target, float coef) {
    if (current == target) return current;
    const float next = current + (target - current) * coef;
    if (next == current || std::fabs(target - next) < CONTROLLER_SNAP) return target;
    return next;
}

}  // namespace

void MidiControllers::advance_followers(float controller_coef) {
    const float c = controller_coef;
    mod_wheel_smoothed = follow_controller(mod_wheel_smoothed, mod_wheel, c);
    aftertouch_smoothed = follow_controller(aftertouch_smoothed, aftertouch, c);
    expression_smoothed = follow_controller(expression_smoothed, expression, c);
}

void MidiControllers::advance_bend_step(float range_semitones, float bend_coef) {
    advance_pitch_bend(pitch_bend, range_semitones, bend_coef, pitch_bend_smoothed, bend_range_used, bend_ratio);
}

void MidiControllers::reset_targets() {
    pitch_bend = 0.0f;
    mod_wheel = 0.0f;
    aftertouch = 0.0f;
    expression = 0.0f;
}

float NotesAndPedals::pressure_peak() const {
    // Written as comparisons so that a NaN pressure never wins.
    float largest = channel_pressure > 0.0f ? channel_pressure : 0.0f;
    for (const float p : key_pressure) {
        if (p > largest) largest = p;
    }
    return largest;
}

void DspEngine::release_key(unsigned key) {
    voices.live_keys_stale = true;
    ++note_changes;
    // Counts keys held or pedal-held; the note handling only calls this for
    // a counted key, and the count still never goes below 0.
    std::int32_t& held_count = notes.held_count;
    if (held_count > 0) --held_count;
    if (held_count <= 0) {
        held_count = 0;
        envelopes.start_release_all();
    }
    if (key >= KEY_COUNT) return;
    gpu_->clear_held_key(static_cast<std::uint8_t>(key));
    const state::OscSet& set = key_config(key);
    KeySlot& slot = key_slots()[key];
    for (std::size_t o = 0; o < OSC_COUNT; ++o) {
        const std::uint32_t len = release_samples_for(set[o].env_src);
        for (VoiceState& v : slot.osc[o]) {
            if (v.active && v.release_left == 0) v.release_left = len;
        }
    }
}

void DspEngine::process_midi_cc(std::uint8_t controller, float value) {
    const bool down = value >= PEDAL_DOWN;
    NotesAndPedals& n = notes;
    // Keys a lifted pedal lets go of; `keep` says which ones another pedal still holds.
    const auto release_pedal_held = [this](auto keep) {
        if (fixed_mode) {
            notes.sustained_mask = {};
            return;
        }
        for (std::size_t k = 0; k < KEY_COUNT; ++k) {
            if (!has_key(notes.sustained_mask, k) || keep(k)) continue;
            clear_key(notes.sustained_mask, k);
            release_key(static_cast<unsigned>(k));
        }
    };
    switch (controller) {
        case 1: controllers.mod_wheel = value; break;
        case 11: controllers.expression = value; break;
        case 64:
            if (down == n.sustain_on) break;
            n.sustain_on = down;
            if (!down) release_pedal_held([&n](std::size_t k) { return n.sostenuto_on && has_key(n.sostenuto_mask, k); });
            break;
        case 66:
            if (down == n.sostenuto_on) break;
            n.sostenuto_on = down;
            if (down) {
                n.sostenuto_mask = n.held_mask;
            } else {
                n.sostenuto_mask = {};
                release_pedal_held([&n](std::size_t) { return n.sustain_on; });
            }
            break;
        case 67: n.soft_pedal_on = down; break;
        case 120:  // all sound off
        case 123:  // all notes off
            all_notes_off();
            break;
        case 121:  // reset all controllers: sounding notes stay, pedal-held ones go
            controllers.reset_targets();
            n.channel_pressure = 0.0f;
            n.key_pressure.fill(0.0f);
            n.sustain_on = false;
            n.sostenuto_on = false;
            n.soft_pedal_on = false;
            n.sostenuto_mask = {};
            release_pedal_held([](std::size_t) { return false; });
            break;
        default: break;
    }
}

void DspEngine::refresh_aftertouch() { controllers.aftertouch = notes.pressure_peak(); }

void Voices::rebuild_live_keys() {
    std::size_t count = 0;
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        bool live = false;
        for (const auto& instances : (*slots)[k].osc) {
            for (const VoiceState& v : instances) live = live || v.active;
        }
        if (live) live_keys[count++] = static_cast<std::uint8_t>(k);
    }
    live_key_count = count;
    live_keys_stale = false;
}

void DspEngine::shed_tails() {
    if (voices.live_keys_stale) voices.rebuild_live_keys();
    const std::size_t live_key_count = voices.live_key_count;
    const std::array<std::uint8_t, KEY_COUNT>& live_keys = voices.live_keys;
    const float fade_ms = gpu_->choke_fade_ms.load(std::memory_order_relaxed);
    double fade_s = 0.02;
    if (std::isfinite(fade_ms)) fade_s = static_cast<double>(fade_ms < 1.0f ? 1.0f : (fade_ms > 500.0f ? 500.0f : fade_ms)) / 1000.0;
    std::uint32_t fade_samples = saturating_u32(fade_s * static_cast<double>(sample_rate_));
    if (fade_samples < 1) fade_samples = 1;

    std::size_t candidates = 0;
    for (std::size_t i = 0; i < live_key_count; ++i) {
        for (const auto& instances : key_slots()[live_keys[i]].osc) {
            for (const VoiceState& v : instances) candidates += is_shed_candidate(v) ? 1 : 0;
        }
    }
    if (candidates == 0) return;
    const std::size_t cuts = std::min((candidates + 3) / 4, SHED_MAX);

    for (std::size_t cut = 0; cut < cuts; ++cut) {
        VoiceState* quietest = nullptr;
        float quietest_level = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < live_key_count; ++i) {
            const std::uint8_t key = live_keys[i];
            const state::OscSet& set = key_config(key);
            for (std::size_t o = 0; o < OSC_COUNT; ++o) {
                const float len = static_cast<float>(release_samples_for(set[o].env_src));
                for (VoiceState& v : key_slots()[key].osc[o]) {
                    if (!is_shed_candidate(v)) continue;
                    const float left = static_cast<float>(v.release_left) / len;
                    float level = (left < 1.0f ? left : 1.0f) * v.env_level;
                    // A NaN level ranks as the loudest rather than blocking the search.
                    if (std::isnan(level)) level = std::numeric_limits<float>::infinity();
                    if (quietest == nullptr || level < quietest_level) {
                        quietest = &v;
                        quietest_level = level;
                    }
                }
            }
        }
        if (quietest == nullptr) return;
        quietest->choke_left = fade_samples;
        quietest->choke_len = fade_samples;
    }
}

}  // namespace audio::dsp
