// The look of the visual field; stored as given, its users clamp.
#pragma once

#include <array>
#include <cstdint>

#include "record/field_reader.h"
#include "record/json_writer.h"

namespace params {

using Rgb = std::array<float, 3>;

struct VisualSettings {
    Rgb lissajous_color{0.2f, 0.8f, 1.0f};
    float lissajous_thickness = 1.6f;
    float lissajous_glow = 0.5f;
    float lissajous_persistence = 0.4f;
    Rgb sand_tint{0.9f, 0.855f, 0.74f};
    Rgb liquid_tint{1.0f, 1.0f, 1.0f};
    float caustics = 0.37f;
    float exposure = 0.73f;
    float plate_brightness = 1.0f;
    Rgb liquid_light{1.0f, 1.0f, 1.0f};
    float specular = 0.67f;
    std::array<float, 2> light_pos{-0.42f, -0.5f};  // x, y
    bool photo_mode = true;
    bool show_dial = true;
    bool show_readout = true;
    bool show_geometry = false;
    float max_sand_size_cm = 100.0f;
    float max_liquid_size_cm = 50.0f;
    float sand_amount = 1.0f;
    bool multi_tone_morph = false;
    float liquid_detail = 0.0f;
    float conus_free_k = 2.0f;
    bool conus_use_free = false;
    std::uint8_t conus_directrix = 0;
    bool conus_rays = true;

    // Floats by value: a NaN anywhere makes records unequal, 0.0 equals -0.0.
    bool operator==(const VisualSettings&) const = default;

    static record::Result<VisualSettings> read_json(const record::Value& v);
};

void write_json(record::Writer& w, const VisualSettings& s);

}  // namespace params
