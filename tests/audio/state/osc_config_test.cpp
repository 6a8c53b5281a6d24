// The oscillator setting as stored: its default text, what reading accepts
// and refuses, and when two settings count as equal.
#include "audio/state/osc_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "record/field_reader.h"
#include "record/json_writer.h"
#include "support/record_text.h"

namespace audio::state {

// Failure messages show the record as its text.
static void PrintTo(const OscConfig& c, std::ostream* os) { *os << record::to_json(c, record::Style::Compact); }

namespace {

using test_support::array_text;
using test_support::Member;
using test_support::Members;
using test_support::object_text;
using test_support::plus;
using test_support::with;
using test_support::without;

using follow_engine::FollowMode;
using follow_engine::MathOp;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Oscillator 1 of a new state, written by hand from the default column.
constexpr std::string_view DEFAULT_OSC_1 =
    R"({"enabled":true,"gain":0.5,"pan":0.0,"phase":0.0,"phase_target":"Left","delay":0.0,"delay_r":0.0,)"
    R"("delay_linked":true,"wavetable_idx":0,"octave":0,"fine_tuning":0.0,"pitch_offset":0.0,)"
    R"("follow":{"mode":"None","target":-1,"math_op":"Add","math_constant":0.0,"ratio_num":1,"ratio_den":1,)"
    R"("bwe_delta_hz":0.0},"cymatics_source":"Mix","frequency_override":null,"fixed":false,"unison_voices":1,)"
    R"("unison_detune":12.0,"unison_spread":0.7,"wt_pos":0.0,"osc_mod_mode":[1,1,1,1],)"
    R"("osc_mod_amount":[0.0,0.0,0.0,0.0],"osc_mod_bypass":false,"env_src":0})";

constexpr std::string_view FOLLOW_TEXT =
    R"({"mode":"Ratio","target":0,"math_op":"Mul","math_constant":2.5,"ratio_num":3,"ratio_den":2,"bwe_delta_hz":4.0})";

// The twelve keys an object must hold, each off its default so that a value
// that is not read shows.
Members required_members() {
    return {
        {"enabled", "false"},
        {"gain", "0.25"},
        {"pan", "-0.5"},
        {"phase", "0.125"},
        {"phase_target", R"("Right")"},
        {"delay", "0.75"},
        {"wavetable_idx", "3"},
        {"octave", "-2"},
        {"fine_tuning", "10.5"},
        {"pitch_offset", "-1200.0"},
        {"follow", std::string(FOLLOW_TEXT)},
        {"cymatics_source", R"("Z")"},
    };
}

// What required_members() reads as.
OscConfig required_record() {
    OscConfig c;
    c.enabled = false;
    c.gain = 0.25f;
    c.pan = -0.5f;
    c.phase = 0.125f;
    c.phase_target = ChannelTarget::Right;
    c.delay = 0.75f;
    c.wavetable_idx = 3;
    c.octave = -2;
    c.fine_tuning = 10.5f;
    c.pitch_offset = -1200.0f;
    c.follow = {FollowMode::Ratio, 0, MathOp::Mul, 2.5, 3, 2, 4.0f};
    c.cymatics_source = CymaticsSource::Z;
    return c;
}

// The first fifteen positions of the array form, the same values as required_members().
std::vector<std::string> first_fifteen() {
    return {"false", "0.25", "-0.5", "0.125", R"("Right")", "0.75", "0.5", "false",
            "3",     "-2",   "10.5", "-1200.0", std::string(FOLLOW_TEXT), R"("Z")", "null"};
}

// The read defaults of the fields a reader may find missing, from the table.
void expect_trailing_read_defaults(const OscConfig& c, const std::string& name) {
    EXPECT_FALSE(c.frequency_override.has_value()) << name;
    EXPECT_FALSE(c.fixed) << name;
    EXPECT_EQ(c.unison_voices, 1u) << name;
    EXPECT_EQ(c.unison_detune, 12.0f) << name;
    EXPECT_EQ(c.unison_spread, 0.7f) << name;
    EXPECT_EQ(c.wt_pos, 0.0f) << name;
    EXPECT_EQ(c.osc_mod_mode, (std::array<std::uint8_t, 4>{1, 1, 1, 1})) << name;
    EXPECT_EQ(c.osc_mod_amount, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f})) << name;
    EXPECT_FALSE(c.osc_mod_bypass) << name;
    EXPECT_EQ(c.env_src, 0u) << name;
}

TEST(OscConfigText, DefaultOscillatorOneWritesAllKeysInOrder) {
    EXPECT_EQ(record::to_json(OscConfig::for_oscillator(0), record::Style::Compact), DEFAULT_OSC_1);
}

TEST(OscConfigText, DefaultTextReadsBackEqual) {
    auto c = record::from_json<OscConfig>(DEFAULT_OSC_1);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(*c, OscConfig::for_oscillator(0));
}

TEST(OscConfigText, OtherOscillatorsDifferOnlyInBeingOff) {
    const OscSet set = default_osc_set();
    EXPECT_EQ(set[0], OscConfig::for_oscillator(0));
    for (std::size_t i = 1; i < OSC_COUNT; ++i) {
        OscConfig c = set[i];
        EXPECT_FALSE(c.enabled) << "oscillator " << i + 1;
        c.enabled = true;
        EXPECT_EQ(c, OscConfig::for_oscillator(0)) << "oscillator " << i + 1;
    }
}

TEST(OscConfigText, NonFiniteNumbersWriteNullAndReadAsDefaults) {
    OscConfig c = required_record();
    c.gain = NaN;
    c.unison_spread = INF;
    c.osc_mod_amount[2] = -INF;
    c.frequency_override = std::numeric_limits<double>::quiet_NaN();
    const std::string text = record::to_json(c, record::Style::Compact);
    EXPECT_NE(text.find(R"("gain":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("unison_spread":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("osc_mod_amount":[0.0,0.0,null,0.0])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("frequency_override":null)"), std::string::npos) << text;

    auto back = record::from_json<OscConfig>(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    OscConfig expected = required_record();
    expected.gain = 0.5f;
    expected.unison_spread = 0.7f;
    EXPECT_EQ(*back, expected);
}

TEST(OscConfigText, FiniteSettingRoundTripsInBothStyles) {
    OscConfig c = required_record();
    c.delay_r = -0.3f;
    c.delay_linked = false;
    c.frequency_override = 261.6255653005986;
    c.fixed = true;
    c.unison_voices = 7;
    c.unison_detune = 33.3f;
    c.unison_spread = 0.05f;
    c.wt_pos = 1e-7f;
    c.osc_mod_mode = {0, 3, 2, 1};
    c.osc_mod_amount = {-1.0f, 0.1f, 0.0f, 0.999f};
    c.osc_mod_bypass = true;
    c.env_src = 2;
    for (record::Style style : {record::Style::Compact, record::Style::Pretty}) {
        const std::string text = record::to_json(c, style);
        auto back = record::from_json<OscConfig>(text);
        ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
        EXPECT_EQ(*back, c) << text;
    }
}

TEST(OscConfigReading, ObjectWithOnlyRequiredKeysTakesReadDefaults) {
    auto c = record::from_json<OscConfig>(object_text(required_members()));
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->delay_r, 0.0f);
    EXPECT_TRUE(c->delay_linked);
    expect_trailing_read_defaults(*c, "required keys only");
    EXPECT_EQ(*c, required_record());
}

TEST(OscConfigReading, RefusesEachMissingRequiredKey) {
    for (const Member& m : required_members()) {
        auto c = record::from_json<OscConfig>(object_text(without(required_members(), m.key)));
        ASSERT_FALSE(c.has_value()) << m.key;
        EXPECT_EQ(c.error(), "missing field `" + m.key + "`");
    }
}

struct ReadCase {
    std::string name;
    std::string text;
    std::function<void(OscConfig&)> change;  // from required_record()
};

void expect_each_reads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& k : cases) {
        auto c = record::from_json<OscConfig>(k.text);
        ASSERT_TRUE(c.has_value()) << k.name << ": " << c.error();
        OscConfig expected = required_record();
        k.change(expected);
        EXPECT_EQ(*c, expected) << k.name;
    }
}

// Fields 15..23 (`fixed` to `env_src`), each off its read default.
void set_last_nine(OscConfig& c) {
    c.fixed = true;
    c.unison_voices = 5;
    c.unison_detune = 30.0f;
    c.unison_spread = 0.25f;
    c.wt_pos = 0.5f;
    c.osc_mod_mode = {0, 1, 2, 3};
    c.osc_mod_amount = {-1.0f, 0.5f, 0.0f, 1.0f};
    c.osc_mod_bypass = true;
    c.env_src = 3;
}

TEST(OscConfigReading, AcceptedObjects) {
    const Members req = required_members();
    Members reversed(req.rbegin(), req.rend());
    const std::vector<ReadCase> cases = {
        {"extra key", object_text(with(req, "comment", R"("x")")), [](OscConfig&) {}},
        {"extra key holding known names",
         object_text(with(req, "notes", R"({"gain":[1,{"gain":null}],"enabled":true})")), [](OscConfig&) {}},
        {"unknown key twice", object_text(plus(plus(req, "comment", "1"), "comment", "2")), [](OscConfig&) {}},
        {"keys in reverse order", object_text(reversed), [](OscConfig&) {}},
        {"frequency_override null", object_text(with(req, "frequency_override", "null")), [](OscConfig&) {}},
        {"frequency_override number", object_text(with(req, "frequency_override", "440.5")),
         [](OscConfig& c) { c.frequency_override = 440.5; }},
        {"frequency_override integer", object_text(with(req, "frequency_override", "20000")),
         [](OscConfig& c) { c.frequency_override = 20000.0; }},
        {"unison_voices 0 not clamped", object_text(with(req, "unison_voices", "0")),
         [](OscConfig& c) { c.unison_voices = 0; }},
        {"unison_voices 12 not clamped", object_text(with(req, "unison_voices", "12")),
         [](OscConfig& c) { c.unison_voices = 12; }},
        {"wavetable_idx at u32 max", object_text(with(req, "wavetable_idx", "4294967295")),
         [](OscConfig& c) { c.wavetable_idx = 4294967295u; }},
        {"env_src 255", object_text(with(req, "env_src", "255")), [](OscConfig& c) { c.env_src = 255; }},
        {"integer gain", object_text(with(req, "gain", "1")), [](OscConfig& c) { c.gain = 1.0f; }},
        {"phase_target Both", object_text(with(req, "phase_target", R"("Both")")),
         [](OscConfig& c) { c.phase_target = ChannelTarget::Both; }},
        {"phase_target as object", object_text(with(req, "phase_target", R"({"Both":null})")),
         [](OscConfig& c) { c.phase_target = ChannelTarget::Both; }},
        {"cymatics_source None", object_text(with(req, "cymatics_source", R"("None")")),
         [](OscConfig& c) { c.cymatics_source = CymaticsSource::None; }},
        // A null number slot takes its default.
        {"null gain", object_text(with(req, "gain", "null")), [](OscConfig& c) { c.gain = 0.5f; }},
        {"null pan", object_text(with(req, "pan", "null")), [](OscConfig& c) { c.pan = 0.0f; }},
        {"null octave", object_text(with(req, "octave", "null")), [](OscConfig& c) { c.octave = 0; }},
        {"null wavetable_idx", object_text(with(req, "wavetable_idx", "null")),
         [](OscConfig& c) { c.wavetable_idx = 0; }},
        {"null unison_detune", object_text(with(req, "unison_detune", "null")),
         [](OscConfig& c) { c.unison_detune = 12.0f; }},
        {"null mod mode element", object_text(with(req, "osc_mod_mode", "[0,null,2,3]")),
         [](OscConfig& c) { c.osc_mod_mode = {0, 1, 2, 3}; }},
        {"null mod amount element", object_text(with(req, "osc_mod_amount", "[0.5,null,-0.5,1.0]")),
         [](OscConfig& c) { c.osc_mod_amount = {0.5f, 0.0f, -0.5f, 1.0f}; }},
        {"every optional key",
         object_text(with(req, {{"delay_r", "0.5"},
                                {"delay_linked", "false"},
                                {"frequency_override", "880.0"},
                                {"fixed", "true"},
                                {"unison_voices", "5"},
                                {"unison_detune", "30.0"},
                                {"unison_spread", "0.25"},
                                {"wt_pos", "0.5"},
                                {"osc_mod_mode", "[0,1,2,3]"},
                                {"osc_mod_amount", "[-1.0,0.5,0.0,1.0]"},
                                {"osc_mod_bypass", "true"},
                                {"env_src", "3"}})),
         [](OscConfig& c) {
             c.delay_r = 0.5f;
             c.delay_linked = false;
             c.frequency_override = 880.0;
             set_last_nine(c);
         }},
    };
    expect_each_reads(cases);
}

TEST(OscConfigReading, AcceptedArrays) {
    std::vector<std::string> all = first_fifteen();
    for (const char* v : {"true", "5", "30.0", "0.25", "0.5", "[0,1,2,3]", "[-1.0,0.5,0.0,1.0]", "true", "3"}) {
        all.push_back(v);
    }
    std::vector<std::string> twenty(all.begin(), all.begin() + 20);
    std::vector<std::string> with_override = first_fifteen();
    with_override.back() = "440.0";

    const auto first_fifteen_fields = [](OscConfig& c) {
        c.delay_r = 0.5f;
        c.delay_linked = false;
    };
    const std::vector<ReadCase> cases = {
        {"15 elements", array_text(first_fifteen()), first_fifteen_fields},
        {"15 elements with an override", array_text(with_override),
         [&](OscConfig& c) {
             first_fifteen_fields(c);
             c.frequency_override = 440.0;
         }},
        {"20 elements", array_text(twenty),
         [&](OscConfig& c) {
             first_fifteen_fields(c);
             c.fixed = true;
             c.unison_voices = 5;
             c.unison_detune = 30.0f;
             c.unison_spread = 0.25f;
             c.wt_pos = 0.5f;
         }},
        {"24 elements", array_text(all),
         [&](OscConfig& c) {
             first_fifteen_fields(c);
             set_last_nine(c);
         }},
    };
    expect_each_reads(cases);

    // The last nine fields left off take their read defaults.
    auto c = record::from_json<OscConfig>(array_text(first_fifteen()));
    ASSERT_TRUE(c.has_value()) << c.error();
    expect_trailing_read_defaults(*c, "15 elements");
}

struct RefusedCase {
    std::string name;
    std::string text;
    std::string error;
};

TEST(OscConfigReading, RefusedInput) {
    const Members req = required_members();
    std::vector<std::string> fourteen = first_fifteen();
    fourteen.pop_back();
    std::vector<std::string> twenty_five = first_fifteen();
    twenty_five.resize(25, "0");

    const std::vector<RefusedCase> cases = {
        {"gain twice", object_text(plus(req, "gain", "0.5")), "duplicate field `gain`"},
        {"optional key twice", object_text(plus(plus(req, "env_src", "1"), "env_src", "1")),
         "duplicate field `env_src`"},
        {"env_src 256", object_text(with(req, "env_src", "256")), "invalid value: integer `256`, expected u8"},
        {"env_src negative", object_text(with(req, "env_src", "-1")), "invalid value: integer `-1`, expected u8"},
        {"octave 2.5", object_text(with(req, "octave", "2.5")), "invalid type: floating point `2.5`, expected i32"},
        {"octave past i32", object_text(with(req, "octave", "2147483648")),
         "invalid value: integer `2147483648`, expected i32"},
        {"wavetable_idx negative", object_text(with(req, "wavetable_idx", "-1")),
         "invalid value: integer `-1`, expected u32"},
        {"unison_voices past u32", object_text(with(req, "unison_voices", "4294967296")),
         "invalid value: integer `4294967296`, expected u32"},
        {"gain as string", object_text(with(req, "gain", R"("0.5")")),
         "invalid type: string \"0.5\", expected f32"},
        {"gain too large for f32", object_text(with(req, "gain", "1e39")),
         "invalid value: floating point `1e39`, expected f32"},
        {"enabled null", object_text(with(req, "enabled", "null")), "invalid type: null, expected a boolean"},
        {"enabled as integer", object_text(with(req, "enabled", "1")),
         "invalid type: integer `1`, expected a boolean"},
        {"osc_mod_mode of 3", object_text(with(req, "osc_mod_mode", "[1,1,1]")),
         "invalid length 3, expected an array of length 4"},
        {"osc_mod_amount of 5", object_text(with(req, "osc_mod_amount", "[0,0,0,0,0]")),
         "invalid length 5, expected an array of length 4"},
        {"osc_mod_mode element 256", object_text(with(req, "osc_mod_mode", "[1,1,1,256]")),
         "invalid value: integer `256`, expected u8"},
        {"phase_target lower case", object_text(with(req, "phase_target", R"("both")")),
         "unknown variant `both`, expected one of `Left`, `Right`, `Both`"},
        {"cymatics_source lower case", object_text(with(req, "cymatics_source", R"("mix")")),
         "unknown variant `mix`, expected one of `None`, `Mix`, `Left`, `Right`, `Z`"},
        {"phase_target null", object_text(with(req, "phase_target", "null")),
         "invalid type: null, expected enum ChannelTarget"},
        {"frequency_override as string", object_text(with(req, "frequency_override", R"("x")")),
         "invalid type: string \"x\", expected f64"},
        {"follow without a key",
         object_text(with(req, "follow",
                          R"({"mode":"None","target":-1,"math_op":"Add","math_constant":0.0,)"
                          R"("ratio_num":1,"ratio_den":1})")),
         "missing field `bwe_delta_hz`"},
        {"follow mode lower case",
         object_text(with(req, "follow",
                          R"({"mode":"ratio","target":-1,"math_op":"Add","math_constant":0.0,)"
                          R"("ratio_num":1,"ratio_den":1,"bwe_delta_hz":0.0})")),
         "unknown variant `ratio`, expected one of `None`, `Math`, `Ratio`, `Bwe`"},
        {"array of 14", array_text(fourteen), "invalid length 14, expected struct OscConfig with 24 elements"},
        {"empty array", "[]", "invalid length 0, expected struct OscConfig with 24 elements"},
        {"array of 25", array_text(twenty_five), "invalid length 25, expected fewer elements in array"},
        {"string", R"("x")", "invalid type: string \"x\", expected struct OscConfig"},
        {"integer", "5", "invalid type: integer `5`, expected struct OscConfig"},
        {"null", "null", "invalid type: null, expected struct OscConfig"},
        {"boolean", "true", "invalid type: boolean `true`, expected struct OscConfig"},
    };
    for (const RefusedCase& k : cases) {
        auto c = record::from_json<OscConfig>(k.text);
        ASSERT_FALSE(c.has_value()) << k.name;
        EXPECT_EQ(c.error(), k.error) << k.name;
    }
}

TEST(OscConfigEquality, SettingsDifferingInLastModAmountAreUnequal) {
    const OscConfig a = OscConfig::for_oscillator(0);
    OscConfig b = a;
    b.osc_mod_amount[3] = 0.25f;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
}

TEST(OscConfigEquality, NaNGainIsUnequalToItself) {
    OscConfig c = OscConfig::for_oscillator(0);
    c.gain = NaN;
    const OscConfig& same = c;
    EXPECT_FALSE(c == same);
}

TEST(OscConfigEquality, SignedZerosAreEqual) {
    OscConfig a = OscConfig::for_oscillator(0);
    OscConfig b = a;
    a.gain = 0.0f;
    b.gain = -0.0f;
    a.osc_mod_amount[1] = 0.0f;
    b.osc_mod_amount[1] = -0.0f;
    a.frequency_override = 0.0;
    b.frequency_override = -0.0;
    EXPECT_TRUE(a == b);
}

TEST(OscConfigEquality, OverrideAndFollowTakePart) {
    const OscConfig a = OscConfig::for_oscillator(0);
    OscConfig present = a;
    present.frequency_override = 0.0;
    EXPECT_FALSE(a == present);

    OscConfig follow = a;
    follow.follow.math_constant = 1e-9;
    EXPECT_FALSE(a == follow);
}

}  // namespace
}  // namespace audio::state
