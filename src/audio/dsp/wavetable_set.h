// The engine's eight wave slots, each a ladder of 20 band-limited copies of
// one 2048-sample cycle: built-in sine, saw, square and triangle, and four
// silent slots for imported tables.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/dsp/wt_frame_set.h"

namespace audio::dsp {

inline constexpr std::size_t WAVE_SLOTS = 8;  // wave ids 0..7
inline constexpr std::size_t BUILTIN_WAVES = 4;
inline constexpr std::size_t WAVE_SINE = 0;
inline constexpr std::size_t WAVE_SAW = 1;
inline constexpr std::size_t WAVE_SQUARE = 2;
inline constexpr std::size_t WAVE_TRIANGLE = 3;
// A level of a guarded ladder: the cycle with its last sample before it and
// its first three after it, so a cubic read's four neighbours never wrap.
inline constexpr std::size_t GUARDED_STRIDE = WT_SAMPLES + 4;

// One cycle of built-in wave `slot` (0..3) before band-limiting, summed in
// double precision: the sine itself, and the saw, square and triangle as
// their Fourier series up to harmonic 1024. Any other slot gives silence.
std::vector<float> builtin_wave_cycle(std::size_t slot);

class WavetableSet {
public:
    // Allocates the whole set once and band-limits every slot into its 20
    // levels. Main thread; takes a few milliseconds.
    static WavetableSet with_builtin_waves();
    // The process's one copy, made on first use: the set never changes, so
    // every engine (every plug-in instance) reads the same tables.
    static std::shared_ptr<const WavetableSet> shared_builtin_waves();

    // Level `level` (0 richest) of wave `slot`; both must be in range.
    std::span<const float, WT_SAMPLES> level(std::size_t slot, std::size_t level) const;
    // All 20 levels of `slot`, level 0 first, as the table reader takes them.
    std::span<const float, WT_LEVELS * WT_SAMPLES> mip_set(std::size_t slot) const;
    // The same levels guarded: sample 0 of level 0 of `slot`, level L
    // starting L x GUARDED_STRIDE further, with sample -1 and 2048..2050 of
    // each level readable (the cycle's 2047 and 0..2).
    const float* guarded_ladder(std::size_t slot) const;

private:
    WavetableSet();

    std::unique_ptr<float[]> samples_;  // slot-major, then level, then sample
    std::unique_ptr<float[]> guarded_;  // the same with the guard samples
};

}  // namespace audio::dsp
