#include "audio/dsp/bandlimit.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include <dlfcn.h>
#include <utility>

namespace audio::dsp {
namespace {

constexpr double TOP_HARMONIC = static_cast<double>(WT_SAMPLES / 2);
constexpr float INVERSE_SCALE = 1.0f / static_cast<float>(WT_SAMPLES);  // 0.00048828125, exact
constexpr std::size_t PROFILE_HARMONICS = 5;
constexpr float SILENT_FRAME = 1e-9f;

fftwf_complex* as_fftw(std::complex<float>* data) { return reinterpret_cast<fftwf_complex*>(data); }

// Plans are made for unaligned in-place data so that any scratch buffer can
// be run through them. A failed plan means the library could not allocate.
fftwf_plan make_plan(int sign) {
    fftwf_complex* probe = fftwf_alloc_complex(WT_SAMPLES);
    if (probe == nullptr) std::abort();
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(WT_SAMPLES), probe, probe, sign,
                                        FFTW_ESTIMATE | FFTW_UNALIGNED);
    fftwf_free(probe);
    if (plan == nullptr) std::abort();
    return plan;
}

// The process's one plan pair, made on first use. Destroyed with the other
// statics, when no thread that could run it is left.
class SharedPlans {
public:
    static SharedPlans& instance() {
        static SharedPlans plans;
        return plans;
    }

    ~SharedPlans() {
        const std::lock_guard guard(lock_);
        if (forward_ != nullptr) fftwf_destroy_plan(forward_);
        if (inverse_ != nullptr) fftwf_destroy_plan(inverse_);
    }

    fftwf_plan get(int sign) {
        const std::lock_guard guard(lock_);
        fftwf_plan& plan = sign == FFTW_FORWARD ? forward_ : inverse_;
        if (plan == nullptr) plan = make_plan(sign);
        return plan;
    }

private:
    // FFTW keeps its planner's data in its own globals, beyond any plan.
    // Keeping the library mapped keeps that data reachable (and reused when
    // the plug-in is loaded again) instead of lost when the host unloads us;
    // fftwf_cleanup is no way out, since it would invalidate the plans of
    // anything else in the host's process that uses FFTW.
    SharedPlans() { (void)dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); }

    std::mutex lock_;
    fftwf_plan forward_ = nullptr;
    fftwf_plan inverse_ = nullptr;
};

// Amplitudes of harmonics 1..5 by direct summation; five bins do not need an FFT.
std::array<float, PROFILE_HARMONICS> harmonic_profile(std::span<const float, WT_SAMPLES> frame) {
    std::array<float, PROFILE_HARMONICS> a{};
    for (std::size_t k = 1; k <= PROFILE_HARMONICS; ++k) {
        double c = 0.0;
        double s = 0.0;
        for (std::size_t n = 0; n < WT_SAMPLES; ++n) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k * n) / static_cast<double>(WT_SAMPLES);
            c += static_cast<double>(frame[n]) * std::cos(angle);
            s -= static_cast<double>(frame[n]) * std::sin(angle);
        }
        a[k - 1] = static_cast<float>(2.0 * std::sqrt(c * c + s * s) / static_cast<double>(WT_SAMPLES));
    }
    float m = 0.0f;
    for (float x : a) m = std::fmax(m, x);
    if (m > SILENT_FRAME) {
        for (float& x : a) x /= m;
    } else {
        a[0] = 1.0f;
    }
    return a;
}

}  // namespace

std::size_t level_harmonics(std::size_t level) {
    const double h = std::round(TOP_HARMONIC * std::exp2(-static_cast<double>(level) / 2.0));
    return h < 1.0 ? 1 : static_cast<std::size_t>(h);
}

void FftPlanner::forward(std::span<std::complex<float>, WT_SAMPLES> data) {
    if (forward_ == nullptr) forward_ = SharedPlans::instance().get(FFTW_FORWARD);
    fftwf_execute_dft(forward_, as_fftw(data.data()), as_fftw(data.data()));
}

void FftPlanner::inverse(std::span<std::complex<float>, WT_SAMPLES> data) {
    if (inverse_ == nullptr) inverse_ = SharedPlans::instance().get(FFTW_BACKWARD);
    fftwf_execute_dft(inverse_, as_fftw(data.data()), as_fftw(data.data()));
}

std::vector<float> bandlimit_table(std::span<const float, WT_SAMPLES> table, std::size_t max_harmonic,
                                   FftPlanner& planner, std::vector<std::complex<float>>& scratch) {
    const std::size_t n = std::min(max_harmonic, MAX_KEPT_HARMONIC);
    scratch.assign(WT_SAMPLES, std::complex<float>{});
    std::copy(table.begin(), table.end(), scratch.begin());
    const std::span<std::complex<float>, WT_SAMPLES> bins(scratch.data(), WT_SAMPLES);

    planner.forward(bins);
    // Keep DC, harmonics 1..n and their mirrors 2048 - n .. 2047.
    std::fill(bins.begin() + static_cast<std::ptrdiff_t>(n + 1),
              bins.begin() + static_cast<std::ptrdiff_t>(WT_SAMPLES - n), std::complex<float>{});
    planner.inverse(bins);

    std::vector<float> out(WT_SAMPLES);
    float peak = 0.0f;
    for (std::size_t i = 0; i < WT_SAMPLES; ++i) {
        out[i] = bins[i].real() * INVERSE_SCALE;
        peak = std::fmax(peak, std::fabs(out[i]));  // fmax skips NaN
    }
    if (peak > 1.0f) {
        const float gain = 2.0f - peak;
        for (float& x : out) x *= gain;
    }
    return out;
}

std::unique_ptr<WtFrameSet> build_frame_set(std::span<const float> samples) {
    auto set = std::make_unique<WtFrameSet>();
    const std::size_t count = std::min(samples.size() / WT_SAMPLES, WT_MAX_FRAMES);
    set->frames.reserve(count);
    set->profiles.reserve(count);
    FftPlanner planner;
    std::vector<std::complex<float>> scratch;
    for (std::size_t f = 0; f < count; ++f) {
        const std::span<const float, WT_SAMPLES> frame(samples.data() + f * WT_SAMPLES, WT_SAMPLES);
        set->profiles.push_back(harmonic_profile(frame));
        std::vector<float> levels(WT_LEVELS * WT_SAMPLES);
        for (std::size_t level = 0; level < WT_LEVELS; ++level) {
            const std::vector<float> limited = bandlimit_table(frame, level_harmonics(level), planner, scratch);
            std::copy(limited.begin(), limited.end(), levels.begin() + static_cast<std::ptrdiff_t>(level * WT_SAMPLES));
        }
        set->frames.push_back(std::move(levels));
    }
    return set;
}

}  // namespace audio::dsp
