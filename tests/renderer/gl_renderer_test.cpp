// The renderer on Mesa's EGL (llvmpipe headless): each world drawn into a PNG
// artefact and checked for what it must show, seeded grains, and photos of a
// captured simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <cmath>
#include <numbers>

#include "cymatics/field_inputs.h"
#include "cymatics/field_synthesis.h"
#include "liquid_next/liquid_next.h"
#include "gl_required.h"
#include "png_writer.h"
#include "renderer/adapter.h"
#include "renderer/gpu_renderer.h"
#include "support/fake_sysfs.h"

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
    // A low partial: the least jitter, so the fill settles at 0.2 with half the sand.
    u.grain_jitter = 0.5f;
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
        if (!renderer.has_state()) TSL2_NO_GL("no OpenGL 4.5 through EGL here");
    }

    std::optional<ReadbackFrame> run(const cymatics::FieldUniforms& u, int frames, std::uint8_t world = 0,
                                     std::uint32_t count = 0, std::span<const float> points = {},
                                     float frame_seconds = 1.0f / 60.0f) {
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
            block.time = static_cast<float>(i) * frame_seconds;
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
    settings.sand_amount = 0.5f;
    const Picture picture = keep(run(chladni_block(2, 3), 120), "field_plate_2_3.png");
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

// A 100 Hz partial in a circular vessel of water, as the physics and the
// liquid engine describe it.
cymatics::FieldUniforms liquid_block(bool figura, float time) {
    cymatics::PhysicalParams params;
    params.liquid = true;
    params.vessel_shape = 0;
    params.engine = figura ? cymatics::LiquidEngine::Figura : cymatics::LiquidEngine::Natura;
    const audio::dsp::Partial partials[] = {{100.0f, 0.8f}};
    cymatics::FieldUniforms u;
    cymatics::build_field_uniforms(u, partials, params, params::VisualSettings{}, 0, time);
    liquid_next::apply_to_uniforms(u, figura, liquid_plateau::LiquidLabState{}, params);
    cymatics::HeldField held;
    cymatics::finish_liquid_frame(u, held, true);
    return u;
}

struct LiquidCase {
    bool figura;
    const char* artefact;
    int frames;
};

void PrintTo(const LiquidCase& c, std::ostream* os) { *os << c.artefact; }

class LiquidWorld : public GlRenderer, public ::testing::WithParamInterface<LiquidCase> {};

TEST_P(LiquidWorld, HundredHertzPartialInACircularVessel) {
    const LiquidCase c = GetParam();
    renderer.wait_for_readback = true;
    // Frames 1/30 s apart, the longest step the renderer takes, so that the
    // emergent pattern grows out of the seeding noise in few frames.
    const Picture picture = keep(run(liquid_block(c.figura, 0.0f), c.frames, 0, 0, {}, 1.0f / 30.0f), c.artefact);
    ASSERT_FALSE(picture.rgba.empty());
    EXPECT_EQ(picture.at(256, 256)[3], 255) << "opaque liquid";
    EXPECT_EQ(picture.at(0, 0)[3], 0) << "transparent ground past the halo";
    // The surface moves: the liquid is not one flat colour.
    float sum = 0.0f, sum2 = 0.0f;
    int n = 0;
    for (std::uint32_t y = 160; y < 352; y += 2)
        for (std::uint32_t x = 160; x < 352; x += 2) {
            const float l = picture.luma(x, y);
            sum += l;
            sum2 += l * l;
            ++n;
        }
    const float mean = sum / static_cast<float>(n);
    const float deviation = std::sqrt(std::max(sum2 / static_cast<float>(n) - mean * mean, 0.0f));
    EXPECT_GT(deviation, 2.0f) << "mean luma " << mean;
}

INSTANTIATE_TEST_SUITE_P(Engines, LiquidWorld,
                         ::testing::Values(LiquidCase{false, "field_liquid_natura.png", 150},
                                           LiquidCase{true, "field_liquid_figura.png", 30}),
                         [](const auto& test) { return test.param.figura ? "Figura" : "Natura"; });

// A ring of scope points around the origin, the newest last.
std::vector<float> ring_points(float radius) {
    std::vector<float> points(4096 * 3);
    for (std::size_t i = 0; i < 4096; ++i) {
        const float t = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 4095.0f;
        points[3 * i] = radius * std::cos(t);
        points[3 * i + 1] = radius * std::sin(t);
        points[3 * i + 2] = 0.0f;
    }
    return points;
}

// Centre and count of the pixels brighter than the background.
struct Figure {
    double cx = 0, cy = 0;
    int lit = 0;
};
Figure lit_figure(const Picture& picture) {
    Figure f;
    for (std::uint32_t y = 0; y < N; ++y)
        for (std::uint32_t x = 0; x < N; ++x)
            if (picture.luma(x, y) > 60.0f) {
                f.cx += x + 0.5;
                f.cy += y + 0.5;
                ++f.lit;
            }
    if (f.lit > 0) {
        f.cx /= f.lit;
        f.cy /= f.lit;
    }
    return f;
}

TEST_F(GlRenderer, LissajousRingIsCentred) {
    const auto points = ring_points(0.5f);
    const Picture picture = keep(run(base_block(0, 0), 3, 1, 4096, points), "field_lissajous.png");
    ASSERT_FALSE(picture.rgba.empty());
    const Figure f = lit_figure(picture);
    ASSERT_GT(f.lit, 500);
    EXPECT_NEAR(f.cx, 256.0, 2.0);
    EXPECT_NEAR(f.cy, 256.0, 2.0);
    // The ring at radius 0.5 of the half-width: 128 pixels from the centre.
    EXPECT_GT(picture.luma(256 + 128, 256), 60.0f);
    EXPECT_GT(picture.luma(256, 256 - 128), 60.0f);
    EXPECT_LT(picture.luma(256, 256), 60.0f) << "the middle of the ring stays dark";
    EXPECT_EQ(picture.at(256, 256)[3], 255) << "the scope background is opaque";
}

TEST_F(GlRenderer, ConusDrawsRulingsFromAnInjectedBlock) {
    auto u = base_block(0, 0);
    auto tag = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
    // Sphere mapping; 96 rulings at alpha 0.5 reaching to the curve; beads every 512 points.
    u.mode_a[126] = {tag(cymatics::SCOPE_TAG_CONV), 0.0f, 1.0f, 0.0f};
    u.mode_a[127] = {0.8f, 1.0f, 96.0f, 0.5f};
    u.mode_b[126] = {tag(cymatics::SCOPE_TAG_CLEL), 512.0f, 0.3f, 0.7f};
    u.mode_b[127] = {tag(cymatics::SCOPE_TAG_TSL2), 0.0f, 1.0f, 1.0f};
    std::vector<float> points(4096 * 3);
    for (std::size_t i = 0; i < 4096; ++i) {
        const float t = static_cast<float>(i) * 0.0123f;
        points[3 * i] = 0.8f * std::sin(3.0f * t);
        points[3 * i + 1] = 0.8f * std::sin(2.0f * t + 0.4f);
        points[3 * i + 2] = 0.5f * std::cos(5.0f * t);
    }
    const Picture picture = keep(run(u, 3, 2, 4096, points), "field_conus.png");
    ASSERT_FALSE(picture.rgba.empty());
    const Figure f = lit_figure(picture);
    EXPECT_GT(f.lit, 2000) << "the directrix and its rulings";
    // Rulings meet at the apex, the origin: the centre is lit.
    EXPECT_GT(picture.luma(256, 256), 40.0f);
}

TEST(AdapterChoice, TooSmallAdapterIsChosenLoggedAndRefused) {
    const AdapterInfo small{0, "Tiny GPU", AdapterType::IntegratedGpu, "Gl", "Mesa", "4.5", 2048};
    std::vector<std::string> log;
    const auto chosen = pick_adapter(std::span(&small, 1), 4096, std::nullopt, log);
    ASSERT_EQ(chosen, std::optional<std::size_t>(0));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "GPU adapter #0: Tiny GPU (IntegratedGpu, Gl, driver Mesa 4.5) max texture 2048² — troppo piccola "
                      "per il render richiesto");
    EXPECT_EQ(log[1], "GPU adapter scelto: #0 Tiny GPU");
    const auto refused = check_adapter_size(small, 4096);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "requested 4096px exceeds this GPU's max texture side (2048px)");
    EXPECT_EQ(device_summary_line(small, 512),
              "Tesselune GPU: Tiny GPU (IntegratedGpu, Gl) · max texture 2048² · render 512²");
}

TEST(AdapterChoice, DiscreteBeforeIntegratedBeforeCpuAndTheOverrideWins) {
    const std::vector<AdapterInfo> adapters = {
        {0, "llvmpipe", AdapterType::Cpu, "Gl", "Mesa", "4.5", 16384},
        {1, "Small discrete", AdapterType::DiscreteGpu, "Gl", "X", "1", 2048},
        {2, "Integrated", AdapterType::IntegratedGpu, "Gl", "Y", "1", 8192},
        {3, "Big discrete", AdapterType::DiscreteGpu, "Gl", "Z", "1", 16384},
    };
    std::vector<std::string> log;
    EXPECT_EQ(pick_adapter(adapters, 4096, std::nullopt, log), std::optional<std::size_t>(3))
        << "the first large-enough discrete one";
    log.clear();
    EXPECT_EQ(pick_adapter(adapters, 16384, std::nullopt, log), std::optional<std::size_t>(3));
    log.clear();
    const std::vector<AdapterInfo> no_discrete(adapters.begin(), adapters.begin() + 3);
    EXPECT_EQ(pick_adapter(no_discrete, 4096, std::nullopt, log), std::optional<std::size_t>(2));
    log.clear();
    EXPECT_EQ(pick_adapter(adapters, 512, std::string("llvm"), log), std::optional<std::size_t>(0));
    EXPECT_TRUE(log.empty()) << "an override writes no lines";
    EXPECT_EQ(pick_adapter({}, 512, std::nullopt, log), std::nullopt);
}

TEST(AdapterChoice, HardwareGpusAreToldApartByTheirDevice) {
    struct Case {
        const char* name;
        const char* device_path;
        std::optional<std::string> vendor;
        AdapterType expected;
    };
    const Case cases[] = {
        {"an NVIDIA card behind a bridge", "devices/pci0000:00/0000:00:01.0/0000:01:00.0", "0x10de",
         AdapterType::DiscreteGpu},
        {"an AMD card", "devices/pci0000:00/0000:00:03.1/0000:0a:00.0", "0x1002", AdapterType::DiscreteGpu},
        {"Intel on the root bus", "devices/pci0000:00/0000:00:02.0", "0x8086", AdapterType::IntegratedGpu},
        {"an Intel card", "devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "0x8086", AdapterType::DiscreteGpu},
        {"a virtual machine's display", "devices/pci0000:00/0000:00:02.0", "0x1af4", AdapterType::VirtualGpu},
        {"a system on a chip", "devices/platform/soc/gpu", std::nullopt, AdapterType::IntegratedGpu},
        {"an unreadable vendor", "devices/pci0000:00/0000:00:05.0", "0xzz", AdapterType::Other},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        test_support::FakeSysfs sys("kind" + std::to_string(i));
        sys.plant_drm_node("card1", c.device_path, c.vendor);
        const AdapterType type = drm_adapter_type(sys.root(), "/dev/dri/card1");
        EXPECT_EQ(type, c.expected) << c.name;
        // Only a card is discrete for what the EXPORT page warns about.
        const AdapterInfo info{0, c.name, type, "Gl", "Mesa", "4.5", 16384};
        EXPECT_EQ(adapter_summary(info).not_discrete, c.expected != AdapterType::DiscreteGpu) << c.name;
        if (i == 0) {
            EXPECT_EQ(drm_adapter_type(sys.root(), "/dev/dri/card9"), AdapterType::Other) << "a node sysfs does not know";
            EXPECT_EQ(drm_adapter_type(sys.root(), ""), AdapterType::Other) << "no device file";
        }
    }
}

TEST(AdapterChoice, RealAdapterRefusesASizeAboveItsLimit) {
    GpuRenderer renderer;
    ::testing::internal::CaptureStderr();
    auto made = renderer.try_init(1u << 20);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (made) GTEST_SKIP() << "this adapter takes a million pixels a side";
    if (made.error() == "no suitable GPU adapter found") TSL2_NO_GL("no OpenGL through EGL here");
    EXPECT_EQ(made.error().rfind("requested 1048576px exceeds this GPU's max texture side (", 0), 0u) << made.error();
    EXPECT_NE(err.find("— troppo piccola per il render richiesto"), std::string::npos) << err;
}

TEST_F(GlRenderer, SeededRunsGiveIdenticalParticleBytes) {
    auto particles_after = [&](GpuRenderer& r, std::uint64_t seed) {
        r.seed = seed;
        r.ensure_initialized_at(N);
        FrameInputs inputs;
        cymatics::FieldUniforms u = chladni_block(2, 3);
        inputs.uniforms = &u;
        inputs.settings = &settings;
        for (int i = 0; i < 4; ++i) {
            u.time = static_cast<float>(i) / 60.0f;
            r.render_frame(inputs);
        }
        auto captured = r.capture_sim_state();
        return captured ? captured->buffers.particles : std::vector<std::uint8_t>{};
    };
    GpuRenderer other;
    GpuRenderer third;
    const auto a = particles_after(renderer, 42);
    const auto b = particles_after(other, 42);
    const auto c = particles_after(third, 43);
    ASSERT_EQ(a.size(), PARTICLE_BYTES);
    EXPECT_TRUE(a == b) << "the same seed gives the same grains, step for step";
    EXPECT_FALSE(a == c);
}

// Sand under three fields: the (2, 3) square-plate mode, a polar mode of the
// disc and three Faraday plane waves at 120 degrees (a hexagonal cell field).
struct SplatCase {
    const char* name;
    cymatics::FieldUniforms block;
};

void PrintTo(const SplatCase& c, std::ostream* os) { *os << c.name; }

SplatCase disc_case() {
    cymatics::FieldUniforms u = chladni_block(0, 0);
    u.shape = 0;
    u.mode_a[0] = {9.0f, 2.0f, 1.0f, 3.0f};
    u.mode_b[0] = {0.0f, 0.0f, 0.0f, 0.0f};
    return {"disc_mode_2", u};
}

SplatCase faraday_case() {
    cymatics::FieldUniforms u = chladni_block(0, 0);
    u.shape = 0;
    u.num_modes = 3;
    for (std::size_t i = 0; i < 3; ++i) {
        u.mode_a[i] = {14.0f, 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 3.0f, 1.0f, 3.0f};
        u.mode_b[i] = {2.0f, 0.0f, 0.0f, 0.0f};
    }
    return {"faraday_hexagons", u};
}

// Grains per cell of `cell` x `cell` texels of the 512 grid, from captured
// particles; texels as the physics looks them up.
std::vector<std::uint32_t> settled_cells(const std::vector<std::uint8_t>& bytes, std::uint32_t grains,
                                         std::uint32_t cell) {
    const std::uint32_t side = 512 / cell;
    std::vector<std::uint32_t> cells(std::size_t{side} * side, 0);
    auto texel = [](float x) {
        return static_cast<std::uint32_t>(std::floor(std::clamp(x / 2.0f + 0.5f, 0.0f, 0.999f) * 512.0f));
    };
    for (std::uint32_t i = 0; i < grains; ++i) {
        float pos[2];
        std::memcpy(pos, bytes.data() + std::size_t{i} * sizeof(Particle), sizeof pos);
        ++cells[std::size_t{texel(pos[1]) / cell} * side + texel(pos[0]) / cell];
    }
    return cells;
}

// Share of the grains that lie in different cells in the two layouts (0 to 1).
double moved_share(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::uint32_t grains) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
    return 0.5 * sum / grains;
}

class SplatComparison : public GlRenderer, public ::testing::WithParamInterface<SplatCase> {};

// The same seed settled through the fixed-point splat and through the drawn
// quads it replaced. The density feeds back into the grains' motion, so the
// two runs part grain by grain within a few frames, as two seeds do; what
// must agree is where the sand lies after 40 frames (by then 79 to 89 % of the
// grains have left their seeded cells). Tolerance: at most 20 % of the grains
// in different 4 x 4 texel cells. Two seeds, or the two splats, differ by 14 to
// 17 % here; a splat that lost the density (no pile spreading) by 34 to 40 %.
TEST_P(SplatComparison, SandSettlesWhereTheDrawnQuadsPutIt) {
    const SplatCase c = GetParam();
    constexpr std::uint64_t seed = 5;
    constexpr float fill = 0.05f;
    constexpr std::uint32_t grains = 20000;
    // The grains move on a 512 grid whatever the picture's size: the reference
    // draws a small picture, the fixed-point run the 512 one whose splat the
    // physics shares.
    auto settle = [&](GpuRenderer& r, std::uint32_t size) {
        r.seed = seed;
        r.wait_for_readback = true;
        r.ensure_initialized_at(size);
        FrameInputs inputs;
        cymatics::FieldUniforms u = c.block;
        inputs.uniforms = &u;
        inputs.settings = &settings;
        for (int i = 0; i < 40; ++i) {
            r.sand_fill = fill;
            u.time = static_cast<float>(i) / 60.0f;
            r.render_frame(inputs);
        }
        auto captured = r.capture_sim_state();
        return captured ? captured->buffers.particles : std::vector<std::uint8_t>{};
    };
    GpuRenderer drawn([](std::uint32_t size) { return make_gl_state(size, SandSplat::raster); },
                      [] { return std::chrono::steady_clock::now(); });
    const auto fixed_point = settle(renderer, N);
    const auto quads = settle(drawn, 128);
    ASSERT_EQ(fixed_point.size(), PARTICLE_BYTES);
    ASSERT_EQ(quads.size(), PARTICLE_BYTES);
    const auto seeded = GpuRenderer::seed_grains(seed + renderer.reseed_count, c.block);
    std::vector<std::uint8_t> seeded_bytes(seeded.size() * sizeof(Particle));
    std::memcpy(seeded_bytes.data(), seeded.data(), seeded_bytes.size());

    const auto ours = settled_cells(fixed_point, grains, 4);
    const auto theirs = settled_cells(quads, grains, 4);
    EXPECT_GT(moved_share(theirs, settled_cells(seeded_bytes, grains, 4), grains), 0.5)
        << "the sand has left its seeded layout";
    EXPECT_LT(moved_share(ours, theirs, grains), 0.20);
}

INSTANTIATE_TEST_SUITE_P(Fields, SplatComparison,
                         ::testing::Values(SplatCase{"plate_2_3", chladni_block(2, 3)}, disc_case(), faraday_case()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(GlRenderer, CapturedStateRestoredRendersTheSamePhoto) {
    FrameInputs inputs;
    cymatics::FieldUniforms u = chladni_block(2, 3);
    inputs.uniforms = &u;
    inputs.settings = &settings;
    for (int i = 0; i < 10; ++i) {
        u.time = static_cast<float>(i) / 60.0f;
        renderer.render_frame(inputs);
    }
    const auto state = renderer.capture_sim_state();
    ASSERT_TRUE(state);
    // Two private renderers, as two photo workers would build them.
    GpuRenderer first;
    GpuRenderer second;
    const auto photo_a = first.render_photo_at(N, 3, &*state, inputs);
    const auto photo_b = second.render_photo_at(N, 1, &*state, inputs);
    ASSERT_TRUE(photo_a);
    ASSERT_TRUE(photo_b);
    EXPECT_TRUE(photo_a->bytes == photo_b->bytes) << "frozen frames do not move the captured grains";
    // The live renderer's own picture of the same moment matches too.
    const auto photo_live = renderer.render_photo_at(N, 1, &*state, inputs);
    ASSERT_TRUE(photo_live);
    EXPECT_TRUE(photo_live->bytes == photo_a->bytes);
    EXPECT_TRUE(renderer.has_state()) << "the live state is back after the photo";
    EXPECT_EQ(renderer.frame_counter, state->frame_counter);
}

}  // namespace
}  // namespace renderer
