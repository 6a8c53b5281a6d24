// The follow relation record: its default, text forms, equality and JSON form.
#include "follow_engine/follow_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace follow_engine {
namespace {

// Pins down how a follow relation is written, read back and compared, mostly by whole texts. The
// compact default text below serves twice: as the writer's expected output and as the raw material
// from which with() makes faulty inputs, one member at a time. Accepted shapes are read and
// compared with records built by make(), while the refusal table compares complete error texts, so
// their wording is part of the contract. Reading stores numbers without judging their range for
// use; limiting the math constant is a separate call with its own table.
constexpr const char* DEFAULT_COMPACT =
    R"({"mode":"None","target":-1,"math_op":"Add","math_constant":0.0,"ratio_num":1,"ratio_den":1,"bwe_delta_hz":0.0})";

// Takes the fields in the order the JSON form writes them, so a call can be read beside its text.
// Nothing is checked or reduced: a ratio of 0/0 goes in as given, which the cases without a range
// check need.
FollowConfig make(FollowMode mode, std::int32_t target, MathOp op, double constant, std::uint32_t num,
                  std::uint32_t den, float delta) {
    FollowConfig f;
    f.mode = mode;
    f.target = target;
    f.math_op = op;
    f.math_constant = constant;
    f.ratio_num = num;
    f.ratio_den = den;
    f.bwe_delta_hz = delta;
    return f;
}

TEST(FollowConfig, DefaultIsNoRelation) {
    // A const object may be declared without an initialiser only if its type supplies the defaults
    // itself, so this line stops compiling if a member loses its default.
    const FollowConfig f;
    EXPECT_EQ(f.mode, FollowMode::None);
    EXPECT_EQ(f.target, -1);
    EXPECT_EQ(f.math_op, MathOp::Add);
    EXPECT_EQ(f.math_constant, 0.0);
    EXPECT_EQ(f.ratio_num, 1u);
    EXPECT_EQ(f.ratio_den, 1u);
    EXPECT_EQ(f.bwe_delta_hz, 0.0f);
}

// Comparing the whole text fixes the key order as well as the values. The array form has no keys
// and reads its elements in this same order.
TEST(FollowConfig, DefaultWritesAllSevenKeysInOrder) {
    EXPECT_EQ(record::to_json(FollowConfig{}, record::Style::Compact), DEFAULT_COMPACT);
}

TEST(FollowConfig, PrettyFormHasTheSameKeysIndented) {
    // Both odd values probe number writing: 4294967295 is the largest u32 and would come out as -1
    // through a signed 32-bit type, and 0.1f must be written as 0.1, not as its widened double
    // 0.10000000149011612.
    const FollowConfig f = make(FollowMode::Bwe, 2, MathOp::Div, 1.5, 3, 4294967295u, 0.1f);
    EXPECT_EQ(record::to_json(f, record::Style::Pretty),
              "{\n"
              "  \"mode\": \"Bwe\",\n"
              "  \"target\": 2,\n"
              "  \"math_op\": \"Div\",\n"
              "  \"math_constant\": 1.5,\n"
              "  \"ratio_num\": 3,\n"
              "  \"ratio_den\": 4294967295,\n"
              "  \"bwe_delta_hz\": 0.1\n"
              "}");
}

TEST(FollowConfig, NonFiniteNumbersAreWrittenAsNullAndReadAsDefaults) {
    // JSON has no NaN or infinity, so these two values are lost on writing. The other fields
    // differ from their defaults, which shows that just the nulls fall back.
    const FollowConfig f = make(FollowMode::Math, 1, MathOp::Mul, std::numeric_limits<double>::quiet_NaN(), 2, 3,
                                std::numeric_limits<float>::infinity());
    const std::string text = record::to_json(f, record::Style::Compact);
    EXPECT_EQ(text,
              R"({"mode":"Math","target":1,"math_op":"Mul","math_constant":null,"ratio_num":2,"ratio_den":3,"bwe_delta_hz":null})");
    auto back = record::from_json<FollowConfig>(text);
    // ASSERT, because the next line dereferences the result. The error text is evaluated only when
    // the check fails, so a good result is not asked for one.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, make(FollowMode::Math, 1, MathOp::Mul, 0.0, 2, 3, 0.0f));
}

TEST(FollowConfig, WrittenRecordsReadBackEqual) {
    // The values sit at the edges of their types. The smallest i32 is spelled as a subtraction
    // because 2147483648 does not fit an int, and 0.1 + 0.2 is 0.30000000000000004, which a writer
    // with fewer than 17 digits would not bring back equal.
    const FollowConfig cases[] = {
        FollowConfig{},
        make(FollowMode::Ratio, 0, MathOp::Sub, -12.25, 0, 7, -3.5f),
        make(FollowMode::Math, 2147483647, MathOp::Div, 1e-9, 4294967295u, 0, 1e-7f),
        make(FollowMode::Bwe, -2147483647 - 1, MathOp::Mul, 0.1 + 0.2, 1, 1, 0.1f),
    };
    for (const FollowConfig& f : cases) {
        for (record::Style style : {record::Style::Compact, record::Style::Pretty}) {
            const std::string text = record::to_json(f, style);
            auto back = record::from_json<FollowConfig>(text);
            ASSERT_TRUE(back) << text << ": " << back.error();
            EXPECT_EQ(*back, f) << text;
        }
    }
}

TEST(FollowConfig, ReadsEveryAcceptedShape) {
    struct Case {
        const char* name;
        const char* json;
        FollowConfig value;
    };
    // A unit variant may be a string or an object with a null inside, and an integer is good
    // enough for a float. The "mode" nested in the skipped key "more" must not be taken for the
    // record's own. Null stands for the default with numbers, so a null target reads as -1, but
    // the refusal table shows that a null mode is an error.
    const Case cases[] = {
        {"default text", DEFAULT_COMPACT, FollowConfig{}},
        {"integers for both floats",
         R"({"mode":"Ratio","target":0,"math_op":"Add","math_constant":0,"ratio_num":3,"ratio_den":2,"bwe_delta_hz":0})",
         make(FollowMode::Ratio, 0, MathOp::Add, 0.0, 3, 2, 0.0f)},
        {"reverse key order",
         R"({"bwe_delta_hz":2.5,"ratio_den":2,"ratio_num":3,"math_constant":7.0,"math_op":"Sub","target":1,"mode":"Math"})",
         make(FollowMode::Math, 1, MathOp::Sub, 7.0, 3, 2, 2.5f)},
        {"unit variant objects",
         R"({"mode":{"Ratio":null},"target":0,"math_op":{"Div":null},"math_constant":0.0,"ratio_num":1,"ratio_den":1,"bwe_delta_hz":0.0})",
         make(FollowMode::Ratio, 0, MathOp::Div, 0.0, 1, 1, 0.0f)},
        {"extra keys skipped",
         R"({"comment":"x","mode":"Bwe","target":-1,"math_op":"Mul","math_constant":2,"ratio_num":1,"ratio_den":1,"bwe_delta_hz":4,"more":{"mode":[1,2]}})",
         make(FollowMode::Bwe, -1, MathOp::Mul, 2.0, 1, 1, 4.0f)},
        {"stored as given, no range check",
         R"({"mode":"Ratio","target":7,"math_op":"Add","math_constant":-1e300,"ratio_num":0,"ratio_den":0,"bwe_delta_hz":-3.5})",
         make(FollowMode::Ratio, 7, MathOp::Add, -1e300, 0, 0, -3.5f)},
        {"target 4", R"({"mode":"Math","target":4,"math_op":"Add","math_constant":0.0,"ratio_num":1,"ratio_den":1,"bwe_delta_hz":0.0})",
         make(FollowMode::Math, 4, MathOp::Add, 0.0, 1, 1, 0.0f)},
        {"integer limits",
         R"({"mode":"None","target":-2147483648,"math_op":"Add","math_constant":0.0,"ratio_num":4294967295,"ratio_den":4294967295,"bwe_delta_hz":0.0})",
         make(FollowMode::None, -2147483647 - 1, MathOp::Add, 0.0, 4294967295u, 4294967295u, 0.0f)},
        {"array", R"(["Ratio",0,"Add",0.0,3,2,0.0])", make(FollowMode::Ratio, 0, MathOp::Add, 0.0, 3, 2, 0.0f)},
        {"null numbers take defaults",
         R"({"mode":"Math","target":null,"math_op":"Mul","math_constant":null,"ratio_num":null,"ratio_den":null,"bwe_delta_hz":null})",
         make(FollowMode::Math, -1, MathOp::Mul, 0.0, 1, 1, 0.0f)},
    };
    for (const Case& c : cases) {
        auto r = record::from_json<FollowConfig>(c.json);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.value) << c.name << " read as " << record::to_json(*r, record::Style::Compact);
    }
}

TEST(FollowConfig, ReadsFromAParsedValueLikeFromText) {
    auto v = record::parse(R"(["Bwe",3,"Sub",440,1,2,0.5])");
    ASSERT_TRUE(v) << v.error();
    auto r = FollowConfig::read_json(*v);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, make(FollowMode::Bwe, 3, MathOp::Sub, 440.0, 1, 2, 0.5f));
}

// The default text with one member replaced or removed.
std::string with(const std::string& key, const std::string& replacement) {
    std::string text = DEFAULT_COMPACT;
    // The quotes and the colon make the match a whole key, not a piece of a value. The key must be
    // one of those in the default text.
    const std::string needle = "\"" + key + "\":";
    const auto at = text.find(needle);
    // The first comma or brace ends the value because the default text holds just plain numbers
    // and short names; a nested value or a comma inside a string would be cut short.
    auto end = text.find_first_of(",}", at + needle.size());
    if (replacement.empty()) {
        // Remove the member and one neighbouring comma.
        if (text[end] == ',') ++end;
        else if (text[at - 1] == ',') return text.erase(at - 1, end - at + 1);
        // Here the comma behind the member has gone with it. The last member has none, so the
        // branch above takes the comma in front: without bwe_delta_hz the text ends in
        // "ratio_den":1}.
        return text.erase(at, end - at);
    }
    // The replacement goes in as raw JSON, so a string must bring its own quotes: 1.0 gives
    // "target":1.0, a number.
    return text.replace(at + needle.size(), end - at - needle.size(), replacement);
}

TEST(FollowConfig, RefusesWithExactTexts) {
    const std::string modes = ", expected one of `None`, `Math`, `Ratio`, `Bwe`";
    const std::string ops = ", expected one of `Add`, `Sub`, `Mul`, `Div`";
    struct Case {
        const char* name;
        std::string json;
        std::string error;
    };
    // A value of the wrong kind is an invalid type, one of the right kind outside its range an
    // invalid value. So 1.0 is refused as a target for being a float, while 4294967296, one above
    // the largest u32, is refused for its size. With several fields missing, the first in key
    // order is named. The repeated key goes in at position 1, just behind the opening brace. Short
    // and long arrays have different texts.
    const Case cases[] = {
        {"missing bwe_delta_hz", with("bwe_delta_hz", ""), "missing field `bwe_delta_hz`"},
        {"missing math_constant", with("math_constant", ""), "missing field `math_constant`"},
        {"missing mode and target names mode", R"({"math_op":"Add","math_constant":0.0,"ratio_num":1,"ratio_den":1,"bwe_delta_hz":0.0})",
         "missing field `mode`"},
        {"empty object", "{}", "missing field `mode`"},
        {"lower-case mode", with("mode", R"("ratio")"), "unknown variant `ratio`" + modes},
        {"lower-case mode object", with("mode", R"({"ratio":null})"), "unknown variant `ratio`" + modes},
        {"unknown operator", with("math_op", R"("Pow")"), "unknown variant `Pow`" + ops},
        {"null mode", with("mode", "null"), "invalid type: null, expected enum FollowMode"},
        {"numeric operator", with("math_op", "1"), "invalid type: integer `1`, expected enum MathOp"},
        {"negative numerator", with("ratio_num", "-1"), "invalid value: integer `-1`, expected u32"},
        {"denominator too large", with("ratio_den", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {"fractional target", with("target", "1.0"), "invalid type: floating point `1.0`, expected i32"},
        {"target too large", with("target", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {"target too small", with("target", "-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
        {"string target", with("target", R"("0")"), "invalid type: string \"0\", expected i32"},
        {"string constant", with("math_constant", R"("1")"), "invalid type: string \"1\", expected f64"},
        {"boolean delta", with("bwe_delta_hz", "true"), "invalid type: boolean `true`, expected f32"},
        {"delta beyond f32", with("bwe_delta_hz", "1e39"), "invalid value: floating point `1e39`, expected f32"},
        {"repeated key", std::string(DEFAULT_COMPACT).insert(1, R"("target":2,)"), "duplicate field `target`"},
        {"short array", R"(["Ratio",0,"Add",0.0,3,2])", "invalid length 6, expected struct FollowConfig with 7 elements"},
        {"empty array", "[]", "invalid length 0, expected struct FollowConfig with 7 elements"},
        {"long array", R"(["Ratio",0,"Add",0.0,3,2,0.0,1])", "invalid length 8, expected fewer elements in array"},
        {"string", R"("None")", "invalid type: string \"None\", expected struct FollowConfig"},
        {"null", "null", "invalid type: null, expected struct FollowConfig"},
    };
    for (const Case& c : cases) {
        auto r = record::from_json<FollowConfig>(c.json);
        ASSERT_FALSE(r) << c.name << ": " << c.json;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << c.json;
    }
}

TEST(FollowConfig, RefusesUnitVariantCarryingData) {
    // Just the refusal is checked here, not its text: a variant without data accepts null and
    // nothing else, and the object may name one variant.
    auto r = record::from_json<FollowConfig>(with("mode", R"({"Ratio":1})"));
    EXPECT_FALSE(r);
    auto two = record::from_json<FollowConfig>(with("mode", R"({"Ratio":null,"Math":null})"));
    EXPECT_FALSE(two);
}

TEST(FollowConfig, EqualityComparesEveryFieldAsNumbers) {
    const FollowConfig base = make(FollowMode::Math, 1, MathOp::Add, 1.0, 3, 2, 0.5f);
    struct Case {
        const char* name;
        FollowConfig a;
        FollowConfig b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Cases that must differ change a single field of base, so a comparison that skips a field
    // fails under that field's name. 1.0000000000000002 is the next double after 1.0 and would be
    // equal to it as a float. The two zeros differ in their sign bit, so comparing bytes would be
    // wrong.
    const Case cases[] = {
        {"same", base, base, true},
        {"mode", base, make(FollowMode::Ratio, 1, MathOp::Add, 1.0, 3, 2, 0.5f), false},
        {"target", base, make(FollowMode::Math, 2, MathOp::Add, 1.0, 3, 2, 0.5f), false},
        {"operator", base, make(FollowMode::Math, 1, MathOp::Sub, 1.0, 3, 2, 0.5f), false},
        {"constant 1.0 vs 1.0000001", base, make(FollowMode::Math, 1, MathOp::Add, 1.0000001, 3, 2, 0.5f), false},
        {"constant in its last double bit", base, make(FollowMode::Math, 1, MathOp::Add, 1.0000000000000002, 3, 2, 0.5f),
         false},
        {"numerator", base, make(FollowMode::Math, 1, MathOp::Add, 1.0, 4, 2, 0.5f), false},
        {"denominator", base, make(FollowMode::Math, 1, MathOp::Add, 1.0, 3, 1, 0.5f), false},
        {"delta", base, make(FollowMode::Math, 1, MathOp::Add, 1.0, 3, 2, 0.25f), false},
        {"zero equals negative zero", make(FollowMode::None, -1, MathOp::Add, 0.0, 1, 1, 0.0f),
         make(FollowMode::None, -1, MathOp::Add, -0.0, 1, 1, -0.0f), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    }
    const FollowConfig nan_constant = make(FollowMode::Math, 1, MathOp::Add, nan, 3, 2, 0.5f);
    // A record holding NaN is unequal even to itself, so code that looks for changes with == will
    // see one each time.
    EXPECT_FALSE(nan_constant == nan_constant);
    const FollowConfig nan_delta = make(FollowMode::Bwe, 1, MathOp::Add, 1.0, 3, 2, std::nanf(""));
    EXPECT_FALSE(nan_delta == nan_delta);
}

TEST(FollowConfig, MathConstantIsBoundedPerOperation) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        MathOp op;
        double given;
        double bounded;
    };
    // A shift stays within -20000 to 20000 and a factor within 0 to 1000. A divisor ends as 0,
    // which means no division, or between 0.001 and 1000: 1e-6 is raised to 0.001, but 1e-9 and
    // negative values become 0. NaN needs its own handling, as it fails the comparisons of a plain
    // clamp and would pass through.
    const Case cases[] = {
        {"shift 1e30", MathOp::Add, 1e30, 20000.0},
        {"shift -1e30", MathOp::Add, -1e30, -20000.0},
        {"shift inf", MathOp::Sub, inf, 20000.0},
        {"shift -inf", MathOp::Sub, -inf, -20000.0},
        {"shift NaN", MathOp::Add, nan, 0.0},
        {"shift within", MathOp::Add, 7.83, 7.83},
        {"negative shift within", MathOp::Sub, -440.0, -440.0},
        {"shift at the bound", MathOp::Sub, 20000.0, 20000.0},
        {"factor 1e30", MathOp::Mul, 1e30, 1000.0},
        {"factor -1e30", MathOp::Mul, -1e30, 0.0},
        {"factor inf", MathOp::Mul, inf, 1000.0},
        {"factor NaN", MathOp::Mul, nan, 0.0},
        {"factor within", MathOp::Mul, 1.5, 1.5},
        {"factor 0 silences", MathOp::Mul, 0.0, 0.0},
        {"divisor 1e30", MathOp::Div, 1e30, 1000.0},
        {"divisor -1e30 divides by nothing", MathOp::Div, -1e30, 0.0},
        {"divisor inf", MathOp::Div, inf, 1000.0},
        {"divisor NaN", MathOp::Div, nan, 0.0},
        {"divisor within", MathOp::Div, 3.0, 3.0},
        {"divisor 0 divides by nothing", MathOp::Div, 0.0, 0.0},
        {"divisor at the skip threshold", MathOp::Div, 1e-9, 0.0},
        {"tiny divisor", MathOp::Div, 1e-6, 0.001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bounded_math_constant(c.op, c.given), c.bounded) << c.name;
    }
}

TEST(FollowConfig, VariantTextIsTheName) {
    EXPECT_EQ(to_text(FollowMode::None), "None");
    EXPECT_EQ(to_text(FollowMode::Math), "Math");
    EXPECT_EQ(to_text(FollowMode::Ratio), "Ratio");
    EXPECT_EQ(to_text(FollowMode::Bwe), "Bwe");
    EXPECT_EQ(to_text(MathOp::Add), "Add");
    EXPECT_EQ(to_text(MathOp::Sub), "Sub");
    EXPECT_EQ(to_text(MathOp::Mul), "Mul");
    EXPECT_EQ(to_text(MathOp::Div), "Div");
}

}  // namespace
}  // namespace follow_engine
