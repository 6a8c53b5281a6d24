// Small rules of the frame encoding shared by the renderer and its tests.
#pragma once

#include <cmath>
#include <cstdint>

#include "renderer/gpu_state.h"

namespace renderer {

// The liquid flags: clamped below at 0, rounded half away from zero,
// saturated to u32.
inline std::uint32_t liquid_flags(float sh_flags) {
    const double value = std::round(std::fmax(static_cast<double>(sh_flags), 0.0));
    if (!(value > 0.0)) return 0;
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// Substeps per frame scale with the quality index (bits 7 and 8).
inline float quality_multiplier(std::uint32_t flags) {
    switch ((flags >> 7) & 3u) {
        case 1: return 1.5f;
        case 2: return 2.0f;
        default: return 1.0f;
    }
}

// The shading grain block: larger, softer, rounder grains from 1024 up.
inline GrainUniforms shading_grain_uniforms(std::uint32_t size) {
    if (size < 1024) return GrainUniforms{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.4f, 0.0f, 0.0f};
    return GrainUniforms{1.4f, 0.45f, 0.6f, static_cast<float>(size / 512), 0.6f, 0.4f, 0.0f, 0.0f};
}

}  // namespace renderer
