// The driven response of a free-edge circular disc to a point exciter: its
// Green's function at the drive radius over 23 tabulated free-edge modes.
#pragma once

#include <array>
#include <cstdint>

#include "cymatics/model/physical_params.h"

namespace free_disc {

using cymatics::PhysicalParams;
using cymatics::ResponseSlots;

// One free-edge mode, Poisson ratio 0.33: shape [J_n(lr) + C I_n(lr)] cos(n theta).
struct DiscMode {
    float lambda2;
    float c;
    std::uint32_t n;
};

inline constexpr std::size_t DISC_MODE_COUNT = 23;
extern const std::array<DiscMode, DISC_MODE_COUNT> DISC_MODES;

// Above this lambda^2 the table no longer covers the drive: no slots.
inline constexpr float MAX_DRIVE_LAMBDA2 = 149.44513f;

// Power series in double precision, as the response evaluates them.
double bessel_j_series(std::uint32_t n, double x);
double bessel_i_series(std::uint32_t n, double x);

// Circle only; r_e is the drive point's distance from the centre, rim at 1.
ResponseSlots response_slots(const PhysicalParams& params, float f, float r_e);

}  // namespace free_disc
