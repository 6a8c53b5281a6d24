// The directrix of the Conus scope view: the curve in space, on or near a
// sphere round the centre, that the cone's rulings run to; either a fixed
// spherical spiral or the scope signal mapped onto the sphere.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace conus {

// One Conus frame's parameters, in their stored order.
struct ConusParams {
    float free = 0.0f;        // >= 0.5 selects the spiral
    float turns = 0.0f;       // azimuthal turns per radian of polar angle
    float phase = 0.0f;       // azimuth offset of the spiral, rad
    float span = 0.0f;        // polar extent of the spiral, rad
    float scale = 0.0f;       // overall radius factor
    float ruling_extent = 0.0f;
    float ruling_count = 0.0f;
    float ruling_alpha = 0.0f;
    float offset = 0.0f;      // radius at zero signal, before scaling
    float slope = 0.0f;       // radius growth per unit of signal magnitude
    float azimuth_gain = 0.0f;
    float polar_gain = 0.0f;
    float mapping = 0.0f;     // < 0.5 chart, < 1.5 sphere, else embed
    float delay = 0.0f;       // embedding delay in points
    float reserved[3] = {0.0f, 0.0f, 0.0f};
};

// Scope points are (x, y, z) triples in time order, newest last; every
// output is cleared first and gets (x, y, z) per point.
void fill_directrix(std::vector<float>& out, std::size_t count, const ConusParams& params);
float fill_directrix_chart(std::vector<float>& out, std::span<const float> points, const ConusParams& params);
float fill_directrix_sphere(std::vector<float>& out, std::span<const float> points, const ConusParams& params);
// `points` holds the `count` newest points preceded by up to 2 * delay older ones.
float fill_directrix_embed(std::vector<float>& out, std::span<const float> points, std::size_t count,
                           const ConusParams& params);

}  // namespace conus
