// The generic record layer: strict parsing, typed field reading with its
// error texts, struct reading in both forms, and the writer's layout.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "record/field_reader.h"
#include "record/json_value.h"
#include "record/json_writer.h"

namespace record {
namespace {

Value parsed(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
    return v ? *v : Value{};
}

// ---- parsing -------------------------------------------------------------

TEST(JsonParse, WhitespaceMaySurroundTheDocument) {
    auto v = parse(" \n\t[1, {\"a\" : true}]\r\n ");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->kind, Value::Kind::Array);
    ASSERT_EQ(v->items.size(), 2u);
    EXPECT_EQ(v->items[0].unsigned_integer, 1u);
    ASSERT_EQ(v->items[1].kind, Value::Kind::Object);
    EXPECT_EQ(v->items[1].keys[0], "a");
    EXPECT_TRUE(v->items[1].items[0].boolean);
}

TEST(JsonParse, RefusesMalformedOrTrailingText) {
    const char* cases[] = {
        "", "   ", "[1] x", "{\"a\":1}x", "1 2", "nul", "[1,]", "[1}", "{\"a\" 1}", "01", "{'a':1}", "[1] []",
    };
    for (const char* text : cases) {
        auto v = parse(text);
        ASSERT_FALSE(v) << "accepted: " << text;
        const std::string prefix = "invalid JSON at byte ";
        ASSERT_EQ(v.error().substr(0, prefix.size()), prefix) << text;
        // The byte named lies within the text (or just past its end).
        const std::size_t at = std::stoul(v.error().substr(prefix.size()));
        EXPECT_LE(at, std::string_view(text).size() + 1) << text;
    }
}

TEST(JsonParse, KeepsMemberOrderRepeatedKeysAndNumberText) {
    const Value v = parsed(R"({"b":1,"a":-2,"b":1.50,"c":18446744073709551615})");
    ASSERT_EQ(v.keys.size(), 4u);
    EXPECT_EQ(v.keys[0], "b");
    EXPECT_EQ(v.keys[1], "a");
    EXPECT_EQ(v.keys[2], "b");
    EXPECT_EQ(v.items[1].kind, Value::Kind::Integer);
    EXPECT_EQ(v.items[1].integer, -2);
    EXPECT_EQ(v.items[2].kind, Value::Kind::Float);
    EXPECT_EQ(v.items[2].text, "1.50");
    EXPECT_EQ(v.items[3].kind, Value::Kind::Unsigned);
    EXPECT_EQ(v.items[3].unsigned_integer, std::numeric_limits<std::uint64_t>::max());
}

// The documented nesting limit, written out rather than taken from the header.
constexpr std::size_t DEPTH_LIMIT = 128;

std::string nested(std::size_t depth, bool closed) {
    std::string s(depth, '[');
    if (closed) s.append(depth, ']');
    return s;
}

TEST(JsonParse, NestingUpToTheLimitIsAccepted) {
    auto v = parse(nested(DEPTH_LIMIT, true));
    ASSERT_TRUE(v) << v.error();
    std::size_t depth = 1;
    for (const Value* at = &*v; !at->items.empty(); at = &at->items[0]) ++depth;
    EXPECT_EQ(depth, DEPTH_LIMIT);
}

TEST(JsonParse, NestingBeyondTheLimitIsRefusedWithoutCrashing) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string objects;
    for (std::size_t i = 0; i <= DEPTH_LIMIT; ++i) objects += "{\"a\":";
    objects += "1";
    objects.append(DEPTH_LIMIT + 1, '}');
    const Case cases[] = {
        {"one level too deep", nested(DEPTH_LIMIT + 1, true)},
        {"objects one level too deep", objects},
        {"100000 closed arrays", nested(100000, true)},
        {"100000 unclosed arrays", nested(100000, false)},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error(), "recursion limit exceeded") << c.name;
    }
}

TEST(JsonParse, DescribesValuesForErrorTexts) {
    struct Case {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-7", "integer `-7`"},
        {"1.5", "floating point `1.5`"},
        {"1.50", "floating point `1.50`"},
        {"2e3", "floating point `2e3`"},
        {"\"x\"", "string \"x\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(parsed(c.json)), c.text) << c.json;
    }
}

// ---- integers --------------------------------------------------------------

struct IntegerCase {
    const char* name;
    const char* json;
    const char* error;  // nullptr: reads
    std::int64_t value;
};

template <class I>
void check_integers(std::initializer_list<IntegerCase> cases) {
    for (const IntegerCase& c : cases) {
        auto r = read_integer<I>(parsed(c.json), I{42});
        if (c.error == nullptr) {
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(static_cast<std::int64_t>(*r), c.value) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

TEST(ReadInteger, U8AcceptsOnlyWholeNumbersInRange) {
    check_integers<std::uint8_t>({
        {"zero", "0", nullptr, 0},
        {"max", "255", nullptr, 255},
        {"one past max", "256", "invalid value: integer `256`, expected u8", 0},
        {"negative", "-1", "invalid value: integer `-1`, expected u8", 0},
        {"whole float", "1.0", "invalid type: floating point `1.0`, expected u8", 0},
        {"exponent", "1e2", "invalid type: floating point `1e2`, expected u8", 0},
        {"string", "\"1\"", "invalid type: string \"1\", expected u8", 0},
        {"boolean", "true", "invalid type: boolean `true`, expected u8", 0},
        {"array", "[1]", "invalid type: sequence, expected u8", 0},
        {"object", "{}", "invalid type: map, expected u8", 0},
        {"null takes the fallback", "null", nullptr, 42},
    });
}

TEST(ReadInteger, U16AndU32Limits) {
    check_integers<std::uint16_t>({
        {"max", "65535", nullptr, 65535},
        {"one past max", "65536", "invalid value: integer `65536`, expected u16", 0},
    });
    check_integers<std::uint32_t>({
        {"max", "4294967295", nullptr, 4294967295},
        {"one past max", "4294967296", "invalid value: integer `4294967296`, expected u32", 0},
        {"negative", "-1", "invalid value: integer `-1`, expected u32", 0},
    });
}

TEST(ReadInteger, I32Limits) {
    check_integers<std::int32_t>({
        {"max", "2147483647", nullptr, 2147483647},
        {"min", "-2147483648", nullptr, -2147483648LL},
        {"minus one", "-1", nullptr, -1},
        {"one past max", "2147483648", "invalid value: integer `2147483648`, expected i32", 0},
        {"one past min", "-2147483649", "invalid value: integer `-2147483649`, expected i32", 0},
        {"fraction", "-1.5", "invalid type: floating point `-1.5`, expected i32", 0},
    });
}

TEST(ReadInteger, SixtyFourBitLimits) {
    auto u = read_integer<std::uint64_t>(parsed("18446744073709551615"), 0);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(*u, std::numeric_limits<std::uint64_t>::max());
    auto i = read_integer<std::int64_t>(parsed("-9223372036854775808"), 0);
    ASSERT_TRUE(i) << i.error();
    EXPECT_EQ(*i, std::numeric_limits<std::int64_t>::min());
    auto too_big = read_integer<std::int64_t>(parsed("9223372036854775808"), 0);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "invalid value: integer `9223372036854775808`, expected i64");
}

// ---- floats ----------------------------------------------------------------

TEST(ReadFloat, ReadsIntegersFloatsAndNullFallback) {
    struct Case {
        const char* json;
        float value;
    };
    const Case cases[] = {
        {"3", 3.0f},
        {"-5", -5.0f},
        {"0", 0.0f},
        {"16777217", 16777216.0f},  // nearest float
        {"0.1", 0.1f},
        {"-2.5", -2.5f},
        {"1e3", 1000.0f},
        {"-0.0", -0.0f},
        {"1e-50", 0.0f},  // underflows
        {"1e-45", std::numeric_limits<float>::denorm_min()},
        {"null", 7.5f},  // the fallback
    };
    for (const Case& c : cases) {
        auto r = read_f32(parsed(c.json), 7.5f);
        ASSERT_TRUE(r) << c.json << ": " << r.error();
        EXPECT_EQ(*r, c.value) << c.json;
        EXPECT_EQ(std::signbit(*r), std::signbit(c.value)) << c.json;
    }
}

// Just above the midpoint between 1 and the next float: read through a double
// the text lands exactly on the midpoint and then rounds down to 1.
TEST(ReadFloat, FloatIsRoundedOnceFromTheText) {
    auto r = read_f32(parsed("1.00000005960464477550"), 0.0f);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::nextafter(1.0f, 2.0f));
}

TEST(ReadFloat, RefusesOtherTypesAndOverflow) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"\"1.0\"", "invalid type: string \"1.0\", expected f32"},
        {"true", "invalid type: boolean `true`, expected f32"},
        {"[]", "invalid type: sequence, expected f32"},
        {"{}", "invalid type: map, expected f32"},
        {"1e39", "invalid value: floating point `1e39`, expected f32"},
        {"-1e39", "invalid value: floating point `-1e39`, expected f32"},
    };
    for (const Case& c : cases) {
        auto r = read_f32(parsed(c.json), 0.0f);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
}

TEST(ReadDouble, ReadsIntegersFloatsAndNullFallback) {
    auto big = read_f64(parsed("1e39"), 0.0);
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(*big, 1e39);
    auto integer = read_f64(parsed("-3"), 0.0);
    ASSERT_TRUE(integer) << integer.error();
    EXPECT_EQ(*integer, -3.0);
    auto fallback = read_f64(parsed("null"), 432.0);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(*fallback, 432.0);
    auto text = read_f64(parsed("\"x\""), 0.0);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "invalid type: string \"x\", expected f64");
}

TEST(ReadDouble, NumberBeyondDoubleRangeIsRefused) {
    // Refused while parsing or while reading; either way no number comes out.
    for (const char* text : {"1e400", "-1e400", "[1e400]"}) {
        auto v = parse(text);
        if (!v) continue;
        const Value& n = v->kind == Value::Kind::Array ? v->items[0] : *v;
        EXPECT_FALSE(read_f64(n, 0.0)) << text;
        EXPECT_FALSE(read_f32(n, 0.0f)) << text;
    }
}

TEST(ReadScalar, BooleanAndStringAreStrictAboutNull) {
    auto b = read_bool(parsed("null"));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "invalid type: null, expected a boolean");
    auto b1 = read_bool(parsed("1"));
    ASSERT_FALSE(b1);
    EXPECT_EQ(b1.error(), "invalid type: integer `1`, expected a boolean");
    auto s = read_string(parsed("null"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "invalid type: null, expected a string");
    auto ok = read_string(parsed(R"("a\"b\u00e9")"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "a\"b\xC3\xA9");
}

// ---- enumerations ----------------------------------------------------------

enum class Colour : std::uint8_t { Red, Green, Blue };
constexpr std::array<std::string_view, 3> COLOUR_NAMES{"Red", "Green", "Blue"};

TEST(ReadEnum, ReadsNameOrSingleNullMemberObject) {
    struct Case {
        const char* json;
        Colour value;
    };
    const Case cases[] = {
        {R"("Red")", Colour::Red},
        {R"("Blue")", Colour::Blue},
        {R"({"Green":null})", Colour::Green},
        {R"( { "Blue" : null } )", Colour::Blue},
    };
    for (const Case& c : cases) {
        auto r = read_enum<Colour>(parsed(c.json), "Colour", COLOUR_NAMES);
        ASSERT_TRUE(r) << c.json << ": " << r.error();
        EXPECT_EQ(*r, c.value) << c.json;
    }
}

TEST(ReadEnum, RefusesUnknownNamesAndOtherShapes) {
    const std::string unknown_tail = ", expected one of `Red`, `Green`, `Blue`";
    struct Case {
        const char* json;
        std::string error;  // empty: any error
    };
    const Case cases[] = {
        {R"("red")", "unknown variant `red`" + unknown_tail},
        {R"("")", "unknown variant ``" + unknown_tail},
        {R"({"Purple":null})", "unknown variant `Purple`" + unknown_tail},
        {"null", "invalid type: null, expected enum Colour"},
        {"0", "invalid type: integer `0`, expected enum Colour"},
        {"[\"Red\"]", "invalid type: sequence, expected enum Colour"},
        {"{}", "invalid type: map, expected enum Colour"},
        {R"({"Red":null,"Blue":null})", "invalid type: map, expected enum Colour"},
        {R"({"Red":1})", ""},
        {R"({"Red":{}})", ""},
    };
    for (const Case& c : cases) {
        auto r = read_enum<Colour>(parsed(c.json), "Colour", COLOUR_NAMES);
        ASSERT_FALSE(r) << c.json;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }
}

// ---- structs ---------------------------------------------------------------

// A record with a required, an optional and another required field, so the
// array form can leave off a middle field and still miss a later one.
struct Probe {
    std::int32_t id = 0;
    float gain = 1.0f;
    bool active = false;

    static constexpr std::array<FieldRule, 3> FIELDS{{
        {"id", true, true},
        {"gain", false, false},
        {"active", true, true},
    }};

    static Result<Probe> read_json(const Value& v) {
        const Probe d;
        Probe p;
        auto s = read_struct(v, "Probe", FIELDS, [&](std::size_t i, const Value& x) -> Status {
            switch (i) {
                case 0: return assign(read_integer<std::int32_t>(x, d.id), p.id);
                case 1: return assign(read_f32(x, d.gain), p.gain);
                default: return assign(read_bool(x), p.active);
            }
        });
        if (!s) return std::unexpected(s.error());
        return p;
    }
};

TEST(ReadStruct, ReadsBothFormsAndSkipsUnknownMembers) {
    struct Case {
        const char* name;
        const char* json;
        Probe value;
    };
    const Case cases[] = {
        {"object", R"({"id":3,"gain":0.5,"active":true})", {3, 0.5f, true}},
        {"object reversed", R"({"active":true,"gain":0.5,"id":3})", {3, 0.5f, true}},
        {"optional left out", R"({"id":3,"active":true})", {3, 1.0f, true}},
        {"unknown scalar", R"({"id":3,"note":"x","active":true})", {3, 1.0f, true}},
        {"unknown object and array",
         R"({"extra":{"id":9,"deep":[1,{"active":1}]},"id":3,"more":[[]],"active":false})",
         {3, 1.0f, false}},
        {"unknown repeated", R"({"x":1,"id":3,"x":2,"active":true})", {3, 1.0f, true}},
        {"keys are case-sensitive", R"({"ID":7,"id":3,"Active":1,"active":true})", {3, 1.0f, true}},
        {"null number takes default", R"({"id":null,"gain":null,"active":true})", {0, 1.0f, true}},
        {"array", R"([3,0.5,true])", {3, 0.5f, true}},
    };
    for (const Case& c : cases) {
        auto r = from_json<Probe>(c.json);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->id, c.value.id) << c.name;
        EXPECT_EQ(r->gain, c.value.gain) << c.name;
        EXPECT_EQ(r->active, c.value.active) << c.name;
    }
}

TEST(ReadStruct, RefusesWithExactTexts) {
    struct Case {
        const char* name;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"repeated key", R"({"id":3,"active":true,"id":4})", "duplicate field `id`"},
        {"repeated optional key", R"({"gain":1,"id":3,"gain":1,"active":true})", "duplicate field `gain`"},
        {"missing first", R"({"active":true})", "missing field `id`"},
        {"missing last", R"({"id":3,"gain":1})", "missing field `active`"},
        {"missing both names the first", R"({"gain":1})", "missing field `id`"},
        {"empty object", "{}", "missing field `id`"},
        {"empty array", "[]", "invalid length 0, expected struct Probe with 3 elements"},
        {"array misses a required field after an optional one", "[3]",
         "invalid length 2, expected struct Probe with 3 elements"},
        {"array misses the last", "[3,0.5]", "invalid length 2, expected struct Probe with 3 elements"},
        {"array too long", "[3,0.5,true,1]", "invalid length 4, expected fewer elements in array"},
        {"string", R"("x")", "invalid type: string \"x\", expected struct Probe"},
        {"integer", "5", "invalid type: integer `5`, expected struct Probe"},
        {"null", "null", "invalid type: null, expected struct Probe"},
        {"bad field value", R"({"id":1.0,"active":true})", "invalid type: floating point `1.0`, expected i32"},
        {"bad value in array", R"([3,0.5,"yes"])", "invalid type: string \"yes\", expected a boolean"},
        {"bad value before a repeat", R"({"id":"a","id":1})", "invalid type: string \"a\", expected i32"},
        {"parse error", R"({"id":3,)", nullptr},
    };
    for (const Case& c : cases) {
        auto r = from_json<Probe>(c.json);
        ASSERT_FALSE(r) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

TEST(ReadStruct, FixedLengthArrayTexts) {
    auto ok = expect_array(parsed("[1,2,3,4]"), 4);
    EXPECT_TRUE(ok);
    auto short_one = expect_array(parsed("[1,2,3]"), 4);
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error(), "invalid length 3, expected an array of length 4");
    auto long_one = expect_array(parsed("[1,2,3,4,5]"), 4);
    ASSERT_FALSE(long_one);
    EXPECT_EQ(long_one.error(), "invalid length 5, expected an array of length 4");
    auto object = expect_array(parsed("{}"), 4);
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error(), "invalid type: map, expected an array of length 4");
}

// ---- writing ---------------------------------------------------------------

void write_sample(Writer& w) {
    w.begin_object();
    w.key("a");
    w.integer(-1);
    w.key("b");
    w.begin_array();
    w.unsigned_integer(1);
    w.f64(2.0);
    w.begin_object();
    w.key("c");
    w.null();
    w.end_object();
    w.end_array();
    w.key("empty_object");
    w.begin_object();
    w.end_object();
    w.key("empty_array");
    w.begin_array();
    w.end_array();
    w.key("flag");
    w.boolean(false);
    w.end_object();
}

TEST(Writer, PrettyUsesTwoSpaceIndentAndColonSpace) {
    Writer w(Style::Pretty);
    write_sample(w);
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"a\": -1,\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2.0,\n"
              "    {\n"
              "      \"c\": null\n"
              "    }\n"
              "  ],\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"flag\": false\n"
              "}");
}

TEST(Writer, CompactHasNoSpaces) {
    Writer w(Style::Compact);
    write_sample(w);
    EXPECT_EQ(w.text(), R"({"a":-1,"b":[1,2.0,{"c":null}],"empty_object":{},"empty_array":[],"flag":false})");
}

TEST(Writer, EmptyContainersAtTopLevel) {
    for (Style style : {Style::Compact, Style::Pretty}) {
        Writer a(style);
        a.begin_array();
        a.end_array();
        EXPECT_EQ(a.text(), "[]");
        Writer o(style);
        o.begin_object();
        o.end_object();
        EXPECT_EQ(o.text(), "{}");
    }
}

TEST(Writer, EscapesStringsAndReadsThemBack) {
    struct Case {
        const char* name;
        std::string raw;
        const char* written;
    };
    const Case cases[] = {
        {"plain", "abc", R"("abc")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
        {"delete and slash pass", "\x7f/", "\"\x7f/\""},
        {"utf-8 passes", "\xC3\x86 \xC2\xB7 \xE2\x86\x90", "\"\xC3\x86 \xC2\xB7 \xE2\x86\x90\""},
    };
    for (const Case& c : cases) {
        Writer w(Style::Compact);
        w.string(c.raw);
        EXPECT_EQ(w.text(), c.written) << c.name;
        auto back = read_string(parsed(w.text()));
        ASSERT_TRUE(back) << c.name << ": " << back.error();
        EXPECT_EQ(*back, c.raw) << c.name;
    }
}

TEST(Writer, InvalidUtf8IsWrittenAsReplacementSoTheTextReadsBack) {
    struct Case {
        const char* name;
        std::string raw;
        std::string read_back;
    };
    const Case cases[] = {
        {"latin-1 file name", "caf\xe9.wav", "caf\xEF\xBF\xBD.wav"},
        {"lone continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"cut sequence at the end", "x\xE2\x86", "x\xEF\xBF\xBD"},
        {"surrogate half", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        Writer w(Style::Compact);
        w.begin_object();
        w.key(c.raw);
        w.string(c.raw);
        w.end_object();
        auto back = parse(w.text());
        ASSERT_TRUE(back) << c.name << ": " << back.error();
        ASSERT_EQ(back->keys.size(), 1u) << c.name;
        EXPECT_EQ(back->keys[0], c.read_back) << c.name;
        EXPECT_EQ(back->items[0].text, c.read_back) << c.name;
    }
}

TEST(Writer, KeysAreEscapedToo) {
    Writer w(Style::Compact);
    w.begin_object();
    w.key("a\"b");
    w.integer(1);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"a\"b":1})");
}

TEST(Writer, ParsedValueIsWrittenInItsOwnMemberOrder) {
    Writer w(Style::Compact);
    w.value(parsed(R"( {"z": [true, null, "x", -3], "a": {"k": 1e2}, "z": 2.5} )"));
    EXPECT_EQ(w.text(), R"({"z":[true,null,"x",-3],"a":{"k":100.0},"z":2.5})");
}

}  // namespace
}  // namespace record
