// The field's inputs for one frame: the modulation routes summed into the
// visual destinations, the physical description built from the host
// parameters, the frame's modulated and clamped look, and the finishing
// steps of a plate frame (ring-down) and a liquid frame.
#pragma once

#include <array>
#include <cstdint>

#include "cymatics/field_uniforms.h"
#include "cymatics/model/physical_params.h"
#include "lib/modulation/mod_routing.h"
#include "lib/params/param_groups.h"
#include "lib/params/visual_settings.h"
#include "liquid_plateau/liquid_lab.h"

namespace cymatics {

inline constexpr std::size_t SOURCE_COUNT = 13;  // source ids 1..13
using SourceValues = std::array<float, SOURCE_COUNT>;

// Visual destination ids of the modulation matrix.
inline constexpr std::uint16_t DEST_MEMBRANE_TENSION = 52;
inline constexpr std::uint16_t DEST_LIQUID_VISCOSITY = 53;
inline constexpr std::uint16_t DEST_LIQUID_DEPTH = 54;
inline constexpr std::uint16_t DEST_PLATE_SIZE = 55;
inline constexpr std::uint16_t DEST_EXPOSURE = 61;
inline constexpr std::uint16_t DEST_CAUSTICS = 62;
inline constexpr std::uint16_t DEST_SPECULAR = 63;
inline constexpr std::uint16_t DEST_PLATE_GLOW = 64;
inline constexpr std::uint16_t DEST_LIGHT_X = 65;
inline constexpr std::uint16_t DEST_LIGHT_Y = 66;
inline constexpr std::uint16_t DEST_THICKNESS = 67;
inline constexpr std::uint16_t DEST_GLOW = 68;
inline constexpr std::uint16_t DEST_TRAIL = 69;
inline constexpr std::uint16_t DEST_PLATE_ROTATION = 70;
inline constexpr std::uint16_t DEST_EXCITER_X = 71;
inline constexpr std::uint16_t DEST_EXCITER_Y = 72;
inline constexpr std::uint16_t DEST_EXCITER_FOCUS = 73;
inline constexpr std::uint16_t DEST_PLATE_ELASTICITY = 74;

// The plain values of the host parameters the field reads, in the
// parameters' own units (cm, mm, GPa, g/cm^3, mPa*s, mN/m, degrees);
// defaults as a fresh instance has them.
struct FieldHostValues {
    float size_scale = 24.0f;
    float size_liquid = 5.0f;
    float membrane_density = 645.0f;
    float membrane_thickness = 1.48f;
    float membrane_tension = 2974.0f;
    float membrane_elasticity = 0.0f;
    float liquid_density = 1.0f;
    float liquid_viscosity = 2.0f;
    float liquid_surface_tension = 72.0f;
    float liquid_refraction_index = 1.333f;
    float liquid_depth = 15.6f;
    float plate_rotation = 0.0f;
    float excite_x = 0.0f;
    float excite_y = 0.0f;
    float excite_focus = 0.0f;
    std::uint32_t plate_shape = 0;
    std::uint32_t container_shape = 0;
    std::uint32_t substance_type = 0;  // 1 liquid
    std::uint32_t liquid_engine = 0;   // 1 Figura
    std::uint32_t plate_rig = 1;       // 1 Excitator
};

// The current plain values (host modulation included) of the parameters.
FieldHostValues field_host_values(const params::TopLevelParams& params);

// Sum of depth x source value over the enabled, non-empty routes into `dest`;
// polarity is not applied on this path, a source id above 13 gives 0.
float destination_sum(const modulation::ModMatrix& routes, const SourceValues& sources, std::uint16_t dest);

// Factors and offsets of the physical destinations.
struct FieldModulation {
    float size = 1.0f;        // 2^(s/2)
    float tension = 1.0f;     // 2^(2s)
    float elasticity = 1.0f;  // 2^(2s)
    float viscosity = 1.0f;   // 2^(3s)
    float depth = 1.0f;       // 2^s
    float rotation_deg = 0.0f;
    float exciter_x = 0.0f;
    float exciter_y = 0.0f;
    float exciter_focus = 0.0f;

    // Some route moves the field: the editor repaints so it keeps moving.
    bool is_active() const;
};

FieldModulation field_modulation(const modulation::ModMatrix& routes, const SourceValues& sources);

// The liquid engine after the Liquid Plateau's override.
LiquidEngine resolve_liquid_engine(const liquid_plateau::LiquidLabState& lab, std::uint32_t host_liquid_engine);

// The frame's physical description. The size limits come from the look
// settings; a limit below 5 cm, which leaves the clamp without a range, is
// read as 6 cm, as the size slider reads it.
PhysicalParams field_params(const FieldHostValues& host, const FieldModulation& mod,
                            const liquid_plateau::LiquidLabState& lab, float max_sand_size_cm,
                            float max_liquid_size_cm);

// The frame's look: the stored settings with the photo look of the Liquid
// Plateau, the nine look destinations added, every range clamped.
// `moved` tells whether a look route is active (the editor repaints then).
params::VisualSettings frame_look(const params::VisualSettings& stored, const liquid_plateau::LiquidLabState& lab,
                                  const modulation::ModMatrix& routes, const SourceValues& sources, bool& moved);

// The ring-down held across plate frames.
struct HeldField {
    FieldUniforms block;
    bool is_valid = false;
};

inline constexpr float RING_DOWN_DT = 1.0f / 60.0f;

// A plate frame after the synthesis: the bench preference, the exciter width
// and the ring-down through the held block.
void finish_plate_frame(FieldUniforms& block, const PhysicalParams& params, HeldField& held, bool bench_pulse);
// A liquid frame after the liquid engine: the panel's fixed values and clamps.
// It ends the plate's ring-down: a plate shown again starts from its own
// first frame, not from the figure it showed before the liquid.
void finish_liquid_frame(FieldUniforms& block, HeldField& held, bool bench_pulse);

}  // namespace cymatics
