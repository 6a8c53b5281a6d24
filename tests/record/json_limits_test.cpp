// How much a parsed document may hold, and numbers beyond a double.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "framework/state_blob.h"
#include "lib/params/tesselune_params.h"
#include "record/json_value.h"
#include "record/json_writer.h"
#include "support/bounded_child.h"

namespace {

// Gives a JSON array of count zeros, which the parser counts as count + 1 values because the array
// is one itself. For count 3 the text is [0,0,0], 7 bytes, just the reserved 2 * 3 + 1.
std::string zeros(std::size_t count) {
    std::string text = "[";
    text.reserve(count * 2 + 1);
    for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
}

// Arrays and objects count as values too.
TEST(JsonLimits, DocumentsHoldAtMostTheCapOfValues) {
    const std::string capped = "too many JSON values (more than " + std::to_string(record::MAX_VALUES) + ")";
    struct Case {
        std::string text;
        bool parses;
    };
    // The first text holds exactly MAX_VALUES: the object, the array and MAX_VALUES - 2 zeros. The
    // second has the outer array, two inner ones and two halves of zeros, three over the cap when
    // MAX_VALUES is even.
    const std::vector<Case> cases{
        {"{\"a\":" + zeros(record::MAX_VALUES - 2) + "}", true},  // keys are no values
        {"[" + zeros(record::MAX_VALUES / 2) + "," + zeros(record::MAX_VALUES / 2) + "]", false},
    };
    for (const Case& c : cases) {
        auto v = record::parse(c.text);
        ASSERT_EQ(v.has_value(), c.parses) << c.text.size();
        if (!v) {
            EXPECT_EQ(v.error(), capped);
        }
    }
}

// Reading a few members of a large document: the rest is checked and
// counted like any document, but never built.
TEST(JsonLimits, ChosenMembersAreBuiltAndTheRestOnlyChecked) {
    static constexpr std::array<std::string_view, 2> KEEP{"format", "meta"};
    const std::string capped = "too many JSON values (more than " + std::to_string(record::MAX_VALUES) + ")";
    struct Case {
        std::string text;
        std::string kept;  // the result written back, or the error
    };
    // Only top-level members are chosen, repeated keys are kept in order, and a root that is no
    // object gives null rather than an error. Skipped parts still count: MAX_VALUES - 3 zeros plus
    // the root, the 1 and the engine array make exactly MAX_VALUES and pass. Byte 23, counted from
    // 1, is the brace that follows "[1,".
    const std::vector<Case> cases{
        {R"({"engine":[1,{"a":2}],"format":"f","meta":{"name":"n"},"x":"y"})", R"({"format":"f","meta":{"name":"n"}})"},
        {R"({"meta":1,"meta":2})", R"({"meta":1,"meta":2})"},
        {R"([{"format":"f"}])", "null"},
        {R"("format")", "null"},
        {R"({"meta":1,"engine":[1,}]})", "invalid JSON at byte 23"},
        {R"({"meta":1,"engine":)" + zeros(record::MAX_VALUES) + "}", capped},
        {R"({"meta":1,"engine":)" + zeros(record::MAX_VALUES - 3) + "}", R"({"meta":1})"},
        // A text too long is refused before anything is read, kept or not.
        {R"({"meta":1,"engine":")" + std::string((32u << 20) + 1, 't') + "\"}", "JSON text too long (more than 32 MiB)"},
    };
    for (const Case& c : cases) {
        const auto v = record::parse_members(c.text, KEEP);
        std::string got;
        if (v) {
            record::Writer w(record::Style::Compact);
            w.value(*v);
            got = w.text();
        } else {
            got = v.error();
        }
        EXPECT_EQ(got, c.kept) << c.text.substr(0, 80);
    }
}

TEST(JsonLimits, NumbersBeyondADoubleAreRefusedOrNull) {
    struct Case {
        std::string text;
        std::string as_null;  // the same document with Overflow::AsNull, written back
    };
    // The quoted 1e400 must survive, even after an escaped quote, so text inside strings is never
    // taken for a number. 1e-400 is too small rather than too large and is not refused; 400 nines
    // overflow without any exponent.
    const std::vector<Case> cases{
        {"1e400", "null"},
        {"[-1e400,2]", "[null,2]"},
        {R"({"a":1E+999,"b":"1e400","c":1e-400})", R"({"a":null,"b":"1e400","c":1e-400})"},
        {R"(["\"1e400",1e308])", R"(["\"1e400",1e308])"},
        {"[" + std::string(400, '9') + "]", "[null]"},
    };
    for (const Case& c : cases) {
        const auto refused = record::parse(c.text);
        // Whether strict parsing must fail is read off the expected text, so no case may hold a
        // null that was there from the start.
        const bool overflows = c.as_null.find("null") != std::string::npos;
        EXPECT_EQ(refused.has_value(), !overflows) << c.text;
        const auto lenient = record::parse(c.text, record::Overflow::AsNull);
        ASSERT_TRUE(lenient) << c.text << ": " << lenient.error();
        record::Writer w(record::Style::Compact);
        w.value(*lenient);
        // Both sides go through the same parser and writer, so the way a number such as 1e308 is
        // printed makes no difference.
        const auto expected = record::parse(c.as_null);
        ASSERT_TRUE(expected) << c.as_null;
        record::Writer e(record::Style::Compact);
        e.value(*expected);
        EXPECT_EQ(w.text(), e.text()) << c.text;
    }
    // Where an error is, after a replaced number.
    const auto bad = record::parse("[1e400,]", record::Overflow::AsNull);
    // Counted from 1 in the given text, the bracket is byte 1, 1e400 is 2 to 6 and the comma is 7.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid JSON at byte 7");
}

// A blob from a host project that packs far more values than any state:
// refused within a bounded memory, changing nothing.
TEST(JsonLimits, DenseStateBlobIsRefusedWithinMemory) {
    // Twenty million zeros take about 40 MB, below the 64 MiB limit on a state, so it is the value
    // cap that refuses this blob and not its size.
    const std::string json = R"({"version":"2.2.4b","params":{"x":)" + zeros(20'000'000) + R"(},"fields":{}})";
    const auto o = bounded::run(
        [&] {
            params::TesseluneParams plugin;
            plugin.editor_state->set_size(900, 500);
            std::string blob(8, '\0');
            // The JSON length goes in front as eight bytes, lowest first: a length of 258 gives 02
            // 01 and six zeros.
            for (std::size_t i = 0; i < 8; ++i) blob[i] = static_cast<char>((json.size() >> (8 * i)) & 0xff);
            blob += json;
            std::size_t at = 0;
            // Hands out what is left, up to the asked size, and 0 at the end. The offset never
            // passes blob.size(), so the subtraction cannot wrap.
            const framework::StreamRead read = [&](void* buffer, std::uint64_t size) -> std::int64_t {
                const std::size_t n = std::min<std::size_t>(size, blob.size() - at);
                std::memcpy(buffer, blob.data() + at, n);
                at += n;
                return static_cast<std::int64_t>(n);
            };
            const auto s = framework::load_state(plugin, read);
            const bool unchanged = plugin.editor_state->width() == 900;
            return (s ? std::string("loaded") : s.error()) + (unchanged ? "" : " (changed)");
        },
        std::chrono::seconds(30), 1024);
    ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(o.out, "state blob: too many JSON values (more than " + std::to_string(record::MAX_VALUES) + ")");
}

// Host states at the bound: 64 MiB loads within 512 MiB; a slot name beyond
// its few KiB keeps the state the plug-in has; a byte more is refused unread.
TEST(JsonLimits, HostStatesAtTheBoundLoadWithinMemory) {
    const auto blob_of = [](const std::string& fields, std::size_t pad_to) {
        std::string json = R"({"version":"2.2.4b","params":{},"fields":{)" + fields;
        // Padding in fields nobody reads, each text within its own bound.
        for (int i = 0; json.size() + 40 < pad_to; ++i) {
            // A pad stops at 30 MiB, below the 32 MiB allowed for one text, so 64 MiB takes
            // several. The 40 bytes held back leave room for the rest: a last pad such as pad2
            // needs 10 for comma, key, colon and quotes, and the closing braces 2, which leaves
            // 28.
            const std::size_t n = std::min<std::size_t>(pad_to - json.size() - 40, 30u << 20);
            json += ",\"pad" + std::to_string(i) + "\":\"" + std::string(n, 'p') + "\"";
        }
        json += "}}";
        // Those last bytes become spaces before the two closing braces, where JSON allows them, so
        // the length meets pad_to exactly.
        if (json.size() < pad_to) json.insert(json.size() - 2, pad_to - json.size(), ' ');
        std::string blob(8, '\0');
        for (std::size_t i = 0; i < 8; ++i) blob[i] = static_cast<char>((json.size() >> (8 * i)) & 0xff);
        return blob + json;
    };
    const auto state_field = [](std::size_t name_bytes) {
        audio::state::TesseluneState s;
        // This note tells an applied state from a kept one, which works only while a new plug-in
        // starts with another base note.
        s.base_note = 57;
        s.custom_wavetable_names[0] = std::string(name_bytes, 'n');
        record::Writer w(record::Style::Compact);
        // The state is JSON inside a JSON string, so it is written twice: first as a document,
        // then as a text with its quotes escaped.
        w.string(record::to_json(s, record::Style::Compact));
        return "\"" + std::string(params::PLUGIN_STATE_KEY) + "\":" + w.text();
    };
    struct Case {
        const char* name;
        std::string blob;
        std::string outcome;
    };
    // The bound counts the JSON alone: with its length prefix the first blob is eight bytes longer
    // and still loads.
    const std::size_t bound = framework::MAX_STATE_BYTES;
    const std::vector<Case> cases{
        {"a name of 4096 bytes at the bound", blob_of(state_field(4096), bound), "loaded, applied"},
        {"a name of 5000 bytes", blob_of(state_field(5000), 1 << 20), "loaded, kept"},
        {"a byte over the bound", blob_of(state_field(16), bound + 1),
         "state blob: 67108865 bytes is above the limit of 67108864"},
    };
    for (const Case& c : cases) {
        // The load reports through its returned string, which arrives as o.out. Address sanitizer
        // builds use more memory, so their limit is 1024 instead of 512.
        const auto o = bounded::run(
            [&] {
                params::TesseluneParams plugin;
                std::size_t at = 0;
                const framework::StreamRead read = [&](void* buffer, std::uint64_t size) -> std::int64_t {
                    const std::size_t n = std::min<std::size_t>(size, c.blob.size() - at);
                    std::memcpy(buffer, c.blob.data() + at, n);
                    at += n;
                    return static_cast<std::int64_t>(n);
                };
                const auto s = framework::load_state(plugin, read);
                if (!s) return s.error();
                return std::string(plugin.state.read().base_note == 57 ? "loaded, applied" : "loaded, kept");
            },
            std::chrono::seconds(30), bounded::UNDER_ASAN ? 1024 : 512);
        ASSERT_EQ(o.end, bounded::End::Exited) << c.name << ": " << bounded::describe(o);
        EXPECT_EQ(o.out, c.outcome) << c.name;
    }
}

}  // namespace
