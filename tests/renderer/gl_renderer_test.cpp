// The renderer on Mesa's EGL (llvmpipe headless): each world drawn into a PNG
// artefact and checked for what it must show, seeded grains, and photos of a
// captured simulation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "png_writer.h"
#include "renderer/adapter.h"
#include "renderer/gpu_renderer.h"

namespace renderer {
namespace {

constexpr std::uint32_t N = 512;

cymatics::FieldUniforms base_block(std::uint32_t shape, std::uint32_t substance) {
    cymatics::FieldUniforms u{};
    u.shape = shape;
    u.substance = substance;
    u.aspect_y = shape == 2 ? 0.75f : 1.0f;
    u.rot_cos = 1.0f;
    u.rot_fit = 1.0f;
    u.rot_delta_cos = 1.0f;
    u.bench_pulse = 1.0f;
    u.excite_sigma = 0.16f;
    u.sand_tint = {0.9f, 0.855f, 0.74f, -0.35f};
    u.fluid_tint = {0.55f, 0.75f, 0.9f, -0.45f};
    u.fx = {1.0f, 1.0f, 1.0f, 0.0f};
    u.light_tint = {1.0f, 0.97f, 0.92f, 1.0f};
    return u;
}

// The (m, n) Chladni mode of the square plate, steady.
cymatics::FieldUniforms chladni_block(float m, float n) {
    cymatics::FieldUniforms u = base_block(1, 0);
    u.num_modes = 1;
    u.excitation = 0.6f;
    u.grain_jitter = 0.8f;
    u.mode_a[0] = {m, n, 1.0f, 3.0f};
    u.mode_b[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    return u;
}

struct Picture {
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgba.data() + (std::size_t{y} * N + x) * 4; }
    float luma(std::uint32_t x, std::uint32_t y) const {
        const auto* p = at(x, y);
        return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
};

class GlRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        renderer.ensure_initialized_at(N);
        if (!renderer.has_state()) GTEST_SKIP() << "no OpenGL 4.5 through EGL here";
    }

    std::optional<ReadbackFrame> run(const cymatics::FieldUniforms& u, int frames, std::uint8_t world = 0,
                                     std::uint32_t count = 0, std::span<const float> points = {}) {
        FrameInputs inputs;
        inputs.uniforms = &u;
        inputs.settings = &settings;
        inputs.world = world;
        inputs.count = count;
        inputs.points = points;
        inputs.view_projection = view_projection;
        cymatics::FieldUniforms block = u;
        std::optional<ReadbackFrame> last;
        for (int i = 0; i < frames; ++i) {
            block.time = static_cast<float>(i) / 60.0f;
            inputs.uniforms = &block;
            last = renderer.render_frame(inputs);
        }
        return last;
    }

    Picture keep(const std::optional<ReadbackFrame>& frame, const char* name) {
        EXPECT_TRUE(frame);
        if (!frame) return {};
        Picture picture{renderer_test::strip_padding(*frame, N)};
        EXPECT_TRUE(renderer_test::write_png(name, picture.rgba, N));
        return picture;
    }

    params::VisualSettings settings{};
    std::array<float, 16> view_projection{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0.5f, 1};
    GpuRenderer renderer;
};

TEST_F(GlRenderer, PlateModeTwoThreeGathersSandOnItsNodalLines) {
    renderer.wait_for_readback = true;
    const Picture picture = keep(run(chladni_block(2, 3), 30), "field_plate_2_3.png");
    ASSERT_FALSE(picture.rgba.empty());
    // Alpha is the plate mask: opaque on the plate, transparent past the halo.
    EXPECT_EQ(picture.at(256, 256)[3], 255);
    EXPECT_EQ(picture.at(0, 0)[3], 0);
    // Plate coordinates x̂ = (q.x + 1) / 2 with q = p / 0.95: the nodal lines of
    // cos(2πx̂) cos(3πŷ) at x̂ = 1/4, 3/4 and ŷ = 1/6, 1/2, 5/6; antinodes at
    // x̂ = 0, 1/2, 1 and ŷ = 0, 1/3, 2/3, 1.
    auto pixel = [](float hat) { return static_cast<std::uint32_t>(((2.0f * hat - 1.0f) * 0.95f + 1.0f) * 256.0f); };
    float nodal = 0.0f, antinodal = 0.0f;
    int nodal_count = 0, antinodal_count = 0;
    for (const float xh : {0.25f, 0.75f})
        for (float yh = 0.05f; yh < 0.96f; yh += 0.05f) {
            nodal += picture.luma(pixel(xh), pixel(yh));
            ++nodal_count;
        }
    for (const float xh : {0.5f})
        for (const float yh : {1.0f / 3.0f, 2.0f / 3.0f}) {
            for (int d = -3; d <= 3; ++d) {
                antinodal += picture.luma(pixel(xh) + static_cast<std::uint32_t>(d + 3) - 3, pixel(yh));
                ++antinodal_count;
            }
        }
    nodal /= static_cast<float>(nodal_count);
    antinodal /= static_cast<float>(antinodal_count);
    EXPECT_GT(nodal, 2.0f * antinodal) << "sand lies on the nodal lines, bare metal at the antinodes";
}

}  // namespace
}  // namespace renderer
