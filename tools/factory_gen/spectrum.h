// Single-cycle spectra of the generator: harmonics 1..1023 of one cycle as
// complex Fourier coefficients, made from piecewise-linear shapes (exactly),
// from functions (evaluated finely, then cut), or partial by partial.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

namespace factory_gen {

inline constexpr std::size_t FRAME_SAMPLES = 2048;
// The highest partial a frame keeps: the one below half the frame's length,
// so the table is band-limited before the instrument ever reads it.
inline constexpr std::size_t TOP_PARTIAL = FRAME_SAMPLES / 2 - 1;

// c[k] for k = 1..TOP_PARTIAL (c[0], the DC, stays 0): the cycle is
// x(p) = sum over k of 2 Re(c[k] e^(i 2 pi k p)), p in cycles.
using Spectrum = std::vector<std::complex<double>>;

Spectrum empty_spectrum();

struct Point {
    double x;  // 0..1, never decreasing; two points at one x make a jump
    double y;
};
// The exact coefficients of the periodic piecewise-linear cycle through the points.
Spectrum from_polyline(const std::vector<Point>& points);
// A cycle given as a function of the phase (0..1), sampled 8 times finer
// than a frame; the partials above TOP_PARTIAL are dropped.
Spectrum from_function(const std::function<double(double)>& cycle);
// A partial of amplitude `amplitude` (peak) in sine phase.
std::complex<double> sine_partial(double amplitude);

Spectrum mix(const Spectrum& a, const Spectrum& b, double t);  // (1 - t) a + t b
Spectrum operator+(const Spectrum& a, const Spectrum& b);
Spectrum operator*(const Spectrum& a, double k);
// Each partial k scaled by gain(k).
Spectrum shaped(const Spectrum& s, const std::function<double(std::size_t)>& gain);
double energy(const Spectrum& s);

// One frame's 2048 samples.
std::vector<double> synthesize(const Spectrum& s);

// In-place radix-2 transform; `inverse` uses e^(+i...) and does not scale.
void fft(std::vector<std::complex<double>>& data, bool inverse);

}  // namespace factory_gen
