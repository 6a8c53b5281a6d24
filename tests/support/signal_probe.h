// Measurements on rendered signals, written independently of the engine:
// frequency from rising zero crossings, the amplitude of one sinusoid by a
// single-bin DFT (of the plain or the windowed signal), and a windowed magnitude spectrum.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace test_support {

// Mean frequency between the first and the last rising zero crossing, each
// placed by linear interpolation between its two samples. 0 without two crossings.
inline double zero_crossing_hz(std::span<const float> x, double sample_rate_hz) {
    double first = -1.0;
    double last = -1.0;
    std::size_t count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1];
        const double b = x[i];
        if (a < 0.0 && b >= 0.0) {
            const double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (count == 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return static_cast<double>(count - 1) * sample_rate_hz / (last - first);
}

// Peak amplitude of the component at `hz`, exact when the window holds a
// whole number of its cycles.
inline double tone_amplitude(std::span<const float> x, double hz, double sample_rate_hz) {
    std::complex<double> acc{};
    // A rotating phasor; its rounding drift stays far below the tolerances used.
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / sample_rate_hz);
    std::complex<double> turn{1.0, 0.0};
    for (std::size_t i = 0; i < x.size(); ++i) {
        acc += static_cast<double>(x[i]) * turn;
        turn *= step;
    }
    return 2.0 * std::abs(acc) / static_cast<double>(x.size());
}

// The 4-term Blackman-Harris window at i of n (side lobes below -92 dB).
inline double blackman_harris(std::size_t i, std::size_t n) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    return 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
}

// The signal through the window, scaled to a mean window gain of 1 so that
// tone_amplitude of the result reads a sinusoid's peak: neighbours more than
// four bins away then leak nothing measurable, at the price of a wider main lobe.
inline std::vector<float> windowed(std::span<const float> x) {
    double gain = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) gain += blackman_harris(i, x.size());
    const double scale = static_cast<double>(x.size()) / gain;
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = static_cast<float>(static_cast<double>(x[i]) * blackman_harris(i, x.size()) * scale);
    }
    return out;
}

// The discrete Fourier transform of `a`, in place (iterative radix-2);
// `a.size()` must be a power of two.
inline void fft_in_place(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w{1.0, 0.0};
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Magnitudes of bins 0..n/2 of the 4-term Blackman-Harris windowed signal
// (side lobes below -92 dB), scaled so that a sinusoid of peak 1 on a bin
// reads 1. `x.size()` must be a power of two.
inline std::vector<double> windowed_spectrum(std::span<const float> x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    double gain = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = blackman_harris(i, n);
        a[i] = static_cast<double>(x[i]) * w;
        gain += w;
    }
    fft_in_place(a);
    std::vector<double> mag(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) mag[k] = 2.0 * std::abs(a[k]) / gain;
    return mag;
}

}  // namespace test_support
