/*
 * Copies the live host parameters into one HostSnapshot by value. Single parameters are assigned
 * field by field, while LFOs and envelopes go through group tables whose entries are member
 * pointers applied to the parameter object. The motus, reverb and delay blocks are each built as a
 * complete value and then put into their optional.
 */
#include "preset/host_snapshot_base.h"

#include <tuple>

#include "lib/params/param_groups.h"

namespace preset {
namespace {

using framework::Param;
using params::TesseluneParams;

Index index_of(const Param& p) { return static_cast<Index>(p.index()); }

// A note length of 0 or less beats means one beat.
std::uint32_t at_least_one(const Param& p) {
    // The value is tested while still signed: converted first, -1 would become 4294967295 and pass
    // as a huge length. So 0 and -3 give 1, and 4 stays 4.
    const std::int32_t v = p.int_value();
    return v < 1 ? 1u : static_cast<std::uint32_t>(v);
}

// The loops in host_snapshot_base run to the snapshot's array sizes but also index these tables. A
// shorter table would be read past its end and a longer one would lose its last groups, so a
// mismatch stops the build.
static_assert(params::LFOS.size() == std::tuple_size_v<decltype(MotusSnapshot::lfo)>);
static_assert(params::ENVELOPES.size() == std::tuple_size_v<decltype(MotusSnapshot::env)>);

// Values are matched to LfoSnapshot by position, so this list must follow its declaration order.
// Swapping neighbours of the same type, such as num and den or retrig and invert, would still
// compile.
LfoSnapshot lfo(const TesseluneParams& p, const params::LfoGroup& g) {
    const auto& m = g.param;
    return {(p.*m.on).is_on(),         index_of(p.*m.shape), (p.*m.rate).plain(),  (p.*m.sync).is_on(),
            at_least_one(p.*m.num),    at_least_one(p.*m.den), index_of(p.*m.note), (p.*m.phase).plain(),
            (p.*m.retrig).is_on(),     (p.*m.invert).is_on()};
}

EnvSnapshot env(const TesseluneParams& p, const params::EnvelopeGroup& g) {
    const auto& m = g.param;
    // A group with a null on pointer has no switch and counts as on. The null test must stay
    // first, since applying a null member pointer is undefined.
    return {m.on == nullptr || (p.*m.on).is_on(),
            (p.*m.attack).plain(),
            (p.*m.decay).plain(),
            (p.*m.sustain).plain(),
            (p.*m.release).plain(),
            (p.*m.curve_a).plain(),
            (p.*m.curve_d).plain(),
            (p.*m.curve_r).plain()};
}

}  // namespace

HostSnapshot host_snapshot_base(const TesseluneParams& p) {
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

    // Table order decides slot order: group k of LFOS or ENVELOPES lands in element k.
    MotusSnapshot m;
    for (std::size_t k = 0; k < m.lfo.size(); ++k) m.lfo[k] = lfo(p, params::LFOS[k]);
    for (std::size_t k = 0; k < m.env.size(); ++k) m.env[k] = env(p, params::ENVELOPES[k]);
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

    // Also filled by position; most of these fields are floats, so a changed order would go
    // unnoticed by the compiler.
    s.reverb = ReverbSnapshot{p.reverb_on.is_on(),       p.reverb_size.plain(),   p.reverb_damp.plain(),
                              p.reverb_width.plain(),    p.reverb_mix.plain(),    p.reverb_predelay.plain(),
                              p.reverb_move.plain(),     p.reverb_lowcut.plain(), p.reverb_previs.is_on()};

    DelaySnapshot d;
    d.on = p.delay_on.is_on();
    d.mix = p.delay_mix.plain();
    d.time_ms = p.delay_time.plain();
    d.sync = p.delay_sync.is_on();
    // Stored signed and as it stands, without the at_least_one floor that the LFO lengths get.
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
