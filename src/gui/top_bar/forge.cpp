/*
 * Builds a random preset of one of three kinds and publishes it to the engine and the editor.
 * `forge` starts from a fresh engine state and the current host settings, fixes the values the
 * kinds have in common, then lets `weave`, `figure` or `entrain` fill in oscillators, view,
 * envelope, name and description. One generator is passed through by reference, so adding or
 * reordering a draw changes everything drawn after it. `forge_preset` stores the engine state,
 * posts the host values and only then raises the revision.
 */
#include "gui/top_bar/forge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cymatics/mode_frequency.h"
#include "preset/host_snapshot_base.h"
#include "preset/lore.h"

namespace gui {
namespace {

using audio::state::CymaticsSource;
using follow_engine::FollowMode;

// 23 random mantissa bits in [0, 1).
float uniform(std::mt19937_64& rng) { return static_cast<float>(rng() >> 41) / 8388608.0f; }
template <class T>
std::size_t pick(std::mt19937_64& rng, const std::vector<T>& list) {
    // The list must not be empty: size() - 1 would wrap to the largest index. Entries are equally
    // likely by position, so a value listed twice comes up twice as often.
    return std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng);
}
// `uniform` stays below 1, so p = 1 is certain and p = 0 cannot happen.
bool chance(std::mt19937_64& rng, float p) { return uniform(rng) < p; }

std::string fmt(const char* format, double v) {
    char buf[32];
    // snprintf cuts the text at 31 characters and still ends it, so a long number cannot overrun
    // the buffer.
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

follow_engine::FollowConfig follow(FollowMode mode, std::int32_t target, std::uint32_t num, std::uint32_t den,
                                   float bwe) {
    follow_engine::FollowConfig f;
    f.mode = mode;
    f.target = target;
    f.ratio_num = num;
    f.ratio_den = den;
    f.math_constant = 0.0;
    f.bwe_delta_hz = bwe;
    f.math_op = follow_engine::MathOp::Add;
    return f;
}

// Sets only these four fields. Pan, phase, tuning and follow stay as they were, and callers that
// want another wavetable must set it after this call.
void sine(audio::state::OscConfig& o, float gain, CymaticsSource source) {
    o.enabled = true;
    o.wavetable_idx = 0;
    o.gain = gain;
    o.cymatics_source = source;
}

preset::ViewSnapshot plain_view(bool lissajous) {
    preset::ViewSnapshot v;
    v.lissajous_mode = lissajous;
    v.yaw = 0.0f;
    v.pitch = 0.0f;
    v.zoom = 1.0f;
    v.roll = 0.0f;
    v.conus = false;
    return v;
}

void envelope(preset::HostSnapshot& host, std::mt19937_64& rng, float a0, float a1, float d0, float d1, float s,
              float r0, float r1) {
    // Each time is a base and a span, not a minimum and a maximum: 600 and 1200 give an attack
    // from 600 to just under 1800 ms. `motus` must hold a value here, which `forge` sees to before
    // it calls any kind.
    preset::EnvSnapshot& e = host.motus->env[0];
    e.on = true;
    e.attack_ms = a0 + a1 * uniform(rng);
    e.decay_ms = d0 + d1 * uniform(rng);
    e.sustain = s;
    e.release_ms = r0 + r1 * uniform(rng);
}

void weave(ForgedPreset& out, std::uint32_t number, std::mt19937_64& rng) {
    // Draws an index from 0 to 9, so the table needs at least ten figures.
    const lore::WeaveFigure& f = lore::WEAVE_FIGURES[std::uniform_int_distribution<std::size_t>(0, 9)(rng)];
    std::vector<double> roots;
    for (const double r : lore::Root432) {
        if (r >= 108.0 && r <= 432.0) roots.push_back(r);
    }
    const double root = roots[pick(rng, roots)];
    auto& q = out.engine.quick;
    sine(q[0], 0.8f, CymaticsSource::Left);
    q[0].pan = 0.0f;
    q[0].frequency_override = root;
    sine(q[1], 0.8f, CymaticsSource::Right);
    q[1].pan = 0.0f;
    // b is the numerator and a the denominator because the text states X:Y as a:b. For a 2:3
    // figure the second oscillator follows the first at 3/2.
    q[1].follow = follow(FollowMode::Ratio, 0, f.b, f.a, 0.0f);
    // From 1.5 to just under 6: the slight detune that makes the figure turn slowly instead of
    // standing still.
    q[1].fine_tuning = 1.5f + 4.5f * uniform(rng);
    q[1].phase = 0.25f;
    // The third oscillator is used only by figures that have a c, and it follows the first at c/a.
    if (f.c) {
        sine(q[2], 0.7f, CymaticsSource::Z);
        q[2].follow = follow(FollowMode::Ratio, 0, *f.c, f.a, 0.0f);
    }
    envelope(out.host, rng, 600, 1200, 300, 300, 0.9f, 1200, 1800);
    out.host.view = plain_view(true);
    const std::string ratio = std::to_string(f.a) + ":" + std::to_string(f.b);
    // The number from 0 to 999 picks one of six words, so 437 gives word 5. The root is printed
    // without decimals.
    out.name = std::string(lore::WEAVE_WORDS[number % 6]) + " " + ratio + " · " + fmt("%.0f", root);
    out.description = "Forged weave — " + std::string(f.name) + " (" + std::string(f.description) + "). X:Y = " +
                      ratio + (f.c ? ", Z = " + std::to_string(*f.c) : std::string()) + " at " +
                      fmt("%.0f", root) + " Hz; a few cents of detune make the figure precess.";
    out.right_tab = 0;
}

void figure(ForgedPreset& out, std::uint32_t number, std::mt19937_64& rng) {
    const bool polar = chance(rng, 0.6f);
    std::vector<const lore::ChladniMode*> candidates;
    for (const lore::ChladniMode& m : lore::CHLADNI_MODES) {
        // Only modes of the chosen geometry are kept, because the same flag sets the plate shape
        // both for the frequency calculation and for the host.
        if (m.polar == polar) candidates.push_back(&m);
    }
    const float w = 24.0f + 14.0f * uniform(rng);
    const float t = 1200.0f + 5300.0f * uniform(rng);
    const float y = 0.8f + 1.4f * uniform(rng);
    cymatics::PhysicalParams plate;
    // The calculation takes the size as w / 100 and the thickness as y / 1000, while the host gets
    // w and y undivided further down: 30 becomes 0.3 and 1.5 becomes 0.0015. Size, density,
    // thickness and tension must agree in both places, or the tone no longer belongs to the plate
    // shown.
    plate.plate_size = w / 100.0f;
    plate.density = 645.0f;
    plate.thickness = y / 1000.0f;
    plate.tension = t;
    plate.youngs_modulus = 0.0f;
    plate.liquid_density = 1000.0f;
    plate.viscosity = 0.001f;
    plate.surface_tension = 0.072f;
    plate.refractive_index = 1.333f;
    plate.liquid_depth = 0.015f;
    plate.plate_shape = polar ? 0 : 1;
    const lore::ChladniMode* mode = nullptr;
    float freq = 0.0f;
    for (int attempt = 0; attempt < 9; ++attempt) {
        mode = candidates[pick(rng, candidates)];
        freq = cymatics::membrane_mode_frequency(plate, mode->n, mode->m);
        // Draws again until the frequency lies within 80 to 1800 Hz. NaN fails both comparisons
        // and is drawn again too. The ninth draw is taken whatever it gives, so `mode` is set
        // after the loop and the clamp below has to deal with the rest.
        if (attempt == 8 || (freq >= 80.0f && freq <= 1800.0f)) break;
    }
    // A non-finite frequency would reach the engine as is; the clamp floor
    // stands in for it.
    freq = std::isfinite(freq) ? std::clamp(freq, 60.0f, 2400.0f) : 60.0f;
    auto& q = out.engine.quick;
    sine(q[0], 0.8f, CymaticsSource::Mix);
    q[0].frequency_override = freq;
    if (chance(rng, 0.3f)) {
        // Drawn once without retries, so it may be the same mode as the first; only the clamp
        // limits its frequency.
        const lore::ChladniMode* second = candidates[pick(rng, candidates)];
        float f2 = cymatics::membrane_mode_frequency(plate, second->n, second->m);
        f2 = std::isfinite(f2) ? std::clamp(f2, 60.0f, 2400.0f) : 60.0f;
        sine(q[1], 0.35f, CymaticsSource::Mix);
        q[1].frequency_override = f2;
    }
    out.host.substance = 0;
    out.host.plate_shape = polar ? 0 : 1;
    out.host.sand_size = w;
    out.host.membrane_density = 645.0f;
    out.host.membrane_thickness = y;
    out.host.membrane_tension = t;
    out.host.view = plain_view(false);
    envelope(out.host, rng, 600, 1200, 300, 300, 0.9f, 1200, 1800);
    const std::string nm = std::to_string(mode->n) + "•" + std::to_string(mode->m);
    out.name = std::string(lore::FIGURE_WORDS[number % 6]) + " " + nm + " · " + fmt("%.0f", freq) + " Hz";
    out.description = "Forged figure — " + std::string(mode->name) + " (" + std::string(mode->description) +
                      "). Mode (" + std::to_string(mode->n) + "," + std::to_string(mode->m) +
                      ") of this exact plate: " + fmt("%.1f", freq) + " Hz derived from its physics (c = √(T/ρh)).";
}

void entrain(ForgedPreset& out, std::uint32_t number, std::mt19937_64& rng) {
    std::vector<const lore::EntrainPoint*> points;
    for (const lore::EntrainPoint& p : lore::ENTRAIN_POINTS) {
        if (p.band == "delta" || p.band == "theta" || p.band == "alpha") points.push_back(&p);
    }
    const lore::EntrainPoint& point = *points[pick(rng, points)];
    std::vector<double> carriers;
    // Gathers the tones from 90 to 400 Hz out of three lists. A tone found in more than one list
    // is kept each time and so is more likely to be picked.
    const auto take = [&](double f) {
        if (f >= 90.0 && f <= 400.0) carriers.push_back(f);
    };
    for (const double f : lore::Root432) take(f);
    for (const float f : lore::CosmicTone) take(static_cast<double>(f));
    for (const float f : lore::SolfeggioTone) take(static_cast<double>(f));
    const double carrier = carriers[pick(rng, carriers)];
    const bool isochronic = chance(rng, 0.4f);
    auto& q = out.engine.quick;
    sine(q[0], 0.7f, CymaticsSource::Mix);
    q[0].frequency_override = carrier;
    // The two variants carry the beat differently: here it goes in as the follow offset in Hz,
    // while the isochronic one leaves this oscillator plain and runs an LFO at the beat rate.
    if (!isochronic) q[0].follow = follow(FollowMode::Bwe, -1, 1, 1, point.beat);
    sine(q[1], 0.3f, CymaticsSource::Mix);
    // Must come after `sine`, which sets the wavetable to 0.
    q[1].wavetable_idx = chance(rng, 0.5f) ? 0 : 3;
    // Two even draws give 1/2, 1/3, 2/2 or 2/3 with equal chance, so one time in four the second
    // oscillator is in unison with the first.
    const std::uint32_t num = chance(rng, 0.5f) ? 1 : 2;
    const std::uint32_t den = chance(rng, 0.5f) ? 2 : 3;
    q[1].follow = follow(FollowMode::Ratio, 0, num, den, 0.0f);
    if (isochronic) {
        preset::LfoSnapshot& lfo = out.host.motus->lfo[0];
        lfo.on = true;
        lfo.shape = 0;
        lfo.rate_hz = point.beat;
        // Sync is off so that `rate_hz`, the beat itself, sets the pulse.
        lfo.sync = false;
        out.engine.mod_matrix[0] = {1, 0, 0.85f, true, modulation::POL_NATIVE};
        out.right_tab = 2;
    } else {
        out.right_tab = 0;
    }
    out.host.substance = 1;
    out.host.container_shape = 0;
    out.host.liquid_size = 16.0f + 10.0f * uniform(rng);
    out.host.view = plain_view(false);
    envelope(out.host, rng, 1500, 2000, 800, 700, 0.8f, 2500, 2500);
    out.name = lore::cure_name(number, point.band, point.beat, carrier);
    const std::string head = isochronic ? "Forged drone — isochronic pulses at " : "Forged drone — binaural beat of ";
    out.description = head + fmt("%.2f", point.beat) + " Hz (" + std::string(point.name) + ", " +
                      std::string(point.band) + (isochronic ? ") on a " : ") around a ") + fmt("%.0f", carrier) +
                      " Hz carrier. " + std::string(point.description) +
                      (isochronic ? " Works on speakers too." : " Best with headphones.");
}

}  // namespace

ForgedPreset forge(const params::TesseluneParams& params, std::uint8_t mode, std::mt19937_64& rng) {
    const auto number = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, 999)(rng));
    ForgedPreset out{audio::state::TesseluneState{}, preset::host_snapshot_base(params), {}, {}, std::nullopt};
    preset::HostSnapshot& h = out.host;
    // The snapshot comes from the current settings, so these are reset to keep them from colouring
    // the result. Host fields set neither here nor by the chosen kind carry over.
    h.fixed_mode = true;
    h.meta_mode = false;
    h.membrane_elasticity = 0.0f;
    h.plate_rig = 0;
    h.plate_rotation = 0.0f;
    h.excite_x = 0.0f;
    h.excite_y = 0.0f;
    h.excite_focus = 0.0f;
    // Both parts are optional and are dereferenced below and in the kinds, so an absent one is
    // filled with defaults first. One that is present keeps its other fields.
    if (!h.reverb) h.reverb = preset::ReverbSnapshot{};
    if (!h.motus) h.motus = preset::MotusSnapshot{};
    h.reverb->on = true;
    // The size falls between 0.4 and 0.75 and the mix between 0.15 and 0.3.
    h.reverb->size = 0.4f + 0.35f * uniform(rng);
    h.reverb->mix = 0.15f + 0.15f * uniform(rng);
    if (mode == 0) weave(out, number, rng);
    else if (mode == 1) figure(out, number, rng);
    else entrain(out, number, rng);
    return out;
}

void forge_preset(params::TesseluneParams& params, GuiState& state, double now, std::uint8_t mode) {
    // Seeded once per thread and kept between calls, so each new preset continues the sequence.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    ForgedPreset f = forge(params, mode, rng);
    // The preset is complete by now, so the lock is held only for the move.
    params.state.with_write([&](audio::state::TesseluneState& s) { s = std::move(f.engine); });
    state.mailboxes->preset_host_pending.put(std::move(f.host));
    params.state_revision.fetch_add(1, std::memory_order_acq_rel);
    state.loaded_preset.reset();
    state.preset_modified = true;
    state.save_name = std::move(f.name);
    state.save_description = std::move(f.description);
    // A figure names no tab and leaves the panel alone, and a panel on tab 1 stays there whatever
    // the preset asks for.
    if (f.right_tab && state.right_tab != 1) state.right_tab = *f.right_tab;
    state.preset_flash = now;
}

}  // namespace gui
