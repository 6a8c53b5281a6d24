// Two-way agreement of the oscillators' quick values and their host parameters.
#include "gui/state/host_sync.h"

#include <algorithm>
#include <cmath>

namespace gui {

namespace {

// Exact comparison without tolerance; a NaN on either side counts as different, even from another
// NaN.
bool differs(float a, float b) { return !(a == b); }

void write(framework::ParamSetter& setter, framework::Param& p, float plain) {
    setter.set_plain_with_gesture(p, plain);
}

}  // namespace

params::OscQuickHostValues editor_record(const OscConfig& c) {
    params::OscQuickHostValues v;
    v.on = c.enabled;
    v.gain = c.gain;
    v.pan = c.pan;
    v.octave = c.octave;
    v.fine = c.fine_tuning;
    v.offset = c.pitch_offset;
    v.phase = c.phase;
    v.wavedelay = c.delay;
    v.morph = c.wt_pos;
    // Clamped while still unsigned, so 0 voices becomes 1, 12 becomes 7, and a huge count cannot
    // turn negative in the cast.
    v.uni_voices = static_cast<std::int32_t>(std::clamp<std::uint32_t>(c.unison_voices, 1, 7));
    v.uni_detune = c.unison_detune;
    v.uni_spread = c.unison_spread;
    if (c.frequency_override) v.freq = static_cast<float>(*c.frequency_override);
    return v;
}

std::array<params::OscQuickHostValues, 4> host_records(const OscHostParams& host) {
    std::array<params::OscQuickHostValues, 4> out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = host[i].values();
    return out;
}

void sync_osc_params_to_host(framework::ParamSetter& setter, OscHostParams& host, const OscSet& quick) {
    for (std::size_t i = 0; i < 4; ++i) {
        params::OscQuickParams& g = host[i];
        const params::OscQuickHostValues e = editor_record(quick[i]);
        const params::OscQuickHostValues h = g.values();
        // The tolerance is tested on the whole record. Once one value is outside it, the exact
        // tests below also write the tiny differences of this oscillator's other values.
        if (params::OscQuickHostValues::approx_eq(e, h)) continue;
        if (e.on != h.on) setter.set_with_gesture(g.on, e.on ? 1.0f : 0.0f);
        if (differs(e.gain, h.gain)) write(setter, g.gain, e.gain);
        if (differs(e.pan, h.pan)) write(setter, g.pan, e.pan);
        if (e.octave != h.octave) write(setter, g.octave, static_cast<float>(e.octave));
        if (differs(e.fine, h.fine)) write(setter, g.fine, e.fine);
        if (differs(e.offset, h.offset)) write(setter, g.offset, e.offset);
        if (differs(e.phase, h.phase)) write(setter, g.phase, e.phase);
        if (differs(e.wavedelay, h.wavedelay)) write(setter, g.wavedelay, e.wavedelay);
        if (differs(e.morph, h.morph)) write(setter, g.morph, e.morph);
        if (e.uni_voices != h.uni_voices) write(setter, g.uni_voices, static_cast<float>(e.uni_voices));
        if (differs(e.uni_detune, h.uni_detune)) write(setter, g.uni_detune, e.uni_detune);
        if (differs(e.uni_spread, h.uni_spread)) write(setter, g.uni_spread, e.uni_spread);
        // With a frequency missing on either side nothing is written, so dropping the fixed
        // frequency leaves the host's value as it was.
        if (e.freq && h.freq) {
            const float a = *e.freq;
            const float b = *h.freq;
            // Relative tolerance with a floor of 1: near 440 a gap up to about 0.044 is ignored,
            // below 1 a gap up to 0.0001.
            if (std::fabs(a - b) > std::max({std::fabs(a), std::fabs(b), 1.0f}) * 1e-4f) write(setter, g.freq, a);
        }
    }
}

bool mirror_host_osc_params(GuiState& state, params::TesseluneParams& params) {
    const std::array<params::OscQuickHostValues, 4> now = host_records(params.osc);
    if (!state.applied_host_values) {
        state.applied_host_values = now;
        return false;
    }
    bool changed = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const params::OscQuickHostValues& before = (*state.applied_host_values)[i];
        if (now[i] == before) continue;
        OscConfig& cfg = state.engine.quick[i];
        // A host change that already matches the working set, such as the echo of
        // `sync_osc_params_to_host`, must not mark the preset as modified.
        if (params::OscQuickHostValues::approx_eq(now[i], editor_record(cfg))) continue;
        // Working from the changes since `before`, not the whole record, keeps editor values that
        // have not reached the host yet.
        now[i].for_each_changed(before, [&](const OscParam& change) { change.apply(cfg); });
        state.preset_modified = true;
        changed = true;
    }
    // A different revision means the shared state has moved on since the editor last took it;
    // copying the whole working quick set there would overwrite the newer values.
    if (changed && params.state_revision.load(std::memory_order_acquire) == state.last_state_revision) {
        params.state.with_write_following_host(
            [&](audio::state::TesseluneState& shared) { shared.quick = state.engine.quick; });
    }
    // Stored even when nothing was applied, otherwise the same host change would be found again
    // next frame and could undo a later edit.
    state.applied_host_values = now;
    return changed;
}

}  // namespace gui
