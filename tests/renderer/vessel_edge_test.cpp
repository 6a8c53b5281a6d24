// The liquid's drive pass codes a texel beside one outside the vessel as
// lying at the wall with the wall's full weight, and treats the grid's
// border as outside. Both rest on the vessel's distance (the shaders' and
// the seeding's alike) changing by at most a texel's width between
// neighbours and the vessel keeping clear of the border, for every vessel
// and bench angle the field's header can give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cymatics/field_inputs.h"
#include "cymatics/field_synthesis.h"
#include "renderer/grain_seed.h"

namespace renderer {
namespace {

constexpr int GRID = 512;
// Where the wall's weight, smoothstep(-0.20, -0.005, distance), reaches 1.
constexpr float FULL_WALL = -0.005f;

float texel_p(int i) { return 2.0f * ((static_cast<float>(i) + 0.5f) / GRID) - 1.0f; }

GrainGeometry vessel_at(std::uint8_t shape, float bench_angle) {
    cymatics::PhysicalParams p;
    p.liquid = true;
    p.vessel_shape = shape;
    p.bench_angle = bench_angle;
    cymatics::FieldUniforms u;
    std::memset(static_cast<void*>(&u), 0, sizeof u);
    const std::vector<audio::dsp::Partial> tone{{220.0f, 0.5f}};
    cymatics::build_field_uniforms(u, tone, p, params::VisualSettings{}, 0, 0.0f);
    return GrainGeometry{u.rot_cos, u.rot_sin, u.rot_fit, static_cast<std::int32_t>(u.shape), u.aspect_y};
}

TEST(VesselEdge, TexelsBesideTheOutsideTakeTheWallsFullWeightAndTheBorderLiesOutside) {
    for (std::uint8_t shape = 0; shape <= cymatics::SHAPE_TRIANGLE; ++shape) {
        for (float angle = 0.0f; angle < 360.0f; angle += 7.5f) {
            const GrainGeometry g = vessel_at(shape, angle);
            SCOPED_TRACE("shape " + std::to_string(shape) + ", bench at " + std::to_string(angle) + " degrees");
            const auto distance = [&](int x, int y) { return shape_sdf_rot(texel_p(x), texel_p(y), g); };
            const auto outside = [&](int x, int y) {
                return x < 0 || y < 0 || x >= GRID || y >= GRID || distance(x, y) > 0.0f;
            };
            int edge_texels = 0, bad = 0;
            float worst = 0.0f;
            for (int y = 0; y < GRID; ++y) {
                for (int x = 0; x < GRID; ++x) {
                    const float d = distance(x, y);
                    if (d > 0.0f) continue;
                    if (x == 0 || y == 0 || x == GRID - 1 || y == GRID - 1) {
                        ++bad;  // inside on the border: its outside neighbour is the grid's end
                        continue;
                    }
                    if (!outside(x - 1, y) && !outside(x + 1, y) && !outside(x, y - 1) && !outside(x, y + 1)) continue;
                    ++edge_texels;
                    if (d < FULL_WALL) ++bad;
                    worst = std::min(worst, d);
                }
            }
            EXPECT_GT(edge_texels, 500) << "the vessel has a rim";
            EXPECT_EQ(bad, 0) << "deepest edge texel at " << worst;
        }
    }
}

}  // namespace
}  // namespace renderer
