// Physical frequencies of plate and membrane modes: the stiff-membrane model
// of a thin plate under tension, over the shape's wavenumbers.
#pragma once

#include <cstdint>
#include <optional>

#include "cymatics/model/physical_params.h"

namespace cymatics {

// The m-th positive zero of J_n (m >= 1): the four-decimal table for n < 8 and
// m < 9, McMahon's expansion with two corrections beyond.
float bessel_zero(std::uint32_t n, std::uint32_t m);
// McMahon's expansion alone.
float mcmahon_zero(std::uint32_t n, std::uint32_t m);

// Effective radius a of the polar shapes: half the size, times 0.89 for the
// hexagon and 0.72 for the triangle.
float effective_radius(float plate_size, std::uint8_t shape);

// Hz of a mode of dimensional wavenumber k (1/m).
float frequency_of_wavenumber(const PhysicalParams& params, float k);

// Square and rectangle: (n, m) are the cosine orders along the side and the
// height; other shapes: n angular order, m radial index (0 read as 1).
float membrane_mode_frequency(const PhysicalParams& params, std::uint32_t n, std::uint32_t m);

// A mode as the field block stores it; plane waves and travelling modes have
// no frequency.
std::optional<float> uniform_mode_frequency(const PhysicalParams& params, float family, float p0, float p1);

}  // namespace cymatics
