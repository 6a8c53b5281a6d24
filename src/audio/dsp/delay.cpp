// The delay's per-sample work: time, the TAPE glide or CLEAN crossfade,
// modulated reads, the loop (colour, diffusion, saturation, freeze) and the
// output mix.
#include "audio/dsp/delay.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "audio/dsp/exact_math.h"
#include "audio/dsp/reverb.h"

namespace audio::dsp {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TEMPO_MIN_BPM = 20.0f;
constexpr float TEMPO_MAX_BPM = 999.0f;
constexpr float WHOLE_NOTE_MS_BPM = 240'000.0f;  // a whole note in ms is this / bpm
constexpr float TRIPLET_FACTOR = 0.6666667f;
constexpr float DOTTED_FACTOR = 1.5f;
constexpr float TIME_MIN_MS = 1.0f;
constexpr float TIME_MAX_MS = 2000.0f;
constexpr float TIME_MOD_MAX_OCT = 2.0f;
constexpr float MOD_DEPTH_MAX_S = 0.008f;
constexpr float MOD_RATE_MAX_HZ = 12.0f;
constexpr float READ_MIN = 2.0f;  // samples
constexpr float TIME_TOLERANCE = 0.001f;  // samples
constexpr float GLIDE_S = 0.003f;         // x 400^inertia
constexpr float GLIDE_SPAN = 400.0f;
constexpr float XFADE_S = 0.01f;          // x 40^inertia
constexpr float XFADE_SPAN = 40.0f;
constexpr float SETTLE_S = 0.1f;
constexpr float SPACING_S = 0.5f;
constexpr float FREEZE_S = 0.02f;
constexpr float FREEZE_SNAP = 0.001f;
constexpr float FEEDBACK_MAX = 1.15f;  // the loop may run above unity; tanh bounds it
constexpr float FEEDBACK_S = 0.015f;
constexpr float RAMP_S = 0.005f;
constexpr float SVF_DAMPING = 1.414f;
constexpr float DUCK_ATTACK = 0.25f;
constexpr float DUCK_RELEASE_PER_S = 2.5f;
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// 1 - e^(-1/samples), exact also for slow smoothers where 1 - exp rounds.
float one_pole(float samples) { return -std::expm1(-1.0f / samples); }

// NaN goes to the lower bound.
float clampf(float x, float lo, float hi) { return fmin_exact(fmax_exact(x, lo), hi); }

std::uint32_t saturating_inc(std::uint32_t x) { return x == U32_MAX ? x : x + 1; }

std::uint32_t whole_samples(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 4'294'967'295.0f) return U32_MAX;
    return static_cast<std::uint32_t>(x);
}

float requested_ms(const DelayParams& p, float tempo_bpm) {
    if (!p.sync) return p.time_ms;
    const float note = p.note == 1 ? TRIPLET_FACTOR : p.note == 2 ? DOTTED_FACTOR : 1.0f;
    const auto den = static_cast<float>(p.den > 0 ? p.den : 1);
    return WHOLE_NOTE_MS_BPM / clampf(tempo_bpm, TEMPO_MIN_BPM, TEMPO_MAX_BPM) / den * note;
}

struct ColorCoefs {
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    bool is_highpass = false;
};

ColorCoefs color_coefs(float color, float rate) {
    const float c = clampf(color, 0.0f, 1.0f);
    const bool is_highpass = c >= 0.5f;
    const float hz = is_highpass ? 20.0f * std::pow(100.0f, 2.0f * c - 1.0f) : 400.0f * std::pow(45.0f, 2.0f * c);
    const float g = std::tan(PI * clampf(hz / rate, 0.0001f, 0.49f));
    const float a1 = 1.0f / (1.0f + g * (g + SVF_DAMPING));
    const float a2 = g * a1;
    return {a1, a2, g * a2, is_highpass};
}

// State-variable filter, topology-preserving form.
float color_filter(const ColorCoefs& k, std::array<float, 2>& s, float y) {
    const float e = y - s[1];
    const float bp = k.a1 * s[0] + k.a2 * e;
    const float lp = s[1] + k.a2 * s[0] + k.a3 * e;
    s[0] = 2.0f * bp - s[0];
    s[1] = 2.0f * lp - s[1];
    return k.is_highpass ? y - SVF_DAMPING * bp - lp : lp;
}

bool differs(double a, double b) { return std::fabs(a - b) > TIME_TOLERANCE; }

// NaN goes to the lower bound.
double clampd(double x, double lo, double hi) { return fmin_exact(fmax_exact(x, lo), hi); }

void follow_freeze(DelayState& d, float target) {
    d.freeze_smoothed += (target - d.freeze_smoothed) * d.freeze_coef;
    if (std::fabs(d.freeze_smoothed - target) <= FREEZE_SNAP) d.freeze_smoothed = target;
}

// The ducking follower: a quick rise to the input's peak, a slow fall.
void follow_duck(DelayState& d, float peak, float rate) {
    if (peak > d.duck_env) {
        d.duck_env += (peak - d.duck_env) * DUCK_ATTACK;
    } else {
        d.duck_env *= 1.0f - DUCK_RELEASE_PER_S / rate;
    }
}

}  // namespace

StereoFrame delay_process(DelayState& d, const DelayParams& p, float tempo_bpm, float in_l, float in_r,
                          float time_mod_oct, float feedback_mod, float diffusion_mod) {
    const std::size_t n = d.line_l.size();
    if (n < 16 || d.line_r.size() != n) return {in_l, in_r};
    d.is_clean = false;
    d.clear_done = 0;
    const float r = d.sample_rate;
    const auto len = static_cast<float>(n);

    float time = clampf(requested_ms(p, tempo_bpm), TIME_MIN_MS, TIME_MAX_MS) * 0.001f * r;
    // A NaN modulation counts as none.
    if (time_mod_oct != 0.0f && !std::isnan(time_mod_oct)) {
        time *= std::exp2(clampf(time_mod_oct, -TIME_MOD_MAX_OCT, TIME_MOD_MAX_OCT));
    }
    const float depth = clampf(p.mod_depth, 0.0f, 1.0f) * MOD_DEPTH_MAX_S * r;
    const float longest = (len - 6.0f) - depth;
    const float want_l = clampf(time, READ_MIN, longest);
    const float want_r = clampf(time * (1.0f + clampf(p.offset, -0.5f, 0.5f)), READ_MIN, longest);
    const float feedback_target = fmin_exact(fmax_exact(p.feedback + feedback_mod, 0.0f), FEEDBACK_MAX);
    const float freeze_target = p.freeze ? 1.0f : 0.0f;

    if (!d.is_initialised) {
        d.read_l = d.requested_l = want_l;
        d.read_r = d.requested_r = want_r;
        d.is_crossfading = false;
        d.settle_count = 0;
        d.spacing_count = U32_MAX;
        d.depth_smoothed = depth;
        d.feedback_smoothed = feedback_target;
        d.freeze_smoothed = freeze_target;
        d.is_initialised = true;
    }

    const float inertia = clampf(p.inertia, 0.0f, 1.0f);
    if (!(r == d.coef_rate)) {
        d.coef_rate = r;
        d.freeze_coef = one_pole(FREEZE_S * r);
        d.feedback_coef = one_pole(FEEDBACK_S * r);
        d.glide_inertia = std::numeric_limits<float>::quiet_NaN();
    }
    if (!(inertia == d.glide_inertia)) {
        d.glide_inertia = inertia;
        d.glide_coef = one_pole(GLIDE_S * std::pow(GLIDE_SPAN, inertia) * r);
    }
    const float glide = d.glide_coef;
    const std::uint32_t settle_time = whole_samples(SETTLE_S * r);
    const std::uint32_t spacing_time = whole_samples(SPACING_S * r);

    if (differs(want_l, d.requested_l) || differs(want_r, d.requested_r)) {
        d.requested_l = want_l;
        d.requested_r = want_r;
        d.settle_count = 0;
    } else {
        d.settle_count = saturating_inc(d.settle_count);
    }

    // Old and new read weights of this sample's crossfade.
    float w_old = 1.0f;
    float w_new = 0.0f;
    bool is_steady_step = !d.is_crossfading;
    bool counts_spacing = true;
    if (d.is_crossfading) {
        const float xfade_len = fmax_exact(std::pow(XFADE_SPAN, inertia) * XFADE_S * r, 1.0f);
        d.xfade_pos += 1.0f / xfade_len;
        if (d.xfade_pos >= 1.0f) {
            d.read_l = d.xfade_target_l;
            d.read_r = d.xfade_target_r;
            d.is_crossfading = false;
            d.spacing_count = 0;
            is_steady_step = true;
            counts_spacing = false;
        } else {
            const float g = 0.5f - 0.5f * std::cos(PI * d.xfade_pos);
            const float eq_old = std::cos(PI / 2.0f * g);
            const float eq_new = std::sin(PI / 2.0f * g);
            w_old = (1.0f - g) + d.xfade_shape * (eq_old - (1.0f - g));
            w_new = g + d.xfade_shape * (eq_new - g);
        }
    }
    if (is_steady_step) {
        if (counts_spacing) d.spacing_count = saturating_inc(d.spacing_count);
        if (p.repitch) {
            d.read_l += (want_l - d.read_l) * static_cast<double>(glide);
            d.read_r += (want_r - d.read_r) * static_cast<double>(glide);
        } else if ((differs(d.read_l, want_l) || differs(d.read_r, want_r)) &&
                   (d.settle_count >= settle_time || d.spacing_count >= spacing_time)) {
            const auto jump = static_cast<float>(fmax_exact(std::fabs(want_l - d.read_l), std::fabs(want_r - d.read_r)));
            d.xfade_target_l = want_l;
            d.xfade_target_r = want_r;
            d.xfade_pos = 0.0f;
            d.xfade_shape = clampf((jump / r * 1000.0f - 0.5f) * 0.25f, 0.0f, 1.0f);
            d.is_crossfading = true;
        }
    }

    d.depth_smoothed += (depth - d.depth_smoothed) * glide;
    d.mod_phase += clampf(p.mod_rate, 0.0f, MOD_RATE_MAX_HZ) / r;
    if (d.mod_phase >= 1.0f) d.mod_phase -= 1.0f;
    // Silence into silence: the lines, the colour and the diffusion hold +0
    // and would take +0, and the output is +0; only what moves with time
    // moves (where the lines' indices stand makes no difference to lines
    // that hold nothing).
    if (d.is_silent && is_plus_zero(in_l) && is_plus_zero(in_r)) {
        follow_freeze(d, freeze_target);
        d.feedback_smoothed += (feedback_target - d.feedback_smoothed) * d.feedback_coef;
        d.ramp_count = saturating_inc(d.ramp_count);
        follow_duck(d, 0.0f, r);
        return {0.0f, 0.0f};
    }
    d.is_silent = false;
    const float theta = 2.0f * PI * d.mod_phase;
    const double last = static_cast<double>(n) - 4.0;
    const double at_l = clampd(d.read_l + static_cast<double>(std::sin(theta) * d.depth_smoothed), READ_MIN, last);
    const double at_r =
        clampd(d.read_r + static_cast<double>(std::sin(theta + PI / 2.0f) * d.depth_smoothed), READ_MIN, last);
    float y_l = read_behind(d.line_l, d.write_index, at_l);
    float y_r = read_behind(d.line_r, d.write_index, at_r);
    if (d.is_crossfading) {
        // The new taps carry the same modulation offset as the old ones.
        const double new_l = clampd(d.xfade_target_l + (at_l - d.read_l), READ_MIN, last);
        const double new_r = clampd(d.xfade_target_r + (at_r - d.read_r), READ_MIN, last);
        y_l = w_old * y_l + w_new * read_behind(d.line_l, d.write_index, new_l);
        y_r = w_old * y_r + w_new * read_behind(d.line_r, d.write_index, new_r);
    }

    follow_freeze(d, freeze_target);
    const float fz = d.freeze_smoothed;

    if (!(p.color == d.color_key && r == d.color_rate)) {
        const ColorCoefs k = color_coefs(p.color, r);
        d.color_key = p.color;
        d.color_rate = r;
        d.color_coefs = {k.a1, k.a2, k.a3};
        d.is_color_highpass = k.is_highpass;
    }
    const ColorCoefs color{d.color_coefs[0], d.color_coefs[1], d.color_coefs[2], d.is_color_highpass};
    const float filtered_l = color_filter(color, d.color_l, y_l);
    const float filtered_r = color_filter(color, d.color_r, y_r);

    const float diffusion = clampf(p.diffusion + diffusion_mod, 0.0f, 1.0f);
    float chain_l = allpass_process(d.diffusion[0], filtered_l, d.diffusion[0].delay_samples);
    chain_l = allpass_process(d.diffusion[1], chain_l, d.diffusion[1].delay_samples);
    float chain_r = allpass_process(d.diffusion[2], filtered_r, d.diffusion[2].delay_samples);
    chain_r = allpass_process(d.diffusion[3], chain_r, d.diffusion[3].delay_samples);
    const float diffused_l = filtered_l + (chain_l - filtered_l) * diffusion;
    const float diffused_r = filtered_r + (chain_r - filtered_r) * diffusion;

    d.feedback_smoothed += (feedback_target - d.feedback_smoothed) * d.feedback_coef;
    const float sat_l = std::tanh(diffused_l * d.feedback_smoothed);
    const float sat_r = std::tanh(diffused_r * d.feedback_smoothed);
    const float loop_l = sat_l + fz * (y_l - sat_l);
    const float loop_r = sat_r + fz * (y_r - sat_r);

    const float ramp = fmin_exact(static_cast<float>(d.ramp_count) / (RAMP_S * r), 1.0f);
    d.ramp_count = saturating_inc(d.ramp_count);
    const float q = (1.0f - fz) * ramp;  // a frozen loop takes no new input

    if (p.pingpong) {
        d.line_l[d.write_index] = loop_r + q * (in_l + in_r) * 0.5f;
        d.line_r[d.write_index] = loop_l;
    } else {
        d.line_l[d.write_index] = loop_l + q * in_l;
        d.line_r[d.write_index] = loop_r + q * in_r;
    }
    d.write_index = d.write_index + 1 == n ? 0 : d.write_index + 1;

    follow_duck(d, fmax_exact(std::fabs(in_l), std::fabs(in_r)), r);

    const float wet_l = diffused_l + fz * (y_l - diffused_l);
    const float wet_r = diffused_r + fz * (y_r - diffused_r);
    const float mid = (wet_l + wet_r) * 0.5f;
    const float side = (wet_l - wet_r) * 0.5f;
    const float width = clampf(p.width, 0.0f, 1.0f);
    const float mix = clampf(p.mix, 0.0f, 1.0f);
    const float gain = mix * (1.0f - clampf(p.duck, 0.0f, 1.0f) * clampf(d.duck_env, 0.0f, 1.0f));
    return {(1.0f - mix) * in_l + gain * (mid + width * side), (1.0f - mix) * in_r + gain * (mid - width * side)};
}

}  // namespace audio::dsp
