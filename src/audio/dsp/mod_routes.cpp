// Route sums and the per-frame values derived from them. Everything here runs
// once per output frame on the audio thread.
#include "audio/dsp/mod_routes.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "audio/dsp/rng.h"

namespace audio::dsp {
namespace {

// clamp(1 + sum, 0, 2): a scale that a sum of -1 silences and +1 doubles.
// A NaN sum stays NaN rather than being mistaken for a bound.
float scale_around_one(float sum) {
    const float x = 1.0f + sum;
    if (x < 0.0f) return 0.0f;
    if (x > 2.0f) return 2.0f;
    return x;
}

}  // namespace

float source_value(SourceValues sources, std::uint8_t id) {
    if (id == 0 || id > LAST_SOURCE_ID) return 0.0f;
    return sources[id - 1];
}

float apply_polarity(float value, std::uint8_t source, std::uint8_t pol) {
    const bool bipolar = is_bipolar_source(source);
    if (pol == modulation::POL_UNIPOLAR && bipolar) return (value + 1.0f) * 0.5f;
    if (pol == modulation::POL_MIRROR && !bipolar) return 2.0f * value - 1.0f;
    return value;
}

LiveSlots live_slots(const modulation::ModMatrix& routes) {
    LiveSlots live;
    for (std::size_t slot = 0; slot < routes.size(); ++slot) {
        // An unknown source is ignored whole, polarity included: a mirrored
        // unknown source would otherwise push a constant -depth.
        const modulation::ModRouting& r = routes[slot];
        if (is_live_route(r) && r.source <= LAST_SOURCE_ID) live.slots[live.count++] = static_cast<std::uint8_t>(slot);
    }
    return live;
}

DestSums evaluate_live_routes(const modulation::ModMatrix& routes, const LiveSlots& live, SourceValues sources) {
    DestSums sums{};
    for (const std::uint8_t slot : live.view()) {
        const modulation::ModRouting& r = routes[slot];
        const float v = apply_polarity(source_value(sources, r.source), r.source, r.pol);
        if (r.dest < DEST_COUNT) sums[r.dest] += r.depth * v;
    }
    return sums;
}

DestSums evaluate_routes(const modulation::ModMatrix& routes, SourceValues sources) {
    return evaluate_live_routes(routes, live_slots(routes), sources);
}

DelayedDests delayed_dests(const DestSums& sums) {
    DelayedDests out{};
    for (std::size_t i = 0; i < DELAYED_DEST_COUNT; ++i) out[i] = sums[DEST_FIRST_DELAYED + i];
    return out;
}

CrossRouteFlags cross_route_flags(const modulation::ModMatrix& routes) {
    CrossRouteFlags flags{};
    for (const modulation::ModRouting& r : routes) {
        if (is_live_route(r) && r.dest >= DEST_FIRST_PAIR && r.dest < DEST_FIRST_PAIR + PAIR_COUNT) {
            flags[r.dest - DEST_FIRST_PAIR] = true;
        }
    }
    return flags;
}

OscModFrame osc_mod_frame(const DestSums& sums, std::size_t osc, double bend_ratio) {
    const auto at = [&](std::uint16_t k) { return sums[osc_dest(osc, k)]; };
    OscModFrame f;
    for (std::size_t j = 0; j < state::OSC_COUNT; ++j) f.cross_amount[j] = sums[pair_dest(osc, j)];

    // Offset counts whole octaves, Pitch semitones.
    const double cents = 1200.0 * at(OSC_DEST_OFFSET) + 100.0 * at(OSC_DEST_PITCH);
    f.pitch_ratio = cents == 0.0 ? bend_ratio : bend_ratio * std::exp2(cents / 1200.0);

    f.gain_scale = scale_around_one(at(OSC_DEST_GAIN));
    f.wt_pos_add = 0.5f * at(OSC_DEST_WT_POS);
    f.delay_add = 0.5f * at(OSC_DEST_DELAY);
    f.phase_add = 0.5f * at(OSC_DEST_PHASE);
    f.pan_add = at(OSC_DEST_PAN);
    f.detune_add_cents = 25.0f * at(OSC_DEST_DETUNE);
    f.spread_add = 0.5f * at(OSC_DEST_SPREAD);
    f.fm_scale = scale_around_one(at(OSC_DEST_FM_DEPTH));
    f.am_scale = scale_around_one(at(OSC_DEST_AM_DEPTH));
    return f;
}

std::array<OscModFrame, state::OSC_COUNT> osc_mod_frames(const DestSums& sums, double bend_ratio) {
    std::array<OscModFrame, state::OSC_COUNT> frames;
    for (std::size_t osc = 0; osc < state::OSC_COUNT; ++osc) frames[osc] = osc_mod_frame(sums, osc, bend_ratio);
    return frames;
}

void follow_osc_mod_frames(std::array<OscModFrame, state::OSC_COUNT>& frames,
                           std::array<OscFrameInputs, state::OSC_COUNT>& inputs, const DestSums& sums,
                           double bend_ratio) {
    static_assert(OSC_DEST_STRIDE * state::OSC_COUNT <= DEST_FIRST_PAIR && DEST_FIRST_PAIR + PAIR_COUNT <= DEST_COUNT);
    for (std::size_t osc = 0; osc < state::OSC_COUNT; ++osc) {
        OscFrameInputs now;
        std::memcpy(now.own.data(), sums.data() + osc_dest(osc, 0), sizeof now.own);
        std::memcpy(now.heard.data(), sums.data() + pair_dest(osc, 0), sizeof now.heard);
        now.bend_ratio = bend_ratio;
        now.is_set = true;
        OscFrameInputs& kept = inputs[osc];
        if (kept.is_set && std::memcmp(kept.own.data(), now.own.data(), sizeof now.own) == 0 &&
            std::memcmp(kept.heard.data(), now.heard.data(), sizeof now.heard) == 0 &&
            std::bit_cast<std::uint64_t>(kept.bend_ratio) == std::bit_cast<std::uint64_t>(bend_ratio)) {
            continue;
        }
        frames[osc] = osc_mod_frame(sums, osc, bend_ratio);
        kept = now;
    }
}

void advance_drift(OscDrift& drift, std::uint64_t& rng, float viva_drift) {
    if (!(viva_drift > 0.0f)) {
        drift.ratio.fill(1.0);
        return;
    }
    for (std::size_t i = 0; i < state::OSC_COUNT; ++i) {
        const float t = bipolar_draw(rng) * 0.5f;
        // A one-pole follower of white noise with a very long time constant.
        drift.walk[i] += (t - drift.walk[i]) * 1e-5f;
        drift.ratio[i] = std::exp2(static_cast<double>(drift.walk[i]) * 316.0 * viva_drift * 20.0 / 1200.0);
    }
}

void advance_pitch_bend(float target, float range_semitones, float bend_coef, float& smoothed,
                        float& range_used, double& ratio) {
    float range = 2.0f;
    if (std::isfinite(range_semitones)) {
        range = range_semitones < 0.0f ? 0.0f : (range_semitones > 24.0f ? 24.0f : range_semitones);
    }
    if (smoothed == target && range == range_used) return;

    const float next = smoothed + (target - smoothed) * bend_coef;
    smoothed = (next == smoothed || std::fabs(target - next) < 1e-4f) ? target : next;
    range_used = range;
    ratio = smoothed == 0.0f ? 1.0 : std::exp2(static_cast<double>(range) * smoothed / 12.0);
}

}  // namespace audio::dsp
