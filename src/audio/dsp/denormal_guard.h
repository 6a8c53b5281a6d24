// Flush-to-zero and denormals-are-zero for the life of the guard, restored
// after: decaying tails (filters, delays, reverbs) would otherwise slow down
// by orders of magnitude once their values become subnormal.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace audio::dsp {

class DenormalGuard {
public:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned FTZ_DAZ = 0x8040u;  // MXCSR bits 15 (FTZ) and 6 (DAZ)
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | FTZ_DAZ); }
    ~DenormalGuard() { _mm_setcsr(saved_); }
    static bool active() { return (_mm_getcsr() & FTZ_DAZ) == FTZ_DAZ; }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    static constexpr std::uint64_t FZ = 1ull << 24;  // FPCR flush-to-zero
    DenormalGuard() : saved_(read()) { write(saved_ | FZ); }
    ~DenormalGuard() { write(saved_); }
    static bool active() { return (read() & FZ) != 0; }

private:
    static std::uint64_t read() {
        std::uint64_t v;
        asm volatile("mrs %0, fpcr" : "=r"(v));
        return v;
    }
    static void write(std::uint64_t v) { asm volatile("msr fpcr, %0" : : "r"(v)); }
    std::uint64_t saved_;
#else
    static bool active() { return false; }
#endif
public:
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;
};

}  // namespace audio::dsp
