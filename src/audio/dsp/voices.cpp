// The oscillator voices of one frame: every live key's instances advanced by
// one sample (envelope, frequency, cross-modulation, unison stack, pan) and
// summed into the five lanes. Audio thread: no allocation, no lock.
#include "audio/dsp/voices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "audio/dsp/exact_math.h"
#include "audio/dsp/pitch_ratio.h"
#include "audio/dsp/unison_batch.h"
#include "audio/dsp/wave_reader.h"

namespace audio::dsp {
namespace {

using state::ChannelTarget;
using state::CymaticsSource;
using follow_engine::FollowMode;
using follow_engine::MathOp;

constexpr float STRAIGHT_CURVE = 0.001f;  // below this a stage is a straight line
constexpr float SNAP_GAIN = 0.001f;
constexpr float FADE_FLOOR = 0.001f;
constexpr double FM_SPAN_HZ = 3000.0;  // deviation of a full-scale modulator at amount 1
constexpr double NYQUIST_TAPER = 0.025;  // of the rate, below half the rate
constexpr float SQRT_HALF = 0.70710677f;
constexpr float SQRT_TWO = 1.4142135f;
constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;
constexpr double MAX_DETUNE_CENTS = 50.0;
constexpr float ENV_TIME_SPREAD = 0.35f;  // share of viva_amount on the envelope times
constexpr float GAIN_SPREAD = 0.25f;      // share of viva_amount on the gain
constexpr float DETUNE_SPREAD_CENTS = 10.0f;
constexpr float WALK_STEP = 1e-5f;
constexpr float WALK_CENTS = 316.0f;
constexpr float DRIFT_CENTS = 14.0f;
constexpr double WALK_SCALE = 1.0 / 8388607.5;

// Explicit bounds; NaN stays NaN, so a broken value is not mistaken for a bound.
template <typename T>
T clamp_to(T x, T lo, T hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

double frac(double x) { return frac_exact(x); }

// Truncating and saturating: negative and NaN give 0.
std::uint32_t saturating_u32(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

std::uint32_t scaled_stage(std::uint32_t samples, float factor) {
    const std::uint32_t n = saturating_u32(static_cast<double>(samples) * static_cast<double>(factor));
    return n > 0 ? n : 1;
}

// Elapsed (or, in release, remaining) share of a stage, shaped when curved.
float shaped(float x, float curve, float exponent) {
    return std::fabs(curve) >= STRAIGHT_CURVE ? std::pow(x, exponent) : x;
}

float stage_share(std::uint32_t count, std::uint32_t length) {
    const float x = static_cast<float>(count) / static_cast<float>(length);
    return x < 1.0f ? x : 1.0f;
}

// Another oscillator of the set listens to `osc`, so it must keep running
// while disabled.
bool is_mod_source(const state::OscSet& set, std::size_t osc, const CrossRouteFlags& flags) {
    for (std::size_t u = 0; u < OSC_COUNT; ++u) {
        if (u == osc) continue;
        const state::OscConfig& c = set[u];
        if (!c.enabled || c.osc_mod_bypass || c.osc_mod_mode[osc] == 3) continue;
        if (c.osc_mod_amount[osc] != 0.0f || flags[OSC_COUNT * u + osc]) return true;
    }
    return false;
}

// What the other oscillators of the key do to this one in this frame; the
// same for every instance of the oscillator.
struct CrossMod {
    std::array<double, 2> fm_hz{};
    float am_sum = 1.0f;
    std::array<float, 2> am_prod{1.0f, 1.0f};
};

// How strongly oscillator j acts on the one configured by `cfg` this frame.
float cross_amount(const state::OscConfig& cfg, const OscModFrame& mod, std::size_t j) {
    return clamp_to(cfg.osc_mod_amount[j] + mod.cross_amount[j], -1.0f, 1.0f);
}

// What oscillator `osc` hears in a frame of modulation `mod`: from each
// other oscillator, the amount times the frequency or the ring scale.
struct CrossTerms {
    std::array<float, OSC_COUNT> fm{};
    std::array<float, OSC_COUNT> am{};
    unsigned fm_from = 0;  // bit j: oscillator j frequency-modulates
    unsigned am_from = 0;  // bit j: oscillator j ring-modulates
};

CrossTerms cross_terms(const state::OscConfig& cfg, const OscModFrame& mod, std::size_t osc) {
    CrossTerms t;
    if (cfg.osc_mod_bypass) return t;
    for (std::size_t j = 0; j < OSC_COUNT; ++j) {
        if (j == osc) continue;
        const float a = cross_amount(cfg, mod, j);
        if (a == 0.0f) continue;
        const std::uint8_t mode = cfg.osc_mod_mode[j];
        if (mode == 0 || mode == 2) {
            t.fm[j] = a * mod.fm_scale;
            t.fm_from |= 1u << j;
        }
        if (mode == 1 || mode == 2) {
            t.am[j] = a * mod.am_scale;
            t.am_from |= 1u << j;
        }
    }
    return t;
}

// The others' outputs through those terms, added in oscillator order;
// output_of(j) is oscillator j's as heard.
template <typename OutputOf>
[[gnu::always_inline]] inline CrossMod cross_from(const CrossTerms& t, const OutputOf& output_of) {
    CrossMod x;
    for (unsigned from = t.fm_from | t.am_from; from != 0; from &= from - 1) {
        const auto j = static_cast<std::size_t>(std::countr_zero(from));
        const std::array<float, 2>& out = output_of(j);
        if ((t.fm_from & (1u << j)) != 0) {
            for (std::size_t c = 0; c < 2; ++c) x.fm_hz[c] += static_cast<double>(t.fm[j] * out[c]) * FM_SPAN_HZ;
        }
        if ((t.am_from & (1u << j)) != 0) {
            x.am_sum += t.am[j];
            for (std::size_t c = 0; c < 2; ++c) x.am_prod[c] += t.am[j] * out[c];
        }
    }
    return x;
}

CrossMod cross_mod(const state::OscConfig& cfg, const OscModFrame& mod, std::size_t osc,
                   const std::array<std::array<float, 2>, OSC_COUNT>& outputs) {
    return cross_from(cross_terms(cfg, mod, osc), [&](std::size_t j) -> const std::array<float, 2>& { return outputs[j]; });
}

// Everything an instance of one oscillator on one key needs this frame.
struct OscFrame {
    const state::OscConfig& cfg;
    const OscModFrame& mod;
    const EnvTiming& timing;
    const CrossMod& cross;
    double base_hz = 0.0;  // resolved, before cents and drift
    double drift_ratio = 1.0;
    double sample_rate_hz = 0.0;
    double c15 = 0.0;
    float c15_f32 = 0.0f;
    float env_coef = 0.0f;
    float viva_amount = 0.0f;
    float viva_drift = 0.0f;
    bool is_enabled = false;
    bool is_mod_source = false;
};

enum class Stage : std::uint8_t { Attack, Decay, Release };

// One frame's step of the instance's envelope: its amplitude before
// smoothing, or nothing when its release or choke ended this frame.
// `length(stage)` gives a stage's length in samples, `shape(x, curve,
// exponent)` a share shaped by its curve.
template <typename Length, typename Shape>
[[gnu::always_inline]] inline std::optional<float> envelope_step(VoiceState& v, const OscFrame& o, const Length& length,
                                                                 const Shape& shape) {
    const EnvTiming& t = o.timing;
    if (!o.is_enabled && !o.is_mod_source && v.release_left == 0) v.release_left = length(Stage::Release);

    float amp = 0.0f;
    if (v.release_left > 0) {
        const float x = shape(stage_share(v.release_left, length(Stage::Release)), t.curve_r, t.exp_r);
        if (--v.release_left == 0) return std::nullopt;
        amp = x * v.env_level;
    } else if (v.env_stage == 0) {
        const std::uint32_t attack = length(Stage::Attack);
        ++v.env_counter;
        v.env_level = shape(stage_share(v.env_counter, attack), t.curve_a, t.exp_a);
        if (v.env_counter >= attack) {
            v.env_level = 1.0f;
            v.env_stage = 1;
            v.env_counter = 0;
        }
        amp = v.env_level;
    } else if (v.env_stage == 1) {
        const std::uint32_t decay = length(Stage::Decay);
        ++v.env_counter;
        const float x = shape(stage_share(v.env_counter, decay), t.curve_d, t.exp_d);
        v.env_level = 1.0f - (1.0f - t.sustain) * x;
        if (v.env_counter >= decay) {
            v.env_level = t.sustain;
            v.env_stage = 2;
        }
        amp = v.env_level;
    } else {
        v.env_level = t.sustain;
        amp = v.env_level;
    }

    if (v.choke_left > 0) {
        const std::uint32_t before = v.choke_left;
        if (--v.choke_left == 0) return std::nullopt;
        const float share = static_cast<float>(before) / static_cast<float>(v.choke_len > 0 ? v.choke_len : 1);
        amp *= share < 1.0f ? share : 1.0f;
    }
    return amp;
}

// Stepped once per frame, each stage's length worked out where it is read
// (most frames hold a sustain).
[[gnu::always_inline]] inline std::optional<float> step_envelope(VoiceState& v, const OscFrame& o) {
    const float spread = 1.0f + v.voice_random[2] * o.viva_amount * ENV_TIME_SPREAD;
    const EnvTiming& t = o.timing;
    const auto length = [&](Stage stage) {
        switch (stage) {
            case Stage::Attack: return scaled_stage(t.attack_samples, spread);
            case Stage::Decay: return scaled_stage(t.decay_samples, spread);
            case Stage::Release: break;
        }
        return scaled_stage(t.release_samples, spread);
    };
    return envelope_step(v, o, length, shaped);
}

// The stage lengths of an instance under one frame's timings, worked out
// once for the frames of a run that share them.
struct StageLengths {
    std::uint32_t attack;
    std::uint32_t decay;
    std::uint32_t release;
};

StageLengths stage_lengths(const VoiceState& v, const OscFrame& o) {
    const float spread = 1.0f + v.voice_random[2] * o.viva_amount * ENV_TIME_SPREAD;
    const EnvTiming& t = o.timing;
    return {scaled_stage(t.attack_samples, spread), scaled_stage(t.decay_samples, spread),
            scaled_stage(t.release_samples, spread)};
}

// shaped, its power looked up in `memo` before it is worked out.
float shaped_memo(float x, float curve, float exponent, ShapeMemo& memo) {
    if (!(std::fabs(curve) >= STRAIGHT_CURVE)) return x;
    const std::uint64_t args =
        (std::uint64_t{std::bit_cast<std::uint32_t>(exponent)} << 32) | std::bit_cast<std::uint32_t>(x);
    const std::size_t slot = static_cast<std::size_t>((args * 0x9E3779B97F4A7C15ull) >> 56);
    if (memo.args[slot] == args && args != 0) return memo.powers[slot];
    const float y = std::pow(x, exponent);
    memo.args[slot] = args;
    memo.powers[slot] = y;
    return y;
}

// step_envelope with the stage lengths worked out before and the powers
// shared through `memo`: the same steps and values.
[[gnu::always_inline]] inline std::optional<float> step_envelope_run(VoiceState& v, const OscFrame& o,
                                                                     const StageLengths& len, ShapeMemo& memo) {
    const auto length = [&](Stage stage) {
        switch (stage) {
            case Stage::Attack: return len.attack;
            case Stage::Decay: return len.decay;
            case Stage::Release: break;
        }
        return len.release;
    };
    return envelope_step(v, o, length,
                         [&](float x, float curve, float exponent) { return shaped_memo(x, curve, exponent, memo); });
}

// Frames from..n-1 of a run whose settings stand: each frame's envelope
// stepped and smoothed into env[f], then `each(f)`. Returns the frames that
// sound: the one whose envelope ends the instance, and those after it, do not.
template <typename Each>
std::size_t step_envelopes(VoiceState& v, const OscFrame& o, ShapeMemo& memo, std::size_t from, std::size_t n,
                           std::array<float, RUN_FRAMES>& env, const Each& each) {
    const StageLengths len = stage_lengths(v, o);
    for (std::size_t f = from; f < n; ++f) {
        const std::optional<float> amp = step_envelope_run(v, o, len, memo);
        if (!amp) {
            v.active = false;
            return f;
        }
        v.env_smoothed += (*amp - v.env_smoothed) * o.env_coef;
        env[f] = v.env_smoothed;
        each(f);
    }
    return n;
}

// One step of the instance's slow pitch walk.
void step_walk(VoiceState& v) {
    std::uint32_t s = v.noise_seed;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    v.noise_seed = s;
    // Times the reciprocal rather than over 8388607.5: the same float for
    // every one of the 2^24 values of s >> 8 (checked one by one), without a division.
    const float target = static_cast<float>((static_cast<double>(s >> 8) * WALK_SCALE - 1.0) * 0.5);
    v.voice_drift += (target - v.voice_drift) * WALK_STEP;
}

// The instance's pitch walk stepped, and with its per-note detune, in cents.
float instance_drift_cents(VoiceState& v, const OscFrame& o) {
    step_walk(v);
    return v.voice_random[0] * o.viva_amount * DETUNE_SPREAD_CENTS +
           v.voice_drift * WALK_CENTS * o.viva_drift * DRIFT_CENTS;
}

// The same as a ratio.
double instance_drift_ratio(VoiceState& v, const OscFrame& o) {
    const float cents = instance_drift_cents(v, o);
    return cents == 0.0f ? 1.0 : exp2_near_zero(static_cast<double>(cents) / 1200.0);
}

std::array<float, 2> phase_weights(ChannelTarget target) {
    switch (target) {
        case ChannelTarget::Left: return {1.0f, 0.0f};
        case ChannelTarget::Right: return {0.0f, 1.0f};
        case ChannelTarget::Both: return {1.0f, 1.0f};
    }
    return {1.0f, 0.0f};
}

// One-pole step that lands exactly on the target once within `snap`.
float smooth_snapping(float current, float target, float coef, float snap) {
    const float next = current + (target - current) * coef;
    return std::fabs(target - next) < snap ? target : next;
}

// The smoothed configuration values; the first frame takes the targets.
[[gnu::always_inline]] inline void follow_settings(VoiceState& v, const OscFrame& o) {
    const state::OscConfig& cfg = o.cfg;
    const double delay_l = static_cast<double>(cfg.delay + o.mod.delay_add);
    const double delay_r = static_cast<double>((cfg.delay_linked ? cfg.delay : cfg.delay_r) + o.mod.delay_add);
    const double phase = static_cast<double>(cfg.phase + o.mod.phase_add);
    const float wt_pos = clamp_to(cfg.wt_pos + o.mod.wt_pos_add, 0.0f, 1.0f);
    const std::array<float, 2> weights = phase_weights(cfg.phase_target);

    if (std::isnan(v.delay_smoothed[0])) {
        v.delay_smoothed = {delay_l, delay_r};
        v.phase_smoothed = phase;
        v.wt_pos_smoothed = cfg.wt_pos;
        v.gain_smoothed = cfg.gain;
        v.pan_smoothed = cfg.pan;
        v.spread_smoothed = cfg.unison_spread;
        v.target_gain = weights;
        v.wave_current = cfg.wavetable_idx;
        v.wave_previous = cfg.wavetable_idx;
        v.wave_fade = 1.0f;
        const std::uint32_t n = std::clamp<std::uint32_t>(cfg.unison_voices, 1, UNISON_MAX);
        for (std::uint32_t k = 0; k < n; ++k) {
            v.voice_fade[k] = 1.0f;
            v.voice_pos[k] = n >= 2 ? 2.0f * static_cast<float>(k) / static_cast<float>(n - 1) - 1.0f : 0.0f;
        }
    }

    const double c = o.c15;
    const float cf = o.c15_f32;
    v.delay_smoothed[0] += (delay_l - v.delay_smoothed[0]) * c;
    v.delay_smoothed[1] += (delay_r - v.delay_smoothed[1]) * c;
    if (cfg.delay_linked && std::fabs(v.delay_smoothed[1] - v.delay_smoothed[0]) < 1e-12) {
        v.delay_smoothed[1] = v.delay_smoothed[0];
    }
    v.phase_smoothed += (phase - v.phase_smoothed) * c;
    v.wt_pos_smoothed += (wt_pos - v.wt_pos_smoothed) * cf;
    v.gain_smoothed += (cfg.gain - v.gain_smoothed) * cf;
    v.pan_smoothed += (cfg.pan - v.pan_smoothed) * cf;
    v.spread_smoothed += (cfg.unison_spread - v.spread_smoothed) * cf;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        v.target_gain[ch] = smooth_snapping(v.target_gain[ch], weights[ch], cf, SNAP_GAIN);
    }

    WaveChange change{v.wave_current, v.wave_previous, v.wave_fade};
    follow_wave_change(change, cfg.wavetable_idx, o.sample_rate_hz);
    v.wave_current = change.wave_current;
    v.wave_previous = change.wave_previous;
    v.wave_fade = change.wave_fade;
}

// The step, taper and level of a read frequency, made again only when the
// frequency or the rate moved; true when they were.
[[gnu::always_inline]] inline bool read_step_moved(ReadStep& c, double hz, double sr) {
    if (c.hz == hz && c.sample_rate_hz == sr) return false;
    c.hz = hz;
    c.sample_rate_hz = sr;
    c.step = hz / sr;
    // A quotient of at least 1 clamps to 1: no division for it.
    const double room = sr * 0.5 - hz;
    const double span = NYQUIST_TAPER * sr;
    c.taper = room >= span && span > 0.0 ? 1.0f : static_cast<float>(clamp_to(room / span, 0.0, 1.0));
    c.mip = choose_mip_level(hz, sr, c.mip.level);
    return true;
}

[[gnu::always_inline]] inline const ReadStep& read_step(ReadStep& c, double hz, double sr) {
    read_step_moved(c, hz, sr);
    return c;
}

// Where unison voice k of n sits, -1..1, as the one-voice path computes it.
constexpr std::array<std::array<float, UNISON_MAX>, UNISON_MAX + 1> UNISON_TARGETS = [] {
    std::array<std::array<float, UNISON_MAX>, UNISON_MAX + 1> t{};
    for (std::uint32_t n = 1; n <= UNISON_MAX; ++n) {
        for (std::uint32_t k = 0; k < n; ++k) {
            t[n][k] = n >= 2 ? 2.0f * static_cast<float>(k) / static_cast<float>(n - 1) - 1.0f : 0.0f;
        }
    }
    return t;
}();

// The ladder a batch of unison voices can read: a built-in (or empty
// imported) table with no wave fade running, every voice's two phases
// together and no offsets of their own; otherwise null, and the voices are
// read one at a time.
const float* batch_table(const VoiceState& v, const OscWaveSources& sources, const WaveChange& change,
                         bool has_own_offsets) {
    if (has_own_offsets || change.wave_fade < 1.0f || change.wave_current == WAVE_NOISE) return nullptr;
    const std::uint32_t wave = change.wave_current;
    if (wave >= FIRST_IMPORT_WAVE && wave < FIRST_IMPORT_WAVE + IMPORT_SLOTS &&
        sources.wave_slot_sets[wave - FIRST_IMPORT_WAVE] != nullptr) {
        return nullptr;
    }
    bool is_together = true;  // no early exit: the compares go side by side
    for (std::size_t k = 0; k < UNISON_MAX; ++k) is_together &= v.unison_phase_r[k] == v.unison_phase[k];
    if (!is_together) return nullptr;
    return sources.wave_set.guarded_ladder(std::min<std::size_t>(wave, WAVE_SLOTS - 1));
}

// The frames a batch of unison voices reads from an imported table, with
// the morph the one-voice reader takes for `wt_pos`; false where the voices
// are read one at a time (batch_table's conditions, or a frame the reader
// would not read).
// The imported set whose frames a batch of unison voices reads, the
// phases apart: null where the voices are read one at a time.
const WtFrameSet* batch_set(const OscWaveSources& sources, const WaveChange& change, bool has_own_offsets) {
    if (has_own_offsets || change.wave_fade < 1.0f) return nullptr;
    const std::uint32_t wave = change.wave_current;
    if (wave < FIRST_IMPORT_WAVE || wave >= FIRST_IMPORT_WAVE + IMPORT_SLOTS) return nullptr;
    const std::unique_ptr<WtFrameSet>& set = sources.wave_slot_sets[wave - FIRST_IMPORT_WAVE];
    if (set == nullptr || set->frames.empty()) return nullptr;
    return set.get();
}

bool phases_together(const VoiceState& v) {
    bool is_together = true;
    for (std::size_t k = 0; k < UNISON_MAX; ++k) is_together &= v.unison_phase_r[k] == v.unison_phase[k];
    return is_together;
}

// The frames of `set` the one-voice reader morphs between at `wt_pos`;
// false where one is too short to read.
bool frame_pair_at(const WtFrameSet& set, float wt_pos, FramePair& out) {
    const std::size_t count = set.frames.size();
    if (count == 1) {
        if (set.frames[0].size() < MIP_SET_SAMPLES) return false;
        out = FramePair{set.frames[0].data(), nullptr, 0.0f};
        return true;
    }
    // As the one-voice reader places it: the whole frames below pos, a NaN
    // reading frame 0 (truncating a positive pos is its floor).
    const float p = wt_pos < 0.0f ? 0.0f : (wt_pos > 1.0f ? 1.0f : wt_pos);
    const float pos = static_cast<float>(count - 1) * p;
    const std::size_t k = std::min(pos > 0.0f ? static_cast<std::size_t>(pos) : std::size_t{0}, count - 2);
    if (set.frames[k].size() < MIP_SET_SAMPLES || set.frames[k + 1].size() < MIP_SET_SAMPLES) return false;
    out = FramePair{set.frames[k].data(), set.frames[k + 1].data(), pos - static_cast<float>(k)};
    return true;
}

bool batch_frames(const VoiceState& v, const OscWaveSources& sources, const WaveChange& change, bool has_own_offsets,
                  FramePair& out) {
    const WtFrameSet* set = batch_set(sources, change, has_own_offsets);
    return set != nullptr && phases_together(v) && frame_pair_at(*set, v.wt_pos_smoothed, out);
}

void set_left_lane(UnisonLanes& lanes, std::size_t k, const ReadStep& step) {
    lanes.step[k] = step.step;
    const auto level = static_cast<std::int32_t>(step.mip.level * GUARDED_STRIDE);
    lanes.level[k] = level;
    lanes.weight[k] = step.mip.richer_weight;
    lanes.richer[k] = step.mip.richer_weight != 0.0f ? level - static_cast<std::int32_t>(GUARDED_STRIDE) : level;
    lanes.taper_l[k] = step.taper;
}

// Lane k from the voice's caches, after the one-voice path moved them.
void set_lane(VoiceState& v, std::size_t k) {
    set_left_lane(v.lanes, k, v.read_l[k]);
    v.lanes.taper_r[k] = v.read_r[k].taper;
    v.lanes.gain_l[k] = v.spread_gain_l[k];
    v.lanes.gain_r[k] = v.spread_gain_r[k];
    v.lanes.fade[k] = v.voice_fade[k];
}

// After frames whose lanes followed the frequency together, the one-by-one
// caches describe an older frequency: they are worked out again on next use
// (the choice of level is the same whatever the guess they keep).
void forget_read_steps(VoiceState& v) {
    if (!v.read_steps_stale) return;
    for (std::size_t k = 0; k < UNISON_MAX; ++k) {
        v.read_l[k].hz = UNSET_F64;
        v.read_r[k].hz = UNSET_F64;
    }
    v.read_steps_stale = false;
}

// Everything but the frequencies: what the voices' fades, positions,
// detune ratios and spread gains follow.
bool same_shape(const BatchKey& a, const BatchKey& b) {
    return a.detune_cents == b.detune_cents && a.sample_rate_hz == b.sample_rate_hz && a.smooth_coef == b.smooth_coef &&
           a.spread == b.spread && a.voices == b.voices;
}

// Normalisation of a stack's sum by its running lanes' fades' power.
float lanes_norm(const UnisonLanes& lanes) {
    // A lane that does not run adds +0, which changes no sum that starts at +0.
    float fade_power = 0.0f;
    for (std::size_t k = 0; k < UNISON_MAX; ++k) {
        const float f = lanes.active[k] != 0 ? lanes.fade[k] : 0.0f;
        fade_power += f * f;
    }
    return SQRT_TWO / fmax_exact(std::sqrt(fade_power), 0.001f);
}

// render_unison for a stack that batch_table accepts: the per-voice settings
// one voice at a time, written to the lanes only when they move, then the
// reads of all voices together; the sums are taken in voice order as the
// one-voice path takes them.
// Everything from outside that a batch frame's per-voice settings follow.
BatchKey batch_key_of(const VoiceState& v, const OscFrame& o, std::array<double, 2> channel_hz) {
    const state::OscConfig& cfg = o.cfg;
    const double detune = clamp_to(static_cast<double>(cfg.unison_detune + o.mod.detune_add_cents), 0.0,
                                   MAX_DETUNE_CENTS);
    const float spread = clamp_to(v.spread_smoothed + o.mod.spread_add, 0.0f, 1.0f);
    return BatchKey{channel_hz[0], channel_hz[1], o.mod.pitch_ratio,    detune,
                    o.sample_rate_hz, o.c15_f32, spread, std::clamp<std::uint32_t>(cfg.unison_voices, 1, UNISON_MAX)};
}

std::array<float, 2> render_unison_batch(VoiceState& v, const OscFrame& o, std::array<double, 2> channel_hz,
                                         const float* table, double offset, double delay,
                                         const FramePair* frames = nullptr) {
    // A built-in ladder, or the frames of an imported table.
    const auto read = [&](bool has_richer) {
        if (frames != nullptr) {
            return read_unison_frames(v.lanes, v.unison_phase.data(), v.unison_phase_r.data(), *frames, offset, delay,
                                      has_richer);
        }
        return read_unison_batch(v.lanes, v.unison_phase.data(), v.unison_phase_r.data(), table, offset, delay,
                                 has_richer);
    };
    const BatchKey key = batch_key_of(v, o, channel_hz);
    const double sr = o.sample_rate_hz;
    const float cf = o.c15_f32;
    const std::uint32_t n = key.voices;
    const double detune = key.detune_cents;
    const float spread = key.spread;
    UnisonLanes& lanes = v.lanes;
    if (!lanes.is_valid) {
        forget_read_steps(v);
        for (std::size_t k = 0; k < UNISON_MAX; ++k) set_lane(v, k);
        lanes.is_valid = true;
        v.batch_settled = false;
        v.shape_settled = false;
    }

    // With the same inputs as a frame that moved nothing, this one would
    // move nothing either: the lanes stand as they are.
    if (v.batch_settled && key == v.batch_key) {
        const std::array<float, 2> sum = read(v.batch_has_richer);
        // A settled frame moves no fade: the norm of the frame that settled holds.
        return {sum[0] * v.batch_norm, sum[1] * v.batch_norm};
    }
    // Voices that stand under a moving frequency (drift, vibrato, FM, a
    // glide or a bend): only the steps, tapers and levels follow it, all
    // lanes together, and the norm of the frame that stood holds.
    if (v.shape_settled && same_shape(key, v.batch_key)) {
        bool has_richer = false;
        if (move_lane_steps(lanes, v.lane_steps, channel_hz[0], channel_hz[1], o.mod.pitch_ratio, sr, has_richer)) {
            v.read_steps_stale = true;
            v.batch_settled = key == v.batch_key;
            v.batch_key = key;
            v.batch_has_richer = has_richer;
            const std::array<float, 2> sum = read(has_richer);
            return {sum[0] * v.batch_norm, sum[1] * v.batch_norm};
        }
    }

    forget_read_steps(v);
    v.lane_steps.has_bounds = false;
    bool has_richer = false;
    bool has_moved = false;
    bool shape_moved = false;
    for (std::size_t k = 0; k < UNISON_MAX; ++k) {
        const bool is_used = k < n;
        const float fade_before = v.voice_fade[k];
        v.voice_fade[k] += ((is_used ? 1.0f : 0.0f) - v.voice_fade[k]) * cf;
        const bool is_running = is_used || !(v.voice_fade[k] < FADE_FLOOR);
        if (!is_running) v.voice_fade[k] = 0.0f;
        shape_moved = shape_moved || !(v.voice_fade[k] == fade_before);
        const std::int64_t running = is_running ? -1 : 0;
        if (lanes.active[k] != running) {
            lanes.active[k] = running;
            shape_moved = true;
        }
        v.lane_steps.ratio[k] = 1.0;
        if (!is_running) continue;
        if (is_used) {
            const float pos_before = v.voice_pos[k];
            v.voice_pos[k] += (UNISON_TARGETS[n][k] - v.voice_pos[k]) * cf;
            shape_moved = shape_moved || !(v.voice_pos[k] == pos_before);
        }

        double ratio = 1.0;
        if (v.voice_pos[k] != 0.0f) {
            // The ratio follows the detune and the position only.
            if (!(detune == v.detune_key && v.voice_pos[k] == v.detune_pos_key[k])) {
                v.detune_pos_key[k] = v.voice_pos[k];
                const double x = detune * 0.5 * static_cast<double>(v.voice_pos[k]) / 1200.0;
                if (x != v.detune_cache[k]) {
                    v.detune_cache[k] = x;
                    v.detune_ratio_cache[k] = std::exp2(x);
                }
            }
            ratio = v.detune_ratio_cache[k];
        } else {
            v.detune_pos_key[k] = UNSET_F32;
        }
        v.lane_steps.ratio[k] = ratio;
        const double hz_l = ratio * channel_hz[0] * o.mod.pitch_ratio;
        const double hz_r = ratio * channel_hz[1] * o.mod.pitch_ratio;
        ReadStep& step_l = v.read_l[k];
        ReadStep& step_r = v.read_r[k];
        if (read_step_moved(step_l, hz_l, sr)) {
            set_left_lane(lanes, k, step_l);
            has_moved = true;
        }
        // Without a beat both channels read the same frequency: the same
        // bits give the same step, taper and level without working them out again.
        const bool is_same_hz = std::bit_cast<std::uint64_t>(hz_r) == std::bit_cast<std::uint64_t>(hz_l);
        bool is_right_moved = false;
        if (!is_same_hz) {
            is_right_moved = read_step_moved(step_r, hz_r, sr);
        } else if (!(step_r.hz == hz_r && step_r.sample_rate_hz == sr)) {
            step_r = step_l;
            is_right_moved = true;
        }
        if (is_right_moved) {
            lanes.taper_r[k] = step_r.taper;
            has_moved = true;
        }
        has_richer = has_richer || lanes.weight[k] != 0.0f;

        const float m = v.voice_pos[k] * spread;
        if (m != v.spread_cache[k]) {
            v.spread_cache[k] = m;
            v.spread_gain_l[k] = std::sqrt(clamp_to(1.0f - m, 0.0f, 2.0f));
            v.spread_gain_r[k] = std::sqrt(clamp_to(1.0f + m, 0.0f, 2.0f));
            lanes.gain_l[k] = v.spread_gain_l[k];
            lanes.gain_r[k] = v.spread_gain_r[k];
            shape_moved = true;
        }
        if (!(lanes.fade[k] == v.voice_fade[k])) lanes.fade[k] = v.voice_fade[k];
    }
    v.detune_key = detune;
    v.batch_key = key;
    v.batch_settled = !has_moved && !shape_moved;
    v.shape_settled = !shape_moved;
    v.batch_has_richer = has_richer;

    const std::array<float, 2> sum = read(has_richer);
    v.batch_norm = lanes_norm(lanes);
    return {sum[0] * v.batch_norm, sum[1] * v.batch_norm};
}

// The unison stack of one instance at its two channel frequencies, before
// pan and gain; one centred voice passes at unit level.
// `is_lone_batched`: a lone voice under a moving position reads through the
// batch too (the same bits), so that a run can take its frames together.
[[gnu::always_inline]] inline std::array<float, 2> render_unison(VoiceState& v, const OscFrame& o,
                                                               std::array<double, 2> channel_hz,
                                                               bool is_bwe, OscWaveSources& sources,
                                                               bool is_lone_batched = false) {
    const state::OscConfig& cfg = o.cfg;
    const double sr = o.sample_rate_hz;
    const float cf = o.c15_f32;
    const std::uint32_t n = std::clamp<std::uint32_t>(cfg.unison_voices, 1, UNISON_MAX);
    const double detune = clamp_to(static_cast<double>(cfg.unison_detune + o.mod.detune_add_cents), 0.0,
                                   MAX_DETUNE_CENTS);
    const float spread = clamp_to(v.spread_smoothed + o.mod.spread_add, 0.0f, 1.0f);
    const WaveChange change{v.wave_current, v.wave_previous, v.wave_fade};

    const double offset_l = v.phase_smoothed * static_cast<double>(v.target_gain[0]);
    const double offset_r = v.phase_smoothed * static_cast<double>(v.target_gain[1]);
    const double delay_l = v.delay_smoothed[0];
    const double delay_r = v.delay_smoothed[1];
    const bool has_own_offsets = is_bwe || offset_l != offset_r || delay_l != delay_r;

    std::array<float, 2> sum{};
    float fade_power = 0.0f;
    if (const float* table = batch_table(v, sources, change, has_own_offsets)) {
        return render_unison_batch(v, o, channel_hz, table, offset_l, delay_l);
    }
    // One voice under a moving position reads faster alone; standing, it
    // settles into runs through the batch.
    // The smoothing stalls short of its target in float arithmetic (0.5599785
    // for 0.56): a position that the next step leaves where it is stands too.
    const float pos_target = clamp_to(cfg.wt_pos + o.mod.wt_pos_add, 0.0f, 1.0f);
    const bool is_position_standing = pos_target == v.wt_pos_smoothed ||
                                      v.wt_pos_smoothed + (pos_target - v.wt_pos_smoothed) * cf == v.wt_pos_smoothed;
    if (FramePair frames; (n >= 2 || is_position_standing || is_lone_batched) &&
                          batch_frames(v, sources, change, has_own_offsets, frames)) {
        return render_unison_batch(v, o, channel_hz, nullptr, offset_l, delay_l, &frames);
    }
    // The caches below move without the batch path's keys and lanes.
    forget_read_steps(v);
    v.detune_key = UNSET_F64;
    v.lanes.is_valid = false;
    v.batch_settled = false;
    v.shape_settled = false;
    for (std::size_t k = 0; k < UNISON_MAX; ++k) {
        const bool is_used = k < n;
        v.voice_fade[k] += ((is_used ? 1.0f : 0.0f) - v.voice_fade[k]) * cf;
        if (!is_used && v.voice_fade[k] < FADE_FLOOR) {
            v.voice_fade[k] = 0.0f;
            continue;
        }
        if (is_used) {
            const float target =
                n >= 2 ? 2.0f * static_cast<float>(k) / static_cast<float>(n - 1) - 1.0f : 0.0f;
            v.voice_pos[k] += (target - v.voice_pos[k]) * cf;
        }

        double ratio = 1.0;
        if (v.voice_pos[k] != 0.0f) {
            const double x = detune * 0.5 * static_cast<double>(v.voice_pos[k]) / 1200.0;
            if (x != v.detune_cache[k]) {
                v.detune_cache[k] = x;
                v.detune_ratio_cache[k] = std::exp2(x);
            }
            ratio = v.detune_ratio_cache[k];
        }
        const double hz_l = ratio * channel_hz[0] * o.mod.pitch_ratio;
        const double hz_r = ratio * channel_hz[1] * o.mod.pitch_ratio;
        const ReadStep& step_l = read_step(v.read_l[k], hz_l, sr);
        const ReadStep& step_r = read_step(v.read_r[k], hz_r, sr);

        double& ph = v.unison_phase[k];
        double& ph_r = v.unison_phase_r[k];
        const bool was_together = ph_r == ph;
        ph = frac(ph + step_l.step);
        if (is_bwe) {
            ph_r = frac(ph_r + step_r.step);
        } else if (was_together) {
            // The glide below lands on the left phase at once.
            ph_r = ph;
        } else {
            // After a binaural passage the right phase glides back under the left.
            const double r = frac(ph_r + step_l.step);
            const double e = ph - r - std::round(ph - r);
            ph_r = std::fabs(e) < 1e-4 ? ph : frac(r + e * o.c15);
        }

        double read_l = ph + offset_l;
        if (delay_l != 0.0) read_l += delay_l;
        const float sample_l = read_voice_wave_at(sources, change, v.wt_pos_smoothed, frac(read_l), step_l.mip);
        float sample_r = sample_l;
        if (has_own_offsets || ph_r != ph) {
            double read_r = ph_r + offset_r;
            if (delay_r != 0.0) read_r += delay_r;
            sample_r = read_voice_wave_at(sources, change, v.wt_pos_smoothed, frac(read_r), step_r.mip);
        }

        const float m = v.voice_pos[k] * spread;
        if (m != v.spread_cache[k]) {
            v.spread_cache[k] = m;
            v.spread_gain_l[k] = std::sqrt(clamp_to(1.0f - m, 0.0f, 2.0f));
            v.spread_gain_r[k] = std::sqrt(clamp_to(1.0f + m, 0.0f, 2.0f));
        }
        const float fade = v.voice_fade[k];
        sum[0] += sample_l * step_l.taper * fade * v.spread_gain_l[k] * SQRT_HALF;
        sum[1] += sample_r * step_r.taper * fade * v.spread_gain_r[k] * SQRT_HALF;
        fade_power += fade * fade;
    }
    const float norm = SQRT_TWO / fmax_exact(std::sqrt(fade_power), 0.001f);
    return {sum[0] * norm, sum[1] * norm};
}

// The stack's output `u` panned into `mod_out` and, when the oscillator
// sounds, scaled by the instance's level into the lanes.
[[gnu::always_inline]] inline void mix_instance(VoiceState& v, const OscFrame& o, std::array<float, 2> u,
                                                Lanes& lanes, std::array<float, 2>& mod_out) {
    const float p = clamp_to(v.pan_smoothed + o.mod.pan_add, -1.0f, 1.0f) * 0.5f + 0.5f;
    if (!(p == v.pan_cache)) {
        v.pan_cache = p;
        v.pan_gain_l = std::cos(p * HALF_PI);
        v.pan_gain_r = std::cos((1.0f - p) * HALF_PI);
    }
    const float pan_l = v.pan_gain_l;
    const float pan_r = v.pan_gain_r;
    mod_out[0] += u[0] * pan_l;
    mod_out[1] += u[1] * pan_r;
    if (!o.is_enabled) return;

    const float level = v.velocity * v.gain_smoothed * (v.env_smoothed * o.mod.gain_scale) *
                        fmax_exact(0.0f, 1.0f + v.voice_random[1] * o.viva_amount * GAIN_SPREAD);
    float out_l = u[0] * pan_l * level;
    float out_r = u[1] * pan_r * level;
    const CrossMod& x = o.cross;
    if (x.am_sum != 1.0f || x.am_prod[0] != 1.0f || x.am_prod[1] != 1.0f) {
        // Each source blends from no effect (amount 0) to ring modulation (amount 1).
        out_l *= x.am_prod[0] + 1.0f - x.am_sum;
        out_r *= x.am_prod[1] + 1.0f - x.am_sum;
    }

    lanes[LANE_LEFT] += out_l;
    lanes[LANE_RIGHT] += out_r;
    switch (o.cfg.cymatics_source) {
        case CymaticsSource::None: break;
        case CymaticsSource::Mix:
            lanes[LANE_X] += out_l;
            lanes[LANE_Y] += out_r;
            break;
        case CymaticsSource::Left: lanes[LANE_X] += out_l; break;
        case CymaticsSource::Right: lanes[LANE_Y] += out_r; break;
        case CymaticsSource::Z: lanes[LANE_Z] += (out_l + out_r) / 2.0f; break;
    }
}

// The frequency modulation the other oscillators give this frame, added to
// both channels.
[[gnu::always_inline]] inline void add_fm(std::array<double, 2>& channel_hz, const CrossMod& cross) {
    if (cross.fm_hz[0] != 0.0 || cross.fm_hz[1] != 0.0) {
        for (std::size_t c = 0; c < 2; ++c) {
            channel_hz[c] = fmax_exact(channel_hz[c] + clamp_to(cross.fm_hz[c], -FM_SPAN_HZ, FM_SPAN_HZ), 0.0);
        }
    }
}

// Adds one instance into the lanes and its modulator signal into `mod_out`;
// false when the instance ended this frame.
bool render_instance(VoiceState& v, const OscFrame& o, Lanes& lanes, std::array<float, 2>& mod_out,
                     OscWaveSources& sources, bool is_lone_batched = false) {
    const std::optional<float> amp = step_envelope(v, o);
    if (!amp) {
        v.active = false;
        return false;
    }
    v.env_smoothed += (*amp - v.env_smoothed) * o.env_coef;

    const state::OscConfig& cfg = o.cfg;
    const float cents = cfg.pitch_offset + cfg.fine_tuning;
    if (cents != v.cents_cache) {
        v.cents_cache = cents;
        v.cents_ratio_cache = std::exp2(static_cast<double>(cents) / 1200.0);
    }
    const double hz = o.base_hz * v.cents_ratio_cache * o.drift_ratio * instance_drift_ratio(v, o);
    const bool is_bwe = cfg.follow.mode == FollowMode::Bwe;
    const double half_beat = is_bwe ? static_cast<double>(cfg.follow.bwe_delta_hz) / 2.0 : 0.0;
    std::array<double, 2> channel_hz{hz - half_beat, hz + half_beat};
    add_fm(channel_hz, o.cross);

    follow_settings(v, o);
    const std::array<float, 2> u = render_unison(v, o, channel_hz, is_bwe, sources, is_lone_batched);

    mix_instance(v, o, u, lanes, mod_out);
    return true;
}

// Whether a frame that began with `before` and left `after` moved nothing
// but the phases, the pitch walk and the read terms: with the same inputs,
// the next frame does the same again.
bool only_phases_moved(const VoiceState& before, const VoiceState& after) {
    static_assert(std::is_trivially_copyable_v<VoiceState>, "compared byte for byte");
    VoiceState rest = after;
    rest.unison_phase = before.unison_phase;
    rest.unison_phase_r = before.unison_phase_r;
    rest.noise_seed = before.noise_seed;
    rest.voice_drift = before.voice_drift;
    std::copy(std::begin(before.lanes.term_l), std::end(before.lanes.term_l), std::begin(rest.lanes.term_l));
    std::copy(std::begin(before.lanes.term_r), std::end(before.lanes.term_r), std::begin(rest.lanes.term_r));
    return std::memcmp(&rest, &before, sizeof(VoiceState)) == 0;
}

// only_phases_moved, the envelope's own state apart: it steps alone, and
// nothing else of the instance reads it but the mix.
bool only_phases_and_envelope_moved(const VoiceState& before, const VoiceState& after) {
    VoiceState rest = after;
    rest.env_stage = before.env_stage;
    rest.env_counter = before.env_counter;
    rest.release_left = before.release_left;
    rest.choke_left = before.choke_left;
    rest.env_level = before.env_level;
    rest.env_smoothed = before.env_smoothed;
    return only_phases_moved(before, rest);
}

// The ladder a settled instance's batch reads; null when its frames do not
// go through the settled batch read.
// Whether the instance's voices read with offsets of their own, as
// render_unison decides it.
bool reads_own_offsets(const VoiceState& v, const OscFrame& o) {
    const bool is_bwe = o.cfg.follow.mode == FollowMode::Bwe;
    const double offset_l = v.phase_smoothed * static_cast<double>(v.target_gain[0]);
    const double offset_r = v.phase_smoothed * static_cast<double>(v.target_gain[1]);
    return is_bwe || offset_l != offset_r || v.delay_smoothed[0] != v.delay_smoothed[1];
}

const float* lanes_table(const VoiceState& v, const OscFrame& o, const OscWaveSources& sources) {
    if (!v.active || !v.lanes.is_valid) return nullptr;
    const WaveChange change{v.wave_current, v.wave_previous, v.wave_fade};
    return batch_table(v, sources, change, reads_own_offsets(v, o));
}

const float* settled_table(const VoiceState& v, const OscFrame& o, const OscWaveSources& sources) {
    return v.batch_settled ? lanes_table(v, o, sources) : nullptr;
}

// The same for an imported table: the frames an instance's batch reads,
// which stand while its position does; false where its frames do not go
// through the batch read.
bool lanes_frames(const VoiceState& v, const OscFrame& o, const OscWaveSources& sources, FramePair& frames) {
    if (!v.active || !v.lanes.is_valid) return false;
    const WaveChange change{v.wave_current, v.wave_previous, v.wave_fade};
    return batch_frames(v, sources, change, reads_own_offsets(v, o), frames);
}

bool settled_frames(const VoiceState& v, const OscFrame& o, const OscWaveSources& sources, FramePair& frames) {
    return v.batch_settled && lanes_frames(v, o, sources, frames);
}

template <typename T>
bool same_bits(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Whether a frame that began with `before` and left `after` left the pitch
// offset's cache and the smoothed settings as they were: with the same
// inputs, the next frame leaves them so again.
bool settings_stand(const VoiceState& before, const VoiceState& after, bool may_move_position = false) {
    return after.active && same_bits(before.cents_cache, after.cents_cache) &&
           same_bits(before.cents_ratio_cache, after.cents_ratio_cache) &&
           same_bits(before.delay_smoothed, after.delay_smoothed) &&
           same_bits(before.phase_smoothed, after.phase_smoothed) &&
           (may_move_position || same_bits(before.wt_pos_smoothed, after.wt_pos_smoothed)) &&
           same_bits(before.gain_smoothed, after.gain_smoothed) && same_bits(before.pan_smoothed, after.pan_smoothed) &&
           same_bits(before.spread_smoothed, after.spread_smoothed) &&
           same_bits(before.target_gain, after.target_gain) && before.wave_current == after.wave_current &&
           before.wave_previous == after.wave_previous && same_bits(before.wave_fade, after.wave_fade);
}

// The same bits in everything but the table position and the gain, which
// only the mix reads.
bool same_but_position_and_gain(const OscModFrame& a, const OscModFrame& b) {
    static_assert(offsetof(OscModFrame, wt_pos_add) == offsetof(OscModFrame, gain_scale) + sizeof(float));
    constexpr std::size_t REST = offsetof(OscModFrame, delay_add);
    constexpr std::size_t END = offsetof(OscModFrame, am_scale) + sizeof(float);
    return std::memcmp(&a, &b, offsetof(OscModFrame, gain_scale)) == 0 &&
           std::memcmp(reinterpret_cast<const char*>(&a) + REST, reinterpret_cast<const char*>(&b) + REST, END - REST) == 0;
}

// The same bits in everything but the pitch ratio; padding is not compared.
bool same_but_pitch(const OscModFrame& a, const OscModFrame& b) {
    static_assert(offsetof(OscModFrame, pitch_ratio) == sizeof(OscModFrame::cross_amount));
    constexpr std::size_t REST = offsetof(OscModFrame, gain_scale);
    constexpr std::size_t END = offsetof(OscModFrame, am_scale) + sizeof(float);
    return std::memcmp(&a, &b, offsetof(OscModFrame, pitch_ratio)) == 0 &&
           std::memcmp(reinterpret_cast<const char*>(&a) + REST, reinterpret_cast<const char*>(&b) + REST, END - REST) == 0;
}

// mix_instance for frames in which only the envelope and the stack's
// output move, where `gains` is given the modulation's gain scale (gains[f]
// frame f's; gains[0] must be o's), and where `crosses` is given what the
// other oscillators give (crosses[f] frame f's; crosses[0] must be o's): the
// pan, the level's standing factors and the lanes taken once, each frame's
// products in mix_instance's order. Returns the frames mixed; v.env_smoothed
// is left as the last frame's.
std::size_t mix_moving(VoiceState& v, const OscFrame& o, std::span<const std::array<float, 2>> sums,
                       std::span<const float> env, std::span<Lanes> run, std::span<std::array<float, 2>> mod_out,
                       const float* gains = nullptr, const CrossMod* crosses = nullptr) {
    const std::size_t n = sums.size();
    if (n == 0) return 0;
    std::array<float, RUN_FRAMES> standing;
    if (gains == nullptr) {
        std::fill_n(standing.begin(), n, o.mod.gain_scale);
        gains = standing.data();
    }
    // The first frame settles the pan's cache, as the one-frame mix would.
    v.env_smoothed = env[0];
    mix_instance(v, o, {sums[0][0] * v.batch_norm, sums[0][1] * v.batch_norm}, run[0], mod_out[0]);
    const float norm = v.batch_norm;
    const float pan_l = v.pan_gain_l;
    const float pan_r = v.pan_gain_r;
    if (!o.is_enabled) {
        for (std::size_t f = 1; f < n; ++f) {
            mod_out[f][0] += sums[f][0] * norm * pan_l;
            mod_out[f][1] += sums[f][1] * norm * pan_r;
        }
        v.env_smoothed = env[n - 1];
        return n;
    }
    const float voice_gain = v.velocity * v.gain_smoothed;
    const float spread = fmax_exact(0.0f, 1.0f + v.voice_random[1] * o.viva_amount * GAIN_SPREAD);
    // Each frame's ring modulation. A frame without any takes the factors
    // (1 + 1) - 1, exactly 1, which leave its products as they are.
    std::array<std::array<float, 2>, RUN_FRAMES> am;
    bool has_am = false;
    for (std::size_t f = 1; f < n && crosses != nullptr; ++f) {
        const CrossMod& x = crosses[f];
        has_am = has_am || x.am_sum != 1.0f || x.am_prod[0] != 1.0f || x.am_prod[1] != 1.0f;
        am[f] = {x.am_prod[0] + 1.0f - x.am_sum, x.am_prod[1] + 1.0f - x.am_sum};
    }
    // The frames' loop made once per source and modulation kind, so that
    // no frame decides them again.
    const auto frames = [&]<CymaticsSource SOURCE, bool HAS_AM>() {
        for (std::size_t f = 1; f < n; ++f) {
            const float u_l = sums[f][0] * norm;
            const float u_r = sums[f][1] * norm;
            mod_out[f][0] += u_l * pan_l;
            mod_out[f][1] += u_r * pan_r;
            const float level = voice_gain * (env[f] * gains[f]) * spread;
            float out_l = u_l * pan_l * level;
            float out_r = u_r * pan_r * level;
            if constexpr (HAS_AM) {
                out_l *= am[f][0];
                out_r *= am[f][1];
            }
            Lanes& lanes = run[f];
            lanes[LANE_LEFT] += out_l;
            lanes[LANE_RIGHT] += out_r;
            if constexpr (SOURCE == CymaticsSource::Mix) {
                lanes[LANE_X] += out_l;
                lanes[LANE_Y] += out_r;
            } else if constexpr (SOURCE == CymaticsSource::Left) {
                lanes[LANE_X] += out_l;
            } else if constexpr (SOURCE == CymaticsSource::Right) {
                lanes[LANE_Y] += out_r;
            } else if constexpr (SOURCE == CymaticsSource::Z) {
                lanes[LANE_Z] += (out_l + out_r) / 2.0f;
            }
        }
    };
    const auto with_am = [&]<CymaticsSource SOURCE>() {
        if (has_am) {
            frames.template operator()<SOURCE, true>();
        } else {
            frames.template operator()<SOURCE, false>();
        }
    };
    switch (o.cfg.cymatics_source) {
        case CymaticsSource::None: with_am.template operator()<CymaticsSource::None>(); break;
        case CymaticsSource::Mix: with_am.template operator()<CymaticsSource::Mix>(); break;
        case CymaticsSource::Left: with_am.template operator()<CymaticsSource::Left>(); break;
        case CymaticsSource::Right: with_am.template operator()<CymaticsSource::Right>(); break;
        case CymaticsSource::Z: with_am.template operator()<CymaticsSource::Z>(); break;
    }
    v.env_smoothed = env[n - 1];
    return n;
}

// Frames 1.. of a run whose inputs move only the pitch, for an instance
// whose first frame left the settings standing, through the batch read of
// `table`: render_instance without the steps that would change nothing.
// Every frame's envelope, walk and frequencies first, up to the frame whose
// envelope ends the instance; then, where the voices stand, the stack's
// frames read together; then the mixes, which read nothing the pitch moves.
// True when the instance ended.
// What a frame of such a run moves: the resolved frequency, the
// oscillator's drift and the pitch ratio.
struct PitchInputs {
    double base_hz;
    double drift_ratio;
    double pitch_ratio;
};

// Frames 1..run_size-1 of such a run: each frame's smoothed envelope into
// env[f] and its frequencies into freq[f], frame 1's settings standing
// for every frame (the envelope and the walk read none of what moves), and
// where `crosses` is given frame f's frequency modulation crosses[f] added.
// Returns the frames that sound, as step_envelopes does.
template <typename PitchAt>
std::size_t step_run_frames(VoiceState& v, const OscFrame& first, const PitchAt& pitch_at, std::size_t run_size,
                            ShapeMemo& memo, std::array<float, RUN_FRAMES>& env,
                            std::array<MovingFrame, RUN_FRAMES>& freq, const CrossMod* crosses = nullptr) {
    const bool is_bwe = first.cfg.follow.mode == FollowMode::Bwe;
    const double half_beat = is_bwe ? static_cast<double>(first.cfg.follow.bwe_delta_hz) / 2.0 : 0.0;
    std::array<double, RUN_FRAMES> drift;  // the walk's offset each frame, in octaves
    const std::size_t n = step_envelopes(v, first, memo, 1, run_size, env, [&](std::size_t f) {
        drift[f] = static_cast<double>(instance_drift_cents(v, first)) / 1200.0;
    });
    // The walk's ratios apart from the walk itself, so that the frames'
    // polynomials run side by side rather than one after another.
    std::array<double, RUN_FRAMES> ratio;
    // Without spread or drift every offset is 0, whose ratio is exactly 1.
    bool is_still = true;
    for (std::size_t f = 1; f < n; ++f) is_still &= drift[f] == 0.0;
    if (is_still) {
        std::fill_n(ratio.begin() + 1, n > 1 ? n - 1 : 0, 1.0);
    } else {
        for (std::size_t f = 1; f < n; ++f) ratio[f] = exp2_polynomial(drift[f]);
    }
    // The loop made once with and once without what is heard, so that a
    // run that hears nothing asks no frame.
    const auto frequencies = [&]<bool HEARS>() {
        for (std::size_t f = 1; f < n; ++f) {
            if (!(std::fabs(drift[f]) <= NEAR_ZERO_SPAN)) ratio[f] = std::exp2(drift[f]);
            const PitchInputs p = pitch_at(f);
            const double hz = p.base_hz * v.cents_ratio_cache * p.drift_ratio * ratio[f];
            if constexpr (HEARS) {
                std::array<double, 2> channel_hz{hz - half_beat, hz + half_beat};
                add_fm(channel_hz, crosses[f]);
                freq[f] = {channel_hz[0], channel_hz[1], p.pitch_ratio};
            } else {
                freq[f] = {hz - half_beat, hz + half_beat, p.pitch_ratio};
            }
        }
    };
    if (crosses != nullptr) {
        frequencies.template operator()<true>();
    } else {
        frequencies.template operator()<false>();
    }
    return n;
}

// From `table`'s ladder, or the frames of an imported table where `pair` is
// given; where `crosses` is given, frame f hears crosses[f] of the others.
template <typename FrameAt, typename PitchAt>
bool render_moving_run(VoiceState& v, const FrameAt& frame_at, const PitchAt& pitch_at, const float* table,
                       const FramePair* pair, std::span<Lanes> run, std::span<std::array<float, 2>> mod_out,
                       ShapeMemo& memo, const CrossMod* crosses = nullptr) {
    const OscFrame first = frame_at(1);
    const double offset = v.phase_smoothed * static_cast<double>(v.target_gain[0]);
    const double delay = v.delay_smoothed[0];
    std::array<MovingFrame, RUN_FRAMES> freq;
    std::array<float, RUN_FRAMES> env;  // the smoothed envelope each frame leaves
    const std::size_t n = step_run_frames(v, first, pitch_at, run.size(), memo, env, freq, crosses);
    const bool has_ended = n < run.size();
    const float env_after = v.env_smoothed;
    const auto key_at = [&](std::size_t f) {
        BatchKey k = batch_key_of(v, first, {freq[f].hz_l, freq[f].hz_r});
        k.pitch_ratio = freq[f].pitch_ratio;
        return k;
    };
    std::size_t f = 1;
    if (n > 1 && v.shape_settled && same_shape(key_at(1), v.batch_key)) {
        std::array<std::array<float, 2>, RUN_FRAMES> sums;
        bool has_richer = false;
        const std::span<const MovingFrame> moving = std::span(freq).subspan(1, n - 1);
        const std::span<std::array<float, 2>> out = std::span(sums).subspan(1, n - 1);
        const std::size_t done =
            pair != nullptr
                ? read_unison_frames_moving_pitch(v.lanes, v.lane_steps, v.unison_phase.data(), v.unison_phase_r.data(),
                                                  *pair, offset, delay, moving, first.sample_rate_hz, out, has_richer)
                : read_unison_batch_moving(v.lanes, v.lane_steps, v.unison_phase.data(), v.unison_phase_r.data(), table,
                                           offset, delay, moving, first.sample_rate_hz, out, has_richer);
        if (done > 0) {
            const BatchKey last = key_at(done);
            v.batch_settled = last == (done >= 2 ? key_at(done - 1) : v.batch_key);
            v.batch_key = last;
            v.batch_has_richer = has_richer;
            v.read_steps_stale = true;
        }
        f = mix_moving(v, first, std::span(sums).subspan(1, done), std::span(env).subspan(1, done),
                       run.subspan(1, done), mod_out.subspan(1, done), nullptr,
                       crosses != nullptr ? crosses + 1 : nullptr) + 1;
    }
    for (; f < n; ++f) {
        const OscFrame o = frame_at(f);
        const std::array<float, 2> u =
            render_unison_batch(v, o, {freq[f].hz_l, freq[f].hz_r}, table, offset, delay, pair);
        v.env_smoothed = env[f];
        mix_instance(v, o, u, run[f], mod_out[f]);
    }
    v.env_smoothed = env_after;
    return has_ended;
}

// Frames 1.. of a run whose inputs move only the table position (and the
// gain, which the mixes take frame by frame, gain_at(f)), for a
// stack of an imported table whose first frame left it settled and every
// other setting standing: render_instance without the steps that would
// change nothing. Every frame's envelope and frequencies first; then, while
// the frequencies stand, each frame's smoothed position and the two frames
// it reads between, the frames that read the same two read together with
// their own shares; then the mixes. The frames after the first that leaves
// the frequencies or the pair's reading go frame by frame. True when the
// instance ended.
template <typename FrameAt, typename PitchAt, typename PositionAt, typename GainAt>
[[gnu::noinline]] bool render_position_run(VoiceState& v, const FrameAt& frame_at, const PitchAt& pitch_at, const PositionAt& position_at,
                         const GainAt& gain_at, OscWaveSources& sources, std::span<Lanes> run,
                         std::span<std::array<float, 2>> mod_out, ShapeMemo& memo) {
    const OscFrame first = frame_at(1);
    const double offset = v.phase_smoothed * static_cast<double>(v.target_gain[0]);
    const double delay = v.delay_smoothed[0];
    std::array<MovingFrame, RUN_FRAMES> freq;
    std::array<float, RUN_FRAMES> env;
    const std::size_t n = step_run_frames(v, first, pitch_at, run.size(), memo, env, freq);
    const bool has_ended = n < run.size();
    const float env_after = v.env_smoothed;
    const WaveChange change{v.wave_current, v.wave_previous, v.wave_fade};
    const float cf = first.c15_f32;
    std::array<std::array<float, 2>, RUN_FRAMES> sums;
    std::array<float, RUN_FRAMES> shares;
    std::array<float, RUN_FRAMES> gains;
    FramePair pair;
    std::size_t from = 1;  // the first frame reading `pair`
    // What batch_frames checks besides the position stands through the
    // loop; the phases move only where the frames read so far are read.
    const WtFrameSet* set = batch_set(sources, change, false);
    bool is_together = phases_together(v);
    const auto read_pairs = [&](std::size_t until) {
        if (until > from) {
            read_unison_frames_moving(v.lanes, v.unison_phase.data(), v.unison_phase_r.data(), pair.first, pair.second,
                                      std::span(shares).subspan(from, until - from), offset, delay,
                                      v.batch_has_richer, std::span(sums).subspan(from, until - from));
            is_together = phases_together(v);
        }
        from = until;
    };
    std::size_t f = 1;
    for (; f < n; ++f) {
        // The key follows the frequencies alone here: the same bits as the
        // frame before give the same key.
        if (f == 1 || !same_bits(freq[f], freq[f - 1])) {
            BatchKey key = batch_key_of(v, first, {freq[f].hz_l, freq[f].hz_r});
            key.pitch_ratio = freq[f].pitch_ratio;
            if (!(key == v.batch_key)) break;
        }
        // As follow_settings moves it; nothing else it follows moves.
        const float before = v.wt_pos_smoothed;
        v.wt_pos_smoothed += (position_at(f) - v.wt_pos_smoothed) * cf;
        FramePair at;
        if (set == nullptr || !is_together || !frame_pair_at(*set, v.wt_pos_smoothed, at) || at.second == nullptr) {
            v.wt_pos_smoothed = before;
            break;
        }
        if (at.first != pair.first || at.second != pair.second) read_pairs(f);
        pair = at;
        shares[f] = at.share;
        gains[f] = gain_at(f);
    }
    read_pairs(f);
    mix_moving(v, first, std::span(sums).subspan(1, f - 1), std::span(env).subspan(1, f - 1), run.subspan(1, f - 1),
               mod_out.subspan(1, f - 1), gains.data() + 1);
    const bool is_bwe = first.cfg.follow.mode == FollowMode::Bwe;
    for (; f < n; ++f) {
        const OscFrame o = frame_at(f);
        follow_settings(v, o);
        const std::array<float, 2> u = render_unison(v, o, {freq[f].hz_l, freq[f].hz_r}, is_bwe, sources, true);
        v.env_smoothed = env[f];
        mix_instance(v, o, u, run[f], mod_out[f]);
    }
    v.env_smoothed = env_after;
    return has_ended;
}

// frames.size() frames of a settled stack read together, from `table`, or
// the frames of an imported table where `pair` is given.
void read_settled(VoiceState& v, const float* table, const FramePair* pair, std::span<std::array<float, 2>> frames) {
    const double offset = v.phase_smoothed * static_cast<double>(v.target_gain[0]);
    const double delay = v.delay_smoothed[0];
    if (pair != nullptr) {
        read_unison_frames_run(v.lanes, v.unison_phase.data(), v.unison_phase_r.data(), *pair, offset, delay,
                               v.batch_has_richer, frames);
    } else {
        read_unison_batch_run(v.lanes, v.unison_phase.data(), v.unison_phase_r.data(), table, offset, delay,
                              v.batch_has_richer, frames);
    }
}

// The frames of a run after one in which only the phases moved: what
// render_instance would do again, without the steps that would change nothing.
// `table`, or the frames of an imported table where `pair` is given. `o`
// is the first of these frames'; where `crosses` is given, frame f of the
// run hears crosses[f] of the others, which moves only its mix.
void render_settled(VoiceState& v, const OscFrame& o, const float* table, std::span<Lanes> run,
                    std::span<std::array<float, 2>> mod_out, const FramePair* pair = nullptr,
                    const CrossMod* crosses = nullptr) {
    std::array<std::array<float, 2>, RUN_FRAMES> sums;
    const std::span<std::array<float, 2>> frames = std::span(sums).first(run.size());
    read_settled(v, table, pair, frames);
    // The walk steps every frame; the envelope stands, so the mixes take
    // their pan and level factors once.
    for (std::size_t f = 0; f < run.size(); ++f) step_walk(v);
    std::array<float, RUN_FRAMES> env;
    std::fill_n(env.begin(), run.size(), v.env_smoothed);
    mix_moving(v, o, frames, std::span(env).first(run.size()), run, mod_out, nullptr, crosses);
}

// render_settled for an instance whose envelope moves (an attack, a decay
// or a release): every frame's envelope first, up to the frame that ends
// the instance, then the stack's frames read together, then the mixes with
// each frame's level; `crosses` as for render_settled. True when the
// instance ended.
bool render_settled_enveloped(VoiceState& v, const OscFrame& o, const float* table, std::span<Lanes> run,
                              std::span<std::array<float, 2>> mod_out, ShapeMemo& memo,
                              const FramePair* pair = nullptr, const CrossMod* crosses = nullptr) {
    std::array<float, RUN_FRAMES> env;
    const std::size_t n = step_envelopes(v, o, memo, 0, run.size(), env, [&](std::size_t) { step_walk(v); });
    const bool has_ended = n < run.size();
    if (n == 0) return has_ended;
    const float env_after = v.env_smoothed;
    std::array<std::array<float, 2>, RUN_FRAMES> sums;
    const std::span<std::array<float, 2>> frames = std::span(sums).first(n);
    read_settled(v, table, pair, frames);
    mix_moving(v, o, frames, std::span(env).first(n), run.first(n), mod_out.first(n), nullptr, crosses);
    v.env_smoothed = env_after;
    return has_ended;
}

}  // namespace

FreqView freq_view(const DspEngine& e, std::size_t key) {
    const bool own = !e.fixed_mode && key < KEY_COUNT && e.key_has_own[key];
    return FreqView{own ? e.key_configs[key] : e.quick, e.tuning, e.freq_overrides, key, e.fixed_mode, own};
}

double resolve_freq_v1(const FreqView& view, std::size_t osc, std::uint8_t visited) {
    const state::OscConfig& cfg = view.config[osc];
    const FreqOverride& glide = view.glides[osc];
    const bool has_glide_target = !std::isnan(glide.target_hz);
    double hz = view.key < KEY_COUNT ? view.tuning[osc].hz[view.key] : 0.0;
    if (view.is_fixed_mode) {
        if (has_glide_target) hz = glide.current_hz;
    } else if (view.is_own_set) {
        if (cfg.frequency_override) hz = *cfg.frequency_override;
    } else if (has_glide_target && cfg.fixed) {
        hz = glide.current_hz;
    }

    const follow_engine::FollowConfig& f = cfg.follow;
    if (f.mode != FollowMode::None && f.target >= 0 && f.target < static_cast<std::int32_t>(OSC_COUNT)) {
        const auto t = static_cast<std::size_t>(f.target);
        const auto bit = static_cast<std::uint8_t>(1u << t);
        if ((visited & bit) == 0) {
            const double s = resolve_freq_v1(view, t, static_cast<std::uint8_t>(visited | bit));
            // A stored constant beyond its bounds (a file keeps what it was
            // given) plays as the bound.
            const double c = follow_engine::bounded_math_constant(f.math_op, f.math_constant);
            switch (f.mode) {
                case FollowMode::Ratio:
                    hz = s * static_cast<double>(f.ratio_num > 0 ? f.ratio_num : 1) /
                         static_cast<double>(f.ratio_den > 0 ? f.ratio_den : 1);
                    break;
                case FollowMode::Math:
                    switch (f.math_op) {
                        case MathOp::Add: hz = s + c; break;
                        case MathOp::Sub: hz = std::fmax(s - c, 0.0); break;
                        case MathOp::Mul: hz = s * c; break;
                        case MathOp::Div: hz = std::fabs(c) > 1e-9 ? s / c : s; break;
                    }
                    break;
                case FollowMode::Bwe:  // the renderer splits the channels itself
                case FollowMode::None: hz = s; break;
            }
        }
    }
    return ldexp_exact(hz, cfg.octave);
}

namespace {

bool any_active(const std::array<VoiceState, INSTANCES_PER_OSC>& instances) {
    return instances[0].active || instances[1].active || instances[2].active;
}

// What a frame of the voices reads of the engine's moving values: the
// engine's own, or those a frame of a run left.
struct FrameInputs {
    const std::array<OscModFrame, OSC_COUNT>* osc_frames = nullptr;
    const std::array<double, OSC_COUNT>* drift_ratio = nullptr;
    const std::array<FreqOverride, OSC_COUNT>* glides = nullptr;
};

FrameInputs engine_inputs(const DspEngine& e) { return {&e.osc_frames, &e.drift.ratio, &e.freq_overrides}; }
FrameInputs run_inputs(const RunFrame& f) { return {&f.osc_frames, &f.drift_ratio, &f.glides}; }

// freq_view with the glides of `in`.
FreqView freq_view_at(const DspEngine& e, std::size_t key, const FrameInputs& in) {
    const FreqView v = freq_view(e, key);
    return FreqView{v.config, v.tuning, *in.glides, v.key, v.is_fixed_mode, v.is_own_set};
}

OscFrame osc_frame(const DspEngine& e, const FrameInputs& in, const state::OscSet& set, std::size_t osc,
                   const CrossMod& cross, double base_hz) {
    const state::OscConfig& cfg = set[osc];
    const RateCoefficients& coefficients = e.coefficients();
    return OscFrame{
        .cfg = cfg,
        .mod = (*in.osc_frames)[osc],
        .timing = e.envelopes.env_timings[std::min<std::size_t>(cfg.env_src, ENV_GROUPS - 1)],
        .cross = cross,
        .base_hz = base_hz,
        .drift_ratio = (*in.drift_ratio)[osc],
        .sample_rate_hz = static_cast<double>(e.sample_rate()),
        .c15 = coefficients.smooth_15ms,
        .c15_f32 = static_cast<float>(coefficients.smooth_15ms),
        .env_coef = coefficients.env_2_5ms,
        .viva_amount = e.params.viva_amount,
        .viva_drift = e.params.viva_drift,
        .is_enabled = cfg.enabled,
        .is_mod_source = !cfg.enabled && is_mod_source(set, osc, e.cross_route_flags),
    };
}

// One frame of one key's instances into `lanes`; true when one of them ended.
bool render_key_frame(Voices& voices, const DspEngine& e, const FrameInputs& in, std::size_t key, Lanes& lanes,
                      OscWaveSources& sources) {
    KeySlot& slot = (*voices.slots)[key];
    const FreqView view = freq_view_at(e, key, in);
    bool any_ended = false;
    for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) {
        auto& instances = slot.osc[osc];
        std::array<float, 2> mod_out{};
        if (any_active(instances)) {
            const CrossMod cross = cross_mod(view.config[osc], (*in.osc_frames)[osc], osc, voices.osc_outputs[key]);
            const OscFrame o = osc_frame(e, in, view.config, osc, cross, resolve_freq_v1(view, osc));
            for (VoiceState& v : instances) {
                if (v.active && !render_instance(v, o, lanes, mod_out, sources)) any_ended = true;
            }
        }
        voices.osc_outputs[key][osc] = mod_out;
    }
    return any_ended;
}

// What the frames of a run share, worked out once for all keys.
struct RunTraits {
    std::array<bool, OSC_COUNT> only_pitch_moves{};  // every frame's modulation the first's but for the pitch
    // Every frame's modulation the first's but for the table position and
    // the gain, the drift and the glides still.
    std::array<bool, OSC_COUNT> only_position_moves{};
    std::array<bool, OSC_COUNT> cross_still{};       // every frame's cross amounts the first's
    // Every frame's modulation and drift the first's, and the glides still:
    // the oscillator's frames all read what the first reads.
    std::array<bool, OSC_COUNT> inputs_still{};
    bool glides_still = true;                        // every frame's glides the first's
};

RunTraits run_traits(std::span<const FrameInputs> frames) {
    constexpr std::size_t GLIDE_BYTES = offsetof(FreqOverride, reset) + sizeof(bool);
    static_assert(offsetof(FreqOverride, reset) == offsetof(FreqOverride, voice_fixed) + 1);
    RunTraits t;
    t.only_pitch_moves.fill(true);
    t.only_position_moves.fill(true);
    t.cross_still.fill(true);
    t.inputs_still.fill(true);
    for (std::size_t f = 1; f < frames.size(); ++f) {
        for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) {
            const OscModFrame& a = (*frames[0].osc_frames)[osc];
            const OscModFrame& b = (*frames[f].osc_frames)[osc];
            const bool is_same_but_pitch = same_but_pitch(a, b);
            t.only_pitch_moves[osc] = t.only_pitch_moves[osc] && is_same_but_pitch;
            // Modulation the same but for the pitch is the same but for the
            // position where the pitch too is the same.
            t.only_position_moves[osc] =
                t.only_position_moves[osc] &&
                (is_same_but_pitch ? same_bits(a.pitch_ratio, b.pitch_ratio) : same_but_position_and_gain(a, b)) &&
                same_bits((*frames[0].drift_ratio)[osc], (*frames[f].drift_ratio)[osc]);
            t.cross_still[osc] = t.cross_still[osc] && same_bits(a.cross_amount, b.cross_amount);
            t.inputs_still[osc] = t.inputs_still[osc] && is_same_but_pitch && same_bits(a.pitch_ratio, b.pitch_ratio) &&
                                  same_bits((*frames[0].drift_ratio)[osc], (*frames[f].drift_ratio)[osc]);
            t.glides_still = t.glides_still && std::memcmp(&(*frames[0].glides)[osc], &(*frames[f].glides)[osc], GLIDE_BYTES) == 0;
        }
    }
    for (bool& still : t.inputs_still) still = still && t.glides_still;
    for (bool& only : t.only_position_moves) only = only && t.glides_still;
    return t;
}

// Which oscillators each oscillator of the key hears in some frame of the
// run (bit j for oscillator j); none for one without an active instance.
std::array<unsigned, OSC_COUNT> hearing(const KeySlot& slot, const state::OscSet& set,
                                        std::span<const FrameInputs> frames, const RunTraits& traits) {
    std::array<unsigned, OSC_COUNT> hears{};
    for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) {
        const state::OscConfig& cfg = set[osc];
        if (!any_active(slot.osc[osc]) || cfg.osc_mod_bypass) continue;
        // Cross amounts that stand: the first frame tells for all.
        for (const FrameInputs& in : traits.cross_still[osc] ? frames.first(1) : frames) {
            for (std::size_t j = 0; j < OSC_COUNT; ++j) {
                if (j != osc && cross_amount(cfg, (*in.osc_frames)[osc], j) != 0.0f) hears[osc] |= 1u << j;
            }
        }
    }
    return hears;
}

// An order in which every oscillator comes after those it hears, the
// lowest first where there is a choice; false when some hear each other in
// a ring, which only frame after frame can render.
bool listening_order(const std::array<unsigned, OSC_COUNT>& hears, std::array<std::size_t, OSC_COUNT>& order) {
    unsigned done = 0;
    for (std::size_t placed = 0; placed < OSC_COUNT; ++placed) {
        std::size_t next = OSC_COUNT;
        for (std::size_t osc = 0; osc < OSC_COUNT && next == OSC_COUNT; ++osc) {
            if ((done & (1u << osc)) == 0 && (hears[osc] & ~done) == 0) next = osc;
        }
        if (next == OSC_COUNT) return false;
        order[placed] = next;
        done |= 1u << next;
    }
    return true;
}

using RunOutputs = std::array<std::array<float, 2>, RUN_FRAMES>;
// Frames a run of a moving position gives a stack to settle in, one by one.
constexpr std::size_t SETTLING_FRAMES = 2;

// run.size() frames of one oscillator of a key, instance after instance,
// instance i adding into target(i)[f] and every instance's output of frame
// f into mod_out[f], frame f hearing crosses[f] of the others (`crosses`
// null for one that hears none). The settled and moving reads are taken
// where they apply: what an oscillator hears moves its pitch where it
// frequency-modulates and only its mix where it ring-modulates. Made once
// for oscillators that hear (HEARS) and once for those that do not, so that
// these ask nothing of the crosses.
template <bool HEARS, typename Target>
bool render_osc_run(const DspEngine& e, std::span<const FrameInputs> frames, const RunTraits& traits,
                    const state::OscSet& set, std::size_t key, std::size_t osc,
                    std::array<VoiceState, INSTANCES_PER_OSC>& instances, const CrossMod* crosses, std::size_t n,
                    const Target& target, RunOutputs& mod_out, OscWaveSources& sources, ShapeMemo& memo) {
    // An oscillator whose inputs stand while others' move renders as at rest.
    const bool at_rest = frames.size() == 1 || (crosses == nullptr && traits.inputs_still[osc]);
    const auto in = [&](std::size_t f) -> const FrameInputs& { return frames[at_rest ? 0 : f]; };
    bool any_ended = false;
    // The frequency follows the glides only: glides that stand give the first frame's.
    std::array<double, RUN_FRAMES> base_hz;
    base_hz[0] = resolve_freq_v1(freq_view_at(e, key, frames[0]), osc);
    for (std::size_t f = 1; f < frames.size(); ++f) {
        base_hz[f] = traits.glides_still ? base_hz[0] : resolve_freq_v1(freq_view_at(e, key, frames[f]), osc);
    }
    const CrossMod none{};
    const auto frame_at = [&](std::size_t f) {
        return osc_frame(e, in(f), set, osc, crosses != nullptr ? crosses[f] : none, base_hz[at_rest ? 0 : f]);
    };
    bool has_fm = false;
    if constexpr (HEARS) {
        for (std::size_t f = 0; f < n; ++f) has_fm = has_fm || crosses[f].fm_hz[0] != 0.0 || crosses[f].fm_hz[1] != 0.0;
    }
    // Every frame reads as the first: the inputs at rest, and nothing heard moves the pitch.
    const bool reads_stand = HEARS ? (frames.size() == 1 || traits.inputs_still[osc]) && !has_fm : at_rest;
    const bool pitch_moves = !reads_stand;
    const CrossMod* heard_after_first = HEARS ? crosses + 1 : nullptr;
    // The first frame of a run's rest: the same as the run's first but for what it hears.
    constexpr std::size_t REST_FIRST = HEARS ? 1 : 0;
    const auto moves_only_pitch = [&] { return traits.only_pitch_moves[osc]; };
    // Where no walk moves the instances' pitch either.
    const bool moves_only_position =
        !HEARS && !at_rest && traits.only_position_moves[osc] && e.params.viva_drift == 0.0f;
    // Inputs at rest, where an instance's position may still glide to where
    // they put it (after a stepped LFO's jump): then only the position moves.
    const bool may_glide_at_rest = !HEARS && at_rest && e.params.viva_drift == 0.0f;
    for (std::size_t i = 0; i < INSTANCES_PER_OSC; ++i) {
        VoiceState& v = instances[i];
        if (!v.active) continue;
        const std::span<Lanes> run = target(i);
        const VoiceState before = v;
        if (!render_instance(v, frame_at(0), run[0], mod_out[0], sources, moves_only_position)) any_ended = true;
        // With inputs at rest, a first frame that moved only the
        // phases says every other frame of the run would do the same.
        if (reads_stand && n > 1 && only_phases_moved(before, v)) {
            const OscFrame o = frame_at(REST_FIRST);
            const std::span<std::array<float, 2>> rest = std::span(mod_out).subspan(1, n - 1);
            if (const float* table = settled_table(v, o, sources)) {
                render_settled(v, o, table, run.subspan(1), rest, nullptr, heard_after_first);
                continue;
            }
            if (FramePair pair; settled_frames(v, o, sources, pair)) {
                render_settled(v, o, nullptr, run.subspan(1), rest, &pair, heard_after_first);
                continue;
            }
        }
        // The same where the envelope moves too: a decaying or released note.
        if (reads_stand && n > 1 && only_phases_and_envelope_moved(before, v)) {
            const OscFrame o = frame_at(REST_FIRST);
            const std::span<std::array<float, 2>> rest = std::span(mod_out).subspan(1, n - 1);
            if (const float* table = settled_table(v, o, sources)) {
                if (render_settled_enveloped(v, o, table, run.subspan(1), rest, memo, nullptr, heard_after_first)) {
                    any_ended = true;
                }
                continue;
            }
            if (FramePair pair; settled_frames(v, o, sources, pair)) {
                if (render_settled_enveloped(v, o, nullptr, run.subspan(1), rest, memo, &pair, heard_after_first)) {
                    any_ended = true;
                }
                continue;
            }
        }
        // Inputs that move only the pitch, or frequency modulation, and a
        // first frame that left the settings standing: the other frames
        // need only the envelope, the frequency, the stack and the mix.
        if (pitch_moves && n > 1 && moves_only_pitch() && settings_stand(before, v)) {
            // Inputs at rest under frequency modulation: every frame the first's frequency.
            if (HEARS && at_rest) std::fill_n(base_hz.begin() + 1, n - 1, base_hz[0]);
            const auto pitch_at = [&](std::size_t f) {
                const FrameInputs& at = in(f);
                return PitchInputs{base_hz[f], (*at.drift_ratio)[osc], (*at.osc_frames)[osc].pitch_ratio};
            };
            const OscFrame o = frame_at(0);
            const std::span<std::array<float, 2>> all = std::span(mod_out).first(n);
            if (const float* table = lanes_table(v, o, sources)) {
                if (render_moving_run(v, frame_at, pitch_at, table, nullptr, run, all, memo, crosses)) any_ended = true;
                continue;
            }
            // An imported table: its two frames stand with the position.
            if (FramePair pair; lanes_frames(v, o, sources, pair)) {
                if (render_moving_run(v, frame_at, pitch_at, nullptr, &pair, run, all, memo, crosses)) any_ended = true;
                continue;
            }
        }
        // Inputs that move only the table position of a stack of an
        // imported table: once it has settled, the other frames need the
        // envelope, the position, the two frames it reads between and the
        // mix. A lone voice's stack settles a frame after it first reads
        // through the batch; a few frames are given to it, one by one.
        const bool glides_at_rest = may_glide_at_rest && settings_stand(before, v, true) &&
                                    !same_bits(before.wt_pos_smoothed, v.wt_pos_smoothed);
        if ((moves_only_position || glides_at_rest) && n > 1) {
            std::size_t start = 0;  // the last frame rendered
            VoiceState prev = before;
            const auto has_settled = [&] { return v.batch_settled && settings_stand(prev, v, true); };
            while (v.active && start < SETTLING_FRAMES && start + 2 < n && !has_settled()) {
                prev = v;
                ++start;
                if (!render_instance(v, frame_at(start), run[start], mod_out[start], sources, true)) any_ended = true;
            }
            const OscFrame o = frame_at(start);
            if (FramePair pair; v.active && start + 1 < n && has_settled() && lanes_table(v, o, sources) == nullptr &&
                                settled_frames(v, o, sources, pair)) {
                const auto frame_from = [&](std::size_t f) { return frame_at(start + f); };
                const auto pitch_at = [&](std::size_t f) {
                    const FrameInputs& at = in(start + f);
                    return PitchInputs{base_hz[at_rest ? 0 : start + f], (*at.drift_ratio)[osc],
                                       (*at.osc_frames)[osc].pitch_ratio};
                };
                const auto position_at = [&](std::size_t f) {
                    return clamp_to(o.cfg.wt_pos + (*in(start + f).osc_frames)[osc].wt_pos_add, 0.0f, 1.0f);
                };
                const auto gain_at = [&](std::size_t f) { return (*in(start + f).osc_frames)[osc].gain_scale; };
                if (render_position_run(v, frame_from, pitch_at, position_at, gain_at, sources, run.subspan(start),
                                        std::span(mod_out).subspan(start, n - start), memo)) {
                    any_ended = true;
                }
                continue;
            }
            for (std::size_t f = start + 1; f < n && v.active; ++f) {
                if (!render_instance(v, frame_at(f), run[f], mod_out[f], sources, true)) any_ended = true;
            }
            continue;
        }
        for (std::size_t f = 1; f < n && v.active; ++f) {
            if (!render_instance(v, frame_at(f), run[f], mod_out[f], sources)) any_ended = true;
        }
    }
    return any_ended;
}

// run.size() frames of one key, frame f with the inputs frames[f] (one
// entry standing for every frame when the inputs do not move), oscillator
// after oscillator, each instance through the whole run. An oscillator that
// hears others comes after them, so that each of its frames finds what
// they gave in that frame (those numbered below it) or the frame before
// (those above), as frame after frame; what it adds to the lanes waits
// until those numbered below it have added theirs, so every lane sums in
// the same order. Oscillators that hear each other in a ring render frame
// after frame.
bool render_key_run(Voices& voices, const DspEngine& e, std::size_t key, std::span<const FrameInputs> frames,
                    const RunTraits& traits, std::span<Lanes> run, OscWaveSources& sources) {
    const bool at_rest = frames.size() == 1;
    const std::size_t n = run.size();
    KeySlot& slot = (*voices.slots)[key];
    const state::OscSet& set = freq_view(e, key).config;
    std::array<std::array<float, 2>, OSC_COUNT>& outputs = voices.osc_outputs[key];
    const std::array<unsigned, OSC_COUNT> hears = hearing(slot, set, frames, traits);
    std::array<std::size_t, OSC_COUNT> order{0, 1, 2, 3};
    const bool any_hears = (hears[0] | hears[1] | hears[2] | hears[3]) != 0;
    if (any_hears && !listening_order(hears, order)) {
        bool any_ended = false;
        for (std::size_t f = 0; f < n; ++f) {
            any_ended = render_key_frame(voices, e, frames[at_rest ? 0 : f], key, run[f], sources) || any_ended;
        }
        return any_ended;
    }
    const auto whole_run = [&](std::size_t) { return run; };
    if (!any_hears) {
        bool any_ended = false;
        for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) {
            RunOutputs mod_out{};
            if (any_active(slot.osc[osc])) {
                any_ended = render_osc_run<false>(e, frames, traits, set, key, osc, slot.osc[osc], nullptr, n, whole_run, mod_out,
                                           sources, voices.shape_memo) ||
                            any_ended;
            }
            outputs[osc] = mod_out[n - 1];
        }
        return any_ended;
    }

    // Every oscillator's output of every frame, and before the run's first.
    std::array<RunOutputs, OSC_COUNT> out{};
    const std::array<std::array<float, 2>, OSC_COUNT> before = outputs;
    // Lanes of oscillators rendered before one numbered below them, per
    // instance, each starting at -0 (which adds to any sum as nothing).
    std::array<std::array<std::array<Lanes, RUN_FRAMES>, INSTANCES_PER_OSC>, OSC_COUNT> held;
    std::array<bool, OSC_COUNT> is_held{};
    std::array<std::array<bool, INSTANCES_PER_OSC>, OSC_COUNT> is_held_live{};
    std::size_t next_to_add = 0;  // the lowest oscillator whose lanes are not yet added
    std::array<bool, OSC_COUNT> is_done{};
    std::array<CrossMod, RUN_FRAMES> crosses;  // of the oscillator rendering
    bool any_ended = false;
    for (const std::size_t osc : order) {
        auto& instances = slot.osc[osc];
        if (any_active(instances)) {
            const CrossMod* cross = nullptr;
            if (hears[osc] != 0) {
                // Terms that stand with the oscillator's modulation are taken once.
                const bool terms_stand = at_rest || traits.inputs_still[osc];
                CrossTerms terms = cross_terms(set[osc], (*frames[0].osc_frames)[osc], osc);
                for (std::size_t f = 0; f < n; ++f) {
                    if (f > 0 && !terms_stand) terms = cross_terms(set[osc], (*frames[f].osc_frames)[osc], osc);
                    // Those numbered below in the same frame, those above the frame before.
                    crosses[f] = cross_from(terms, [&](std::size_t j) -> const std::array<float, 2>& {
                        return j < osc ? out[j][f] : (f == 0 ? before[j] : out[j][f - 1]);
                    });
                }
                cross = crosses.data();
            }
            const auto render = [&](const auto& target) {
                if (cross != nullptr) {
                    return render_osc_run<true>(e, frames, traits, set, key, osc, instances, cross, n, target, out[osc],
                                                sources, voices.shape_memo);
                }
                return render_osc_run<false>(e, frames, traits, set, key, osc, instances, nullptr, n, target, out[osc],
                                             sources, voices.shape_memo);
            };
            if (osc == next_to_add) {
                any_ended = render(whole_run) || any_ended;
            } else {
                is_held[osc] = true;
                // An instance silent at the run's start adds nothing: -0 in every lane.
                for (std::size_t i = 0; i < INSTANCES_PER_OSC; ++i) {
                    is_held_live[osc][i] = instances[i].active;
                    if (!instances[i].active) continue;
                    for (std::size_t f = 0; f < n; ++f) held[osc][i][f].fill(-0.0f);
                }
                const auto held_run = [&](std::size_t i) { return std::span<Lanes>(held[osc][i]).first(n); };
                any_ended = render(held_run) || any_ended;
            }
        }
        is_done[osc] = true;
        // Lanes held back, added in oscillator order once all below are in.
        while (next_to_add < OSC_COUNT && is_done[next_to_add]) {
            if (is_held[next_to_add]) {
                for (std::size_t i = 0; i < INSTANCES_PER_OSC; ++i) {
                    if (!is_held_live[next_to_add][i]) continue;
                    const auto& per_instance = held[next_to_add][i];
                    for (std::size_t f = 0; f < n; ++f) {
                        for (std::size_t lane = 0; lane < run[f].size(); ++lane) run[f][lane] += per_instance[f][lane];
                    }
                }
            }
            ++next_to_add;
        }
    }
    for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) outputs[osc] = out[osc][n - 1];
    return any_ended;
}

// run.size() frames of every live key, frame f with frames[f] (or frames[0]
// for all when there is one).
void render_run_with(Voices& voices, const DspEngine& e, std::span<const FrameInputs> frames, std::span<Lanes> run) {
    for (Lanes& lanes : run) lanes = Lanes{};
    if (run.empty() || frames.empty()) return;
    if (voices.live_keys_stale) voices.rebuild_live_keys();
    OscWaveSources sources{e.waves(), ImportSlotSets(e.wave_slot_sets), voices.noise_rng};
    const RunTraits traits = run_traits(frames);
    bool any_ended = false;
    for (std::size_t i = 0; i < voices.live_key_count; ++i) {
        if (render_key_run(voices, e, voices.live_keys[i], frames, traits, run, sources)) any_ended = true;
    }
    if (any_ended) voices.live_keys_stale = true;
}

}  // namespace

Lanes Voices::render_keys(const DspEngine& e) {
    if (live_keys_stale) rebuild_live_keys();
    Lanes lanes{};
    OscWaveSources sources{e.waves(), ImportSlotSets(e.wave_slot_sets), noise_rng};
    const FrameInputs in = engine_inputs(e);
    bool any_ended = false;
    for (std::size_t i = 0; i < live_key_count; ++i) {
        if (render_key_frame(*this, e, in, live_keys[i], lanes, sources)) any_ended = true;
    }
    if (any_ended) live_keys_stale = true;
    return lanes;
}

void Voices::render_run(const DspEngine& e, std::span<Lanes> run) {
    const FrameInputs in = engine_inputs(e);
    render_run_with(*this, e, std::span<const FrameInputs>(&in, 1), run);
}

void Voices::render_run(const DspEngine& e, std::span<const RunFrame> frames, std::span<Lanes> run) {
    std::array<FrameInputs, RUN_FRAMES> inputs;
    const std::size_t n = std::min({frames.size(), run.size(), RUN_FRAMES});
    for (std::size_t f = 0; f < n; ++f) inputs[f] = run_inputs(frames[f]);
    render_run_with(*this, e, std::span<const FrameInputs>(inputs).first(n), run.first(n));
}

bool Voices::may_draw_noise(const DspEngine& e) {
    if (live_keys_stale) rebuild_live_keys();
    for (std::size_t i = 0; i < live_key_count; ++i) {
        const std::size_t key = live_keys[i];
        const FreqView view = freq_view(e, key);
        for (std::size_t osc = 0; osc < OSC_COUNT; ++osc) {
            for (const VoiceState& v : (*slots)[key].osc[osc]) {
                if (!v.active) continue;
                if (view.config[osc].wavetable_idx == WAVE_NOISE || v.wave_current == WAVE_NOISE ||
                    v.wave_previous == WAVE_NOISE) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace audio::dsp
