// The global filter, tone and master volume on the five lanes, then the
// chorus, the delay buses and the reverb buses, ending in the output frame.
#include "audio/dsp/effects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "audio/dsp/delay.h"
#include "audio/dsp/engine.h"
#include "audio/dsp/exact_math.h"
#include "audio/dsp/formant.h"
#include "audio/dsp/modulators.h"
#include "audio/dsp/reverb.h"

namespace audio::dsp {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2.0f * PI;
constexpr float HALF_PI = 0.5f * PI;

// Below this an effect's mix (or the filter's presence) counts as faded out.
constexpr float SILENT_MIX = 1e-4f;
// A kind switch swaps filters once the old one has faded to this share.
constexpr float SWITCH_PRESENCE = 0.02f;
// Stays below half the rate, where tan(PI * f / sr) runs to infinity. At 48 kHz the cutoff stops
// at 21600 Hz and the tangent at about 6.3.
constexpr float MAX_CUTOFF_SHARE = 0.45f;  // of the sample rate
constexpr float MIN_CUTOFF_HZ = 20.0f;
constexpr float MIN_Q = 0.5f;
constexpr float MAX_Q = 10.0f;
constexpr float COMB_MIN_DELAY = 2.0f;
constexpr float COMB_MAX_DELAY = 8000.0f;
constexpr float FORMANT_OUTPUT_GAIN = 1.4f;
constexpr float TONE_DEAD_ZONE = 0.001f;

// The longest tap reaches 12 ms + 6 ms * 1.26 = 19.56 ms at full depth, which is why 21 ms of
// stored signal is enough for all three.
constexpr float CHORUS_BASE_S = 0.012f;
constexpr double CHORUS_MIN_FILL_S = 0.021;  // the lines must hold this much before the wet part opens
constexpr float CHORUS_MIN_RATE_HZ = 0.01f;
constexpr float CHORUS_MAX_RATE_HZ = 12.0f;
constexpr float CHORUS_WET_GAIN = 1.15f;
constexpr std::array<float, 3> CHORUS_TAP_SCALE{1.0f, 1.13f, 1.26f};
constexpr float CHORUS_PREVIS_MIN = 0.001f;

// Shares per call: the level climbs 30 times faster than it falls, so short peaks register and the
// decay lingers.
constexpr float TAIL_RISE = 0.012f;
constexpr float TAIL_FALL = 0.0004f;
constexpr float TAIL_BYPASS_DECAY = 0.999f;
constexpr float MAX_PREDELAY_MS = 200.0f;

// NaN goes to the lower bound.
float clamp_to(float x, float lo, float hi) { return fmin_exact(fmax_exact(x, lo), hi); }

// One step of a one-pole glide. A coefficient of 1 lands on the target and a larger one would
// overshoot it.
float toward(float current, float target, float coef) { return current + (target - current) * coef; }

// ---- Global filter ----

struct SvfCoefs {
    float k = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
};

// g is tan(PI * f / sr) and k is 1 / Q. For non-negative g and k the denominator is at least 1, so
// the division cannot blow up; g = 1 and k = 1 give 1/3 for all three coefficients.
SvfCoefs svf_coefs(float g, float k) {
    SvfCoefs c;
    c.k = k;
    c.a1 = 1.0f / (1.0f + g * (g + k));
    c.a2 = g * c.a1;
    c.a3 = g * c.a2;
    return c;
}

struct SvfOut {
    float low = 0.0f;
    float band = 0.0f;
};

// Solves the filter's feedback loop within the sample, then moves each integrator to twice its
// output minus its old value. A constant input of 1 settles at s1 = 0 and s2 = 1, where low is 1
// and band is 0.
SvfOut svf_tick(SvfPair& s, const SvfCoefs& c, float x) {
    const float d = x - s.s2;
    const float band = c.a1 * s.s1 + c.a2 * d;
    const float low = s.s2 + c.a2 * s.s1 + c.a3 * d;
    s.s1 = 2.0f * band - s.s1;
    s.s2 = 2.0f * low - s.s2;
    return {low, band};
}

// One state-variable stage in the response of a kind 0..6.
float svf_response(FilterKind kind, SvfPair& s, const SvfCoefs& c, float x) {
    // The tick runs once before the response is chosen. High-pass is the input less k * band and
    // low, and the peak response is low minus that high-pass.
    const SvfOut o = svf_tick(s, c, x);
    switch (kind) {
        case FilterKind::Lp12:
        case FilterKind::Lp24: return o.low;
        case FilterKind::Hp12:
        case FilterKind::Hp24: return x - c.k * o.band - o.low;
        case FilterKind::Bp12: return o.band;
        case FilterKind::Notch: return x - c.k * o.band;
        default: return 2.0f * o.low + c.k * o.band - x;  // Peak 12
    }
}

void clear_filter_states(EffectBuses& e) {
    e.svf_state = {};
    e.ladder_state = {};
    e.formant_state = {};
    // The comb lines only hold signal after a comb kind ran.
    if (e.is_comb_dirty) {
        // This writes 5 * 8192 = 40960 samples, which is why it is skipped when no comb has run.
        for (CombState& c : e.comb_lanes) c.clear();
        e.is_comb_dirty = false;
    }
}

// Moves the filtered share and switches kinds; false when the stage is skipped.
bool update_presence(EffectBuses& e, const ModParams& p, float c15) {
    // A kind out of range plays as kind 0.
    const std::uint8_t requested = p.filter_kind < FILTER_KIND_COUNT ? p.filter_kind : 0;
    float& presence = e.filter_presence;
    // Off and fully faded: cutoff and Q sit on their settings, so a later switch-on starts there
    // instead of sweeping from old values. The remaining filter states are cleared by the
    // switch-on branch.
    if (!p.filter_on && presence <= SILENT_MIX) {
        presence = 0.0f;
        e.cutoff_smoothed = fmax_exact(p.filter_cutoff_hz, MIN_CUTOFF_HZ);
        e.q_smoothed = clamp_to(p.filter_res, MIN_Q, MAX_Q);
        e.filter_kind_active = requested;
        e.svf_state = {};
        return false;
    }
    if (p.filter_on && presence <= SILENT_MIX) {
        clear_filter_states(e);
        e.filter_kind_active = requested;
        // This step has to lift the presence above SILENT_MIX; otherwise the next frame takes this
        // branch again and clears the filter once more.
        presence = toward(presence, 1.0f, c15);
    } else if (e.filter_kind_active == requested) {
        presence = toward(presence, p.filter_on ? 1.0f : 0.0f, c15);
    } else {
        // Another kind is requested: the old one fades out three times faster, reaching 2 % from
        // full in about 1.3 time constants of c15. The cap at 1 keeps the step from passing zero.
        presence = toward(presence, 0.0f, fmin_exact(3.0f * c15, 1.0f));
        if (presence <= SWITCH_PRESENCE) {
            // The old filter's memory goes before the new kind starts at about 2 % presence, so
            // the change of filter is barely heard.
            clear_filter_states(e);
            e.filter_kind_active = requested;
            presence = toward(presence, 1.0f, c15);
        }
    }
    // Also reached after switch-off while the presence is still falling, so the filter keeps
    // running until its share has faded.
    return true;
}

// Each lane runs three (acid) or four one-pole stages in series, with the last one's state fed
// back to the input. The acid kind leaves the fourth state untouched, so changing between the two
// kinds relies on clear_filter_states.
void run_ladder(EffectBuses& e, Lanes& wet, float g, float amount, bool is_acid) {
    const std::size_t stages = is_acid ? 3 : 4;
    const float fb = (is_acid ? 4.6f : 4.2f) * amount;
    const float drive = 1.0f + (is_acid ? 2.2f : 0.8f) * amount;
    const float big_g = g / (1.0f + g);
    // Makes up for the level lost to feedback and drive. It is 1 at amount 0; for the four-stage
    // ladder at amount 1 it is (1 + 2.1) / sqrt(1.8), about 2.3.
    const float out_gain = (1.0f + 0.5f * fb) / std::sqrt(drive);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
        std::array<float, LADDER_STAGES>& s = e.ladder_state[lane];
        // The feedback is the state left by the previous sample. The tanh keeps what enters the
        // stages within -1..1, so a finite input cannot make the loop grow without bound even at
        // the top feedback of 4.2 or 4.6.
        float in = std::tanh((wet[lane] - fb * s[stages - 1]) * drive);
        for (std::size_t i = 0; i < stages; ++i) {
            const float v = (in - s[i]) * big_g;
            const float y = s[i] + v;
            s[i] = y + v;
            in = y;
        }
        wet[lane] = in * out_gain;
    }
}

// Band-pass filters run in parallel on the same input and their weighted outputs are summed. The
// coefficients are worked out once and shared by the lanes, while each lane has its own states.
// Damping goes from 1/4 at amount 0 to 1/14 at amount 1, so resonance narrows the bands.
void run_formant(EffectBuses& e, Lanes& wet, float sr, float amount) {
    const float kf = 1.0f / (10.0f * amount + 4.0f);
    const std::array<FormantBand, FORMANT_BANDS> bands = formant_bands(e.cutoff_smoothed);
    std::array<SvfCoefs, FORMANT_BANDS> coefs{};
    for (std::size_t b = 0; b < FORMANT_BANDS; ++b) {
        const float f = fmin_exact(bands[b].hz, MAX_CUTOFF_SHARE * sr);
        coefs[b] = svf_coefs(std::tan(PI * f / sr), kf);
    }
    for (std::size_t lane = 0; lane < LANES; ++lane) {
        float out = 0.0f;
        for (std::size_t b = 0; b < FORMANT_BANDS; ++b) {
            out += svf_tick(e.formant_state[lane][b], coefs[b], wet[lane]).band * bands[b].gain;
        }
        wet[lane] = out * FORMANT_OUTPUT_GAIN;
    }
}

// Runs the active kind on a copy of the lanes and blends it in by the presence, which hides both
// on/off and kind changes. Cutoff and Q glide before any coefficient is made from them.
void filter_stage(EffectBuses& e, const ModParams& p, float sr, Lanes& lanes, const DestSums& d, float c15) {
    if (!update_presence(e, p, c15)) return;

    // A modulation of 1 is four octaves: 0.5 turns 1000 Hz into 4000 Hz. The upper limit is
    // applied last and therefore wins over the 20 Hz floor.
    const float fc_target = fmin_exact(fmax_exact(MIN_CUTOFF_HZ, std::exp2(4.0f * d[DEST_FILTER_CUTOFF]) * p.filter_cutoff_hz),
                                      MAX_CUTOFF_SHARE * sr);
    e.cutoff_smoothed = toward(e.cutoff_smoothed, fc_target, c15);
    const float q_target = clamp_to(p.filter_res + 5.0f * d[DEST_FILTER_RESONANCE], MIN_Q, MAX_Q);
    e.q_smoothed = toward(e.q_smoothed, q_target, c15);
    const float k = 1.0f / e.q_smoothed;
    // Maps Q from 0.5..10 to 0..1 for the kinds that take a resonance amount; Q 2 gives about
    // 0.16.
    const float amount = clamp_to((e.q_smoothed - 0.5f) / 9.5f, 0.0f, 1.0f);

    // Takes the active kind, not the requested one, because the old filter must keep sounding
    // while it fades out.
    const auto kind = static_cast<FilterKind>(e.filter_kind_active);
    Lanes wet = lanes;
    switch (kind) {
        case FilterKind::LadderLp24:
        case FilterKind::Acid18:
            run_ladder(e, wet, std::tan(PI * e.cutoff_smoothed / sr), amount, kind == FilterKind::Acid18);
            break;
        case FilterKind::CombPlus:
        case FilterKind::CombMinus: {
            // One period of the cutoff, so the comb is tuned by it: 1000 Hz at 48 kHz gives 48
            // samples. The upper bound stays inside the 8192-sample line.
            const float delay = clamp_to(sr / fmax_exact(e.cutoff_smoothed, MIN_CUTOFF_HZ), COMB_MIN_DELAY, COMB_MAX_DELAY);
            const float sign = kind == FilterKind::CombPlus ? 1.0f : -1.0f;
            // The magnitude runs from 0.55 to 0.98 and so stays below 1; the sign separates the
            // two comb kinds.
            const float feedback = (0.43f * amount + 0.55f) * sign;
            for (std::size_t lane = 0; lane < LANES; ++lane) {
                wet[lane] = comb_process(e.comb_lanes[lane], wet[lane], delay, feedback);
            }
            e.is_comb_dirty = true;
            break;
        }
        case FilterKind::Formant: run_formant(e, wet, sr, amount); break;
        default: {
            const SvfCoefs c = svf_coefs(std::tan(PI * e.cutoff_smoothed / sr), k);
            const bool is_cascade = kind == FilterKind::Lp24 || kind == FilterKind::Hp24;
            for (std::size_t lane = 0; lane < LANES; ++lane) {
                wet[lane] = svf_response(kind, e.svf_state[0][lane], c, wet[lane]);
                // The 24 dB kinds pass through a second stage with its own states. Sharing the
                // first stage's pair would mix up two different signals.
                if (is_cascade) wet[lane] = svf_response(kind, e.svf_state[1][lane], c, wet[lane]);
            }
        }
    }
    for (std::size_t lane = 0; lane < LANES; ++lane) {
        lanes[lane] += e.filter_presence * (wet[lane] - lanes[lane]);
    }
}

// Splits each lane into a low part and the rest and tilts them in opposite directions. The
// low-pass is fed even when the tilt is skipped, so its state is current once the control leaves
// the centre.
void tone_stage(EffectBuses& e, float tone, float c700, Lanes& lanes, float c15) {
    e.tone_smoothed = toward(e.tone_smoothed, tone, c15);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
        e.tone_lowpass[lane] = toward(e.tone_lowpass[lane], lanes[lane], c700);
    }
    const float t = (e.tone_smoothed - 0.5f) * 2.0f;
    // Tone 0.5 gives t = 0 and leaves the lanes untouched. The negated test skips a NaN as well.
    if (!(std::fabs(t) > TONE_DEAD_ZONE)) return;
    // At t = 1 the gain is about 2, so highs rise by 6 dB and lows drop by 6 dB; t = -1 does the
    // reverse.
    const float g = std::pow(10.0f, 0.3f * t);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
        const float lp = e.tone_lowpass[lane];
        lanes[lane] = g * (lanes[lane] - lp) + lp / g;
    }
}

void volume_stage(EffectBuses& e, Lanes& lanes, const DestSums& d) {
    const float m = d[DEST_MASTER_VOLUME];
    if (m == 0.0f) {
        e.volume_mod_gain = 1.0f;
        return;
    }
    // A modulation of -1 silences the lanes and anything from 1 up doubles them. This happens
    // ahead of the chorus, delay and reverb, so tails already in their lines are not scaled.
    e.volume_mod_gain = clamp_to(1.0f + m, 0.0f, 2.0f);
    for (float& x : lanes) x *= e.volume_mod_gain;
}

// ---- Chorus ----

void chorus_stage(EffectBuses& e, const ModParams& p, float sr, Lanes& lanes, const DestSums& d, float c15) {
    ChorusState& ch = e.chorus;
    // After switch-off the stage runs on until the mix has faded. Dropping chorus_was_on here
    // sends the next switch-on through the restart below.
    if (!p.chorus_on && e.chorus_mix_smoothed <= SILENT_MIX) {
        e.chorus_was_on = false;
        return;
    }
    const float rate = clamp_to(std::exp2(2.0f * d[DEST_CHORUS_RATE]) * p.chorus_rate, CHORUS_MIN_RATE_HZ, CHORUS_MAX_RATE_HZ);
    const float depth = clamp_to(p.chorus_depth + d[DEST_CHORUS_DEPTH], 0.0f, 1.0f);
    // Switched on after a bypass: start from silent lines, so the wet part
    // stays closed until they hold 21 ms again.
    if (p.chorus_on && !e.chorus_was_on) {
        ch.clear();
        ch.lfo_phase = 0.0f;
        e.chorus_depth_smoothed = depth;
        e.chorus_mix_smoothed = 0.0f;
        e.chorus_was_on = true;
    }
    const std::size_t n = ch.lines[0].size();
    // The cap at n - 4 matches the longest delay chorus_tap reads. Without it, a rate at which 21
    // ms exceeds the 4096-sample line would ask for more fill than the taps can use.
    const auto min_fill = std::min<std::uint64_t>(n - 4, static_cast<std::uint64_t>(CHORUS_MIN_FILL_S * static_cast<double>(sr)));
    const float mix_target = (!p.chorus_on || ch.fill_count < min_fill)
                                 ? 0.0f
                                 : clamp_to(p.chorus_mix + d[DEST_CHORUS_MIX], 0.0f, 1.0f);
    e.chorus_depth_smoothed = toward(e.chorus_depth_smoothed, depth, c15);
    e.chorus_mix_smoothed = toward(e.chorus_mix_smoothed, mix_target, c15);

    const std::size_t w = ch.write_index;
    // All five lanes are stored even while the visual chorus is off, so its taps have history when
    // it fades in.
    for (std::size_t lane = 0; lane < LANES; ++lane) ch.lines[lane][w] = lanes[lane];

    ch.lfo_phase += rate / sr;
    if (ch.lfo_phase >= 1.0f) ch.lfo_phase -= 1.0f;

    const float base = CHORUS_BASE_S * sr;
    const float sweep = (0.005f * e.chorus_depth_smoothed + 0.001f) * sr;
    std::array<float, 3> delay_l{};
    float wet_l = 0.0f;
    float wet_r = 0.0f;
    // The three taps sit a third of a cycle apart and the right side runs a quarter cycle ahead of
    // the left, which widens the image. At 48 kHz and full depth the third tap swings 363 samples
    // around 576.
    for (std::size_t k = 0; k < 3; ++k) {
        const float ph = ch.lfo_phase + static_cast<float>(k) / 3.0f;
        delay_l[k] = base + std::sin(TWO_PI * ph) * sweep * CHORUS_TAP_SCALE[k];
        const float delay_r = base + std::sin(TWO_PI * (ph + 0.25f)) * sweep * CHORUS_TAP_SCALE[k];
        wet_l += chorus_tap(ch.lines[LANE_LEFT], w, delay_l[k]);
        wet_r += chorus_tap(ch.lines[LANE_RIGHT], w, delay_r);
    }
    // Equal-power blend: at mix 0.5 both gains are 0.707, and at mix 0 the dry signal passes
    // unchanged.
    const float s = std::sin(HALF_PI * e.chorus_mix_smoothed);
    const float c = std::cos(HALF_PI * e.chorus_mix_smoothed);
    lanes[LANE_LEFT] = wet_l / 3.0f * s * CHORUS_WET_GAIN + lanes[LANE_LEFT] * c;
    lanes[LANE_RIGHT] = wet_r / 3.0f * s * CHORUS_WET_GAIN + lanes[LANE_RIGHT] * c;

    e.chorus_previs_smoothed = toward(e.chorus_previs_smoothed, p.chorus_previs ? 1.0f : 0.0f, c15);
    if (e.chorus_previs_smoothed > CHORUS_PREVIS_MIN) {
        for (std::size_t lane = LANE_X; lane <= LANE_Z; ++lane) {
            float taps = 0.0f;
            // The visual lanes all read at the left channel's delays, so X, Y and Z of a point
            // stay together in time.
            for (const float dl : delay_l) taps += chorus_tap(ch.lines[lane], w, dl);
            const float wet = taps / 3.0f * s * CHORUS_WET_GAIN + lanes[lane] * c;
            lanes[lane] += e.chorus_previs_smoothed * (wet - lanes[lane]);
        }
    }

    ch.write_index = w + 1 >= n ? 0 : w + 1;
    if (ch.fill_count < std::numeric_limits<std::uint64_t>::max()) ++ch.fill_count;
}

// ---- Delay and reverb buses ----

// One frame's share of wiping a bypassed effect's buses, in bus order;
// true once all of them are silent.
template <typename State>
bool wipe_buses(std::array<State, EFFECT_BUSES>& buses) {
    // Stops at the first bus that still has samples to zero. A bus that finishes lets the next one
    // start within the same frame.
    for (State& b : buses) {
        // A clean bus is the frequent case of a bypassed one: no call for it.
        if (!b.is_clean && !clear_slice(b, WIPE_SAMPLES_PER_FRAME)) return false;
    }
    return true;
}

// Decides whether a delay or reverb runs this frame and moves its mix; a
// switch-on after a bypass waits until the wipe has finished.
struct BusSwitch {
    bool is_running = false;
    bool is_starting = false;  // first frame after a bypass
};

// `mix_target` is called only while the effect is on: a bypassed one works
// out no target.
template <typename State, typename MixTarget>
BusSwitch switch_bus(bool is_on, bool& was_on, float& mix_smoothed, MixTarget mix_target, float c15,
                     std::array<State, EFFECT_BUSES>& buses) {
    BusSwitch sw;
    float target = 0.0f;
    if (is_on) {
        // Switching on again during the fade-out finds was_on still set, so the effect carries on
        // from its current mix without a wipe.
        if (!was_on) {
            // Until the wipe is done the effect reports not running and its stage leaves the lanes
            // alone, so no old tail can sound.
            if (!wipe_buses(buses)) return sw;
            mix_smoothed = 0.0f;
            was_on = true;
            sw.is_starting = true;
        }
        target = mix_target();
    } else if (!(mix_smoothed > SILENT_MIX)) {
        // Repeated on each bypassed frame, so the wiping normally finishes before the effect is
        // needed again.
        was_on = false;
        wipe_buses(buses);
        return sw;
    }
    // While switched off but still audible the target is 0, which lets the effect fade out before
    // the bypass begins.
    mix_smoothed = toward(mix_smoothed, target, c15);
    sw.is_running = true;
    return sw;
}

// Follows the loudest visual lane. Both the delay and the reverb stage call it, so with both
// running the level moves twice a frame, the second time from the lanes after the reverb.
void follow_visual_peak(EffectBuses& e, const Lanes& lanes) {
    const float peak = fmax_exact(std::fabs(lanes[LANE_X]), fmax_exact(std::fabs(lanes[LANE_Y]), std::fabs(lanes[LANE_Z])));
    const float rate = peak > e.visual_tail_level ? TAIL_RISE : TAIL_FALL;
    e.visual_tail_level += (peak - e.visual_tail_level) * rate;
}

// Bus 0 carries the audio pair, bus 1 visual X and Y, and bus 2 visual Z on both inputs with just
// the left output used. All three get the same settings and modulation, so the picture follows the
// sound.
void delay_stage(EffectBuses& e, const ModParams& p, Lanes& lanes, const DestSums& d, float c15) {
    const BusSwitch sw = switch_bus(
        p.delay_on, e.delay_was_on, e.delay_mix_smoothed,
        [&] { return clamp_to(p.delay.mix + d[DEST_DELAY_MIX], 0.0f, 1.0f); }, c15, e.delay_buses);
    if (!sw.is_running) {
        // Lets the level fall to about 37 % in 1000 bypassed frames, as the peak follower is not
        // called here.
        e.visual_tail_level *= TAIL_BYPASS_DECAY;
        return;
    }
    DelayParams rec = p.delay;
    rec.mix = e.delay_mix_smoothed;
    const float time = d[DEST_DELAY_TIME];
    const float feedback = d[DEST_DELAY_FEEDBACK];
    const float diffusion = d[DEST_DELAY_DIFFUSION];
    const float tempo = p.tempo_bpm;

    const StereoFrame main =
        delay_process(e.delay_buses[0], rec, tempo, lanes[LANE_LEFT], lanes[LANE_RIGHT], time, feedback, diffusion);
    lanes[LANE_LEFT] = main.left;
    lanes[LANE_RIGHT] = main.right;

    e.delay_previs_smoothed = toward(e.delay_previs_smoothed, p.delay_previs ? 1.0f : 0.0f, c15);
    const float pv = e.delay_previs_smoothed;
    // The visual buses run even at a preview share of 0. Their lines therefore hold the current
    // tail when the preview fades in.
    const StereoFrame xy =
        delay_process(e.delay_buses[1], rec, tempo, lanes[LANE_X], lanes[LANE_Y], time, feedback, diffusion);
    const StereoFrame z = delay_process(e.delay_buses[2], rec, tempo, lanes[LANE_Z], lanes[LANE_Z], time, feedback, diffusion);
    lanes[LANE_X] += pv * (xy.left - lanes[LANE_X]);
    lanes[LANE_Y] += pv * (xy.right - lanes[LANE_Y]);
    lanes[LANE_Z] += pv * (z.left - lanes[LANE_Z]);
    follow_visual_peak(e, lanes);
}

void reverb_stage(EffectBuses& e, const ModParams& p, float sr, Lanes& lanes, const DestSums& d, float c15) {
    const BusSwitch sw = switch_bus(
        p.reverb_on, e.reverb_was_on, e.reverb_mix_smoothed,
        [&] { return clamp_to(p.reverb.mix + d[DEST_REVERB_MIX], 0.0f, 1.0f); }, c15, e.reverb_buses);
    if (!sw.is_running) return;
    if (sw.is_starting) {
        // Only the main reverb starts at its pre-delay; the visual ones glide from theirs.
        const float predelay = clamp_to(p.reverb.predelay_ms, 0.0f, MAX_PREDELAY_MS) * 0.001f * sr;
        // Converts milliseconds to samples, at least 1: 20 ms at 48 kHz is 960. Starting on the
        // value avoids a glide through the delay line on the audio bus.
        e.reverb_buses[0].predelay_smoothed = fmax_exact(predelay, 1.0f);
    }
    ReverbParams rec = p.reverb;
    rec.mix = e.reverb_mix_smoothed;

    // The buses move in step: their sines are worked out once a frame.
    ReverbMotion motion;
    const StereoFrame main = reverb_process(e.reverb_buses[0], rec, lanes[LANE_LEFT], lanes[LANE_RIGHT], &motion);
    lanes[LANE_LEFT] = main.left;
    lanes[LANE_RIGHT] = main.right;

    e.reverb_previs_smoothed = toward(e.reverb_previs_smoothed, p.reverb_previs ? 1.0f : 0.0f, c15);
    const float pv = e.reverb_previs_smoothed;
    const StereoFrame xy = reverb_process(e.reverb_buses[1], rec, lanes[LANE_X], lanes[LANE_Y], &motion);
    const StereoFrame z = reverb_process(e.reverb_buses[2], rec, lanes[LANE_Z], lanes[LANE_Z], &motion);
    // The reverb output already contains the dry share, so this fades between the untouched and
    // the processed lane instead of adding the two.
    lanes[LANE_X] += pv * (xy.left - lanes[LANE_X]);
    lanes[LANE_Y] += pv * (xy.right - lanes[LANE_Y]);
    lanes[LANE_Z] += pv * (z.left - lanes[LANE_Z]);
    follow_visual_peak(e, lanes);
}

}  // namespace

// Reads between two stored samples by linear interpolation. With 4096 samples, write index 10 and
// delay 20.5, the position -10.5 wraps to 4085.5 and the result is the mean of samples 4085 and
// 4086. The line must hold at least 5 samples, or the upper bound n - 4 is no longer a valid
// delay.
float chorus_tap(std::span<const float> line, std::size_t write_index, float delay_samples) {
    const std::size_t n = line.size();
    const float d = clamp_to(delay_samples, 1.0f, static_cast<float>(n - 4));
    float pos = static_cast<float>(write_index) - d;
    if (pos < 0.0f) pos += static_cast<float>(n);
    // Adding n to a tiny negative position can round to exactly n. The index then stays at n - 1
    // and t becomes 1, which reads sample 0 as it should.
    const std::size_t i = std::min(static_cast<std::size_t>(pos), n - 1);
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    const float t = clamp_to(pos - static_cast<float>(i), 0.0f, 1.0f);
    return line[j] * t + line[i] * (1.0f - t);
}

// Works on a copy of the lanes that each stage changes in place, so the call order is the signal
// order. The stages advance smoothed values and line positions by one sample, so it has to be
// called exactly once per output sample.
OutputFrame EffectBuses::finish_frame(const Lanes& lanes, const DestSums& dests, const ModParams& params,
                                      float sample_rate_hz, const RateCoefficients& coefficients) {
    // The 15 ms coefficient is kept in double for the setup and used in single here.
    const auto c15 = static_cast<float>(coefficients.smooth_15ms);
    Lanes v = lanes;
    filter_stage(*this, params, sample_rate_hz, v, dests, c15);
    tone_stage(*this, params.tone, coefficients.tone_700hz, v, c15);
    volume_stage(*this, v, dests);
    chorus_stage(*this, params, sample_rate_hz, v, dests, c15);
    delay_stage(*this, params, v, dests, c15);
    reverb_stage(*this, params, sample_rate_hz, v, dests, c15);
    return OutputFrame{v[LANE_LEFT], v[LANE_RIGHT], v[LANE_X], v[LANE_Y], v[LANE_Z]};
}

// Allocates new lines, so it belongs off the audio thread. The comb and chorus lines have fixed
// sizes and are left as they are.
void EffectBuses::resize(float sample_rate_hz) {
    for (DelayState& d : delay_buses) d.resize(sample_rate_hz);
    for (ReverbState& r : reverb_buses) r.resize(sample_rate_hz);
}

}  // namespace audio::dsp
