// Free-edge square plate driven at one point.
#include "free_plate/free_plate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace free_plate {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr int MAX_ORDER = 50;
constexpr std::uint8_t SHAPE_SQUARE = 1;

struct CalibrationRow {
    float hz;
    float kl;
};

// Measured resonances of the reference free square plate.
constexpr std::array<CalibrationRow, 10> CENTRE_SERIES = {{
    {363, 13.63f}, {592, 16.72f}, {701, 18.16f}, {776, 19.42f}, {1257, 23.68f},
    {1378, 25.50f}, {1553, 26.43f}, {1659, 27.39f}, {1960, 29.31f}, {2451, 33.15f},
}};
constexpr std::array<CalibrationRow, 10> OFF_CENTRE_SERIES = {{
    {305, 11.15f}, {504, 13.72f}, {588, 14.73f}, {867, 17.68f}, {1193, 20.51f},
    {1903, 26.03f}, {2190, 27.52f}, {2487, 29.48f}, {2652, 30.20f}, {2981, 32.17f},
}};

// Full weight up to a distance of 0.006, none from 0.045 on, and a smooth step between them.
// Halfway, at 0.0255, u is 0.5 and so is the result.
float bump(float d) {
    if (d <= 0.006f) return 1.0f;
    const float u = std::clamp((0.045f - d) / 0.039f, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

float distance(float x, float y, float cx, float cy) { return std::hypot(x - cx, y - cy); }

// Squared k*L interpolated linearly in frequency over one series.
float squared_kl(const std::array<CalibrationRow, 10>& s, float f_ref) {
    // Outside the measured rows the square is proportional to frequency, scaled to meet the end
    // row exactly, so there is no jump at either end.
    if (f_ref <= s[0].hz) return std::fmax(f_ref, 0.0f) * s[0].kl * s[0].kl / s[0].hz;
    if (f_ref >= s[9].hz) return f_ref * s[9].kl * s[9].kl / s[9].hz;
    // Finds the row just below f_ref, which needs the rows in ascending hz. For 1000 in the centre
    // series it stops at 776 with t = 224 / 481 = 0.466, and the square is 377.1 + 0.466 * 183.6,
    // about 462.6.
    std::size_t i = 0;
    while (i + 1 < s.size() && !(f_ref <= s[i + 1].hz)) ++i;
    const float t = (f_ref - s[i].hz) / (s[i + 1].hz - s[i].hz);
    const float a = s[i].kl * s[i].kl;
    const float b = s[i + 1].kl * s[i + 1].kl;
    return a + t * (b - a);
}

float frequency_constant(const PhysicalParams& p) {
    const float l2 = std::fmax(p.plate_size * p.plate_size, 1e-6f);
    return std::sqrt(p.youngs_modulus / (p.density * cymatics::PLATE_STIFFNESS_DIVISOR)) * p.thickness /
           (2.0f * PI * l2);
}

// The two drive amplitudes of one mode pair: a for m along x and n along y, b for the two swapped.
// The energy a * a + b * b is the sort key.
struct Pair {
    float energy;
    float a;
    float b;
    int m;
    int n;
};

}  // namespace

// The four off-centre points lie 0.14 or more apart and about 0.099 from the centre, while a bump
// reaches 0.045. So at most one of the five bumps is above zero at any drive point.
SeriesWeights calibrated_series(float x_d, float y_d) {
    const float w_o = std::max({bump(distance(x_d, y_d, 0.57f, 0.57f)), bump(distance(x_d, y_d, 0.57f, 0.43f)),
                                bump(distance(x_d, y_d, 0.43f, 0.57f)), bump(distance(x_d, y_d, 0.43f, 0.43f))});
    return {bump(distance(x_d, y_d, 0.5f, 0.5f)), w_o};
}

float point_wave_number_l(const PhysicalParams& p, float f, float x_d, float y_d) {
    if (!(p.youngs_modulus >= 1e6f) || !(p.density > 0.0f) || !(f > 0.0f)) return 0.0f;
    const float c0 = frequency_constant(p);
    if (!(c0 > 0.0f)) return 0.0f;
    // The uncalibrated square of k*L, which is used unchanged wherever neither series has weight.
    const float u = f / (0.91935486f * c0);
    const SeriesWeights weights = calibrated_series(x_d, y_d);
    const std::array<CalibrationRow, 10>* series = nullptr;
    float w = 0.0f;
    if (weights.centre > 0.0f) {
        series = &CENTRE_SERIES;
        w = weights.centre;
    } else if (weights.off_centre > 0.0f) {
        series = &OFF_CENTRE_SERIES;
        w = weights.off_centre;
    } else {
        return std::sqrt(std::fmax(u, 0.0f));
    }
    // Scales the drive to the reference plate: with c0 equal to 2.420101 the series is read at f
    // itself, and with twice that at f / 2.
    const float f_ref = f / std::fmax(c0 / 2.420101f, 1e-6f);
    const float t = squared_kl(*series, f_ref);
    // Blends squares, not wavenumbers. As the weight falls to 0 at the bump's edge the result runs
    // into u, so moving the drive point makes no step.
    return std::sqrt(std::fmax(u + w * (t - u), 0.0f));
}

ResponseSlots response_slots(const PhysicalParams& p, float f, float x_d, float y_d) {
    ResponseSlots out;
    if (p.plate_shape != SHAPE_SQUARE) return out;
    const float t = point_wave_number_l(p, f, x_d, y_d);
    if (!(t > 0.0f)) return out;

    std::array<float, MAX_ORDER + 1> cx{};
    std::array<float, MAX_ORDER + 1> cy{};
    const bool x_centred = std::fabs(x_d - 0.5f) <= 1e-6f;
    const bool y_centred = std::fabs(y_d - 0.5f) <= 1e-6f;
    for (int i = 0; i <= MAX_ORDER; ++i) {
        const float fi = static_cast<float>(i);
        // At the centre the odd cosines vanish exactly, not as rounding noise.
        cx[i] = (x_centred && i % 2 == 1) ? 0.0f : std::cos(fi * PI * x_d);
        cy[i] = (y_centred && i % 2 == 1) ? 0.0f : std::cos(fi * PI * y_d);
    }

    const float t2 = t * t;
    const float eps = std::fmax(t2, 1.0f) * 1e-6f;
    // One place for each m <= n, 51 * 52 / 2 = 1326 in all. The array is not initialised; only the
    // first `kept` entries may be read.
    std::array<Pair, (MAX_ORDER + 1) * (MAX_ORDER + 2) / 2> pairs;
    std::size_t kept = 0;
    const float pi2 = PI * PI;
    for (int m = 0; m <= MAX_ORDER; ++m) {
        for (int n = m; n <= MAX_ORDER; ++n) {
            const float s = static_cast<float>(m * m + n * n);
            float delta = t2 - pi2 * s;
            if (std::fabs(delta) < eps) delta = std::signbit(delta) ? -eps : eps;
            const float k = std::exp(-0.00012337006f * s);
            const float a = cx[m] * cy[n] * k / delta;
            // On the diagonal the swapped shape is the same mode, so it must not be counted twice.
            const float b = m == n ? 0.0f : cx[n] * cy[m] * k / delta;
            const float e = a * a + b * b;
            if (e > 1e-20f) pairs[kept++] = {e, a, b, m, n};
        }
    }
    // Stable, descending energy; the energies are finite and positive, so
    // the plain order is the total order.
    std::stable_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(kept),
                     [](const Pair& x, const Pair& y) { return x.energy > y.energy; });
    // Cutting after the sort drops the weakest pairs, and it also keeps out.count within the slots
    // in the loop below.
    kept = std::min(kept, cymatics::MAX_RESPONSE_SLOTS);
    // The first pair need not hold the largest single amplitude: a = b = 1 has energy 2 and sorts
    // before a = 1.2, b = 0 with 1.44. So every kept pair is searched.
    float l_max = 0.0f;
    for (std::size_t i = 0; i < kept; ++i) l_max = std::fmax(l_max, std::fmax(std::fabs(pairs[i].a), std::fabs(pairs[i].b)));
    if (!(l_max > 0.0f)) return out;
    for (std::size_t i = 0; i < kept; ++i) {
        const Pair& q = pairs[i];
        // The stronger orientation goes first, which keeps the stored quotient within -1 to 1.
        // With m = 1, n = 3, a = 2, b = -4 and l_max = 8 the slot is 3, 1, weight -0.5, 0,
        // quotient -0.5.
        const bool a_dominant = std::fabs(q.a) >= std::fabs(q.b);
        const float dominant = a_dominant ? q.a : q.b;
        const float other = a_dominant ? q.b : q.a;
        const float weight = dominant / l_max;
        if (std::fabs(weight) < 1e-6f) continue;
        const int first = a_dominant ? q.m : q.n;
        const int second = a_dominant ? q.n : q.m;
        out.slots[out.count++] = {static_cast<float>(first), static_cast<float>(second), weight, 0.0f,
                                  q.m == q.n ? 0.0f : other / dominant};
    }
    return out;
}

}  // namespace free_plate
