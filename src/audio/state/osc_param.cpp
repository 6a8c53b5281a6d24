#include "audio/state/osc_param.h"

#include <algorithm>
#include <cmath>

namespace audio::state {
namespace {

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};

// Comparisons keep a NaN out of a clamp, and a NaN never reaches the field.
void store(float& field, float value) {
    if (std::isfinite(value)) field = value;
}

void store_clamped(float& field, float value, float lo, float hi) {
    if (std::isfinite(value)) field = std::clamp(value, lo, hi);
}

}  // namespace

OscField osc_field_from_byte(std::uint8_t b) {
    return b <= static_cast<std::uint8_t>(OscField::CymaticsSource) ? static_cast<OscField>(b) : OscField::Enabled;
}

void copy_field_group(OscField group, const OscConfig& from, OscConfig& into) {
    switch (group) {
        case OscField::Enabled: into.enabled = from.enabled; break;
        case OscField::Gain: into.gain = from.gain; break;
        case OscField::Pan: into.pan = from.pan; break;
        case OscField::Phase: into.phase = from.phase; break;
        case OscField::PhaseTarget: into.phase_target = from.phase_target; break;
        case OscField::Delay:
            into.delay = from.delay;
            into.delay_r = from.delay_r;
            into.delay_linked = from.delay_linked;
            break;
        case OscField::Octave: into.octave = from.octave; break;
        case OscField::FineTuning: into.fine_tuning = from.fine_tuning; break;
        case OscField::PitchOffset: into.pitch_offset = from.pitch_offset; break;
        case OscField::FrequencyOverride: into.frequency_override = from.frequency_override; break;
        case OscField::FollowTarget: into.follow.target = from.follow.target; break;
        case OscField::FollowMode: into.follow.mode = from.follow.mode; break;
        case OscField::FollowRatio:
            into.follow.ratio_num = from.follow.ratio_num;
            into.follow.ratio_den = from.follow.ratio_den;
            break;
        case OscField::FollowMath:
            into.follow.math_op = from.follow.math_op;
            into.follow.math_constant = from.follow.math_constant;
            break;
        case OscField::FollowBweDelta: into.follow.bwe_delta_hz = from.follow.bwe_delta_hz; break;
        case OscField::WavetableIdx: into.wavetable_idx = from.wavetable_idx; break;
        case OscField::CymaticsSource: into.cymatics_source = from.cymatics_source; break;
    }
}

void OscParam::apply(OscConfig& c) const {
    std::visit(
        Overload{
            [&](const Enabled& p) { c.enabled = p.value; },
            [&](const Gain& p) { store(c.gain, p.value); },
            [&](const Pan& p) { store(c.pan, p.value); },
            [&](const Phase& p) { store(c.phase, p.value); },
            [&](const PhaseTarget& p) { c.phase_target = p.value; },
            [&](const Delay& p) { store(c.delay, p.value); },
            [&](const DelayR& p) { store(c.delay_r, p.value); },
            [&](const DelayLinked& p) { c.delay_linked = p.value; },
            [&](const Octave& p) { c.octave = p.value; },
            [&](const FineTuning& p) { store(c.fine_tuning, p.value); },
            [&](const PitchOffset& p) { store(c.pitch_offset, p.value); },
            [&](const FrequencyOverride& p) {
                if (!p.value) {
                    c.frequency_override.reset();
                } else if (std::isfinite(*p.value)) {
                    c.frequency_override = p.value;
                }
            },
            [&](const Fixed& p) { c.fixed = p.value; },
            [&](const FollowTarget& p) { c.follow.target = p.value; },
            [&](const FollowMode& p) { c.follow.mode = p.value; },
            [&](const FollowRatio& p) {
                c.follow.ratio_num = p.num;
                c.follow.ratio_den = p.den;
            },
            [&](const FollowMath& p) {
                if (!std::isfinite(p.constant)) return;
                c.follow.math_op = p.op;
                c.follow.math_constant = follow_engine::bounded_math_constant(p.op, p.constant);
            },
            [&](const FollowBweDelta& p) { store(c.follow.bwe_delta_hz, p.value); },
            [&](const WavetableIdx& p) { c.wavetable_idx = p.value; },
            [&](const CymaticsSource& p) { c.cymatics_source = p.value; },
            [&](const UnisonVoices& p) { c.unison_voices = std::clamp<std::uint32_t>(p.value, 1, 7); },
            [&](const UnisonDetune& p) { store_clamped(c.unison_detune, p.value, 0.0f, 50.0f); },
            [&](const UnisonSpread& p) { store_clamped(c.unison_spread, p.value, 0.0f, 1.0f); },
            [&](const WtPos& p) { store_clamped(c.wt_pos, p.value, 0.0f, 1.0f); },
            [&](const OscModMode& p) {
                if (p.index < 4) c.osc_mod_mode[p.index] = std::min<std::uint8_t>(p.value, 3);
            },
            [&](const OscModAmount& p) {
                if (p.index < 4) store_clamped(c.osc_mod_amount[p.index], p.value, -1.0f, 1.0f);
            },
            [&](const OscModBypass& p) { c.osc_mod_bypass = p.value; },
            [&](const EnvSrc& p) { c.env_src = std::min<std::uint8_t>(p.value, 3); },
            [&](const RevertToQuick&) {},
        },
        change);
}

}  // namespace audio::state
