#include "preset/host_snapshot.h"

#include <span>
#include <string>
#include <variant>
#include <vector>

namespace preset {
namespace {

using record::Status;
using record::Value;

// One field of a snapshot record: its key, whether a reading needs it, and
// the member it lives in. A missing optional field keeps the record's
// initial value, which is the table's default.
template <class R>
struct Field {
    using Member = std::variant<bool R::*, float R::*, Index R::*, std::uint32_t R::*, std::int32_t R::*,
                                std::array<LfoSnapshot, 3> R::*, std::array<EnvSnapshot, 4> R::*,
                                std::optional<MotusSnapshot> R::*, std::optional<ReverbSnapshot> R::*,
                                std::optional<DelaySnapshot> R::*, std::optional<ViewSnapshot> R::*>;
    std::string_view key;
    bool required;
    Member member;
};

record::Result<Index> read_index(const Value& v, Index fallback) {
    switch (v.kind) {
        case Value::Kind::Null: return fallback;
        case Value::Kind::Unsigned: return v.unsigned_integer;
        case Value::Kind::Integer: return std::unexpected("invalid value: " + record::describe(v) + ", expected usize");
        default: return std::unexpected(record::invalid_type(v, "usize"));
    }
}

// "lfo" and "env": exactly N records; a longer array is refused the way any
// over-long sequence is.
template <class T, std::size_t N>
Status read_exact(const Value& v, std::array<T, N>& into) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (v.kind != Value::Kind::Array) return std::unexpected(record::invalid_type(v, expected));
    if (v.items.size() < N) return std::unexpected(record::invalid_length(v.items.size(), expected));
    if (v.items.size() > N) return std::unexpected(record::invalid_length(v.items.size(), "fewer elements in array"));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (auto s = record::assign(T::read_json(v.items[i]), out[i]); !s) return s;
    }
    into = out;
    return {};
}

template <class T>
Status read_optional(const Value& v, std::optional<T>& into) {
    if (v.is_null()) {
        into.reset();
        return {};
    }
    auto r = T::read_json(v);
    if (!r) return std::unexpected(std::move(r.error()));
    into = *r;
    return {};
}

template <class R>
Status read_field(const Field<R>& field, const Value& v, const R& defaults, R& into) {
    return std::visit(
        [&](auto member) -> Status {
            using M = std::remove_cvref_t<decltype(into.*member)>;
            if constexpr (std::is_same_v<M, bool>) {
                return record::assign(record::read_bool(v), into.*member);
            } else if constexpr (std::is_same_v<M, float>) {
                return record::assign(record::read_f32(v, defaults.*member), into.*member);
            } else if constexpr (std::is_same_v<M, Index>) {
                return record::assign(read_index(v, defaults.*member), into.*member);
            } else if constexpr (std::is_same_v<M, std::uint32_t> || std::is_same_v<M, std::int32_t>) {
                return record::assign(record::read_integer<M>(v, defaults.*member), into.*member);
            } else if constexpr (std::is_same_v<M, std::array<LfoSnapshot, 3>> ||
                                 std::is_same_v<M, std::array<EnvSnapshot, 4>>) {
                return read_exact(v, into.*member);
            } else {
                return read_optional(v, into.*member);
            }
        },
        field.member);
}

template <class R, std::size_t N>
record::Result<R> read_record(const Value& v, std::string_view name, const std::array<Field<R>, N>& fields) {
    std::array<record::FieldRule, N> rules{};
    for (std::size_t i = 0; i < N; ++i) rules[i] = {fields[i].key, fields[i].required, fields[i].required};
    const R defaults{};
    R out{};
    auto status = record::read_struct(v, name, std::span<const record::FieldRule>(rules),
                                      [&](std::size_t i, const Value& x) { return read_field(fields[i], x, defaults, out); });
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
}

template <class T>
void write_optional(record::Writer& w, const std::optional<T>& v) {
    if (v) {
        write_json(w, *v);
    } else {
        w.null();
    }
}

template <class R, std::size_t N>
void write_record(record::Writer& w, const R& r, const std::array<Field<R>, N>& fields) {
    w.begin_object();
    for (const Field<R>& f : fields) {
        w.key(f.key);
        std::visit(
            [&](auto member) {
                const auto& x = r.*member;
                using M = std::remove_cvref_t<decltype(x)>;
                if constexpr (std::is_same_v<M, bool>) {
                    w.boolean(x);
                } else if constexpr (std::is_same_v<M, float>) {
                    w.f32(x);
                } else if constexpr (std::is_same_v<M, Index> || std::is_same_v<M, std::uint32_t>) {
                    w.unsigned_integer(x);
                } else if constexpr (std::is_same_v<M, std::int32_t>) {
                    w.integer(x);
                } else if constexpr (std::is_same_v<M, std::array<LfoSnapshot, 3>> ||
                                     std::is_same_v<M, std::array<EnvSnapshot, 4>>) {
                    w.begin_array();
                    for (const auto& e : x) write_json(w, e);
                    w.end_array();
                } else {
                    write_optional(w, x);
                }
            },
            f.member);
    }
    w.end_object();
}

using L = LfoSnapshot;
const std::array<Field<L>, 10> LFO_FIELDS{{
    {"on", false, &L::on},
    {"shape", true, &L::shape},
    {"rate_hz", true, &L::rate_hz},
    {"sync", false, &L::sync},
    {"num", false, &L::num},
    {"den", false, &L::den},
    {"note", false, &L::note},
    {"phase", false, &L::phase},
    {"retrig", false, &L::retrig},
    {"invert", false, &L::invert},
}};

using E = EnvSnapshot;
const std::array<Field<E>, 8> ENV_FIELDS{{
    {"on", false, &E::on},
    {"attack_ms", true, &E::attack_ms},
    {"decay_ms", true, &E::decay_ms},
    {"sustain", true, &E::sustain},
    {"release_ms", true, &E::release_ms},
    {"curve_a", false, &E::curve_a},
    {"curve_d", false, &E::curve_d},
    {"curve_r", false, &E::curve_r},
}};

using M = MotusSnapshot;
const std::array<Field<M>, 11> MOTUS_FIELDS{{
    {"lfo", false, &M::lfo},
    {"env", false, &M::env},
    {"filter_on", false, &M::filter_on},
    {"filter_kind", false, &M::filter_kind},
    {"filter_cutoff", false, &M::filter_cutoff},
    {"filter_res", false, &M::filter_res},
    {"chorus_on", false, &M::chorus_on},
    {"chorus_pre_visuals", false, &M::chorus_pre_visuals},
    {"chorus_rate", false, &M::chorus_rate},
    {"chorus_depth", false, &M::chorus_depth},
    {"chorus_mix", false, &M::chorus_mix},
}};

using Rv = ReverbSnapshot;
const std::array<Field<Rv>, 9> REVERB_FIELDS{{
    {"on", false, &Rv::on},
    {"size", true, &Rv::size},
    {"damp", true, &Rv::damp},
    {"width", true, &Rv::width},
    {"mix", true, &Rv::mix},
    {"predelay_ms", false, &Rv::predelay_ms},
    {"movement", false, &Rv::movement},
    {"lowcut_hz", false, &Rv::lowcut_hz},
    {"pre_visuals", false, &Rv::pre_visuals},
}};

using D = DelaySnapshot;
const std::array<Field<D>, 19> DELAY_FIELDS{{
    {"on", false, &D::on},
    {"mix", true, &D::mix},
    {"time_ms", true, &D::time_ms},
    {"sync", false, &D::sync},
    {"den", false, &D::den},
    {"note", false, &D::note},
    {"feedback", true, &D::feedback},
    {"pingpong", false, &D::pingpong},
    {"width", false, &D::width},
    {"offset", false, &D::offset},
    {"color", false, &D::color},
    {"diffusion", false, &D::diffusion},
    {"freeze", false, &D::freeze},
    {"duck", false, &D::duck},
    {"mod_rate", false, &D::mod_rate},
    {"mod_depth", false, &D::mod_depth},
    {"inertia", false, &D::inertia},
    {"repitch", false, &D::repitch},
    {"pre_visuals", false, &D::pre_visuals},
}};

using V = ViewSnapshot;
const std::array<Field<V>, 6> VIEW_FIELDS{{
    {"lissajous_mode", true, &V::lissajous_mode},
    {"yaw", true, &V::yaw},
    {"pitch", true, &V::pitch},
    {"zoom", true, &V::zoom},
    {"roll", true, &V::roll},
    {"conus", false, &V::conus},
}};

using H = HostSnapshot;
const std::array<Field<H>, 27> HOST_FIELDS{{
    {"fixed_mode", true, &H::fixed_mode},
    {"meta_mode", true, &H::meta_mode},
    {"substance", true, &H::substance},
    {"plate_shape", true, &H::plate_shape},
    {"container_shape", true, &H::container_shape},
    {"sand_size", true, &H::sand_size},
    {"liquid_size", true, &H::liquid_size},
    {"membrane_density", true, &H::membrane_density},
    {"membrane_thickness", true, &H::membrane_thickness},
    {"membrane_tension", true, &H::membrane_tension},
    {"membrane_elasticity", false, &H::membrane_elasticity},
    {"liquid_density", true, &H::liquid_density},
    {"liquid_viscosity", true, &H::liquid_viscosity},
    {"liquid_surface_tension", false, &H::liquid_surface_tension},
    {"liquid_refraction_index", false, &H::liquid_refraction_index},
    {"liquid_depth", true, &H::liquid_depth},
    {"motus", false, &H::motus},
    {"reverb", false, &H::reverb},
    {"delay", false, &H::delay},
    {"plate_rotation", false, &H::plate_rotation},
    {"liquid_engine", false, &H::liquid_engine},
    {"liquid_rheology", false, &H::liquid_rheology},
    {"plate_rig", false, &H::plate_rig},
    {"excite_x", false, &H::excite_x},
    {"excite_y", false, &H::excite_y},
    {"excite_focus", false, &H::excite_focus},
    {"view", false, &H::view},
}};

}  // namespace

record::Result<LfoSnapshot> LfoSnapshot::read_json(const Value& v) { return read_record(v, "LfoSnapshot", LFO_FIELDS); }
record::Result<EnvSnapshot> EnvSnapshot::read_json(const Value& v) { return read_record(v, "EnvSnapshot", ENV_FIELDS); }
record::Result<MotusSnapshot> MotusSnapshot::read_json(const Value& v) {
    return read_record(v, "MotusSnapshot", MOTUS_FIELDS);
}
record::Result<ReverbSnapshot> ReverbSnapshot::read_json(const Value& v) {
    return read_record(v, "ReverbSnapshot", REVERB_FIELDS);
}
record::Result<DelaySnapshot> DelaySnapshot::read_json(const Value& v) {
    return read_record(v, "DelaySnapshot", DELAY_FIELDS);
}
record::Result<ViewSnapshot> ViewSnapshot::read_json(const Value& v) { return read_record(v, "ViewSnapshot", VIEW_FIELDS); }
record::Result<HostSnapshot> HostSnapshot::read_json(const Value& v) { return read_record(v, "HostSnapshot", HOST_FIELDS); }

void write_json(record::Writer& w, const LfoSnapshot& s) { write_record(w, s, LFO_FIELDS); }
void write_json(record::Writer& w, const EnvSnapshot& s) { write_record(w, s, ENV_FIELDS); }
void write_json(record::Writer& w, const MotusSnapshot& s) { write_record(w, s, MOTUS_FIELDS); }
void write_json(record::Writer& w, const ReverbSnapshot& s) { write_record(w, s, REVERB_FIELDS); }
void write_json(record::Writer& w, const DelaySnapshot& s) { write_record(w, s, DELAY_FIELDS); }
void write_json(record::Writer& w, const ViewSnapshot& s) { write_record(w, s, VIEW_FIELDS); }
void write_json(record::Writer& w, const HostSnapshot& s) { write_record(w, s, HOST_FIELDS); }

}  // namespace preset
