// What a frame asks of the GPU, without a GPU: the scope plan straight from
// its function, and the plate and liquid plans through a GPU state that keeps
// every plan the renderer hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <expected>
#include <string>
#include <tuple>
#include <cmath>
#include <limits>
#include <numbers>

#include "conus/directrix.h"
#include "renderer/gpu_renderer.h"
#include "renderer/scope_plan.h"

namespace renderer {
namespace {

// Checks frame plans against worked numbers, without drawing anything. The scope tests pack a
// uniform block, points and settings into FrameInputs and call plan_scope directly, then compare
// the window, vertices, blur and fade values. The plate and liquid tests drive a GpuRenderer whose
// state factory returns a RecordingState; it copies the plans into a shared Recorded, which the
// test reads after the frame. Frames in such a test build on each other through the renderer's
// clock, substep carries, sand fill, reset key and trail flag, so the order of the frames is part
// of what is tested.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// ---- Scope frames ----------------------------------------------------------

float tag(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A block carrying the Conus parameters; the x lanes of a6, b6 and b7 are the tags.
cymatics::FieldUniforms conus_block(cymatics::FieldVec4 a6, cymatics::FieldVec4 a7, cymatics::FieldVec4 b6,
                                    cymatics::FieldVec4 b7) {
    cymatics::FieldUniforms u{};
    // The tags overwrite whatever the caller put in the three x lanes, which is why the calls
    // below pass 0 there. They are bit patterns held in floats, so they have to be set by bit_cast
    // and not by a numeric conversion.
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

// plan.points only views memory: the storage local to scope_frame for a Conus curve, the caller's
// points otherwise. The helper therefore copies the vertices out and leaves the view in the plan
// empty. drawn_after is the trail flag as plan_scope left it.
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
    // The flag goes in with its value from before the frame, which decides whether the previous
    // picture may be kept, and comes back set. The storage stays empty for a Lissajous figure.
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
        // The second lane of a6 is 0 for a mapped curve and its third, 2, picks the mapping that
        // reads the delay in the fourth. The third lane of a7 is the ruling count.
        const auto block = conus_block({0, 0.0f, 2.0f, delay}, {0.9f, 1.0f, rulings, 0.5f}, {0, 0, 0.3f, 0.7f},
                                       {0, 0, 1.0f, 1.0f});
        return scope_frame(&block, points, 1000);
    };
    // The window is 1000 points; the delay moves what the curve is built from.
    const ScopeFrame none = embedded(0.0f, 96.0f);
    const ScopeFrame longest = embedded(4096.0f, 96.0f);
    ASSERT_EQ(none.vertices.size(), 3000u);
    // Without this the rows below could all pass on a plan that ignores the delay, since both
    // reference frames would be equal.
    ASSERT_NE(none.vertices, longest.vertices) << "a delay reaches further back";
    const struct {
        const char* what;
        float delay;
        const ScopeFrame& same_as;
    } delays[] = {{"1e30", 1e30f, longest},  {"inf", INF, longest}, {"4097", 4097.0f, longest},
                  {"NaN", NaN, none},        {"-1e30", -1e30f, none}, {"-inf", -INF, none}};
    // Values above 4096 and positive infinity act as 4096; the negative ones and NaN act as 0. NaN
    // compares false with everything, so a plain pair of comparisons could let it through to the
    // point index.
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
        // The count drawn is a whole number between 0 and 512, but the uniform keeps the fraction:
        // 95.9 draws 95 rulings and still passes 95.9. For the rows that saturate the two are
        // equal.
        EXPECT_EQ(f.plan.conus[21], c.drawn == 95 ? 95.9f : static_cast<float>(c.drawn)) << c.what;
    }
    // A glow that is not a number sets no pass count: no bloom.
    params::VisualSettings settings;
    settings.lissajous_glow = NaN;
    const ScopeFrame dark = scope_frame(nullptr, points, 4096, settings);
    EXPECT_FALSE(dark.plan.bloom);
    EXPECT_EQ(dark.plan.blur_pairs, 0u);
}

// Common values of both figures: levels, blur iterations and step, bloom,
// composite, fade, and the persistence trail's first frame.
TEST(ScopePlan, BlurBloomAndTrailFollowTheLook) {
    // Size enters as whole multiples of 512: 2048 is 4 levels, 4096 is 8, and 1000 still counts as
    // one. The pass count grows with the levels while the step shrinks by their square root, which
    // keeps the width of the repeated blur: 4 times the passes at half the step.
    const struct {
        std::uint32_t size;
        float thickness, glow, persistence;
        bool drawn_before;
        // At one level the rows follow 1 + 5 x glow, rounded: 0.5 gives 3.5 and so 4. A glow of 1
        // gives 6, times 4 levels 24 and times 8 levels 48. Without bloom it is 0.
        std::uint32_t blur_pairs;
        // The rows follow 1.1 + 0.2 x thickness, with the thickness held to 0.3 to 8: 1.6 gives
        // 1.42, 20 counts as 8 and gives 2.7, 0.1 counts as 0.3 and gives 1.16.
        float step;  // in texels of 512 at one level
        // Bloom needs a glow above 0.01 and keep a persistence above 0.001, so the rows stand on
        // and just over both limits. Keep also needs an earlier scope frame, which the 2048 row
        // lacks.
        bool bloom, keep;
        // composite follows 0.3 + 0.85 x glow with the glow held to 0 to 1, so 0.5 gives 0.725.
        // fade_alpha is 1 minus the persistence, which stops at 0.95: a setting of 3 still leaves
        // 0.05, so the old picture fades out in the end.
        float composite, fade_alpha;
    } cases[] = {
        {512, 1.6f, 0.5f, 0.4f, true, 4, 1.42f, true, true, 0.725f, 0.6f},  // 3.5 rounds up
        {512, 1.6f, 0.7f, 0.4f, true, 5, 1.42f, true, true, 0.895f, 0.6f},  // 4.5 rounds away from zero
        {2048, 1.6f, 1.0f, 0.4f, false, 24, 1.42f / 2.0f, true, false, 1.15f, 0.6f},
        {4096, 20.0f, 2.0f, 3.0f, true, 48, 2.7f / std::sqrt(8.0f), true, true, 1.15f, 0.05f},
        {1000, 8.0f, 0.01f, 0.001f, true, 0, 2.7f, false, false, 0.3085f, 0.999f},
        {512, 0.1f, 0.011f, 0.0011f, true, 1, 1.16f, true, true, 0.30935f, 0.9989f},
        {512, 1.6f, -1.0f, -1.0f, true, 0, 1.42f, false, false, 0.3f, 1.0f},
    };
    const auto points = wandering_points();
    for (const auto& c : cases) {
        params::VisualSettings settings;
        settings.lissajous_thickness = c.thickness;
        settings.lissajous_glow = c.glow;
        settings.lissajous_persistence = c.persistence;
        const ScopeFrame f = scope_frame(nullptr, points, 4096, settings, c.size, c.drawn_before);
        const std::string what = std::to_string(c.size) + " glow " + std::to_string(c.glow);
        EXPECT_EQ(f.plan.blur_pairs, c.blur_pairs) << what;
        EXPECT_EQ(f.plan.bloom, c.bloom) << what;
        EXPECT_EQ(f.plan.keep, c.keep) << what;
        EXPECT_TRUE(f.drawn_after) << what;
        EXPECT_FLOAT_EQ(f.plan.blur_a[0], c.step / 512.0f) << what;
        EXPECT_EQ(f.plan.blur_a[1], 0.0f) << what;
        EXPECT_EQ(f.plan.blur_b[0], 0.0f) << what;
        EXPECT_FLOAT_EQ(f.plan.blur_b[1], c.step / 512.0f) << what;
        EXPECT_FLOAT_EQ(f.plan.composite[0], c.composite) << what;
        EXPECT_EQ(f.plan.fade[0], 0.05f) << what;
        EXPECT_EQ(f.plan.fade[1], 0.06f) << what;
        EXPECT_EQ(f.plan.fade[2], 0.07f) << what;
        EXPECT_FLOAT_EQ(f.plan.fade[3], c.fade_alpha) << what;
        EXPECT_FLOAT_EQ(f.plan.liss[20], std::clamp(c.thickness, 0.3f, 8.0f) / 512.0f) << what;
        EXPECT_FLOAT_EQ(f.plan.liss[22], std::clamp(c.glow, 0.0f, 1.0f)) << what;
    }
}

// The Lissajous window: the newest `count` points, at least two, at most the ring.
TEST(ScopePlan, LissajousDrawsTheNewestPoints) {
    const auto points = wandering_points();
    const struct {
        // first is 4096 minus the count held to 2 to 4096: 100 gives 3996, 0 and 1 are raised to 2
        // and give 4094, 5000 is cut to 4096 and gives 0.
        std::uint32_t count, first;
    } cases[] = {{0, 4094}, {1, 4094}, {2, 4094}, {100, 3996}, {4095, 1}, {4096, 0}, {5000, 0}};
    params::VisualSettings settings;
    settings.lissajous_color = {0.1f, 0.2f, 0.3f};
    for (const auto& c : cases) {
        FrameInputs inputs;
        inputs.points = points;
        inputs.count = c.count;
        inputs.world = 1;
        inputs.settings = &settings;
        for (std::size_t i = 0; i < 16; ++i) inputs.view_projection[i] = static_cast<float>(i) - 3.0f;
        bool drawn = false;
        std::vector<float> storage;
        const ScopePlan plan = plan_scope(inputs, 512, drawn, storage);
        EXPECT_FALSE(plan.is_conus);
        EXPECT_EQ(plan.points.data(), points.data()) << "every point is uploaded";
        EXPECT_EQ(plan.points.size(), points.size());
        EXPECT_EQ(plan.core_first, c.first) << c.count;
        EXPECT_EQ(plan.core_count, 4095 - c.first) << c.count << ": instances first to 4094";
        EXPECT_EQ(plan.liss[21], 4096.0f);
        EXPECT_EQ(plan.liss[23], static_cast<float>(c.first)) << c.count;
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(plan.liss[i], inputs.view_projection[i]);
        EXPECT_EQ(plan.liss[16], 0.1f);
        EXPECT_EQ(plan.liss[17], 0.2f);
        EXPECT_EQ(plan.liss[18], 0.3f);
        EXPECT_EQ(plan.liss[19], 0.95f);
        EXPECT_EQ(plan.rulings, 0u);
        EXPECT_EQ(plan.beads, 0u);
    }
    // Without all three tags the block is not a Conus block.
    auto block = conus_block({0, 0, 0.6f, 0}, {0.9f, 1, 96, 0.5f}, {0, 4, 0.3f, 0.7f}, {0, 0, 1, 1});
    block.mode_b[127].x = 0.0f;
    EXPECT_FALSE(scope_frame(&block, points, 4096).plan.is_conus);
}

// The mapped directrices: which mapping, the window of points, the scaling of
// a quiet signal, rulings and beads.
TEST(ScopePlan, ConusRulingsAndBeads) {
    const auto loud = wandering_points(0.8f);
    // The same parameters as in the blocks below, in the form the conus functions take. The two
    // must stay in step, because the expected curves are built from this record and the plan's
    // curve from the block.
    const conus::ConusParams record{0.0f, 0.0f, 0.0f, 4.0f, 0.9f, 1.2f, 96.7f, 1.5f, 0.3f, 0.7f, 1.0f, 1.0f, 0.0f,
                                    0.0f, 0.0f, 0.0f, 0.0f};
    const auto last = [&](std::size_t n) {
        return std::span<const float>(loud).subspan(3 * (SCOPE_POINTS - n), 3 * n);
    };
    params::VisualSettings settings;
    settings.lissajous_thickness = 0.3f;
    struct Mapping {
        // The lane is rounded, not truncated: 0.4 gives the chart, while 0.5 and 1.4 both give the
        // sphere.
        float lane;
        bool sphere;
    };
    for (const Mapping m : {Mapping{0.4f, false}, Mapping{0.5f, true}, Mapping{1.4f, true}}) {
        conus::ConusParams r = record;
        r.mapping = m.lane;
        const auto block = conus_block({0, 0.0f, m.lane, 0}, {0.9f, 1.2f, 96.7f, 1.5f}, {0, 4.0f, 0.3f, 0.7f},
                                       {0, 0, 1.0f, 1.0f});
        const ScopeFrame f = scope_frame(&block, loud, 1000, settings);
        std::vector<float> expected;
        // The curves are compared unscaled, because a signal this loud is above the 0.05 magnitude
        // under which the plan shrinks them.
        m.sphere ? conus::fill_directrix_sphere(expected, last(1000), r)
                 : conus::fill_directrix_chart(expected, last(1000), r);
        EXPECT_TRUE(f.plan.is_conus);
        EXPECT_EQ(f.vertices, expected) << m.lane;
        EXPECT_EQ(f.plan.core_first, 0u);
        EXPECT_EQ(f.plan.core_count, 999u);
        EXPECT_EQ(f.plan.liss[21], 1000.0f);
        EXPECT_EQ(f.plan.liss[23], 0.0f);
        // Rulings: the count truncated, the alpha clamped, the width at least 0.25 texel.
        EXPECT_EQ(f.plan.rulings, 96u);
        EXPECT_EQ(f.plan.conus[19], 1.0f);
        EXPECT_FLOAT_EQ(f.plan.conus[20], 0.25f / 512.0f);
        EXPECT_EQ(f.plan.conus[21], 96.7f);
        EXPECT_EQ(f.plan.conus[22], 1.2f);
        EXPECT_EQ(f.plan.conus[23], 1000.0f);
        // Beads every 4 points of 1000: 250, capped at 24.
        EXPECT_EQ(f.plan.beads, 24u);
        EXPECT_FLOAT_EQ(f.plan.bead[16], 0.55f * 0.2f + 0.45f);
        EXPECT_FLOAT_EQ(f.plan.bead[17], 0.55f * 0.8f + 0.45f);
        EXPECT_FLOAT_EQ(f.plan.bead[18], 0.55f * 1.0f + 0.45f);
        EXPECT_EQ(f.plan.bead[19], 0.85f);
        EXPECT_FLOAT_EQ(f.plan.bead[20], 1.0f / 512.0f);
        EXPECT_EQ(f.plan.bead[21], 24.0f);
        EXPECT_EQ(f.plan.bead[22], 4.0f);
        EXPECT_EQ(f.plan.bead[23], 1000.0f);
    }
    const struct {
        const char* what;
        // The bead count is that of the multiples of the spacing inside the window, 0 included:
        // 1000 points hold 0 and 512, 1025 also hold 1024. A spacing under 4 gives none, and so
        // does a radius, offset plus slope, of no more than 0.001.
        float spacing, offset, slope;
        std::uint32_t count, beads;
    } beads[] = {
        {"512 of 1000", 512.0f, 0.3f, 0.7f, 1000, 2},   {"512 of 1025", 512.0f, 0.3f, 0.7f, 1025, 3},
        {"4 of 4096", 4.0f, 0.3f, 0.7f, 4096, 24},      {"closer than 4", 3.9f, 0.3f, 0.7f, 4096, 0},
        {"radius 0.001", 512.0f, 0.0005f, 0.0005f, 4096, 0}, {"radius above 0.001", 512.0f, 0.0006f, 0.0005f, 4096, 8},
    };
    for (const auto& c : beads) {
        const auto block = conus_block({0, 0.0f, 0.5f, 0}, {0.9f, 1, 8, 0.5f}, {0, c.spacing, c.offset, c.slope},
                                       {0, 0, 1, 1});
        EXPECT_EQ(scope_frame(&block, loud, c.count).plan.beads, c.beads) << c.what;
    }
    // A silent scope: no rulings, no beads, the curve shrunk to its centre.
    const std::vector<float> silent(3 * SCOPE_POINTS, 0.0f);
    const auto block = conus_block({0, 0.0f, 0.0f, 0}, {0.9f, 1, 96, 0.5f}, {0, 4, 0.3f, 0.7f}, {0, 0, 1, 1});
    const ScopeFrame quiet = scope_frame(&block, silent, 4096);
    EXPECT_EQ(quiet.plan.rulings, 0u);
    EXPECT_EQ(quiet.plan.conus[21], 0.0f);
    EXPECT_EQ(quiet.plan.beads, 0u);
    ASSERT_EQ(quiet.vertices.size(), 3u * SCOPE_POINTS);
    // An exact comparison also catches NaN, which dividing by the magnitude of a silent signal
    // would produce.
    for (const float v : quiet.vertices) ASSERT_EQ(v, 0.0f);
    // A quiet one (magnitude 0.02): scaled by amp / 0.05.
    std::vector<float> faint(3 * SCOPE_POINTS, 0.0f);
    // Only x is set, so the magnitude is 0.02 at each point and the scale 0.02 / 0.05 = 0.4, the
    // factor in the comparison below.
    for (std::size_t i = 0; i < SCOPE_POINTS; ++i) faint[3 * i] = 0.02f;
    conus::ConusParams r = record;
    r.ruling_count = 96.0f;
    r.ruling_alpha = 0.5f;
    r.span = 4.0f;
    std::vector<float> unscaled;
    conus::fill_directrix_chart(unscaled, faint, r);
    const ScopeFrame dim = scope_frame(&block, faint, 4096);
    ASSERT_EQ(dim.vertices.size(), unscaled.size());
    for (std::size_t i = 0; i < unscaled.size(); ++i) EXPECT_FLOAT_EQ(dim.vertices[i], unscaled[i] * 0.4f) << i;
}

// The free directrix: the spiral of 4096 vertices, shrunk by sqrt(amp / 0.3)
// and rippled by the mono signal.
TEST(ScopePlan, FreeDirectrixScalesAndRipples) {
    std::vector<float> points(3 * SCOPE_POINTS, 0.0f);
    for (std::size_t i = 0; i < SCOPE_POINTS; ++i) points[3 * i] = 0.075f;  // amp 0.075: sqrt(0.25)
    const conus::ConusParams spiral{1.0f, 3.0f, 0.25f, 2.0f * std::numbers::pi_v<float>, 0.9f, 1, 8, 0.5f,
                                    0.3f, 0.7f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> curve;
    conus::fill_directrix(curve, SCOPE_POINTS, spiral);
    const struct {
        const char* what;
        // Under 4 the ripple is off, whatever the signal. At 4 a vertex is scaled by 1 + 0.18 x
        // mono; mono is the mean of the first two channels, (0.075 + 0) / 2 = 0.0375, and the same
        // at all points, so one factor serves the whole curve.
        float ripples, factor;
    } cases[] = {{"no ripple", 0.0f, 0.5f}, {"three ripples", 3.9f, 0.5f},
                 {"four ripples", 4.0f, 0.5f * (1.0f + 0.18f * 0.0375f)}};
    for (const auto& c : cases) {
        conus::ConusParams r = spiral;
        r.polar_gain = c.ripples;
        std::vector<float> expected;
        conus::fill_directrix(expected, SCOPE_POINTS, r);
        const auto block = conus_block({0, 1.0f, 3.0f, 0.25f}, {0.9f, 1, 8, 0.5f},
                                       {0, 2.0f * std::numbers::pi_v<float>, 0.3f, 0.7f}, {0, 0, 1.0f, c.ripples});
        // The window is 100 points, yet the plan has 4096 vertices: the free curve comes from the
        // parameters, and the signal only scales it.
        const ScopeFrame f = scope_frame(&block, points, 100);
        ASSERT_EQ(f.vertices.size(), expected.size()) << c.what;
        for (std::size_t i = 0; i < expected.size(); i += 97) {
            EXPECT_NEAR(f.vertices[i], expected[i] * c.factor, 1e-6f) << c.what << " " << i;
        }
        EXPECT_EQ(f.plan.liss[21], 4096.0f);
        EXPECT_EQ(f.plan.core_count, 4095u);
        EXPECT_EQ(f.plan.beads, 0u) << "no beads on the free directrix";
        EXPECT_EQ(f.plan.rulings, 8u);
    }
}

// ---- Plate and liquid frames ----------------------------------------------

// A GPU state that keeps every plan it is given; its maps finish at once.
struct Recorded {
    struct Plate {
        PlateLiquidPlan plan;
        cymatics::FieldUniforms uniforms;
        std::size_t reseeded = 0;  // grains in a fresh layout, 0 without one
    };
    std::vector<Plate> plates;
    std::vector<ScopePlan> scopes;
};

class RecordingState final : public GpuState {
public:
    RecordingState(std::shared_ptr<Recorded> out, std::uint32_t size) : out_(std::move(out)), size_(size) {}
    std::uint32_t size() const override { return size_; }
    const AdapterSummary& adapter() const override { return summary_; }
    void begin_frame() override {}
    void encode_plate_liquid(const PlateLiquidPlan& plan) override {
        Recorded::Plate p{plan, {}, plan.reseed ? plan.reseed->size() : 0};
        EXPECT_EQ(plan.uniforms.size(), sizeof p.uniforms);
        std::memcpy(static_cast<void*>(&p.uniforms), plan.uniforms.data(), sizeof p.uniforms);
        // These refer to memory outside the plan, which may change or go after the call, so the
        // kept copy drops them; the number of grains in the layout was read out just before.
        p.plan.uniforms = {};
        p.plan.reseed = nullptr;
        p.plan.field_modes = nullptr;
        out_->plates.push_back(p);
    }
    void encode_scope(const ScopePlan& plan) override {
        out_->scopes.push_back(plan);
        out_->scopes.back().points = {};
    }
    void submit(std::optional<int>) override {}
    void map_staging(int, std::shared_ptr<MapChannel> channel) override {
        channel->outcome = MapChannel::Outcome::success;
    }
    void poll(bool) override {}
    std::vector<std::uint8_t> read_staging(int) override { return {}; }
    std::optional<SimBuffers> capture_simulation() override { return SimBuffers{}; }
    void restore_simulation(const SimBuffers&) override {}

private:
    std::shared_ptr<Recorded> out_;
    std::uint32_t size_;
    AdapterSummary summary_{"recording", 16384, true};
};

// GoogleTest makes a new fixture for each test, so clock, counter, fill and seeding start over
// there and carry on from frame to frame within one test.
struct FramePlans : ::testing::Test {
    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
    GpuRenderer renderer{[this](std::uint32_t size) -> std::expected<std::unique_ptr<GpuState>, std::string> {
                             return std::make_unique<RecordingState>(recorded, size);
                         },
                         [] { return std::chrono::steady_clock::now(); }};
    params::VisualSettings settings;

    void SetUp() override { renderer.ensure_initialized_at(512); }

    // Returns a reference into the vector of plates, which may move its elements when it grows, so
    // read the result before the next plate or liquid frame. The size check makes sure that back()
    // is this frame's plan and that a frame encodes exactly one.
    const Recorded::Plate& frame(const cymatics::FieldUniforms& u) {
        FrameInputs inputs;
        inputs.uniforms = &u;
        inputs.settings = &settings;
        const std::size_t before = recorded->plates.size();
        EXPECT_TRUE(renderer.render_frame(inputs));
        EXPECT_EQ(recorded->plates.size(), before + 1);
        return recorded->plates.back();
    }
    // World 1 makes this a scope frame. No points or uniforms are given, as the callers look only
    // at the trail flag and at what the frame leaves alone in the renderer.
    const ScopePlan& scope() {
        FrameInputs inputs;
        inputs.world = 1;
        inputs.settings = &settings;
        EXPECT_TRUE(renderer.render_frame(inputs));
        return recorded->scopes.back();
    }
};

cymatics::FieldUniforms plate_block(float time, std::uint32_t shape = cymatics::SHAPE_SQUARE) {
    cymatics::FieldUniforms u{};
    u.shape = shape;
    u.substance = cymatics::SUBSTANCE_PLATE;
    u.time = time;
    u.rot_cos = 1.0f;
    u.rot_fit = 1.0f;
    u.aspect_y = 1.0f;
    u.grain_jitter = 0.5f;
    return u;
}

cymatics::FieldUniforms liquid_block(float time, float flags = 0.0f, std::uint32_t shape = cymatics::SHAPE_CIRCLE) {
    cymatics::FieldUniforms u = plate_block(time, shape);
    u.substance = cymatics::SUBSTANCE_LIQUID;
    // The flags are bits stored as a float: 1 is Figura, 2 legacy, the next three bits the pattern
    // number, and 128 and 256 the quality. Pattern 5 is therefore 5 x 4 = 20.
    u.sh_flags = flags;
    u.sh_arg = 10.0f;
    u.excitation = 0.5f;
    u.drive_gain = 0.0085f;
    return u;
}

// dt from the input clock: 1/60 without a usable earlier time, else the
// difference clamped to [1/240, 1/30]; the scope frames keep the clock still.
TEST_F(FramePlans, TimeStepFollowsTheInputClock) {
    const struct {
        float input;
        float dt;
        // A scope frame goes in between to show that it moves neither the clock nor the counter:
        // the plate frame after it still measures from 5.0101 and, a second later, gets the upper
        // limit of 1/30.
        bool scope_before;
    } steps[] = {
        {5.0f, 1.0f / 60.0f, false},      // first frame
        {5.01f, 0.01f, false},            //
        {5.0101f, 1.0f / 240.0f, false},  // too short
        {6.0101f, 1.0f / 30.0f, true},    // a second later, after a scope frame
        {5.5f, 1.0f / 60.0f, false},      // back in time
        {5.5f, 1.0f / 60.0f, false},      // standing still
        {NaN, 1.0f / 60.0f, false},       //
        {5.6f, 1.0f / 60.0f, false},      // after a NaN there is no earlier time
        {5.625f, 0.025f, false},
    };
    float clock = 0.0f;
    std::uint32_t counter = 0;
    for (const auto& s : steps) {
        if (s.scope_before) scope();
        const auto& f = frame(plate_block(s.input));
        clock += s.dt;
        // The GPU gets the sum of the steps, not the input time, so its clock goes on by 1/60 even
        // where the input goes back from 6.0101 to 5.5.
        EXPECT_NEAR(f.uniforms.time, clock, 2e-6f) << s.input;
        EXPECT_EQ(f.uniforms.frame, counter++) << s.input;
    }
    EXPECT_EQ(renderer.frame_counter, counter);
    EXPECT_NEAR(renderer.renderer_time, clock, 2e-6f);
}

// Substep counts scale with the quality and the elapsed time; the liquid
// flags choose which solvers run.
TEST_F(FramePlans, LiquidSubstepsByFlags) {
    const struct {
        const char* what;
        // Rounded to a whole number before the bits are read: 23.5 becomes 24, pattern 6. As 23 it
        // would have the Figura bit set and run no pattern substeps.
        float flags;
        // At the first frame's 1/60 s the base is 6 pattern steps of two substeps each and 3
        // liquid substeps. Quality 1 multiplies by 1.5, giving 18 and 4.5 cut to 4; quality 2
        // doubles to 24 and 6. Figura and patterns 2 and 5 run no pattern substeps, and legacy
        // ignores the quality.
        std::uint32_t pattern, liquid;
        bool legacy;
    } cases[] = {
        {"next, Faraday", 0, 12, 3, false},
        {"quality 1", 128, 18, 4, false},
        {"quality 2", 256, 24, 6, false},
        {"quality 3 as 0", 384, 12, 3, false},
        {"Figura", 1, 0, 3, false},
        {"legacy", 2, 12, 3, true},
        {"legacy, quality 2", 258, 12, 3, true},
        {"pattern 2", 8, 0, 3, false},
        {"pattern 5", 20, 0, 3, false},
        {"pattern 6", 24, 12, 3, false},
        {"pattern 7", 28, 12, 3, false},
        {"23.5 rounds to 24", 23.5f, 12, 3, false},
        {"negative as 0", -7.0f, 12, 3, false},
        {"huge saturates: every bit", 1e30f, 0, 3, true},
    };
    for (const auto& c : cases) {
        GpuRenderer fresh{[this](std::uint32_t size) -> std::expected<std::unique_ptr<GpuState>, std::string> {
                              return std::make_unique<RecordingState>(recorded, size);
                          },
                          [] { return std::chrono::steady_clock::now(); }};
        fresh.ensure_initialized_at(512);
        const cymatics::FieldUniforms u = liquid_block(0.0f, c.flags);
        FrameInputs inputs;
        inputs.uniforms = &u;
        ASSERT_TRUE(fresh.render_frame(inputs)) << c.what;
        const PlateLiquidPlan& plan = recorded->plates.back().plan;
        EXPECT_FALSE(plan.sand) << c.what;
        EXPECT_TRUE(plan.liquid_reset) << c.what;
        EXPECT_EQ(plan.pattern_substeps, c.pattern) << c.what;
        EXPECT_EQ(plan.liquid_substeps, c.liquid) << c.what;
        EXPECT_EQ(plan.legacy, c.legacy) << c.what;
        EXPECT_EQ(plan.liquid_first_index, 0u) << c.what;
        // The set used for shading goes round in threes with the substeps run since the reset: 3
        // substeps give 4 % 3 = 1, 4 give 2.
        EXPECT_EQ(plan.shade_set, (c.liquid + 1) % 3) << c.what;
    }
}

// Fractions of a substep carry to the next frame; a reset drops them.
TEST_F(FramePlans, LiquidSubstepsCarryTheirFractions) {
    // Frames 1/32 s apart: 11.25 pattern and 5.625 liquid substeps each.
    const struct {
        float time;
        std::uint32_t shape;
        // Time steps of 1/32 are exact in binary, so the carries can be followed without error. In
        // the third row 0.25 + 11.25 = 11.5 runs 11 pattern steps, two substeps each, so 22; 0.625
        // + 5.625 = 6.25 runs 6 liquid substeps. first is the running total since the reset: 3 + 5
        // = 8.
        std::uint32_t pattern, liquid, first;
        bool reset;
    } steps[] = {
        {0.0f, 0, 12, 3, 0, true},            // 1/60 s
        {1.0f / 32.0f, 0, 22, 5, 3, false},   // carries 0.25 and 0.625
        {2.0f / 32.0f, 0, 22, 6, 8, false},   // 0.5 and 0.25
        {3.0f / 32.0f, 0, 22, 5, 14, false},  // 0.75 and 0.875
        {4.0f / 32.0f, 1, 22, 5, 0, true},    // a new vessel: carries dropped (else 24 and 6)
        {5.0f / 32.0f, 1, 22, 6, 5, false},   // 0.5 and 0.25
        {6.0f / 32.0f, 1, 22, 5, 11, false},  // 0.75 and 0.875
        {7.0f / 32.0f, 1, 24, 6, 16, false},  // 0 and 0.5
    };
    for (const auto& s : steps) {
        const auto& f = frame(liquid_block(s.time, 0.0f, s.shape));
        EXPECT_EQ(f.plan.pattern_substeps, s.pattern) << s.time;
        EXPECT_EQ(f.plan.liquid_substeps, s.liquid) << s.time;
        EXPECT_EQ(f.plan.liquid_first_index, s.first) << s.time;
        EXPECT_EQ(f.plan.liquid_reset, s.reset) << s.time;
        EXPECT_EQ(f.plan.shade_set, (s.first + s.liquid + 1) % 3) << s.time;
    }
    // Legacy runs a fixed count whatever the step.
    const auto& legacy = frame(liquid_block(8.0f / 32.0f, 2.0f, 1));
    EXPECT_TRUE(legacy.plan.liquid_reset) << "the approach is a reset key bit";
    EXPECT_EQ(legacy.plan.pattern_substeps, 12u);
    EXPECT_EQ(legacy.plan.liquid_substeps, 3u);
    const auto& later = frame(liquid_block(9.0f / 32.0f, 2.0f, 1));
    EXPECT_EQ(later.plan.pattern_substeps, 12u);
    EXPECT_EQ(later.plan.liquid_substeps, 3u);
}

// A reset fades the drive in over 0.8333 s from zero and lets sh_arg jump;
// afterwards sh_arg moves 8 % of the way a frame and the rest travels as the gap.
TEST_F(FramePlans, LiquidResetFadesInAndSmoothsThePatternScale) {
    const auto& first = frame(liquid_block(0.0f));
    EXPECT_TRUE(first.plan.liquid_reset);
    EXPECT_EQ(first.uniforms.excitation, 0.0f);
    EXPECT_EQ(first.uniforms.drive_gain, 0.0f);
    EXPECT_EQ(first.uniforms.sh_arg, 10.0f);
    // For a liquid the rot_delta pair has another job: the sine field carries what is left of the
    // way to the new sh_arg, 0 after a jump, and the cosine field is 1 here.
    EXPECT_EQ(first.uniforms.rot_delta_cos, 1.0f);
    EXPECT_EQ(first.uniforms.rot_delta_sin, 0.0f);
    // Smoothing towards a new target.
    cymatics::FieldUniforms u = liquid_block(1.0f / 32.0f);
    u.sh_arg = 20.0f;
    const auto& second = frame(u);
    EXPECT_FALSE(second.plan.liquid_reset);
    // 10 + 0.08 x (20 - 10) = 10.8, which leaves a gap of 9.2; the next frame adds 0.08 x 9.2 =
    // 0.736 and reaches 11.536.
    EXPECT_FLOAT_EQ(second.uniforms.sh_arg, 10.8f);
    EXPECT_FLOAT_EQ(second.uniforms.rot_delta_sin, 9.2f);
    EXPECT_EQ(second.uniforms.rot_delta_cos, 1.0f);
    EXPECT_NEAR(second.uniforms.excitation, 0.5f * 0.0041132813f, 1e-7f) << "a = 0.0375 after 1/32 s";
    u.time = 2.0f / 32.0f;
    EXPECT_FLOAT_EQ(frame(u).uniforms.sh_arg, 11.536f);
    // Fade (3 - 2a) a^2 with a = clock / 0.8333: clock 0.25 gives 0.216, 0.5 gives 0.648, past 0.8333 one.
    const struct {
        // The reset frame stands at clock 0, so frame k is at k / 32 s. Frame 26 is at 0.8125 s,
        // just before the end of the fade, and frame 27 at 0.84375 s, just after it.
        int frame;
        float fade;
    } fades[] = {{8, 0.216f}, {16, 0.648f}, {26, 0.99815625f}, {27, 1.0f}, {40, 1.0f}};
    // Starts at 3 because frames 0 to 2 were rendered above, and no frame may be left out: a gap
    // of more than 1/30 s would be shortened and put the fade behind.
    for (int k = 3; k <= 40; ++k) {
        u.time = static_cast<float>(k) / 32.0f;
        const auto& f = frame(u);
        for (const auto& c : fades) {
            if (c.frame != k) continue;
            EXPECT_NEAR(f.uniforms.excitation, 0.5f * c.fade, 1e-6f) << k;
            EXPECT_NEAR(f.uniforms.drive_gain, 0.0085f * c.fade, 1e-7f) << k;
        }
    }
    // The reset key is the vessel and the low five flag bits; quality and intent are not part of it.
    const struct {
        const char* what;
        float flags;
        std::uint32_t shape;
        // Whether the row resets against the row before it, not against the first: 9 sets Figura
        // and pattern 2, and repeating vessel 3 with 9 in the last row changes nothing.
        bool reset;
    } keys[] = {{"same", 0, 0, false},          {"quality", 128, 0, false}, {"intent", 512 + 128, 0, false},
                {"optics", 32 + 640, 0, false}, {"Figura", 1, 0, true},     {"pattern", 9, 0, true},
                {"vessel", 9, 3, true},         {"back to the same", 9, 3, false}};
    float t = 2.0f;
    for (const auto& c : keys) {
        t += 1.0f / 32.0f;
        const auto& f = frame(liquid_block(t, c.flags, c.shape));
        EXPECT_EQ(f.plan.liquid_reset, c.reset) << c.what;
        if (c.reset) {
            EXPECT_EQ(f.uniforms.excitation, 0.0f) << c.what;
        }
    }
}

// Grain fill: 3 % of the way to the target a frame; the target from the
// jitter and the sand amount; at least one grain, at most all.
TEST_F(FramePlans, SandFillsTowardsItsTarget) {
    const struct {
        const char* what;
        // The target is (0.4 + 0.6 x j) times the sand amount, with j = (jitter - 0.5) / 1.5 held
        // to 0 to 1 and the amount to 0.5 to 1.5. For the low partial row it is 0.4, so the fill
        // goes to 0.6 + 0.03 x (0.4 - 0.6) = 0.594, and 0.594 of 400000 grains is 237600.
        float fill_before, sand_amount, grain_jitter;
        std::uint32_t grains;
    } cases[] = {
        {"settled at 0.2", 0.2f, 0.0f, 0.0f, 80000},
        {"low partial", 0.6f, 1.0f, 0.5f, 237600},      // target 0.4
        {"jitter below 0.5", 0.6f, 1.0f, 0.2f, 237600}, // j clamped to 0
        {"mid partial", 0.6f, 1.0f, 1.25f, 241200},     // j 0.5, target 0.7
        {"high partial", 0.6f, 1.0f, 2.0f, 244800},     // target 1
        {"beyond the top", 0.6f, 1.0f, 3.5f, 244800},   // j above 1: k = 1
        {"sand amount clamped up", 0.6f, 0.1f, 0.5f, 235200},
        {"sand amount clamped down", 0.6f, 9.0f, 0.5f, 240000},  // 1.5 x 0.4: at the target
        {"full", 1.0f, 1.5f, 2.0f, 400000},
        {"more than full", 5.0f, 1.0f, 2.0f, 400000},
        {"nothing left", -1.0f, 1.0f, 0.5f, 1},
    };
    for (const auto& c : cases) {
        renderer.sand_fill = c.fill_before;
        settings.sand_amount = c.sand_amount;
        cymatics::FieldUniforms u = plate_block(0.0f);
        u.grain_jitter = c.grain_jitter;
        const auto& f = frame(u);
        EXPECT_TRUE(f.plan.sand) << c.what;
        EXPECT_TRUE(f.plan.sand_update) << c.what;
        EXPECT_NEAR(static_cast<double>(f.plan.grains), c.grains, 1.0) << c.what;
    }
}

// A fresh layout on the first sand frame and on a change of shape or
// substance, or when asked for; the bench's turn since the previous frame.
TEST_F(FramePlans, SandReseedsOnlyWhenThePlateChanges) {
    cymatics::FieldUniforms u = plate_block(0.0f);
    const float deg = std::numbers::pi_v<float> / 180.0f;
    u.rot_cos = std::cos(30.0f * deg);
    u.rot_sin = std::sin(30.0f * deg);
    const auto& first = frame(u);
    EXPECT_EQ(first.reseeded, PARTICLE_COUNT);
    // There is no earlier frame to turn from, so the delta is the identity although the plate
    // itself stands at 30 degrees.
    EXPECT_NEAR(first.uniforms.rot_delta_cos, 1.0f, 1e-6f);
    EXPECT_NEAR(first.uniforms.rot_delta_sin, 0.0f, 1e-6f);
    u.rot_cos = std::cos(75.0f * deg);
    u.rot_sin = std::sin(75.0f * deg);
    const auto& turned = frame(u);
    EXPECT_EQ(turned.reseeded, 0u);
    EXPECT_NEAR(turned.uniforms.rot_delta_cos, std::cos(45.0f * deg), 1e-6f);
    EXPECT_NEAR(turned.uniforms.rot_delta_sin, std::sin(45.0f * deg), 1e-6f);
    EXPECT_EQ(renderer.reseed_count, 1u);
    const struct {
        const char* what;
        cymatics::FieldUniforms block;
        bool clear_seeded;
        // The liquid frame itself lays out no grains, but it makes the next plate frame a change
        // of substance, so the same circle is seeded again.
        std::size_t reseeded;
    } steps[] = {
        {"same plate", plate_block(0.0f), false, 0},
        {"another shape", plate_block(0.0f, cymatics::SHAPE_CIRCLE), false, PARTICLE_COUNT},
        {"same again", plate_block(0.0f, cymatics::SHAPE_CIRCLE), false, 0},
        {"asked for", plate_block(0.0f, cymatics::SHAPE_CIRCLE), true, PARTICLE_COUNT},
        {"a liquid", liquid_block(0.0f), false, 0},
        {"the plate after the liquid", plate_block(0.0f, cymatics::SHAPE_CIRCLE), false, PARTICLE_COUNT},
    };
    std::uint64_t reseeds = 1;
    for (const auto& s : steps) {
        if (s.clear_seeded) renderer.grains_seeded = false;
        EXPECT_EQ(frame(s.block).reseeded, s.reseeded) << s.what;
        if (s.reseeded > 0) ++reseeds;
        EXPECT_EQ(renderer.reseed_count, reseeds) << s.what;
    }
}

// The shading grain block and the dispatch size by output size.
TEST(FramePlanSizes, ShadingBlockAndTilesBySize) {
    const struct {
        // A tile covers 16 x 16 pixels, counted up: 1000 / 16 = 62.5 needs 63, the same as 1008.
        std::uint32_t size, tiles;
        // The shading has two settings, with the switch between 1008 and 1024. From 1024 on the
        // fourth value, scale, is size / 512, so 1536 gives 3; in the smaller sizes it is 1 and
        // the second, third and fifth values are 0.
        GrainUniforms block;
    } cases[] = {
        {512, 32, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.4f, 0.0f, 0.0f}},
        {1008, 63, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.4f, 0.0f, 0.0f}},
        // Off the multiples of 16 the last, partial tiles are shaded too.
        {1000, 63, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.4f, 0.0f, 0.0f}},
        {1024, 64, {1.4f, 0.45f, 0.6f, 2.0f, 0.6f, 0.4f, 0.0f, 0.0f}},
        {2048, 128, {1.4f, 0.45f, 0.6f, 4.0f, 0.6f, 0.4f, 0.0f, 0.0f}},
        {1536, 96, {1.4f, 0.45f, 0.6f, 3.0f, 0.6f, 0.4f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        auto recorded = std::make_shared<Recorded>();
        GpuRenderer renderer{[&](std::uint32_t size) -> std::expected<std::unique_ptr<GpuState>, std::string> {
                                 return std::make_unique<RecordingState>(recorded, size);
                             },
                             [] { return std::chrono::steady_clock::now(); }};
        renderer.ensure_initialized_at(c.size);
        const cymatics::FieldUniforms u = plate_block(0.0f);
        FrameInputs inputs;
        inputs.uniforms = &u;
        ASSERT_TRUE(renderer.render_frame(inputs));
        const PlateLiquidPlan& plan = recorded->plates.back().plan;
        EXPECT_EQ(plan.output_tiles, c.tiles) << c.size;
        const GrainUniforms& g = plan.shading;
        EXPECT_EQ(std::tie(g.grow, g.soft, g.round, g.scale, g.relief_fine, g.glint_size, g.p0, g.p1),
                  std::tie(c.block.grow, c.block.soft, c.block.round, c.block.scale, c.block.relief_fine,
                           c.block.glint_size, c.block.p0, c.block.p1))
            << c.size;
    }
}

// Keep versus clear: the trail fades over the previous picture only after a
// scope frame; a plate frame in between starts it clean again.
TEST_F(FramePlans, APlateFrameStartsTheTrailClean) {
    settings.lissajous_persistence = 0.5f;
    EXPECT_FALSE(scope().keep) << "the first scope frame clears";
    EXPECT_TRUE(scope().keep);
    const float clock = renderer.renderer_time;
    EXPECT_EQ(renderer.frame_counter, 0u) << "scope frames keep the plate's clock and counter";
    frame(plate_block(0.0f));
    EXPECT_GT(renderer.renderer_time, clock);
    EXPECT_FALSE(scope().keep);
    EXPECT_TRUE(scope().keep);
    settings.lissajous_persistence = 0.001f;
    // The previous frame was a scope frame, so only the persistence, now at the limit of 0.001 and
    // not above it, stops the trail.
    EXPECT_FALSE(scope().keep);
}

// A photo of a captured state stands the simulation still: no time, no
// substeps, no sand update, no smoothing; the shading passes still run.
TEST_F(FramePlans, AFrozenPhotoStandsTheSimulationStill) {
    cymatics::FieldUniforms u = liquid_block(0.0f);
    frame(u);
    u.time = 1.0f / 32.0f;
    // The target is 20 while the smoothed value stands at 10.8 after this frame, so a photo that
    // went on smoothing would show 11.536.
    u.sh_arg = 20.0f;
    frame(u);
    const auto state = renderer.capture_sim_state();
    ASSERT_TRUE(state);
    const std::size_t before = recorded->plates.size();
    FrameInputs inputs;
    u.time = 2.0f / 32.0f;
    inputs.uniforms = &u;
    ASSERT_TRUE(renderer.render_photo_at(1024, 3, &*state, inputs));
    // The second argument is a number of frames, and each of them makes a plan of its own; all
    // three must stand still, not just the first.
    ASSERT_EQ(recorded->plates.size(), before + 3);
    for (std::size_t i = before; i < recorded->plates.size(); ++i) {
        const auto& f = recorded->plates[i];
        EXPECT_EQ(f.plan.pattern_substeps, 0u);
        EXPECT_EQ(f.plan.liquid_substeps, 0u);
        EXPECT_FALSE(f.plan.liquid_reset);
        EXPECT_EQ(f.uniforms.time, state->renderer_time);
        EXPECT_FLOAT_EQ(f.uniforms.sh_arg, 10.8f);
        EXPECT_EQ(f.plan.output_tiles, 64u);
    }
    // Sand: the fill and the grains stand still too.
    renderer.sand_fill = 0.3f;
    // This frame moves the fill from 0.3 towards 0.4, to 0.303, so the captured fill is still on
    // its way and a further step in the photo would change the grain count.
    frame(plate_block(0.0f));
    const auto sand = renderer.capture_sim_state();
    ASSERT_TRUE(sand);
    const cymatics::FieldUniforms p = plate_block(1.0f);
    inputs.uniforms = &p;
    const std::size_t sand_before = recorded->plates.size();
    ASSERT_TRUE(renderer.render_photo_at(512, 2, &*sand, inputs));
    for (std::size_t i = sand_before; i < recorded->plates.size(); ++i) {
        EXPECT_FALSE(recorded->plates[i].plan.sand_update);
        EXPECT_EQ(recorded->plates[i].plan.grains, static_cast<std::uint32_t>(sand->sand_fill * PARTICLE_COUNT));
    }
}

}  // namespace
}  // namespace renderer
