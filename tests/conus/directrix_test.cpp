// Conus directrix curves: the spiral, the three mappings of the scope signal
// onto the sphere, and their edge cases.
#include "conus/directrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace conus {
namespace {

ConusParams mapped() {
    ConusParams p;
    p.scale = 2.0f;
    p.offset = 0.5f;
    p.slope = 1.0f;
    p.azimuth_gain = 1.0f;
    p.polar_gain = 1.0f;
    return p;
}

TEST(ConusDirectrix, SpiralEndsAndSinglePoint) {
    ConusParams p;
    p.scale = 3.0f;
    p.span = std::numbers::pi_v<float>;
    p.turns = 4.0f;
    std::vector<float> out = {1, 2, 3};
    fill_directrix(out, 1, p);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 3}));
    fill_directrix(out, 4096, p);
    ASSERT_EQ(out.size(), 4096u * 3);
    EXPECT_NEAR(out[4095 * 3 + 2], -3.0f, 1e-5f);  // t = span: the south pole
    for (std::size_t i = 0; i < 4096; i += 97) {
        EXPECT_NEAR(std::hypot(out[3 * i], out[3 * i + 1], out[3 * i + 2]), 3.0f, 1e-4f);
    }
    fill_directrix(out, 0, p);
    EXPECT_TRUE(out.empty());
}

TEST(ConusDirectrix, SilentScopeSitsAtTheOffset) {
    const ConusParams p = mapped();
    const std::vector<float> silent(30, 0.0f);
    std::vector<float> out;
    EXPECT_EQ(fill_directrix_sphere(out, silent, p), 0.0f);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(out[3 * i], 0.0f);
        EXPECT_EQ(out[3 * i + 1], 0.0f);
        EXPECT_EQ(out[3 * i + 2], 1.0f);
    }
    EXPECT_EQ(fill_directrix_chart(out, silent, p), 0.0f);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(out[3 * i], 1.0f, 1e-6f);
        EXPECT_NEAR(out[3 * i + 1], 0.0f, 1e-6f);
        EXPECT_NEAR(out[3 * i + 2], 0.0f, 1e-6f);
    }
}

TEST(ConusDirectrix, ChartClampsAnglesButNotTheRadius) {
    const ConusParams p = mapped();
    std::vector<float> out;
    // x = 3 clamps to 1: theta = pi, the south pole; |p| = 3 clamps to 1.
    EXPECT_EQ(fill_directrix_chart(out, std::vector<float>{3, 0, 0}, p), 1.0f);
    EXPECT_NEAR(out[2], -(1.0f + 0.5f) * 2.0f, 1e-5f);
    EXPECT_NEAR(std::hypot(out[0], out[1]), 0.0f, 1e-5f);
    // A small signal keeps its magnitude.
    EXPECT_NEAR(fill_directrix_chart(out, std::vector<float>{0, 0, 0.3f}, p), 0.3f, 1e-6f);
    EXPECT_NEAR(std::hypot(out[0], out[1], out[2]), (0.3f + 0.5f) * 2.0f, 1e-5f);
}

TEST(ConusDirectrix, SphereKeepsTheLastDirectionThroughSilence) {
    const ConusParams p = mapped();
    std::vector<float> out;
    const std::vector<float> pts = {0, 0.6f, 0, 0, 0, 0};
    EXPECT_NEAR(fill_directrix_sphere(out, pts, p), 0.6f, 1e-6f);
    EXPECT_NEAR(out[1], (0.6f + 0.5f) * 2.0f, 1e-5f);
    EXPECT_NEAR(out[4], 0.5f * 2.0f, 1e-5f);  // same direction, zero signal
}

TEST(ConusDirectrix, EmbeddingDelayAndDiagonal) {
    ConusParams p = mapped();
    std::vector<float> out;
    // Delay 0: every point on the (1, 1, 1) diagonal or its opposite.
    std::vector<float> pts;
    for (int i = 0; i < 20; ++i) {
        const float v = std::sin(static_cast<float>(i) + 0.5f) * 0.5f;
        pts.insert(pts.end(), {v, v, 0.3f});
    }
    fill_directrix_embed(out, pts, 20, p);
    ASSERT_EQ(out.size(), 60u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_NEAR(out[3 * i], out[3 * i + 1], 1e-5f);
        EXPECT_NEAR(out[3 * i + 1], out[3 * i + 2], 1e-5f);
    }
    // 20 stored, 16 wanted: 4 spare points allow a delay of 2, not 5.
    p.delay = 5.0f;
    std::vector<float> ramp;
    for (int i = 0; i < 20; ++i) ramp.insert(ramp.end(), {0.01f * static_cast<float>(i), 0.01f * static_cast<float>(i), 0});
    fill_directrix_embed(out, ramp, 16, p);
    ASSERT_EQ(out.size(), 48u);
    // First output is point 4 against points 2 and 0: (0.04, 0.02, 0.00).
    const float len = std::hypot(0.04f, 0.02f, 0.0f);
    const float r = (len + 0.5f) * 2.0f;
    EXPECT_NEAR(out[0], r * 0.04f / len, 1e-4f);
    EXPECT_NEAR(out[1], r * 0.02f / len, 1e-4f);
    EXPECT_NEAR(out[2], 0.0f, 1e-5f);
    EXPECT_EQ(fill_directrix_embed(out, std::vector<float>{}, 16, p), 0.0f);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace conus
