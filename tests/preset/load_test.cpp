/*
 * Checks how preset files become an engine state, with GoogleTest cases that build JSON text,
 * write it to a temporary file and hand the path to preset::load or preset::peek_meta. Small
 * builders assemble the text from raw JSON pieces, and the fixture first lays out a library, a
 * wavetable package and links for references to resolve against. Wavetable entries that can't be
 * used leave the load successful and show up as warnings or missing content, while faults in the
 * JSON or in the types of its members make it fail with an error text. Most messages are compared
 * word for word, so a change of wording in the loader breaks these tests.
 */
#include "preset/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "preset/preset_fixture.h"

namespace {

using namespace preset_test;
using audio::state::TesseluneState;
using preset::MissingContent;

std::string engine_text(const TesseluneState& s = TesseluneState{}) { return record::to_json(s, record::Style::Compact); }

// Both arguments go in as raw JSON, unquoted and unchecked, so a case can pass any value for them,
// well-formed or not.
std::string v2_text(const std::string& wavetables, const std::string& engine = engine_text()) {
    return R"({"format": "tesselune-preset", "version": 1, "engine": )" + engine + R"(, "wavetables": )" + wavetables + "}";
}

// `name` gets its quotes here, but `ref` and `embedded` are raw JSON: pass the word null or a text
// already wrapped by q(). A plain path would make the whole file invalid JSON.
std::string entry(int slot, const std::string& name, const std::string& ref, const std::string& embedded) {
    return R"({"slot": )" + std::to_string(slot) + R"(, "name": ")" + name + R"(", "ref": )" + ref +
           R"(, "embedded": )" + embedded + "}";
}

// Nothing is escaped, so the text must already be valid inside a JSON string. The line break case
// relies on this: it passes a backslash and an n, which the JSON reader turns into a real line
// break.
std::string q(const std::string& s) { return "\"" + s + "\""; }

// Slot 5 (index 1) of the engine that the cases start from: something to be
// replaced or cleared.
TesseluneState engine_with_old_slot() {
    TesseluneState s;
    s.custom_wavetables[1] = std::vector<float>{0.5f, 0.25f};
    s.custom_wavetable_names[1] = "Old";
    s.custom_wavetable_paths[1] = "Old.wav";
    return s;
}

// The default value has all three members empty, which is how the cases below write "this slot was
// cleared".
struct SlotState {
    std::optional<std::vector<float>> samples;
    std::optional<std::string> name;
    std::optional<std::string> path;
};

struct LoadCase {
    const char* name;
    std::string wavetables;
    std::vector<std::string> warnings;
    std::vector<MissingContent> missing;
    SlotState slot5;  // what index 1 holds afterwards
};

// GoogleTest builds a new fixture object and runs SetUp for each test, so files written by one
// test are not carried in `p` to the next.
class PresetLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so absent keys show up here
        // and not as a row of confusing failures later.
        ASSERT_FALSE(ovp_test::keys().trusted.public_hex.empty());
        std::vector<float> ramp(2048);
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4096.0f;  // peak 0.4998
        write_file(p.library / "Basic" / "Ramp.wav", float_wav(ramp));
        std::vector<float> nan_wave(4096, 0.5f);  // whole frames: copied, not interpolated
        // Index 3 is the position that the warning for this file is expected to name.
        nan_wave[3] = std::nanf("");
        write_file(p.library / "Bad" / "Nan.wav", float_wav(nan_wave));
        // Outside the library, reachable by an absolute path, "..", or a link.
        outside = p.tmp.path() / "outside.wav";
        // Valid audio on purpose: when a reference to this file is refused, the reason can only be
        // its place, not its content.
        write_file(outside, float_wav(std::vector<float>(2048, 0.25f)));
        fs::create_symlink(outside, p.library / "Escape.wav");
        // A relative link target would be resolved from the directory of the link itself, hence
        // fs::absolute. This link ends inside the library and must load, unlike Escape.wav.
        fs::create_symlink(fs::absolute(p.library / "Basic" / "Ramp.wav"), p.library / "Inside.wav");
        // The pad is constant at -0.5 and is expected back as -1.0: scaling goes by the peak's
        // magnitude and keeps the sign. The second file has no valid WAV structure, so an
        // installed package can also be tried with content that fails to read.
        ASSERT_TRUE(add_wavetable_pack(p, "acme.waves", {{"Pads/Pad.wav", float_wav(std::vector<float>(4096, -0.5f))},
                                                         {"Pads/Broken.wav", "RIFF but not a wave"}}));
    }

    // The ramp as the loader should return it, scaled so that its last sample, 2047/4096, becomes
    // about 1. It multiplies by the reciprocal because the samples are compared for exact
    // equality, and a direct division could round the last bit differently.
    std::vector<float> normalised_ramp() const {
        std::vector<float> out(2048);
        const float r = 1.0f / (2047.0f / 4096.0f);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (static_cast<float>(i) / 4096.0f) * r;
        return out;
    }

    // Every call uses the same file name, so a text must be loaded before the next one is written.
    // Tests that depend on the file name write their own file instead.
    record::Result<preset::LoadedPreset> load_text(const std::string& text) {
        const fs::path file = p.tmp.path() / "case.tsl2";
        write_file(file, text);
        return preset::load(file, p.places);
    }

    Places p;
    fs::path outside;
};

// Each case runs one wavetable list against an engine whose index 1 is already filled, then
// compares warnings, missing content and that slot. A usable entry replaces samples, name and path
// together; an entry that yields no samples clears all three; an entry with a slot number out of
// range touches nothing.
TEST_F(PresetLoading, WavetableEntriesFollowTheirRules) {
    // The fixture installs only acme.waves, so this reference always names a package that is not
    // there. Without embedded data the slot gets the standby table and is listed as missing; with
    // data the samples are used and nothing is reported. Both keep the reference as path.
    const std::string ghost = q("pack:ghost.waves/Ghost.wav");
    // What the embedded text shared by several cases must decode to. The values reach the slot as
    // they are: the peak of 2 is not scaled down, unlike samples read from a file.
    const std::vector<float> one_minus_two{1.0f, -2.0f};
    // A final {} expects a cleared slot. When a library file can't be used but the entry has
    // embedded data, the case expects both the warning and the samples, and the slot keeps the
    // reference even if it was refused, as with "../outside.wav". Missing content lists the slot
    // by its number in the file, 5, not by its index, 1.
    const std::vector<LoadCase> cases{
        {"slot numbers out of range", "[" + entry(3, "A", "null", q("AACAPw==")) + "," + entry(8, "B", "null", q("AACAPw==")) + "]",
         {"Slot wavetable fuori range: 3", "Slot wavetable fuori range: 8"}, {}, {std::vector<float>{0.5f, 0.25f}, "Old", "Old.wav"}},
        {"missing package without data", "[" + entry(5, "Ghost", ghost, "null") + "]", {},
         {{"ghost.waves", "Ghost", 5}}, {preset::standby_table(), "Ghost", "pack:ghost.waves/Ghost.wav"}},
        {"missing package with data", "[" + entry(5, "Ghost", ghost, q("AACAPwAAAMA=")) + "]", {}, {},
         {one_minus_two, "Ghost", "pack:ghost.waves/Ghost.wav"}},
        {"installed package", "[" + entry(5, "Pad", q("pack:acme.waves/Pads/Pad.wav"), "null") + "]", {}, {},
         {std::vector<float>(4096, -1.0f), "Pad", "pack:acme.waves/Pads/Pad.wav"}},
        {"climbing package path is refused, not missing",
         "[" + entry(5, "Up", q("pack:acme.waves/../../outside.wav"), "null") + "]",
         {"Wavetable \"Up\" non caricabile: fuori dal pacchetto"}, {}, {}},
        {"broken file of an installed package is no missing package",
         "[" + entry(5, "Bad", q("pack:acme.waves/Pads/Broken.wav"), "null") + "]",
         {"Wavetable \"Bad\" non caricabile: not a WAV file"}, {}, {}},
        {"library file", "[" + entry(5, "Ramp", q("Basic/Ramp.wav"), "null") + "]", {}, {},
         {normalised_ramp(), "Ramp", "Basic/Ramp.wav"}},
        {"library file gone, no data", "[" + entry(5, "Lost", q("Basic/Lost.wav"), "null") + "]",
         {"Wavetable \"Lost\" non caricabile: No such file or directory"}, {}, {}},
        {"library file gone, data", "[" + entry(5, "Lost", q("Basic/Lost.wav"), q("AACAPwAAAMA=")) + "]",
         {"Wavetable \"Lost\" non caricabile: No such file or directory"}, {}, {one_minus_two, "Lost", "Basic/Lost.wav"}},
        {"non-finite samples in a file", "[" + entry(5, "Nan", q("Bad/Nan.wav"), "null") + "]",
         {"Wavetable \"Nan\" non caricabile: campione non finito alla posizione 3"}, {}, {}},
        {"absolute reference", "[" + entry(5, "Abs", q(outside.string()), "null") + "]",
         {"Wavetable \"Abs\" non caricabile: fuori dalla libreria"}, {}, {}},
        {"climbing reference", "[" + entry(5, "Up", q("../outside.wav"), q("AACAPwAAAMA=")) + "]",
         {"Wavetable \"Up\" non caricabile: fuori dalla libreria"}, {}, {one_minus_two, "Up", "../outside.wav"}},
        {"link out of the library", "[" + entry(5, "Esc", q("Escape.wav"), "null") + "]",
         {"Wavetable \"Esc\" non caricabile: fuori dalla libreria"}, {}, {}},
        {"absolute link to a file inside the library", "[" + entry(5, "In", q("Inside.wav"), "null") + "]", {}, {},
         {normalised_ramp(), "In", "Inside.wav"}},
        {"neither reference nor data", "[" + entry(5, "Empty", "null", "null") + "]",
         {"Wavetable \"Empty\": né riferimento né dati embedded"}, {}, {}},
        {"six bytes", "[" + entry(5, "Six", "null", q("AAAAAAAA")) + "]",
         {"Wavetable \"Six\" embedded corrotta: lunghezza non multipla di 4 byte"}, {}, {}},
        {"non-finite embedded sample", "[" + entry(5, "NaN", "null", q("AACAPwAAwH8=")) + "]",
         {"Wavetable \"NaN\" embedded corrotta: campione non finito alla posizione 1"}, {}, {}},
        {"empty data is no table", "[" + entry(5, "Zero", "null", q("")) + "]",
         {"Wavetable \"Zero\" embedded corrotta: meno di 2 campioni"}, {}, {}},
        {"one sample is no table", "[" + entry(5, "One", "null", q("AACAPw==")) + "]",
         {"Wavetable \"One\" embedded corrotta: meno di 2 campioni"}, {}, {}},
        {"the later entry for a slot decides",
         "[" + entry(5, "First", "null", q("AACAPwAAgD8=")) + "," + entry(5, "Second", "null", q("AACAPwAAAMA=")) + "]", {}, {},
         {one_minus_two, "Second", std::nullopt}},
        {"array form of an entry", R"([[5, "Arr", null, "AACAPwAAAMA="]])", {}, {}, {one_minus_two, "Arr", std::nullopt}},
    };
    for (const LoadCase& c : cases) {
        // Starting from a filled slot makes a cleared slot differ from one that was never written.
        auto loaded = load_text(v2_text(c.wavetables, engine_text(engine_with_old_slot())));
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
        // Vector equality covers order and count too, so an extra warning fails the case as much
        // as a wrong one.
        EXPECT_EQ(loaded->warnings, c.warnings) << c.name;
        EXPECT_EQ(loaded->missing, c.missing) << c.name;
        EXPECT_EQ(loaded->engine.custom_wavetables[1], c.slot5.samples) << c.name;
        EXPECT_EQ(loaded->engine.custom_wavetable_names[1], c.slot5.name) << c.name;
        EXPECT_EQ(loaded->engine.custom_wavetable_paths[1], c.slot5.path) << c.name;
        // Other slots keep what the file's engine holds.
        EXPECT_FALSE(loaded->engine.custom_wavetables[0]) << c.name;
    }
}

// Each text breaks one rule of strict Base64. The preset still loads, with a single warning, and
// the slot stays empty.
TEST_F(PresetLoading, GarbledBase64IsAWarningNamingTheFault) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"fill left off", "AACAPw"},
        {"a blank inside", "AACA Pw=="},
        {"a line break", "AACA\\nPw=="},
        {"bits left over", "AACAPx=="},
        {"too much fill", "AACAP==="},
        {"not the alphabet", "!!!!"},
        {"URL alphabet", "AAC_Pw=="},
    };
    for (const auto& [name, text] : cases) {
        // Slot 4 is index 0, the first of the custom tables; slot 5 in the other cases is index 1.
        auto loaded = load_text(v2_text("[" + entry(4, "W", "null", q(text)) + "]"));
        ASSERT_TRUE(loaded) << name << ": " << loaded.error();
        ASSERT_EQ(loaded->warnings.size(), 1u) << name;
        // Only the start is fixed, since what follows it may differ from fault to fault.
        EXPECT_TRUE(loaded->warnings[0].starts_with("Wavetable \"W\" embedded corrotta: Base64 non valido"))
            << name << ": " << loaded->warnings[0];
        EXPECT_FALSE(loaded->engine.custom_wavetables[0]) << name;
    }
}

// A file without the "format" wrapper is read as the engine state itself. The third table has a
// name but no path, so the comparison also covers a slot that is only partly described.
TEST_F(PresetLoading, BareEngineStateLoadsAsItIs) {
    TesseluneState s;
    s.base_freq = 440.0;
    s.custom_wavetables[2] = std::vector<float>{0.25f, -0.5f};
    s.custom_wavetable_names[2] = "Kept";
    auto loaded = load_text(engine_text(s));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->engine, s);
    EXPECT_TRUE(loaded->warnings.empty());
    EXPECT_TRUE(loaded->missing.empty());
    EXPECT_FALSE(loaded->visual);
    EXPECT_FALSE(loaded->host);
    EXPECT_FALSE(loaded->liquid_lab);
}

TEST_F(PresetLoading, OptionalMembersAndVersions) {
    // Any number that fits 32 unsigned bits is accepted, up to 4294967295; one more is refused
    // among the broken files. The unknown member "comment" is ignored.
    for (const char* version : {"1", "2", "7", "0", "4294967295"}) {
        auto loaded = load_text(R"({"format": "tesselune-preset", "version": )" + std::string(version) +
                                R"(, "engine": )" + engine_text() + R"(, "comment": "ignored"})");
        ASSERT_TRUE(loaded) << version << ": " << loaded.error();
        EXPECT_EQ(loaded->engine, TesseluneState{}) << version;
        EXPECT_FALSE(loaded->visual) << version;
        EXPECT_FALSE(loaded->host) << version;
        EXPECT_FALSE(loaded->liquid_lab) << version;
    }
    // For visual, host and liquid_lab, null means the same as leaving the member out. That does
    // not hold for meta and wavetables, where null is an error, so they stand here as an object
    // and an empty list.
    auto nulls = load_text(R"({"format": "tesselune-preset", "version": 1, "engine": )" + engine_text() +
                           R"(, "visual": null, "host": null, "liquid_lab": null, "meta": {"comment": 1}, "wavetables": []})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->visual);
    auto lab = load_text(R"({"format": "tesselune-preset", "version": 1, "engine": )" + engine_text() +
                         R"(, "liquid_lab": {"anything": [1, "two"]}})");
    ASSERT_TRUE(lab) << lab.error();
    ASSERT_TRUE(lab->liquid_lab);
    // liquid_lab is kept as a generic JSON value without a fixed structure. Writing it back in
    // compact style gives the same content with the blanks gone.
    record::Writer w(record::Style::Compact);
    w.value(*lab->liquid_lab);
    EXPECT_EQ(w.text(), R"({"anything":[1,"two"]})");
}

struct BadFile {
    const char* file;
    const char* error;  // exact, or the start when `prefix`
    // The default lets most cases give two values only. The prefix form is for invalid JSON, where
    // the rest of the message depends on the byte position.
    bool prefix = false;
};

// Broken and hostile files: each fails with a clear text and no result.
TEST_F(PresetLoading, BrokenFilesFailWithTheReaderMessage) {
    // A file that is not recognised as a preset is tried as a bare engine state, so the top-level
    // array and string fail with messages about TesseluneState rather than about the preset
    // format.
    const std::vector<BadFile> cases{
        {"truncated.tsl2", "invalid JSON at byte", true},
        {"empty.tsl2", "invalid JSON at byte", true},
        {"version_text.tsl2", "invalid type: string \"1\", expected u32"},
        {"version_negative.tsl2", "invalid value: integer `-1`, expected u32"},
        {"version_too_large.tsl2", "invalid value: integer `4294967296`, expected u32"},
        {"version_missing.tsl2", "missing field `version`"},
        {"engine_missing.tsl2", "missing field `engine`"},
        {"meta_null.tsl2", "invalid type: null, expected struct PresetMeta"},
        {"tags_text.tsl2", "invalid type: string \"pad\", expected a sequence"},
        {"wavetables_null.tsl2", "invalid type: null, expected a sequence"},
        {"entry_without_name.tsl2", "missing field `name`"},
        {"entry_slot_negative.tsl2", "invalid value: integer `-4`, expected u64"},
        {"entry_embedded_number.tsl2", "invalid type: integer `12`, expected a string"},
        {"host_incomplete.tsl2", "missing field `meta_mode`"},
        {"visual_text.tsl2", "invalid type: string \"bright\", expected struct VisualSettings"},
        {"engine_wrong_type.tsl2", "invalid type: integer `4`, expected an array of length 4"},
        {"top_level_array.tsl2", "invalid length 0, expected struct TesseluneState with 14 elements"},
        {"top_level_string.tsl2", "invalid type: string \"tesselune-preset\", expected struct TesseluneState"},
        {"format_case.tsl2", "missing field `quick`"},  // not V2, and not an engine state either
        {"deep_nesting.tsl2", "recursion limit exceeded"},
        {"not_utf8.tsl2", "file is not valid UTF-8 text"},
        {"absent.tsl2", "No such file or directory"},
    };
    const fs::path bad = fs::path(TSL2_TEST_DATA) / "preset" / "bad";
    for (const BadFile& c : cases) {
        std::string text = read_file(bad / c.file);
        // The placeholder is 8 characters long and gives way to the current default engine, so the
        // stored files need no edit when the engine state gains members. Files without it are used
        // unchanged.
        if (const auto at = text.find("@ENGINE@"); at != std::string::npos) text.replace(at, 8, engine_text());
        const fs::path file = p.tmp.path() / c.file;
        // absent.tsl2 has no source file, so nothing is written and the loader meets a path that
        // does not exist.
        if (fs::exists(bad / c.file)) write_file(file, text);
        auto loaded = preset::load(file, p.places);
        ASSERT_FALSE(loaded) << c.file;
        if (c.prefix) {
            EXPECT_TRUE(loaded.error().starts_with(c.error)) << c.file << ": " << loaded.error();
        } else {
            EXPECT_EQ(loaded.error(), c.error) << c.file;
        }
    }
}

TEST_F(PresetLoading, HugeArraysLoadOrFailWithoutHarm) {
    // 300000 out-of-range entries: the first 64 are read (one warning, with
    // its count), the rest are counted in one warning; nothing installed.
    std::string many = "[";
    // Uses the short array form with slot and name only; reference and data may be left off the
    // end.
    for (int i = 0; i < 300000; ++i) many += (i ? ",[9,\"x\"]" : "[9,\"x\"]");
    many += "]";
    auto loaded = load_text(v2_text(many));
    ASSERT_TRUE(loaded) << loaded.error();
    // Equal warnings are merged into one with a count: 64 entries are read and give the first
    // text, and 300000 - 64 = 299936 are reported as ignored.
    EXPECT_EQ(loaded->warnings, (std::vector<std::string>{"Slot wavetable fuori range: 9 (\u00d764)",
                                                          "Voci wavetable oltre le prime 64 ignorate: 299936"}));
    EXPECT_EQ(loaded->engine, TesseluneState{});
    // A million embedded samples are more than any table holds: refused.
    std::string zeros(1333332 * 4, 'A');  // 3999996 bytes
    // The text is 5333328 characters, which is 3999996 bytes or 999999 samples, far above the
    // limit of 131072 named in the warning.
    auto big = load_text(v2_text("[" + entry(4, "Big", "null", q(zeros)) + "]"));
    ASSERT_TRUE(big) << big.error();
    EXPECT_FALSE(big->engine.custom_wavetables[0]);
    EXPECT_EQ(big->warnings, std::vector<std::string>{"Wavetable \"Big\" embedded corrotta: più di 131072 campioni"});
    // A tuning table far too long keeps its first 128 entries.
    std::string engine = engine_text();
    std::string long_table = "[";
    for (int i = 0; i < 200000; ++i) long_table += (i ? ",1.5" : "1.5");
    long_table += "]";
    // The 10 is the length of the searched text, so `at` points just behind the opening bracket of
    // the outer array.
    const std::size_t at = engine.find("\"tuning\":[") + 10;
    // The long list goes in as a new first element of "tuning", before the four already there. The
    // outer array then has 5 elements, and the load fails on that count, whatever the length of
    // the inner list.
    engine.insert(at, long_table + ",");
    auto tuning = load_text(v2_text("[]", engine));
    ASSERT_FALSE(tuning);
    EXPECT_EQ(tuning.error(), "invalid length 5, expected an array of length 4");
}

// Peeking needs much less than loading: the first case passes with an empty engine, which a full
// load refuses. A name that is blank or absent is replaced by the file name without its extension.
TEST_F(PresetLoading, PeekGivesMetadataOrTheStem) {
    struct PeekCase {
        const char* name;
        const char* file;
        std::string text;
        // Empty when peek_meta must return nothing, which is the case for text that is not JSON.
        std::optional<std::string> expected_name;
        std::string category;
    };
    const std::string engine = engine_text();
    // Blank includes the no-break space, not only ASCII blanks. One member of the wrong type
    // discards the whole meta object: with "tags" as text the category "Keys" is lost as well.
    const std::vector<PeekCase> cases{
        {"V2 meta", "Warm Pad.tsl2",
         R"({"format": "tesselune-preset", "version": 1, "meta": {"name": "Pad", "category": "Pads"}, "engine": {}})",
         "Pad", "Pads"},
        {"blank name", "Dark Bloom.tsl2",
         R"({"format": "tesselune-preset", "meta": {"name": " \u00a0\t", "category": "Keys"}})", "Dark Bloom", "Keys"},
        {"tags as text: empty meta", "Bad Tags.tsl2",
         R"({"format": "tesselune-preset", "meta": {"name": "X", "category": "Keys", "tags": "pad"}})", "Bad Tags", ""},
        {"bare engine", "State.tsl2", engine, "State", ""},
        {"previous generation", "Old One.tlj", R"({"oscSet_quick": {}})", "Old One", ""},
        {"not JSON", "Broken.tsl2", "{", std::nullopt, ""},
    };
    for (const PeekCase& c : cases) {
        const fs::path file = p.tmp.path() / c.file;
        write_file(file, c.text);
        auto meta = preset::peek_meta(file);
        ASSERT_EQ(meta.has_value(), c.expected_name.has_value()) << c.name;
        // The check above has shown that both sides agree, so past this line expected_name holds a
        // value.
        if (!meta) continue;
        EXPECT_EQ(meta->name, *c.expected_name) << c.name;
        EXPECT_EQ(meta->category, c.category) << c.name;
    }
    EXPECT_FALSE(preset::peek_meta(p.tmp.path() / "absent.tsl2"));
}

// A "host" object: `first` as written, then those of the 13 required keys
// that `first` does not name.
std::string host_text(const std::string& first, const std::vector<std::string>& named = {}) {
    const std::pair<const char*, const char*> required[] = {
        {"fixed_mode", "false"},  {"meta_mode", "false"},        {"substance", "0"},
        {"plate_shape", "0"},     {"container_shape", "0"},      {"sand_size", "1.0"},
        {"liquid_size", "1.0"},   {"membrane_density", "1.0"},   {"membrane_thickness", "1.0"},
        {"membrane_tension", "1.0"}, {"liquid_density", "1.0"}, {"liquid_viscosity", "1.0"},
        {"liquid_depth", "1.0"},
    };
    std::string text = "{" + first;
    for (const auto& [key, value] : required) {
        if (std::find(named.begin(), named.end(), key) != named.end()) continue;
        // A size of 1 means that only the opening brace is there, so the first member gets no
        // comma before it.
        text += std::string(text.size() > 1 ? ", " : "") + "\"" + key + "\": " + value;
    }
    return text + "}";
}

std::string v2_with_host(const std::string& host) {
    return R"({"format": "tesselune-preset", "version": 1, "engine": )" + engine_text() + R"(, "host": )" + host + "}";
}

// `engine` with `more` members added at its end.
std::string engine_plus(const std::string& more) {
    std::string engine = engine_text();
    // Inserts before the closing brace, which is the last character of the compact text. A key
    // that the engine already has thus appears a second time, later than the first.
    engine.insert(engine.size() - 1, ", " + more);
    return engine;
}

// Written by hand or by another tool: a key that stands twice counts with
// the value written last, at every level.
TEST_F(PresetLoading, RepeatedKeyCountsWithItsLastValue) {
    // Some of the first values would do harm if they counted: "none" is not the preset format,
    // "bad" is no number for plate_shape, and slot 9 is out of range. The test therefore also
    // shows that an overridden value is not checked.
    const std::string text =
        R"({"format": "none", "format": "tesselune-preset", "version": 1, "version": 7,
            "meta": {"name": "First", "category": "Pads", "tags": ["a"], "name": "Second", "tags": ["b", "c"]},
            "engine": )" + engine_plus(R"("base_freq": 440.0, "base_note": 60)") + R"(,
            "host": )" + host_text(R"("sand_size": 1.0, "sand_size": 2.5, "plate_shape": "bad", "plate_shape": 3,
                                      "reverb": {"size": 0.5, "damp": 0.5, "width": 1.0, "mix": 0.3, "mix": 0.75})",
                                   {"sand_size", "plate_shape"}) + R"(,
            "wavetables": [{"slot": 9, "name": "x", "slot": 5, "embedded": "AACAPwAAAD8="}]})";
    // The name "Edited" differs from both names in the meta object, so a fall back to the file
    // name would be noticed below.
    const fs::path file = p.tmp.path() / "Edited.tsl2";
    write_file(file, text);

    auto loaded = preset::load(file, p.places);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->engine.base_freq, 440.0);
    EXPECT_EQ(loaded->engine.base_note, 60);
    ASSERT_TRUE(loaded->host);
    EXPECT_EQ(loaded->host->sand_size, 2.5f);
    EXPECT_EQ(loaded->host->plate_shape, 3u);
    ASSERT_TRUE(loaded->host->reverb);
    EXPECT_EQ(loaded->host->reverb->mix, 0.75f);
    // GoogleTest evaluates the streamed part only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(loaded->warnings.empty()) << loaded->warnings.front();
    EXPECT_EQ(loaded->engine.custom_wavetables[1], (std::vector<float>{1.0f, 0.5f})) << "slot 5, not 9";

    const auto meta = preset::peek_meta(file);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, "Second");
    EXPECT_EQ(meta->category, "Pads");
    EXPECT_EQ(meta->tags, (std::vector<std::string>{"b", "c"}));
}

// Reading stops at the first fault met going through the members in byte
// order of their keys, whatever order the text has them in.
TEST_F(PresetLoading, FirstFaultInKeyOrderIsTheOneReported) {
    // Most cases hold two faults, often with the key that sorts later written first, so reading in
    // text order would report the wrong one. In the reverb case "damp" is absent and sorts before
    // "size", yet the wrong type of "size" is reported: missing keys are looked for only after the
    // members present have been read.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"fixed_mode before substance",
         v2_with_host(host_text(R"("substance": "x", "fixed_mode": 3)", {"substance", "fixed_mode"})),
         "invalid type: integer `3`, expected a boolean"},
        {"liquid_depth before plate_shape",
         v2_with_host(host_text(R"("plate_shape": 2.5, "liquid_depth": "deep")", {"plate_shape", "liquid_depth"})),
         "invalid type: string \"deep\", expected f32"},
        {"filter_kind before lfo, inside motus",
         v2_with_host(host_text(R"("motus": {"lfo": [], "filter_kind": "LP"})")),
         "invalid type: string \"LP\", expected usize"},
        {"a wrong type before a missing key", v2_with_host(host_text(R"("reverb": {"size": "big", "width": 1.0, "mix": 0.3})")),
         "invalid type: string \"big\", expected f32"},
        {"the last of a repeated key", v2_with_host(host_text(R"("sand_size": 1.0, "sand_size": "x")", {"sand_size"})),
         "invalid type: string \"x\", expected f32"},
        {"engine before meta",
         R"({"format": "tesselune-preset", "version": 1, "meta": {"tags": "pad"}, "engine": {"quick": 4}})",
         "invalid type: integer `4`, expected an array of length 4"},
        {"meta before wavetables",
         R"({"wavetables": null, "format": "tesselune-preset", "version": 1, "meta": null, "engine": )" + engine_text() + "}",
         "invalid type: null, expected struct PresetMeta"},
    };
    for (const auto& c : cases) {
        auto loaded = load_text(c.text);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), c.error) << c.name;
    }
}

// This is the table that stands in for a missing package. With 2048 samples to a period, the
// quarter points fall on 512, 1024 and 1536. The first sample must be exactly zero, while the
// others get a tolerance for float rounding.
TEST(StandbyTable, IsOneSinePeriodFromZero) {
    const std::vector<float> t = preset::standby_table();
    ASSERT_EQ(t.size(), 2048u);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_NEAR(t[512], 1.0f, 1e-6f);
    EXPECT_NEAR(t[1536], -1.0f, 1e-6f);
    EXPECT_NEAR(t[1024], 0.0f, 1e-5f);
}

}  // namespace
