#include "audio/dsp/unison_batch.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "audio/dsp/cubic.h"
#include "audio/dsp/exact_math.h"
#include "audio/dsp/wave_reader.h"
#include "audio/dsp/wavetable_set.h"

namespace audio::dsp {
namespace {

constexpr std::int32_t INDEX_MASK = 2047;  // one cycle of a level
constexpr double CYCLE_SAMPLES = 2048.0;
constexpr float SQRT_HALF = 0.70710677f;

// Truncating and saturating: negative and NaN give 0.
std::uint64_t saturating_u64(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// Steps lane `k`'s phase and gives the sample index and fraction it reads at.
struct LaneRead {
    std::size_t index;
    float frac;
};
LaneRead advance_lane(const UnisonLanes& b, std::size_t k, double* phase, double* phase_r, double offset,
                      double delay) {
    const double ph = frac_exact(phase[k] + b.step[k]);
    phase[k] = ph;
    phase_r[k] = ph;
    double read = ph + offset;
    if (delay != 0.0) read += delay;
    const double at = frac_exact(read);
    const double p = (at - floor_exact(at)) * CYCLE_SAMPLES;
    const double whole = floor_exact(p);
    return {static_cast<std::size_t>(saturating_u64(whole)), static_cast<float>(p - whole)};
}

void read_lanes_scalar(UnisonLanes& b, double* phase, double* phase_r, const float* table, double offset,
                       double delay) {
    for (std::size_t k = 0; k + 1 < BATCH_LANES; ++k) {
        if (b.active[k] == 0) continue;
        const auto [i, t] = advance_lane(b, k, phase, phase_r, offset, delay);
        float y = cubic_at(table + b.level[k], i, t);
        if (b.weight[k] != 0.0f) {
            const float richer = cubic_at(table + b.richer[k], i, t);
            y = y + (richer - y) * b.weight[k];
        }
        b.term_l[k] = y * b.taper_l[k] * b.fade[k] * b.gain_l[k] * SQRT_HALF;
        b.term_r[k] = y * b.taper_r[k] * b.fade[k] * b.gain_r[k] * SQRT_HALF;
    }
}

// A frame's ladder offset of the level a lane's guarded offset names.
std::int32_t frame_level(std::int32_t guarded) {
    return guarded / static_cast<std::int32_t>(GUARDED_STRIDE) * static_cast<std::int32_t>(WT_SAMPLES);
}

// The one-voice reader's morph of a frame set, lane by lane.
void read_frames_scalar(UnisonLanes& b, double* phase, double* phase_r, const FramePair& frames, double offset,
                        double delay) {
    for (std::size_t k = 0; k + 1 < BATCH_LANES; ++k) {
        if (b.active[k] == 0) continue;
        const auto [i, t] = advance_lane(b, k, phase, phase_r, offset, delay);
        const auto read_frame = [&](const float* frame) {
            const float y = cubic_at(frame + frame_level(b.level[k]), i, t);
            if (b.weight[k] == 0.0f) return y;
            const float richer = cubic_at(frame + frame_level(b.richer[k]), i, t);
            return y + (richer - y) * b.weight[k];
        };
        float y = read_frame(frames.first);
        if (frames.second != nullptr) {
            const float second = read_frame(frames.second);
            y = y + (second - y) * frames.share;
        }
        b.term_l[k] = y * b.taper_l[k] * b.fade[k] * b.gain_l[k] * SQRT_HALF;
        b.term_r[k] = y * b.taper_r[k] * b.fade[k] * b.gain_r[k] * SQRT_HALF;
    }
}

// The same lane by lane, eight at a time. No FMA: a fused product would
// round differently from the one-voice reader.

// x[i - 1] .. x[i + 2] of one level of a guarded ladder: the guard
// samples make the cycle's ends read as wrapped.
__attribute__((target("avx2"))) inline __m128 four_at(const float* level, std::int32_t i) {
    const std::int32_t at = i & INDEX_MASK;  // a NaN's INT_MIN reads as 0 does
    return _mm_loadu_ps(level + at - 1);
}

// x[i - 1] .. x[i + 2] of one level without guard samples, wrapping at
// the cycle's ends as cubic_at does.
__attribute__((target("avx2"))) inline __m128 four_wrapped(const float* level, std::int32_t i) {
    const std::int32_t at = i & INDEX_MASK;
    if (at >= 1 && at <= INDEX_MASK - 2) return _mm_loadu_ps(level + at - 1);
    return _mm_setr_ps(level[(at - 1) & INDEX_MASK], level[at], level[(at + 1) & INDEX_MASK], level[(at + 2) & INDEX_MASK]);
}

__attribute__((target("avx2"), always_inline)) inline __m256 cubic_of(const __m128* q, __m256 t);

// The cubic of every lane: four neighbours loaded per lane, then turned into
// four vectors of eight.
__attribute__((target("avx2"))) inline __m256 cubic_lanes(const float* table, const std::int32_t* level,
                                                 const std::int32_t* index, __m256 t) {
    __m128 q[BATCH_LANES];
    for (std::size_t j = 0; j < BATCH_LANES; ++j) q[j] = four_at(table + level[j], index[j]);
    return cubic_of(q, t);
}

// The same from a frame's ladder, `level` holding frame offsets. A lane
// that does not run reads nothing: its term is never summed.
__attribute__((target("avx2"))) inline __m256 cubic_frame_lanes(const float* frame, const std::int64_t* active,
                                                       const std::int32_t* level, const std::int32_t* index, __m256 t) {
    __m128 q[BATCH_LANES];
    for (std::size_t j = 0; j < BATCH_LANES; ++j) {
        q[j] = active[j] != 0 ? four_wrapped(frame + level[j], index[j]) : _mm_setzero_ps();
    }
    return cubic_of(q, t);
}

__attribute__((target("avx2"), always_inline)) inline __m256 cubic_of(const __m128* q, __m256 t) {
    const __m256 r0 = _mm256_set_m128(q[4], q[0]);
    const __m256 r1 = _mm256_set_m128(q[5], q[1]);
    const __m256 r2 = _mm256_set_m128(q[6], q[2]);
    const __m256 r3 = _mm256_set_m128(q[7], q[3]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 x0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 x1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 x2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 x3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 c1 = _mm256_mul_ps(half, _mm256_sub_ps(x2, x0));
    const __m256 c2 = _mm256_sub_ps(
        _mm256_add_ps(_mm256_sub_ps(x0, _mm256_mul_ps(_mm256_set1_ps(2.5f), x1)), _mm256_mul_ps(_mm256_set1_ps(2.0f), x2)),
        _mm256_mul_ps(half, x3));
    const __m256 c3 =
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(x1, x2)), _mm256_mul_ps(half, _mm256_sub_ps(x3, x0)));
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(c3, t), c2);
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(a, t), c1);
    return _mm256_add_ps(_mm256_mul_ps(b, t), x1);
}

// Whether the reads have neither offset nor delay: a stepped phase x,
// 0 <= x < 1, then reads where it stands. frac(x + 0) and the second frac
// leave it as it is; a phase that rounded up to 1 reads sample 2048 at share
// 0, which the cycle's mask reads as sample 0, as the full form does.
__attribute__((target("avx2"), always_inline)) inline bool is_plain_read(__m256d off, double delay) {
    return delay == 0.0 && _mm256_movemask_pd(_mm256_cmp_pd(off, _mm256_setzero_pd(), _CMP_EQ_OQ)) == 0xf;
}

// A stepped phase's place in the cycle, in samples: frac(frac(x + offset
// + delay)) x 2048 as the one-voice reader works it out.
__attribute__((target("avx2"), always_inline)) inline __m256d read_place(__m256d x, __m256d off, __m256d dl,
                                                                        bool has_delay, bool is_plain, __m256d cycle) {
    if (is_plain) return _mm256_mul_pd(x, cycle);
    __m256d r = _mm256_add_pd(x, off);
    if (has_delay) r = _mm256_add_pd(r, dl);
    r = _mm256_sub_pd(r, _mm256_floor_pd(r));
    return _mm256_mul_pd(_mm256_sub_pd(r, _mm256_floor_pd(r)), cycle);
}

// Four phases of the running lanes stepped (the others keep theirs), and
// the read positions: the cycle index into `index`, the share between two
// samples returned.
__attribute__((target("avx2"))) inline __m128 step_four(const UnisonLanes& b, double* phase, double* phase_r,
                                                      std::size_t h, __m256d off, double delay,
                                                      std::int32_t* index) {
    const __m256d dl = _mm256_set1_pd(delay);
    const __m256d cycle = _mm256_set1_pd(CYCLE_SAMPLES);
    const __m256i running = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.active + h));
    const __m256d old = _mm256_loadu_pd(phase + h);
    __m256d x = _mm256_add_pd(old, _mm256_load_pd(b.step + h));
    x = _mm256_sub_pd(x, _mm256_floor_pd(x));
    // Lanes that do not run keep their phases; plain stores, since a masked
    // store is slow on some processors. The spare eighth slot keeps its value.
    const __m256d take = _mm256_castsi256_pd(running);
    const __m256d old_r = _mm256_loadu_pd(phase_r + h);
    _mm256_storeu_pd(phase + h, _mm256_blendv_pd(old, x, take));
    _mm256_storeu_pd(phase_r + h, _mm256_blendv_pd(old_r, x, take));
    const __m256d p = read_place(x, off, dl, delay != 0.0, is_plain_read(off, delay), cycle);
    const __m256d whole = _mm256_floor_pd(p);
    // 0 <= whole < 2048 here; a NaN converts to INT_MIN, whose low bits
    // index as 0 does, as in the one-voice reader.
    _mm_store_si128(reinterpret_cast<__m128i*>(index + h), _mm256_cvttpd_epi32(whole));
    return _mm256_cvtpd_ps(_mm256_sub_pd(p, whole));
}

// The sums of the terms `l` and `r` of the running lanes (all bits set in
// `keep_first` for lanes 0..3, `keep_second` for 4..7, per pair of floats).
__attribute__((target("avx2"))) inline std::array<float, 2> sum_in_voice_order(__m256 l, __m256 r, __m256 keep_first,
                                                                               __m256 keep_second) {
    // The sums in voice order with left and right side by side, straight
    // from the registers: pairs (l k, r k) as 64-bit elements, those of lanes
    // that do not run cleared to +0. Adding +0 changes no sum that starts at
    // +0 (such a sum is never -0), so this equals sum_terms' skipping.
    const __m256 lo = _mm256_unpacklo_ps(l, r);  // pairs 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(l, r);  // pairs 2 3 | 6 7
    const __m256 first = _mm256_and_ps(_mm256_permute2f128_ps(lo, hi, 0x20), keep_first);
    const __m256 second = _mm256_and_ps(_mm256_permute2f128_ps(lo, hi, 0x31), keep_second);
    const __m128 p01 = _mm256_castps256_ps128(first);
    const __m128 p23 = _mm256_extractf128_ps(first, 1);
    const __m128 p45 = _mm256_castps256_ps128(second);
    const __m128 p6 = _mm256_extractf128_ps(second, 1);
    __m128 sum = _mm_add_ps(_mm_setzero_ps(), p01);
    sum = _mm_add_ps(sum, _mm_movehl_ps(p01, p01));
    sum = _mm_add_ps(sum, p23);
    sum = _mm_add_ps(sum, _mm_movehl_ps(p23, p23));
    sum = _mm_add_ps(sum, p45);
    sum = _mm_add_ps(sum, _mm_movehl_ps(p45, p45));
    sum = _mm_add_ps(sum, p6);
    alignas(16) float out[4];
    _mm_store_ps(out, sum);
    return {out[0], out[1]};
}

// Each lane's reading at its taper, fade and gain, kept per lane and summed
// in voice order.
__attribute__((target("avx2"), always_inline)) inline std::array<float, 2> lane_terms(UnisonLanes& b, __m256 y) {
    const __m256 fade = _mm256_load_ps(b.fade);
    const __m256 root = _mm256_set1_ps(SQRT_HALF);
    const __m256 l = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, _mm256_load_ps(b.taper_l)), fade), _mm256_load_ps(b.gain_l)), root);
    const __m256 r = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, _mm256_load_ps(b.taper_r)), fade), _mm256_load_ps(b.gain_r)), root);
    _mm256_store_ps(b.term_l, l);
    _mm256_store_ps(b.term_r, r);
    return sum_in_voice_order(l, r, _mm256_load_ps(reinterpret_cast<const float*>(b.active)),
                              _mm256_load_ps(reinterpret_cast<const float*>(b.active + 4)));
}

__attribute__((target("avx2"), always_inline)) inline std::array<float, 2> read_lanes(UnisonLanes& b, double* phase,
                                                                                    double* phase_r, const float* table,
                                                                                    double offset, double delay,
                                                                                    bool has_richer) {
    alignas(32) std::int32_t index[BATCH_LANES];
    const __m256d off = _mm256_set1_pd(offset);
    const __m128 low = step_four(b, phase, phase_r, 0, off, delay, index);
    const __m128 high = step_four(b, phase, phase_r, 4, off, delay, index);
    const __m256 t = _mm256_set_m128(high, low);
    __m256 y = cubic_lanes(table, b.level, index, t);
    if (has_richer) {
        const __m256 w = _mm256_load_ps(b.weight);
        const __m256 richer = cubic_lanes(table, b.richer, index, t);
        const __m256 blended = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(richer, y), w));
        y = _mm256_blendv_ps(blended, y, _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
    return lane_terms(b, y);
}

// One frame's reading of every lane, faded towards the richer level as
// read_lanes does.
__attribute__((target("avx2"), always_inline)) inline __m256 frame_lanes(const float* frame, const std::int64_t* active,
                                                                       const std::int32_t* level,
                                                                       const std::int32_t* richer_level,
                                                                       const std::int32_t* index, __m256 t,
                                                                       bool has_richer, __m256 w, __m256 w_is_zero) {
    __m256 y = cubic_frame_lanes(frame, active, level, index, t);
    if (has_richer) {
        const __m256 richer = cubic_frame_lanes(frame, active, richer_level, index, t);
        const __m256 blended = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(richer, y), w));
        y = _mm256_blendv_ps(blended, y, w_is_zero);
    }
    return y;
}

// Each lane's level, and its richer level, within a frame's ladder.
struct alignas(32) FrameLevels {
    std::int32_t level[BATCH_LANES];
    std::int32_t richer[BATCH_LANES];
};

FrameLevels frame_levels(const UnisonLanes& b) {
    FrameLevels at;
    for (std::size_t j = 0; j < BATCH_LANES; ++j) {
        at.level[j] = frame_level(b.level[j]);
        at.richer[j] = frame_level(b.richer[j]);
    }
    return at;
}

__attribute__((target("avx2"))) std::array<float, 2> read_frames_avx2(UnisonLanes& b, double* phase, double* phase_r,
                                                                      const FramePair& frames, double offset,
                                                                      double delay, bool has_richer) {
    alignas(32) std::int32_t index[BATCH_LANES];
    const FrameLevels at = frame_levels(b);
    const std::int32_t* level = at.level;
    const std::int32_t* richer_level = at.richer;
    const __m256d off = _mm256_set1_pd(offset);
    const __m128 low = step_four(b, phase, phase_r, 0, off, delay, index);
    const __m128 high = step_four(b, phase, phase_r, 4, off, delay, index);
    const __m256 t = _mm256_set_m128(high, low);
    const __m256 w = _mm256_load_ps(b.weight);
    const __m256 w_is_zero = _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ);
    __m256 y = frame_lanes(frames.first, b.active, level, richer_level, index, t, has_richer, w, w_is_zero);
    if (frames.second != nullptr) {
        const __m256 second = frame_lanes(frames.second, b.active, level, richer_level, index, t, has_richer, w, w_is_zero);
        y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(second, y), _mm256_set1_ps(frames.share)));
    }
    return lane_terms(b, y);
}

__attribute__((target("avx2"))) std::array<float, 2> read_lanes_avx2(UnisonLanes& b, double* phase, double* phase_r,
                                                                     const float* table, double offset, double delay,
                                                                     bool has_richer) {
    return read_lanes(b, phase, phase_r, table, offset, delay, has_richer);
}

// The run of frames: each frame the operations of read_lanes_avx2 in
// the same order, with what does not change between frames loaded once.
// One frame of the lanes' phases: stepped (lanes that do not run keep
// theirs), then the read position with the offset and the delay, as the
// cycle index into `index` and the share between two samples returned.
__attribute__((target("avx2"), always_inline)) inline __m256 step_and_place(
    __m256d& ph_lo, __m256d& ph_hi, __m256d step_lo, __m256d step_hi, __m256d take_lo, __m256d take_hi,
    __m256d off, __m256d dl, bool has_delay, bool is_plain, __m256d cycle, std::int32_t* index) {
    __m256d x_lo = _mm256_add_pd(ph_lo, step_lo);
    __m256d x_hi = _mm256_add_pd(ph_hi, step_hi);
    x_lo = _mm256_sub_pd(x_lo, _mm256_floor_pd(x_lo));
    x_hi = _mm256_sub_pd(x_hi, _mm256_floor_pd(x_hi));
    ph_lo = _mm256_blendv_pd(ph_lo, x_lo, take_lo);
    ph_hi = _mm256_blendv_pd(ph_hi, x_hi, take_hi);
    const __m256d p_lo = read_place(x_lo, off, dl, has_delay, is_plain, cycle);
    const __m256d p_hi = read_place(x_hi, off, dl, has_delay, is_plain, cycle);
    const __m256d whole_lo = _mm256_floor_pd(p_lo);
    const __m256d whole_hi = _mm256_floor_pd(p_hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm256_cvttpd_epi32(whole_lo));
    _mm_store_si128(reinterpret_cast<__m128i*>(index + 4), _mm256_cvttpd_epi32(whole_hi));
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(p_hi, whole_hi)), _mm256_cvtpd_ps(_mm256_sub_pd(p_lo, whole_lo)));
}

// ---- A lone voice ----

// Only the first lane runs, as for most oscillators of one voice: the
// frames of a run then fill the registers' lanes instead of the voices.
bool is_lone_lane(const UnisonLanes& b) {
    std::int64_t others = 0;
    for (std::size_t k = 1; k < BATCH_LANES; ++k) others |= b.active[k];
    return b.active[0] != 0 && others == 0;
}

// Lane 0's read positions of eight frames: its phase stepped frame after
// frame (the one dependent chain), then each frame's position with the
// offset and the delay, eight frames side by side, as step_four places them.
__attribute__((target("avx2"), always_inline)) inline __m256 place_lone_frames(double& ph, double step, __m256d off,
                                                                              __m256d dl, bool has_delay,
                                                                              std::int32_t* index) {
    alignas(32) double x[8];
    for (double& v : x) {
        const double stepped = ph + step;
        ph = stepped - std::floor(stepped);
        v = ph;
    }
    const __m256d cycle = _mm256_set1_pd(CYCLE_SAMPLES);
    __m128 share[2];
    const bool is_plain = is_plain_read(off, has_delay ? 1.0 : 0.0);
    for (std::size_t half = 0; half < 2; ++half) {
        const __m256d p = read_place(_mm256_load_pd(x + 4 * half), off, dl, has_delay, is_plain, cycle);
        const __m256d whole = _mm256_floor_pd(p);
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 4 * half), _mm256_cvttpd_epi32(whole));
        share[half] = _mm256_cvtpd_ps(_mm256_sub_pd(p, whole));
    }
    return _mm256_set_m128(share[1], share[0]);
}

// Lane 0's sums of eight frames from their readings `y`: its terms as
// lane_terms forms them, each added to +0 as the first of the voice-order
// sum (the lanes that do not run add +0 after it, which changes nothing).
__attribute__((target("avx2"), always_inline)) inline void lone_sums(const UnisonLanes& b, __m256 y,
                                                                    std::array<float, 2>* out) {
    const __m256 fade = _mm256_set1_ps(b.fade[0]);
    const __m256 root = _mm256_set1_ps(SQRT_HALF);
    const __m256 l = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, _mm256_set1_ps(b.taper_l[0])), fade), _mm256_set1_ps(b.gain_l[0])),
        root);
    const __m256 r = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, _mm256_set1_ps(b.taper_r[0])), fade), _mm256_set1_ps(b.gain_r[0])),
        root);
    const __m256 sum_l = _mm256_add_ps(_mm256_setzero_ps(), l);
    const __m256 sum_r = _mm256_add_ps(_mm256_setzero_ps(), r);
    const __m256 lo = _mm256_unpacklo_ps(sum_l, sum_r);  // frames 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(sum_l, sum_r);  // frames 2 3 | 6 7
    _mm256_storeu_ps(out[0].data(), _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out[4].data(), _mm256_permute2f128_ps(lo, hi, 0x31));
}

// One lane's readings of eight frames from a level, faded towards its
// richer level as read_lanes does; a frame's ladder has no guard samples.
template <bool IS_FRAME>
__attribute__((target("avx2"), always_inline)) inline __m256 lone_reading(const float* level, const float* richer,
                                                                         float weight, bool has_richer,
                                                                         const std::int32_t* index, __m256 t) {
    __m128 q[8];
    for (std::size_t j = 0; j < 8; ++j) q[j] = IS_FRAME ? four_wrapped(level, index[j]) : four_at(level, index[j]);
    __m256 y = cubic_of(q, t);
    if (has_richer && !(weight == 0.0f)) {
        for (std::size_t j = 0; j < 8; ++j) q[j] = IS_FRAME ? four_wrapped(richer, index[j]) : four_at(richer, index[j]);
        const __m256 r = cubic_of(q, t);
        y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(r, y), _mm256_set1_ps(weight)));
    }
    return y;
}

// The frames of a lone voice's run eight at a time, all but the last: the
// caller reads that one as before, which leaves every lane's terms as frame
// after frame does. From `table`'s ladder, or the frames of an imported
// table where `frames` is given, each frame f morphing by shares[f] where
// `shares` is given. Returns the frames done.
__attribute__((target("avx2"))) std::size_t read_lone_run(UnisonLanes& b, double* phase, double* phase_r,
                                                        const float* table, const FramePair* frames, double offset,
                                                        double delay, bool has_richer,
                                                        std::span<std::array<float, 2>> sums,
                                                        const float* shares = nullptr) {
    if (sums.size() <= 8) return 0;
    const std::size_t done = (sums.size() - 1) / 8 * 8;
    const __m256d off = _mm256_set1_pd(offset);
    const __m256d dl = _mm256_set1_pd(delay);
    const bool has_delay = delay != 0.0;
    const float weight = b.weight[0];
    double ph = phase[0];
    const double step = b.step[0];
    for (std::size_t f = 0; f < done; f += 8) {
        alignas(32) std::int32_t index[8];
        const __m256 t = place_lone_frames(ph, step, off, dl, has_delay, index);
        __m256 y;
        if (frames == nullptr) {
            y = lone_reading<false>(table + b.level[0], table + b.richer[0], weight, has_richer, index, t);
        } else {
            const std::int32_t level = frame_level(b.level[0]);
            const std::int32_t richer = frame_level(b.richer[0]);
            y = lone_reading<true>(frames->first + level, frames->first + richer, weight, has_richer, index, t);
            if (frames->second != nullptr) {
                const __m256 second =
                    lone_reading<true>(frames->second + level, frames->second + richer, weight, has_richer, index, t);
                const __m256 share = shares != nullptr ? _mm256_loadu_ps(shares + f) : _mm256_set1_ps(frames->share);
                y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(second, y), share));
            }
        }
        lone_sums(b, y, sums.data() + f);
    }
    phase[0] = ph;
    phase_r[0] = ph;
    return done;
}

// What the last frame of a run leaves, as frame by frame would: the phases,
// the right phases of the running lanes, and the terms.
__attribute__((target("avx2"), always_inline)) inline void leave_run(UnisonLanes& b, double* phase, double* phase_r,
                                                                    __m256d ph_lo, __m256d ph_hi, __m256d take_lo,
                                                                    __m256d take_hi, __m256 l, __m256 r) {
    _mm256_storeu_pd(phase, ph_lo);
    _mm256_storeu_pd(phase + 4, ph_hi);
    _mm256_storeu_pd(phase_r, _mm256_blendv_pd(_mm256_loadu_pd(phase_r), ph_lo, take_lo));
    _mm256_storeu_pd(phase_r + 4, _mm256_blendv_pd(_mm256_loadu_pd(phase_r + 4), ph_hi, take_hi));
    _mm256_store_ps(b.term_l, l);
    _mm256_store_ps(b.term_r, r);
}

// The lanes' settings a run's read keeps in registers for its whole length.
struct LaneSettings {
    __m256d step_lo, step_hi;
    __m256 w, w_is_zero, fade, taper_l, taper_r, gain_l, gain_r;
};

__attribute__((target("avx2"), always_inline)) inline LaneSettings lane_settings(const UnisonLanes& b) {
    const __m256 w = _mm256_load_ps(b.weight);
    return {_mm256_load_pd(b.step), _mm256_load_pd(b.step + 4), w,
            _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ), _mm256_load_ps(b.fade), _mm256_load_ps(b.taper_l),
            _mm256_load_ps(b.taper_r), _mm256_load_ps(b.gain_l), _mm256_load_ps(b.gain_r)};
}

__attribute__((target("avx2"))) void read_run_avx2(UnisonLanes& b, double* phase, double* phase_r, const float* table,
                                                 double offset, double delay, bool has_richer,
                                                 std::span<std::array<float, 2>> sums) {
    if (sums.empty()) return;
    if (is_lone_lane(b)) {
        const std::size_t done = read_lone_run(b, phase, phase_r, table, nullptr, offset, delay, has_richer, sums);
        sums = sums.subspan(done);
    }
    const __m256d off = _mm256_set1_pd(offset);
    const __m256d dl = _mm256_set1_pd(delay);
    const __m256d cycle = _mm256_set1_pd(CYCLE_SAMPLES);
    const bool has_delay = delay != 0.0;
    const bool is_plain = is_plain_read(off, delay);
    const __m256d take_lo = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active)));
    const __m256d take_hi = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active + 4)));
    const auto [step_lo, step_hi, w, w_is_zero, fade, taper_l, taper_r, gain_l, gain_r] = lane_settings(b);
    const __m256 root = _mm256_set1_ps(SQRT_HALF);
    const __m256 keep_first = _mm256_load_ps(reinterpret_cast<const float*>(b.active));
    const __m256 keep_second = _mm256_load_ps(reinterpret_cast<const float*>(b.active + 4));
    __m256d ph_lo = _mm256_loadu_pd(phase);
    __m256d ph_hi = _mm256_loadu_pd(phase + 4);
    __m256 l = _mm256_setzero_ps();
    __m256 r = _mm256_setzero_ps();
    for (std::array<float, 2>& out : sums) {
        alignas(32) std::int32_t index[BATCH_LANES];
        const __m256 t = step_and_place(ph_lo, ph_hi, step_lo, step_hi, take_lo, take_hi, off, dl,
                                        has_delay, is_plain, cycle, index);
        __m256 y = cubic_lanes(table, b.level, index, t);
        if (has_richer) {
            const __m256 richer = cubic_lanes(table, b.richer, index, t);
            const __m256 blended = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(richer, y), w));
            y = _mm256_blendv_ps(blended, y, w_is_zero);
        }
        l = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, taper_l), fade), gain_l), root);
        r = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, taper_r), fade), gain_r), root);
        out = sum_in_voice_order(l, r, keep_first, keep_second);
    }
    leave_run(b, phase, phase_r, ph_lo, ph_hi, take_lo, take_hi, l, r);
}

// ---- Lanes that follow a moving frequency ----

constexpr double NYQUIST_TAPER = 0.025;  // of the rate, below half the rate, as the one-voice path

// The one-voice path's taper, four lanes: 1 with room for the taper's span
// below half the rate, else room / span clamped to 0..1.
__attribute__((target("avx2"))) inline __m128 tapers(__m256d hz, __m256d half_rate, __m256d span) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d room = _mm256_sub_pd(half_rate, hz);
    const __m256d full = _mm256_cmp_pd(room, span, _CMP_GE_OQ);
    // Far below half the rate, as nearly always: no division.
    if (_mm256_movemask_pd(full) == 0xf) return _mm_set1_ps(1.0f);
    __m256d q = _mm256_div_pd(room, span);
    q = _mm256_blendv_pd(q, zero, _mm256_cmp_pd(q, zero, _CMP_LT_OQ));
    q = _mm256_blendv_pd(q, one, _mm256_cmp_pd(q, one, _CMP_GT_OQ));
    q = _mm256_blendv_pd(q, one, full);
    return _mm256_cvtpd_ps(q);
}

// Lanes 0..3 of `lo` and 4..7 of `hi` (64-bit masks) as eight 32-bit masks.
__attribute__((target("avx2"))) inline __m256i narrow_masks(__m256i lo, __m256i hi) {
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m128i a = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(lo, pick));
    const __m128i b = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(hi, pick));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Where a lane's harmonics half_rate / hz certainly lie within [lo, fade_start]
// however the quotient rounds: a margin far wider than its rounding.
void set_quiet_bounds(LaneSteps& s, std::size_t k, double sr) {
    constexpr double MARGIN = 1e-9;
    const double half_rate = sr * 0.5;
    s.quiet_lo[k] = half_rate / s.fade_start[k] * (1.0 + MARGIN);
    s.quiet_hi[k] = half_rate / s.lo[k] * (1.0 - MARGIN);
}

void set_bounds(LaneSteps& s, std::size_t k, std::size_t level, double sr) {
    const MipBounds b = mip_bounds(level);
    s.lo[k] = b.lo;
    s.hi[k] = b.hi;
    s.fade_start[k] = b.fade_start;
    s.fade_span[k] = b.fade_span;
    set_quiet_bounds(s, k, sr);
}

__attribute__((target("avx2"), always_inline)) inline bool move_lanes(UnisonLanes& lanes, LaneSteps& s, double hz_l, double hz_r,
                                                         double pitch_ratio, double sr, bool& has_richer) {
    if (!(sr > 0.0 && sr < std::numeric_limits<double>::infinity())) return false;
    const __m256d zero = _mm256_setzero_pd();
    const __m256i sign = _mm256_set1_epi64x(std::numeric_limits<std::int64_t>::min());
    const __m256i limit = _mm256_xor_si256(
        _mm256_castpd_si256(_mm256_set1_pd(std::numeric_limits<double>::infinity())), sign);
    const __m256d left = _mm256_set1_pd(hz_l);
    const __m256d right = _mm256_set1_pd(hz_r);
    const __m256d pitch = _mm256_set1_pd(pitch_ratio);
    __m256d hzl[2];
    __m256d hzr[2];
    __m256i running[2];
    int bad = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t h = 4 * half;
        const __m256d ratio = _mm256_load_pd(s.ratio + h);
        // ratio x hz x pitch, in the one-voice path's order.
        hzl[half] = _mm256_mul_pd(_mm256_mul_pd(ratio, left), pitch);
        hzr[half] = _mm256_mul_pd(_mm256_mul_pd(ratio, right), pitch);
        running[half] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.active + h));
        // +0 or a positive finite number: bits below +inf's, compared
        // unsigned (the sign flipped for a signed compare). A carrier that
        // frequency modulation holds at +0 Hz reads the richest level
        // without a taper, as the one-voice path.
        const __m256i ok_l = _mm256_cmpgt_epi64(limit, _mm256_xor_si256(_mm256_castpd_si256(hzl[half]), sign));
        const __m256i ok_r = _mm256_cmpgt_epi64(limit, _mm256_xor_si256(_mm256_castpd_si256(hzr[half]), sign));
        bad |= _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(_mm256_and_si256(ok_l, ok_r), running[half])));
    }
    if (bad != 0) return false;

    if (!s.has_bounds) {
        for (std::size_t k = 0; k < BATCH_LANES; ++k) {
            set_bounds(s, k, static_cast<std::size_t>(lanes.level[k]) / GUARDED_STRIDE, sr);
        }
        s.has_bounds = true;
        s.quiet_rate = sr;
    }
    if (s.quiet_rate != sr) {
        for (std::size_t k = 0; k < BATCH_LANES; ++k) set_quiet_bounds(s, k, sr);
        s.quiet_rate = sr;
    }
    const __m256d rate = _mm256_set1_pd(sr);
    const __m256d half_rate = _mm256_set1_pd(sr * 0.5);
    const __m256d span = _mm256_set1_pd(NYQUIST_TAPER * sr);
    const __m256d one = _mm256_set1_pd(1.0);
    alignas(32) double freq[BATCH_LANES];
    __m128 weight_half[2];
    __m128 taper_l_half[2];
    __m128 taper_r_half[2];
    int leaving = 0;  // running lanes whose harmonics left their level
    for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t h = 4 * half;
        const __m256d take = _mm256_castsi256_pd(running[half]);
        const __m256d step = _mm256_div_pd(hzl[half], rate);
        _mm256_store_pd(lanes.step + h, _mm256_blendv_pd(_mm256_load_pd(lanes.step + h), step, take));
        _mm256_store_pd(freq + h, hzl[half]);
        taper_l_half[half] = tapers(hzl[half], half_rate, span);
        taper_r_half[half] = tapers(hzr[half], half_rate, span);
        // Lanes well inside their level's plain span: no division, as their
        // level stands and no richer level is weighed.
        const __m256d quiet = _mm256_and_pd(_mm256_cmp_pd(hzl[half], _mm256_load_pd(s.quiet_lo + h), _CMP_GE_OQ),
                                            _mm256_cmp_pd(hzl[half], _mm256_load_pd(s.quiet_hi + h), _CMP_LE_OQ));
        if (_mm256_movemask_pd(_mm256_andnot_pd(quiet, take)) == 0) {
            weight_half[half] = _mm_setzero_ps();
            continue;
        }
        // The harmonics that fit, at least 1, and the level's bounds.
        __m256d a = _mm256_div_pd(half_rate, hzl[half]);
        a = _mm256_blendv_pd(a, one, _mm256_cmp_pd(a, one, _CMP_LT_OQ));
        const __m256d lo = _mm256_load_pd(s.lo + h);
        const __m256d hi = _mm256_load_pd(s.hi + h);
        const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(a, lo, _CMP_GE_OQ), _mm256_cmp_pd(a, hi, _CMP_LT_OQ));
        leaving |= _mm256_movemask_pd(_mm256_andnot_pd(inside, take)) << h;
        const __m256d fade_start = _mm256_load_pd(s.fade_start + h);
        const __m256d fading = _mm256_cmp_pd(a, fade_start, _CMP_GT_OQ);
        if (_mm256_movemask_pd(fading) == 0) {
            weight_half[half] = _mm_setzero_ps();  // no lane fades: no division
            continue;
        }
        __m256d w = _mm256_div_pd(_mm256_sub_pd(a, fade_start), _mm256_load_pd(s.fade_span + h));
        w = _mm256_blendv_pd(w, zero, _mm256_cmp_pd(w, zero, _CMP_LT_OQ));
        w = _mm256_blendv_pd(w, one, _mm256_cmp_pd(one, w, _CMP_LT_OQ));
        w = _mm256_and_pd(w, fading);
        weight_half[half] = _mm256_cvtpd_ps(w);
    }
    const __m256i run32 = narrow_masks(running[0], running[1]);
    const __m256 take32 = _mm256_castsi256_ps(run32);
    _mm256_store_ps(lanes.taper_l, _mm256_blendv_ps(_mm256_load_ps(lanes.taper_l),
                                                    _mm256_set_m128(taper_l_half[1], taper_l_half[0]), take32));
    _mm256_store_ps(lanes.taper_r, _mm256_blendv_ps(_mm256_load_ps(lanes.taper_r),
                                                    _mm256_set_m128(taper_r_half[1], taper_r_half[0]), take32));
    _mm256_store_ps(lanes.weight, _mm256_blendv_ps(_mm256_load_ps(lanes.weight),
                                                   _mm256_set_m128(weight_half[1], weight_half[0]), take32));
    // Lanes that left their level choose again, from the level they had.
    while (leaving != 0) {
        const auto k = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(leaving)));
        leaving &= leaving - 1;
        const MipChoice c = choose_mip_level(freq[k], sr, static_cast<std::size_t>(lanes.level[k]) / GUARDED_STRIDE);
        lanes.level[k] = static_cast<std::int32_t>(c.level * GUARDED_STRIDE);
        lanes.weight[k] = c.richer_weight;
        set_bounds(s, k, c.level, sr);
    }
    // The richer level is the one before, where a lane fades towards it.
    const __m256 w = _mm256_load_ps(lanes.weight);
    const __m256i fades = _mm256_castps_si256(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_NEQ_UQ));
    const __m256i level = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.level));
    const __m256i richer =
        _mm256_sub_epi32(level, _mm256_and_si256(fades, _mm256_set1_epi32(static_cast<std::int32_t>(GUARDED_STRIDE))));
    const __m256i old_richer = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.richer));
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.richer), _mm256_blendv_epi8(old_richer, richer, run32));
    has_richer = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(fades, run32))) != 0;
    return true;
}

__attribute__((target("avx2"))) bool move_lane_steps_avx2(UnisonLanes& lanes, LaneSteps& s, double hz_l, double hz_r,
                                                         double pitch_ratio, double sr, bool& has_richer) {
    return move_lanes(lanes, s, hz_l, hz_r, pitch_ratio, sr, has_richer);
}

// Eight frames' sums at once, each in voice order as sum_in_voice_order adds:
// the frames' masked terms turned so that one register holds a lane of all
// eight frames, then the lanes added one after another. Same additions per
// frame in the same order, so the same bits, with a fraction of the shuffles.
__attribute__((target("avx2"))) inline __m256 sum_eight_frames(const float (*terms)[BATCH_LANES]) {
    const __m256 r0 = _mm256_load_ps(terms[0]);
    const __m256 r1 = _mm256_load_ps(terms[1]);
    const __m256 r2 = _mm256_load_ps(terms[2]);
    const __m256 r3 = _mm256_load_ps(terms[3]);
    const __m256 r4 = _mm256_load_ps(terms[4]);
    const __m256 r5 = _mm256_load_ps(terms[5]);
    const __m256 r6 = _mm256_load_ps(terms[6]);
    const __m256 r7 = _mm256_load_ps(terms[7]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5);
    const __m256 t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7);
    const __m256 t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // Lane k of frames 0..7: the low halves hold lanes 0..3, the high 4..7.
    const __m256 lane0 = _mm256_permute2f128_ps(u0, u4, 0x20);
    const __m256 lane1 = _mm256_permute2f128_ps(u1, u5, 0x20);
    const __m256 lane2 = _mm256_permute2f128_ps(u2, u6, 0x20);
    const __m256 lane3 = _mm256_permute2f128_ps(u3, u7, 0x20);
    const __m256 lane4 = _mm256_permute2f128_ps(u0, u4, 0x31);
    const __m256 lane5 = _mm256_permute2f128_ps(u1, u5, 0x31);
    const __m256 lane6 = _mm256_permute2f128_ps(u2, u6, 0x31);
    __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), lane0);
    sum = _mm256_add_ps(sum, lane1);
    sum = _mm256_add_ps(sum, lane2);
    sum = _mm256_add_ps(sum, lane3);
    sum = _mm256_add_ps(sum, lane4);
    sum = _mm256_add_ps(sum, lane5);
    return _mm256_add_ps(sum, lane6);
}

// Eight frames' sums in voice order, kept as the first `count` pairs at `out`.
__attribute__((target("avx2"), always_inline)) inline void keep_eight_sums(const float (*terms_l)[BATCH_LANES],
                                                                          const float (*terms_r)[BATCH_LANES],
                                                                          std::array<float, 2>* out,
                                                                          std::size_t count) {
    const __m256 sum_l = sum_eight_frames(terms_l);
    const __m256 sum_r = sum_eight_frames(terms_r);
    const __m256 lo = _mm256_unpacklo_ps(sum_l, sum_r);  // frames 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(sum_l, sum_r);  // frames 2 3 | 6 7
    alignas(32) std::array<float, 2> pairs[8];
    _mm256_store_ps(pairs[0].data(), _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_store_ps(pairs[4].data(), _mm256_permute2f128_ps(lo, hi, 0x31));
    for (std::size_t k = 0; k < count; ++k) out[k] = pairs[k];
}

// Frame after frame read_frames_avx2 with the same two frames and each
// frame's own share, as read_run_avx2 reads a settled run: the phases in
// registers, the lanes' levels, fades towards the richer level and other
// settings taken once, and the sums in voice order formed eight frames at
// a time.
__attribute__((target("avx2"))) void read_frames_shared_avx2(UnisonLanes& b, double* phase, double* phase_r,
                                                           const float* first, const float* second,
                                                           const float* shares, double offset, double delay,
                                                           bool has_richer, std::span<std::array<float, 2>> sums) {
    if (sums.empty()) return;
    const FrameLevels at = frame_levels(b);
    const __m256d off = _mm256_set1_pd(offset);
    const __m256d dl = _mm256_set1_pd(delay);
    const __m256d cycle = _mm256_set1_pd(CYCLE_SAMPLES);
    const bool has_delay = delay != 0.0;
    const bool is_plain = is_plain_read(off, delay);
    const __m256i active_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.active));
    const __m256i active_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.active + 4));
    const __m256d take_lo = _mm256_castsi256_pd(active_lo);
    const __m256d take_hi = _mm256_castsi256_pd(active_hi);
    const auto [step_lo, step_hi, w, w_is_zero, fade, taper_l, taper_r, gain_l, gain_r] = lane_settings(b);
    const __m256 root = _mm256_set1_ps(SQRT_HALF);
    // Lanes that do not run add +0, as in sum_in_voice_order.
    const __m256 keep = _mm256_castsi256_ps(narrow_masks(active_lo, active_hi));
    __m256d ph_lo = _mm256_loadu_pd(phase);
    __m256d ph_hi = _mm256_loadu_pd(phase + 4);
    __m256 l = _mm256_setzero_ps();
    __m256 r = _mm256_setzero_ps();
    for (std::size_t from = 0; from < sums.size(); from += 8) {
        const std::size_t count = std::min<std::size_t>(8, sums.size() - from);
        alignas(32) float terms_l[8][BATCH_LANES];
        alignas(32) float terms_r[8][BATCH_LANES];
        for (std::size_t k = 0; k < count; ++k) {
            alignas(32) std::int32_t index[BATCH_LANES];
            const __m256 t = step_and_place(ph_lo, ph_hi, step_lo, step_hi, take_lo, take_hi, off, dl, has_delay,
                                            is_plain, cycle, index);
            const __m256 y = frame_lanes(first, b.active, at.level, at.richer, index, t, has_richer, w, w_is_zero);
            const __m256 y2 = frame_lanes(second, b.active, at.level, at.richer, index, t, has_richer, w, w_is_zero);
            const __m256 v = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(y2, y), _mm256_set1_ps(shares[from + k])));
            l = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(v, taper_l), fade), gain_l), root);
            r = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(v, taper_r), fade), gain_r), root);
            _mm256_store_ps(terms_l[k], _mm256_and_ps(l, keep));
            _mm256_store_ps(terms_r[k], _mm256_and_ps(r, keep));
        }
        // A short tail's missing frames add zeros and are not kept.
        for (std::size_t k = count; k < 8; ++k) {
            _mm256_store_ps(terms_l[k], _mm256_setzero_ps());
            _mm256_store_ps(terms_r[k], _mm256_setzero_ps());
        }
        keep_eight_sums(terms_l, terms_r, sums.data() + from, count);
    }
    leave_run(b, phase, phase_r, ph_lo, ph_hi, take_lo, take_hi, l, r);
}

// What one frame's lanes read with, as move_lanes left them.
struct alignas(32) LaneFrame {
    double step[BATCH_LANES];
    std::int32_t level[BATCH_LANES];
    std::int32_t richer[BATCH_LANES];
    float weight[BATCH_LANES];
    float taper_l[BATCH_LANES];
    float taper_r[BATCH_LANES];
    bool has_richer;
    bool is_quiet;  // only `step` is written: the rest is quiet_lanes' settings
};
constexpr std::size_t MOVING_CHUNK = 64;

// What a chunk's quiet frames are checked against, loaded once.
struct QuietBounds {
    __m256d lo[2], hi[2];  // the lanes' quiet span, lanes 0..3 and 4..7
    __m256d ratio[2];
    __m256d running[2];
    __m256d half_rate, span, rate;
};

__attribute__((target("avx2"), always_inline)) inline QuietBounds quiet_bounds(const UnisonLanes& lanes,
                                                                              const LaneSteps& s, double sr) {
    QuietBounds q;
    for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t h = 4 * half;
        q.lo[half] = _mm256_load_pd(s.quiet_lo + h);
        q.hi[half] = _mm256_load_pd(s.quiet_hi + h);
        q.ratio[half] = _mm256_load_pd(s.ratio + h);
        q.running[half] = _mm256_load_pd(reinterpret_cast<const double*>(lanes.active + h));
    }
    q.half_rate = _mm256_set1_pd(sr * 0.5);
    q.span = _mm256_set1_pd(NYQUIST_TAPER * sr);
    q.rate = _mm256_set1_pd(sr);
    return q;
}

// A frame in which every running lane stays well inside its level's plain
// span and, on both channels, far enough below half the rate not to taper:
// move_lanes would change nothing but the steps, which go to `step` (the
// lanes that do not run keep theirs). False, with nothing written, where
// any lane needs more. Only while move_lanes's bounds stand for the rate.
// A lane's frequency above zero and within its quiet span, with room for
// the taper's span below half the rate, is a finite positive number, as
// move_lanes requires.
__attribute__((target("avx2"), always_inline)) inline bool quiet_steps(const QuietBounds& q, double hz_l, double hz_r,
                                                                      double pitch_ratio, double* step) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d left = _mm256_set1_pd(hz_l);
    const __m256d right = _mm256_set1_pd(hz_r);
    const __m256d pitch = _mm256_set1_pd(pitch_ratio);
    __m256d hzl[2];
    for (std::size_t half = 0; half < 2; ++half) {
        hzl[half] = _mm256_mul_pd(_mm256_mul_pd(q.ratio[half], left), pitch);
        const __m256d hzr = _mm256_mul_pd(_mm256_mul_pd(q.ratio[half], right), pitch);
        const __m256d positive =
            _mm256_and_pd(_mm256_cmp_pd(hzl[half], zero, _CMP_GT_OQ), _mm256_cmp_pd(hzr, zero, _CMP_GT_OQ));
        const __m256d quiet = _mm256_and_pd(_mm256_cmp_pd(hzl[half], q.lo[half], _CMP_GE_OQ),
                                            _mm256_cmp_pd(hzl[half], q.hi[half], _CMP_LE_OQ));
        const __m256d full = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(q.half_rate, hzl[half]), q.span, _CMP_GE_OQ),
                                           _mm256_cmp_pd(_mm256_sub_pd(q.half_rate, hzr), q.span, _CMP_GE_OQ));
        const __m256d good = _mm256_and_pd(_mm256_and_pd(positive, quiet), full);
        if (_mm256_movemask_pd(_mm256_andnot_pd(good, q.running[half])) != 0) return false;
    }
    for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t h = 4 * half;
        _mm256_store_pd(step + h,
                        _mm256_blendv_pd(_mm256_load_pd(step + h), _mm256_div_pd(hzl[half], q.rate), q.running[half]));
    }
    return true;
}

// Lane 0's readings of eight frames, each at its own level, faded towards
// its richer level as read_lanes fades it; a frame that does not fade
// keeps its own.
template <bool IS_FRAME>
__attribute__((target("avx2"), always_inline)) inline __m256 lone_frames_reading(
    const float* ladder, const std::int32_t* levels, const std::int32_t* richer, const float* weight, bool any_richer,
    const std::int32_t* index, __m256 t, __m256 w, __m256 w_is_zero) {
    __m128 q[8];
    for (std::size_t j = 0; j < 8; ++j) {
        q[j] = IS_FRAME ? four_wrapped(ladder + levels[j], index[j]) : four_at(ladder + levels[j], index[j]);
    }
    __m256 y = cubic_of(q, t);
    if (any_richer) {
        for (std::size_t j = 0; j < 8; ++j) {
            const float* at = ladder + richer[j];
            q[j] = weight[j] == 0.0f ? _mm_setzero_ps() : (IS_FRAME ? four_wrapped(at, index[j]) : four_at(at, index[j]));
        }
        const __m256 rich = cubic_of(q, t);
        const __m256 blended = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(rich, y), w));
        y = _mm256_blendv_ps(blended, y, w_is_zero);
    }
    return y;
}

// Lane 0's readings of a chunk's frames whose other lanes do not run,
// eight frames side by side as read_lone_run reads them, each frame with
// the settings the chunk's first pass gave it; `count` a multiple of 8.
// `level` is the level the frame before the first left, and is left as the
// last frame leaves it; `ph` the same for the phase. From a ladder of
// `first` (guarded, or a frame's where IS_FRAME), morphed towards `second`
// by `share` where it is given.
template <bool IS_FRAME>
__attribute__((target("avx2"), always_inline)) inline void lone_moving_reads(
    const UnisonLanes& b, const LaneFrame* at, std::size_t count, std::int32_t& level, double& ph, const float* first,
    const float* second, float share, __m256d off, __m256d dl, bool has_delay, std::array<float, 2>* sums) {
    const __m256d cycle = _mm256_set1_pd(CYCLE_SAMPLES);
    const bool is_plain = is_plain_read(off, has_delay ? 1.0 : 0.0);
    const __m256 fade = _mm256_set1_ps(b.fade[0]);
    const __m256 root = _mm256_set1_ps(SQRT_HALF);
    const __m256 gain_l = _mm256_set1_ps(b.gain_l[0]);
    const __m256 gain_r = _mm256_set1_ps(b.gain_r[0]);
    for (std::size_t f = 0; f < count; f += 8) {
        alignas(32) double x[8];
        alignas(32) std::int32_t levels[8];
        alignas(32) std::int32_t richer[8];
        alignas(32) float weight[8];
        alignas(32) float taper_l[8];
        alignas(32) float taper_r[8];
        bool any_richer = false;
        for (std::size_t j = 0; j < 8; ++j) {
            const LaneFrame& lf = at[f + j];
            const double stepped = ph + lf.step[0];
            ph = stepped - std::floor(stepped);
            x[j] = ph;
            // A quiet frame reads at the level the frame before it left,
            // at full tapers and without a richer level.
            if (!lf.is_quiet) level = lf.level[0];
            levels[j] = level;
            const bool fades = lf.has_richer && !(lf.weight[0] == 0.0f);
            weight[j] = fades ? lf.weight[0] : 0.0f;
            richer[j] = fades ? lf.richer[0] : level;
            any_richer = any_richer || fades;
            taper_l[j] = lf.is_quiet ? 1.0f : lf.taper_l[0];
            taper_r[j] = lf.is_quiet ? 1.0f : lf.taper_r[0];
        }
        alignas(32) std::int32_t index[8];
        __m128 shares[2];
        for (std::size_t half = 0; half < 2; ++half) {
            const __m256d p = read_place(_mm256_load_pd(x + 4 * half), off, dl, has_delay, is_plain, cycle);
            const __m256d whole = _mm256_floor_pd(p);
            _mm_store_si128(reinterpret_cast<__m128i*>(index + 4 * half), _mm256_cvttpd_epi32(whole));
            shares[half] = _mm256_cvtpd_ps(_mm256_sub_pd(p, whole));
        }
        const __m256 t = _mm256_set_m128(shares[1], shares[0]);
        const __m256 w = _mm256_load_ps(weight);
        const __m256 w_is_zero = _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ);
        __m256 y = lone_frames_reading<IS_FRAME>(first, levels, richer, weight, any_richer, index, t, w, w_is_zero);
        if (second != nullptr) {
            const __m256 y2 =
                lone_frames_reading<IS_FRAME>(second, levels, richer, weight, any_richer, index, t, w, w_is_zero);
            y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(y2, y), _mm256_set1_ps(share)));
        }
        const __m256 l = _mm256_mul_ps(
            _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, _mm256_load_ps(taper_l)), fade), gain_l), root);
        const __m256 r = _mm256_mul_ps(
            _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, _mm256_load_ps(taper_r)), fade), gain_r), root);
        // Each frame's sum in voice order: its one term added to +0.
        const __m256 sum_l = _mm256_add_ps(_mm256_setzero_ps(), l);
        const __m256 sum_r = _mm256_add_ps(_mm256_setzero_ps(), r);
        const __m256 lo = _mm256_unpacklo_ps(sum_l, sum_r);  // frames 0 1 | 4 5
        const __m256 hi = _mm256_unpackhi_ps(sum_l, sum_r);  // frames 2 3 | 6 7
        _mm256_storeu_ps(sums[f].data(), _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(sums[f + 4].data(), _mm256_permute2f128_ps(lo, hi, 0x31));
    }
}

// Each frame what move_lane_steps_avx2 then read_lanes_avx2 would do: first
// every frame's lane settings (frames independent of each other), then the
// reads with the phases and the standing settings in registers, each frame
// the operations of read_lanes_avx2 in the same order.
// From `table`'s ladder, or the frames of an imported table where `pair` is
// given (read as read_frames_avx2 reads them).
__attribute__((target("avx2"))) std::size_t read_moving_chunk(UnisonLanes& b, LaneSteps& steps, double* phase,
                                                            double* phase_r, const float* table, const FramePair* pair,
                                                            double offset, double delay, const MovingFrame* frames,
                                                            double sr, std::span<std::array<float, 2>> sums,
                                                            bool& has_richer) {
    alignas(32) std::array<LaneFrame, MOVING_CHUNK> at;
    // What a quiet frame leaves in the running lanes: full tapers, no fade,
    // the richer level the level itself; the others keep theirs throughout.
    const __m256 run32 = _mm256_castsi256_ps(narrow_masks(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active)),
                                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(b.active + 4))));
    const __m256 ones = _mm256_set1_ps(1.0f);
    const __m256 quiet_taper_l = _mm256_blendv_ps(_mm256_load_ps(b.taper_l), ones, run32);
    const __m256 quiet_taper_r = _mm256_blendv_ps(_mm256_load_ps(b.taper_r), ones, run32);
    alignas(32) std::int32_t start_level[BATCH_LANES];
    _mm256_store_si256(reinterpret_cast<__m256i*>(start_level), _mm256_load_si256(reinterpret_cast<const __m256i*>(b.level)));
    // A frame's ladder holds its levels without guard samples.
    const auto to_frame_levels = [&](std::int32_t* levels) {
        if (pair == nullptr) return;
        for (std::size_t j = 0; j < BATCH_LANES; ++j) levels[j] = frame_level(levels[j]);
    };
    to_frame_levels(start_level);
    bool is_quiet_written = false;  // b holds a quiet frame's settings
    // The bounds stand until move_lanes sets them for another level or rate.
    bool has_quiet = steps.has_bounds && steps.quiet_rate == sr;
    QuietBounds quiet = quiet_bounds(b, steps, sr);
    std::size_t n = 0;
    for (; n < sums.size(); ++n) {
        LaneFrame& lf = at[n];
        if (has_quiet && quiet_steps(quiet, frames[n].hz_l, frames[n].hz_r, frames[n].pitch_ratio, b.step)) {
            lf.is_quiet = true;
            lf.has_richer = false;
            _mm256_store_pd(lf.step, _mm256_load_pd(b.step));
            _mm256_store_pd(lf.step + 4, _mm256_load_pd(b.step + 4));
            if (!is_quiet_written) {
                _mm256_store_ps(b.taper_l, quiet_taper_l);
                _mm256_store_ps(b.taper_r, quiet_taper_r);
                _mm256_store_ps(b.weight, _mm256_andnot_ps(run32, _mm256_load_ps(b.weight)));
                const __m256i run = _mm256_castps_si256(run32);
                _mm256_store_si256(reinterpret_cast<__m256i*>(b.richer),
                                   _mm256_blendv_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.richer)),
                                                      _mm256_load_si256(reinterpret_cast<const __m256i*>(b.level)), run));
                is_quiet_written = true;
            }
            continue;
        }
        bool richer = false;
        if (!move_lanes(b, steps, frames[n].hz_l, frames[n].hz_r, frames[n].pitch_ratio, sr, richer)) break;
        is_quiet_written = false;
        has_quiet = steps.has_bounds && steps.quiet_rate == sr;
        if (has_quiet) quiet = quiet_bounds(b, steps, sr);
        lf.is_quiet = false;
        _mm256_store_pd(lf.step, _mm256_load_pd(b.step));
        _mm256_store_pd(lf.step + 4, _mm256_load_pd(b.step + 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(lf.level), _mm256_load_si256(reinterpret_cast<const __m256i*>(b.level)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(lf.richer),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(b.richer)));
        to_frame_levels(lf.level);
        to_frame_levels(lf.richer);
        _mm256_store_ps(lf.weight, _mm256_load_ps(b.weight));
        _mm256_store_ps(lf.taper_l, _mm256_load_ps(b.taper_l));
        _mm256_store_ps(lf.taper_r, _mm256_load_ps(b.taper_r));
        lf.has_richer = richer;
    }
    if (n == 0) return 0;
    has_richer = at[n - 1].has_richer;

    const __m256d off = _mm256_set1_pd(offset);
    const __m256d dl = _mm256_set1_pd(delay);
    const __m256d cycle = _mm256_set1_pd(CYCLE_SAMPLES);
    const bool has_delay = delay != 0.0;
    const bool is_plain = is_plain_read(off, delay);
    const __m256d take_lo = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active)));
    const __m256d take_hi = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active + 4)));
    const __m256 fade = _mm256_load_ps(b.fade);
    const __m256 root = _mm256_set1_ps(SQRT_HALF);
    const __m256 gain_l = _mm256_load_ps(b.gain_l);
    const __m256 gain_r = _mm256_load_ps(b.gain_r);
    // Lanes that do not run add +0, as in sum_in_voice_order.
    const __m256 keep = _mm256_castsi256_ps(narrow_masks(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active)),
                                                         _mm256_load_si256(reinterpret_cast<const __m256i*>(b.active + 4))));
    alignas(32) float terms_l[MOVING_CHUNK][BATCH_LANES];
    alignas(32) float terms_r[MOVING_CHUNK][BATCH_LANES];
    // A lone lane's frames eight at a time, all but the last eight or
    // fewer: those go as below, which leaves every lane's terms as frame
    // after frame does.
    std::size_t from = 0;
    if (n > 8 && is_lone_lane(b)) {
        from = (n - 1) / 8 * 8;
        double ph = phase[0];
        std::int32_t lone_level = start_level[0];
        if (pair == nullptr) {
            lone_moving_reads<false>(b, at.data(), from, lone_level, ph, table, nullptr, 0.0f, off, dl, has_delay,
                                     sums.data());
        } else {
            lone_moving_reads<true>(b, at.data(), from, lone_level, ph, pair->first, pair->second, pair->share, off, dl,
                                    has_delay, sums.data());
        }
        phase[0] = ph;
        phase_r[0] = ph;
    }
    __m256d ph_lo = _mm256_loadu_pd(phase);
    __m256d ph_hi = _mm256_loadu_pd(phase + 4);
    __m256 l = _mm256_setzero_ps();
    __m256 r = _mm256_setzero_ps();
    // A quiet frame reads at the level the frame before it left.
    const std::int32_t* level = start_level;
    for (std::size_t f = 0; f < from; ++f) {
        if (!at[f].is_quiet) level = at[f].level;
    }
    for (std::size_t f = from; f < n; ++f) {
        const LaneFrame& lf = at[f];
        alignas(32) std::int32_t index[BATCH_LANES];
        const __m256 t = step_and_place(ph_lo, ph_hi, _mm256_load_pd(lf.step), _mm256_load_pd(lf.step + 4), take_lo, take_hi, off, dl,
                                        has_delay, is_plain, cycle, index);
        if (!lf.is_quiet) level = lf.level;
        __m256 y;
        if (pair == nullptr) {
            y = cubic_lanes(table, level, index, t);
            if (lf.has_richer) {
                const __m256 w = _mm256_load_ps(lf.weight);
                const __m256 richer = cubic_lanes(table, lf.richer, index, t);
                const __m256 blended = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(richer, y), w));
                y = _mm256_blendv_ps(blended, y, _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ));
            }
        } else {
            const __m256 w = lf.has_richer ? _mm256_load_ps(lf.weight) : _mm256_setzero_ps();
            const __m256 w_is_zero = _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ);
            y = frame_lanes(pair->first, b.active, level, lf.richer, index, t, lf.has_richer, w, w_is_zero);
            if (pair->second != nullptr) {
                const __m256 second =
                    frame_lanes(pair->second, b.active, level, lf.richer, index, t, lf.has_richer, w, w_is_zero);
                y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(second, y), _mm256_set1_ps(pair->share)));
            }
        }
        const __m256 taper_l = lf.is_quiet ? quiet_taper_l : _mm256_load_ps(lf.taper_l);
        const __m256 taper_r = lf.is_quiet ? quiet_taper_r : _mm256_load_ps(lf.taper_r);
        l = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, taper_l), fade), gain_l), root);
        r = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(y, taper_r), fade), gain_r), root);
        _mm256_store_ps(terms_l[f], _mm256_and_ps(l, keep));
        _mm256_store_ps(terms_r[f], _mm256_and_ps(r, keep));
    }
    // The sums in voice order, eight frames at a time; a short tail's
    // missing frames add zeros and are not kept.
    for (std::size_t f = n; f % 8 != 0; ++f) {
        _mm256_store_ps(terms_l[f], _mm256_setzero_ps());
        _mm256_store_ps(terms_r[f], _mm256_setzero_ps());
    }
    for (std::size_t f = from; f < n; f += 8) {
        keep_eight_sums(terms_l + f, terms_r + f, sums.data() + f, std::min<std::size_t>(8, n - f));
    }
    leave_run(b, phase, phase_r, ph_lo, ph_hi, take_lo, take_hi, l, r);
    return n;
}

std::size_t read_moving_avx2(UnisonLanes& lanes, LaneSteps& steps, double* phase, double* phase_r, const float* table,
                             const FramePair* pair, double offset, double delay, const MovingFrame* frames, double sr,
                             std::span<std::array<float, 2>> sums, bool& has_richer) {
    std::size_t done = 0;
    while (done < sums.size()) {
        const std::size_t want = std::min(MOVING_CHUNK, sums.size() - done);
        const std::size_t got = read_moving_chunk(lanes, steps, phase, phase_r, table, pair, offset, delay,
                                                  frames + done, sr, sums.subspan(done, want), has_richer);
        done += got;
        if (got < want) break;
    }
    return done;
}

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// Decided once, when the library loads.
const bool HAS_AVX2 = detect_avx2();
// Whether the AVX2 paths are taken; tests switch them off to set the
// baseline's paths against them.
bool use_avx2 = HAS_AVX2;

}  // namespace

std::array<float, 2> sum_terms(const UnisonLanes& lanes) {
    std::array<float, 2> sum{};
    for (std::size_t k = 0; k + 1 < BATCH_LANES; ++k) {
        if (lanes.active[k] == 0) continue;
        sum[0] += lanes.term_l[k];
        sum[1] += lanes.term_r[k];
    }
    return sum;
}

std::array<float, 2> read_unison_batch(UnisonLanes& lanes, double* phase, double* phase_r, const float* table,
                                       double offset, double delay, bool has_richer) {
    if (use_avx2) return read_lanes_avx2(lanes, phase, phase_r, table, offset, delay, has_richer);
    read_lanes_scalar(lanes, phase, phase_r, table, offset, delay);
    return sum_terms(lanes);
}

std::array<float, 2> read_unison_frames(UnisonLanes& lanes, double* phase, double* phase_r, const FramePair& frames,
                                        double offset, double delay, bool has_richer) {
    if (use_avx2) return read_frames_avx2(lanes, phase, phase_r, frames, offset, delay, has_richer);
    read_frames_scalar(lanes, phase, phase_r, frames, offset, delay);
    return sum_terms(lanes);
}

void read_unison_frames_run(UnisonLanes& lanes, double* phase, double* phase_r, const FramePair& frames,
                            double offset, double delay, bool has_richer, std::span<std::array<float, 2>> sums) {
    if (use_avx2 && is_lone_lane(lanes)) {
        const std::size_t done =
            read_lone_run(lanes, phase, phase_r, nullptr, &frames, offset, delay, has_richer, sums);
        sums = sums.subspan(done);
    }
    for (std::array<float, 2>& out : sums) out = read_unison_frames(lanes, phase, phase_r, frames, offset, delay, has_richer);
}

void read_unison_frames_moving(UnisonLanes& lanes, double* phase, double* phase_r, const float* first,
                               const float* second, std::span<const float> shares, double offset, double delay,
                               bool has_richer, std::span<std::array<float, 2>> sums) {
    if (use_avx2) {
        // A lone voice's frames eight at a time, as a settled one's.
        std::size_t done = 0;
        if (is_lone_lane(lanes)) {
            const FramePair pair{first, second, 0.0f};
            done = read_lone_run(lanes, phase, phase_r, nullptr, &pair, offset, delay, has_richer, sums, shares.data());
        }
        read_frames_shared_avx2(lanes, phase, phase_r, first, second, shares.data() + done, offset, delay, has_richer,
                                sums.subspan(done));
        return;
    }
    for (std::size_t f = 0; f < sums.size(); ++f) {
        sums[f] = read_unison_frames(lanes, phase, phase_r, FramePair{first, second, shares[f]}, offset, delay,
                                     has_richer);
    }
}

void read_unison_batch_run(UnisonLanes& lanes, double* phase, double* phase_r, const float* table, double offset,
                           double delay, bool has_richer, std::span<std::array<float, 2>> sums) {
    if (use_avx2) {
        read_run_avx2(lanes, phase, phase_r, table, offset, delay, has_richer, sums);
        return;
    }
    for (std::array<float, 2>& out : sums) out = read_unison_batch(lanes, phase, phase_r, table, offset, delay, has_richer);
}

bool move_lane_steps(UnisonLanes& lanes, LaneSteps& steps, double hz_l, double hz_r, double pitch_ratio,
                     double sample_rate_hz, bool& has_richer) {
    if (!use_avx2) return false;
    return move_lane_steps_avx2(lanes, steps, hz_l, hz_r, pitch_ratio, sample_rate_hz, has_richer);
}

std::size_t read_unison_batch_moving(UnisonLanes& lanes, LaneSteps& steps, double* phase, double* phase_r,
                                     const float* table, double offset, double delay,
                                     std::span<const MovingFrame> frames, double sample_rate_hz,
                                     std::span<std::array<float, 2>> sums, bool& has_richer) {
    if (!use_avx2) return 0;
    const std::span<std::array<float, 2>> out = sums.first(std::min(sums.size(), frames.size()));
    return read_moving_avx2(lanes, steps, phase, phase_r, table, nullptr, offset, delay, frames.data(), sample_rate_hz,
                            out, has_richer);
}

std::size_t read_unison_frames_moving_pitch(UnisonLanes& lanes, LaneSteps& steps, double* phase, double* phase_r,
                                            const FramePair& pair, double offset, double delay,
                                            std::span<const MovingFrame> frames, double sample_rate_hz,
                                            std::span<std::array<float, 2>> sums, bool& has_richer) {
    if (!use_avx2) return 0;
    const std::span<std::array<float, 2>> out = sums.first(std::min(sums.size(), frames.size()));
    return read_moving_avx2(lanes, steps, phase, phase_r, nullptr, &pair, offset, delay, frames.data(), sample_rate_hz,
                            out, has_richer);
}

bool use_vector_lanes(bool on) {
    use_avx2 = on && HAS_AVX2;
    return use_avx2;
}

void read_unison_batch_one_by_one(UnisonLanes& lanes, double* phase, double* phase_r, const float* table,
                                  double offset, double delay) {
    read_lanes_scalar(lanes, phase, phase_r, table, offset, delay);
}

}  // namespace audio::dsp
