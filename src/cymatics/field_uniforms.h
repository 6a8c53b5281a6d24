// The one record through which the CPU physics hands a frame of the visual
// field to the GPU, and through which takes store it. A binary format: the
// shaders' uniform struct declares the same bytes, so field order, sizes and
// offsets never change.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cymatics {

// One WGSL vec4<f32>; 16-byte aligned as the uniform layout wants it.
struct alignas(16) FieldVec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    friend bool operator==(const FieldVec4&, const FieldVec4&) = default;
};

inline constexpr std::size_t MAX_FIELD_MODES = 128;
inline constexpr std::size_t FIELD_UNIFORMS_BYTES = 4304;
inline constexpr std::size_t FIELD_HEADER_BYTES = 208;
// Takes of earlier versions: the same header and 24 modes per array.
inline constexpr std::size_t LEGACY_FIELD_UNIFORMS_BYTES = 976;
inline constexpr std::size_t LEGACY_FIELD_MODES = 24;
// The liquid engine keeps its settings in the last four slots of both arrays.
inline constexpr std::size_t LIQUID_PARAM_SLOT = 124;

// Shape codes; any other value draws as the triangle.
inline constexpr std::uint32_t SHAPE_CIRCLE = 0;
inline constexpr std::uint32_t SHAPE_SQUARE = 1;
inline constexpr std::uint32_t SHAPE_RECTANGLE = 2;  // height 0.75 x width
inline constexpr std::uint32_t SHAPE_HEXAGON = 3;
inline constexpr std::uint32_t SHAPE_TRIANGLE = 4;

inline constexpr std::uint32_t SUBSTANCE_PLATE = 0;
inline constexpr std::uint32_t SUBSTANCE_LIQUID = 1;

// Lane x of mode_b.
inline constexpr float FAMILY_POLAR = 0.0f;
inline constexpr float FAMILY_CHLADNI = 1.0f;
inline constexpr float FAMILY_PLANE_WAVE = 3.0f;
inline constexpr float FAMILY_TRAVELLING = 4.0f;

struct FieldUniforms {
    std::uint32_t shape = 0;
    std::uint32_t num_modes = 0;
    std::uint32_t substance = 0;
    std::uint32_t frame = 0;
    float time = 0.0f;
    float aspect_y = 0.0f;
    float excitation = 0.0f;
    float grain_jitter = 0.0f;
    float wave_speed2 = 0.0f;
    float damping = 0.0f;
    float drive_gain = 0.0f;
    float material = 0.0f;
    float rot_cos = 0.0f;
    float rot_sin = 0.0f;
    float rot_fit = 0.0f;
    float bench_pulse = 0.0f;
    float rot_delta_cos = 0.0f;
    float rot_delta_sin = 0.0f;
    float sh_breath = 0.0f;
    float micro_detail = 0.0f;
    float excite_x = 0.0f;
    float excite_y = 0.0f;
    float excite_focus = 0.0f;
    float excite_sigma = 0.0f;
    float sh_eps = 0.0f;
    float sh_q = 0.0f;
    float sh_g2 = 0.0f;
    float sh_arg = 0.0f;
    float sh_noise = 0.0f;
    float sh_dt = 0.0f;
    float sh_omega = 0.0f;
    float sh_amp = 0.0f;
    float sh_flags = 0.0f;  // an integer bit field stored as its float value
    float sh_res0 = 0.0f;
    float sh_res1 = 0.0f;
    float sh_res2 = 0.0f;
    FieldVec4 sand_tint;   // w: key-light x
    FieldVec4 fluid_tint;  // w: key-light y
    FieldVec4 fx;          // caustics, exposure, plate brightness, ring-down time or photo look
    FieldVec4 light_tint;  // w: specular gain
    std::array<FieldVec4, MAX_FIELD_MODES> mode_a{};  // (p0, p1, weight, visual speed)
    std::array<FieldVec4, MAX_FIELD_MODES> mode_b{};  // (family, temporal phase, lane z, lane w)

    friend bool operator==(const FieldUniforms&, const FieldUniforms&) = default;
};

static_assert(std::endian::native == std::endian::little, "the block is stored little-endian as it sits in memory");
static_assert(sizeof(FieldVec4) == 16 && alignof(FieldVec4) == 16);
static_assert(sizeof(FieldUniforms) == FIELD_UNIFORMS_BYTES);
static_assert(offsetof(FieldUniforms, shape) == 0);
static_assert(offsetof(FieldUniforms, num_modes) == 4);
static_assert(offsetof(FieldUniforms, substance) == 8);
static_assert(offsetof(FieldUniforms, frame) == 12);
static_assert(offsetof(FieldUniforms, time) == 16);
static_assert(offsetof(FieldUniforms, aspect_y) == 20);
static_assert(offsetof(FieldUniforms, excitation) == 24);
static_assert(offsetof(FieldUniforms, grain_jitter) == 28);
static_assert(offsetof(FieldUniforms, wave_speed2) == 32);
static_assert(offsetof(FieldUniforms, damping) == 36);
static_assert(offsetof(FieldUniforms, drive_gain) == 40);
static_assert(offsetof(FieldUniforms, material) == 44);
static_assert(offsetof(FieldUniforms, rot_cos) == 48);
static_assert(offsetof(FieldUniforms, rot_sin) == 52);
static_assert(offsetof(FieldUniforms, rot_fit) == 56);
static_assert(offsetof(FieldUniforms, bench_pulse) == 60);
static_assert(offsetof(FieldUniforms, rot_delta_cos) == 64);
static_assert(offsetof(FieldUniforms, rot_delta_sin) == 68);
static_assert(offsetof(FieldUniforms, sh_breath) == 72);
static_assert(offsetof(FieldUniforms, micro_detail) == 76);
static_assert(offsetof(FieldUniforms, excite_x) == 80);
static_assert(offsetof(FieldUniforms, excite_y) == 84);
static_assert(offsetof(FieldUniforms, excite_focus) == 88);
static_assert(offsetof(FieldUniforms, excite_sigma) == 92);
static_assert(offsetof(FieldUniforms, sh_eps) == 96);
static_assert(offsetof(FieldUniforms, sh_q) == 100);
static_assert(offsetof(FieldUniforms, sh_g2) == 104);
static_assert(offsetof(FieldUniforms, sh_arg) == 108);
static_assert(offsetof(FieldUniforms, sh_noise) == 112);
static_assert(offsetof(FieldUniforms, sh_dt) == 116);
static_assert(offsetof(FieldUniforms, sh_omega) == 120);
static_assert(offsetof(FieldUniforms, sh_amp) == 124);
static_assert(offsetof(FieldUniforms, sh_flags) == 128);
static_assert(offsetof(FieldUniforms, sh_res0) == 132);
static_assert(offsetof(FieldUniforms, sh_res1) == 136);
static_assert(offsetof(FieldUniforms, sh_res2) == 140);
static_assert(offsetof(FieldUniforms, sand_tint) == 144);
static_assert(offsetof(FieldUniforms, fluid_tint) == 160);
static_assert(offsetof(FieldUniforms, fx) == 176);
static_assert(offsetof(FieldUniforms, light_tint) == 192);
static_assert(offsetof(FieldUniforms, mode_a) == FIELD_HEADER_BYTES);
static_assert(offsetof(FieldUniforms, mode_b) == 2256);
static_assert(FIELD_HEADER_BYTES + LEGACY_FIELD_MODES * 2 * sizeof(FieldVec4) == LEGACY_FIELD_UNIFORMS_BYTES);

using FieldBytes = std::array<std::byte, FIELD_UNIFORMS_BYTES>;

// The block as it is uploaded and recorded.
FieldBytes to_bytes(const FieldUniforms& block);
FieldUniforms from_bytes(std::span<const std::byte, FIELD_UNIFORMS_BYTES> bytes);

// A 976-byte frame of an older take: header kept, its 24 modes of each array
// in place, every other mode zero.
FieldUniforms widen_legacy_frame(std::span<const std::byte, LEGACY_FIELD_UNIFORMS_BYTES> bytes);

// The decoded `sh_flags` bit field.
struct ShFlags {
    bool figura = false;          // bit 0
    bool legacy = false;          // bit 1: approach "legacy"
    std::uint32_t pattern = 0;    // bits 2..4
    std::uint32_t optics = 0;     // bits 5..6
    std::uint32_t quality = 0;    // bits 7..8
    std::uint32_t intent = 0;     // bits 9..10
};

// As the shaders read it: u32(max(x, 0) + 0.5).
std::uint32_t sh_flags_word(float value);
ShFlags decode_sh_flags(float value);

// The Conus parameter block of the scope views: three tag words in slots 126
// and 127, compared as raw bits.
inline constexpr std::uint32_t SCOPE_TAG_CONV = 0x434F4E56;
inline constexpr std::uint32_t SCOPE_TAG_CLEL = 0x434C454C;
inline constexpr std::uint32_t SCOPE_TAG_TSL2 = 0x54534C32;
bool has_conus_block(const FieldUniforms& block);

}  // namespace cymatics
