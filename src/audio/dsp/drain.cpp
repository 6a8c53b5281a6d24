// The engine's end of the command ring: every waiting editor message applied
// in ring order at the start of a block. Audio thread: nothing here allocates,
// and only a replaced engine state or a frame set sent for a slot that does
// not exist is freed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <variant>

#include "audio/dsp/debug_log.h"
#include "audio/dsp/engine.h"

namespace audio::dsp {
namespace {

using state::MetaTuningMessage;
using state::OscParam;

constexpr float MAX_PRESET_FADE_MS = 2000.0f;

// Pushes the sets on hold back to the editor until the queue refuses one.
void return_held_sets(FrameSetReturnQueue& returns, std::array<std::unique_ptr<WtFrameSet>, FRAME_SET_HOLD>& hold) {
    for (std::unique_ptr<WtFrameSet>& held : hold) {
        if (held && !returns.push(std::move(held))) return;
    }
}

// Gives the retired set to the editor, or holds it when the queue is full.
// False, with nothing moved, when it fits neither: the caller must not install.
bool retire(FrameSetReturnQueue& returns, std::array<std::unique_ptr<WtFrameSet>, FRAME_SET_HOLD>& hold,
            std::unique_ptr<WtFrameSet>& old) {
    if (!old || returns.push(std::move(old))) return true;
    const auto free_place = std::find(hold.begin(), hold.end(), nullptr);
    if (free_place == hold.end()) return false;
    *free_place = std::move(old);
    return true;
}

bool any_instance_active(std::span<const KeySlot, KEY_COUNT> slots) {
    for (const KeySlot& slot : slots) {
        for (const auto& instances : slot.osc) {
            for (const VoiceState& v : instances) {
                if (v.active) return true;
            }
        }
    }
    return false;
}

void write_debug_line(std::uint8_t kind) {
    constexpr std::string_view prefix = "ENGINE msg=";
    const std::string_view name = state::debug_name(kind);
    std::array<char, 64> line{};
    const std::size_t name_len = std::min(name.size(), line.size() - prefix.size());
    std::memcpy(line.data(), prefix.data(), prefix.size());
    std::memcpy(line.data() + prefix.size(), name.data(), name_len);
    log_debug_keys(std::string_view(line.data(), prefix.size() + name_len));
}

// Applies one message; false when a wavetable message must wait because the
// set it replaces has nowhere to go (the message is then left untouched).
struct MessageApplier {
    DspEngine& e;

    // The voices a changed field needs, by the quick-set rules; `set` is the
    // configuration whose modulation amounts a bypass change reads.
    void start_voices_for(std::size_t osc, const OscParam& change, const state::OscSet& set) {
        if (const auto* c = std::get_if<OscParam::Enabled>(&change.change)) {
            if (c->value) e.retrigger_enabled_osc(osc);
        } else if (const auto* m = std::get_if<OscParam::OscModMode>(&change.change)) {
            if (m->value != 3 && m->index < OSC_COUNT) e.retrigger_enabled_osc(static_cast<std::size_t>(m->index));
        } else if (const auto* a = std::get_if<OscParam::OscModAmount>(&change.change)) {
            // NaN counts as not zero, as for the quick set.
            if (!(a->value == 0.0f) && a->index < OSC_COUNT) e.retrigger_enabled_osc(static_cast<std::size_t>(a->index));
        } else if (const auto* b = std::get_if<OscParam::OscModBypass>(&change.change)) {
            if (b->value) return;
            for (std::size_t j = 0; j < OSC_COUNT; ++j) {
                if (j != osc && set[osc].osc_mod_amount[j] != 0.0f) e.retrigger_enabled_osc(j);
            }
        }
    }

    void retrigger_all() {
        for (std::size_t o = 0; o < OSC_COUNT; ++o) e.retrigger_enabled_osc(o);
    }

    void revive_fixed_voices() {
        for (std::size_t o = 0; o < OSC_COUNT; ++o) e.maybe_activate_fixed_voice(o, OscParam::Enabled{true});
    }

    bool install(std::unique_ptr<WtFrameSet>& slot, std::unique_ptr<WtFrameSet>& incoming) {
        if (!retire(*e.frame_set_returns(), e.frame_sets_on_hold, slot)) return false;
        slot = std::move(incoming);
        return true;
    }

    bool operator()(MetaTuningMessage::SetQuick& m) {
        if (m.osc < OSC_COUNT) e.apply_quick_param(m.osc, m.change);
        return true;
    }

    bool operator()(MetaTuningMessage::SetKey& m) {
        if (m.osc >= OSC_COUNT) return true;
        if (e.fixed_mode) {
            // Fixed mode plays the quick set only, so per-key edits land there.
            m.change.apply(e.quick[m.osc]);
            e.maybe_activate_fixed_voice(m.osc, m.change);
            return true;
        }
        if (m.key >= KEY_COUNT) return true;
        if (!e.key_has_own[m.key]) {
            e.key_configs[m.key] = e.quick;
            e.key_has_own[m.key] = true;
        }
        state::OscConfig& config = e.key_configs[m.key][m.osc];
        if (const auto* revert = std::get_if<OscParam::RevertToQuick>(&m.change.change)) {
            state::copy_field_group(revert->field, e.quick[m.osc], config);
            if (revert->field == state::OscField::Enabled && config.enabled) e.retrigger_enabled_osc(m.osc);
            return true;
        }
        m.change.apply(config);
        start_voices_for(m.osc, m.change, e.key_configs[m.key]);
        return true;
    }

    bool operator()(MetaTuningMessage::ClearKey& m) {
        if (m.key >= KEY_COUNT) return true;
        e.key_has_own[m.key] = false;
        e.key_configs[m.key] = e.quick;
        retrigger_all();
        return true;
    }

    bool operator()(MetaTuningMessage::ReloadFullState& m) {
        if (!m.state) return true;
        const float fade_ms = e.gpu_data()->preset_fade_ms.load(std::memory_order_relaxed);
        float t = 0.0f;
        if (std::isfinite(fade_ms)) t = fade_ms < 0.0f ? 0.0f : (fade_ms > MAX_PRESET_FADE_MS ? MAX_PRESET_FADE_MS : fade_ms);
        if (t >= 1.0f && any_instance_active(std::as_const(e).key_slots())) {
            // Half the time fading out, half fading back in; the block
            // processing applies the state when the level reaches 0.
            const double half_samples = static_cast<double>(t) * 0.5 * 0.001 * static_cast<double>(e.sample_rate());
            e.fade_step = static_cast<float>(1.0 / std::fmax(half_samples, 1.0));
            // A record still waiting is replaced; it goes back, like every
            // record the engine is done with, to be freed off this thread.
            e.retire_state(std::move(e.pending_state));
            e.pending_state = std::move(m.state);
            return true;
        }
        e.retire_state(std::move(e.pending_state));
        e.apply_full_state(*m.state);
        e.retire_state(std::move(m.state));
        return true;
    }

    bool operator()(MetaTuningMessage::SetQuickAll& m) {
        e.quick = m.configs;
        if (e.fixed_mode) {
            revive_fixed_voices();
        } else {
            retrigger_all();
        }
        return true;
    }

    bool operator()(MetaTuningMessage::SetKeyAll& m) {
        if (m.key >= KEY_COUNT) return true;
        if (e.fixed_mode) {
            e.quick = m.configs;
            revive_fixed_voices();
            return true;
        }
        e.key_configs[m.key] = m.configs;
        e.key_has_own[m.key] = true;
        retrigger_all();
        return true;
    }

    bool operator()(MetaTuningMessage::SetTuningEntry& m) {
        if (m.osc < OSC_COUNT && m.key < KEY_COUNT) e.tuning[m.osc].hz[m.key] = m.hz;
        return true;
    }

    bool operator()(MetaTuningMessage::SetTuningTable& m) {
        if (m.osc < OSC_COUNT) e.tuning[m.osc].hz = m.hz;
        return true;
    }

    bool operator()(MetaTuningMessage::PreviewNote& m) {
        framework::NoteEvent event;
        event.kind = m.on ? framework::NoteEvent::Kind::NoteOn : framework::NoteEvent::Kind::NoteOff;
        event.channel = 0;
        event.number = m.key;
        event.value = m.on ? m.velocity : 0.0f;
        e.process_midi_event(event);
        return true;
    }

    bool operator()(MetaTuningMessage::SetOscWavetable& m) {
        // Nowhere to install it: it goes back to the editor like a replaced set.
        if (m.slot < 4 || m.slot >= 4 + IMPORTED_WAVE_SLOTS) return retire(*e.frame_set_returns(), e.frame_sets_on_hold, m.frames);
        return install(e.wave_slot_sets[m.slot - 4], m.frames);
    }

    bool operator()(MetaTuningMessage::SetModMatrix& m) {
        e.mod_matrix = m.routes;
        e.routes_replaced();
        if (e.fixed_mode) {
            revive_fixed_voices();
        } else {
            retrigger_all();
        }
        return true;
    }

    bool operator()(MetaTuningMessage::SetLfoMode& m) {
        if (m.lfo < LFO_COUNT) e.lfos.lfo_mode[m.lfo] = std::min<std::uint8_t>(m.mode, 4);
        return true;
    }

    bool operator()(MetaTuningMessage::SetLfoWavetable& m) {
        if (m.lfo >= LFO_COUNT) return retire(*e.frame_set_returns(), e.frame_sets_on_hold, m.frames);
        return install(e.lfos.lfo_wave_sets[m.lfo], m.frames);
    }
};

}  // namespace

float DspEngine::step_state_fade() {
    if (pending_state) {
        fade_level -= fade_step;
        if (fade_level <= 0.0f) {
            fade_level = 0.0f;
            std::unique_ptr<state::TesseluneState> next = std::move(pending_state);
            apply_full_state(*next);
            retire_state(std::move(next));
        }
        return fade_level * fade_level;
    }
    if (fade_level < 1.0f) {
        fade_level = std::fmin(fade_level + fade_step, 1.0f);
        return fade_level * fade_level;
    }
    return 1.0f;
}

void DspEngine::drain_updates() {
    return_held_sets(*frame_set_returns_, frame_sets_on_hold);
    MessageApplier applier{*this};
    // A wavetable message that had to wait goes first, keeping the ring order.
    if (deferred_message) {
        if (!std::visit(applier, deferred_message->payload)) return;
        deferred_message.reset();
    }
    while (std::optional<state::MetaTuningMessage> message = meta_queue_->pop()) {
        if (debug_keys()) write_debug_line(message->kind());
        if (!std::visit(applier, message->payload)) {
            // Everything behind it stays in the ring until a later block.
            deferred_message = std::move(*message);
            return;
        }
    }
    // A whole state the full ring could not take comes after what it held.
    if (state::TesseluneState* unsent = unsent_state_->state.exchange(nullptr, std::memory_order_acq_rel)) {
        MetaTuningMessage::ReloadFullState reload{std::unique_ptr<state::TesseluneState>(unsent)};
        applier(reload);
    }
}

}  // namespace audio::dsp
