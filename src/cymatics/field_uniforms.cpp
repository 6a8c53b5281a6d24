// Raw-byte views of the field block, the widening of older take frames and
// the decoding of the tags and flags that the shaders read.
#include "cymatics/field_uniforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cymatics {

FieldBytes to_bytes(const FieldUniforms& block) {
    return std::bit_cast<FieldBytes>(block);
}

FieldUniforms from_bytes(std::span<const std::byte, FIELD_UNIFORMS_BYTES> bytes) {
    FieldUniforms block;
    std::memcpy(&block, bytes.data(), FIELD_UNIFORMS_BYTES);
    return block;
}

FieldUniforms widen_legacy_frame(std::span<const std::byte, LEGACY_FIELD_UNIFORMS_BYTES> bytes) {
    constexpr std::size_t MODES_BYTES = LEGACY_FIELD_MODES * sizeof(FieldVec4);
    FieldBytes wide{};
    std::memcpy(wide.data(), bytes.data(), FIELD_HEADER_BYTES);
    std::memcpy(wide.data() + offsetof(FieldUniforms, mode_a), bytes.data() + FIELD_HEADER_BYTES, MODES_BYTES);
    std::memcpy(wide.data() + offsetof(FieldUniforms, mode_b), bytes.data() + FIELD_HEADER_BYTES + MODES_BYTES,
                MODES_BYTES);
    return from_bytes(wide);
}

std::uint32_t sh_flags_word(float value) {
    // NaN reads as 0, as max(x, 0) does on the GPU; the top saturates.
    const float v = std::fmax(value, 0.0f) + 0.5f;
    if (!(v < 4294967296.0f)) return 0xFFFF'FFFFu;
    return static_cast<std::uint32_t>(v);
}

ShFlags decode_sh_flags(float value) {
    const std::uint32_t w = sh_flags_word(value);
    return ShFlags{
        .figura = (w & 1u) != 0,
        .legacy = (w & 2u) != 0,
        .pattern = (w >> 2) & 7u,
        .optics = (w >> 5) & 3u,
        .quality = (w >> 7) & 3u,
        .intent = (w >> 9) & 3u,
    };
}

bool has_conus_block(const FieldUniforms& block) {
    return std::bit_cast<std::uint32_t>(block.mode_a[126].x) == SCOPE_TAG_CONV &&
           std::bit_cast<std::uint32_t>(block.mode_b[126].x) == SCOPE_TAG_CLEL &&
           std::bit_cast<std::uint32_t>(block.mode_b[127].x) == SCOPE_TAG_TSL2;
}

}  // namespace cymatics
