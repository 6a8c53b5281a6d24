// Modulation routes: their JSON form and the display names of sources and
// destinations, byte for byte.
#include "lib/modulation/mod_routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace modulation {
namespace {

ModRouting route(std::uint8_t source, std::uint16_t dest, float depth, bool enabled, std::uint8_t pol) {
    ModRouting r;
    r.source = source;
    r.dest = dest;
    r.depth = depth;
    r.enabled = enabled;
    r.pol = pol;
    return r;
}

TEST(ModRouting, EmptyRouteIsEnabledNativeSlotZero) {
    EXPECT_EQ(ModRouting{}, route(0, 0, 0.0f, true, POL_NATIVE));
    EXPECT_EQ(POL_NATIVE, 0);
    EXPECT_EQ(POL_MIRROR, 1);
    EXPECT_EQ(POL_UNIPOLAR, 2);
}

TEST(ModRouting, ReadsObjectAndArrayForms) {
    struct Case {
        const char* name;
        const char* json;
        ModRouting value;
    };
    const Case cases[] = {
        {"full object", R"({"source":1,"dest":13,"depth":0.5,"enabled":false,"pol":2})", route(1, 13, 0.5f, false, 2)},
        {"any key order", R"({"pol":1,"enabled":false,"depth":-0.25,"dest":50,"source":7})",
         route(7, 50, -0.25f, false, 1)},
        {"enabled and pol left out", R"({"source":2,"dest":48,"depth":-1})", route(2, 48, -1.0f, true, 0)},
        {"pol left out", R"({"source":2,"dest":48,"depth":1,"enabled":false})", route(2, 48, 1.0f, false, 0)},
        {"unknown members skipped", R"({"note":"x","source":3,"dest":1,"depth":0.1,"meta":{"a":[1,{}]},"list":[[2]]})",
         route(3, 1, 0.1f, true, 0)},
        {"type limits, no range check", R"({"source":255,"dest":65535,"depth":3.5,"pol":255})",
         route(255, 65535, 3.5f, true, 255)},
        {"ids past the tables carried", R"({"source":14,"dest":103,"depth":0})", route(14, 103, 0.0f, true, 0)},
        {"null numbers take the empty route's", R"({"source":null,"dest":null,"depth":null,"pol":null})",
         route(0, 0, 0.0f, true, 0)},
        {"array of three", "[1,13,0.5]", route(1, 13, 0.5f, true, 0)},
        {"array of four", "[1,13,0.5,false]", route(1, 13, 0.5f, false, 0)},
        {"array of five", "[1,13,0.5,false,2]", route(1, 13, 0.5f, false, 2)},
    };
    for (const Case& c : cases) {
        auto r = record::from_json<ModRouting>(c.json);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.value) << c.name << " read as " << record::to_json(*r, record::Style::Compact);
    }
}

TEST(ModRouting, DepthIsReadAsAFloat) {
    auto r = record::from_json<ModRouting>(R"({"source":1,"dest":0,"depth":0.1})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->depth, 0.1f);
}

TEST(ModRouting, RefusesWithExactTexts) {
    struct Case {
        const char* name;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"missing depth", R"({"source":1,"dest":13,"enabled":true,"pol":0})", "missing field `depth`"},
        {"missing source", R"({"dest":13,"depth":0.5})", "missing field `source`"},
        {"missing dest", R"({"source":1,"depth":0.5})", "missing field `dest`"},
        {"repeated key", R"({"source":1,"dest":13,"depth":0.5,"source":2})", "duplicate field `source`"},
        {"repeated optional key", R"({"source":1,"dest":13,"depth":0.5,"pol":1,"pol":1})", "duplicate field `pol`"},
        {"source too large", R"({"source":256,"dest":13,"depth":0.5})", "invalid value: integer `256`, expected u8"},
        {"pol too large", R"({"source":1,"dest":13,"depth":0.5,"pol":256})", "invalid value: integer `256`, expected u8"},
        {"dest too large", R"({"source":1,"dest":65536,"depth":0.5})", "invalid value: integer `65536`, expected u16"},
        {"negative dest", R"({"source":1,"dest":-1,"depth":0.5})", "invalid value: integer `-1`, expected u16"},
        {"fractional source", R"({"source":1.0,"dest":13,"depth":0.5})",
         "invalid type: floating point `1.0`, expected u8"},
        {"string depth", R"({"source":1,"dest":13,"depth":"0.5"})", "invalid type: string \"0.5\", expected f32"},
        {"depth beyond f32", R"({"source":1,"dest":13,"depth":1e39})",
         "invalid value: floating point `1e39`, expected f32"},
        {"null enabled", R"({"source":1,"dest":13,"depth":0.5,"enabled":null})",
         "invalid type: null, expected a boolean"},
        {"numeric enabled", R"({"source":1,"dest":13,"depth":0.5,"enabled":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"array of two", "[1,13]", "invalid length 2, expected struct ModRouting with 5 elements"},
        {"array of one", "[1]", "invalid length 1, expected struct ModRouting with 5 elements"},
        {"empty array", "[]", "invalid length 0, expected struct ModRouting with 5 elements"},
        {"array of six", "[1,13,0.5,true,0,0]", "invalid length 6, expected fewer elements in array"},
        {"string", R"("x")", "invalid type: string \"x\", expected struct ModRouting"},
        {"boolean", "false", "invalid type: boolean `false`, expected struct ModRouting"},
    };
    for (const Case& c : cases) {
        auto r = record::from_json<ModRouting>(c.json);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(ModRouting, WritesAllFiveMembersInOrder) {
    EXPECT_EQ(record::to_json(ModRouting{}, record::Style::Compact),
              R"({"source":0,"dest":0,"depth":0.0,"enabled":true,"pol":0})");
    EXPECT_EQ(record::to_json(route(11, 102, -0.1f, false, 2), record::Style::Compact),
              R"({"source":11,"dest":102,"depth":-0.1,"enabled":false,"pol":2})");
    EXPECT_EQ(record::to_json(route(1, 65535, 1.0f, true, 1), record::Style::Pretty),
              "{\n"
              "  \"source\": 1,\n"
              "  \"dest\": 65535,\n"
              "  \"depth\": 1.0,\n"
              "  \"enabled\": true,\n"
              "  \"pol\": 1\n"
              "}");
    EXPECT_EQ(record::to_json(route(1, 0, std::numeric_limits<float>::quiet_NaN(), true, 0), record::Style::Compact),
              R"({"source":1,"dest":0,"depth":null,"enabled":true,"pol":0})");
}

TEST(ModRouting, WrittenRouteReadsBackEqual) {
    for (const ModRouting& r : {ModRouting{}, route(13, 86, 0.3f, false, 2), route(255, 65535, -1e-7f, true, 255)}) {
        for (record::Style style : {record::Style::Compact, record::Style::Pretty}) {
            const std::string text = record::to_json(r, style);
            auto back = record::from_json<ModRouting>(text);
            ASSERT_TRUE(back) << text << ": " << back.error();
            EXPECT_EQ(*back, r) << text;
        }
    }
}

TEST(ModRouting, EqualityComparesAllFiveFields) {
    const ModRouting base = route(1, 13, 0.5f, true, 1);
    struct Case {
        const char* name;
        ModRouting other;
        bool equal;
    };
    const Case cases[] = {
        {"same", route(1, 13, 0.5f, true, 1), true},
        {"source", route(2, 13, 0.5f, true, 1), false},
        {"dest", route(1, 14, 0.5f, true, 1), false},
        {"depth", route(1, 13, 0.50001f, true, 1), false},
        {"enabled", route(1, 13, 0.5f, false, 1), false},
        {"pol", route(1, 13, 0.5f, true, 2), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.name;
    }
    EXPECT_EQ(route(1, 0, 0.0f, true, 0), route(1, 0, -0.0f, true, 0));
    const ModRouting nan_depth = route(1, 13, std::nanf(""), true, 0);
    EXPECT_FALSE(nan_depth == nan_depth);

    ModMatrix a{};
    ModMatrix b{};
    EXPECT_EQ(a, b);
    b[63].pol = POL_MIRROR;
    EXPECT_NE(a, b);
}

// ---- display names ---------------------------------------------------------

TEST(ModRoutingNames, NamesEverySource) {
    const char* const names[] = {
        "—",     "LFO 1",    "LFO 2",    "LFO 3",  "ENV 2",     "ENV 3",      "ENV 4",
        "ENV 1", "VELOCITY", "KEYTRACK", "RANDOM", "MOD WHEEL", "AFTERTOUCH", "EXPRESSION",
    };
    for (std::uint8_t id = 0; id < 14; ++id) {
        EXPECT_EQ(source_name(id), names[id]) << "source " << int{id};
    }
    EXPECT_EQ(source_name(14), "—");
    EXPECT_EQ(source_name(255), "—");
}

TEST(ModRoutingNames, NamesEveryDestinationFamily) {
    struct Case {
        std::uint16_t id;
        const char* name;
    };
    const Case cases[] = {
        // Per oscillator: all twelve parameter names, and each oscillator's edges.
        {0, "Osc 1 · Gain"},
        {1, "Osc 1 · WT Pos"},
        {2, "Osc 1 · Pitch"},
        {3, "Osc 1 · Delay"},
        {4, "Osc 1 · Phase"},
        {5, "Osc 1 · Pan"},
        {6, "Osc 1 · Detune"},
        {7, "Osc 1 · Spread"},
        {8, "Osc 1 · Offset"},
        {9, "Osc 1 · FM depth"},
        {10, "Osc 1 · AM depth"},
        {11, "Osc 1 · ?"},
        {12, "Osc 2 · Gain"},
        {13, "Osc 2 · WT Pos"},
        {23, "Osc 2 · ?"},
        {24, "Osc 3 · Gain"},
        {33, "Osc 3 · FM depth"},
        {35, "Osc 3 · ?"},
        {36, "Osc 4 · Gain"},
        {42, "Osc 4 · Detune"},
        {46, "Osc 4 · AM depth"},
        {47, "Osc 4 · ?"},
        // Fixed destinations.
        {48, "Filter · Cutoff"},
        {49, "Filter · Resonance"},
        {50, "Master Volume"},
        {51, "Mix dry/wet"},
        {52, "Membrane · Tension"},
        {53, "Liquid · Viscosity"},
        {54, "Liquid · Depth"},
        {55, "Plate · Size"},
        {56, "Reverb · Mix"},
        {57, "Delay · Time"},
        {58, "Delay · Feedback"},
        {59, "Delay · Mix"},
        {60, "Delay · Diffusion"},
        {61, "Æsthetica · Exposure"},
        {62, "Æsthetica · Caustics"},
        {63, "Æsthetica · Specular"},
        {64, "Æsthetica · Plate glow"},
        {65, "Æsthetica · Light X"},
        {66, "Æsthetica · Light Y"},
        {67, "Æsthetica · Thickness"},
        {68, "Æsthetica · Glow"},
        {69, "Æsthetica · Trail"},
        {70, "Plate · Rotation"},
        {71, "Exciter · X"},
        {72, "Exciter · Y"},
        {73, "Exciter · Focus"},
        {74, "Plate · Elasticity"},
        {75, "Chorus · Rate"},
        {76, "Chorus · Depth"},
        {77, "Chorus · Mix"},
        {78, "LFO 1 · Rate"},
        {79, "LFO 2 · Rate"},
        {80, "LFO 3 · Rate"},
        {81, "LFO 1 · Depth"},
        {82, "LFO 2 · Depth"},
        {83, "LFO 3 · Depth"},
        {84, "ENV 2 · Depth"},
        {85, "ENV 3 · Depth"},
        {86, "ENV 4 · Depth"},
        // Oscillator pairs: a modulated by b.
        {87, "Osc 1 · FM/AM ← Osc 1"},
        {88, "Osc 1 · FM/AM ← Osc 2"},
        {90, "Osc 1 · FM/AM ← Osc 4"},
        {91, "Osc 2 · FM/AM ← Osc 1"},
        {96, "Osc 3 · FM/AM ← Osc 2"},
        {101, "Osc 4 · FM/AM ← Osc 3"},
        {102, "Osc 4 · FM/AM ← Osc 4"},
        // Anything else.
        {103, "Dest 103"},
        {1000, "Dest 1000"},
        {65535, "Dest 65535"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dest_name(c.id), c.name) << "dest " << c.id;
    }
}

// The separators are non-ASCII; pin their UTF-8 bytes so an editor that
// re-encodes this file cannot hide a wrong character.
TEST(ModRoutingNames, SeparatorsAreTheExactCodePoints) {
    EXPECT_EQ(dest_name(48), "Filter \xC2\xB7 Cutoff");
    EXPECT_EQ(dest_name(61), "\xC3\x86sthetica \xC2\xB7 Exposure");
    EXPECT_EQ(dest_name(88), "Osc 1 \xC2\xB7 FM/AM \xE2\x86\x90 Osc 2");
    EXPECT_EQ(dest_name(13), "Osc 2 \xC2\xB7 WT Pos");
    EXPECT_EQ(source_name(0), "\xE2\x80\x94");
    EXPECT_EQ(std::string("·"), "\xC2\xB7");
    EXPECT_EQ(std::string("←"), "\xE2\x86\x90");
    EXPECT_EQ(std::string("—"), "\xE2\x80\x94");
    EXPECT_EQ(std::string("Æ"), "\xC3\x86");
}

TEST(ModRoutingNames, EveryDestinationHasAName) {
    for (std::uint32_t id = 0; id <= 65535; ++id) {
        const std::string name = dest_name(static_cast<std::uint16_t>(id));
        ASSERT_FALSE(name.empty()) << "dest " << id;
        if (id > 102) {
            ASSERT_EQ(name, "Dest " + std::to_string(id));
        }
    }
}

}  // namespace
}  // namespace modulation
