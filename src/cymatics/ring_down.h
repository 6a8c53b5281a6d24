// Ring-down of released plate modes: a held copy of the last shown block
// decays at each mode's physical rate and merges with what sounds now, so a
// released note fades from the plate instead of vanishing in one frame.
#pragma once

#include "cymatics/field_uniforms.h"
#include "cymatics/model/physical_params.h"

namespace cymatics {

// Quality factor of the plate, Q0 = 180 (rho h / 0.345)^0.4 (T / 800)^-0.2.
float plate_quality_factor(const PhysicalParams& params);

// Decays the weights of `held` in place by dt seconds.
void decay_modes(const PhysicalParams& params, FieldUniforms& held, float dt, float damping, float exponent);

// Updates `held` to the merge of its decayed modes with `current`.
void ring_down_superpose(const PhysicalParams& params, FieldUniforms& held, const FieldUniforms& current, float dt,
                         float damping, float exponent);

}  // namespace cymatics
