// The frame's field inputs: route sums into the visual destinations, the
// physical description from the host parameters, the look copy and its
// clamps, and the plate and liquid finishing steps.
#include "cymatics/field_inputs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cymatics/field_synthesis.h"

namespace cymatics {
namespace {

// The defaults give an enabled route with native polarity, so a test spells out only what differs
// from that.
modulation::ModRouting route(std::uint8_t source, std::uint16_t dest, float depth, bool enabled = true,
                             std::uint8_t pol = modulation::POL_NATIVE) {
    modulation::ModRouting r;
    r.source = source;
    r.dest = dest;
    r.depth = depth;
    r.enabled = enabled;
    r.pol = pol;
    return r;
}

const liquid_plateau::LiquidLabState LAB{};

TEST(FieldInputs, NoRouteLeavesEverythingAtRest) {
    const modulation::ModMatrix routes{};
    SourceValues sources{};
    // Every source is non-zero, so a destination that moved without a route would show up here.
    sources.fill(0.7f);
    const FieldModulation m = field_modulation(routes, sources);
    EXPECT_FALSE(m.is_active());
    // Starts as true so that the false expected below proves frame_look writes the flag even when
    // nothing moves.
    bool moved = true;
    params::VisualSettings stored;
    const params::VisualSettings look = frame_look(stored, LAB, routes, sources, moved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(look, stored);
    // The clamps act even without a route.
    stored.exposure = 3.0f;
    stored.specular = 3.0f;
    const params::VisualSettings clamped = frame_look(stored, LAB, routes, sources, moved);
    // Exposure is cut from 3.0 to 1.6, while the same 3.0 passes through as specular: each setting
    // has its own range.
    EXPECT_EQ(clamped.exposure, 1.6f);
    EXPECT_EQ(clamped.specular, 3.0f);
}

TEST(FieldInputs, RouteSumsIgnoreEmptyDisabledAndUnknownSources) {
    modulation::ModMatrix routes{};
    SourceValues sources{};
    // Source numbers in a route count from 1 and 0 means empty, so source 1 reads sources[0].
    sources[0] = 1.0f;  // LFO 1 at +1
    routes[0] = route(1, DEST_PLATE_SIZE, 1.0f);
    routes[1] = route(0, DEST_PLATE_SIZE, 5.0f);
    routes[2] = route(1, DEST_PLATE_SIZE, 5.0f, false);
    routes[3] = route(14, DEST_PLATE_SIZE, 5.0f);
    routes[4] = route(1, DEST_PLATE_SIZE, 0.25f, true, modulation::POL_MIRROR);  // polarity not applied here
    // Only routes 0 and 4 count: 1.0 * 1 + 0.25 * 1 = 1.25. One leaked depth of 5 on the live
    // source would give 6.25.
    EXPECT_FLOAT_EQ(destination_sum(routes, sources, DEST_PLATE_SIZE), 1.25f);
}

TEST(FieldInputs, PlateSizeRotationTensionElasticity) {
    modulation::ModMatrix routes{};
    SourceValues sources{};
    routes[0] = route(1, DEST_PLATE_SIZE, 1.0f);
    FieldHostValues host;
    host.size_scale = 24.0f;
    sources[0] = 1.0f;
    // The host size is in centimetres and the result in metres. A full-scale source at depth 1
    // moves the size by half an octave: 24 cm becomes about 33.9 cm at +1 and about 17.0 cm at -1.
    EXPECT_NEAR(field_params(host, field_modulation(routes, sources), LAB, 100, 50).plate_size, 0.24f * std::sqrt(2.0f), 1e-6f);
    sources[0] = -1.0f;
    EXPECT_NEAR(field_params(host, field_modulation(routes, sources), LAB, 100, 50).plate_size, 0.24f / std::sqrt(2.0f), 1e-6f);
    host.size_scale = 90.0f;
    sources[0] = 1.0f;
    // 90 cm times sqrt(2) is about 127 cm, so the limit of 100 cm passed as the fourth argument
    // holds the plate at 1 m. The limit acts after the modulation.
    EXPECT_NEAR(field_params(host, field_modulation(routes, sources), LAB, 100, 50).plate_size, 1.0f, 1e-6f);
    // A limit below 5 cm reads as 6 cm.
    EXPECT_NEAR(field_params(host, FieldModulation{}, LAB, 3, 50).plate_size, 0.06f, 1e-6f);

    struct Rotation {
        float param;
        float offset;
        float expected;
    };
    // The sum of parameter and offset wraps into one turn: 350 + 20 = 370 gives 10, and 10 - 40 =
    // -30 gives 330. A half turn stays at +180.
    for (const Rotation& r : {Rotation{350, 20, 10}, Rotation{10, -40, 330}, Rotation{0, 180, 180}}) {
        FieldModulation m;
        m.rotation_deg = r.offset;
        FieldHostValues h;
        h.plate_rotation = r.param;
        EXPECT_NEAR(field_params(h, m, LAB, 100, 50).bench_angle, r.expected, 1e-3f) << r.param << " " << r.offset;
    }
    FieldHostValues h;
    h.membrane_tension = 60.0f;
    FieldModulation m;
    // Tension modulation is a factor, not an offset: 2^(2 * -0.5) = 0.5 turns 60 into 30, which is
    // then raised to the floor of 50.
    m.tension = std::exp2(2.0f * -0.5f);
    EXPECT_EQ(field_params(h, m, LAB, 100, 50).tension, 50.0f);
    h.membrane_elasticity = 300.0f;
    m.elasticity = 4.0f;
    // The host value is in GPa and the result in Pa: 300 * 4 = 1200 GPa is cut to the ceiling of
    // 400 GPa.
    EXPECT_EQ(field_params(h, m, LAB, 100, 50).youngs_modulus, 400e9f);
}

TEST(FieldInputs, LegacySurfaceTensionAndEngine) {
    liquid_plateau::LiquidLabState lab;
    lab.approach = liquid_plateau::APPROACH_LEGACY;
    FieldHostValues h;
    h.substance_type = 1;
    h.liquid_surface_tension = 400.0f;
    struct Case {
        float density;
        float expected;
    };
    // With the legacy approach the surface tension follows from the density, and the host's 400 is
    // ignored.
    for (const Case& c : {Case{1.0f, 0.072f}, Case{13.6f, 0.485f}, Case{0.6f, 0.0678f}}) {
        h.liquid_density = c.density;
        EXPECT_NEAR(field_params(h, FieldModulation{}, lab, 100, 50).surface_tension, c.expected, 1e-3f) << c.density;
    }
    h.liquid_density = 1.0f;
    // With the default lab state the host value counts again, scaled by a thousandth: 400 becomes
    // 0.4.
    EXPECT_FLOAT_EQ(field_params(h, FieldModulation{}, LAB, 100, 50).surface_tension, 0.4f);
    // The default lab state leaves the choice to the second argument, 0 for Natura and 1 for
    // Figura. An explicit engine in the lab state wins, so the checks below pair each one with the
    // opposite argument.
    EXPECT_EQ(resolve_liquid_engine(LAB, 0), LiquidEngine::Natura);
    EXPECT_EQ(resolve_liquid_engine(LAB, 1), LiquidEngine::Figura);
    lab.engine = liquid_plateau::ENGINE_FIGURA;
    EXPECT_EQ(resolve_liquid_engine(lab, 0), LiquidEngine::Figura);
    lab.engine = liquid_plateau::ENGINE_NATURA;
    EXPECT_EQ(resolve_liquid_engine(lab, 1), LiquidEngine::Natura);
    h.plate_shape = 7;
    h.container_shape = 5;
    // Shape numbers out of range fall back to 0 instead of reaching the synthesis.
    const PhysicalParams p = field_params(h, FieldModulation{}, LAB, 100, 50);
    EXPECT_EQ(p.plate_shape, 0);
    EXPECT_EQ(p.vessel_shape, 0);
}

TEST(FieldInputs, PlateFramesInitialiseThenRingDown) {
    const PhysicalParams p = field_params(FieldHostValues{}, FieldModulation{}, LAB, 100, 50);
    HeldField held;
    FieldUniforms blank;
    build_field_uniforms(blank, {}, p, params::VisualSettings{}, 0, 0.0f);
    finish_plate_frame(blank, p, held, false);
    EXPECT_FALSE(held.is_valid);
    EXPECT_EQ(blank.bench_pulse, 0.0f);
    const audio::dsp::Partial note[] = {{432.0f, 0.8f}};
    FieldUniforms sounding;
    build_field_uniforms(sounding, note, p, params::VisualSettings{}, 0, 0.0f);
    // Copied before finishing, because finish_plate_frame changes the block in place.
    const FieldUniforms first = sounding;
    finish_plate_frame(sounding, p, held, true);
    EXPECT_TRUE(held.is_valid);
    EXPECT_EQ(sounding.num_modes, first.num_modes);
    EXPECT_EQ(sounding.bench_pulse, 1.0f);
    // Released: the figure fades over the next frames instead of vanishing.
    float previous = sounding.excitation;
    for (int frame = 0; frame < 10; ++frame) {
        FieldUniforms released;
        // Built without partials, so the modes seen after finishing can only come from the held
        // figure, which has to survive from frame to frame.
        build_field_uniforms(released, {}, p, params::VisualSettings{}, 0, 0.0f);
        finish_plate_frame(released, p, held, true);
        EXPECT_GT(released.num_modes, 0u);
        EXPECT_LT(released.excitation, previous);
        EXPECT_GT(released.excitation, 0.0f);
        previous = released.excitation;
    }
}

// Plate, liquid, plate again: the plate comes back as it sounds now, not with
// the figure it rang before the liquid.
TEST(FieldInputs, ALiquidFrameEndsThePlatesRingDown) {
    const PhysicalParams p = field_params(FieldHostValues{}, FieldModulation{}, LAB, 100, 50);
    PhysicalParams wet = p;
    wet.liquid = true;
    HeldField held;
    const audio::dsp::Partial note[] = {{432.0f, 0.8f}};
    FieldUniforms plate;
    build_field_uniforms(plate, note, p, params::VisualSettings{}, 0, 0.0f);
    finish_plate_frame(plate, p, held, true);
    ASSERT_TRUE(held.is_valid);
    FieldUniforms liquid;
    build_field_uniforms(liquid, note, wet, params::VisualSettings{}, 0, 0.0f);
    // The liquid step takes the held plate figure only to drop it; otherwise the next silent plate
    // frame would ring with it, as in the previous test.
    finish_liquid_frame(liquid, held, true);
    EXPECT_FALSE(held.is_valid);
    // Back on the plate in silence: nothing rings.
    FieldUniforms silent;
    build_field_uniforms(silent, {}, p, params::VisualSettings{}, 0, 0.0f);
    finish_plate_frame(silent, p, held, true);
    EXPECT_EQ(silent.num_modes, 0u);
    EXPECT_EQ(silent.excitation, 0.0f);
    EXPECT_FALSE(held.is_valid);
    // A new note starts the ring-down afresh from its own figure.
    FieldUniforms again;
    build_field_uniforms(again, note, p, params::VisualSettings{}, 0, 0.0f);
    const FieldUniforms built = again;
    finish_plate_frame(again, p, held, true);
    EXPECT_TRUE(held.is_valid);
    EXPECT_EQ(again.mode_a, built.mode_a);
    // The held copy must match the new note's modes, since later released frames fade from it.
    EXPECT_EQ(held.block.mode_a, built.mode_a);
}

TEST(FieldInputs, LiquidFramesAreClamped) {
    FieldUniforms b;
    b.sh_eps = 2.0f;
    b.sh_q = -1.0f;
    b.sh_dt = 1.0f;
    HeldField held;
    finish_liquid_frame(b, held, true);
    EXPECT_EQ(b.sh_eps, 0.85f);
    EXPECT_EQ(b.sh_q, 0.0f);
    EXPECT_EQ(b.sh_dt, 0.009f);
    // This block never went through build_field_uniforms, yet it carries the same breath, sigma
    // and pulse as a built header.
    EXPECT_EQ(b.sh_breath, 0.7f);
    EXPECT_EQ(b.excite_sigma, 0.16f);
    EXPECT_EQ(b.bench_pulse, 1.0f);
}

}  // namespace
}  // namespace cymatics
