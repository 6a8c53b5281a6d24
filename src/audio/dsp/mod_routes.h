// One frame of the modulation matrix: the 64 routes summed per destination,
// and the values the later stages read from those sums, with the oscillator
// drift and the pitch bend. Audio thread: no allocation, no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/state/osc_config.h"
#include "lib/modulation/mod_routing.h"

namespace audio::dsp {

// Source ids run 1..13; the renderer keeps their values in id order.
inline constexpr std::uint8_t LAST_SOURCE_ID = 13;
using SourceValues = std::span<const float, LAST_SOURCE_ID>;

inline constexpr std::size_t DEST_COUNT = 103;  // ids 0..102
using DestSums = std::array<float, DEST_COUNT>;

// Per-oscillator destinations: 12 x oscillator + one of these.
inline constexpr std::uint16_t OSC_DEST_STRIDE = 12;
inline constexpr std::uint16_t OSC_DEST_GAIN = 0;
inline constexpr std::uint16_t OSC_DEST_WT_POS = 1;
inline constexpr std::uint16_t OSC_DEST_PITCH = 2;
inline constexpr std::uint16_t OSC_DEST_DELAY = 3;
inline constexpr std::uint16_t OSC_DEST_PHASE = 4;
inline constexpr std::uint16_t OSC_DEST_PAN = 5;
inline constexpr std::uint16_t OSC_DEST_DETUNE = 6;
inline constexpr std::uint16_t OSC_DEST_SPREAD = 7;
inline constexpr std::uint16_t OSC_DEST_OFFSET = 8;
inline constexpr std::uint16_t OSC_DEST_FM_DEPTH = 9;
inline constexpr std::uint16_t OSC_DEST_AM_DEPTH = 10;

// Fixed destinations the sound engine reads; the renderer passes their sums
// on unchanged (52..55 and 61..74 belong to the visual field).
inline constexpr std::uint16_t DEST_FILTER_CUTOFF = 48;
inline constexpr std::uint16_t DEST_FILTER_RESONANCE = 49;
inline constexpr std::uint16_t DEST_MASTER_VOLUME = 50;
inline constexpr std::uint16_t DEST_MIX = 51;
inline constexpr std::uint16_t DEST_REVERB_MIX = 56;
inline constexpr std::uint16_t DEST_DELAY_TIME = 57;
inline constexpr std::uint16_t DEST_DELAY_FEEDBACK = 58;
inline constexpr std::uint16_t DEST_DELAY_MIX = 59;
inline constexpr std::uint16_t DEST_DELAY_DIFFUSION = 60;
inline constexpr std::uint16_t DEST_CHORUS_RATE = 75;
inline constexpr std::uint16_t DEST_CHORUS_DEPTH = 76;
inline constexpr std::uint16_t DEST_CHORUS_MIX = 77;

// LFO rates 78..80, LFO depths 81..83 and ENV 2..4 depths 84..86 act on the
// sources, so the renderer keeps them for the next frame.
inline constexpr std::uint16_t DEST_FIRST_DELAYED = 78;
inline constexpr std::size_t DELAYED_DEST_COUNT = 9;
using DelayedDests = std::array<float, DELAYED_DEST_COUNT>;
inline constexpr std::size_t DELAYED_LFO_RATE = 0;   // + LFO index 0..2
inline constexpr std::size_t DELAYED_LFO_DEPTH = 3;  // + LFO index 0..2
inline constexpr std::size_t DELAYED_ENV_DEPTH = 6;  // + 0..2 for ENV 2..4

// FM/AM amount of a pair: how much oscillator `from` modulates `to` (0..3).
inline constexpr std::uint16_t DEST_FIRST_PAIR = 87;
inline constexpr std::size_t PAIR_COUNT = state::OSC_COUNT * state::OSC_COUNT;
using CrossRouteFlags = std::array<bool, PAIR_COUNT>;  // index 4 x to + from

constexpr std::uint16_t osc_dest(std::size_t osc, std::uint16_t k) {
    return static_cast<std::uint16_t>(OSC_DEST_STRIDE * osc + k);
}

constexpr std::uint16_t pair_dest(std::size_t to, std::size_t from) {
    return static_cast<std::uint16_t>(DEST_FIRST_PAIR + state::OSC_COUNT * to + from);
}

// LFO 1..3 and key tracking swing both ways; every other source runs 0..1.
constexpr bool is_bipolar_source(std::uint8_t id) { return (id >= 1 && id <= 3) || id == 9; }

// The value of source `id`, 0 for no source and for ids the engine does not know.
float source_value(SourceValues sources, std::uint8_t id);

// Unipolar squeezes a bipolar source into 0..1, mirror spreads a 0..1 source
// over -1..1; every other combination passes the value through.
float apply_polarity(float value, std::uint8_t source, std::uint8_t pol);

// A route that acts: it has a source, is enabled and has a depth.
constexpr bool is_live_route(const modulation::ModRouting& r) {
    return r.source != 0 && r.enabled && r.depth != 0.0f;
}

// Sums depth x polarised source value per destination, slots in index order;
// destinations beyond 102 are dropped, so a newer state cannot write outside.
DestSums evaluate_routes(const modulation::ModMatrix& routes, SourceValues sources);

// The slots of a matrix that a sum reads: the live ones whose source is
// known, in slot order. They follow the matrix alone.
struct LiveSlots {
    std::array<std::uint8_t, modulation::ROUTE_COUNT> slots{};
    std::size_t count = 0;
    std::span<const std::uint8_t> view() const { return std::span(slots).first(count); }
};
LiveSlots live_slots(const modulation::ModMatrix& routes);

// evaluate_routes over the slots `live` names, for a caller that keeps them
// while the matrix stands.
DestSums evaluate_live_routes(const modulation::ModMatrix& routes, const LiveSlots& live, SourceValues sources);

DelayedDests delayed_dests(const DestSums& sums);

// Which FM/AM pair destinations have a live route this frame, whatever its sum.
CrossRouteFlags cross_route_flags(const modulation::ModMatrix& routes);

// One oscillator's share of the frame's sums.
struct OscModFrame {
    std::array<float, state::OSC_COUNT> cross_amount{};  // added to the amount from oscillator j
    double pitch_ratio = 1.0;  // bend x semitones (Pitch) x octaves (Offset)
    float gain_scale = 1.0f;   // 0..2
    float wt_pos_add = 0.0f;
    float delay_add = 0.0f;
    float phase_add = 0.0f;
    float pan_add = 0.0f;
    float detune_add_cents = 0.0f;
    float spread_add = 0.0f;
    float fm_scale = 1.0f;  // 0..2
    float am_scale = 1.0f;  // 0..2
};

OscModFrame osc_mod_frame(const DestSums& sums, std::size_t osc, double bend_ratio);
std::array<OscModFrame, state::OSC_COUNT> osc_mod_frames(const DestSums& sums, double bend_ratio);

// What one oscillator's modulation frame follows: its own sums, the amounts
// it hears from the others, and the bend.
struct OscFrameInputs {
    std::array<float, OSC_DEST_STRIDE> own{};
    std::array<float, state::OSC_COUNT> heard{};
    double bend_ratio = 0.0;
    bool is_set = false;
};

// osc_mod_frames into `frames`, each oscillator's worked out again only
// where its inputs moved (compared as bits) since `inputs` were kept with it.
void follow_osc_mod_frames(std::array<OscModFrame, state::OSC_COUNT>& frames,
                           std::array<OscFrameInputs, state::OSC_COUNT>& inputs, const DestSums& sums,
                           double bend_ratio);

// The slow random pitch walk of each oscillator.
struct OscDrift {
    std::array<float, state::OSC_COUNT> walk{};
    std::array<double, state::OSC_COUNT> ratio{1.0, 1.0, 1.0, 1.0};
};

// One frame of drift: four draws from `rng`, one per oscillator, while
// `viva_drift` is above 0; otherwise the ratios return to 1 and the walk and
// generator stand still.
void advance_drift(OscDrift& drift, std::uint64_t& rng, float viva_drift);

// The pitch bend's smoothing and its cached ratio. `range_semitones` is the
// published preference: clamped to 0..24, a non-finite one counts as 2. The
// exponential runs only while the bend or its range moves.
void advance_pitch_bend(float target, float range_semitones, float bend_coef, float& smoothed,
                        float& range_used, double& ratio);

}  // namespace audio::dsp
