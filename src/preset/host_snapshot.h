// The host-side half of a sound: visual-field material and geometry, global
// LFOs and envelopes, filter, chorus, reverb, delay, the two levers and the
// camera. Plain fixed-size values; copying and comparing never allocate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "record/field_reader.h"
#include "record/json_writer.h"

namespace preset {

// Index fields hold the position of the selected variant, counted from 0.
using Index = std::uint64_t;

struct LfoSnapshot {
    bool on = true;
    Index shape = 0;
    float rate_hz = 1.0f;
    bool sync = false;
    std::uint32_t num = 1;
    std::uint32_t den = 4;
    Index note = 0;
    float phase = 0.0f;
    bool retrig = false;
    bool invert = false;

    // Floats by IEEE equality: a NaN is unequal even to itself.
    bool operator==(const LfoSnapshot&) const = default;
    static record::Result<LfoSnapshot> read_json(const record::Value& v);
};

struct EnvSnapshot {
    bool on = true;
    float attack_ms = 5.0f;
    float decay_ms = 300.0f;
    float sustain = 0.6f;
    float release_ms = 200.0f;
    float curve_a = 0.0f;
    float curve_d = 0.0f;
    float curve_r = 0.0f;

    bool operator==(const EnvSnapshot&) const = default;
    static record::Result<EnvSnapshot> read_json(const record::Value& v);
};

// Envelope 1 rests at full level with a short decay; envelopes 2 to 4 use
// the member defaults above.
inline constexpr EnvSnapshot DEFAULT_ENV1{true, 5.0f, 1.0f, 1.0f, 80.0f, 0.0f, 0.0f, 0.0f};

struct MotusSnapshot {
    std::array<LfoSnapshot, 3> lfo{};
    std::array<EnvSnapshot, 4> env{DEFAULT_ENV1, EnvSnapshot{}, EnvSnapshot{}, EnvSnapshot{}};
    bool filter_on = false;
    Index filter_kind = 0;
    float filter_cutoff = 2000.0f;
    float filter_res = 0.71f;
    bool chorus_on = false;
    bool chorus_pre_visuals = true;
    float chorus_rate = 0.35f;
    float chorus_depth = 0.5f;
    float chorus_mix = 0.5f;

    bool operator==(const MotusSnapshot&) const = default;
    static record::Result<MotusSnapshot> read_json(const record::Value& v);
};

// Required fields have no stored default; their initial values here are what
// a stored null in them reads as.
struct ReverbSnapshot {
    bool on = false;
    float size = 0.5f;
    float damp = 0.3f;
    float width = 0.7f;
    float mix = 0.25f;
    float predelay_ms = 0.0f;
    float movement = 0.0f;
    float lowcut_hz = 80.0f;
    bool pre_visuals = true;

    bool operator==(const ReverbSnapshot&) const = default;
    static record::Result<ReverbSnapshot> read_json(const record::Value& v);
};

struct DelaySnapshot {
    bool on = false;
    float mix = 0.0f;
    float time_ms = 0.0f;
    bool sync = true;
    std::int32_t den = 4;  // signed, unlike the LFO denominators
    Index note = 0;
    float feedback = 0.0f;
    bool pingpong = false;
    float width = 1.0f;
    float offset = 0.0f;
    float color = 0.42f;
    float diffusion = 0.0f;
    bool freeze = false;
    float duck = 0.0f;
    float mod_rate = 0.4f;
    float mod_depth = 0.12f;
    float inertia = 0.5f;
    bool repitch = true;
    bool pre_visuals = true;

    bool operator==(const DelaySnapshot&) const = default;
    static record::Result<DelaySnapshot> read_json(const record::Value& v);
};

struct ViewSnapshot {
    bool lissajous_mode = false;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float zoom = 0.0f;
    float roll = 0.0f;
    bool conus = false;

    bool operator==(const ViewSnapshot&) const = default;
    static record::Result<ViewSnapshot> read_json(const record::Value& v);
};

struct HostSnapshot {
    bool fixed_mode = false;
    bool meta_mode = false;
    Index substance = 0;
    Index plate_shape = 0;
    Index container_shape = 0;
    float sand_size = 0.0f;
    float liquid_size = 0.0f;
    float membrane_density = 0.0f;
    float membrane_thickness = 0.0f;
    float membrane_tension = 0.0f;
    float membrane_elasticity = 0.0f;
    float liquid_density = 0.0f;
    float liquid_viscosity = 0.0f;
    float liquid_surface_tension = 72.0f;
    float liquid_refraction_index = 1.333f;
    float liquid_depth = 0.0f;
    std::optional<MotusSnapshot> motus;
    std::optional<ReverbSnapshot> reverb;
    std::optional<DelaySnapshot> delay;
    float plate_rotation = 0.0f;
    Index liquid_engine = 0;
    Index liquid_rheology = 0;
    Index plate_rig = 0;
    float excite_x = 0.0f;
    float excite_y = 0.0f;
    float excite_focus = 0.0f;
    std::optional<ViewSnapshot> view;

    bool operator==(const HostSnapshot&) const = default;
    static record::Result<HostSnapshot> read_json(const record::Value& v);
};

void write_json(record::Writer& w, const LfoSnapshot& s);
void write_json(record::Writer& w, const EnvSnapshot& s);
void write_json(record::Writer& w, const MotusSnapshot& s);
void write_json(record::Writer& w, const ReverbSnapshot& s);
void write_json(record::Writer& w, const DelaySnapshot& s);
void write_json(record::Writer& w, const ViewSnapshot& s);
void write_json(record::Writer& w, const HostSnapshot& s);

}  // namespace preset
