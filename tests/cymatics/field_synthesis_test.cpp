// The modal synthesis: cleaning and grouping of partials, the mode branches
// of each shape and rig, the limits, the normalisation, the emergent liquid
// parameters, the header, and the figure of a fresh instance's defaults.
#include "cymatics/field_synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "cymatics/field_inputs.h"
#include "cymatics/mode_frequency.h"
#include "free_disc/free_disc.h"
#include "liquid_plateau/liquid_lab.h"

namespace cymatics {
namespace {

using audio::dsp::Partial;
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

PhysicalParams plate(std::uint8_t shape, PlateRig rig, float youngs = 0.0f) {
    PhysicalParams p;
    p.plate_shape = shape;
    p.plate_rig = rig;
    p.youngs_modulus = youngs;
    return p;
}

PhysicalParams liquid(std::uint8_t vessel, LiquidEngine engine) {
    PhysicalParams p;
    p.liquid = true;
    p.vessel_shape = vessel;
    p.engine = engine;
    p.plate_size = 0.12f;
    return p;
}

FieldUniforms build(const std::vector<Partial>& partials, const PhysicalParams& p, float time = 0.0f) {
    FieldUniforms out;
    std::memset(static_cast<void*>(&out), 0xAB, sizeof out);  // every byte must be rewritten
    build_field_uniforms(out, partials, p, params::VisualSettings{}, 7, time);
    return out;
}

void expect_unused_modes_zero(const FieldUniforms& b) {
    for (std::size_t i = b.num_modes; i < MAX_FIELD_MODES; ++i) {
        ASSERT_EQ(b.mode_a[i], FieldVec4{}) << i;
        ASSERT_EQ(b.mode_b[i], FieldVec4{}) << i;
    }
}

TEST(FieldSynthesis, NothingAudibleGivesABlankField) {
    const std::vector<Partial> silent = {{NAN, 1.0f}, {10.0f, 1.0f}, {440.0f, 1e-4f}, {INFINITY, 1.0f}, {0.0f, 0.0f}};
    const FieldUniforms b = build(silent, plate(SHAPE_CIRCLE, PlateRig::Perno));
    EXPECT_EQ(b.num_modes, 0u);
    EXPECT_EQ(b.excitation, 0.0f);
    EXPECT_EQ(b.grain_jitter, 0.5f);
    EXPECT_EQ(b.fx.w, 0.4f);
    EXPECT_EQ(b.frame, 7u);
    expect_unused_modes_zero(b);
    const FieldUniforms n = build(silent, liquid(SHAPE_CIRCLE, LiquidEngine::Natura));
    EXPECT_EQ(n.num_modes, 0u);
    EXPECT_EQ(n.sh_eps, -0.6f);
    EXPECT_EQ(n.sh_q, 0.5f);
    EXPECT_EQ(n.sh_g2, 0.0f);
    EXPECT_EQ(n.sh_arg, 12.0f);
    EXPECT_EQ(n.sh_amp, 0.15f);
    EXPECT_EQ(n.sh_omega, 0.0f);
    EXPECT_EQ(n.substance, SUBSTANCE_LIQUID);
    expect_unused_modes_zero(n);
}

// Ring modes of a circular Figura vessel carry the partial's phase in lane
// y of mode_b and have speed 0: one per kept partial.
std::vector<const FieldVec4*> ring_phases(const FieldUniforms& b) {
    std::vector<const FieldVec4*> rings;
    for (std::size_t i = 0; i < b.num_modes; ++i) {
        if (b.mode_a[i].y == 0.0f && b.mode_a[i].w == 0.0f) rings.push_back(&b.mode_b[i]);
    }
    return rings;
}

TEST(FieldSynthesis, NearUnisonsFoldAndClosePartialsBeat) {
    const PhysicalParams p = liquid(SHAPE_CIRCLE, LiquidEngine::Figura);
    const float time = 0.1f;
    EXPECT_EQ(ring_phases(build({{220.0f, 0.3f}, {221.0f, 0.3f}}, p, time)).size(), 1u);
    const FieldUniforms apart = build({{220.0f, 0.3f}, {222.0f, 0.3f}}, p, time);
    const auto rings = ring_phases(apart);
    ASSERT_EQ(rings.size(), 2u);
    const float beat = TWO_PI * (2.0f * time - std::trunc(2.0f * time));
    EXPECT_TRUE(std::fabs(rings[0]->y - beat) < 1e-4f || std::fabs(rings[1]->y - beat) < 1e-4f);
    // Both partials turn at the first one's speed.
    for (std::size_t i = 0; i < apart.num_modes; ++i) {
        if (apart.mode_a[i].w != 0.0f) {
            EXPECT_FLOAT_EQ(apart.mode_a[i].w, visual_speed(220.0f)) << i;
        }
    }
}

TEST(FieldSynthesis, VisualSpeedRisesByOctaves) {
    EXPECT_FLOAT_EQ(visual_speed(30.0f), TWO_PI * 0.25f);
    EXPECT_FLOAT_EQ(visual_speed(55.0f), TWO_PI * 0.25f);
    EXPECT_FLOAT_EQ(visual_speed(14080.0f), TWO_PI * 1.8f);
    EXPECT_FLOAT_EQ(visual_speed(20000.0f), TWO_PI * 1.8f);
    EXPECT_NEAR(visual_speed(880.0f), TWO_PI * (0.25f + 1.55f * 0.5f), 1e-5f);
}

TEST(FieldSynthesis, TheLaterOfEqualPartialsDominates) {
    const PhysicalParams p = liquid(SHAPE_CIRCLE, LiquidEngine::Natura);
    const FieldUniforms b = build({{300.0f, 0.5f}, {900.0f, 0.5f}}, p);
    EXPECT_FLOAT_EQ(b.sh_omega, visual_speed(900.0f));
    // The dominant grows the pattern; the other is drawn as modes.
    ASSERT_GT(b.num_modes, 0u);
    const float x300 = pattern_scale(p, faraday_wavenumber(p, 300.0f));
    for (std::size_t i = 0; i < b.num_modes; ++i) EXPECT_FLOAT_EQ(b.mode_a[i].x, x300) << i;
    // Natura level: 0.9 * min(A_sum, 1) * A_far / A_sum spread over the modes.
    float sum = 0;
    for (std::size_t i = 0; i < b.num_modes; ++i) sum += std::fabs(b.mode_a[i].z);
    EXPECT_NEAR(sum, 0.9f * 1.0f * 0.5f / 1.0f, 1e-5f);
}

TEST(FieldSynthesis, AngularOrdersByShape) {
    const std::vector<Partial> note = {{440.0f, 0.8f}, {880.0f, 0.4f}, {1320.0f, 0.2f}};
    const FieldUniforms tri = build(note, plate(SHAPE_TRIANGLE, PlateRig::Perno));
    ASSERT_GT(tri.num_modes, 0u);
    for (std::size_t i = 0; i < tri.num_modes; ++i) {
        EXPECT_EQ(static_cast<int>(tri.mode_a[i].y) % 3, 0) << i;
        EXPECT_EQ(tri.mode_b[i].x, FAMILY_POLAR);
    }
    const FieldUniforms hex = build(note, plate(SHAPE_HEXAGON, PlateRig::Perno));
    bool other = false;
    for (std::size_t i = 0; i < hex.num_modes; ++i) other = other || static_cast<int>(hex.mode_a[i].y) % 3 != 0;
    EXPECT_TRUE(other);
}

TEST(FieldSynthesis, ModeLimitsPerConfiguration) {
    std::vector<Partial> rich;
    for (int h = 1; h <= 8; ++h) rich.push_back({196.0f * static_cast<float>(h), 1.0f / static_cast<float>(h)});
    struct Case {
        const char* what;
        PhysicalParams p;
        std::uint32_t at_most;
    };
    const Case cases[] = {
        {"square excitator", plate(SHAPE_SQUARE, PlateRig::Excitator, 70e9f), 128},
        {"square perno", plate(SHAPE_SQUARE, PlateRig::Perno), 24},
        {"rectangle", plate(SHAPE_RECTANGLE, PlateRig::Excitator, 70e9f), 24},
        {"circle excitator", plate(SHAPE_CIRCLE, PlateRig::Excitator, 70e9f), 24},
        {"circle perno", plate(SHAPE_CIRCLE, PlateRig::Perno), 24},
        {"hexagon", plate(SHAPE_HEXAGON, PlateRig::Perno), 24},
        {"liquid figura", liquid(SHAPE_HEXAGON, LiquidEngine::Figura), 24},
        {"liquid natura", liquid(SHAPE_SQUARE, LiquidEngine::Natura), 24},
    };
    for (const Case& c : cases) {
        const FieldUniforms b = build(rich, c.p);
        EXPECT_GT(b.num_modes, 0u) << c.what;
        EXPECT_LE(b.num_modes, c.at_most) << c.what;
        for (std::size_t i = 1; i < b.num_modes; ++i) {
            EXPECT_GE(std::fabs(b.mode_a[i - 1].z), std::fabs(b.mode_a[i].z)) << c.what << " " << i;
        }
        expect_unused_modes_zero(b);
    }
    EXPECT_GT(build(rich, cases[0].p).num_modes, 24u);
}

TEST(FieldSynthesis, PartialsAboveTheLimitsStayFinite) {
    // Beyond the disc table (lambda^2 > 149), beyond the visual speed's top
    // octave, the Faraday wavenumber's ceiling and the mode counts' clamps.
    const std::vector<Partial> high = {{19000.0f, 0.9f}, {1e6f, 0.9f}, {3e38f, 0.5f}};
    const PhysicalParams configs[] = {
        plate(SHAPE_CIRCLE, PlateRig::Excitator, 70e9f), plate(SHAPE_CIRCLE, PlateRig::Perno),
        plate(SHAPE_SQUARE, PlateRig::Excitator, 200e9f), plate(SHAPE_RECTANGLE, PlateRig::Perno),
        plate(SHAPE_TRIANGLE, PlateRig::Perno), liquid(SHAPE_CIRCLE, LiquidEngine::Natura),
        liquid(SHAPE_SQUARE, LiquidEngine::Figura)};
    for (const PhysicalParams& p : configs) {
        const FieldUniforms b = build(high, p);
        const auto bytes = to_bytes(b);
        // Every float lane finite (the header's four words are integers).
        for (std::size_t off = 16; off < FIELD_UNIFORMS_BYTES; off += 4) {
            float v;
            std::memcpy(&v, bytes.data() + off, 4);
            ASSERT_TRUE(std::isfinite(v)) << int(p.plate_shape) << " liquid " << p.liquid << " offset " << off;
        }
        EXPECT_LE(b.num_modes, MAX_FIELD_MODES);
        EXPECT_LE(b.excitation, 1.0f);
    }
    // The disc has no modes above its table: a circle Excitator plate is blank there.
    EXPECT_EQ(build({{19000.0f, 0.9f}}, plate(SHAPE_CIRCLE, PlateRig::Excitator, 70e9f)).num_modes, 0u);
}

TEST(FieldSynthesis, WeightsSumToTheSoundingLevel) {
    const std::vector<Partial> note = {{440.0f, 0.4f}, {660.0f, 0.2f}};
    const FieldUniforms b = build(note, plate(SHAPE_CIRCLE, PlateRig::Perno));
    float sum = 0;
    for (std::size_t i = 0; i < b.num_modes; ++i) sum += std::fabs(b.mode_a[i].z);
    EXPECT_NEAR(sum, 0.6f, 1e-5f);
    EXPECT_FLOAT_EQ(b.excitation, 0.6f);
    EXPECT_FLOAT_EQ(b.drive_gain, 0.017f * 0.6f);
    EXPECT_NEAR(b.grain_jitter, 0.5f + 1.5f * ((0.4f * 440 + 0.2f * 660) / 0.6f) / 2000.0f, 1e-5f);
    // Louder than 1 in sum: the level saturates at 1.
    const FieldUniforms loud = build({{440.0f, 0.9f}, {1000.0f, 0.9f}}, plate(SHAPE_CIRCLE, PlateRig::Perno));
    EXPECT_FLOAT_EQ(loud.excitation, 1.0f);
}

TEST(FieldSynthesis, FocusZeroIgnoresTheExciterPosition) {
    PhysicalParams a = plate(SHAPE_SQUARE, PlateRig::Perno);
    PhysicalParams b = a;
    a.exciter_x = 0.7f;
    b.exciter_y = -0.4f;
    const std::vector<Partial> note = {{523.0f, 0.7f}};
    const FieldUniforms fa = build(note, a);
    const FieldUniforms fb = build(note, b);
    EXPECT_EQ(fa.mode_a, fb.mode_a);
    EXPECT_EQ(fa.mode_b, fb.mode_b);
    EXPECT_EQ(fa.excite_focus, 0.0f);
    // With focus the position shapes the weights.
    a.exciter_focus = 1.0f;
    b.exciter_focus = 1.0f;
    EXPECT_NE(build(note, a).mode_a, build(note, b).mode_a);
}

TEST(FieldSynthesis, DeepestLiquidDriveSkipsTheBisection) {
    PhysicalParams p = liquid(SHAPE_CIRCLE, LiquidEngine::Natura);
    EXPECT_EQ(faraday_wavenumber(p, 1e9f), 60000.0f);
    // Within reach the bisection solves the dispersion relation.
    const float k = faraday_wavenumber(p, 100.0f);
    const float w = std::sqrt((p.surface_tension / p.liquid_density * k * k * k + 9.806f * k) * std::tanh(k * p.liquid_depth));
    EXPECT_NEAR(w, TWO_PI * 50.0f, 1e-2f);
}

TEST(FieldSynthesis, HeaderOfABenchTurnedSquare) {
    PhysicalParams p = plate(SHAPE_SQUARE, PlateRig::Perno);
    p.bench_angle = 45.0f;
    p.exciter_x = 1.0f;
    p.exciter_y = 1.0f;
    const FieldUniforms b = build({{440.0f, 0.5f}}, p);
    EXPECT_NEAR(b.rot_fit, 1.0f / std::sqrt(2.0f), 1e-6f);
    EXPECT_EQ(b.shape, SHAPE_SQUARE);
    EXPECT_EQ(b.aspect_y, 1.0f);
    EXPECT_EQ(b.excite_x, 1.0f);  // the square keeps the exciter unlimited
    EXPECT_EQ(b.bench_pulse, 1.0f);
    EXPECT_EQ(b.rot_delta_cos, 1.0f);
    EXPECT_EQ(b.sh_breath, 0.7f);
    EXPECT_EQ(b.excite_sigma, 0.16f);
    EXPECT_EQ(b.sh_noise, 3e-5f);
    EXPECT_EQ(b.sh_dt, 0.009f);
    EXPECT_EQ(b.sh_amp, 1.0f);
    PhysicalParams c = p;
    c.plate_shape = SHAPE_CIRCLE;
    const FieldUniforms circle = build({{440.0f, 0.5f}}, c);
    EXPECT_EQ(circle.rot_fit, 1.0f);
    EXPECT_NEAR(std::hypot(circle.excite_x, circle.excite_y), 0.98f, 1e-6f);
    PhysicalParams r = p;
    r.plate_shape = SHAPE_RECTANGLE;
    EXPECT_EQ(build({{440.0f, 0.5f}}, r).aspect_y, 0.75f);
}

// A partial far below every mode of the resonance branches reaches none of
// them: the nearest modes are drawn at half the sounding level.
TEST(FieldSynthesis, PartialsOutOfReachDrawTheNearestModes) {
    const struct {
        const char* what;
        PhysicalParams p;
        float family;
    } cases[] = {
        {"circle", plate(SHAPE_CIRCLE, PlateRig::Perno), FAMILY_POLAR},
        {"hexagon", plate(SHAPE_HEXAGON, PlateRig::Perno), FAMILY_POLAR},
        {"triangle", plate(SHAPE_TRIANGLE, PlateRig::Perno), FAMILY_POLAR},
        {"square", plate(SHAPE_SQUARE, PlateRig::Perno), FAMILY_CHLADNI},
        {"rectangle", plate(SHAPE_RECTANGLE, PlateRig::Excitator, 70e9f), FAMILY_CHLADNI},
    };
    for (const auto& c : cases) {
        PhysicalParams p = c.p;
        p.exciter_focus = 0.5f;
        p.exciter_x = 0.3f;
        const float lowest = p.plate_shape == SHAPE_SQUARE || p.plate_shape == SHAPE_RECTANGLE
                                 ? membrane_mode_frequency(p, 1, 0)
                                 : membrane_mode_frequency(p, 0, 1);
        ASSERT_GT(lowest, 60.0f) << c.what;
        const FieldUniforms b = build({{0.2f * lowest, 0.6f}, {0.25f * lowest, 0.2f}}, p);
        ASSERT_GT(b.num_modes, 1u) << c.what;
        EXPECT_FLOAT_EQ(b.excitation, 0.8f) << c.what;
        float sum = 0.0f;
        for (std::size_t i = 0; i < b.num_modes; ++i) {
            EXPECT_EQ(b.mode_b[i].x, c.family) << c.what;
            sum += std::fabs(b.mode_a[i].z);
        }
        EXPECT_NEAR(sum, 0.4f, 1e-5f) << c.what;
        const float strongest = *uniform_mode_frequency(p, b.mode_b[0].x, b.mode_a[0].x, b.mode_a[0].y);
        EXPECT_NEAR(strongest, lowest, 1e-3f * lowest) << c.what;
        expect_unused_modes_zero(b);
        // One partial within reach: the far one adds no mode, the level is whole.
        const FieldUniforms near = build({{lowest, 0.6f}, {0.25f * lowest, 0.2f}}, p);
        float near_sum = 0.0f;
        for (std::size_t i = 0; i < near.num_modes; ++i) near_sum += std::fabs(near.mode_a[i].z);
        EXPECT_NEAR(near_sum, 0.8f, 1e-5f) << c.what;
    }
}

// The emergent pattern of a Natura liquid grows from the dominant partial;
// the expected values are the formulas worked out in double precision for
// water 15.6 mm deep in a 12 cm vessel.
TEST(FieldSynthesis, EmergentPatternOfAnAudiblePartial) {
    const struct {
        const char* what;
        std::vector<Partial> partials;
        float time;
        float eps, q, g2, arg, amp, omega;
    } cases[] = {
        // Gravity and capillarity mixed: every term at work; below threshold.
        {"25 Hz, quiet", {{25.0f, 0.1f}}, 0.0f, -0.0343334f, 0.3753522f, 0.1448337f, 16.24833f, 0.1555635f, 1.570796f},
        // Gravity waves, a scale below 12 left uncompressed.
        {"12 Hz, quiet", {{12.0f, 0.1f}}, 0.0f, 0.1975752f, 0.0f, 0.5198125f, 7.952847f, 0.4889438f, 1.570796f},
        // Capillary waves; 105 Hz beats against 100 Hz, half a cycle in: |Z| = 0.8 - 0.3.
        {"100 Hz beating", {{100.0f, 0.8f}, {105.0f, 0.3f}}, 0.1f, 0.419965f, 0.9473047f, 0.0f, 25.41679f, 0.7128518f,
         2.620771f},
        {"1 kHz", {{1000.0f, 0.5f}}, 0.0f, 0.3997928f, 0.940579f, 0.0f, 37.98329f, 0.6955209f, 6.664777f},
    };
    for (const auto& c : cases) {
        const FieldUniforms b = build(c.partials, liquid(SHAPE_CIRCLE, LiquidEngine::Natura), c.time);
        const auto near = [&](float got, float want, const char* lane) {
            EXPECT_NEAR(got, want, 2e-4f * std::fabs(want) + 2e-6f) << c.what << ": " << lane;
        };
        near(b.sh_eps, c.eps, "sh_eps");
        near(b.sh_q, c.q, "sh_q");
        near(b.sh_g2, c.g2, "sh_g2");
        near(b.sh_arg, c.arg, "sh_arg");
        near(b.sh_amp, c.amp, "sh_amp");
        near(b.sh_omega, c.omega, "sh_omega");
    }
}

// The free-edge square plate normalises by its energy: sqrt of the sum of
// o w^2 (1 + C^2) over the kept modes, o halved for each non-zero order,
// equals 0.34 of the sounding level.
TEST(FieldSynthesis, SquarePlateNormalisesByEnergy) {
    std::vector<Partial> rich;
    for (int h = 1; h <= 8; ++h) rich.push_back({196.0f * static_cast<float>(h), 0.9f / static_cast<float>(h)});
    const struct {
        const char* what;
        std::vector<Partial> partials;
        float exciter_x, exciter_y, focus;
        float level;
    } cases[] = {
        {"one partial at the centre", {{440.0f, 0.3f}}, 0.0f, 0.0f, 1.0f, 0.3f},
        {"chord off the centre", {{262.0f, 0.2f}, {330.0f, 0.2f}, {392.0f, 0.1f}}, 0.4f, -0.25f, 1.0f, 0.5f},
        {"eight harmonics, saturated", rich, 0.7f, 0.3f, 0.6f, 1.0f},
    };
    for (const auto& c : cases) {
        PhysicalParams p = plate(SHAPE_SQUARE, PlateRig::Excitator, 70e9f);
        p.exciter_x = c.exciter_x;
        p.exciter_y = c.exciter_y;
        p.exciter_focus = c.focus;
        const FieldUniforms b = build(c.partials, p);
        ASSERT_GT(b.num_modes, 0u) << c.what;
        double energy = 0.0;
        bool zero_order = false;
        for (std::size_t i = 0; i < b.num_modes; ++i) {
            const double m = b.mode_a[i].x, n = b.mode_a[i].y, w = b.mode_a[i].z, partner = b.mode_b[i].w;
            ASSERT_EQ(b.mode_b[i].x, FAMILY_CHLADNI);
            zero_order = zero_order || m == 0.0 || n == 0.0;
            const double o = (m == 0.0 ? 1.0 : 0.5) * (n == 0.0 ? 1.0 : 0.5);
            if (m != n) {
                energy += o * w * w * (1.0 + partner * partner);
            } else if (partner != 0.0) {
                energy += o * w * (1.0 + partner) * w * (1.0 + partner);
            } else {
                energy += o * w * w;
            }
        }
        EXPECT_TRUE(zero_order) << c.what << ": the halving of o is exercised";
        EXPECT_NEAR(std::sqrt(energy), 0.34 * c.level, 1e-5) << c.what;
    }
}

// Chladni modes of the Perno square: the transposed partner adds with +1
// when (m + n) mod 4 is 0 or 1, with -1 when it is 2 or 3, not at all on the
// diagonal; the rectangle has no partner, and even-even modes weigh 0.3.
TEST(FieldSynthesis, ChladniPartnerSignAndEvenEvenFactor) {
    const PhysicalParams square = plate(SHAPE_SQUARE, PlateRig::Perno);
    const struct {
        int m, n;
        float partner;
    } signs[] = {{0, 1, 1},  {0, 2, -1}, {0, 3, -1}, {0, 4, 1}, {1, 2, -1}, {1, 3, 1},
                 {1, 4, 1},  {2, 3, 1},  {2, 4, -1}, {3, 4, -1}, {1, 1, 0}, {2, 2, 0}};
    for (const auto& c : signs) {
        const float f = membrane_mode_frequency(square, static_cast<std::uint32_t>(c.m), static_cast<std::uint32_t>(c.n));
        const FieldUniforms b = build({{f, 0.5f}}, square);
        bool found = false;
        for (std::size_t i = 0; i < b.num_modes; ++i) {
            if (b.mode_a[i].x != static_cast<float>(c.m) || b.mode_a[i].y != static_cast<float>(c.n)) continue;
            found = true;
            EXPECT_EQ(b.mode_b[i].x, FAMILY_CHLADNI);
            EXPECT_EQ(b.mode_b[i].w, c.partner) << c.m << "," << c.n;
            EXPECT_FLOAT_EQ(b.mode_b[i].y, 0.5f * static_cast<float>(c.m + c.n)) << c.m << "," << c.n;
        }
        EXPECT_TRUE(found) << c.m << "," << c.n << " at " << f << " Hz";
    }
    // The rectangle's (4, 0) and (0, 3) share one frequency (W = 0.75 L): the
    // even-even one weighs 0.3 of the other.
    const PhysicalParams rectangle = plate(SHAPE_RECTANGLE, PlateRig::Perno);
    const float f = membrane_mode_frequency(rectangle, 4, 0);
    EXPECT_NEAR(membrane_mode_frequency(rectangle, 0, 3), f, 1e-4f * f);
    const FieldUniforms b = build({{f, 0.5f}}, rectangle);
    float even = 0.0f, odd = 0.0f;
    for (std::size_t i = 0; i < b.num_modes; ++i) {
        EXPECT_EQ(b.mode_b[i].w, 0.0f) << "no partner on the rectangle";
        if (b.mode_a[i].x == 4.0f && b.mode_a[i].y == 0.0f) even = b.mode_a[i].z;
        if (b.mode_a[i].x == 0.0f && b.mode_a[i].y == 3.0f) odd = b.mode_a[i].z;
    }
    ASSERT_GT(odd, 0.0f);
    EXPECT_NEAR(even / odd, 0.3f, 1e-4f);
}

// A plate's fx.w: the ring-down time constant of the mean frequency F,
// Q0 / (pi F) clamped to [0.15, 2] s, with Q0 = 180 (rho h / 0.345)^0.4 (T / 800)^-0.2;
// 0.4 s at 20 Hz and below.
TEST(FieldSynthesis, PlateRingDownTimeOfTheMeanFrequency) {
    PhysicalParams metal = plate(SHAPE_CIRCLE, PlateRig::Perno);
    metal.density = 2700.0f;
    metal.thickness = 0.001f;
    metal.tension = 100.0f;
    const struct {
        const char* what;
        PhysicalParams p;
        std::vector<Partial> partials;
        float fx_w;
    } cases[] = {
        {"100 Hz", plate(SHAPE_CIRCLE, PlateRig::Perno), {{100.0f, 0.5f}}, 0.6620234f},  // Q0 = 207.9808
        {"mean of 200 and 400 Hz", plate(SHAPE_SQUARE, PlateRig::Perno), {{200.0f, 0.3f}, {400.0f, 0.1f}}, 0.2648094f},
        {"20.5 Hz, clamped", plate(SHAPE_CIRCLE, PlateRig::Perno), {{20.5f, 0.5f}}, 2.0f},
        {"1 kHz, clamped", plate(SHAPE_CIRCLE, PlateRig::Perno), {{1000.0f, 0.5f}}, 0.15f},
        {"15 Hz", plate(SHAPE_CIRCLE, PlateRig::Perno), {{15.0f, 0.5f}}, 0.4f},
        {"metal at 1 kHz", metal, {{1000.0f, 0.5f}}, 0.1977691f},  // Q0 = 621.31
        {"metal at 200 Hz", metal, {{200.0f, 0.5f}}, 0.9888456f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(build(c.partials, c.p).fx.w, c.fx_w, 2e-6f + 2e-6f * c.fx_w) << c.what;
    }
}

// The defaults of a fresh instance: a circle on the Excitator rig with an
// elasticity of 0 GPa. The free-edge disc has no stiffness there and gives
// no slots, which taken alone would leave the plate blank whatever is played.
TEST(FieldSynthesis, FreshInstanceDefaultsDrawAFigure) {
    const PhysicalParams p = field_params(FieldHostValues{}, FieldModulation{}, liquid_plateau::LiquidLabState{},
                                          100.0f, 50.0f);
    ASSERT_EQ(p.plate_shape, SHAPE_CIRCLE);
    ASSERT_EQ(p.plate_rig, PlateRig::Excitator);
    ASSERT_EQ(p.youngs_modulus, 0.0f);
    EXPECT_EQ(free_disc::response_slots(p, 432.0f, 0.0f).count, 0u);
    EXPECT_FALSE(drives_free_edge(p));
    // A sine at A4 (432 Hz in the default tuning) draws the membrane's modes.
    const FieldUniforms b = build({{432.0f, 0.8f}}, p);
    ASSERT_GT(b.num_modes, 0u);
    for (std::size_t i = 0; i < b.num_modes; ++i) EXPECT_EQ(b.mode_b[i].x, FAMILY_POLAR);
    // Its strongest mode rings near the note.
    const float f = *uniform_mode_frequency(p, b.mode_b[0].x, b.mode_a[0].x, b.mode_a[0].y);
    EXPECT_NEAR(f, 432.0f, 432.0f * 0.1f);
    // Any stiffness restores the free-edge disc.
    PhysicalParams stiff = p;
    stiff.youngs_modulus = 70e9f;
    EXPECT_TRUE(drives_free_edge(stiff));
    EXPECT_GT(build({{432.0f, 0.8f}}, stiff).num_modes, 0u);
}

TEST(LiquidModes, PairsAndRingsByVessel) {
    struct Case {
        std::uint8_t vessel;
        std::size_t count;
        float weight;
    };
    const Case cases[] = {{SHAPE_HEXAGON, 6, 0.6f / 6}, {SHAPE_TRIANGLE, 6, 0.6f / 6}, {SHAPE_SQUARE, 4, 0.6f / 4},
                          {SHAPE_RECTANGLE, 4, 0.6f / 4}, {SHAPE_CIRCLE, 3, 0.0f}};
    for (const Case& c : cases) {
        const PhysicalParams p = liquid(c.vessel, LiquidEngine::Figura);
        ModeList list;
        liquid_modes(p, list, 400.0f, 0.6f, 2.0f, 0.3f);
        ASSERT_EQ(list.size(), c.count) << int(c.vessel);
        if (c.vessel == SHAPE_CIRCLE) {
            EXPECT_EQ(list[0].a.w, 0.0f);  // the static ring
            EXPECT_FLOAT_EQ(list[0].a.z, 0.24f);
            EXPECT_FLOAT_EQ(list[1].a.z, 0.18f);
            EXPECT_GE(list[1].a.y, 3.0f);
            EXPECT_LE(list[1].a.y, 26.0f);
            EXPECT_FLOAT_EQ(list[2].b.z, -std::numbers::pi_v<float> / 2);
        } else {
            for (const WeightedMode& m : list) {
                EXPECT_EQ(m.b.x, FAMILY_PLANE_WAVE);
                EXPECT_FLOAT_EQ(m.a.z, c.weight);
            }
        }
    }
    // The azimuthal order stays within 3..26 at any scale.
    for (float f : {20.0f, 200.0f, 20000.0f}) {
        ModeList list;
        liquid_modes(liquid(SHAPE_CIRCLE, LiquidEngine::Figura), list, f, 1.0f, 1.0f, 0.0f);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_GE(list[1].a.y, 3.0f);
        EXPECT_LE(list[1].a.y, 26.0f);
    }
}

// The merge rule as written: a linear search from the start of the list.
std::vector<WeightedMode> merged_by_linear_search(const std::vector<WeightedMode>& candidates) {
    const auto near = [](float a, float b) { return std::fabs(a - b) < 1e-4f; };
    std::vector<WeightedMode> out;
    for (const WeightedMode& c : candidates) {
        auto it = std::find_if(out.begin(), out.end(), [&](const WeightedMode& m) {
            return m.b.x == c.b.x && near(m.a.x, c.a.x) && near(m.a.y, c.a.y) && near(m.b.y, c.b.y) &&
                   near(m.b.z, c.b.z) && near(m.b.w, c.b.w);
        });
        if (it != out.end()) {
            it->a.z += c.a.z;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

TEST(ModeListMerge, AgreesWithTheLinearSearchNearCellEdges) {
    std::mt19937 rng(12345);
    // Lanes on a coarse grid jittered by up to +-1.5e-4, so that many pairs
    // sit just inside or just outside the 1e-4 tolerance and across cells.
    std::uniform_int_distribution<int> grid(0, 6);
    std::uniform_real_distribution<float> jitter(-1.5e-4f, 1.5e-4f);
    std::uniform_int_distribution<int> family(0, 1);
    std::vector<WeightedMode> candidates;
    for (int i = 0; i < 4000; ++i) {
        const float ax = 0.5f * static_cast<float>(grid(rng)) + jitter(rng);
        const float ay = static_cast<float>(grid(rng) % 3) + jitter(rng);
        const float by = static_cast<float>(grid(rng) % 2) + jitter(rng);
        candidates.push_back({{ax, ay, 0.001f * static_cast<float>(i % 17 + 1), 1.0f},
                              {static_cast<float>(family(rng)), by, 0.0f, 0.0f}});
    }
    candidates.push_back({{NAN, 1, 1, 1}, {0, 0, 0, 0}});
    candidates.push_back({{3e12f, 1, 1, 1}, {0, 0, 0, 0}});
    candidates.push_back({{3e12f, 1, 2, 1}, {0, 0, 0, 0}});
    ModeList list;
    for (const WeightedMode& c : candidates) list.add(c);
    const std::vector<WeightedMode> expected = merged_by_linear_search(candidates);
    const std::vector<WeightedMode> got = list.take();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(expected[i].a.x)) {
            EXPECT_TRUE(std::isnan(got[i].a.x)) << i;
            continue;
        }
        EXPECT_EQ(got[i].a, expected[i].a) << i;
        EXPECT_EQ(got[i].b, expected[i].b) << i;
    }
    EXPECT_FLOAT_EQ(got.back().a.z, 3.0f);  // the two huge lanes merged
}

TEST(BesselApprox, MatchesTheStandardLibraryAwayFromTheFade) {
    for (unsigned n : {0u, 1u, 2u, 5u}) {
        for (float x : {0.0f, 1.0f, 2.9f, 3.1f, 6.0f, 12.0f, 25.0f}) {
            if (n >= 2 && x < 0.8f * static_cast<float>(n)) continue;
            EXPECT_NEAR(bessel_jn_approx(n, x), std::cyl_bessel_j(static_cast<double>(n), static_cast<double>(x)), 2e-5)
                << n << " " << x;
        }
    }
    EXPECT_EQ(bessel_jn_approx(5, 1.7f), 0.0f);  // below 0.35 n
}

}  // namespace
}  // namespace cymatics
