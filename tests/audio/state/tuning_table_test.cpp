// Per-oscillator key frequencies: the standard table, how a short stored
// table is continued, and the 128-number written form.
#include "audio/state/tuning_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "record/number_text.h"

namespace audio::state {
namespace {

// Checks how a table of key frequencies is built from a JSON list and written back. Most tests
// feed text through read() and compare the resulting hz array with TuningTable::standard() or with
// continue_from(), a second statement of the continuation rule kept beside the tests. Usable
// numbers are kept, while missing ones are filled from the standard table or from the two keys
// before them, so an early entry shapes the keys after it. The later tests cover the written form
// and the round trip back through the reader.
constexpr double KEY_0_HZ = 8.027148026268367;
constexpr double KEY_1_HZ = 8.504467086790392;
constexpr double SEMITONE = 1.0594630943592953;

record::Result<TuningTable> read(const std::string& text) { return record::from_json<TuningTable>(text); }

// The continuation rule for entries past the given ones, as documented: a
// step out of (0, 100 kHz] holds the key before.
double continue_from(double a, double b) {
    // The step is the ratio of the last two keys, floored at 1e-9 so one key cannot fall too far:
    // after 1 and 1e-10 the ratio is 1e-10, yet the next key is 1e-19, not 1e-20. Without two
    // positive keys there is no usable ratio, so a plain semitone is taken.
    const double next = (a > 0.0 && b > 0.0) ? b * std::max(b / a, 1e-9) : b * SEMITONE;
    // Once a key is held, the last two keys are equal and their ratio is 1, so the keys after it
    // stay at the same value too.
    return std::isfinite(next) && next > 0.0 && next <= 100'000.0 ? next : b;
}

// Builds a JSON list of count numbers. Each value is computed from its index rather than by adding
// step repeatedly, so rounding does not pile up and callers can compare entries exactly.
std::string numbers_text(std::size_t count, double first, double step) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += record::format_f64(first + step * static_cast<double>(i));
    }
    return text + "]";
}

TEST(TuningTable, StandardTableHitsExactOctaves) {
    const TuningTable t = TuningTable::standard();
    struct Case {
        std::size_t key;
        double hz;
    };
    // Key 69 is the 432 Hz reference and twelve keys make an octave, so 81 doubles it and 45, two
    // octaves down, quarters it to 108. These are compared exactly, so a table built by repeated
    // multiplication would fail here.
    const Case cases[] = {
        {69, 432.0}, {81, 864.0}, {57, 216.0}, {93, 1728.0}, {45, 108.0}, {0, KEY_0_HZ}, {1, KEY_1_HZ},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.hz[c.key], c.hz) << "key " << c.key;
    }
}

TEST(TuningTable, StandardTableRisesOneSemitonePerKey) {
    const TuningTable t = TuningTable::standard();
    for (std::size_t n = 1; n < KEY_COUNT; ++n) {
        EXPECT_NEAR(t.hz[n] / t.hz[n - 1], SEMITONE, 1e-14) << "key " << n;
    }
}

// With nothing given, keys 0 and 1 come from the standard table and the other keys are multiplied
// up from them. The result is therefore only close to the standard table, within one part in 1e13.
TEST(TuningTable, EmptyTableContinuesFromStandardFirstTwoKeys) {
    auto t = read("[]");
    ASSERT_TRUE(t) << t.error();
    const TuningTable standard = TuningTable::standard();
    EXPECT_EQ(t->hz[0], KEY_0_HZ);
    EXPECT_EQ(t->hz[1], KEY_1_HZ);
    for (std::size_t n = 0; n < KEY_COUNT; ++n) {
        EXPECT_LE(std::fabs(t->hz[n] - standard.hz[n]), 1e-13 * standard.hz[n]) << "key " << n;
    }
    // Continuing by ratios drifts off the exact octave.
    EXPECT_EQ(t->hz[69], 431.9999999999916);
    // Guards the difference between the two constructions: returning the standard table for an
    // empty list would satisfy the tolerance above but fail here.
    EXPECT_NE(t->hz[69], 432.0);
}

TEST(TuningTable, OneNumberContinuesWithStandardKeyOne) {
    auto t = read("[440.0]");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->hz[0], 440.0);
    EXPECT_EQ(t->hz[1], KEY_1_HZ);
    for (std::size_t n = 2; n < KEY_COUNT; ++n) {
        // Exact equality means the reader has to divide first and then multiply, as continue_from
        // does; an algebraically equal form may round differently.
        EXPECT_EQ(t->hz[n], continue_from(t->hz[n - 2], t->hz[n - 1])) << "key " << n;
    }
    // The falling step keeps falling: 8.5 / 440 per key.
    EXPECT_LT(t->hz[2], t->hz[1]);
    // This form squares before dividing, so it can round differently from the reader and needs a
    // tolerance.
    EXPECT_NEAR(t->hz[2], KEY_1_HZ * KEY_1_HZ / 440.0, 1e-15);
}

// The step comes from the last two given numbers only: 300 / 200 is 1.5, giving 450 and then 675.
// The earlier step of 2 has no influence.
TEST(TuningTable, ShortTableContinuesWithItsLastStep) {
    auto t = read("[100, 200.0, 300]");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->hz[0], 100.0);
    EXPECT_EQ(t->hz[1], 200.0);
    EXPECT_EQ(t->hz[2], 300.0);
    EXPECT_EQ(t->hz[3], 450.0);
    EXPECT_EQ(t->hz[4], 675.0);
    for (std::size_t n = 3; n < KEY_COUNT; ++n) {
        EXPECT_EQ(t->hz[n], continue_from(t->hz[n - 2], t->hz[n - 1])) << "key " << n;
    }
}

// Entries no key can sound at (0 and below, above 100 kHz) are read as
// missing: keys 0 and 1 take the standard entries, later keys continue.
TEST(TuningTable, UnusableEntriesAreReadAsMissing) {
    struct Case {
        std::string json;
        double key_0;
        double key_1;
    };
    // The pairs put an unusable number at key 0 or key 1 in turn, with 100000.5 just past the
    // upper limit. In the full lists no entry is usable, so they must behave like an empty list
    // although 128 numbers are present.
    const std::vector<Case> cases{
        {"[1.0, 0.0]", 1.0, KEY_1_HZ},
        {"[0.0, 1.0]", KEY_0_HZ, 1.0},
        {"[-2.0, 4.0]", KEY_0_HZ, 4.0},
        {"[2.0, -1e308]", 2.0, KEY_1_HZ},
        {"[440, 100000.5]", 440.0, KEY_1_HZ},
        {numbers_text(128, 0.0, 0.0), KEY_0_HZ, KEY_1_HZ},
        {numbers_text(128, 1e308, 0.0), KEY_0_HZ, KEY_1_HZ},
        {numbers_text(128, -1e308, 0.0), KEY_0_HZ, KEY_1_HZ},
    };
    for (const Case& c : cases) {
        auto t = read(c.json);
        ASSERT_TRUE(t) << c.json << ": " << t.error();
        EXPECT_EQ(t->hz[0], c.key_0) << c.json;
        EXPECT_EQ(t->hz[1], c.key_1) << c.json;
        for (std::size_t n = 2; n < KEY_COUNT; ++n) {
            ASSERT_EQ(t->hz[n], continue_from(t->hz[n - 2], t->hz[n - 1])) << c.json << " key " << n;
            ASSERT_TRUE(is_physical_hz(t->hz[n])) << c.json << " key " << n;
        }
    }
    // A whole table of zeros plays the standard one, to rounding.
    const TuningTable standard = TuningTable::standard();
    auto zeros = read(numbers_text(128, 0.0, 0.0));
    ASSERT_TRUE(zeros) << zeros.error();
    for (std::size_t n = 0; n < KEY_COUNT; ++n) EXPECT_NEAR(zeros->hz[n] / standard.hz[n], 1.0, 1e-12) << n;
}

TEST(TuningTable, FallingStepIsFloored) {
    auto t = read("[1.0, 1e-10]");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->hz[2], 1e-10 * 1e-9);
}

TEST(TuningTable, KeepsOnlyTheFirst128Numbers) {
    // The values run from 1 to 130, so key 127 must be 128, and 129 and 130 must leave no trace.
    auto t = read(numbers_text(130, 1.0, 1.0));
    ASSERT_TRUE(t) << t.error();
    for (std::size_t n = 0; n < KEY_COUNT; ++n) {
        EXPECT_EQ(t->hz[n], static_cast<double>(n + 1)) << "key " << n;
    }
}

TEST(TuningTable, IgnoredTailMustStillBeNumbers) {
    std::string text = numbers_text(129, 1.0, 1.0);
    // Replaces everything after the last comma, closing bracket included, which is why the new
    // text brings its own bracket. The string lands at index 128, the first position past the
    // table.
    text.replace(text.rfind(',') + 1, std::string::npos, "\"x\"]");
    auto t = read(text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "invalid type: string \"x\", expected f64");
}

TEST(TuningTable, FullTableIsTakenAsGiven) {
    auto t = read(numbers_text(128, 50.0, 0.5));
    ASSERT_TRUE(t) << t.error();
    for (std::size_t n = 0; n < KEY_COUNT; ++n) {
        EXPECT_EQ(t->hz[n], 50.0 + 0.5 * static_cast<double>(n)) << "key " << n;
    }
}

// A null differs from an unusable number at later keys: key 2 takes its standard entry, about
// 9.01, where continuing from keys 0 and 1 would give about 12.46. Key 4 then continues from that
// filled value, 20 * 20 / 9.01, or about 44.4.
TEST(TuningTable, NullEntryTakesTheStandardEntryForItsKey) {
    auto t = read("[null, 10.0, null, 20.0]");
    ASSERT_TRUE(t) << t.error();
    const TuningTable standard = TuningTable::standard();
    EXPECT_EQ(t->hz[0], standard.hz[0]);
    EXPECT_EQ(t->hz[1], 10.0);
    EXPECT_EQ(t->hz[2], standard.hz[2]);
    EXPECT_EQ(t->hz[3], 20.0);
    EXPECT_EQ(t->hz[4], continue_from(standard.hz[2], 20.0));

    std::string full = numbers_text(128, 1.0, 1.0);
    // Turns the 128th number into null, so the last key is covered without shortening the list.
    full.replace(full.rfind(',') + 1, std::string::npos, "null]");
    auto last = read(full);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->hz[127], standard.hz[127]);
}

TEST(TuningTable, RefusesNonNumbers) {
    struct Case {
        const char* json;
        const char* error;
    };
    // The first three cases fail on an entry, so the message expects f64; the rest fail on the
    // outer value, so it expects a sequence. A null is accepted as an entry but not as the whole
    // table.
    const Case cases[] = {
        {R"([440.0, "x"])", "invalid type: string \"x\", expected f64"},
        {"[true]", "invalid type: boolean `true`, expected f64"},
        {"[[1.0]]", "invalid type: sequence, expected f64"},
        {R"({"0":440.0})", "invalid type: map, expected a sequence"},
        {"440.0", "invalid type: floating point `440.0`, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
    };
    for (const Case& c : cases) {
        auto t = read(c.json);
        ASSERT_FALSE(t) << c.json;
        EXPECT_EQ(t.error(), c.error) << c.json;
    }
}

TEST(TuningTable, WritesExactly128Numbers) {
    const TuningTable standard = TuningTable::standard();
    const std::string text = record::to_json(standard, record::Style::Compact);
    // The opening bracket, two numbers of 17 characters and a comma after each make 37 characters.
    EXPECT_EQ(text.substr(0, 37), "[8.027148026268367,8.504467086790392,");
    EXPECT_EQ(text.back(), ']');
    auto parsed = record::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->kind, record::Value::Kind::Array);
    ASSERT_EQ(parsed->items.size(), KEY_COUNT);
    for (const record::Value& item : parsed->items) {
        // Whole values must keep their decimal point, as in 432.0, or they would not parse back as
        // Float.
        EXPECT_EQ(item.kind, record::Value::Kind::Float);
    }
    EXPECT_EQ(parsed->items[69].text, "432.0");
    EXPECT_EQ(parsed->items[81].text, "864.0");

    auto back = record::from_json<TuningTable>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, standard);
}

TEST(TuningTable, NonFiniteEntryIsWrittenAsNullAndReadsAsStandard) {
    TuningTable t = TuningTable::standard();
    // JSON has no spelling for NaN or infinity, so both become null and come back as the standard
    // entries for keys 5 and 6. The ordinary change at key 7 shows that finite edits survive the
    // same trip.
    t.hz[5] = std::numeric_limits<double>::quiet_NaN();
    t.hz[6] = std::numeric_limits<double>::infinity();
    t.hz[7] = 1234.5;
    const std::string text = record::to_json(t, record::Style::Compact);
    auto parsed = record::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->items.size(), KEY_COUNT);
    EXPECT_TRUE(parsed->items[5].is_null());
    EXPECT_TRUE(parsed->items[6].is_null());

    auto back = record::from_json<TuningTable>(text);
    ASSERT_TRUE(back) << back.error();
    TuningTable expected = TuningTable::standard();
    expected.hz[7] = 1234.5;
    EXPECT_EQ(*back, expected);
}

TEST(TuningTable, PrettyFormHasOneNumberPerLine) {
    const std::string text = record::to_json(TuningTable::standard(), record::Style::Pretty);
    // One line break follows the opening bracket and one follows each number, making 129, with
    // none after the closing bracket.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(KEY_COUNT) + 1);
    EXPECT_EQ(text.substr(0, 22), "[\n  8.027148026268367,");
}

// A short table steep enough to run past the largest double continues only
// while it stays finite; from there each key holds the one before it.
TEST(TuningTable, SteepShortTablesHoldAtTheHighestKey) {
    struct Case {
        const char* text;
        std::size_t first_held;  // the first key that holds its predecessor
    };
    // [1, 2] doubles up to 65536 Hz (key 16); 1e10 is no entry, so [1, 1e10]
    // climbs from 1 by the standard key 1 and holds from key 6.
    for (const Case& c : {Case{"[1,2]", 17}, Case{"[1,1e10]", 6}, Case{"[1e300,1e308]", 128}, Case{"[1e-10,8]", 2}}) {
        auto t = read(c.text);
        ASSERT_TRUE(t) << c.text;
        for (std::size_t n = 0; n < KEY_COUNT; ++n) ASSERT_TRUE(is_physical_hz(t->hz[n])) << c.text << " key " << n;
        // Empty for [1e-10,8], whose next step would already pass 100 kHz, so key 2 holds 8.
        for (std::size_t n = 2; n < c.first_held; ++n) EXPECT_GT(t->hz[n], t->hz[n - 1]) << c.text << " key " << n;
        // Empty for [1e300,1e308]: both numbers are unusable, and the standard keys that replace
        // them climb only to about 12.3 kHz at key 127, so no key is held.
        for (std::size_t n = c.first_held; n < KEY_COUNT; ++n) EXPECT_EQ(t->hz[n], t->hz[n - 1]) << c.text << " key " << n;
    }
}

}  // namespace
}  // namespace audio::state
