#include "audio/dsp/unison_batch.h"

#include <immintrin.h>

#include <array>

#include <limits>

#include "audio/dsp/cubic.h"
#include "audio/dsp/exact_math.h"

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

void read_lanes_scalar(UnisonLanes& b, double* phase, double* phase_r, const float* table, double offset,
                       double delay) {
    for (std::size_t k = 0; k + 1 < BATCH_LANES; ++k) {
        if (b.active[k] == 0) continue;
        const double ph = frac_exact(phase[k] + b.step[k]);
        phase[k] = ph;
        phase_r[k] = ph;
        double read = ph + offset;
        if (delay != 0.0) read += delay;
        const double at = frac_exact(read);
        const double p = (at - floor_exact(at)) * CYCLE_SAMPLES;
        const double whole = floor_exact(p);
        const auto i = static_cast<std::size_t>(saturating_u64(whole));
        const auto t = static_cast<float>(p - whole);
        float y = cubic_at(table + b.level[k], i, t);
        if (b.weight[k] != 0.0f) {
            const float richer = cubic_at(table + b.richer[k], i, t);
            y = y + (richer - y) * b.weight[k];
        }
        b.term_l[k] = y * b.taper_l[k] * b.fade[k] * b.gain_l[k] * SQRT_HALF;
        b.term_r[k] = y * b.taper_r[k] * b.fade[k] * b.gain_r[k] * SQRT_HALF;
    }
}

// The same lane by lane, eight at a time. No FMA: a fused product would
// round differently from the one-voice reader.

// x[i - 1] .. x[i + 2] of one level, wrapping at the ends of the cycle.
__attribute__((target("avx2"))) inline __m128 four_at(const float* level, std::int32_t i) {
    const std::int32_t at = i & INDEX_MASK;  // a NaN's INT_MIN reads as 0 does
    if (at >= 1 && at <= INDEX_MASK - 2) return _mm_loadu_ps(level + at - 1);
    return _mm_setr_ps(level[(at - 1) & INDEX_MASK], level[at], level[(at + 1) & INDEX_MASK],
                       level[(at + 2) & INDEX_MASK]);
}

// The cubic of every lane: four neighbours loaded per lane, then turned into
// four vectors of eight.
__attribute__((target("avx2"))) inline __m256 cubic_lanes(const float* table, const std::int32_t* level,
                                                 const std::int32_t* index, __m256 t) {
    __m128 q[BATCH_LANES];
    for (std::size_t j = 0; j < BATCH_LANES; ++j) q[j] = four_at(table + level[j], index[j]);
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
    __m256d r = _mm256_add_pd(x, off);
    if (delay != 0.0) r = _mm256_add_pd(r, dl);
    r = _mm256_sub_pd(r, _mm256_floor_pd(r));
    const __m256d p = _mm256_mul_pd(_mm256_sub_pd(r, _mm256_floor_pd(r)), cycle);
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

__attribute__((target("avx2"))) std::array<float, 2> read_lanes_avx2(UnisonLanes& b, double* phase, double* phase_r,
                                                                     const float* table, double offset, double delay,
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

// The run of frames: each frame the operations of read_lanes_avx2 in
// the same order, with what does not change between frames loaded once.
__attribute__((target("avx2"))) void read_run_avx2(UnisonLanes& b, double* phase, double* phase_r, const float* table,
                                                 double offset, double delay, bool has_richer,
                                                 std::span<std::array<float, 2>> sums) {
    if (sums.empty()) return;
    const __m256d off = _mm256_set1_pd(offset);
    const __m256d dl = _mm256_set1_pd(delay);
    const __m256d cycle = _mm256_set1_pd(CYCLE_SAMPLES);
    const bool has_delay = delay != 0.0;
    const __m256d take_lo = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active)));
    const __m256d take_hi = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.active + 4)));
    const __m256d step_lo = _mm256_load_pd(b.step);
    const __m256d step_hi = _mm256_load_pd(b.step + 4);
    const __m256 w = _mm256_load_ps(b.weight);
    const __m256 w_is_zero = _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256 fade = _mm256_load_ps(b.fade);
    const __m256 root = _mm256_set1_ps(SQRT_HALF);
    const __m256 taper_l = _mm256_load_ps(b.taper_l);
    const __m256 taper_r = _mm256_load_ps(b.taper_r);
    const __m256 gain_l = _mm256_load_ps(b.gain_l);
    const __m256 gain_r = _mm256_load_ps(b.gain_r);
    const __m256 keep_first = _mm256_load_ps(reinterpret_cast<const float*>(b.active));
    const __m256 keep_second = _mm256_load_ps(reinterpret_cast<const float*>(b.active + 4));
    __m256d ph_lo = _mm256_loadu_pd(phase);
    __m256d ph_hi = _mm256_loadu_pd(phase + 4);
    __m256 l = _mm256_setzero_ps();
    __m256 r = _mm256_setzero_ps();
    for (std::array<float, 2>& out : sums) {
        alignas(32) std::int32_t index[BATCH_LANES];
        __m256d x_lo = _mm256_add_pd(ph_lo, step_lo);
        __m256d x_hi = _mm256_add_pd(ph_hi, step_hi);
        x_lo = _mm256_sub_pd(x_lo, _mm256_floor_pd(x_lo));
        x_hi = _mm256_sub_pd(x_hi, _mm256_floor_pd(x_hi));
        ph_lo = _mm256_blendv_pd(ph_lo, x_lo, take_lo);
        ph_hi = _mm256_blendv_pd(ph_hi, x_hi, take_hi);
        __m256d r_lo = _mm256_add_pd(x_lo, off);
        __m256d r_hi = _mm256_add_pd(x_hi, off);
        if (has_delay) {
            r_lo = _mm256_add_pd(r_lo, dl);
            r_hi = _mm256_add_pd(r_hi, dl);
        }
        r_lo = _mm256_sub_pd(r_lo, _mm256_floor_pd(r_lo));
        r_hi = _mm256_sub_pd(r_hi, _mm256_floor_pd(r_hi));
        const __m256d p_lo = _mm256_mul_pd(_mm256_sub_pd(r_lo, _mm256_floor_pd(r_lo)), cycle);
        const __m256d p_hi = _mm256_mul_pd(_mm256_sub_pd(r_hi, _mm256_floor_pd(r_hi)), cycle);
        const __m256d whole_lo = _mm256_floor_pd(p_lo);
        const __m256d whole_hi = _mm256_floor_pd(p_hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm256_cvttpd_epi32(whole_lo));
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 4), _mm256_cvttpd_epi32(whole_hi));
        const __m256 t = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(p_hi, whole_hi)),
                                         _mm256_cvtpd_ps(_mm256_sub_pd(p_lo, whole_lo)));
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
    // What the last frame leaves, as frame by frame would: the phases, the
    // right phases of the running lanes, and the terms.
    _mm256_storeu_pd(phase, ph_lo);
    _mm256_storeu_pd(phase + 4, ph_hi);
    _mm256_storeu_pd(phase_r, _mm256_blendv_pd(_mm256_loadu_pd(phase_r), ph_lo, take_lo));
    _mm256_storeu_pd(phase_r + 4, _mm256_blendv_pd(_mm256_loadu_pd(phase_r + 4), ph_hi, take_hi));
    _mm256_store_ps(b.term_l, l);
    _mm256_store_ps(b.term_r, r);
}

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// Decided once, when the library loads.
const bool HAS_AVX2 = detect_avx2();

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
    if (HAS_AVX2) return read_lanes_avx2(lanes, phase, phase_r, table, offset, delay, has_richer);
    read_lanes_scalar(lanes, phase, phase_r, table, offset, delay);
    return sum_terms(lanes);
}

void read_unison_batch_run(UnisonLanes& lanes, double* phase, double* phase_r, const float* table, double offset,
                           double delay, bool has_richer, std::span<std::array<float, 2>> sums) {
    if (HAS_AVX2) {
        read_run_avx2(lanes, phase, phase_r, table, offset, delay, has_richer, sums);
        return;
    }
    for (std::array<float, 2>& out : sums) out = read_unison_batch(lanes, phase, phase_r, table, offset, delay, has_richer);
}

void read_unison_batch_one_by_one(UnisonLanes& lanes, double* phase, double* phase_r, const float* table,
                                  double offset, double delay) {
    read_lanes_scalar(lanes, phase, phase_r, table, offset, delay);
}

}  // namespace audio::dsp
