/*
 * Computes the harmonics of one cycle and turns them back into samples. A spectrum starts from
 * empty_spectrum and is filled from line segments, from a sampled function or partial by partial;
 * mix, shaped and the operators then combine spectra, and synthesize produces the frame. Index 0
 * stays unused, and the partial loops run from 1 to TOP_PARTIAL, so spectra passed in must have
 * the full length.
 */
#include "spectrum.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace factory_gen {
namespace {

// Makes 16384 samples per cycle, which keeps aliasing of high partials low. It must be a power of
// two for fft.
constexpr std::size_t OVERSAMPLE = 8;
using Complex = std::complex<double>;

}  // namespace

Spectrum empty_spectrum() { return Spectrum(TOP_PARTIAL + 1); }

Spectrum from_polyline(const std::vector<Point>& points) {
    Spectrum c = empty_spectrum();
    for (std::size_t k = 1; k <= TOP_PARTIAL; ++k) {
        const double w = 2.0 * std::numbers::pi * static_cast<double>(k);
        const Complex iw(0.0, w);
        Complex sum = 0.0;
        for (std::size_t j = 0; j + 1 < points.size(); ++j) {
            const auto [a, ya] = points[j];
            const auto [b, yb] = points[j + 1];
            // Two points at one x form a jump; it adds no area, and the slope below would divide
            // by zero.
            if (b <= a) continue;
            const Complex ea = std::polar(1.0, -w * a);
            const Complex eb = std::polar(1.0, -w * b);
            // Integrals of e^(-iwp) and of (p - a) e^(-iwp) over the segment.
            const Complex i0 = (ea - eb) / iw;
            const Complex i1 = -(b - a) * eb / iw + (ea - eb) / (iw * iw);
            sum += ya * i0 + (yb - ya) / (b - a) * i1;
        }
        c[k] = sum;
    }
    return c;
}

Spectrum from_function(const std::function<double(double)>& cycle) {
    const std::size_t n = FRAME_SAMPLES * OVERSAMPLE;
    std::vector<Complex> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = cycle(static_cast<double>(i) / static_cast<double>(n));
    fft(data, false);
    Spectrum c = empty_spectrum();
    // The forward transform is unscaled, so dividing by n gives true coefficients, which
    // synthesize can use without scaling.
    for (std::size_t k = 1; k <= TOP_PARTIAL; ++k) c[k] = data[k] / static_cast<double>(n);
    return c;
}

// 2 Re(-i/2 * A * e^(ix)) equals A sin(x), hence the half and the minus sign.
std::complex<double> sine_partial(double amplitude) { return {0.0, -0.5 * amplitude}; }

Spectrum mix(const Spectrum& a, const Spectrum& b, double t) {
    Spectrum out = empty_spectrum();
    for (std::size_t k = 1; k <= TOP_PARTIAL; ++k) out[k] = (1.0 - t) * a[k] + t * b[k];
    return out;
}

Spectrum operator+(const Spectrum& a, const Spectrum& b) { return mix(a, b, 0.5) * 2.0; }

Spectrum operator*(const Spectrum& a, double k) {
    Spectrum out = a;
    for (Complex& x : out) x *= k;
    return out;
}

Spectrum shaped(const Spectrum& s, const std::function<double(std::size_t)>& gain) {
    Spectrum out = s;
    for (std::size_t k = 1; k <= TOP_PARTIAL; ++k) out[k] *= gain(k);
    return out;
}

// Sum of squared magnitudes; the cycle's mean square is twice this.
double energy(const Spectrum& s) {
    double e = 0.0;
    for (std::size_t k = 1; k <= TOP_PARTIAL; ++k) e += std::norm(s[k]);
    return e;
}

std::vector<double> synthesize(const Spectrum& s) {
    std::vector<Complex> data(FRAME_SAMPLES);
    for (std::size_t k = 1; k <= TOP_PARTIAL; ++k) {
        data[k] = s[k];
        // The mirrored conjugate makes the output real.
        data[FRAME_SAMPLES - k] = std::conj(s[k]);
    }
    fft(data, true);
    std::vector<double> out(FRAME_SAMPLES);
    for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) out[i] = data[i].real();
    return out;
}

// The length must be a power of two. Samples are first put in bit-reversed order, then merged in
// blocks of doubling length.
void fft(std::vector<std::complex<double>>& data, bool inverse) {
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j stops a pair from being swapped back.
        if (i < j) std::swap(data[i], data[j]);
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        std::vector<Complex> twiddle(half);
        // Each twiddle from its own angle: no error accumulates along a row.
        for (std::size_t m = 0; m < half; ++m) {
            twiddle[m] = std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(len));
        }
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t m = 0; m < half; ++m) {
                const Complex u = data[i + m];
                const Complex v = data[i + m + half] * twiddle[m];
                data[i + m] = u + v;
                data[i + m + half] = u - v;
            }
        }
    }
}

}  // namespace factory_gen
