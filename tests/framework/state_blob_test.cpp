// The host-kept state blob: its exact bytes, the round trip, and that a
// refused or broken blob leaves every parameter and field as it was.
#include "framework/state_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace framework {
namespace {

Param::Definition definition(ParamKind kind, std::string name, Range range, float default_plain, Smoothing smoothing = {}) {
    Param::Definition s;
    s.kind = kind;
    s.name = std::move(name);
    s.range = range;
    s.default_plain = default_plain;
    s.smoothing = smoothing;
    if (kind == ParamKind::Choice) s.choices = {"Sine", "Triangle", "Saw", "Square"};
    return s;
}

struct Snapshot {
    std::vector<float> plains;
    PersistedFields fields;
    bool operator==(const Snapshot&) const = default;
};

// Two parameters of each kind, ids chosen so that listing order, ASCII case
// and a non-ASCII byte all disagree with byte order.
class FakePlugin : public Persistable {
public:
    Param drive{definition(ParamKind::Float, "Drive", Range::linear(0.0f, 1.0f), 0.25f)};
    Param cutoff{definition(ParamKind::Float, "Cutoff", Range::skewed(20.0f, 20000.0f, 0.3f), 1000.0f,
                      {SmoothingStyle::Linear, 10.0f})};
    Param gain{definition(ParamKind::Float, "Gain", Range::linear(-60.0f, 6.0f), -6.0f)};
    Param octave{definition(ParamKind::Integer, "Octave", Range::integer(-3, 3), -1.0f)};
    Param evolve{definition(ParamKind::Integer, "Evolve", Range::integer(0, 100), 7.0f)};
    Param on{definition(ParamKind::Switch, "On", Range::on_off(), 1.0f)};
    Param mute{definition(ParamKind::Switch, "Mute", Range::on_off(), 0.0f)};
    Param shape{definition(ParamKind::Choice, "Shape", Range::choice(4), 2.0f)};

    PersistedFields fields{
        {"window", R"({"size":[3,4]})"},
        {"look", R"({"hue":0.5})"},
        {"Notes", "a\"b\\c\n"},
    };
    int deserialize_calls = 0;
    std::optional<PersistedFields> handed;

    std::vector<ParamEntry> param_map() override {
        const std::pair<const char*, Param*> listed[] = {
            {"on", &on},       {"gain", &gain}, {"\xc3\xa9volve", &evolve}, {"shape", &shape},
            {"Drive", &drive}, {"mute", &mute}, {"octave", &octave},        {"cutoff", &cutoff},
        };
        std::vector<ParamEntry> map;
        for (const auto& [id, param] : listed) map.push_back(ParamEntry{id, param, ""});
        return map;
    }
    PersistedFields serialize_fields() const override { return fields; }
    // Like a real plug-in: known keys replace their record, others are ignored.
    void deserialize_fields(const PersistedFields& given) override {
        ++deserialize_calls;
        handed = given;
        for (const auto& [key, text] : given) {
            if (auto it = fields.find(key); it != fields.end()) it->second = text;
        }
    }

    std::vector<Param*> all() { return {&drive, &cutoff, &gain, &octave, &evolve, &on, &mute, &shape}; }
    Snapshot snapshot() {
        Snapshot s;
        for (Param* p : all()) s.plains.push_back(p->plain());
        s.fields = fields;
        return s;
    }
    void change_everything() {
        drive.set_plain(0.8125f);
        cutoff.set_plain(1234.5677f);
        gain.set_plain(-0.1f);
        octave.set_plain(3.0f);
        evolve.set_plain(0.0f);
        on.set_plain(0.0f);
        mute.set_plain(1.0f);
        shape.set_plain(0.0f);
        fields["window"] = R"({"size":[800,600]})";
        fields["look"] = "";
        fields["Notes"] = "\xe2\x88\x92 \x01 \"quoted\"";
    }
};

std::string with_length(std::string_view json, std::uint64_t length) {
    std::string blob;
    for (int i = 0; i < 8; ++i) blob.push_back(static_cast<char>((length >> (8 * i)) & 0xffu));
    blob += json;
    return blob;
}

std::string blob_of(std::string_view json) { return with_length(json, json.size()); }

// A host stream over fixed bytes: optionally short reads, optionally an error
// once `fail_at` bytes have been delivered.
struct ByteStream {
    explicit ByteStream(std::string b, std::size_t chunk = std::numeric_limits<std::size_t>::max())
        : bytes(std::move(b)), max_chunk(chunk) {}

    std::string bytes;
    std::size_t max_chunk;
    std::optional<std::size_t> fail_at;
    std::size_t pos = 0;

    StreamRead reader() {
        return [this](void* buffer, std::uint64_t size) -> std::int64_t {
            if (fail_at && pos >= *fail_at) return -1;
            std::size_t n = std::min<std::uint64_t>(size, bytes.size() - pos);
            n = std::min(n, max_chunk);
            if (fail_at) n = std::min(n, *fail_at - pos);
            std::memcpy(buffer, bytes.data() + pos, n);
            pos += n;
            return static_cast<std::int64_t>(n);
        };
    }
};

record::Status load_bytes(Persistable& plugin, std::string bytes) {
    ByteStream stream{std::move(bytes)};
    return load_state(plugin, stream.reader());
}

std::string body(std::string_view params, std::string_view fields) {
    return std::string(R"({"version":"1","params":)") + std::string(params) + R"(,"fields":)" + std::string(fields) +
           "}";
}

// Changes every parameter and field of a default FakePlugin.
constexpr std::string_view CHANGED_PARAMS =
    R"({"Drive":{"f32":0.75},"cutoff":{"f32":440.5},"gain":{"f32":-12.25},"mute":{"bool":true},)"
    R"("octave":{"i32":2},"on":{"bool":false},"shape":{"i32":3},"évolve":{"i32":99}})";
constexpr std::string_view CHANGED_FIELDS = R"({"Notes":"changed","look":"{\"hue\":0.25}","window":"[5,6]"})";

TEST(StateBlob, LengthPrefixIsLittleEndianCountOfTheJsonThatFollows) {
    FakePlugin plugin;
    const std::string blob = save_state(plugin, "9.9-test");
    ASSERT_GE(blob.size(), 8u);
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{static_cast<unsigned char>(blob[i])} << (8 * i);
    EXPECT_EQ(length, blob.size() - 8);
    EXPECT_GT(length, 255u) << "the text should be long enough to need a second length byte";
    EXPECT_EQ(blob[8], '{');
}

TEST(StateBlob, SavedJsonIsCompactWithKindTagsAndKeysInByteOrder) {
    FakePlugin plugin;
    const std::string blob = save_state(plugin, "9.9-test");
    const std::string expected =
        R"json({"version":"9.9-test","params":{"Drive":{"f32":0.25},"cutoff":{"f32":1000.0},)json"
        R"json("gain":{"f32":-6.0},"mute":{"bool":false},"octave":{"i32":-1},"on":{"bool":true},)json"
        R"json("shape":{"i32":2},"évolve":{"i32":7}},)json"
        R"json("fields":{"Notes":"a\"b\\c\n","look":"{\"hue\":0.5}","window":"{\"size\":[3,4]}"}})json";
    EXPECT_EQ(blob.substr(8), expected);
}

TEST(StateBlob, SavingTwiceWithoutChangeGivesTheSameBytes) {
    FakePlugin plugin;
    plugin.change_everything();
    EXPECT_EQ(save_state(plugin, "1"), save_state(plugin, "1"));
}

TEST(StateBlob, HandWrittenBlobSetsEveryParameterAndHandsOverTheFields) {
    FakePlugin plugin;
    ASSERT_TRUE(load_bytes(plugin, blob_of(body(CHANGED_PARAMS, CHANGED_FIELDS))));
    EXPECT_EQ(plugin.drive.plain(), 0.75f);
    EXPECT_EQ(plugin.cutoff.plain(), 440.5f);
    EXPECT_EQ(plugin.gain.plain(), -12.25f);
    EXPECT_EQ(plugin.octave.plain(), 2.0f);
    EXPECT_EQ(plugin.evolve.plain(), 99.0f);
    EXPECT_EQ(plugin.on.plain(), 0.0f);
    EXPECT_EQ(plugin.mute.plain(), 1.0f);
    EXPECT_EQ(plugin.shape.plain(), 3.0f);
    EXPECT_EQ(plugin.deserialize_calls, 1);
    const PersistedFields expected{{"Notes", "changed"}, {"look", R"({"hue":0.25})"}, {"window", "[5,6]"}};
    EXPECT_EQ(plugin.handed, expected);
}

TEST(StateBlob, SaveLoadSaveIsByteIdenticalAfterManyChanges) {
    FakePlugin source;
    source.change_everything();
    const std::string first = save_state(source, "2.0");

    FakePlugin restored;
    ASSERT_TRUE(load_bytes(restored, first));
    EXPECT_EQ(restored.snapshot(), source.snapshot());
    EXPECT_EQ(save_state(restored, "2.0"), first);
}

TEST(StateBlob, AcceptedVariantsOfTheBlobLoad) {
    struct Case {
        const char* name;
        std::string json;
        std::size_t max_chunk;
    };
    const std::string full = body(CHANGED_PARAMS, CHANGED_FIELDS);
    const Case cases[] = {
        {"one byte per read", full, 1},
        {"three bytes per read", full, 3},
        {"no version", std::string(R"({"params":)") + std::string(CHANGED_PARAMS) + R"(,"fields":)" +
                           std::string(CHANGED_FIELDS) + "}",
         1 << 20},
        {"version not a string", std::string(R"({"version":[1,2],"params":)") + std::string(CHANGED_PARAMS) +
                                     R"(,"fields":)" + std::string(CHANGED_FIELDS) + "}",
         1 << 20},
        {"fields before params", std::string(R"({"fields":)") + std::string(CHANGED_FIELDS) + R"(,"params":)" +
                                     std::string(CHANGED_PARAMS) + R"(,"version":"1"})",
         1 << 20},
        {"white space around", " \n" + full + "\t ", 1 << 20},
        {"unknown top-level key", std::string(R"({"extra":{"a":null},"params":)") + std::string(CHANGED_PARAMS) +
                                      R"(,"fields":)" + std::string(CHANGED_FIELDS) + "}",
         1 << 20},
    };
    for (const Case& c : cases) {
        FakePlugin plugin;
        ByteStream stream{blob_of(c.json), c.max_chunk};
        ASSERT_TRUE(load_state(plugin, stream.reader())) << c.name;
        EXPECT_EQ(plugin.shape.plain(), 3.0f) << c.name;
        EXPECT_EQ(plugin.fields.at("window"), "[5,6]") << c.name;
    }
}

TEST(StateBlob, RefusedBlobsChangeNothing) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::size_t> fail_at;
    };
    const std::string json = body(CHANGED_PARAMS, CHANGED_FIELDS);
    const std::string good = blob_of(json);
    std::vector<Case> cases = {
        {"length one above the limit", with_length(json, MAX_STATE_BYTES + 1), {}},
        {"length of all ones", with_length(json, ~std::uint64_t{0}), {}},
        {"length one longer than the text", with_length(json, json.size() + 1), {}},
        {"text cut before its last brace", blob_of(json.substr(0, json.size() - 1)), {}},
        {"garbage after the object", blob_of(json + "x"), {}},
        {"second document after the object", blob_of(json + "{}"), {}},
        {"semicolon for colon", blob_of(std::string(R"({"version";"1"})")), {}},
        {"trailing comma", blob_of(body(R"({"Drive":{"f32":0.5},})", CHANGED_FIELDS)), {}},
        {"empty text", blob_of(""), {}},
        {"root is an array", blob_of(R"([{"params":{},"fields":{}}])"), {}},
        {"root is a string", blob_of(R"("params")"), {}},
        {"params is an array", blob_of(body("[]", CHANGED_FIELDS)), {}},
        {"params is null", blob_of(body("null", CHANGED_FIELDS)), {}},
        {"params missing", blob_of(std::string(R"({"version":"1","fields":)") + std::string(CHANGED_FIELDS) + "}"), {}},
        {"fields is an array", blob_of(body(CHANGED_PARAMS, R"(["a"])")), {}},
        {"fields is a string", blob_of(body(CHANGED_PARAMS, R"("{}")")), {}},
        {"fields missing", blob_of(std::string(R"({"version":"1","params":)") + std::string(CHANGED_PARAMS) + "}"), {}},
        {"a field is a number", blob_of(body(CHANGED_PARAMS, R"({"look":"{}","window":5})")), {}},
        {"a field is null", blob_of(body(CHANGED_PARAMS, R"({"look":"{}","window":null})")), {}},
        {"a field is an object", blob_of(body(CHANGED_PARAMS, R"({"look":"{}","window":{"size":[1,2]}})")), {}},
        {"params given twice", blob_of(std::string(R"({"params":)") + std::string(CHANGED_PARAMS) +
                                       R"(,"params":{},"fields":)" + std::string(CHANGED_FIELDS) + "}"),
         {}},
        {"read error in the length", good, 5},
        {"read error in the text", good, 40},
        {"read error before the last byte", good, good.size() - 1},
    };
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                            good.size() / 2, good.size() - 1}) {
        cases.push_back({"cut after " + std::to_string(cut) + " bytes", good.substr(0, cut), {}});
    }

    for (const Case& c : cases) {
        FakePlugin plugin;
        const Snapshot before = plugin.snapshot();
        ByteStream stream{c.bytes};
        stream.fail_at = c.fail_at;
        const record::Status s = load_state(plugin, stream.reader());
        EXPECT_FALSE(s) << c.name;
        EXPECT_TRUE(plugin.snapshot() == before) << c.name;
        EXPECT_EQ(plugin.deserialize_calls, 0) << c.name;
    }
}

TEST(StateBlob, LoadReadsNothingBeyondTheBlob) {
    // The host's stream may carry more after the blob; none of it is consumed.
    FakePlugin source;
    source.change_everything();
    const std::string blob = save_state(source, "1");
    FakePlugin plugin;
    ByteStream stream{blob + "trailing bytes of someone else"};
    ASSERT_TRUE(load_state(plugin, stream.reader()));
    EXPECT_EQ(stream.pos, blob.size());
    EXPECT_TRUE(plugin.snapshot() == source.snapshot());
}

TEST(StateBlob, LengthAboveTheLimitIsRefusedBeforeTheTextIsRead) {
    FakePlugin plugin;
    std::uint64_t delivered = 0;
    const std::string header = with_length("", MAX_STATE_BYTES + 1);
    // Spaces after the length, far more than a refused load may touch.
    StreamRead endless = [&](void* buffer, std::uint64_t size) -> std::int64_t {
        const std::uint64_t n = std::min<std::uint64_t>(size, (std::uint64_t{2} << 20) - delivered);
        auto* out = static_cast<char*>(buffer);
        for (std::uint64_t i = 0; i < n; ++i, ++delivered) {
            out[i] = delivered < header.size() ? header[delivered] : ' ';
        }
        return static_cast<std::int64_t>(n);
    };
    EXPECT_FALSE(load_state(plugin, endless));
    EXPECT_EQ(delivered, 8u);
}

TEST(StateBlob, LengthOfExactlyTheLimitIsAcceptedAndReadUntilTheStreamEnds) {
    // The bytes are produced lazily and stop after 1 MiB, so the load fails only
    // for the missing rest; it must have got past the length check to read them.
    constexpr std::uint64_t AVAILABLE = 1 << 20;
    const std::string header = with_length("", MAX_STATE_BYTES);
    std::uint64_t delivered = 0;
    std::uint64_t largest_request = 0;
    long long peak_heap_growth = 0;
#if defined(__GLIBC__)
    const auto heap_in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<long long>(m.uordblks + m.hblkhd);
    };
    const long long heap_before = heap_in_use();
#endif
    StreamRead lazy = [&](void* buffer, std::uint64_t size) -> std::int64_t {
#if defined(__GLIBC__)
        peak_heap_growth = std::max(peak_heap_growth, heap_in_use() - heap_before);
#endif
        largest_request = std::max(largest_request, size);
        const std::uint64_t n = std::min(size, header.size() + AVAILABLE - delivered);
        auto* out = static_cast<char*>(buffer);
        for (std::uint64_t i = 0; i < n; ++i, ++delivered) {
            out[i] = delivered < header.size() ? header[delivered] : ' ';
        }
        return static_cast<std::int64_t>(n);
    };

    FakePlugin plugin;
    const Snapshot before = plugin.snapshot();
    EXPECT_FALSE(load_state(plugin, lazy));
    EXPECT_EQ(delivered, header.size() + AVAILABLE);
    EXPECT_TRUE(plugin.snapshot() == before);
    // Nothing sized by the length field before its bytes arrived.
    EXPECT_LT(largest_request, std::uint64_t{16} << 20);
    EXPECT_LT(peak_heap_growth, 64ll << 20);
}

TEST(StateBlob, EntriesOfTheWrongKindAreSkippedWhileTheOthersApply) {
    struct Case {
        const char* name;
        const char* entry;  // an entry for a default FakePlugin that must change nothing
    };
    const Case cases[] = {
        {"i32 for a float", R"("gain":{"i32":3})"},
        {"bool for a float", R"("gain":{"bool":true})"},
        {"string for a float", R"("gain":{"string":"3"})"},
        {"f32 tag with a string", R"("gain":{"f32":"3"})"},
        {"f32 tag with null", R"("gain":{"f32":null})"},
        {"f32 beyond the float range", R"("gain":{"f32":1e39})"},
        {"f32 for an integer", R"("octave":{"f32":2.0})"},
        {"bool for an integer", R"("octave":{"bool":true})"},
        {"i32 with a fraction", R"("octave":{"i32":2.5})"},
        {"i32 written as a float", R"("octave":{"i32":2.0})"},
        {"i32 above the 32-bit range", R"("octave":{"i32":2147483648})"},
        {"i32 below the 32-bit range", R"("octave":{"i32":-2147483649})"},
        {"f32 for a switch", R"("on":{"f32":0.0})"},
        {"i32 for a switch", R"("on":{"i32":0})"},
        {"bool tag with a number", R"("on":{"bool":0})"},
        {"bool for a choice", R"("shape":{"bool":true})"},
        {"f32 for a choice", R"("shape":{"f32":1.0})"},
        {"string for a choice without ids", R"("shape":{"string":"Sine"})"},
        {"tag in another case", R"("shape":{"I32":1})"},
        {"two tags", R"("shape":{"i32":1,"f32":1.0})"},
        {"no tag", R"("shape":{})"},
        {"entry is a number", R"("shape":1)"},
        {"entry is null", R"("shape":null)"},
        {"entry is an array", R"("shape":[{"i32":1}])"},
        {"unknown id", R"("Shape":{"i32":1})"},
        {"id with a trailing space", R"("shape ":{"i32":1})"},
    };
    for (const Case& c : cases) {
        FakePlugin plugin;
        Snapshot expected = plugin.snapshot();
        expected.plains[0] = 0.5f;  // drive
        expected.fields["look"] = "x";
        const std::string params = std::string("{") + c.entry + R"(,"Drive":{"f32":0.5}})";
        const record::Status s = load_bytes(plugin, blob_of(body(params, R"({"look":"x"})")));
        ASSERT_TRUE(s) << c.name << ": " << s.error();
        EXPECT_TRUE(plugin.snapshot() == expected) << c.name;
    }
}

TEST(StateBlob, NumbersReachTheParameterOfTheirKind) {
    struct Case {
        const char* name;
        const char* entry;
        std::size_t index;  // into FakePlugin::all()
        float plain;
    };
    const Case cases[] = {
        {"whole number for a float", R"("gain":{"f32":3})", 2, 3.0f},
        {"negative whole number for a float", R"("gain":{"f32":-40})", 2, -40.0f},
        {"exponent for a float", R"("gain":{"f32":-2.5e1})", 2, -25.0f},
        {"float clamped into the range", R"("gain":{"f32":100.0})", 2, 6.0f},
        {"negative integer", R"("octave":{"i32":-3})", 3, -3.0f},
        {"integer clamped into the range", R"("évolve":{"i32":500})", 4, 100.0f},
        {"switch off", R"("on":{"bool":false})", 5, 0.0f},
        {"choice index", R"("shape":{"i32":0})", 7, 0.0f},
        {"later entry of an id wins", R"("shape":{"i32":1},"shape":{"i32":3})", 7, 3.0f},
    };
    for (const Case& c : cases) {
        FakePlugin plugin;
        const record::Status s = load_bytes(plugin, blob_of(body(std::string("{") + c.entry + "}", "{}")));
        ASSERT_TRUE(s) << c.name << ": " << s.error();
        EXPECT_EQ(plugin.all()[c.index]->plain(), c.plain) << c.name;
    }
}

TEST(StateBlob, UnlistedParametersKeepTheirValues) {
    FakePlugin plugin;
    plugin.change_everything();
    Snapshot expected = plugin.snapshot();
    expected.plains[7] = 2.0f;  // shape
    ASSERT_TRUE(load_bytes(plugin, blob_of(body(R"({"shape":{"i32":2}})", "{}"))));
    EXPECT_TRUE(plugin.snapshot() == expected);
    EXPECT_EQ(plugin.handed, PersistedFields{});
}

TEST(StateBlob, UnknownFieldKeysAreHandedToThePlugin) {
    FakePlugin plugin;
    ASSERT_TRUE(load_bytes(plugin, blob_of(body("{}", R"({"look":"1","other":"2"})"))));
    const PersistedFields expected{{"look", "1"}, {"other", "2"}};
    EXPECT_EQ(plugin.handed, expected);
    EXPECT_EQ(plugin.fields.at("look"), "1");
    EXPECT_FALSE(plugin.fields.contains("other"));
}

TEST(StateBlob, RestoredParameterJumpsInsteadOfGliding) {
    FakePlugin plugin;
    plugin.cutoff.set_sample_rate(1000.0f);  // 10 ms of smoothing is 10 steps
    EXPECT_EQ(plugin.cutoff.next_smoothed(), 1000.0f);
    ASSERT_TRUE(load_bytes(plugin, blob_of(body(R"({"cutoff":{"f32":5000.0}})", "{}"))));
    EXPECT_EQ(plugin.cutoff.next_smoothed(), 5000.0f);
}

TEST(StateBlob, ParameterMovedByTheHostStillGlides) {
    // The contrast to the restore above: without a restore the value glides.
    FakePlugin plugin;
    plugin.cutoff.set_sample_rate(1000.0f);
    EXPECT_EQ(plugin.cutoff.next_smoothed(), 1000.0f);
    plugin.cutoff.set_plain(5000.0f);
    EXPECT_LT(plugin.cutoff.next_smoothed(), 5000.0f);
}

// Random bytes and damaged copies of a valid blob: no crash, and a refused
// load changes nothing.
TEST(StateBlob, DamagedAndRandomBlobsNeverChangeStateWhenRefused) {
    std::mt19937 rng(20240611u);
    FakePlugin source;
    source.change_everything();
    const std::string valid = save_state(source, "fuzz");
    std::uniform_int_distribution<int> byte(0, 255);
    int refused = 0;

    const auto check = [&](const std::string& bytes, const std::string& what) {
        FakePlugin plugin;
        const Snapshot before = plugin.snapshot();
        ByteStream stream{bytes};
        stream.max_chunk = 1 + rng() % 97;
        if (!load_state(plugin, stream.reader())) {
            ++refused;
            EXPECT_TRUE(plugin.snapshot() == before) << what;
            EXPECT_EQ(plugin.deserialize_calls, 0) << what;
        }
    };

    for (int i = 0; i < 3000; ++i) {
        std::string bytes(rng() % 64, '\0');
        for (char& b : bytes) b = static_cast<char>(byte(rng));
        if (i % 2 == 0) {  // a plausible length, so the text reaches the parser
            const std::string text = bytes.size() > 8 ? bytes.substr(8) : std::string("{");
            bytes = blob_of(text);
        }
        check(bytes, "random #" + std::to_string(i));
    }
    for (int i = 0; i < 5000; ++i) {
        std::string bytes = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 3) {
                case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8))); break;
                case 1: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(byte(rng))); break;
                default: bytes.erase(at, 1); break;
            }
        }
        if (i % 2 == 0 && bytes.size() >= 8) bytes = blob_of(bytes.substr(8));  // keep the length honest
        check(bytes, "mutation #" + std::to_string(i));
    }
    EXPECT_GT(refused, 4000) << "the damage should mostly be refused";
}

}  // namespace
}  // namespace framework
