// Modal field synthesis: which vibration modes of the plate, disc, membrane
// or liquid surface the sounding partials excite, how strongly, at which
// visual speed and phase; the strongest become the frame's field block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/dsp/gpu_data.h"
#include "cymatics/field_uniforms.h"
#include "cymatics/model/physical_params.h"
#include "lib/params/visual_settings.h"

namespace cymatics {

// One candidate mode: the pair of vec4 that become mode_a[i] and mode_b[i];
// the weight is lane z of `a`.
struct WeightedMode {
    FieldVec4 a;
    FieldVec4 b;
};

using ModeList = std::vector<WeightedMode>;

// Appends a candidate, or adds its weight to the first mode of the same
// family whose other lanes (a.x, a.y, b.y, b.z, b.w) match within 1e-4.
void add_candidate(ModeList& list, const WeightedMode& candidate);

// Visual angular speed of a partial, rad/s: 0.25 Hz at 55 Hz and below,
// rising by octaves to 1.8 Hz at 14080 Hz and above.
float visual_speed(float f);

// The shaders' Bessel approximation: Abramowitz-Stegun polynomials for J_0
// and J_1, upward recurrence above, faded in from 0.35 n to 0.8 n.
float bessel_jn_approx(std::uint32_t n, float x);

// Faraday wavenumber (1/m) of a drive at f Hz on the liquid of `params`.
float faraday_wavenumber(const PhysicalParams& params, float f);
// Pattern cycles across the radius for wavenumber k: k * a, at least 2,
// compressed logarithmically above 12 up to 44.
float pattern_scale(const PhysicalParams& params, float k);

// The Faraday modes of one partial for the vessel's shape.
void liquid_modes(const PhysicalParams& params, ModeList& list, float f, float amplitude, float omega, float phase);

// True when the plate is driven as a free-edge rig. An Excitator plate
// without bending stiffness (Young's modulus below 1 MPa, the instrument's
// default of 0 GPa) is a membrane: it has no free-edge modes to drive, so it
// draws the membrane modes of the Perno rig instead of a blank plate.
bool drives_free_edge(const PhysicalParams& params);

// Overwrites every byte of `out`.
void build_field_uniforms(FieldUniforms& out, std::span<const audio::dsp::Partial> partials,
                          const PhysicalParams& params, const params::VisualSettings& look, std::uint32_t frame,
                          float time);

}  // namespace cymatics
