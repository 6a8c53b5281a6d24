// Colour arithmetic in linear light: the sRGB transfer curve, premultiplying
// and the two multiplies.
#include "gui/color.h"

#include <array>
#include <cmath>

namespace gui {
namespace {

// The 256 byte values decoded once: every premultiply and multiply starts
// from them.
const std::array<float, 256>& linear_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        // The counter is an int because a byte would wrap at 255 and the loop would never end.
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            // Byte 10 is 0.039 and takes the straight part, giving about 0.003; byte 128 takes the
            // power curve and gives about 0.216.
            t[static_cast<std::size_t>(i)] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// A fraction 0..1 to a byte, rounded to nearest; NaN counts as 0.
std::uint8_t byte_from_fraction(float fraction) {
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends
    // here.
    if (!(fraction > 0.0f)) return 0;
    if (fraction >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(fraction * 255.0f));
}

}  // namespace

float linear_from_srgb(std::uint8_t byte) { return linear_table()[byte]; }

// Values outside 0..1 saturate, and NaN gives 0. Linear 0.5 encodes to about 0.735, which is byte
// 188.
std::uint8_t srgb_from_linear(float linear) {
    if (!(linear > 0.0f)) return 0;
    if (linear >= 1.0f) return 255;
    const double l = linear;
    const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    return byte_from_fraction(static_cast<float>(c));
}

// Opaque colours skip the float round trip and keep their exact bytes; alpha 0 discards the
// colour. White at alpha 128 becomes (188, 188, 188, 128): the scaling happens in linear light, so
// the colour bytes may exceed alpha.
Color32 Color32::from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a == 255) return {r, g, b, 255};
    if (a == 0) return TRANSPARENT();
    const float alpha = a / 255.0f;
    return {srgb_from_linear(linear_from_srgb(r) * alpha), srgb_from_linear(linear_from_srgb(g) * alpha),
            srgb_from_linear(linear_from_srgb(b) * alpha), a};
}

// Opaque white times 0.5 gives 188 for the colours but 128 for alpha, which does not go through
// the curve. Factors above 1 saturate at 255.
Color32 Color32::linear_multiply(float factor) const {
    if (std::isnan(factor)) factor = 0.0f;
    return {srgb_from_linear(linear_from_srgb(r) * factor), srgb_from_linear(linear_from_srgb(g) * factor),
            srgb_from_linear(linear_from_srgb(b) * factor), byte_from_fraction(a / 255.0f * factor)};
}

// No curve is applied here, so opaque white times 0.5 gives 128 in all four bytes. A NaN or
// negative factor gives all zeros.
Color32 Color32::gamma_multiply(float factor) const {
    if (std::isnan(factor)) factor = 0.0f;
    return {byte_from_fraction(r / 255.0f * factor), byte_from_fraction(g / 255.0f * factor),
            byte_from_fraction(b / 255.0f * factor), byte_from_fraction(a / 255.0f * factor)};
}

}  // namespace gui
