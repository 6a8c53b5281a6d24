// The look of the visual field as stored: default text, both record forms,
// missing-key values, refused input and equality.
#include "lib/params/visual_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "record/field_reader.h"
#include "record/json_writer.h"
#include "support/record_text.h"

namespace params {

// Failure messages show the record as its text.
static void PrintTo(const VisualSettings& s, std::ostream* os) {
    *os << record::to_json(s, record::Style::Compact);
}

namespace {

using test_support::array_text;
using test_support::Member;
using test_support::Members;
using test_support::object_text;
using test_support::plus;
using test_support::with;
using test_support::without;

// The defaults, written by hand from the field table.
constexpr std::string_view DEFAULT_TEXT =
    R"({"lissajous_color":[0.2,0.8,1.0],"lissajous_thickness":1.6,"lissajous_glow":0.5,)"
    R"("lissajous_persistence":0.4,"sand_tint":[0.9,0.855,0.74],"liquid_tint":[1.0,1.0,1.0],)"
    R"("caustics":0.37,"exposure":0.73,"plate_brightness":1.0,"liquid_light":[1.0,1.0,1.0],)"
    R"("specular":0.67,"light_pos":[-0.42,-0.5],"photo_mode":true,"show_dial":true,"show_readout":true,)"
    R"("show_geometry":false,"max_sand_size_cm":100.0,"max_liquid_size_cm":50.0,"sand_amount":1.0,)"
    R"("multi_tone_morph":false,"liquid_detail":0.0,"conus_free_k":2.0,"conus_use_free":false,)"
    R"("conus_directrix":0,"conus_rays":true})";

// All 25 keys in field order, every value off its default.
Members all_members() {
    return {
        {"lissajous_color", "[0.1,0.2,0.3]"},
        {"lissajous_thickness", "2.5"},
        {"lissajous_glow", "0.25"},
        {"lissajous_persistence", "0.9"},
        {"sand_tint", "[0.5,0.6,0.7]"},
        {"liquid_tint", "[0.3,0.4,0.5]"},
        {"caustics", "1.5"},
        {"exposure", "1.25"},
        {"plate_brightness", "0.5"},
        {"liquid_light", "[0.75,0.5,0.25]"},
        {"specular", "2.0"},
        {"light_pos", "[0.125,0.5]"},
        {"photo_mode", "false"},
        {"show_dial", "false"},
        {"show_readout", "false"},
        {"show_geometry", "true"},
        {"max_sand_size_cm", "30.0"},
        {"max_liquid_size_cm", "20.0"},
        {"sand_amount", "1.5"},
        {"multi_tone_morph", "true"},
        {"liquid_detail", "0.5"},
        {"conus_free_k", "3.5"},
        {"conus_use_free", "true"},
        {"conus_directrix", "7"},
        {"conus_rays", "false"},
    };
}

// What all_members() reads as.
VisualSettings all_record() {
    VisualSettings s;
    s.lissajous_color = {0.1f, 0.2f, 0.3f};
    s.lissajous_thickness = 2.5f;
    s.lissajous_glow = 0.25f;
    s.lissajous_persistence = 0.9f;
    s.sand_tint = {0.5f, 0.6f, 0.7f};
    s.liquid_tint = {0.3f, 0.4f, 0.5f};
    s.caustics = 1.5f;
    s.exposure = 1.25f;
    s.plate_brightness = 0.5f;
    s.liquid_light = {0.75f, 0.5f, 0.25f};
    s.specular = 2.0f;
    s.light_pos = {0.125f, 0.5f};
    s.photo_mode = false;
    s.show_dial = false;
    s.show_readout = false;
    s.show_geometry = true;
    s.max_sand_size_cm = 30.0f;
    s.max_liquid_size_cm = 20.0f;
    s.sand_amount = 1.5f;
    s.multi_tone_morph = true;
    s.liquid_detail = 0.5f;
    s.conus_free_k = 3.5f;
    s.conus_use_free = true;
    s.conus_directrix = 7;
    s.conus_rays = false;
    return s;
}

constexpr std::string_view REQUIRED_KEYS[] = {"lissajous_color", "lissajous_thickness", "lissajous_glow",
                                              "sand_tint",       "liquid_tint",         "caustics",
                                              "exposure",        "plate_brightness"};

// Keys 1 to 3 and 5 to 9.
Members required_members() {
    Members out;
    for (const Member& m : all_members()) {
        for (std::string_view k : REQUIRED_KEYS) {
            if (m.key == k) out.push_back(m);
        }
    }
    return out;
}

// The values of the table's last column for the fields from `specular` on.
void expect_missing_key_values_from_10(const VisualSettings& s, const std::string& name) {
    EXPECT_EQ(s.liquid_light, (Rgb{1.0f, 1.0f, 1.0f})) << name;
    EXPECT_EQ(s.specular, 0.67f) << name;
    EXPECT_EQ(s.light_pos, (std::array<float, 2>{-0.42f, -0.5f})) << name;
    EXPECT_TRUE(s.photo_mode) << name;
    EXPECT_TRUE(s.show_dial) << name;
    EXPECT_TRUE(s.show_readout) << name;
    EXPECT_FALSE(s.show_geometry) << name;
    EXPECT_EQ(s.max_sand_size_cm, 100.0f) << name;
    EXPECT_EQ(s.max_liquid_size_cm, 50.0f) << name;
    EXPECT_EQ(s.sand_amount, 1.0f) << name;
    EXPECT_FALSE(s.multi_tone_morph) << name;
    EXPECT_EQ(s.liquid_detail, 0.0f) << name;
    EXPECT_EQ(s.conus_free_k, 2.0f) << name;
    EXPECT_FALSE(s.conus_use_free) << name;
    EXPECT_EQ(s.conus_directrix, 0u) << name;
    EXPECT_TRUE(s.conus_rays) << name;
}

// all_record() with the fields 10 to 25 back at their defaults.
VisualSettings first_nine_of_all() {
    const VisualSettings d;
    VisualSettings s = all_record();
    s.liquid_light = d.liquid_light;
    s.specular = d.specular;
    s.light_pos = d.light_pos;
    s.photo_mode = d.photo_mode;
    s.show_dial = d.show_dial;
    s.show_readout = d.show_readout;
    s.show_geometry = d.show_geometry;
    s.max_sand_size_cm = d.max_sand_size_cm;
    s.max_liquid_size_cm = d.max_liquid_size_cm;
    s.sand_amount = d.sand_amount;
    s.multi_tone_morph = d.multi_tone_morph;
    s.liquid_detail = d.liquid_detail;
    s.conus_free_k = d.conus_free_k;
    s.conus_use_free = d.conus_use_free;
    s.conus_directrix = d.conus_directrix;
    s.conus_rays = d.conus_rays;
    return s;
}

TEST(VisualSettingsText, DefaultsWriteAllKeysInOrder) {
    EXPECT_EQ(record::to_json(VisualSettings{}, record::Style::Compact), DEFAULT_TEXT);
}

TEST(VisualSettingsText, DefaultTextReadsBackEqual) {
    auto s = record::from_json<VisualSettings>(DEFAULT_TEXT);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(*s, VisualSettings{});
}

TEST(VisualSettingsText, PrettyUsesTwoSpaceIndentation) {
    const std::string text = record::to_json(VisualSettings{}, record::Style::Pretty);
    EXPECT_TRUE(text.starts_with("{\n"
                                 "  \"lissajous_color\": [\n"
                                 "    0.2,\n"
                                 "    0.8,\n"
                                 "    1.0\n"
                                 "  ],\n"
                                 "  \"lissajous_thickness\": 1.6,\n"))
        << text;
    EXPECT_TRUE(text.ends_with("  \"conus_directrix\": 0,\n"
                               "  \"conus_rays\": true\n"
                               "}"))
        << text;
}

TEST(VisualSettingsText, FiniteRecordRoundTripsInBothStyles) {
    VisualSettings s = all_record();
    s.light_pos = {-1e-7f, 3.4e38f};
    s.conus_directrix = 255;
    for (record::Style style : {record::Style::Compact, record::Style::Pretty}) {
        const std::string text = record::to_json(s, style);
        auto back = record::from_json<VisualSettings>(text);
        ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
        EXPECT_EQ(*back, s) << text;
    }
}

TEST(VisualSettingsText, NonFiniteFloatWritesNullAndReadsItsDefault) {
    VisualSettings s = all_record();
    s.exposure = std::numeric_limits<float>::quiet_NaN();
    s.sand_tint[1] = std::numeric_limits<float>::infinity();
    const std::string text = record::to_json(s, record::Style::Compact);
    EXPECT_NE(text.find(R"("exposure":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("sand_tint":[0.5,null,0.7])"), std::string::npos) << text;

    auto back = record::from_json<VisualSettings>(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    VisualSettings expected = all_record();
    expected.exposure = 0.73f;
    expected.sand_tint[1] = 0.855f;
    EXPECT_EQ(*back, expected);
}

TEST(VisualSettingsReading, RequiredKeysAloneTakeMissingKeyValues) {
    auto s = record::from_json<VisualSettings>(object_text(required_members()));
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->lissajous_persistence, 0.4f);
    expect_missing_key_values_from_10(*s, "keys 1-3 and 5-9");
    VisualSettings expected = first_nine_of_all();
    expected.lissajous_persistence = 0.4f;
    EXPECT_EQ(*s, expected);
}

TEST(VisualSettingsReading, RefusesEachMissingRequiredKey) {
    for (std::string_view key : REQUIRED_KEYS) {
        auto s = record::from_json<VisualSettings>(object_text(without(all_members(), std::string(key))));
        ASSERT_FALSE(s.has_value()) << key;
        EXPECT_EQ(s.error(), "missing field `" + std::string(key) + "`");
    }
}

struct ReadCase {
    std::string name;
    std::string text;
    VisualSettings expected;
};

TEST(VisualSettingsReading, AcceptedInput) {
    const Members all = all_members();
    Members reversed(all.rbegin(), all.rend());
    const auto changed = [](auto change) {
        VisualSettings s = all_record();
        change(s);
        return s;
    };
    const std::vector<ReadCase> cases = {
        {"all keys", object_text(all), all_record()},
        {"keys in reverse order", object_text(reversed), all_record()},
        {"without specular", object_text(without(all, "specular")),
         changed([](VisualSettings& s) { s.specular = 0.67f; })},
        {"extra key with object value", object_text(plus(all, "extra", R"({"caustics":[1,{"x":null}]})")),
         all_record()},
        {"extra key with array value", object_text(plus(all, "extra", "[[],{},null]")), all_record()},
        {"unknown key twice", object_text(plus(plus(all, "extra", "1"), "extra", "2")), all_record()},
        {"key differing in case is unknown", object_text(plus(all, "Caustics", "9.0")), all_record()},
        {"conus_directrix 255", object_text(with(all, "conus_directrix", "255")),
         changed([](VisualSettings& s) { s.conus_directrix = 255; })},
        {"integer float", object_text(with(all, "exposure", "1")),
         changed([](VisualSettings& s) { s.exposure = 1.0f; })},
        // A null number slot takes the default's value for that slot.
        {"null float", object_text(with(all, "exposure", "null")),
         changed([](VisualSettings& s) { s.exposure = 0.73f; })},
        {"null colour components", object_text(with(all, "lissajous_color", "[null,0.5,null]")),
         changed([](VisualSettings& s) { s.lissajous_color = {0.2f, 0.5f, 1.0f}; })},
        {"null light_pos x", object_text(with(all, "light_pos", "[null,0.25]")),
         changed([](VisualSettings& s) { s.light_pos = {-0.42f, 0.25f}; })},
        {"null conus_directrix", object_text(with(all, "conus_directrix", "null")),
         changed([](VisualSettings& s) { s.conus_directrix = 0; })},
        {"array of 25", array_text(all, 25), all_record()},
        {"array of 9", array_text(all, 9), first_nine_of_all()},
        {"array of 12", array_text(all, 12), [] {
             VisualSettings s = first_nine_of_all();
             const VisualSettings a = all_record();
             s.liquid_light = a.liquid_light;
             s.specular = a.specular;
             s.light_pos = a.light_pos;
             return s;
         }()},
    };
    for (const ReadCase& k : cases) {
        auto s = record::from_json<VisualSettings>(k.text);
        ASSERT_TRUE(s.has_value()) << k.name << ": " << s.error();
        EXPECT_EQ(*s, k.expected) << k.name;
    }

    auto nine = record::from_json<VisualSettings>(array_text(all, 9));
    ASSERT_TRUE(nine.has_value()) << nine.error();
    expect_missing_key_values_from_10(*nine, "array of 9");
}

struct RefusedCase {
    std::string name;
    std::string text;
    std::string error;
};

TEST(VisualSettingsReading, RefusedInput) {
    const Members all = all_members();
    Members twenty_six = plus(all, "extra", "0");
    const std::vector<RefusedCase> cases = {
        {"without lissajous_glow", object_text(without(all, "lissajous_glow")), "missing field `lissajous_glow`"},
        {"caustics twice", object_text(plus(all, "caustics", "0.37")), "duplicate field `caustics`"},
        {"conus_directrix 256", object_text(with(all, "conus_directrix", "256")),
         "invalid value: integer `256`, expected u8"},
        {"conus_directrix negative", object_text(with(all, "conus_directrix", "-1")),
         "invalid value: integer `-1`, expected u8"},
        {"conus_directrix 1.5", object_text(with(all, "conus_directrix", "1.5")),
         "invalid type: floating point `1.5`, expected u8"},
        {"conus_directrix 1.0", object_text(with(all, "conus_directrix", "1.0")),
         "invalid type: floating point `1.0`, expected u8"},
        {"conus_directrix 1e0", object_text(with(all, "conus_directrix", "1e0")),
         "invalid type: floating point `1e0`, expected u8"},
        {"colour of 2", object_text(with(all, "sand_tint", "[0.5,0.5]")),
         "invalid length 2, expected an array of length 3"},
        {"colour of 4", object_text(with(all, "liquid_light", "[0.5,0.5,0.5,0.5]")),
         "invalid length 4, expected an array of length 3"},
        {"light_pos of 3", object_text(with(all, "light_pos", "[0.0,0.0,0.0]")),
         "invalid length 3, expected an array of length 2"},
        {"colour component a string", object_text(with(all, "lissajous_color", R"([0.5,"0.5",0.5])")),
         "invalid type: string \"0.5\", expected f32"},
        {"float as string", object_text(with(all, "caustics", R"("0.37")")),
         "invalid type: string \"0.37\", expected f32"},
        {"float past f32", object_text(with(all, "caustics", "1e39")),
         "invalid value: floating point `1e39`, expected f32"},
        {"boolean null", object_text(with(all, "photo_mode", "null")), "invalid type: null, expected a boolean"},
        {"boolean as integer", object_text(with(all, "conus_rays", "1")),
         "invalid type: integer `1`, expected a boolean"},
        {"empty object", "{}", "missing field `lissajous_color`"},
        {"empty array", "[]", "invalid length 0, expected struct VisualSettings with 25 elements"},
        {"array of 8", array_text(all, 8), "invalid length 8, expected struct VisualSettings with 25 elements"},
        {"array of 3", array_text(all, 3), "invalid length 4, expected struct VisualSettings with 25 elements"},
        {"array of 26", array_text(twenty_six, 26), "invalid length 26, expected fewer elements in array"},
        {"integer", "5", "invalid type: integer `5`, expected struct VisualSettings"},
        {"string", R"("x")", "invalid type: string \"x\", expected struct VisualSettings"},
        {"null", "null", "invalid type: null, expected struct VisualSettings"},
    };
    for (const RefusedCase& k : cases) {
        auto s = record::from_json<VisualSettings>(k.text);
        ASSERT_FALSE(s.has_value()) << k.name;
        EXPECT_EQ(s.error(), k.error) << k.name;
    }
}

TEST(VisualSettingsReading, RefusedTextLeavesHeldSettingsAlone) {
    VisualSettings held = all_record();
    // Valid up to the last member, so a reader writing as it goes would show.
    const std::string bad = object_text(with(all_members(), "conus_rays", "1"));
    auto r = record::from_json<VisualSettings>(bad);
    if (r) held = *r;
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(held, all_record());
}

TEST(VisualSettingsEquality, ComparesFloatsByValue) {
    EXPECT_EQ(VisualSettings{}, VisualSettings{});

    VisualSettings plus_zero;
    VisualSettings minus_zero;
    plus_zero.light_pos[0] = 0.0f;
    minus_zero.light_pos[0] = -0.0f;
    EXPECT_TRUE(plus_zero == minus_zero);

    VisualSettings nan;
    nan.exposure = std::numeric_limits<float>::quiet_NaN();
    const VisualSettings& same = nan;
    EXPECT_FALSE(nan == same);

    VisualSettings last_differs;
    last_differs.conus_rays = false;
    EXPECT_FALSE(last_differs == VisualSettings{});
    VisualSettings component_differs;
    component_differs.sand_tint[2] = 0.75f;
    EXPECT_FALSE(component_differs == VisualSettings{});
}

}  // namespace
}  // namespace params
