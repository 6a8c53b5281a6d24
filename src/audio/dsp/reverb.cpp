// The reverb's per-sample work and the interpolated allpass it shares with
// the delay.
#include "audio/dsp/reverb.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "audio/dsp/exact_math.h"

namespace audio::dsp {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float REFERENCE_RATE_HZ = 44'100.0f;
constexpr float PREDELAY_MAX_MS = 200.0f;
constexpr float PREDELAY_GLIDE = 0.004f;  // per sample
constexpr float TANK_INPUT_GAIN = 0.015f;
constexpr float FEEDBACK_MAX = 0.98f;
constexpr float FEEDBACK_MIN = 0.7f;
constexpr float FEEDBACK_RANGE = 0.28f;
constexpr float DAMP_MAX = 0.4f;
constexpr float SMOOTH_S = 0.015f;
constexpr float MOVE_RATE_HZ = 0.45f;
constexpr float MOVE_DEPTH = 9.0f;  // samples at 44.1 kHz
constexpr float LOWCUT_MIN_HZ = 20.0f;
constexpr float LOWCUT_MAX_HZ = 1000.0f;
constexpr float ALLPASS_GAIN = 0.5f;

// 1 - e^(-1/samples), exact also for slow smoothers where 1 - exp rounds.
float one_pole(float samples) { return -std::expm1(-1.0f / samples); }

// NaN goes to the lower bound.
float clampf(float x, float lo, float hi) { return fmin_exact(fmax_exact(x, lo), hi); }

}  // namespace

float read_behind(const std::vector<float>& line, std::size_t write_index, double delay_samples) {
    const std::size_t n = line.size();
    if (n == 0) return 0.0f;
    // Double: a line of several seconds at a high rate indexes past where a
    // float still resolves the fraction.
    const double len = static_cast<double>(n);
    // Within one length the remainder is the value itself, as fmod gives it.
    const double behind = static_cast<double>(write_index) - delay_samples;
    double p = std::fabs(behind) < len ? behind : std::fmod(behind, len);
    if (p < 0.0) p += len;
    std::size_t i = 0;
    if (p >= len - 1.0) {
        i = n - 1;
    } else if (p > 0.0) {
        i = static_cast<std::size_t>(p);
    }
    const float t = clampf(static_cast<float>(p - static_cast<double>(i)), 0.0f, 1.0f);
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    return line[i] * (1.0f - t) + line[j] * t;
}

float allpass_process(ReverbAllpass& ap, float input, float delay_samples) {
    if (ap.line.empty()) return -input;
    const float v = read_behind(ap.line, ap.index, delay_samples);
    ap.line[ap.index] = input + ALLPASS_GAIN * v;
    ap.index = ap.index + 1 == ap.line.size() ? 0 : ap.index + 1;
    return v - input;
}

namespace {

// Where a read `delay` (at least 0, below the line's length minus one)
// behind the write index lands: read_behind's sample and share, without its
// general wrapping. The distance behind is an exact double, so its floor is
// the write index less ceil(delay) and its fraction ceil(delay) - delay.
struct Tap {
    std::size_t back = 0;  // samples behind the write index of the earlier neighbour
    float share = 0.0f;    // of the later neighbour
};

// Inlined, as the stages below: a call per stage and sample cost a fifth of
// the reverb.
[[gnu::always_inline]] inline Tap tap_at(float delay) {
    const double d = static_cast<double>(delay);
    // ceil(d) without the library call: truncating a delay of at least 0
    // gives its floor, one less than its ceiling unless it is whole.
    const auto whole = static_cast<std::size_t>(d);
    const std::size_t c = static_cast<double>(whole) < d ? whole + 1 : whole;
    return Tap{c, static_cast<float>(static_cast<double>(c) - d)};
}

[[gnu::always_inline]] inline float read_tap(const std::vector<float>& line, std::size_t write_index, Tap tap) {
    const std::size_t n = line.size();
    const std::size_t i = write_index >= tap.back ? write_index - tap.back : write_index + n - tap.back;
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    return line[i] * (1.0f - tap.share) + line[j] * tap.share;
}

// allpass_process for a delay inside the line's room; any other goes the
// general way.
[[gnu::always_inline]] inline float allpass_tap(ReverbAllpass& ap, float input, float delay_samples) {
    const std::size_t n = ap.line.size();
    if (!(delay_samples >= 0.0f && static_cast<double>(delay_samples) < static_cast<double>(n) - 1.0)) {
        return allpass_process(ap, input, delay_samples);
    }
    const float v = read_tap(ap.line, ap.index, tap_at(delay_samples));
    ap.line[ap.index] = input + ALLPASS_GAIN * v;
    ap.index = ap.index + 1 == n ? 0 : ap.index + 1;
    return v - input;
}

// Where a stage reads at its nominal delay, kept with the delay and the
// line's length; false, with nothing kept, for a delay outside the line's room.
[[gnu::noinline]] bool keep_fixed_tap(ReverbAllpass& ap) {
    const std::size_t n = ap.line.size();
    const float d = ap.delay_samples;
    if (!(d >= 0.0f && static_cast<double>(d) < static_cast<double>(n) - 1.0)) return false;
    const Tap tap = tap_at(d);
    ap.fixed_key = d;
    ap.fixed_key_length = n;
    ap.fixed_back = tap.back;
    ap.fixed_share = tap.share;
    return true;
}

// allpass_tap at the stage's nominal delay: where it reads is worked out
// once for the delay and the line's length.
[[gnu::always_inline]] inline float allpass_fixed(ReverbAllpass& ap, float input) {
    const std::size_t n = ap.line.size();
    if (!(ap.fixed_key_length == n &&
          std::bit_cast<std::uint32_t>(ap.fixed_key) == std::bit_cast<std::uint32_t>(ap.delay_samples)) &&
        !keep_fixed_tap(ap)) {
        return allpass_process(ap, input, ap.delay_samples);
    }
    const float v = read_tap(ap.line, ap.index, Tap{ap.fixed_back, ap.fixed_share});
    ap.line[ap.index] = input + ALLPASS_GAIN * v;
    ap.index = ap.index + 1 == n ? 0 : ap.index + 1;
    return v - input;
}

float bank_sum(std::array<ReverbComb, REVERB_COMBS>& bank, float x, float feedback, float damp) {
    float sum = 0.0f;
    for (ReverbComb& comb : bank) {
        const float o = comb.line[comb.index];
        comb.damp_state = o * (1.0f - damp) + comb.damp_state * damp;
        comb.line[comb.index] = x + comb.damp_state * feedback;
        comb.index = comb.index + 1 == comb.line.size() ? 0 : comb.index + 1;
        sum += o;
    }
    return sum;
}

}  // namespace

StereoFrame reverb_process(ReverbState& r, const ReverbParams& p, float in_l, float in_r, ReverbMotion* motion) {
    const std::size_t n = r.predelay_l.size();
    // Never sized; resize always builds at least 3 pre-delay samples.
    if (r.comb_l[0].line.empty() || n < 3 || r.predelay_r.size() != n) return {in_l, in_r};
    r.is_clean = false;
    r.clear_done = 0;
    const float rate = r.sample_rate;

    const float predelay_target =
        clampf(clampf(p.predelay_ms, 0.0f, PREDELAY_MAX_MS) * 0.001f * rate, 1.0f, static_cast<float>(n - 2));
    r.predelay_smoothed += (predelay_target - r.predelay_smoothed) * PREDELAY_GLIDE;

    const float feedback_target =
        p.size > 1.0f ? FEEDBACK_MAX : FEEDBACK_RANGE * fmax_exact(p.size, 0.0f) + FEEDBACK_MIN;
    const float damp_target = p.damp > 1.0f ? DAMP_MAX : DAMP_MAX * fmax_exact(p.damp, 0.0f);
    if (r.feedback_smoothed < 0.0f) {
        r.feedback_smoothed = feedback_target;
        r.damp_smoothed = damp_target;
    }
    if (!(rate == r.smooth_rate)) {
        r.smooth_rate = rate;
        r.smooth_coef = one_pole(SMOOTH_S * rate);
    }
    const float c = r.smooth_coef;
    r.feedback_smoothed += (feedback_target - r.feedback_smoothed) * c;
    r.damp_smoothed += (damp_target - r.damp_smoothed) * c;

    r.move_phase += MOVE_RATE_HZ / rate;
    if (r.move_phase >= 1.0f) r.move_phase -= 1.0f;

    // Silence into silence: every line would take +0 where it holds +0 and
    // the output is +0. Where the lines' indices stand makes no difference
    // to lines that hold nothing, so they stay.
    if (r.is_silent && is_plus_zero(in_l) && is_plus_zero(in_r)) return {0.0f, 0.0f};
    r.is_silent = false;

    r.predelay_l[r.predelay_index] = in_l;
    r.predelay_r[r.predelay_index] = in_r;
    const float predelay = fmax_exact(r.predelay_smoothed, 1.0f);
    float delayed_l = 0.0f;
    float delayed_r = 0.0f;
    if (static_cast<double>(predelay) < static_cast<double>(n) - 1.0) {
        const Tap tap = tap_at(predelay);
        delayed_l = read_tap(r.predelay_l, r.predelay_index, tap);
        delayed_r = read_tap(r.predelay_r, r.predelay_index, tap);
    } else {
        delayed_l = read_behind(r.predelay_l, r.predelay_index, predelay);
        delayed_r = read_behind(r.predelay_r, r.predelay_index, predelay);
    }
    r.predelay_index = r.predelay_index + 1 == n ? 0 : r.predelay_index + 1;

    float x = (delayed_l + delayed_r) * TANK_INPUT_GAIN;
    for (ReverbAllpass& a : r.diffusion) x = allpass_fixed(a, x);

    const float sum_l = bank_sum(r.comb_l, x, r.feedback_smoothed, r.damp_smoothed);
    const float sum_r = bank_sum(r.comb_r, x, r.feedback_smoothed, r.damp_smoothed);

    const float depth = clampf(p.move, 0.0f, 1.0f) * MOVE_DEPTH * (rate / REFERENCE_RATE_HZ);
    ReverbMotion own;
    ReverbMotion& moved = motion != nullptr ? *motion : own;
    if (!(moved.is_set && std::bit_cast<std::uint32_t>(moved.phase) == std::bit_cast<std::uint32_t>(r.move_phase) &&
          std::bit_cast<std::uint32_t>(moved.depth) == std::bit_cast<std::uint32_t>(depth))) {
        const float theta = 2.0f * PI * r.move_phase;
        moved.offsets[0] = std::sin(theta) * depth;
        moved.offsets[1] = std::sin(theta + PI / 2.0f) * depth;
        moved.offsets[2] = std::cos(1.31f * theta) * depth * 0.7f;
        moved.offsets[3] = std::cos(1.31f * theta + 1.0f) * depth * 0.7f;
        moved.phase = r.move_phase;
        moved.depth = depth;
        moved.is_set = true;
    }
    // Only the first two stages of each side move.
    float y_l = sum_l;
    float y_r = sum_r;
    y_l = allpass_tap(r.allpass_l[0], y_l, r.allpass_l[0].delay_samples + moved.offsets[0]);
    y_r = allpass_tap(r.allpass_r[0], y_r, r.allpass_r[0].delay_samples + moved.offsets[1]);
    y_l = allpass_tap(r.allpass_l[1], y_l, r.allpass_l[1].delay_samples + moved.offsets[2]);
    y_r = allpass_tap(r.allpass_r[1], y_r, r.allpass_r[1].delay_samples + moved.offsets[3]);
    // The others read at their nominal delays (x + 0 is x but for -0,
    // which reads where +0 does).
    for (std::size_t i = 2; i < REVERB_ALLPASSES; ++i) {
        y_l = allpass_fixed(r.allpass_l[i], y_l);
        y_r = allpass_fixed(r.allpass_r[i], y_r);
    }

    const float cut_hz = p.lowcut_hz > LOWCUT_MAX_HZ ? LOWCUT_MAX_HZ : fmax_exact(p.lowcut_hz, LOWCUT_MIN_HZ);
    if (!(cut_hz == r.lowcut_key_hz && rate == r.smooth_rate)) {
        r.lowcut_key_hz = cut_hz;
        r.lowcut_coef = -std::expm1(-2.0f * PI * cut_hz / rate);
    }
    const float g = r.lowcut_coef;
    r.lowcut_l += (y_l - r.lowcut_l) * g;
    r.lowcut_r += (y_r - r.lowcut_r) * g;
    const float hp_l = y_l - r.lowcut_l;
    const float hp_r = y_r - r.lowcut_r;

    const float w = p.width > 1.0f ? 1.0f : fmax_exact(p.width, 0.0f);
    const float m = clampf(p.mix, 0.0f, 1.0f);
    const float wet1 = m * (0.5f * w + 0.5f);
    const float wet2 = m * 0.5f * (1.0f - w);
    const float dry = 1.0f - m;
    return {hp_l * wet1 + hp_r * wet2 + in_l * dry, hp_r * wet1 + hp_l * wet2 + in_r * dry};
}

}  // namespace audio::dsp
