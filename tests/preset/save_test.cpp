/*
 * Writes presets into a temporary folder and reads them back, to pin down both the sound that
 * returns and the exact bytes on disk. A shared fixture puts one table in the library and one in a
 * signed package, then builds a state that refers to both and also holds tables of its own. Tests
 * either go through preset::load, which resolves references and fills the slots, or parse the text
 * to see what was really stored. A derived fixture starts from such a saved file and edits its
 * metadata or thumbnail in place, checking that everything else survives.
 */
#include "preset/save.h"

#include <gtest/gtest.h>

#include "preset/load.h"
#include "preset/preset_fixture.h"

namespace {

using namespace preset_test;
using audio::state::TesseluneState;

// The files made in SetUp and the state from sound() must agree: a slot saved as a reference is
// read back from those files, so changing samples on one side alone breaks the round trip.
class PresetSaving : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a key the package could not be signed, and the later failures would hide the
        // cause.
        ASSERT_FALSE(ovp_test::keys().trusted.public_hex.empty());
        // Peak exactly 1.0: the loader's normalisation leaves these samples as they are.
        lib_samples.assign(4096, 0.0f);
        // The ramp reaches only 63/64, so sample 100 is raised to 1.0 to set the peak. Multiples
        // of 1/64 are exact in a float, so the tables can be compared with ==.
        for (std::size_t i = 0; i < lib_samples.size(); ++i) lib_samples[i] = static_cast<float>(i % 64) / 64.0f;
        lib_samples[100] = 1.0f;
        write_file(p.library / "Mine" / "Table.wav", float_wav(lib_samples));
        ASSERT_TRUE(add_wavetable_pack(p, "acme.waves", {{"Pad.wav", float_wav(std::vector<float>(4096, -0.5f))}}));
    }

    // Slot 4 embedded and named, slot 5 from a package, slot 6 embedded without
    // a name, slot 7 from the library.
    TesseluneState sound() const {
        TesseluneState s;
        s.base_freq = 441.5;
        s.quick[2].enabled = true;
        s.quick[2].wavetable_idx = 6;
        s.custom_keys[60] = s.quick;
        s.mod_matrix[0] = modulation::ModRouting{1, 48, 0.5f, true, 0};
        // Embedded tables must come back unscaled: this one peaks at 0.25 and the one at index 2
        // reaches -2.0. The tiny third value would expose any rounding on the way.
        s.custom_wavetables[0] = std::vector<float>{0.25f, -0.125f, 3.0e-8f};
        s.custom_wavetable_names[0] = "Grain";
        // The package's file holds -0.5. The loader scales its peak to 1.0, so the reloaded
        // samples are -1.0 and the state has to hold that value to compare equal.
        s.custom_wavetables[1] = std::vector<float>(4096, -1.0f);
        s.custom_wavetable_names[1] = "Pad";
        s.custom_wavetable_paths[1] = "pack:acme.waves/Pad.wav";
        s.custom_wavetables[2] = std::vector<float>{1.0f, -2.0f};
        s.custom_wavetables[3] = lib_samples;
        s.custom_wavetable_names[3] = "Table";
        s.custom_wavetable_paths[3] = "Mine/Table.wav";
        // The file's wavetable list covers only the custom slots, so this table has to return by
        // way of the engine member.
        s.lfo_wavetables[1] = std::vector<float>(2048, 0.5f);
        return s;
    }

    // Builds the same snapshot at each call, so a test can save one and compare the loaded result
    // with another.
    static preset::HostSnapshot host() {
        preset::HostSnapshot h;
        h.meta_mode = true;
        h.plate_shape = 4;
        h.sand_size = 12.5f;
        h.motus = preset::MotusSnapshot{};
        h.motus->lfo[2].den = 16;
        h.delay = preset::DelaySnapshot{};
        h.view = preset::ViewSnapshot{false, 0.5f, 0.25f, 2.0f, 0.0f, true};
        return h;
    }

    Places p;
    std::vector<float> lib_samples;
};

// Sends every part of a preset through save and load. The empty warnings and missing lists show
// that both references were resolved.
TEST_F(PresetSaving, SaveThenLoadGivesTheSameSound) {
    const TesseluneState s = sound();
    const TesseluneState before = s.clone();
    params::VisualSettings visual;
    visual.exposure = 0.9f;
    visual.conus_directrix = 2;
    auto lab = record::parse(R"({"flow": 0.5, "mode": "swirl"})");
    ASSERT_TRUE(lab);
    const fs::path file = p.tmp.path() / "Round.tsl2";
    auto saved = preset::save(s, visual, host(), *lab, file, preset::PresetMeta{}, p.places);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(s, before);  // the caller's record is left alone

    auto loaded = preset::load(file, p.places);
    ASSERT_TRUE(loaded) << loaded.error();
    TesseluneState expected = s.clone();
    // The number in the made-up name is the array index plus one: index 2, slot 6 in the file,
    // becomes custom_3.
    expected.custom_wavetable_names[2] = "custom_3";  // a slot saved without a name gets one
    EXPECT_EQ(loaded->engine, expected);
    EXPECT_TRUE(loaded->warnings.empty());
    EXPECT_TRUE(loaded->missing.empty());
    EXPECT_EQ(loaded->visual, visual);
    EXPECT_EQ(loaded->host, host());
    ASSERT_TRUE(loaded->liquid_lab);
    // Written out again as compact text, which checks the member order and the number's form as
    // well as the values.
    record::Writer w(record::Style::Compact);
    w.value(*loaded->liquid_lab);
    EXPECT_EQ(w.text(), R"({"flow":0.5,"mode":"swirl"})");
}

// The metadata passed in is partly overruled: a blank name gives way to the file's stem, and
// created and app_version are replaced by today's date and the current version.
TEST_F(PresetSaving, SavedBytesFollowTheFileLayout) {
    preset::PresetMeta meta;
    meta.name = "   ";
    meta.created = "1999-01-01";
    meta.app_version = "1.0.0";
    meta.tags = {"warm", "slow"};
    const fs::path file = p.tmp.path() / "Dark Bloom.tsl2";
    ASSERT_TRUE(preset::save(sound(), std::nullopt, std::nullopt, std::nullopt, file, meta, p.places));
    const std::string text = read_file(file);

    const std::string head = "{\n  \"format\": \"tesselune-preset\",\n  \"version\": 1,\n  \"meta\": {\n"
                             "    \"name\": \"Dark Bloom\",\n    \"author\": \"\",\n    \"category\": \"\",\n"
                             "    \"tags\": [\n      \"warm\",\n      \"slow\"\n    ],\n    \"description\": \"\",\n"
                             "    \"created\": \"" + preset::today_iso() + "\",\n    \"app_version\": \"2.2.4b\"\n  },\n"
                             "  \"engine\": {\n    \"quick\": [";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string tail = "  \"visual\": null,\n  \"host\": null,\n  \"liquid_lab\": null,\n  \"wavetables\": [\n"
                             "    {\n      \"slot\": 4,\n      \"name\": \"Grain\",\n      \"ref\": null,\n"
                             "      \"embedded\": \"AACAPgAAAL5Z2QAz\"\n    },\n"  // struct.pack("<3f") + b64encode in Python
                             "    {\n      \"slot\": 5,\n      \"name\": \"Pad\",\n      \"ref\": \"pack:acme.waves/Pad.wav\",\n"
                             "      \"embedded\": null\n    },\n"
                             "    {\n      \"slot\": 6,\n      \"name\": \"custom_3\",\n      \"ref\": null,\n"
                             "      \"embedded\": \"AACAPwAAAMA=\"\n    },\n"
                             "    {\n      \"slot\": 7,\n      \"name\": \"Table\",\n      \"ref\": \"Mine/Table.wav\",\n"
                             "      \"embedded\": null\n    }\n  ]\n}";
    // Guards the unsigned subtraction below, which would wrap round for a text shorter than the
    // tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The engine member carries the slots' names and paths but none of their samples.
    EXPECT_NE(text.find("\"custom_wavetables\": [\n      null,\n      null,\n      null,\n      null\n    ]"),
              std::string::npos);
    EXPECT_NE(text.find("\"custom_wavetable_paths\": [\n      null,\n      \"pack:acme.waves/Pad.wav\",\n      null,\n"
                        "      \"Mine/Table.wav\"\n    ]"),
              std::string::npos);
    // A missing thumbnail is left out altogether, unlike a missing visual, host or liquid_lab,
    // which is written as null.
    EXPECT_EQ(text.find("\"thumb\""), std::string::npos);
}

TEST_F(PresetSaving, SlotRulesAndNames) {
    struct SaveCase {
        const char* name;
        std::optional<std::string> slot_name;
        std::optional<std::string> path;
        std::string meta_name;
        const char* file;
        std::string expected_meta_name;
        // Unset means the slot is expected to be embedded.
        std::optional<std::string> expected_ref;
    };
    // A package reference is kept even when the package is absent, while a library path is kept
    // only if it stays inside the library and its file exists. For names, U+3000 counts as blank
    // and " x " is not trimmed. The stem of ".tsl2" is the whole name, because a leading dot does
    // not start an extension.
    const std::vector<SaveCase> cases{
        {"package not installed keeps its reference", "P", "pack:gone.waves/x.wav", "Name", "a.tsl2", "Name",
         "pack:gone.waves/x.wav"},
        {"library path without a file is embedded", "L", "Mine/Gone.wav", "", "Empty Name.tsl2", "Empty Name", std::nullopt},
        {"climbing path is embedded", "C", "../Mine/Table.wav", " x ", "b.tsl2", " x ", std::nullopt},
        {"an empty slot name stays empty", "", std::nullopt, "\u3000", ".tsl2", ".tsl2", std::nullopt},
    };
    for (const SaveCase& c : cases) {
        TesseluneState s;
        s.custom_wavetables[0] = std::vector<float>{0.5f, 0.5f};
        s.custom_wavetable_names[0] = c.slot_name;
        s.custom_wavetable_paths[0] = c.path;
        preset::PresetMeta meta;
        meta.name = c.meta_name;
        meta.thumb = "iVBORw0KGgo=";
        const fs::path file = p.tmp.path() / c.file;
        ASSERT_TRUE(preset::save(s, std::nullopt, std::nullopt, std::nullopt, file, meta, p.places)) << c.name;
        auto value = record::parse(read_file(file));
        ASSERT_TRUE(value) << c.name;
        // Reads the file as it is stored, without the step in preset::load that puts samples into
        // the engine's slots.
        auto f = preset::PresetFile::read_json(*value);
        ASSERT_TRUE(f) << c.name << ": " << f.error();
        EXPECT_EQ(f->meta.name, c.expected_meta_name) << c.name;
        EXPECT_EQ(f->meta.thumb, "iVBORw0KGgo=") << c.name;
        ASSERT_EQ(f->wavetables.size(), 1u) << c.name;
        EXPECT_EQ(f->wavetables[0].name, c.slot_name.value_or("custom_1")) << c.name;
        EXPECT_EQ(f->wavetables[0].ref, c.expected_ref) << c.name;
        // A slot carries either a reference or its samples, not both.
        EXPECT_EQ(f->wavetables[0].embedded.has_value(), !c.expected_ref.has_value()) << c.name;
        EXPECT_FALSE(f->engine.custom_wavetables[0]) << c.name;
    }
    // No samples anywhere: an empty list, names and paths still in the engine.
    TesseluneState empty;
    empty.custom_wavetable_names[3] = "Named";
    empty.custom_wavetable_paths[3] = "Mine/Table.wav";
    const fs::path file = p.tmp.path() / "empty.tsl2";
    ASSERT_TRUE(preset::save(empty, std::nullopt, std::nullopt, std::nullopt, file, {}, p.places));
    const std::string text = read_file(file);
    EXPECT_NE(text.find("\"wavetables\": []\n}"), std::string::npos);
    auto loaded = preset::load(file, p.places);
    ASSERT_TRUE(loaded) << loaded.error();
    // The library file named by slot 7's path exists, yet its slot stays empty: a path in the
    // engine alone does not make load fetch the table.
    EXPECT_EQ(loaded->engine, empty);
}

// Saving does not create the parent folder. It fails with the system's own message and leaves the
// disk as it was.
TEST_F(PresetSaving, FailedSaveCreatesNothing) {
    const fs::path folder = p.tmp.path() / "no such folder";
    auto saved = preset::save(sound(), std::nullopt, std::nullopt, std::nullopt, folder / "x.tsl2", {}, p.places);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("No such file or directory"), std::string::npos) << saved.error();
    EXPECT_FALSE(fs::exists(folder));
}

// Times before the epoch are held at 1970-01-01. Day 10957 is 2000-01-01, and 31 + 29 days later
// day 11017 is 1 March, so 2000 must count as a leap year.
TEST(PresetDates, CivilDatesFromTheEpoch) {
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {0, "1970-01-01"},
        {86399, "1970-01-01"},
        {-1, "1970-01-01"},
        {-86400LL * 400, "1970-01-01"},
        {86400, "1970-01-02"},
        {10956LL * 86400, "1999-12-31"},
        {11017LL * 86400, "2000-03-01"},
        {19782LL * 86400, "2024-02-29"},
        {19782LL * 86400 + 86399, "2024-02-29"},
        {19783LL * 86400, "2024-03-01"},
    };
    for (const auto& [seconds, date] : cases) EXPECT_EQ(preset::iso_date_of(seconds), date) << seconds;
    EXPECT_EQ(preset::today_iso().size(), 10u);
}

class PresetRewriting : public PresetSaving {
protected:
    fs::path saved_preset(std::optional<std::string> thumb) {
        preset::PresetMeta meta;
        meta.name = "Before";
        meta.thumb = std::move(thumb);
        const fs::path file = p.tmp.path() / "Rewrite.tsl2";
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a path.
        EXPECT_TRUE(preset::save(sound(), std::nullopt, host(), std::nullopt, file, meta, p.places));
        return file;
    }

    // Every object's keys in byte order, checked on the parsed text.
    static bool keys_sorted(const record::Value& v) {
        for (std::size_t i = 1; i < v.keys.size(); ++i) {
            if (!(v.keys[i - 1] < v.keys[i])) return false;
        }
        return std::all_of(v.items.begin(), v.items.end(), [](const record::Value& x) { return keys_sorted(x); });
    }
};

// Unlike a save, an edit keeps created as given. An unset thumb leaves the stored image in place,
// and a set one replaces it, as the last lines show.
TEST_F(PresetRewriting, MetadataEditKeepsTheSoundAndTheThumbnail) {
    const fs::path file = saved_preset("OLD=");
    auto before = preset::load(file, p.places);
    ASSERT_TRUE(before) << before.error();
    preset::PresetMeta meta;
    meta.name = "After";
    meta.category = "Pads";
    meta.created = "kept as given";
    ASSERT_TRUE(preset::update_meta(file, meta));
    const std::string text = read_file(file);
    auto value = record::parse(text);
    ASSERT_TRUE(value);
    EXPECT_TRUE(keys_sorted(*value));
    // A save puts format first, but a rewrite sorts the keys, so engine now leads.
    EXPECT_TRUE(text.starts_with("{\n  \"engine\": {\n"));
    auto peeked = preset::peek_meta(file);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(peeked->name, "After");
    EXPECT_EQ(peeked->category, "Pads");
    EXPECT_EQ(peeked->created, "kept as given");
    EXPECT_EQ(peeked->thumb, "OLD=");
    auto after = preset::load(file, p.places);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->engine, before->engine);
    EXPECT_EQ(after->host, before->host);

    meta.thumb = "NEW=";
    ASSERT_TRUE(preset::update_meta(file, meta));
    EXPECT_EQ(preset::peek_meta(file)->thumb, "NEW=");
}

// Each refusal must leave the file's bytes untouched. The first file is a bare engine record
// without the format member, and the two rewriters report it with different texts.
TEST_F(PresetRewriting, RewritersRefuseWhatIsNotV2) {
    const fs::path bare = p.tmp.path() / "bare.tsl2";
    const std::string engine = record::to_json(TesseluneState{}, record::Style::Pretty);
    write_file(bare, engine);
    auto meta = preset::update_meta(bare, preset::PresetMeta{});
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), "Metadata can only be edited on V2 presets");
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    auto thumb = preset::embed_thumb(bare, png);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error(), "non è un preset V2");
    EXPECT_EQ(read_file(bare), engine);

    const fs::path odd_meta = p.tmp.path() / "odd.tsl2";
    // The format is right, but meta is a string, so there is no object to put the thumbnail into.
    const std::string odd = R"({"format": "tesselune-preset", "meta": "text"})";
    write_file(odd_meta, odd);
    EXPECT_FALSE(preset::embed_thumb(odd_meta, png));
    EXPECT_EQ(read_file(odd_meta), odd);
    EXPECT_FALSE(preset::update_meta(p.tmp.path() / "absent.tsl2", {}));
}

TEST_F(PresetRewriting, ThumbnailGoesIntoMeta) {
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    const fs::path no_meta = p.tmp.path() / "nometa.tsl2";
    // Has unknown members, unsorted keys at two depths and no meta. The rewrite must keep the
    // members, sort every level and create meta with just the thumbnail.
    write_file(no_meta, R"({"zeta": 1, "format": "tesselune-preset", "extra": {"b": 1, "a": [ {"y": 1, "x": 2} ]}})");
    ASSERT_TRUE(preset::embed_thumb(no_meta, png));
    EXPECT_EQ(read_file(no_meta), "{\n  \"extra\": {\n    \"a\": [\n      {\n        \"x\": 2,\n        \"y\": 1\n      }\n"
                                  "    ],\n    \"b\": 1\n  },\n  \"format\": \"tesselune-preset\",\n"
                                  "  \"meta\": {\n    \"thumb\": \"iVBORw==\"\n  },\n  \"zeta\": 1\n}");

    const fs::path file = saved_preset(std::nullopt);
    auto before = preset::load(file, p.places);
    ASSERT_TRUE(before);
    ASSERT_TRUE(preset::embed_thumb(file, png));
    EXPECT_EQ(preset::peek_meta(file)->thumb, "iVBORw==");
    EXPECT_EQ(preset::peek_meta(file)->name, "Before");
    auto after = preset::load(file, p.places);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->engine, before->engine);
}

// A save reports success only for what its own reader gives back: over a
// table of lengths, each imported and LFO table either round-trips exactly
// or the save fails and writes nothing.
TEST_F(PresetSaving, EveryTableASaveAcceptsLoadsBack) {
    // The lengths lie around the limits: 2 is the shortest, and 131072 is 64 * 2048, with 131073
    // one past it. Which lengths are refused is not fixed here, only that a refusal is complete.
    for (const std::size_t samples : {0u, 1u, 2u, 2047u, 2048u, 3000u, 131072u, 131073u, 200000u}) {
        for (const bool lfo : {false, true}) {
            TesseluneState s;
            std::vector<float> table(samples);
            // Values run from -0.25 to 0.5 in exact steps of 1/8. The peak is below 1.0, so any
            // scaling on load would show.
            for (std::size_t i = 0; i < samples; ++i) table[i] = static_cast<float>(i % 7) / 8.0f - 0.25f;
            if (lfo) {
                s.lfo_wavetables[1] = table;
                s.lfo_wavetable_names[1] = "Slow";
            } else {
                s.custom_wavetables[1] = table;
                s.custom_wavetable_names[1] = "Grain";
            }
            const fs::path file = p.tmp.path() / "round.tsl2";
            // The name is reused, so a file left by the previous length would make a failed save
            // look as if it had written something.
            fs::remove(file);
            const auto saved = preset::save(s, std::nullopt, std::nullopt, std::nullopt, file, {}, p.places);
            const std::string label = std::to_string(samples) + (lfo ? " in an LFO" : " in a slot");
            if (!saved) {
                EXPECT_FALSE(fs::exists(file)) << label;
                EXPECT_TRUE(saved.error().starts_with("non salvabile: Wavetable \"")) << label << ": " << saved.error();
                continue;
            }
            auto loaded = preset::load(file, p.places);
            ASSERT_TRUE(loaded) << label << ": " << loaded.error();
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(loaded->warnings.empty()) << label << ": " << loaded->warnings.front();
            if (lfo) {
                EXPECT_EQ(loaded->engine.lfo_wavetables[1], table) << label;
            } else {
                EXPECT_EQ(loaded->engine.custom_wavetables[1], table) << label;
            }
        }
    }
}

}  // namespace
