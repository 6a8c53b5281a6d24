// Rounding and bounds that give the C library's results bit for bit without
// calling it. The x86-64 baseline has no rounding instruction, so std::floor,
// std::fmax and std::ldexp are calls there, and the voices make several of
// them per unison voice and sample.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace audio::dsp {

// std::floor(x) for every double: NaN, the infinities and the sign of a zero included.
inline double floor_exact(double x) {
    if (!(std::fabs(x) < 0x1p52)) return x;  // integral already, or not a number
    if (x == 0.0) return x;
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    return t > x ? t - 1.0 : t;
}

// x - floor(x).
inline double frac_exact(double x) { return x - floor_exact(x); }

// std::fmax(a, b): a NaN loses to a number; of two equal values (+0 and -0),
// a, as the C library gives.
inline float fmax_exact(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

inline double fmax_exact(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

// std::fmin(a, b): a NaN loses to a number; of two equal values, a.
inline float fmin_exact(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

inline double fmin_exact(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

// std::ldexp(x, e): a product with a power of two rounds exactly as ldexp does,
// subnormal and overflowing results included.
inline double ldexp_exact(double x, int e) {
    if (e < -1000 || e > 1000) return std::ldexp(x, e);
    if (e == 0) return x;
    return x * std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52);
}

// Exactly +0, the sign included: what silent lines hold and take.
inline bool is_plus_zero(float x) { return std::bit_cast<std::uint32_t>(x) == 0; }

}  // namespace audio::dsp
