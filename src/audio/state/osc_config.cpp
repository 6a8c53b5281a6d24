#include "audio/state/osc_config.h"
#include "audio/state/tuning_table.h"

namespace audio::state {
namespace {

using record::assign;

constexpr std::array<record::FieldRule, 24> FIELDS{{
    {"enabled", true, true},
    {"gain", true, true},
    {"pan", true, true},
    {"phase", true, true},
    {"phase_target", true, true},
    {"delay", true, true},
    {"delay_r", false, true},
    {"delay_linked", false, true},
    {"wavetable_idx", true, true},
    {"octave", true, true},
    {"fine_tuning", true, true},
    {"pitch_offset", true, true},
    {"follow", true, true},
    {"cymatics_source", true, true},
    // Optional in an object, but the array form must reach it (15 elements at least).
    {"frequency_override", false, true},
    {"fixed", false, false},
    {"unison_voices", false, false},
    {"unison_detune", false, false},
    {"unison_spread", false, false},
    {"wt_pos", false, false},
    {"osc_mod_mode", false, false},
    {"osc_mod_amount", false, false},
    {"osc_mod_bypass", false, false},
    {"env_src", false, false},
}};

template <class T, std::size_t N, class ReadOne>
record::Status read_four(const record::Value& v, std::array<T, N>& into, ReadOne read_one) {
    if (auto s = record::expect_array(v, N); !s) return s;
    std::array<T, N> out = into;
    for (std::size_t i = 0; i < N; ++i) {
        if (auto s = assign(read_one(v.items[i], i), out[i]); !s) return s;
    }
    into = out;
    return {};
}

}  // namespace

OscConfig OscConfig::for_oscillator(std::size_t index) {
    OscConfig c;
    c.enabled = index == 0;
    return c;
}

OscSet default_osc_set() {
    OscSet set;
    for (std::size_t i = 0; i < OSC_COUNT; ++i) set[i] = OscConfig::for_oscillator(i);
    return set;
}

record::Result<OscConfig> OscConfig::read_json(const record::Value& v) {
    const OscConfig d;
    OscConfig c;
    auto status = record::read_struct(v, "OscConfig", FIELDS, [&](std::size_t i, const record::Value& x) -> record::Status {
        switch (i) {
            case 0: return assign(record::read_bool(x), c.enabled);
            case 1: return assign(record::read_f32(x, d.gain), c.gain);
            case 2: return assign(record::read_f32(x, d.pan), c.pan);
            case 3: return assign(record::read_f32(x, d.phase), c.phase);
            case 4: return assign(record::read_enum<ChannelTarget>(x, "ChannelTarget", CHANNEL_TARGET_NAMES), c.phase_target);
            case 5: return assign(record::read_f32(x, d.delay), c.delay);
            case 6: return assign(record::read_f32(x, d.delay_r), c.delay_r);
            case 7: return assign(record::read_bool(x), c.delay_linked);
            case 8: return assign(record::read_integer<std::uint32_t>(x, d.wavetable_idx), c.wavetable_idx);
            case 9: return assign(record::read_integer<std::int32_t>(x, d.octave), c.octave);
            case 10: return assign(record::read_f32(x, d.fine_tuning), c.fine_tuning);
            case 11: return assign(record::read_f32(x, d.pitch_offset), c.pitch_offset);
            case 12: return assign(follow_engine::FollowConfig::read_json(x), c.follow);
            case 13: return assign(record::read_enum<CymaticsSource>(x, "CymaticsSource", CYMATICS_SOURCE_NAMES), c.cymatics_source);
            case 14:
                if (x.is_null()) {
                    c.frequency_override.reset();
                    return {};
                }
                if (auto s = assign(record::read_f64(x, 0.0), c.frequency_override); !s) return s;
                // A frequency no oscillator can sound at is no override.
                if (!audio::state::is_physical_hz(*c.frequency_override)) c.frequency_override.reset();
                return {};
            case 15: return assign(record::read_bool(x), c.fixed);
            case 16: return assign(record::read_integer<std::uint32_t>(x, d.unison_voices), c.unison_voices);
            case 17: return assign(record::read_f32(x, d.unison_detune), c.unison_detune);
            case 18: return assign(record::read_f32(x, d.unison_spread), c.unison_spread);
            case 19: return assign(record::read_f32(x, d.wt_pos), c.wt_pos);
            case 20:
                return read_four(x, c.osc_mod_mode, [&](const record::Value& e, std::size_t k) {
                    return record::read_integer<std::uint8_t>(e, d.osc_mod_mode[k]);
                });
            case 21:
                return read_four(x, c.osc_mod_amount, [&](const record::Value& e, std::size_t k) {
                    return record::read_f32(e, d.osc_mod_amount[k]);
                });
            case 22: return assign(record::read_bool(x), c.osc_mod_bypass);
            default: return assign(record::read_integer<std::uint8_t>(x, d.env_src), c.env_src);
        }
    });
    if (!status) return std::unexpected(status.error());
    return c;
}

void write_json(record::Writer& w, const OscConfig& c) {
    w.begin_object();
    w.key("enabled");
    w.boolean(c.enabled);
    w.key("gain");
    w.f32(c.gain);
    w.key("pan");
    w.f32(c.pan);
    w.key("phase");
    w.f32(c.phase);
    w.key("phase_target");
    record::write_enum(w, c.phase_target, CHANNEL_TARGET_NAMES);
    w.key("delay");
    w.f32(c.delay);
    w.key("delay_r");
    w.f32(c.delay_r);
    w.key("delay_linked");
    w.boolean(c.delay_linked);
    w.key("wavetable_idx");
    w.unsigned_integer(c.wavetable_idx);
    w.key("octave");
    w.integer(c.octave);
    w.key("fine_tuning");
    w.f32(c.fine_tuning);
    w.key("pitch_offset");
    w.f32(c.pitch_offset);
    w.key("follow");
    write_json(w, c.follow);
    w.key("cymatics_source");
    record::write_enum(w, c.cymatics_source, CYMATICS_SOURCE_NAMES);
    w.key("frequency_override");
    if (c.frequency_override) {
        w.f64(*c.frequency_override);
    } else {
        w.null();
    }
    w.key("fixed");
    w.boolean(c.fixed);
    w.key("unison_voices");
    w.unsigned_integer(c.unison_voices);
    w.key("unison_detune");
    w.f32(c.unison_detune);
    w.key("unison_spread");
    w.f32(c.unison_spread);
    w.key("wt_pos");
    w.f32(c.wt_pos);
    w.key("osc_mod_mode");
    w.begin_array();
    for (auto m : c.osc_mod_mode) w.unsigned_integer(m);
    w.end_array();
    w.key("osc_mod_amount");
    w.begin_array();
    for (auto a : c.osc_mod_amount) w.f32(a);
    w.end_array();
    w.key("osc_mod_bypass");
    w.boolean(c.osc_mod_bypass);
    w.key("env_src");
    w.unsigned_integer(c.env_src);
    w.end_object();
}

}  // namespace audio::state
