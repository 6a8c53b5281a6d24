// The engine state as stored: the default text, deep copies, both record
// forms, and that refused input never reaches a held record.
#include "audio/state/tesselune_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "record/field_reader.h"
#include "record/json_value.h"
#include "record/json_writer.h"
#include "record/number_text.h"
#include "support/record_text.h"

namespace audio::state {

// Failure messages show the record as its text.
static void PrintTo(const TesseluneState& s, std::ostream* os) {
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

using modulation::ModRouting;

// An oscillator of a new state after its "enabled" member, by hand from the default column.
constexpr std::string_view OSC_AFTER_ENABLED =
    R"("gain":0.5,"pan":0.0,"phase":0.0,"phase_target":"Left","delay":0.0,"delay_r":0.0,)"
    R"("delay_linked":true,"wavetable_idx":0,"octave":0,"fine_tuning":0.0,"pitch_offset":0.0,)"
    R"("follow":{"mode":"None","target":-1,"math_op":"Add","math_constant":0.0,"ratio_num":1,"ratio_den":1,)"
    R"("bwe_delta_hz":0.0},"cymatics_source":"Mix","frequency_override":null,"fixed":false,"unison_voices":1,)"
    R"("unison_detune":12.0,"unison_spread":0.7,"wt_pos":0.0,"osc_mod_mode":[1,1,1,1],)"
    R"("osc_mod_amount":[0.0,0.0,0.0,0.0],"osc_mod_bypass":false,"env_src":0})";

// The text of an unused slot. Its enabled member is true although nothing is routed, and it has to
// stay in step with the EMPTY value below.
constexpr std::string_view EMPTY_ROUTE = R"({"source":0,"dest":0,"depth":0.0,"enabled":true,"pol":0})";

// In a new state the oscillators differ in "enabled" alone, so that member is written here and the
// rest is shared. The shared text brings the closing brace. It is turned into a std::string first
// because a string literal and a string_view cannot be added.
std::string osc_text(bool enabled) {
    return std::string(enabled ? R"({"enabled":true,)" : R"({"enabled":false,)") + std::string(OSC_AFTER_ENABLED);
}

// A new state has its first oscillator on and the other three off.
std::string quick_text() {
    const std::string off = osc_text(false);
    return "[" + osc_text(true) + "," + off + "," + off + "," + off + "]";
}

// A count of 0 gives "[]", since the comma goes before each item but the first.
std::string repeated(std::string_view item, std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += item;
    }
    return out + "]";
}

// Entry n = 432 x 2^((n - 69) / 12) in the stored number text; a few of its
// entries are also checked letter by letter below.
std::string standard_table_text() {
    // The results are compared digit by digit with the engine's own table, so the order of the
    // arithmetic matters: a rearranged formula could round the last digit differently.
    std::string out = "[";
    for (int n = 0; n < 128; ++n) {
        if (n > 0) out += ',';
        // Key 69 has exponent 0 and gives 432.0. Key 81 is 12 higher, so 2^1 gives 864.0, and key
        // 57 gives 216.0.
        out += record::format_f64(432.0 * std::exp2((static_cast<double>(n) - 69.0) / 12.0));
    }
    return out + "]";
}

// A new state holds the same standard table four times.
std::string tuning_text() { return repeated(standard_table_text(), 4); }

// The 14 members of a new state, in field order.
Members default_members() {
    // The order counts: the whole text is compared literally, the array form goes by position, and
    // required_members() cuts the list after its fifth entry.
    return {
        {"quick", quick_text()},
        {"custom_keys", "{}"},
        {"tuning", tuning_text()},
        {"base_freq", "432.0"},
        {"base_note", "69"},
        {"custom_wavetables", "[null,null,null,null]"},
        {"custom_wavetable_names", "[null,null,null,null]"},
        {"custom_wavetable_paths", "[null,null,null,null]"},
        {"mod_matrix", repeated(EMPTY_ROUTE, 64)},
        {"tuning_label", "[null,null,null,null]"},
        {"lfo_mode", "[0,0,0]"},
        {"lfo_wavetables", "[null,null,null]"},
        {"lfo_wavetable_names", "[null,null,null]"},
        {"lfo_wavetable_paths", "[null,null,null]"},
    };
}

// Gives the four members a record cannot do without: quick, tuning, base_freq and base_note.
Members required_members() {
    Members out = default_members();
    // Keeps quick, custom_keys, tuning, base_freq and base_note; custom_keys is then taken out
    // because it may be missing. Moving a member in default_members() would change what is left
    // here.
    out.resize(5);
    return without(std::move(out), "custom_keys");
}

// What a slot reads as when the text gives no route for it.
const ModRouting EMPTY{0, 0, 0.0f, true, 0};

// A state with something in every member, all finite.
TesseluneState rich_state() {
    // All numbers must be finite: the writer turns NaN and infinity into null, so such a state
    // would not read back equal.
    TesseluneState s;
    s.quick[1].enabled = true;
    s.quick[1].gain = 0.3f;
    s.quick[2].frequency_override = 523.25;
    OscSet nine = default_osc_set();
    nine[0].octave = -1;
    OscSet ten = default_osc_set();
    ten[3].enabled = true;
    ten[3].follow.mode = follow_engine::FollowMode::Ratio;
    OscSet high = default_osc_set();
    high[2].wt_pos = 0.75f;
    // Chosen to tell numeric order from text order: as text, "10" and "200" come before "9".
    s.custom_keys = {{9, nine}, {10, ten}, {200, high}};
    // The standard entry for this key is about 256.87, so a reader that fell back to the default
    // would be noticed.
    s.tuning[2].hz[60] = 261.6255653005986;
    s.tuning[3].hz[0] = 1e-7;
    s.base_freq = 440.0;
    s.base_note = 57;
    // Slot 1 has a table, name and path, while slot 3 has a table alone. A table does not need a
    // name to be kept.
    s.custom_wavetables[1] = SampleBuffer{0.0f, 0.5f, -0.25f, 1e-7f, -1.0f};
    s.custom_wavetables[3] = SampleBuffer{0.0f, 0.0f};  // the shortest table read
    s.custom_wavetable_names[1] = "Glass";
    s.custom_wavetable_paths[1] = "/tmp/glass.wav";
    s.mod_matrix[0] = {1, 48, 0.5f, true, 0};
    // The last of the 64 slots, so a loop that stops one short loses it.
    s.mod_matrix[63] = {13, 102, -0.75f, false, 2};
    // The quotes must be escaped in JSON and the last character is two bytes of UTF-8, so the
    // label tests escaping and non-ASCII text. The empty labels in between must stay in their
    // places.
    s.tuning_label = {"Pythagorean", std::nullopt, "Just \"5-limit\" \xC3\x86", std::nullopt};
    s.lfo_mode = {1, 4, 3};
    s.lfo_wavetables[2] = SampleBuffer(2048, 0.125f);  // LFO tables hold whole frames
    s.lfo_wavetable_names[2] = "Wobble";
    // Backslashes have to be escaped as well. This slot has a path but no table, and the path must
    // survive by itself.
    s.lfo_wavetable_paths[0] = "C:\\tables\\lfo.wav";
    return s;
}

// An exact comparison, so it also fixes the member order and that empty members are written out as
// null or {} and not skipped.
TEST(TesseluneStateText, DefaultStateWritesHandBuiltText) {
    EXPECT_EQ(record::to_json(TesseluneState{}, record::Style::Compact), object_text(default_members()));
}

TEST(TesseluneStateText, StandardTuningEntriesWriteShortestText) {
    // Goes through the parser to reach single entries, whose number text is kept as written.
    auto v = record::parse(record::to_json(TesseluneState{}, record::Style::Compact));
    ASSERT_TRUE(v.has_value()) << v.error();
    const record::Value* tuning = nullptr;
    // keys and items run in parallel: the value of the member named keys[m] is items[m]. The
    // pointer taken here refers into v and is good only while v lives.
    for (std::size_t m = 0; m < v->keys.size(); ++m) {
        if (v->keys[m] == "tuning") tuning = &v->items[m];
    }
    ASSERT_NE(tuning, nullptr);
    ASSERT_EQ(tuning->items.size(), 4u);
    struct Entry {
        std::size_t key;
        const char* text;
    };
    // Most of these lie whole octaves from key 69. Key 21 is four octaves down, 432 / 16 = 27, and
    // is written "27.0" with its decimal point. Keys 0 and 1 cover entries with long fractions.
    const Entry entries[] = {{0, "8.027148026268367"}, {1, "8.504467086790392"}, {21, "27.0"}, {45, "108.0"},
                             {57, "216.0"},            {69, "432.0"},            {81, "864.0"}, {93, "1728.0"}};
    for (std::size_t t = 0; t < 4; ++t) {
        const record::Value& table = tuning->items[t];
        ASSERT_EQ(table.items.size(), 128u) << "table " << t;
        for (const Entry& e : entries) {
            // The literals do not depend on format_f64, which standard_table_text() uses, so a
            // fault in that formatter cannot cancel itself out here.
            EXPECT_EQ(table.items[e.key].text, e.text) << "table " << t << " key " << e.key;
        }
    }
}

TEST(TesseluneStateText, DefaultTextReadsBackEqual) {
    auto s = record::from_json<TesseluneState>(object_text(default_members()));
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(*s, TesseluneState{});
}

TEST(TesseluneStateText, FiniteStateRoundTripsInBothStyles) {
    const TesseluneState s = rich_state();
    // Without this check a reader that ignored its input and returned a new state could pass the
    // round trip.
    ASSERT_NE(s, TesseluneState{});
    // The style may change only the layout of the text, never the value read from it.
    for (record::Style style : {record::Style::Compact, record::Style::Pretty}) {
        const std::string text = record::to_json(s, style);
        auto back = record::from_json<TesseluneState>(text);
        ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
        EXPECT_EQ(*back, s) << text;
    }
}

TEST(TesseluneStateText, CustomKeysWriteInAscendingNumericOrder) {
    const std::string text = record::to_json(rich_state(), record::Style::Compact);
    // Includes the member name, so key 9 must be the first entry of the map.
    const auto nine = text.find(R"("custom_keys":{"9":[{"enabled":true,)");
    // Starts with the end of the previous set, which ties the match to a key that directly follows
    // another entry.
    const auto ten = text.find(R"(}],"10":[{)");
    const auto high = text.find(R"(}],"200":[{)");
    ASSERT_NE(nine, std::string::npos) << text;
    ASSERT_NE(ten, std::string::npos) << text;
    ASSERT_NE(high, std::string::npos) << text;
    EXPECT_LT(nine, ten);
    EXPECT_LT(ten, high);
}

// JSON has no NaN or infinity, so null stands in for them and the round trip loses the value on
// purpose. What null reads as depends on the place: 0 for a sample, the standard entry for a
// tuning key, 432 for the base frequency.
TEST(TesseluneStateText, NonFiniteNumbersWriteNullAndReadAsDefaults) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    TesseluneState s;
    s.custom_wavetables[0] = SampleBuffer{0.25f, NaN, INF};
    // A full 2048 samples, because an LFO table of any other partial length would be left out on
    // reading and the test would lose its subject.
    s.lfo_wavetables[1] = SampleBuffer(2048, -INF);
    s.tuning[1].hz[60] = std::numeric_limits<double>::quiet_NaN();
    s.base_freq = std::numeric_limits<double>::infinity();
    const std::string text = record::to_json(s, record::Style::Compact);
    EXPECT_NE(text.find(R"("custom_wavetables":[[0.25,null,null],null,null,null])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("lfo_wavetables":[null,[null,null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("base_freq":null)"), std::string::npos) << text;

    auto back = record::from_json<TesseluneState>(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    // A sample reads as silence, a table entry as the standard entry of its key.
    EXPECT_EQ(back->custom_wavetables[0], (SampleBuffer{0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(back->lfo_wavetables[1], SampleBuffer(2048, 0.0f));
    // Key 60 lies nine steps below 69, so the exponent is -9/12 and the entry about 256.87.
    EXPECT_EQ(back->tuning[1].hz[60], 432.0 * std::exp2(-9.0 / 12.0));
    EXPECT_EQ(back->base_freq, 432.0);
    // The tuning and the base frequency need no line here, since both came back as their defaults.
    TesseluneState expected;
    expected.custom_wavetables[0] = SampleBuffer{0.25f, 0.0f, 0.0f};
    expected.lfo_wavetables[1] = SampleBuffer(2048, 0.0f);
    EXPECT_EQ(*back, expected);
}

TEST(TesseluneStateClone, IsEqualAndSharesNothing) {
    const TesseluneState original = rich_state();
    TesseluneState copy = original.clone();
    EXPECT_EQ(copy, original);
    // Equal contents at different addresses: the copy owns its own sample storage. The edits that
    // follow check the same for the other members.
    EXPECT_NE(copy.custom_wavetables[1]->data(), original.custom_wavetables[1]->data());

    (*copy.custom_wavetables[1])[0] = 0.9f;
    copy.lfo_wavetables[2]->push_back(1.0f);
    copy.custom_keys[9][0].gain = 0.1f;
    // Removes an entry where the other lines change values, so a map shared with the original
    // would lose key 200 as well.
    copy.custom_keys.erase(200);
    copy.tuning_label[0] = "changed";
    copy.custom_wavetable_names[1]->append(" 2");
    // Compared with a newly built state, because the original cannot serve as a witness to its own
    // change.
    EXPECT_EQ(original, rich_state());
    // Shows that the edits did reach the copy; otherwise the line above would prove nothing.
    EXPECT_NE(copy, original);
}

TEST(TesseluneStateReading, RequiredMembersAloneTakeDefaults) {
    const Members req = required_members();
    // Guards the helper: if the member order changed, this would stop the test before it checked
    // the wrong set.
    ASSERT_EQ(req.size(), 4u);
    auto s = record::from_json<TesseluneState>(object_text(req));
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_TRUE(s->custom_keys.empty());
    EXPECT_EQ(s->lfo_mode, (std::array<std::uint8_t, 3>{0, 0, 0}));
    for (const ModRouting& r : s->mod_matrix) EXPECT_EQ(r, EMPTY);
    for (const auto& b : s->custom_wavetables) EXPECT_FALSE(b.has_value());
    for (const auto& t : s->tuning_label) EXPECT_FALSE(t.has_value());
    // Covers the members not looked at one by one above.
    EXPECT_EQ(*s, TesseluneState{});
}

// Each route can be told apart by its destination, which equals its index. The source runs from 1
// to 13 and starts over, so index 12 gives 13 and index 13 gives 1. It is never 0, and depth,
// enabled and pol also differ from EMPTY, so a filled slot cannot pass for an unused one.
std::string route_text(int i) {
    return R"({"source":)" + std::to_string(1 + i % 13) + R"(,"dest":)" + std::to_string(i) +
           R"(,"depth":0.5,"enabled":false,"pol":2})";
}

std::string routes_text(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += route_text(i);
    }
    return out + "]";
}

// The route list is the one array here with a flexible length. A short list leaves the rest of the
// slots empty, and routes past the 64th are dropped without an error, while the other arrays
// refuse a wrong length.
TEST(TesseluneStateReading, ModMatrixFillsSlotsInOrderUpToSixtyFour) {
    struct Case {
        int given;
        int filled;
    };
    for (const Case k : {Case{0, 0}, Case{3, 3}, Case{64, 64}, Case{70, 64}}) {
        const std::string text = object_text(with(required_members(), "mod_matrix", routes_text(k.given)));
        auto s = record::from_json<TesseluneState>(text);
        ASSERT_TRUE(s.has_value()) << k.given << " routes: " << s.error();
        for (int i = 0; i < 64; ++i) {
            // The same formula as route_text(). Slot 63 expects source 1 + 63 % 13 = 12 and
            // destination 63. With 3 routes given, slot 3 is already EMPTY.
            const ModRouting expected =
                i < k.filled ? ModRouting{static_cast<std::uint8_t>(1 + i % 13), static_cast<std::uint16_t>(i), 0.5f,
                                          false, 2}
                             : EMPTY;
            EXPECT_EQ(s->mod_matrix[static_cast<std::size_t>(i)], expected) << k.given << " routes, slot " << i;
        }
    }
}

// A repeated map key is accepted and the later one wins, in contrast to a repeated member of the
// record itself, which is refused further down.
TEST(TesseluneStateReading, RepeatedCustomKeyKeepsTheLaterEntry) {
    const std::string all_off =
        "[" + osc_text(false) + "," + osc_text(false) + "," + osc_text(false) + "," + osc_text(false) + "]";
    // Key 5 comes twice with 255 in between, so three entries in the text must leave two in the
    // map. 255 is also the highest key allowed.
    const std::string keys = R"({"5":)" + quick_text() + R"(,"255":)" + quick_text() + R"(,"5":)" + all_off + "}";
    auto s = record::from_json<TesseluneState>(object_text(with(required_members(), "custom_keys", keys)));
    ASSERT_TRUE(s.has_value()) << s.error();
    // Only the first oscillator is on by default, so switching it off gives the set with all four
    // off.
    OscSet off = default_osc_set();
    off[0].enabled = false;
    ASSERT_EQ(s->custom_keys.size(), 2u);
    EXPECT_EQ(s->custom_keys.at(5), off);
    EXPECT_EQ(s->custom_keys.at(255), default_osc_set());
}

// Different spellings of the same new state: each must read without error and give exactly the
// default.
TEST(TesseluneStateReading, AcceptedInput) {
    const Members all = default_members();
    struct Case {
        std::string name;
        std::string text;
    };
    // In object form the members are found by name, so their order is free. The array form has no
    // names and goes by position.
    Members reversed(all.rbegin(), all.rend());
    // An array may stop after its fifth element, base_note, and the rest take defaults. Null is
    // accepted for base_freq and base_note and gives 432 and 69, and a whole number is accepted
    // for base_freq.
    const std::vector<Case> cases = {
        {"unknown member", object_text(with(all, "comment", R"({"base_note":[1,{"quick":null}]})"))},
        {"unknown member twice", object_text(with(with(all, "x", "1"), "y", "2"))},
        {"members in reverse order", object_text(reversed)},
        {"null base_freq", object_text(with(all, "base_freq", "null"))},
        {"integer base_freq", object_text(with(all, "base_freq", "432"))},
        {"null base_note", object_text(with(all, "base_note", "null"))},
        {"array of 5", array_text(all, 5)},
        {"array of 9", array_text(all, 9)},
        {"array of 14", array_text(all, 14)},
    };
    for (const Case& k : cases) {
        auto s = record::from_json<TesseluneState>(k.text);
        ASSERT_TRUE(s.has_value()) << k.name << ": " << s.error();
        EXPECT_EQ(*s, TesseluneState{}) << k.name;
    }
}

// Imported tables of a length no reader of them takes are left out, with
// their name and path, one warning each; LFO tables hold whole frames.
TEST(TesseluneStateReading, TablesOfUnusableLengthAreLeftOut) {
    struct Case {
        std::size_t samples;
        std::string custom;  // the warning's reason, empty when the table is kept
        std::string lfo;
    };
    // The lengths sit on both sides of each limit. 131072 is 64 frames of 2048 and is kept; 133120
    // is 65 whole frames and still too long. 0 is a multiple of 2048 too, yet an LFO table of that
    // length is reported as too short, and 131073 as too long and not as a broken frame.
    const std::vector<Case> cases{
        {0, "meno di 2 campioni", "meno di 2 campioni"},
        {1, "meno di 2 campioni", "meno di 2 campioni"},
        {2, "", "non in frame interi da 2048 campioni"},
        {2047, "", "non in frame interi da 2048 campioni"},
        {2048, "", ""},
        {3000, "", "non in frame interi da 2048 campioni"},
        {131072, "", ""},
        {131073, "più di 131072 campioni", "più di 131072 campioni"},
        {133120, "più di 131072 campioni", "più di 131072 campioni"},
    };
    for (const Case& c : cases) {
        TesseluneState s;
        s.custom_wavetables[2] = SampleBuffer(c.samples, 0.25f);
        s.custom_wavetable_names[2] = "Grain";
        s.custom_wavetable_paths[2] = "Mine/Grain.wav";
        s.lfo_wavetables[0] = SampleBuffer(c.samples, -0.25f);
        // No LFO name is set, which is why the warning below calls the table "LFO 1", slot 0
        // counted from 1.
        s.lfo_wavetable_paths[0] = "Mine/Slow.wav";
        auto parsed = record::parse(record::to_json(s, record::Style::Compact));
        ASSERT_TRUE(parsed) << parsed.error();
        std::vector<std::string> warnings;
        // Read through read_json() because it hands back the warnings. A table that is left out is
        // no error: the rest of the state must still arrive.
        auto back = TesseluneState::read_json(*parsed, warnings);
        ASSERT_TRUE(back) << c.samples << ": " << back.error();
        // The order is part of the check: the warning for the custom table comes before the one
        // for the LFO table.
        std::vector<std::string> expected;
        if (!c.custom.empty()) expected.push_back("Wavetable \"Grain\" embedded corrotta: " + c.custom);
        if (!c.lfo.empty()) expected.push_back("Wavetable \"LFO 1\" embedded corrotta: " + c.lfo);
        EXPECT_EQ(warnings, expected) << c.samples;
        // A table, its name and its path stay or go together, so no name is left behind for a
        // table that was dropped.
        EXPECT_EQ(back->custom_wavetables[2].has_value(), c.custom.empty()) << c.samples;
        EXPECT_EQ(back->custom_wavetable_names[2].has_value(), c.custom.empty()) << c.samples;
        EXPECT_EQ(back->custom_wavetable_paths[2].has_value(), c.custom.empty()) << c.samples;
        EXPECT_EQ(back->lfo_wavetables[0].has_value(), c.lfo.empty()) << c.samples;
        EXPECT_EQ(back->lfo_wavetable_paths[0].has_value(), c.lfo.empty()) << c.samples;
        // What a save would refuse is what the reader leaves out.
        EXPECT_EQ(audio::state::unwritable(s).has_value(), !c.custom.empty() || !c.lfo.empty()) << c.samples;
    }
}

// Names, paths and labels are a few hundred bytes; one far longer is refused.
TEST(TesseluneStateReading, TextsAreBoundedToTheirUse) {
    // The limit itself, one byte more, and a megabyte: 4096 must be read and 4097 refused.
    for (const std::size_t length : {std::size_t{4096}, std::size_t{4097}, std::size_t{1} << 20}) {
        // One long text at a time, so each kind of field has to apply the limit by itself.
        for (int field = 0; field < 5; ++field) {
            TesseluneState s;
            const std::string text(length, 'n');
            switch (field) {
                case 0: s.custom_wavetable_names[1] = text; break;
                case 1: s.custom_wavetable_paths[1] = text; break;
                case 2: s.tuning_label[3] = text; break;
                case 3: s.lfo_wavetable_names[2] = text; break;
                default: s.lfo_wavetable_paths[2] = text; break;
            }
            // The writer puts out an overlong text as it is; the refusal comes from the reader,
            // and unwritable() lets a caller learn of it before saving.
            auto back = record::from_json<TesseluneState>(record::to_json(s, record::Style::Compact));
            if (length <= audio::state::MAX_TEXT_FIELD_BYTES) {
                ASSERT_TRUE(back) << field << ": " << back.error();
                EXPECT_EQ(*back, s) << field;
                EXPECT_FALSE(audio::state::unwritable(s)) << field;
            } else {
                ASSERT_FALSE(back) << field << " " << length;
                // The message spells out 4096, so changing the constant means changing this text
                // as well.
                EXPECT_EQ(back.error(), "invalid length " + std::to_string(length) +
                                            ", expected a text of at most 4096 bytes")
                    << field;
                EXPECT_TRUE(audio::state::unwritable(s)) << field;
            }
        }
    }
}

TEST(TesseluneStateReading, RefusedInput) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: any error
    };
    const Members all = default_members();
    // The extra member matters for the array form alone, as the element too many. As a named
    // member it would be ignored.
    Members fifteen = with(all, "extra", "null");
    const std::string three_tables = repeated(standard_table_text(), 3);
    // For arrays that are too short the message gives the position of the first required element
    // that is missing. An array of 1 therefore reports 2: custom_keys at position 1 takes its
    // default, and tuning at position 2 does not. base_note takes no 69.0, although base_freq
    // takes a whole number.
    const std::vector<Case> cases = {
        {"without quick", object_text(without(all, "quick")), "missing field `quick`"},
        {"without tuning", object_text(without(all, "tuning")), "missing field `tuning`"},
        {"without base_freq", object_text(without(all, "base_freq")), "missing field `base_freq`"},
        {"without base_note", object_text(without(all, "base_note")), "missing field `base_note`"},
        {"tuning of 3 tables", object_text(with(all, "tuning", three_tables)),
         "invalid length 3, expected an array of length 4"},
        {"lfo_mode of 4", object_text(with(all, "lfo_mode", "[0,0,0,0]")),
         "invalid length 4, expected an array of length 3"},
        {"lfo_mode element 256", object_text(with(all, "lfo_mode", "[0,256,0]")),
         "invalid value: integer `256`, expected u8"},
        {"quick of 3", object_text(with(all, "quick", "[" + osc_text(true) + "," + osc_text(true) + "," +
                                                         osc_text(true) + "]")),
         "invalid length 3, expected an array of length 4"},
        {"quick null", object_text(with(all, "quick", "null")), ""},
        {"custom_wavetables of 5", object_text(with(all, "custom_wavetables", "[null,null,null,null,null]")),
         "invalid length 5, expected an array of length 4"},
        {"lfo_wavetable_names of 2", object_text(with(all, "lfo_wavetable_names", "[null,null]")),
         "invalid length 2, expected an array of length 3"},
        {"sample a string", object_text(with(all, "custom_wavetables", R"([[0.5,"x"],null,null,null])")),
         "invalid type: string \"x\", expected f32"},
        {"table entry a string", object_text(with(all, "tuning", "[[1.0]," + repeated(R"(["x"])", 3).substr(1))),
         "invalid type: string \"x\", expected f64"},
        {"name a number", object_text(with(all, "custom_wavetable_names", "[1,null,null,null]")), ""},
        {"base_note 256", object_text(with(all, "base_note", "256")), "invalid value: integer `256`, expected u8"},
        {"base_note 69.0", object_text(with(all, "base_note", "69.0")),
         "invalid type: floating point `69.0`, expected u8"},
        {"mod_matrix an object", object_text(with(all, "mod_matrix", "{}")), ""},
        {"route without depth", object_text(with(all, "mod_matrix", R"([{"source":1,"dest":2}])")),
         "missing field `depth`"},
        {"custom key x", object_text(with(all, "custom_keys", R"({"x":)" + quick_text() + "}")), ""},
        {"custom key 256", object_text(with(all, "custom_keys", R"({"256":)" + quick_text() + "}")), ""},
        {"custom key -1", object_text(with(all, "custom_keys", R"({"-1":)" + quick_text() + "}")), ""},
        {"custom key empty", object_text(with(all, "custom_keys", R"({"":)" + quick_text() + "}")), ""},
        {"custom_keys an array", object_text(with(all, "custom_keys", "[]")), ""},
        {"array of 4", array_text(all, 4), "invalid length 4, expected struct TesseluneState with 14 elements"},
        {"array of 3", array_text(all, 3), "invalid length 3, expected struct TesseluneState with 14 elements"},
        {"array of 1", array_text(all, 1), "invalid length 2, expected struct TesseluneState with 14 elements"},
        {"empty array", "[]", "invalid length 0, expected struct TesseluneState with 14 elements"},
        {"array of 15", array_text(fifteen, 15), "invalid length 15, expected fewer elements in array"},
        {"integer", "5", "invalid type: integer `5`, expected struct TesseluneState"},
        {"string", R"("x")", "invalid type: string \"x\", expected struct TesseluneState"},
        {"null", "null", "invalid type: null, expected struct TesseluneState"},
        {"boolean", "false", "invalid type: boolean `false`, expected struct TesseluneState"},
    };
    for (const Case& k : cases) {
        auto s = record::from_json<TesseluneState>(k.text);
        ASSERT_FALSE(s.has_value()) << k.name;
        // Where no message is given, only the refusal counts and the wording is free to change.
        if (!k.error.empty()) {
            EXPECT_EQ(s.error(), k.error) << k.name;
        }
    }
}

TEST(TesseluneStateReading, RefusesRepeatedMember) {
    Members all = default_members();
    // The second value differs from the first, so quietly keeping either one would be a choice
    // between two frequencies. The reader refuses the text instead.
    all.push_back({"base_freq", "440.0"});
    auto s = record::from_json<TesseluneState>(object_text(all));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "duplicate field `base_freq`");
}

TEST(TesseluneStateReading, RefusedTextLeavesHeldStateAlone) {
    // Each is valid up to a late member, so a reader writing as it goes would show.
    const Members all = default_members();
    // The first two texts carry a valid change, 440.0 or key 9, ahead of the member that fails.
    // The third lacks its last required element, and the fourth breaks off in the middle.
    const std::vector<std::string> bad = {
        object_text(with(with(all, "base_freq", "440.0"), "lfo_wavetable_paths", "[null,null]")),
        object_text(with(with(all, "custom_keys", R"({"9":)" + quick_text() + "}"), "lfo_mode", "[0,0,0,0]")),
        array_text(all, 4),
        "{\"quick\":" + quick_text() + ",",
    };
    TesseluneState held = rich_state();
    for (const std::string& text : bad) {
        auto r = record::from_json<TesseluneState>(text);
        // The held state is replaced only after a complete read. from_json() returns a separate
        // value, so a refusal leaves nothing half written.
        if (r) held = *r;
        EXPECT_FALSE(r.has_value()) << text.substr(0, 80);
    }
    EXPECT_EQ(held, rich_state());
}

}  // namespace
}  // namespace audio::state
