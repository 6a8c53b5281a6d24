// The physical description of the plate or vessel for one frame, and the
// driven-response slot of the free-edge rigs: shared by the modal synthesis
// and the rigs it calls, so they sit below both.
#pragma once

#include <cmath>
#include <cstdint>

namespace cymatics {

enum class Rheology : std::uint8_t { Newtonian, Suspension };
// Natura: the dominant partial grows an emergent pattern, the others are
// modes; Figura: every partial is drawn as modes.
enum class LiquidEngine : std::uint8_t { Natura, Figura };
// Perno: the plate modes of the historical rig; Excitator: a point exciter on
// a free-edge square plate or disc.
enum class PlateRig : std::uint8_t { Perno, Excitator };

// SI units: m, kg/m^3, N/m, Pa, Pa*s; the bench angle in degrees.
struct PhysicalParams {
    float plate_size = 0.24f;  // side, width or diameter
    float density = 645.0f;
    float thickness = 0.00148f;
    float tension = 2974.0f;
    float youngs_modulus = 0.0f;
    float liquid_density = 1000.0f;
    float viscosity = 0.002f;
    float surface_tension = 0.072f;
    float refractive_index = 1.333f;
    float liquid_depth = 0.0156f;
    float bench_angle = 0.0f;
    float exciter_x = 0.0f;
    float exciter_y = 0.0f;
    float exciter_focus = 0.0f;
    std::uint8_t plate_shape = 0;
    std::uint8_t vessel_shape = 0;
    bool liquid = false;
    Rheology rheology = Rheology::Newtonian;
    LiquidEngine engine = LiquidEngine::Natura;
    PlateRig plate_rig = PlateRig::Excitator;
};

// 12 * (1 - nu^2) with the Poisson ratio 0.33 of every plate here.
inline constexpr float PLATE_STIFFNESS_DIVISOR = 10.6932f;

// One weighted mode of a free-edge rig (square: cosine orders and the
// transposed partner; disc: eigenvalue, angular order, modified-Bessel weight).
struct ResponseSlot {
    float p0 = 0.0f;
    float p1 = 0.0f;
    float weight = 0.0f;
    float phase = 0.0f;
    float partner = 0.0f;
};

inline constexpr std::size_t MAX_RESPONSE_SLOTS = 128;

struct ResponseSlots {
    ResponseSlot slots[MAX_RESPONSE_SLOTS];
    std::size_t count = 0;
};

}  // namespace cymatics
