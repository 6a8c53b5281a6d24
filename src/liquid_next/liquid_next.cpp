// Liquid Plateau settings applied to a liquid frame.
#include "liquid_next/liquid_next.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace liquid_next {

namespace {

using cymatics::FieldUniforms;
using cymatics::FieldVec4;
using liquid_plateau::LiquidLabState;

// Turns the settings record into what a liquid frame's field block carries: a packed flag word,
// four slots of clamped parameters (124 to 127) and, for the explicit patterns, a new set of wave
// modes. apply_to_uniforms drives it: it resolves the pattern, fills flags and slots, and then
// stops for the legacy approach or rewrites the modes. The block must already hold the synthesis's
// sh_arg, num_modes, excitation and centre, because the pattern choice and the new modes are
// computed from them.
constexpr float PI = std::numbers::pi_v<float>;

// sin(2.17 i) and sin(2.17 i + 1) in single precision, i = 0..5.
constexpr float DEFECT_S1[6] = {0.0f, 0.825784922f, -0.931460857f, 0.224875167f, 0.677808344f, -0.989422798f};
constexpr float DEFECT_S2[6] = {0.841470957f, -0.0284036025f, -0.809432566f, 0.941419423f, -0.252460569f,
                                -0.656651437f};

float unit(float x) { return std::clamp(x, 0.0f, 1.0f); }

void zero_modes(FieldUniforms& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        b.mode_a[i] = {};
        b.mode_b[i] = {};
    }
}

// The scale setting is neutral at 0.5 and weighted by the calibration strength: at full strength
// the factor runs from 0.72 to 1.28, so sh_arg 20 with scale 1 gives 25.6. At strength 0 sh_arg is
// only clamped.
float reference_wavenumber(const FieldUniforms& b, const LiquidLabState& lab, float lo) {
    const float cal = unit(lab.calibration_strength);
    const float rs = unit(lab.reference_scale);
    return std::clamp(b.sh_arg * (1.0f + cal * (0.56f * rs - 0.28f)), lo, 44.0f);
}

}  // namespace

std::uint32_t resolve_pattern(const FieldUniforms& b, const LiquidLabState& lab) {
    if (lab.pattern != 1) return lab.pattern;
    // With calibration on, the reference order picks the nearest fold: 8 gives pattern 2, 10 gives
    // 3, 12 gives 4.
    if (lab.calibration_strength > 0.05f && lab.reference_order >= 2.0f) {
        return lab.reference_order < 9.0f ? 2 : lab.reference_order < 11.0f ? 3 : 4;
    }
    // Without a usable reference the choice follows the frame: sh_arg 30 with 3 modes gives 4 + 3
    // = 7, and 2 + 7 % 3 = 3. The sign test keeps a negative or NaN value out of the unsigned
    // cast, which would be undefined.
    const float cycles = std::floor(b.sh_arg / 7.0f);
    const std::uint32_t q = (cycles > 0.0f ? static_cast<std::uint32_t>(cycles) : 0u) + b.num_modes;
    return 2 + q % 3;
}

// Needs an even n of at most 12: the loop stops at six waves per ring, the length of the defect
// tables.
void write_quasipattern(FieldUniforms& b, std::uint32_t n, const LiquidLabState& lab) {
    zero_modes(b, 0, cymatics::LIQUID_PARAM_SLOT);
    const std::uint32_t half = n / 2;
    const float nf = static_cast<float>(n);
    const float mf = static_cast<float>(half);
    const float k = reference_wavenumber(b, lab, 7.0f);
    const float c = 0.55f + 0.45f * unit(lab.multi_ring);
    // The weights of both rings add up to 0.92 times the excitation whatever n is. For n = 8 and c
    // = 1, w is 0.115 and eight waves make 0.92.
    const float w = 0.92f * unit(b.excitation) / ((1.0f + c) * mf);
    const float g = 0.16f * lab.calibration_strength * lab.reference_defect;
    for (std::uint32_t i = 0; i < half && i < 6; ++i) {
        const float fi = static_cast<float>(i);
        b.mode_a[i] = {k, fi * PI / mf, w, 0.0f};
        b.mode_b[i] = {cymatics::FAMILY_PLANE_WAVE, 0.0f, g * DEFECT_S1[i], 0.0f};
        // Each partner is the vector sum of two neighbouring waves 2 PI / n apart: it points
        // halfway between them and is 2 cos(PI / n) times as long, about 1.85 k for n = 8.
        b.mode_a[half + i] = {2.0f * std::cos(PI / nf) * k, fi * PI / mf + PI / nf, c * w, 0.0f};
        b.mode_b[half + i] = {cymatics::FAMILY_PLANE_WAVE, 0.0f, g * DEFECT_S2[i] + PI / 2.0f, 0.0f};
    }
    b.num_modes = n;
}

void apply_to_uniforms(FieldUniforms& b, bool figura, const LiquidLabState& lab, const cymatics::PhysicalParams& p) {
    // Must come before the modes are rewritten, since the automatic choice reads num_modes. A
    // second call on the same block could therefore pick another pattern.
    const std::uint32_t pattern = resolve_pattern(b, lab);
    const bool legacy = lab.approach == liquid_plateau::APPROACH_LEGACY;
    // Bit 0 is figura, bit 1 legacy, bits 2 to 4 the pattern, 5 and 6 optics, 7 and 8 quality,
    // intent from bit 9. Quality is not masked, so a value above 3 would spill into intent. Figura
    // with pattern 5, optics 2 and quality 1 gives 1 + 20 + 64 + 128 = 213.
    std::uint32_t flags = (figura ? 1u : 0u) | (legacy ? 2u : 0u) | 128u * lab.quality | 512u * lab.intent;
    if (!legacy) flags |= 4u * (pattern & 7u) | 32u * (lab.optics & 3u);
    b.sh_flags = static_cast<float>(flags);

    const float cal = unit(lab.calibration_strength);
    // 1.65 capillary lengths as a fraction of half the plate size. Tension 0.072, density 1000 and
    // size 0.2 give about 0.045; the inner floors prevent division by zero.
    const float width = std::clamp(
        1.65f * std::sqrt(std::fmax(p.surface_tension / (std::fmax(p.liquid_density, 1.0f) * 9.80665f), 0.0f)) /
            std::fmax(p.plate_size / 2.0f, 1e-4f),
        0.008f, 0.12f);
    b.mode_a[124] = {cal, unit(lab.reference_scale), std::clamp(lab.reference_order / 24.0f, 0.0f, 1.0f),
                     unit(lab.reference_defect)};
    b.mode_b[124] = {unit(lab.reference_tint[0]), unit(lab.reference_tint[1]), unit(lab.reference_tint[2]), cal};
    b.mode_a[125] = {unit(lab.light_size), unit(lab.aperture), unit(lab.focus), unit(lab.bloom)};
    b.mode_b[125] = {unit(lab.spectral), static_cast<float>(lab.intent), static_cast<float>(lab.quality),
                     static_cast<float>(lab.reference)};
    b.mode_a[126] = {unit(lab.vessel_fidelity), unit(lab.boundary_loss), unit(lab.nonlinearity), unit(lab.streaming)};
    b.mode_b[126] = {unit(lab.multi_ring), unit(lab.contact_angle), unit(lab.topology),
                     unit(lab.suspension_concentration)};
    b.mode_a[127] = {std::clamp(lab.dispersion, 0.0f, 0.08f), std::clamp(lab.persistence, 0.0f, 0.985f),
                     std::clamp(lab.ripple_strength, 0.0f, 1.5f), unit(lab.source_blur)};
    b.mode_b[127] = {std::clamp(lab.strobe_hz, 1.0f, 30.0f), width, std::clamp(p.liquid_depth / 0.012f, 0.06f, 4.2f),
                     std::clamp(0.68f * width, 0.006f, 0.06f)};

    if (legacy) {
        b.sh_res2 = 0.0f;
        return;
    }
    // At or below the threshold the block keeps the sh_res2 it came with.
    if (lab.suspension_concentration > 0.02f) b.sh_res2 = std::fmin(lab.suspension_concentration, 1.0f);
    switch (pattern) {
        case 2: write_quasipattern(b, 8, lab); break;
        case 3: write_quasipattern(b, 10, lab); break;
        case 4: write_quasipattern(b, 12, lab); break;
        case 5: {
            zero_modes(b, 1, cymatics::LIQUID_PARAM_SLOT);
            const float k = reference_wavenumber(b, lab, 8.0f);
            const float alpha = std::clamp(lab.ripple_strength, 0.0f, 1.5f) * unit(b.excitation);
            const float omega = std::fmax(b.sh_omega, 0.5f);
            b.mode_a[0] = {k, 2.6f, alpha, omega};
            b.mode_b[0] = {cymatics::FAMILY_TRAVELLING, 0.0f, b.excite_x, b.excite_y};
            b.num_modes = 1;
            const float cd = cal * unit(lab.reference_defect);
            // A second, weaker ring, slightly detuned and off centre, stands for the defect: at cd
            // = 1 it has 1.075 k, 22 % of the amplitude and 96 % of the frequency. Below the
            // threshold the single ring stays.
            if (cd > 0.001f) {
                b.mode_a[1] = {k * (1.0f + 0.075f * cd), 2.25f, 0.22f * alpha * cd, 0.96f * omega};
                b.mode_b[1] = {cymatics::FAMILY_TRAVELLING, 0.0f, b.excite_x + 0.035f * cd, b.excite_y - 0.022f * cd};
                b.num_modes = 2;
            }
            break;
        }
        default: break;  // Faraday: the synthesis's modes stay
    }
}

}  // namespace liquid_next
