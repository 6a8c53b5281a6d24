// Band-limiting of one 2048-sample wave cycle by FFT, the 20-level ladder of
// harmonic counts shared by the built-in waves and imported tables, and the
// building of imported frame sets on that ladder.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/dsp/wt_frame_set.h"

struct fftwf_plan_s;

namespace audio::dsp {

// Level 0 could keep 1024 harmonics, but the Nyquist bin is always removed.
inline constexpr std::size_t MAX_KEPT_HARMONIC = WT_SAMPLES / 2 - 1;

// Harmonics kept by level `level` (0 richest): 1024 x 2^(-level/2), rounded
// half away from zero, at least 1.
std::size_t level_harmonics(std::size_t level);

// The FFT pair that band-limiting runs (complex, single precision, 2048
// points, forward and unnormalised inverse). The plans themselves are made
// once per process, under a lock because the FFT library's planner is not
// thread-safe, and shared by every planner; running a plan needs no lock. A
// planner only caches the shared plans after its first use. Never used on the
// audio thread.
class FftPlanner {
public:
    FftPlanner() = default;
    FftPlanner(const FftPlanner&) = delete;
    FftPlanner& operator=(const FftPlanner&) = delete;

    // In place, kernel cos(2 pi k n / N) - j sin(2 pi k n / N).
    void forward(std::span<std::complex<float>, WT_SAMPLES> data);
    // In place, not divided by N.
    void inverse(std::span<std::complex<float>, WT_SAMPLES> data);

private:
    fftwf_plan_s* forward_ = nullptr;
    fftwf_plan_s* inverse_ = nullptr;
};

// A new table holding the DC term and harmonics 1..min(max_harmonic, 1023) of
// `table`. A result peaking above 1.0 at p is multiplied by (2 - p), not
// divided by p, so louder tables come out quieter by a fixed rule; NaN samples
// are left out of the peak. `scratch` is resized to 2048 and reused by callers
// that band-limit many tables.
std::vector<float> bandlimit_table(std::span<const float, WT_SAMPLES> table, std::size_t max_harmonic,
                                   FftPlanner& planner, std::vector<std::complex<float>>& scratch);

// Imported audio as a frame set: each whole 2048-sample frame (at most 64;
// a partial last frame is ignored) band-limited into the 20 levels, with the
// relative amplitudes of its harmonics 1..5 (a silent frame reads as a pure
// fundamental). Fewer than 2048 samples give a set without frames. Editor
// thread.
std::unique_ptr<WtFrameSet> build_frame_set(std::span<const float> samples);

}  // namespace audio::dsp
