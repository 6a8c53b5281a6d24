// Directrix curves of the Conus view.
#include "conus/directrix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace conus {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Maps a magnitude from 0 to 1 linearly to a distance from the centre: slope 0.2, offset 0.8 and
// scale 2 put rho 0.5 at (0.1 + 0.8) * 2 = 1.8.
float radius(const ConusParams& p, float rho) { return (p.slope * rho + p.offset) * p.scale; }

void push(std::vector<float>& out, float x, float y, float z) {
    out.push_back(x);
    out.push_back(y);
    out.push_back(z);
}

// Starts at +z, the direction used when a signal begins with silence.
struct Direction {
    float x = 0.0f;
    float y = 0.0f;
    float z = 1.0f;
};

// Onto the sphere along v; a near-zero v keeps the previous direction.
float place(std::vector<float>& out, Direction& dir, float vx, float vy, float vz, const ConusParams& p) {
    const float rho0 = std::sqrt(vx * vx + vy * vy + vz * vz);
    // The threshold also keeps the division away from zero.
    if (rho0 > 1e-4f) dir = {vx / rho0, vy / rho0, vz / rho0};
    const float rho = std::fmin(rho0, 1.0f);
    const float r = radius(p, rho);
    push(out, r * dir.x, r * dir.y, r * dir.z);
    return rho;
}

}  // namespace

void fill_directrix(std::vector<float>& out, std::size_t count, const ConusParams& p) {
    out.clear();
    out.reserve(count * 3);
    // count points have count - 1 gaps, so the last one lands on t = span; a single point divides
    // by 1 instead of 0 and sits at t = 0.
    const float steps = count > 1 ? static_cast<float>(count - 1) : 1.0f;
    for (std::size_t j = 0; j < count; ++j) {
        const float t = static_cast<float>(j) * p.span / steps;
        const float az = p.turns * t + p.phase;
        push(out, p.scale * std::sin(t) * std::cos(az), p.scale * std::sin(t) * std::sin(az), p.scale * std::cos(t));
    }
}

float fill_directrix_chart(std::vector<float>& out, std::span<const float> points, const ConusParams& p) {
    out.clear();
    const std::size_t n = points.size() / 3;
    out.reserve(n * 3);
    float max_rho = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = points[3 * i];
        const float y = points[3 * i + 1];
        const float z = points[3 * i + 2];
        // With a gain of 1, x = -1, 0 and 1 give the +z pole, the equator and the -z pole. The
        // azimuth below likewise runs from -PI to PI over y.
        const float theta = (p.polar_gain * std::clamp(x, -1.0f, 1.0f) + 1.0f) * PI / 2.0f;
        const float phi = PI * p.azimuth_gain * std::clamp(y, -1.0f, 1.0f);
        // z has no part in the direction here; it only adds to the magnitude, and so to the
        // radius.
        const float rho = std::fmin(std::sqrt(x * x + y * y + z * z), 1.0f);
        const float r = radius(p, rho);
        push(out, r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi), r * std::cos(theta));
        max_rho = std::fmax(max_rho, rho);
    }
    return max_rho;
}

float fill_directrix_sphere(std::vector<float>& out, std::span<const float> points, const ConusParams& p) {
    out.clear();
    const std::size_t n = points.size() / 3;
    out.reserve(n * 3);
    // Lives outside the loop so that a silent point can reuse the direction of the one before.
    Direction dir;
    float max_rho = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        max_rho = std::fmax(max_rho, place(out, dir, points[3 * i], points[3 * i + 1], points[3 * i + 2], p));
    }
    return max_rho;
}

float fill_directrix_embed(std::vector<float>& out, std::span<const float> points, std::size_t count,
                           const ConusParams& p) {
    out.clear();
    const std::size_t stored = points.size() / 3;
    out.reserve(stored * 3);
    const std::size_t n = std::min(stored, count);
    if (n == 0) return 0.0f;
    // fmax returns its other operand for a NaN, so NaN and negative delays both become 0.
    const float wanted = std::fmax(p.delay, 0.0f);
    // Halved because the loop looks back by two delays. With 1200 stored points and a count of
    // 1000, spare is 100: a delay of 150 is cut to 100, and the first point, i = 200, reads back
    // exactly to index 0.
    const std::size_t spare = (stored - n) / 2;
    // Saturating: a huge or NaN delay becomes the spare points.
    const std::size_t tau = wanted < static_cast<float>(spare) ? static_cast<std::size_t>(wanted) : spare;
    // The signal is the mean of x and y; z is ignored. Its present value and two delayed ones
    // become the three coordinates, so a zero delay puts the curve on the diagonal.
    const auto mono = [&](std::size_t i) { return (points[3 * i] + points[3 * i + 1]) / 2.0f; };
    Direction dir;
    float max_rho = 0.0f;
    for (std::size_t i = stored - n; i < stored; ++i) {
        max_rho = std::fmax(max_rho, place(out, dir, mono(i), mono(i - tau), mono(i - 2 * tau), p));
    }
    return max_rho;
}

}  // namespace conus
