// The editor's one colour type: four bytes, premultiplied by alpha, so that a
// colour whose red, green or blue exceeds its alpha adds light when blended
// with (ONE, ONE_MINUS_SRC_ALPHA).
#pragma once

#include <cstdint>

#include <imgui.h>

namespace gui {

struct Color32 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    static constexpr Color32 TRANSPARENT() { return {0, 0, 0, 0}; }
    static constexpr Color32 BLACK() { return {0, 0, 0, 255}; }
    static constexpr Color32 WHITE() { return {255, 255, 255, 255}; }

    // Already premultiplied bytes, taken as they are (#2E2E2E07 is a faint
    // light-adding grey).
    static constexpr Color32 from_rgba_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                     std::uint8_t a) {
        return {r, g, b, a};
    }
    static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
    // Black with alpha a, premultiplied: (0, 0, 0, a).
    static constexpr Color32 from_black_alpha(std::uint8_t a) { return {0, 0, 0, a}; }
    // Plain (straight-alpha) sRGB bytes, premultiplied in linear light and
    // converted back to sRGB bytes.
    static Color32 from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
    // From a hex text "#RRGGBBAA" (premultiplied bytes as written).
    static constexpr Color32 from_hex(std::uint32_t rrggbbaa) {
        return {static_cast<std::uint8_t>(rrggbbaa >> 24), static_cast<std::uint8_t>(rrggbbaa >> 16),
                static_cast<std::uint8_t>(rrggbbaa >> 8), static_cast<std::uint8_t>(rrggbbaa)};
    }

    // The linear multiply: red, green and blue from sRGB to linear light,
    // all four channels (alpha as a fraction) times `factor`, back to sRGB
    // bytes with rounding and clamping.
    Color32 linear_multiply(float factor) const;
    // The gamma-space multiply: every byte times `factor`, rounded and clamped.
    Color32 gamma_multiply(float factor) const;

    // The packed form ImGui's draw lists carry (IM_COL32 byte order).
    ImU32 to_imgui() const { return IM_COL32(r, g, b, a); }
    // Float channels 0..1 for ImGui's style table.
    ImVec4 to_vec4() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

    bool operator==(const Color32&) const = default;
};

// sRGB byte ↔ linear light 0..1, the exact transfer curve.
float linear_from_srgb(std::uint8_t byte);
std::uint8_t srgb_from_linear(float linear);

}  // namespace gui
