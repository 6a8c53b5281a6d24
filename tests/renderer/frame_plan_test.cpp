// What a frame asks of the GPU, without a GPU: the scope plan straight from
// its function, and the plate and liquid plans through a GPU state that keeps
// every plan the renderer hands it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "renderer/gpu_renderer.h"
#include "renderer/scope_plan.h"

namespace renderer {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// ---- Scope frames ----------------------------------------------------------

float tag(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A block carrying the Conus parameters; the x lanes of a6, b6 and b7 are the tags.
cymatics::FieldUniforms conus_block(cymatics::FieldVec4 a6, cymatics::FieldVec4 a7, cymatics::FieldVec4 b6,
                                    cymatics::FieldVec4 b7) {
    cymatics::FieldUniforms u{};
    a6.x = tag(cymatics::SCOPE_TAG_CONV);
    b6.x = tag(cymatics::SCOPE_TAG_CLEL);
    b7.x = tag(cymatics::SCOPE_TAG_TSL2);
    u.mode_a[126] = a6;
    u.mode_a[127] = a7;
    u.mode_b[126] = b6;
    u.mode_b[127] = b7;
    return u;
}

// 4096 points of a signal that never repeats within the block, oldest first.
std::vector<float> wandering_points(float level = 0.8f) {
    std::vector<float> points(3 * SCOPE_POINTS);
    for (std::size_t i = 0; i < SCOPE_POINTS; ++i) {
        const float t = static_cast<float>(i);
        points[3 * i] = level * std::sin(0.0131f * t + 0.2f * std::sin(0.0007f * t * t / 64.0f));
        points[3 * i + 1] = level * std::sin(0.0207f * t + 0.4f);
        points[3 * i + 2] = 0.5f * level * std::cos(0.0053f * t);
    }
    return points;
}

struct ScopeFrame {
    ScopePlan plan;
    std::vector<float> vertices;  // what the plan's points view
    bool drawn_after = false;
};

ScopeFrame scope_frame(const cymatics::FieldUniforms* block, std::span<const float> points, std::uint32_t count,
                       const params::VisualSettings& settings = {}, std::uint32_t size = 512,
                       bool drawn_before = false) {
    FrameInputs inputs;
    inputs.points = points;
    inputs.count = count;
    inputs.world = 1;
    inputs.uniforms = block;
    inputs.settings = &settings;
    for (std::size_t i = 0; i < 16; ++i) inputs.view_projection[i] = static_cast<float>(i) + 0.5f;
    ScopeFrame f;
    f.drawn_after = drawn_before;
    std::vector<float> storage;
    f.plan = plan_scope(inputs, size, f.drawn_after, storage);
    f.vertices.assign(f.plan.points.begin(), f.plan.points.end());
    if (!storage.empty()) {
        EXPECT_EQ(f.plan.points.data(), storage.data()) << "a Conus plan uploads its own vertices";
    }
    f.plan.points = {};
    return f;
}

// Numbers a take file can hold where the embedding delay and the ruling count
// are read: each must give the frame of the number it saturates to.
TEST(ScopePlan, OutOfRangeConusNumbersSaturate) {
    const auto points = wandering_points();
    const auto embedded = [&](float delay, float rulings) {
        const auto block = conus_block({0, 0.0f, 2.0f, delay}, {0.9f, 1.0f, rulings, 0.5f}, {0, 0, 0.3f, 0.7f},
                                       {0, 0, 1.0f, 1.0f});
        return scope_frame(&block, points, 1000);
    };
    // The window is 1000 points; the delay moves what the curve is built from.
    const ScopeFrame none = embedded(0.0f, 96.0f);
    const ScopeFrame longest = embedded(4096.0f, 96.0f);
    ASSERT_EQ(none.vertices.size(), 3000u);
    ASSERT_NE(none.vertices, longest.vertices) << "a delay reaches further back";
    const struct {
        const char* what;
        float delay;
        const ScopeFrame& same_as;
    } delays[] = {{"1e30", 1e30f, longest},  {"inf", INF, longest}, {"4097", 4097.0f, longest},
                  {"NaN", NaN, none},        {"-1e30", -1e30f, none}, {"-inf", -INF, none}};
    for (const auto& c : delays) {
        const ScopeFrame f = embedded(c.delay, 96.0f);
        EXPECT_EQ(f.vertices, c.same_as.vertices) << c.what;
        EXPECT_EQ(f.plan.rulings, 96u) << c.what;
    }
    const struct {
        const char* what;
        float count;
        std::uint32_t drawn;
    } rulings[] = {{"1e30", 1e30f, 512}, {"inf", INF, 512}, {"513.5", 513.5f, 512}, {"NaN", NaN, 0},
                   {"-1e30", -1e30f, 0}, {"-inf", -INF, 0}, {"95.9", 95.9f, 95}};
    for (const auto& c : rulings) {
        const ScopeFrame f = embedded(1e30f, c.count);
        EXPECT_EQ(f.plan.rulings, c.drawn) << c.what;
        EXPECT_EQ(f.plan.conus[21], c.drawn == 95 ? 95.9f : static_cast<float>(c.drawn)) << c.what;
    }
    // A glow that is not a number sets no pass count: no bloom.
    params::VisualSettings settings;
    settings.lissajous_glow = NaN;
    const ScopeFrame dark = scope_frame(nullptr, points, 4096, settings);
    EXPECT_FALSE(dark.plan.bloom);
    EXPECT_EQ(dark.plan.blur_pairs, 0u);
}

}  // namespace
}  // namespace renderer
