/*
 * Builds the wave tables once and afterwards only hands out views of them. Each slot's full cycle
 * is synthesised, band-limited anew for each level, and stored twice: packed end to end for
 * mip_set and level, and with guard samples around each cycle for guarded_ladder. The two buffers
 * must hold the same samples, so a change to how levels are filled has to reach both. The
 * accessors do plain offset arithmetic without range checks, and what they return is valid only
 * while the set lives.
 */
#include "audio/dsp/wavetable_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "audio/dsp/bandlimit.h"

namespace audio::dsp {
namespace {

constexpr std::size_t MIP_SET_SAMPLES = WT_LEVELS * WT_SAMPLES;
// Harmonic 1024 has two samples per cycle, and its sine falls on a zero crossing at each of them.
// Including it in the saw therefore adds practically nothing, and the odd-only series end at 1023.
constexpr std::size_t SERIES_TOP = WT_SAMPLES / 2;  // 1024
constexpr std::size_t INDEX_MASK = WT_SAMPLES - 1;

// sin(2 pi j / 2048): harmonic k at sample i is entry (k * i) mod 2048, so the
// series need no further sine calls.
std::array<double, WT_SAMPLES> sine_cycle() {
    std::array<double, WT_SAMPLES> s{};
    for (std::size_t j = 0; j < WT_SAMPLES; ++j) {
        s[j] = std::sin(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(WT_SAMPLES));
    }
    return s;
}

}  // namespace

// The scale factors bring each series to a nominal peak of 1. The saw falls from +1 to -1 over the
// cycle: at sample 512 its terms 1 - 1/3 + 1/5 ... approach pi/4, and 2/pi times that is 0.5.
std::vector<float> builtin_wave_cycle(std::size_t slot) {
    std::vector<float> out(WT_SAMPLES, 0.0f);
    if (slot >= BUILTIN_WAVES) return out;
    const std::array<double, WT_SAMPLES> s = sine_cycle();
    constexpr double PI = std::numbers::pi;
    for (std::size_t i = 0; i < WT_SAMPLES; ++i) {
        double sum = 0.0;
        switch (slot) {
            case WAVE_SINE: sum = s[i]; break;
            case WAVE_SAW:
                // Masking replaces the modulo because the cycle length is a power of two; k = 3 at
                // i = 1000 reads entry 3000 - 2048 = 952.
                for (std::size_t k = 1; k <= SERIES_TOP; ++k) sum += s[(k * i) & INDEX_MASK] / static_cast<double>(k);
                sum *= 2.0 / PI;
                break;
            case WAVE_SQUARE:
                for (std::size_t k = 1; k < SERIES_TOP; k += 2) sum += s[(k * i) & INDEX_MASK] / static_cast<double>(k);
                sum *= 4.0 / PI;
                break;
            default:  // triangle: signs +, -, +, ... over the odd harmonics
                for (std::size_t k = 1; k < SERIES_TOP; k += 2) {
                    // k / 2 counts the odd harmonics from 0, so 1, 5, 9 are added and 3, 7, 11
                    // subtracted.
                    const double sign = (k / 2) % 2 == 0 ? 1.0 : -1.0;
                    const double kd = static_cast<double>(k);
                    sum += sign * s[(k * i) & INDEX_MASK] / (kd * kd);
                }
                sum *= 8.0 / (PI * PI);
                break;
        }
        out[i] = static_cast<float>(sum);
    }
    return out;
}

WavetableSet::WavetableSet()
    : samples_(std::make_unique<float[]>(WAVE_SLOTS * MIP_SET_SAMPLES)),
      guarded_(std::make_unique<float[]>(WAVE_SLOTS * WT_LEVELS * GUARDED_STRIDE)) {}

WavetableSet WavetableSet::with_builtin_waves() {
    WavetableSet set;
    // The planner and scratch buffer are shared by all 160 band-limiting calls instead of being
    // made anew for each.
    FftPlanner planner;
    std::vector<std::complex<float>> scratch;
    for (std::size_t slot = 0; slot < WAVE_SLOTS; ++slot) {
        const std::vector<float> cycle = builtin_wave_cycle(slot);
        for (std::size_t level = 0; level < WT_LEVELS; ++level) {
            const std::vector<float> limited = bandlimit_table(std::span<const float, WT_SAMPLES>(cycle.data(), WT_SAMPLES),
                                                               level_harmonics(level), planner, scratch);
            std::copy(limited.begin(), limited.end(), set.samples_.get() + slot * MIP_SET_SAMPLES + level * WT_SAMPLES);
            float* g = set.guarded_.get() + (slot * WT_LEVELS + level) * GUARDED_STRIDE;
            // In the guarded copy g[0] holds sample 2047, g[1] to g[2048] the cycle, and g[2049]
            // to g[2051] samples 0 to 2 again.
            g[0] = limited[WT_SAMPLES - 1];
            std::copy(limited.begin(), limited.end(), g + 1);
            for (std::size_t i = 0; i < GUARDED_STRIDE - WT_SAMPLES - 1; ++i) g[WT_SAMPLES + 1 + i] = limited[i];
        }
    }
    return set;
}

std::shared_ptr<const WavetableSet> WavetableSet::shared_builtin_waves() {
    // C++ initialises a function-local static once even when threads race here. The first caller
    // pays for the whole build, so make that call before audio starts.
    static const std::shared_ptr<const WavetableSet> shared =
        std::make_shared<const WavetableSet>(with_builtin_waves());
    return shared;
}

// Slot 1, level 2 starts at 1 x 40960 + 2 x 2048 = 45056.
std::span<const float, WT_SAMPLES> WavetableSet::level(std::size_t slot, std::size_t level) const {
    return std::span<const float, WT_SAMPLES>(samples_.get() + slot * MIP_SET_SAMPLES + level * WT_SAMPLES,
                                              WT_SAMPLES);
}

// The extra 1 steps over the leading guard sample, which is what makes index -1 readable. Slot 1
// starts at 20 x 2052 + 1 = 41041.
const float* WavetableSet::guarded_ladder(std::size_t slot) const {
    return guarded_.get() + slot * WT_LEVELS * GUARDED_STRIDE + 1;
}

std::span<const float, WT_LEVELS * WT_SAMPLES> WavetableSet::mip_set(std::size_t slot) const {
    return std::span<const float, MIP_SET_SAMPLES>(samples_.get() + slot * MIP_SET_SAMPLES, MIP_SET_SAMPLES);
}

}  // namespace audio::dsp
