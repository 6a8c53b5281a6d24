/*
 * Gives the delay, reverb, comb and chorus their sample buffers and returns them to silence. The
 * rate-dependent lengths are tunings at 44.1 kHz or times in seconds, scaled in resize, which
 * replaces the buffers and so allocates. Silence comes either in one go through clear_all or
 * spread over calls through clear_in_slices, and both end in the same reset_after_clear, so the
 * results match. The sliced way keeps its place in clear_done, which stays meaningful as long as
 * for_each_buffer visits the buffers in one order and their sizes do not change midway.
 */
#include "audio/dsp/effect_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio::dsp {
namespace {

// Reverb and delay tunings in samples at 44.1 kHz; the right side of the
// reverb is 23 samples longer so the two sides decorrelate.
constexpr double REFERENCE_RATE_HZ = 44'100.0;
constexpr std::array<double, REVERB_COMBS> REVERB_COMB_LENGTHS{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<double, REVERB_ALLPASSES> REVERB_ALLPASS_LENGTHS{556, 441, 341, 225};
constexpr std::array<double, 2> REVERB_DIFFUSION_LENGTHS{142, 107};
constexpr double STEREO_SPREAD = 23.0;
constexpr std::size_t MIN_COMB_SAMPLES = 4;
constexpr double ALLPASS_MOD_ROOM = 9.0;  // samples at 44.1 kHz
constexpr double PREDELAY_MAX_S = 0.2;
constexpr std::array<double, DELAY_ALLPASSES> DELAY_ALLPASS_LENGTHS{223, 431, 293, 521};
constexpr double DELAY_MAX_S = 3.028;

// Truncating and saturating: a non-positive or NaN count is 0.
std::size_t whole_samples(double x) {
    // Negated because NaN fails every comparison; converting NaN or a negative count of -1 or
    // below to an unsigned integer would be undefined.
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(x);
}

// std::fmax returns the other operand when one is NaN, so a NaN rate also becomes 8000 Hz.
double effect_rate(float sample_rate_hz) { return static_cast<double>(std::fmax(sample_rate_hz, EFFECT_MIN_RATE_HZ)); }

// The truncated length is the delay itself: at 48 kHz the tuning 1116 becomes 1214.7 and the line
// gets 1214 samples.
ReverbComb make_comb(double length) {
    return ReverbComb{std::vector<float>(std::max(whole_samples(length), MIN_COMB_SAMPLES), 0.0f), 0, 0.0f};
}

// The length comes from the same rounded float that is stored as the nominal delay. With 556
// samples and 9 of modulation room the line holds 556 + 9 + 4 = 569. The fixed_ fields keep their
// defaults, so the read position counts as not yet worked out.
ReverbAllpass make_allpass(double delay, std::size_t extra) {
    const float d = static_cast<float>(delay);
    return ReverbAllpass{std::vector<float>(whole_samples(d) + extra + 4, 0.0f), 0, d};
}

void zero(std::vector<float>& line) { std::fill(line.begin(), line.end(), 0.0f); }

// The buffers in a fixed order, for clearing in slices.
template <typename F>
void for_each_buffer(ReverbState& r, F&& f) {
    for (ReverbComb& c : r.comb_l) f(c.line);
    for (ReverbComb& c : r.comb_r) f(c.line);
    for (ReverbAllpass& a : r.allpass_l) f(a.line);
    for (ReverbAllpass& a : r.allpass_r) f(a.line);
    for (ReverbAllpass& a : r.diffusion) f(a.line);
    f(r.predelay_l);
    f(r.predelay_r);
}

template <typename F>
void for_each_buffer(DelayState& d, F&& f) {
    f(d.line_l);
    f(d.line_r);
    for (ReverbAllpass& a : d.diffusion) f(a.line);
}

// What clear() does besides zeroing the buffers. The smoothed pre-delay and
// damping and the movement phase carry on.
void reset_after_clear(ReverbState& r) {
    for (auto* bank : {&r.comb_l, &r.comb_r}) {
        for (ReverbComb& c : *bank) {
            c.index = 0;
            c.damp_state = 0.0f;
        }
    }
    // The stored fixed read positions may stay: they depend on the delay and the line length, not
    // on the signal.
    for (ReverbAllpass& a : r.allpass_l) a.index = 0;
    for (ReverbAllpass& a : r.allpass_r) a.index = 0;
    for (ReverbAllpass& a : r.diffusion) a.index = 0;
    r.predelay_index = 0;
    r.feedback_smoothed = -1.0f;
    r.lowcut_l = 0.0f;
    r.lowcut_r = 0.0f;
    r.clear_done = 0;
    r.is_clean = true;
    r.is_silent = true;
}

// The modulation phase carries on; everything else starts over.
void reset_after_clear(DelayState& d) {
    // The coefficients kept with their keys are left alone too, since they follow the rate and the
    // settings and hold no signal.
    for (ReverbAllpass& a : d.diffusion) a.index = 0;
    d.write_index = 0;
    d.color_l = {};
    d.color_r = {};
    d.read_l = 0.0;
    d.read_r = 0.0;
    d.xfade_target_l = 0.0f;
    d.xfade_target_r = 0.0f;
    d.xfade_pos = 0.0f;
    d.xfade_shape = 0.0f;
    d.is_crossfading = false;
    d.requested_l = 0.0f;
    d.requested_r = 0.0f;
    d.settle_count = 0;
    d.spacing_count = 0;
    d.depth_smoothed = 0.0f;
    d.feedback_smoothed = 0.0f;
    d.freeze_smoothed = 0.0f;
    d.ramp_count = 0;
    d.duck_env = 0.0f;
    d.is_initialised = false;
    d.clear_done = 0;
    d.is_clean = true;
    d.is_silent = true;
}

// Ignores clear_done, so it also completes a sliced clearing that was under way.
template <typename State>
void clear_all(State& s) {
    for_each_buffer(s, [](std::vector<float>& b) { zero(b); });
    reset_after_clear(s);
}

// `clear_done` counts zeroed samples over the buffers laid end to end.
template <typename State>
bool clear_in_slices(State& s, std::size_t max_samples) {
    if (s.is_clean) return true;
    std::size_t budget = max_samples;
    std::size_t start = 0;
    // With buffers of 100 and 50 samples and a budget of 80, the first call zeroes 80 and returns
    // false. The second zeroes the last 20 of the first buffer and all 50 of the next, reaches 150
    // and resets.
    for_each_buffer(s, [&](std::vector<float>& b) {
        const std::size_t end = start + b.size();
        if (budget > 0 && s.clear_done < end) {
            // Cannot wrap below zero: a buffer left unfinished uses up the budget, so clear_done
            // has reached start whenever budget remains.
            const std::size_t from = s.clear_done - start;
            const std::size_t count = std::min(b.size() - from, budget);
            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(from), count, 0.0f);
            s.clear_done += count;
            budget -= count;
        }
        // Advances even when the budget is spent, so that after the walk start is the total length
        // the progress is compared with.
        start = end;
    });
    if (s.clear_done < start) return false;
    reset_after_clear(s);
    return true;
}

}  // namespace

ReverbState::ReverbState() { resize(static_cast<float>(REFERENCE_RATE_HZ)); }

void ReverbState::resize(float sample_rate_hz) {
    const double s = effect_rate(sample_rate_hz);
    const double scale = s / REFERENCE_RATE_HZ;
    const std::size_t mod_room = whole_samples(ALLPASS_MOD_ROOM * scale);
    ReverbState& r = *this;
    for (std::size_t i = 0; i < REVERB_COMBS; ++i) {
        r.comb_l[i] = make_comb(REVERB_COMB_LENGTHS[i] * scale);
        r.comb_r[i] = make_comb((REVERB_COMB_LENGTHS[i] + STEREO_SPREAD) * scale);
    }
    for (std::size_t i = 0; i < REVERB_ALLPASSES; ++i) {
        r.allpass_l[i] = make_allpass(REVERB_ALLPASS_LENGTHS[i] * scale, mod_room);
        r.allpass_r[i] = make_allpass((REVERB_ALLPASS_LENGTHS[i] + STEREO_SPREAD) * scale, mod_room);
    }
    for (std::size_t i = 0; i < r.diffusion.size(); ++i) {
        r.diffusion[i] = make_allpass(REVERB_DIFFUSION_LENGTHS[i] * scale, mod_room);
    }
    // At 48 kHz this is 9600 + 4 = 9604 samples.
    const std::size_t predelay = whole_samples(PREDELAY_MAX_S * s) + 4;
    r.predelay_l = std::vector<float>(predelay, 0.0f);
    r.predelay_r = std::vector<float>(predelay, 0.0f);
    // clear() keeps these two, but a pre-delay counted in samples means another time at a new
    // rate.
    r.predelay_smoothed = 0.0f;
    r.damp_smoothed = 0.0f;
    // The new lines are already zero, so the state may be marked clean without a wipe.
    reset_after_clear(r);
    r.sample_rate = static_cast<float>(s);
}

void ReverbState::clear() { clear_all(*this); }

bool clear_slice(ReverbState& r, std::size_t max_samples) { return clear_in_slices(r, max_samples); }

DelayState::DelayState() { resize(static_cast<float>(REFERENCE_RATE_HZ)); }

void DelayState::resize(float sample_rate_hz) {
    const double s = effect_rate(sample_rate_hz);
    // At 44.1 kHz 3.028 s is 133534.8 samples, truncated and padded to 133542.
    const std::size_t length = whole_samples(DELAY_MAX_S * s) + 8;
    line_l = std::vector<float>(length, 0.0f);
    line_r = std::vector<float>(length, 0.0f);
    for (std::size_t i = 0; i < DELAY_ALLPASSES; ++i) {
        diffusion[i] = make_allpass(DELAY_ALLPASS_LENGTHS[i] * s / REFERENCE_RATE_HZ, 0);
    }
    reset_after_clear(*this);
    sample_rate = static_cast<float>(s);
}

void DelayState::clear() { clear_all(*this); }

bool clear_slice(DelayState& d, std::size_t max_samples) { return clear_in_slices(d, max_samples); }

CombState::CombState() : line(COMB_LINE_SAMPLES, 0.0f) {}

void CombState::clear() {
    zero(line);
    write_index = 0;
}

ChorusState::ChorusState() {
    for (std::vector<float>& l : lines) l.assign(CHORUS_LINE_SAMPLES, 0.0f);
}

void ChorusState::clear() {
    for (std::vector<float>& l : lines) zero(l);
    // With the fill count at 0, chorus_stage holds the wet part closed until the lines have
    // refilled.
    write_index = 0;
    fill_count = 0;
}

}  // namespace audio::dsp
