// The driven response of a free-edge square plate to a point exciter: the
// plate's Green's function at the drive point, expanded over its modes, with
// the wavenumber calibrated against measured resonances of a reference plate.
#pragma once

#include "cymatics/model/physical_params.h"

namespace free_plate {

using cymatics::PhysicalParams;
using cymatics::ResponseSlots;

// Which measured series applies at the drive point and how much: series 0
// (centre) with w_c, series 1 (off-centre) with w_o.
struct SeriesWeights {
    float centre = 0.0f;
    float off_centre = 0.0f;
};

SeriesWeights calibrated_series(float x_d, float y_d);

// k*L of the plate at drive frequency f, calibrated for the drive point in
// unit-square coordinates; 0 when it cannot be computed.
float point_wave_number_l(const PhysicalParams& params, float f, float x_d, float y_d);

// Square plates only; anything else gives no slots.
ResponseSlots response_slots(const PhysicalParams& params, float f, float x_d, float y_d);

}  // namespace free_plate
