// Mode frequencies of plates and membranes.
#include "cymatics/mode_frequency.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cymatics/field_uniforms.h"

namespace cymatics {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// First eight positive zeros of J_0 .. J_7, four decimals.
constexpr float BESSEL_ZEROS[8][8] = {
    {2.4048f, 5.5201f, 8.6537f, 11.7915f, 14.9309f, 18.0711f, 21.2116f, 24.3525f},
    {3.8317f, 7.0156f, 10.1735f, 13.3237f, 16.4706f, 19.6159f, 22.7601f, 25.9037f},
    {5.1356f, 8.4172f, 11.6198f, 14.7960f, 17.9598f, 21.1170f, 24.2701f, 27.4206f},
    {6.3802f, 9.7610f, 13.0152f, 16.2235f, 19.4094f, 22.5827f, 25.7482f, 28.9084f},
    {7.5883f, 11.0647f, 14.3725f, 17.6160f, 20.8269f, 24.0190f, 27.1991f, 30.3710f},
    {8.7715f, 12.3386f, 15.7002f, 18.9801f, 22.2178f, 25.4303f, 28.6266f, 31.8117f},
    {9.9361f, 13.5893f, 17.0038f, 20.3208f, 23.5861f, 26.8202f, 30.0337f, 33.2330f},
    {11.0864f, 14.8213f, 18.2876f, 21.6415f, 24.9349f, 28.1912f, 31.4228f, 34.6371f},
};

// The floor of 1e-6 kg/m^2 keeps the divisions in frequency_of_wavenumber finite when density or
// thickness is zero.
float areal_density(const PhysicalParams& p) { return std::fmax(p.density * p.thickness, 1e-6f); }

}  // namespace

// beta is the leading estimate of the zero, and the two subtracted terms correct it in powers of
// 1/beta. For n = 0, m = 1, beta is 0.75 pi = 2.3562 and the corrections bring it to about 2.4031,
// against 2.4048 in the table.
float mcmahon_zero(std::uint32_t n, std::uint32_t m) {
    const float nf = static_cast<float>(n);
    const float beta = (static_cast<float>(m) + nf / 2.0f - 0.25f) * PI;
    const float mu = 4.0f * nf * nf;
    const float b8 = 8.0f * beta;
    return beta - (mu - 1.0f) / b8 - 4.0f * (mu - 1.0f) * (7.0f * mu - 31.0f) / (3.0f * b8 * b8 * b8);
}

// m is raised to 1 before the lookup because m - 1 on an unsigned 0 would wrap and index far
// outside the table.
float bessel_zero(std::uint32_t n, std::uint32_t m) {
    m = std::max<std::uint32_t>(m, 1);
    if (n < 8 && m < 9) return BESSEL_ZEROS[n][m - 1];
    return mcmahon_zero(n, m);
}

// A size of 0.24 m gives 0.12 m for the circle, 0.1068 m for the hexagon and 0.0864 m for the
// triangle.
float effective_radius(float plate_size, std::uint8_t shape) {
    const float scale = shape == SHAPE_HEXAGON ? 0.89f : shape == SHAPE_TRIANGLE ? 0.72f : 1.0f;
    return plate_size / 2.0f * scale;
}

// Tension contributes T k^2 and bending stiffness D k^4, both over the areal density. With the
// default plate D is 0, so frequency is proportional to k: waves run at sqrt(2974 / 0.9546), about
// 55.8 m/s, and k = 2.4048 / 0.12 gives about 178 Hz.
float frequency_of_wavenumber(const PhysicalParams& p, float k) {
    const float rho_h = areal_density(p);
    const float d = p.youngs_modulus * p.thickness * p.thickness * p.thickness / PLATE_STIFFNESS_DIVISOR;
    const float k2 = k * k;
    return std::sqrt((p.tension / rho_h) * k2 + (d / rho_h) * k2 * k2) / (2.0f * PI);
}

// On a default 0.24 m square, (1, 0) gives k = pi / 0.24 and about 116 Hz.
float membrane_mode_frequency(const PhysicalParams& p, std::uint32_t n, std::uint32_t m) {
    const float l = p.plate_size;
    if (p.plate_shape == SHAPE_SQUARE || p.plate_shape == SHAPE_RECTANGLE) {
        const float w = p.plate_shape == SHAPE_RECTANGLE ? 0.75f * l : l;
        const float a = static_cast<float>(n) / l;
        const float b = static_cast<float>(m) / w;
        return frequency_of_wavenumber(p, PI * std::sqrt(a * a + b * b));
    }
    return frequency_of_wavenumber(p, bessel_zero(n, m) / effective_radius(l, p.plate_shape));
}

// The thresholds sit between the family codes, so 0 takes the polar branch, 1 the cosine branch,
// and 3 and 4 fall through to no value. A polar p0 is divided by the radius directly: it is
// already the dimensionless eigenvalue, not an index for bessel_zero.
std::optional<float> uniform_mode_frequency(const PhysicalParams& p, float family, float p0, float p1) {
    const float l = p.plate_size;
    if (family < 0.5f) return frequency_of_wavenumber(p, p0 / effective_radius(l, p.plate_shape));
    if (family < 2.0f) {
        const float w = p.plate_shape == SHAPE_RECTANGLE ? 0.75f * l : l;
        const float a = p0 / l;
        const float b = p1 / w;
        return frequency_of_wavenumber(p, PI * std::sqrt(a * a + b * b));
    }
    return std::nullopt;
}

}  // namespace cymatics
