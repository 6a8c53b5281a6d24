#include "lib/params/visual_settings.h"

namespace params {
namespace {

using record::assign;
using record::Status;
using record::Value;

constexpr std::array<record::FieldRule, 25> FIELDS{{
    {"lissajous_color", true, true},
    {"lissajous_thickness", true, true},
    {"lissajous_glow", true, true},
    {"lissajous_persistence", false, false},
    {"sand_tint", true, true},
    {"liquid_tint", true, true},
    {"caustics", true, true},
    {"exposure", true, true},
    {"plate_brightness", true, true},
    {"liquid_light", false, false},
    {"specular", false, false},
    {"light_pos", false, false},
    {"photo_mode", false, false},
    {"show_dial", false, false},
    {"show_readout", false, false},
    {"show_geometry", false, false},
    {"max_sand_size_cm", false, false},
    {"max_liquid_size_cm", false, false},
    {"sand_amount", false, false},
    {"multi_tone_morph", false, false},
    {"liquid_detail", false, false},
    {"conus_free_k", false, false},
    {"conus_use_free", false, false},
    {"conus_directrix", false, false},
    {"conus_rays", false, false},
}};

// A fixed run of floats; a stored null component takes the default's.
template <std::size_t N>
Status read_floats(const Value& v, std::array<float, N>& into, const std::array<float, N>& fallback) {
    if (auto s = record::expect_array(v, N); !s) return s;
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (auto s = assign(record::read_f32(v.items[i], fallback[i]), out[i]); !s) return s;
    }
    into = out;
    return {};
}

template <std::size_t N>
void write_floats(record::Writer& w, const std::array<float, N>& values) {
    w.begin_array();
    for (float x : values) w.f32(x);
    w.end_array();
}

}  // namespace

record::Result<VisualSettings> VisualSettings::read_json(const Value& v) {
    const VisualSettings d;
    VisualSettings s;
    auto status = record::read_struct(v, "VisualSettings", FIELDS, [&](std::size_t i, const Value& x) -> Status {
        switch (i) {
            case 0: return read_floats(x, s.lissajous_color, d.lissajous_color);
            case 1: return assign(record::read_f32(x, d.lissajous_thickness), s.lissajous_thickness);
            case 2: return assign(record::read_f32(x, d.lissajous_glow), s.lissajous_glow);
            case 3: return assign(record::read_f32(x, d.lissajous_persistence), s.lissajous_persistence);
            case 4: return read_floats(x, s.sand_tint, d.sand_tint);
            case 5: return read_floats(x, s.liquid_tint, d.liquid_tint);
            case 6: return assign(record::read_f32(x, d.caustics), s.caustics);
            case 7: return assign(record::read_f32(x, d.exposure), s.exposure);
            case 8: return assign(record::read_f32(x, d.plate_brightness), s.plate_brightness);
            case 9: return read_floats(x, s.liquid_light, d.liquid_light);
            case 10: return assign(record::read_f32(x, d.specular), s.specular);
            case 11: return read_floats(x, s.light_pos, d.light_pos);
            case 12: return assign(record::read_bool(x), s.photo_mode);
            case 13: return assign(record::read_bool(x), s.show_dial);
            case 14: return assign(record::read_bool(x), s.show_readout);
            case 15: return assign(record::read_bool(x), s.show_geometry);
            case 16: return assign(record::read_f32(x, d.max_sand_size_cm), s.max_sand_size_cm);
            case 17: return assign(record::read_f32(x, d.max_liquid_size_cm), s.max_liquid_size_cm);
            case 18: return assign(record::read_f32(x, d.sand_amount), s.sand_amount);
            case 19: return assign(record::read_bool(x), s.multi_tone_morph);
            case 20: return assign(record::read_f32(x, d.liquid_detail), s.liquid_detail);
            case 21: return assign(record::read_f32(x, d.conus_free_k), s.conus_free_k);
            case 22: return assign(record::read_bool(x), s.conus_use_free);
            case 23: return assign(record::read_integer<std::uint8_t>(x, d.conus_directrix), s.conus_directrix);
            default: return assign(record::read_bool(x), s.conus_rays);
        }
    });
    if (!status) return std::unexpected(status.error());
    return s;
}

void write_json(record::Writer& w, const VisualSettings& s) {
    w.begin_object();
    w.key("lissajous_color");
    write_floats(w, s.lissajous_color);
    w.key("lissajous_thickness");
    w.f32(s.lissajous_thickness);
    w.key("lissajous_glow");
    w.f32(s.lissajous_glow);
    w.key("lissajous_persistence");
    w.f32(s.lissajous_persistence);
    w.key("sand_tint");
    write_floats(w, s.sand_tint);
    w.key("liquid_tint");
    write_floats(w, s.liquid_tint);
    w.key("caustics");
    w.f32(s.caustics);
    w.key("exposure");
    w.f32(s.exposure);
    w.key("plate_brightness");
    w.f32(s.plate_brightness);
    w.key("liquid_light");
    write_floats(w, s.liquid_light);
    w.key("specular");
    w.f32(s.specular);
    w.key("light_pos");
    write_floats(w, s.light_pos);
    w.key("photo_mode");
    w.boolean(s.photo_mode);
    w.key("show_dial");
    w.boolean(s.show_dial);
    w.key("show_readout");
    w.boolean(s.show_readout);
    w.key("show_geometry");
    w.boolean(s.show_geometry);
    w.key("max_sand_size_cm");
    w.f32(s.max_sand_size_cm);
    w.key("max_liquid_size_cm");
    w.f32(s.max_liquid_size_cm);
    w.key("sand_amount");
    w.f32(s.sand_amount);
    w.key("multi_tone_morph");
    w.boolean(s.multi_tone_morph);
    w.key("liquid_detail");
    w.f32(s.liquid_detail);
    w.key("conus_free_k");
    w.f32(s.conus_free_k);
    w.key("conus_use_free");
    w.boolean(s.conus_use_free);
    w.key("conus_directrix");
    w.unsigned_integer(s.conus_directrix);
    w.key("conus_rays");
    w.boolean(s.conus_rays);
    w.end_object();
}

}  // namespace params
