// Modal field synthesis: which vibration modes of the plate, disc, membrane
// or liquid surface the sounding partials excite, how strongly, at which
// visual speed and phase; the strongest become the frame's field block.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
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

// The growable candidate list of one frame. A candidate is appended, or its
// weight is added to the first mode (in list order) of the same family whose
// lanes a.x, a.y, b.y, b.z and b.w match within 1e-4. The search looks only
// at modes whose a.x lies in a neighbouring 1e-4 cell, so thousands of
// candidates (a free-edge square plate fed many partials) stay cheap.
class ModeList {
public:
    void reserve(std::size_t n);
    void add(const WeightedMode& candidate);

    std::size_t size() const { return modes_.size(); }
    const WeightedMode& operator[](std::size_t i) const { return modes_[i]; }
    auto begin() const { return modes_.begin(); }
    auto end() const { return modes_.end(); }
    // The collected modes; the list is left empty.
    std::vector<WeightedMode> take();

private:
    std::vector<WeightedMode> modes_;
    std::vector<std::uint32_t> previous_in_cell_;
    std::unordered_map<std::int64_t, std::uint32_t> last_in_cell_;
};

inline void add_candidate(ModeList& list, const WeightedMode& candidate) { list.add(candidate); }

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
