#include "preset/host_snapshot_base.h"

namespace preset {
namespace {

using framework::Param;

Index index_of(const Param& p) { return static_cast<Index>(p.index()); }

// A note length of 0 or less beats means one beat.
std::uint32_t at_least_one(const Param& p) {
    const std::int32_t v = p.int_value();
    return v < 1 ? 1u : static_cast<std::uint32_t>(v);
}

LfoSnapshot lfo(const Param& on, const Param& shape, const Param& rate, const Param& sync, const Param& num,
                const Param& den, const Param& note, const Param& phase, const Param& retrig, const Param& invert) {
    return {on.is_on(),       index_of(shape), rate.plain(),   sync.is_on(),     at_least_one(num),
            at_least_one(den), index_of(note), phase.plain(), retrig.is_on(), invert.is_on()};
}

EnvSnapshot env(bool on, const Param& attack, const Param& decay, const Param& sustain, const Param& release,
                const Param& curve_a, const Param& curve_d, const Param& curve_r) {
    return {on,           attack.plain(),  decay.plain(),   sustain.plain(),
            release.plain(), curve_a.plain(), curve_d.plain(), curve_r.plain()};
}

}  // namespace

HostSnapshot host_snapshot_base(const params::TesseluneParams& p) {
    HostSnapshot s;
    s.fixed_mode = p.fixed_mode.is_on();
    s.meta_mode = p.meta_mode.is_on();
    s.substance = index_of(p.substance_type);
    s.plate_shape = index_of(p.plate_shape);
    s.container_shape = index_of(p.container_shape);
    s.sand_size = p.size_scale.plain();
    s.liquid_size = p.size_liquid.plain();
    s.membrane_density = p.membrane_density.plain();
    s.membrane_thickness = p.membrane_thickness.plain();
    s.membrane_tension = p.membrane_tension.plain();
    s.membrane_elasticity = p.membrane_elasticity.plain();
    s.liquid_density = p.liquid_density.plain();
    s.liquid_viscosity = p.liquid_viscosity.plain();
    s.liquid_surface_tension = p.liquid_surface_tension.plain();
    s.liquid_refraction_index = p.liquid_refraction_index.plain();
    s.liquid_depth = p.liquid_depth.plain();

    MotusSnapshot m;
    m.lfo = {lfo(p.lfo1_on, p.lfo1_shape, p.lfo1_rate, p.lfo1_sync, p.lfo1_num, p.lfo1_den, p.lfo1_note, p.lfo1_phase,
                 p.lfo1_retrig, p.lfo1_invert),
             lfo(p.lfo2_on, p.lfo2_shape, p.lfo2_rate, p.lfo2_sync, p.lfo2_num, p.lfo2_den, p.lfo2_note, p.lfo2_phase,
                 p.lfo2_retrig, p.lfo2_invert),
             lfo(p.lfo3_on, p.lfo3_shape, p.lfo3_rate, p.lfo3_sync, p.lfo3_num, p.lfo3_den, p.lfo3_note, p.lfo3_phase,
                 p.lfo3_retrig, p.lfo3_invert)};
    m.env = {env(true, p.env_attack, p.env_decay, p.env_sustain, p.env_release, p.env_curve_a, p.env_curve_d,
                 p.env_curve_r),
             env(p.env2_on.is_on(), p.env2_attack, p.env2_decay, p.env2_sustain, p.env2_release, p.env2_curve_a,
                 p.env2_curve_d, p.env2_curve_r),
             env(p.env3_on.is_on(), p.env3_attack, p.env3_decay, p.env3_sustain, p.env3_release, p.env3_curve_a,
                 p.env3_curve_d, p.env3_curve_r),
             env(p.env4_on.is_on(), p.env4_attack, p.env4_decay, p.env4_sustain, p.env4_release, p.env4_curve_a,
                 p.env4_curve_d, p.env4_curve_r)};
    m.filter_on = p.filter_on.is_on();
    m.filter_kind = index_of(p.filter_kind);
    m.filter_cutoff = p.filter_cutoff.plain();
    m.filter_res = p.filter_res.plain();
    m.chorus_on = p.chorus_on.is_on();
    m.chorus_pre_visuals = p.chorus_previs.is_on();
    m.chorus_rate = p.chorus_rate.plain();
    m.chorus_depth = p.chorus_depth.plain();
    m.chorus_mix = p.chorus_mix.plain();
    s.motus = m;

    s.reverb = ReverbSnapshot{p.reverb_on.is_on(),       p.reverb_size.plain(),   p.reverb_damp.plain(),
                              p.reverb_width.plain(),    p.reverb_mix.plain(),    p.reverb_predelay.plain(),
                              p.reverb_move.plain(),     p.reverb_lowcut.plain(), p.reverb_previs.is_on()};

    DelaySnapshot d;
    d.on = p.delay_on.is_on();
    d.mix = p.delay_mix.plain();
    d.time_ms = p.delay_time.plain();
    d.sync = p.delay_sync.is_on();
    d.den = p.delay_den.int_value();
    d.note = index_of(p.delay_note);
    d.feedback = p.delay_feedback.plain();
    d.pingpong = p.delay_pingpong.is_on();
    d.width = p.delay_width.plain();
    d.offset = p.delay_offset.plain();
    d.color = p.delay_color.plain();
    d.diffusion = p.delay_diffusion.plain();
    d.freeze = p.delay_freeze.is_on();
    d.duck = p.delay_duck.plain();
    d.mod_rate = p.delay_mod_rate.plain();
    d.mod_depth = p.delay_mod_depth.plain();
    d.inertia = p.delay_inertia.plain();
    d.repitch = p.delay_repitch.is_on();
    d.pre_visuals = p.delay_previs.is_on();
    s.delay = d;

    s.plate_rotation = p.plate_rotation.plain();
    s.liquid_engine = index_of(p.liquid_engine);
    s.liquid_rheology = index_of(p.liquid_rheology);
    s.plate_rig = index_of(p.plate_rig);
    s.excite_x = p.excite_x.plain();
    s.excite_y = p.excite_y.plain();
    s.excite_focus = p.excite_focus.plain();
    return s;
}

}  // namespace preset
