// Free-edge disc driven at one point.
#include "free_disc/free_disc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace free_disc {

// Rows stand in ascending lambda2, and response_slots fills its slots in this order. Once
// MAX_RESPONSE_SLOTS is reached, the modes with the highest lambda2 are therefore the ones left
// out, however strongly they respond.
const std::array<DiscMode, DISC_MODE_COUNT> DISC_MODES = {{
    {5.2620f, 0.22191f, 2},    {9.0689f, -0.04692f, 0},   {12.2439f, 0.09636f, 3},   {20.5131f, -0.01901f, 1},
    {21.5272f, 0.04582f, 4},   {33.0618f, 0.02280f, 5},   {35.2425f, -0.00557f, 2},  {38.5070f, 0.00243f, 0},
    {46.8087f, 0.01166f, 6},   {52.9210f, -0.00186f, 3},  {59.8591f, 0.00070f, 1},   {62.7394f, 0.00608f, 7},
    {73.3783f, -0.00068f, 4},  {80.8325f, 0.00322f, 8},   {84.3760f, 0.00019f, 2},   {87.8127f, -0.00011f, 0},
    {96.5075f, -0.00026f, 5},  {101.0714f, 0.00172f, 9},  {111.9037f, 0.00006f, 3},  {119.0087f, -0.00003f, 1},
    {122.2334f, -0.00011f, 6}, {123.4428f, 0.00093f, 10}, {142.3287f, 0.00002f, 4},
}};

namespace {

constexpr std::uint8_t SHAPE_CIRCLE = 0;

// sign -1 for J, +1 for I.
double bessel_series(std::uint32_t n, double x, double sign) {
    // Starts from h^n / n! and gets each further term from the one before it, so no power or
    // factorial is computed on its own. For n = 2 and x = 2, h is 1 and the first term is 1 * 1/1
    // * 1/2 = 0.5.
    const double h = x / 2.0;
    double term = 1.0;
    for (std::uint32_t k = 1; k <= n; ++k) term *= h / static_cast<double>(k);
    double sum = term;
    for (std::uint32_t k = 1; k < 40; ++k) {
        term *= sign * h * h / (static_cast<double>(k) * static_cast<double>(n + k));
        sum += term;
        // A small term ends the sum only when k - 1 is beyond h, because before that the terms can
        // still grow. The 1e-30 keeps the threshold above zero when the sum is zero, as for n > 0
        // at x = 0.
        if (std::fabs(term) < (std::fabs(sum) + 1e-30) * 1e-12 && static_cast<double>(k - 1) > h) break;
    }
    return sum;
}

}  // namespace

double bessel_j_series(std::uint32_t n, double x) { return bessel_series(n, x, -1.0); }
double bessel_i_series(std::uint32_t n, double x) { return bessel_series(n, x, 1.0); }

ResponseSlots response_slots(const PhysicalParams& p, float f, float r_e) {
    ResponseSlots out;
    if (p.plate_shape != SHAPE_CIRCLE) return out;
    // Written as negated comparisons so that a NaN is refused as well.
    if (!(p.youngs_modulus >= 1e6f) || !(p.density > 0.0f) || !(f > 0.0f)) return out;
    const float radius = std::fmax(p.plate_size / 2.0f, 0.001f);
    const float c0 = std::sqrt(p.youngs_modulus / (p.density * cymatics::PLATE_STIFFNESS_DIVISOR)) * p.thickness /
                     (2.0f * std::numbers::pi_v<float> * radius * radius);
    if (!(c0 > 0.0f)) return out;
    const float lambda_f2 = f / c0;
    // Beyond the table the nearest modes would be missing from the sum, so such a drive gets an
    // empty result.
    if (!(lambda_f2 <= MAX_DRIVE_LAMBDA2)) return out;

    const float r = std::clamp(r_e, 0.0f, 1.0f);
    const float eps = std::fmax(lambda_f2, 1.0f) * 1e-4f;
    std::array<double, DISC_MODE_COUNT> response{};
    std::array<bool, DISC_MODE_COUNT> kept{};
    double r_max = 0.0;
    for (std::size_t i = 0; i < DISC_MODE_COUNT; ++i) {
        const DiscMode& mode = DISC_MODES[i];
        // Positive for modes below the drive, negative for those above. Near a resonance the
        // distance is held at eps with its sign kept; an exact hit counts as +eps, so the division
        // below stays finite.
        float delta = lambda_f2 - mode.lambda2;
        if (std::fabs(delta) < eps) delta = std::signbit(delta) ? -eps : eps;
        const double x = static_cast<double>(std::sqrt(mode.lambda2) * r);
        const double shape = bessel_j_series(mode.n, x) + static_cast<double>(mode.c) * bessel_i_series(mode.n, x);
        response[i] = shape / static_cast<double>(delta);
        // At the centre J_n and I_n are zero for n > 0, so only the three n = 0 rows pass.
        kept[i] = std::fabs(response[i]) > 1e-12;
        if (kept[i]) r_max = std::max(r_max, std::fabs(response[i]));
    }
    if (!(r_max > 0.0)) return out;
    for (std::size_t i = 0; i < DISC_MODE_COUNT && out.count < cymatics::MAX_RESPONSE_SLOTS; ++i) {
        if (!kept[i]) continue;
        const double u = std::fabs(response[i] / r_max);
        if (u < 1e-6) continue;
        // Magnitude and sign are split: a response of -3 with r_max 6 gives 0.5 and a phase of pi.
        out.slots[out.count++] = {std::sqrt(DISC_MODES[i].lambda2), static_cast<float>(DISC_MODES[i].n),
                                  static_cast<float>(u), response[i] < 0.0 ? std::numbers::pi_v<float> : 0.0f,
                                  DISC_MODES[i].c};
    }
    return out;
}

}  // namespace free_disc
