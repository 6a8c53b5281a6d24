// A pitch offset of a few cents as a frequency ratio, for the per-frame
// walks: every instance asks for one each frame, and the C library's exp2
// was a tenth of a moving chord's time.
#pragma once

#include <cmath>

namespace audio::dsp {

inline constexpr double NEAR_ZERO_SPAN = 0.0625;  // a whole tone is 1/6 of an octave

// 2^x for |x| <= NEAR_ZERO_SPAN: a Taylor polynomial whose first left-out
// term is below 2e-18 of the result, so within an ulp or two of
// std::exp2; 2^0 is exactly 1. Evaluated in pairs (a short chain of
// dependent steps), with nothing but products and sums, so that a loop of
// them runs side by side.
inline double exp2_polynomial(double x) {
    // (ln 2)^k / k!
    constexpr double C1 = 0.6931471805599453094;
    constexpr double C2 = 0.2402265069591007123;
    constexpr double C3 = 0.0555041086648215800;
    constexpr double C4 = 0.0096181291076284772;
    constexpr double C5 = 0.0013333558146428443;
    constexpr double C6 = 0.0001540353039338161;
    constexpr double C7 = 0.0000152527338040598;
    constexpr double C8 = 0.0000013215486790144;
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double p03 = (1.0 + x * C1) + x2 * (C2 + x * C3);
    const double p47 = (C4 + x * C5) + x2 * (C6 + x * C7);
    return p03 + x4 * (p47 + x4 * C8);
}

// 2^x: the polynomial near zero, std::exp2 elsewhere.
inline double exp2_near_zero(double x) {
    return std::fabs(x) <= NEAR_ZERO_SPAN ? exp2_polynomial(x) : std::exp2(x);
}

}  // namespace audio::dsp
