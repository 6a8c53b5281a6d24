// The liquid engine's last word on a liquid frame: the Liquid Plateau
// settings into the flag word and parameter slots of the field block, and the
// explicit patterns of the "next" approach (quasipatterns, a travelling ring).
#pragma once

#include <cstdint>

#include "cymatics/field_uniforms.h"
#include "cymatics/model/physical_params.h"
#include "liquid_plateau/liquid_lab.h"

namespace liquid_next {

// The pattern actually drawn: 1 (automatic) resolved to 2, 3 or 4.
std::uint32_t resolve_pattern(const cymatics::FieldUniforms& block, const liquid_plateau::LiquidLabState& lab);

// figura: the resolved liquid engine is Figura.
void apply_to_uniforms(cymatics::FieldUniforms& block, bool figura, const liquid_plateau::LiquidLabState& lab,
                       const cymatics::PhysicalParams& params);

// An N-fold quasipattern (N = 8, 10 or 12) of N/2 plane waves and N/2 partners.
void write_quasipattern(cymatics::FieldUniforms& block, std::uint32_t n, const liquid_plateau::LiquidLabState& lab);

}  // namespace liquid_next
