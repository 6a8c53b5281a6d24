// The single edit path: every oscillator change made in the editor goes
// through `modify`, which changes the working copy, picks the quick set or
// the selected key's overrides, marks the state for synchronisation and
// sends one message to the engine. Around it: the META-key helpers.
#include <algorithm>
#include <cmath>
#include <variant>

#include "gui/state/gui_state.h"

namespace gui {

namespace {

using audio::state::MetaTuningMessage;
using Msg = MetaTuningMessage;

// Fixed mode wins over META mode: an edit goes to a key's overrides only when meta_mode is on and
// fixed_mode is off; the other three combinations edit the quick set.
bool is_meta_edit(bool fixed_mode, bool meta_mode) { return meta_mode && !fixed_mode; }

// Written as a negated equality so that a NaN on either side counts as a difference, even against
// another NaN; 0.0 and -0.0 count as equal.
bool differs(float a, float b) { return !(a == b); }
bool differs(double a, double b) { return !(a == b); }

// Whether `a` and `b` differ in the field group (NaN differs from all).
bool group_differs(OscField group, const OscConfig& a, const OscConfig& b) {
    switch (group) {
        case OscField::Enabled: return a.enabled != b.enabled;
        case OscField::Gain: return differs(a.gain, b.gain);
        case OscField::Pan: return differs(a.pan, b.pan);
        case OscField::Phase: return differs(a.phase, b.phase);
        case OscField::PhaseTarget: return a.phase_target != b.phase_target;
        case OscField::Delay:
            return differs(a.delay, b.delay) || differs(a.delay_r, b.delay_r) || a.delay_linked != b.delay_linked;
        case OscField::Octave: return a.octave != b.octave;
        case OscField::FineTuning: return differs(a.fine_tuning, b.fine_tuning);
        case OscField::PitchOffset: return differs(a.pitch_offset, b.pitch_offset);
        case OscField::FrequencyOverride:
            // Presence is compared first, so the values are read only when both sides hold one;
            // two empty overrides count as equal.
            if (a.frequency_override.has_value() != b.frequency_override.has_value()) return true;
            return a.frequency_override && differs(*a.frequency_override, *b.frequency_override);
        case OscField::FollowTarget: return a.follow.target != b.follow.target;
        case OscField::FollowMode: return a.follow.mode != b.follow.mode;
        case OscField::FollowRatio:
            // The terms are compared one by one, not the quotient, so 3/2 and 6/4 count as
            // different.
            return a.follow.ratio_num != b.follow.ratio_num || a.follow.ratio_den != b.follow.ratio_den;
        case OscField::FollowMath:
            return a.follow.math_op != b.follow.math_op || differs(a.follow.math_constant, b.follow.math_constant);
        case OscField::FollowBweDelta: return differs(a.follow.bwe_delta_hz, b.follow.bwe_delta_hz);
        case OscField::WavetableIdx: return a.wavetable_idx != b.wavetable_idx;
        case OscField::CymaticsSource: return a.cymatics_source != b.cymatics_source;
    }
    // A group that matches no case above is reported as not differing.
    return false;
}

float norm(const framework::Param& p, float plain) { return p.range().normalize(plain); }

}  // namespace

// Refills the working copy from the set being edited. A key without an entry of its own shows the
// quick set, and no entry is created just by looking at it.
void GuiState::reload_osc_edit(bool meta_scope) {
    if (meta_scope) {
        const auto it = engine.custom_keys.find(selected_meta_key);
        osc_edit = it != engine.custom_keys.end() ? it->second : engine.quick;
    } else {
        osc_edit = engine.quick;
    }
}

// The change is applied to the working copy first, and then the whole oscillator is copied from
// there into the target set. The working copy must therefore already hold the scope being edited,
// or its other fields would be carried into the wrong set; `reload_osc_edit` takes care of that
// when the key changes.
void GuiState::modify(std::size_t osc, const OscParam& change, MetaTuningQueue& ring, bool fixed_mode,
                      bool meta_mode) {
    if (osc > 3) return;
    change.apply(osc_edit[osc]);
    sync_pending = true;
    preset_modified = true;
    if (is_meta_edit(fixed_mode, meta_mode)) {
        const std::uint8_t k = selected_meta_key;
        // The first edit of a key copies all four quick oscillators into a new entry; an existing
        // entry is left as it is. From then on a quick edit made here no longer alters what that
        // key stores.
        auto [it, inserted] = engine.custom_keys.try_emplace(k, engine.quick);
        it->second[osc] = osc_edit[osc];
        // The message carries only the single change, while the map above receives the whole
        // oscillator.
        ring.push(Msg{Msg::SetKey{k, osc, change}});
    } else {
        engine.quick[osc] = osc_edit[osc];
        ring.push(Msg{Msg::SetQuick{osc, change}});
    }
}

// Pairs a change with the host parameter it belongs to and the value normalised over that
// parameter's range. The result points into `g`, so it must not outlive it. An empty result means
// there is nothing to tell the host.
std::optional<OscHostWrite> osc_host_write(params::OscQuickParams& g, const OscParam& change) {
    return std::visit(
        [&](const auto& c) -> std::optional<OscHostWrite> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, OscParam::Enabled>) {
                return OscHostWrite{&g.on, c.value ? 1.0f : 0.0f};
            } else if constexpr (std::is_same_v<C, OscParam::Gain>) {
                return OscHostWrite{&g.gain, norm(g.gain, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::Pan>) {
                return OscHostWrite{&g.pan, norm(g.pan, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::Phase>) {
                return OscHostWrite{&g.phase, norm(g.phase, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::Delay>) {
                return OscHostWrite{&g.wavedelay, norm(g.wavedelay, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::Octave>) {
                return OscHostWrite{&g.octave, norm(g.octave, static_cast<float>(c.value))};
            } else if constexpr (std::is_same_v<C, OscParam::FineTuning>) {
                return OscHostWrite{&g.fine, norm(g.fine, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::PitchOffset>) {
                return OscHostWrite{&g.offset, norm(g.offset, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::FrequencyOverride>) {
                // Clearing the fixed frequency leaves the host value alone.
                if (!c.value) return std::nullopt;
                return OscHostWrite{&g.freq, norm(g.freq, static_cast<float>(*c.value))};
            } else if constexpr (std::is_same_v<C, OscParam::UnisonVoices>) {
                // Clamped before normalising: 0 becomes 1 voice and 12 becomes 7.
                const std::uint32_t v = std::clamp<std::uint32_t>(c.value, 1, 7);
                return OscHostWrite{&g.uni_voices, norm(g.uni_voices, static_cast<float>(v))};
            } else if constexpr (std::is_same_v<C, OscParam::UnisonDetune>) {
                return OscHostWrite{&g.uni_detune, norm(g.uni_detune, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::UnisonSpread>) {
                return OscHostWrite{&g.uni_spread, norm(g.uni_spread, c.value)};
            } else if constexpr (std::is_same_v<C, OscParam::WtPos>) {
                return OscHostWrite{&g.morph, norm(g.morph, c.value)};
            } else {
                // Kinds of change not listed above have no host parameter here and reach the
                // engine through the message alone.
                return std::nullopt;
            }
        },
        change.change);
}

void GuiState::modify_h(std::size_t osc, const OscParam& change, MetaTuningQueue& ring, bool fixed_mode,
                        bool meta_mode, framework::ParamSetter& setter, OscHostParams& host) {
    modify(osc, change, ring, fixed_mode, meta_mode);
    // The index is tested before `host[osc]` is read. Key edits stop here because the host
    // parameters follow the quick set, and writing them would make one key's override look like a
    // change for all keys.
    if (osc > 3 || is_meta_edit(fixed_mode, meta_mode)) return;
    if (const auto w = osc_host_write(host[osc], change)) setter.set_with_gesture(*w->param, w->normalized);
}

void GuiState::select_key(std::uint8_t key, bool fixed_mode, bool meta_mode) {
    // The key is stored before the reload, which looks the overrides up by it.
    selected_meta_key = key;
    reload_osc_edit(is_meta_edit(fixed_mode, meta_mode));
}

void GuiState::clear_key_meta(std::uint8_t key, MetaTuningQueue& ring, bool fixed_mode, bool meta_mode) {
    // A key without overrides leaves everything untouched: no message, no flags.
    if (engine.custom_keys.erase(key) == 0) return;
    ring.push(Msg{Msg::ClearKey{key}});
    sync_pending = true;
    undo_check_engine = true;
    preset_modified = true;
    // The working copy may still show the erased overrides; with the entry gone, the reload falls
    // back to the quick set.
    reload_osc_edit(is_meta_edit(fixed_mode, meta_mode));
}

void GuiState::clear_key_override(MetaTuningQueue& ring, bool fixed_mode, bool meta_mode) {
    const std::uint8_t k = selected_meta_key;
    const std::size_t o = std::min<std::size_t>(selected_osc, 3);
    const auto it = engine.custom_keys.find(k);
    if (it == engine.custom_keys.end()) return;
    // Only the selected oscillator goes back to the quick values. If the whole set then equals the
    // quick set, the entry is dropped; if, say, oscillator 2 still differs, it stays and the
    // engine is sent the complete set.
    it->second[o] = engine.quick[o];
    if (it->second == engine.quick) {
        engine.custom_keys.erase(it);
        ring.push(Msg{Msg::ClearKey{k}});
    } else {
        ring.push(Msg{Msg::SetKeyAll{k, it->second}});
    }
    sync_pending = true;
    undo_check_engine = true;
    reload_osc_edit(is_meta_edit(fixed_mode, meta_mode));
}

bool GuiState::field_overridden(std::size_t osc, std::uint8_t field) const {
    if (osc > 3) return false;
    // Compares the working copy, not the stored entry, so the answer concerns whichever set was
    // loaded last.
    return group_differs(audio::state::osc_field_from_byte(field), osc_edit[osc], engine.quick[osc]);
}

void GuiState::reset_param_to_quick(std::size_t osc, std::uint8_t field, MetaTuningQueue& ring) {
    if (osc > 3) return;
    const OscField group = audio::state::osc_field_from_byte(field);
    audio::state::copy_field_group(group, engine.quick[osc], osc_edit[osc]);
    // An existing entry is updated, but none is created for a key that lacks one; the message is
    // sent in both cases.
    if (auto it = engine.custom_keys.find(selected_meta_key); it != engine.custom_keys.end()) {
        it->second[osc] = osc_edit[osc];
    }
    ring.push(Msg{Msg::SetKey{selected_meta_key, osc, OscParam{OscParam::RevertToQuick{group}}}});
    sync_pending = true;
}

// Picks one of the custom slots 4 to 7 in this order: a slot already holding the file, the
// oscillator's current slot, its own slot (4 plus its index), then any other free one.
WtSlotClaim GuiState::claim_wt_slot(std::size_t osc, bool meta_scope, const std::optional<std::string>& path) {
    using Kind = WtSlotClaim::Kind;
    const std::size_t o = std::min<std::size_t>(osc, 3);
    const std::uint32_t c = osc_edit[o].wavetable_idx;
    const std::uint32_t own = 4 + static_cast<std::uint32_t>(o);

    if (path) {
        for (std::uint32_t slot = 4; slot <= 7; ++slot) {
            const std::size_t i = slot - 4;
            // The path counts only while a table is present in the slot; sharing it avoids loading
            // the same file twice.
            if (engine.custom_wavetables[i] && engine.custom_wavetable_paths[i] == *path) return {Kind::Holds, slot};
        }
    }
    if (c >= 4 && c <= 7 && (wt_slots_in_flight & (1u << (c - 4))) == 0) {
        bool other_user = false;
        for (std::size_t j = 0; j < 4; ++j) {
            // In quick scope the oscillator's own quick use does not count against it. In META
            // scope it does, since replacing the table would alter the quick sound as well.
            if (engine.quick[j].wavetable_idx == c && !(j == osc && !meta_scope)) other_user = true;
        }
        for (const auto& [key, set] : engine.custom_keys) {
            for (std::size_t j = 0; j < 4; ++j) {
                if (set[j].wavetable_idx != c) continue;
                // In quick scope the same oscillator in every key is exempt; in META scope only
                // the selected key is. Example: oscillator 1 of a key uses slot 5 and so does the
                // quick set, so slot 5 is refused here and again as its own slot, and 4, 6 and 7
                // are tried.
                const bool exempt = j == osc && (!meta_scope || key == selected_meta_key);
                if (!exempt) other_user = true;
            }
        }
        if (!other_user) return {Kind::Load, c};
    }
    // Stricter than the test above: no exemptions, and a slot whose bit is set in
    // `wt_slots_in_flight` is taken even if nothing refers to it yet.
    const auto is_free = [&](std::uint32_t slot) {
        if ((wt_slots_in_flight & (1u << (slot - 4))) != 0) return false;
        for (const OscConfig& q : engine.quick) {
            if (q.wavetable_idx == slot) return false;
        }
        for (const auto& [key, set] : engine.custom_keys) {
            for (const OscConfig& cfg : set) {
                if (cfg.wavetable_idx == slot) return false;
            }
        }
        return true;
    };
    if (is_free(own)) return {Kind::Load, own};
    for (std::uint32_t slot = 4; slot <= 7; ++slot) {
        if (slot != own && is_free(slot)) return {Kind::Load, slot};
    }
    // Nothing could be claimed: the user is told why, and a default claim is returned.
    toast_request =
        "No free wavetable slot  \u00B7  all 4 are in use by other keys or oscillators. Switch one of them to a basic "
        "shape to free a slot.";
    return {};
}

}  // namespace gui
