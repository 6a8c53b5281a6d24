// Visual modulation and the field's inputs for one frame.
#include "cymatics/field_inputs.h"

#include <algorithm>
#include <cmath>

#include "cymatics/ring_down.h"

namespace cymatics {

namespace {

// Anything below 5, NaN included, becomes 6. field_params clamps the plate size from 5 up to this
// limit, and std::clamp needs its lower bound not to exceed the upper.
float limit_or_default(float limit_cm) { return limit_cm >= 5.0f ? limit_cm : 6.0f; }

// Not 1 (or not 0), NaN included.
bool moves(float factor, float rest) { return !(factor == rest); }

}  // namespace

FieldHostValues field_host_values(const params::TopLevelParams& p) {
    const auto choice = [](const framework::Param& param) { return static_cast<std::uint32_t>(param.index()); };
    return FieldHostValues{
        .size_scale = p.size_scale.plain(),
        .size_liquid = p.size_liquid.plain(),
        .membrane_density = p.membrane_density.plain(),
        .membrane_thickness = p.membrane_thickness.plain(),
        .membrane_tension = p.membrane_tension.plain(),
        .membrane_elasticity = p.membrane_elasticity.plain(),
        .liquid_density = p.liquid_density.plain(),
        .liquid_viscosity = p.liquid_viscosity.plain(),
        .liquid_surface_tension = p.liquid_surface_tension.plain(),
        .liquid_refraction_index = p.liquid_refraction_index.plain(),
        .liquid_depth = p.liquid_depth.plain(),
        .plate_rotation = p.plate_rotation.plain(),
        .excite_x = p.excite_x.plain(),
        .excite_y = p.excite_y.plain(),
        .excite_focus = p.excite_focus.plain(),
        .plate_shape = choice(p.plate_shape),
        .container_shape = choice(p.container_shape),
        .substance_type = choice(p.substance_type),
        .liquid_engine = choice(p.liquid_engine),
        .plate_rig = choice(p.plate_rig),
    };
}

// Adds depth * value over the enabled routes to one destination. Sources count from 1, with 0
// meaning none, and a number beyond SOURCE_COUNT reads as 0. Depths 0.5 and -0.25 on sources at
// 0.8 and 0.4 give 0.4 - 0.1 = 0.3.
float destination_sum(const modulation::ModMatrix& routes, const SourceValues& sources, std::uint16_t dest) {
    float sum = 0.0f;
    for (const modulation::ModRouting& r : routes) {
        if (r.dest != dest || r.source == 0 || !r.enabled) continue;
        const float value = r.source <= SOURCE_COUNT ? sources[r.source - 1] : 0.0f;
        sum += r.depth * value;
    }
    return sum;
}

// The factors rest at 1 and the offsets at 0. The exact comparison works because exp2(0) is
// exactly 1, so a frame without routes counts as inactive.
bool FieldModulation::is_active() const {
    return moves(size, 1.0f) || moves(tension, 1.0f) || moves(elasticity, 1.0f) || moves(viscosity, 1.0f) ||
           moves(depth, 1.0f) || moves(rotation_deg, 0.0f) || moves(exciter_x, 0.0f) || moves(exciter_y, 0.0f) ||
           moves(exciter_focus, 0.0f);
}

// Quantities that scale get a power of two, so opposite sums give reciprocal factors and no factor
// turns negative. A sum of 1 multiplies the size by about 1.41, tension and elasticity by 4,
// viscosity by 8 and depth by 2. Angle and exciter values are plain offsets, added later.
FieldModulation field_modulation(const modulation::ModMatrix& routes, const SourceValues& sources) {
    const auto s = [&](std::uint16_t dest) { return destination_sum(routes, sources, dest); };
    return FieldModulation{
        .size = std::exp2(0.5f * s(DEST_PLATE_SIZE)),
        .tension = std::exp2(2.0f * s(DEST_MEMBRANE_TENSION)),
        .elasticity = std::exp2(2.0f * s(DEST_PLATE_ELASTICITY)),
        .viscosity = std::exp2(3.0f * s(DEST_LIQUID_VISCOSITY)),
        .depth = std::exp2(s(DEST_LIQUID_DEPTH)),
        .rotation_deg = 180.0f * s(DEST_PLATE_ROTATION),
        .exciter_x = s(DEST_EXCITER_X),
        .exciter_y = s(DEST_EXCITER_Y),
        .exciter_focus = s(DEST_EXCITER_FOCUS),
    };
}

// The lab's engine wins when it names one of the two; otherwise the host's choice decides, where 1
// is Figura and anything else Natura.
LiquidEngine resolve_liquid_engine(const liquid_plateau::LiquidLabState& lab, std::uint32_t host_liquid_engine) {
    if (lab.engine == liquid_plateau::ENGINE_FIGURA) return LiquidEngine::Figura;
    if (lab.engine == liquid_plateau::ENGINE_NATURA) return LiquidEngine::Natura;
    return host_liquid_engine == 1 ? LiquidEngine::Figura : LiquidEngine::Natura;
}

// Joins host values and modulation into the parameters of one frame. Modulation is applied first,
// then the range in the host's units, and the unit conversion last, so the limits here read in
// host units.
PhysicalParams field_params(const FieldHostValues& h, const FieldModulation& m,
                            const liquid_plateau::LiquidLabState& lab, float max_sand_size_cm,
                            float max_liquid_size_cm) {
    PhysicalParams p;
    p.liquid = h.substance_type == 1;
    const float size = p.liquid ? h.size_liquid : h.size_scale;
    const float limit = limit_or_default(p.liquid ? max_liquid_size_cm : max_sand_size_cm);
    // A size of 10 with a limit of 0 falls back to the limit 6 and becomes 0.06.
    p.plate_size = std::clamp(size * m.size, 5.0f, limit) * 0.01f;
    p.density = h.membrane_density;
    p.thickness = h.membrane_thickness * 0.001f;
    p.tension = std::clamp(h.membrane_tension * m.tension, 50.0f, 10000.0f);
    p.youngs_modulus = std::clamp(h.membrane_elasticity * m.elasticity, 0.0f, 400.0f) * 1e9f;
    p.liquid_density = h.liquid_density * 1000.0f;
    p.viscosity = std::clamp(h.liquid_viscosity * m.viscosity, 0.3f, 2000.0f) * 0.001f;
    if (p.liquid && lab.approach == liquid_plateau::APPROACH_LEGACY) {
        // Derives surface tension from density and ignores the host's own value. A density of 1000
        // gives 0.072 and 13600 gives about 0.485, with the exponent's input held between -0.2 and
        // 1.2. It reads the converted liquid_density, so that must be set first.
        p.surface_tension =
            0.072f * std::exp(1.9074663f * std::clamp((p.liquid_density - 1000.0f) / 12600.0f, -0.2f, 1.2f));
    } else {
        p.surface_tension = h.liquid_surface_tension * 0.001f;
    }
    p.refractive_index = h.liquid_refraction_index;
    p.liquid_depth = std::clamp(h.liquid_depth * m.depth, 1.0f, 50.0f) * 0.001f;
    // fmod keeps the sign of its input, hence the correction below: 380 becomes 20, and -30
    // becomes 330.
    float angle = std::fmod(h.plate_rotation + m.rotation_deg, 360.0f);
    if (angle < 0.0f) angle += 360.0f;
    if (angle >= 360.0f) angle = 0.0f;  // -1e-6 + 360 rounds up to 360
    p.bench_angle = angle;
    p.exciter_x = std::clamp(h.excite_x + m.exciter_x, -1.0f, 1.0f);
    p.exciter_y = std::clamp(h.excite_y + m.exciter_y, -1.0f, 1.0f);
    p.exciter_focus = std::clamp(h.excite_focus + m.exciter_focus, 0.0f, 1.0f);
    // The range is tested before the narrowing to 8 bits; otherwise an index of 257 would pass as
    // 1. Unknown shapes become 0.
    p.plate_shape = h.plate_shape < 5 ? static_cast<std::uint8_t>(h.plate_shape) : 0;
    p.vessel_shape = h.container_shape < 5 ? static_cast<std::uint8_t>(h.container_shape) : 0;
    p.rheology = Rheology::Newtonian;
    p.engine = resolve_liquid_engine(lab, h.liquid_engine);
    p.plate_rig = h.plate_rig == 1 ? PlateRig::Excitator : PlateRig::Perno;
    return p;
}

// Works on a copy, so modulation never builds up in the stored settings. The lab can force photo
// mode on or off; any other look value keeps the stored choice.
params::VisualSettings frame_look(const params::VisualSettings& stored, const liquid_plateau::LiquidLabState& lab,
                                  const modulation::ModMatrix& routes, const SourceValues& sources, bool& moved) {
    params::VisualSettings look = stored;
    if (lab.look == liquid_plateau::LOOK_PHOTO) look.photo_mode = true;
    if (lab.look == liquid_plateau::LOOK_CLASSIC) look.photo_mode = false;
    const auto s = [&](std::uint16_t dest) { return destination_sum(routes, sources, dest); };
    const float exposure = 0.5f * s(DEST_EXPOSURE);
    const float caustics = s(DEST_CAUSTICS);
    const float specular = 1.5f * s(DEST_SPECULAR);
    const float glow_plate = s(DEST_PLATE_GLOW);
    const float light_x = s(DEST_LIGHT_X);
    const float light_y = s(DEST_LIGHT_Y);
    const float thickness = 4.0f * s(DEST_THICKNESS);
    const float glow = 0.5f * s(DEST_GLOW);
    const float trail = 0.4f * s(DEST_TRAIL);
    look.caustics = std::clamp(look.caustics + caustics, 0.0f, 2.0f);
    look.exposure = std::clamp(look.exposure + exposure, 0.5f, 1.6f);
    look.plate_brightness = std::clamp(look.plate_brightness + glow_plate, 0.0f, 2.0f);
    look.specular = std::clamp(look.specular + specular, 0.0f, 3.0f);
    look.lissajous_thickness = std::clamp(look.lissajous_thickness + thickness, 0.3f, 8.0f);
    look.lissajous_glow = std::clamp(look.lissajous_glow + glow, 0.0f, 1.0f);
    // The sum is limited, not the offset: a stored 0.9 with a route sum of 0.5 gives 0.9 + 0.2 =
    // 1.1, held at 0.95.
    look.lissajous_persistence = std::clamp(look.lissajous_persistence + trail, 0.0f, 0.95f);
    look.light_pos = {std::clamp(look.light_pos[0] + light_x, -1.0f, 1.0f),
                      std::clamp(look.light_pos[1] + light_y, -1.0f, 1.0f)};
    moved = false;
    // Judged by the offsets, not the result: one that a limit swallows whole still sets moved,
    // while a photo mode forced by the lab does not.
    for (float offset : {exposure, caustics, specular, glow_plate, light_x, light_y, thickness, glow, trail}) {
        moved = moved || moves(offset, 0.0f);
    }
    return look;
}

// Carries the plate's field from frame to frame in held. The first block with modes is stored as
// it is; later ones go through ring_down_superpose together with the held block, and the caller
// gets the held result back. The pulse and sigma are written first, so they are already in the
// block when it is stored or superposed.
void finish_plate_frame(FieldUniforms& block, const PhysicalParams& params, HeldField& held, bool bench_pulse) {
    block.bench_pulse = bench_pulse ? 1.0f : 0.0f;
    block.excite_sigma = 0.16f;
    if (held.is_valid) {
        ring_down_superpose(params, held.block, block, RING_DOWN_DT, 1.0f, 1.0f);
        block = held.block;
    } else if (block.num_modes > 0) {
        // A block without modes does not start the hold, so an empty field is never kept as the
        // first one.
        held.block = block;
        held.is_valid = true;
    }
}

void finish_liquid_frame(FieldUniforms& block, HeldField& held, bool bench_pulse) {
    // Drops the held plate field, so the first plate frame after a liquid one starts afresh
    // instead of ringing on from the older field.
    held.is_valid = false;
    block.bench_pulse = bench_pulse ? 1.0f : 0.0f;
    block.excite_sigma = 0.16f;
    block.sh_dt = 0.009f;
    // These two come in with the block and are only limited; the step and the breath are
    // overwritten with fixed values.
    block.sh_eps = std::clamp(block.sh_eps, -0.8f, 0.85f);
    block.sh_q = std::clamp(block.sh_q, 0.0f, 0.95f);
    block.sh_breath = 0.7f;
}

}  // namespace cymatics
