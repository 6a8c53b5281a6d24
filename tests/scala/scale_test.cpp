// Scala scales: reading .scl text, realising a scale over the keys, writing
// it back, and loading files.
#include "scala/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scala_printers.h"

namespace scala {
namespace {

namespace fs = std::filesystem;

const fs::path DATA = fs::path(TSL2_TEST_DATA) / "scala";

// Relative closeness for frequencies computed along different routes.
bool near(double actual, double expected, double rel) {
    return std::fabs(actual - expected) <= rel * std::fabs(expected);
}

struct ReadCase {
    const char* name;
    std::string text;
    std::string want_name;
    std::string want_description;
    std::vector<Degree> want_degrees;
};

TEST(ScalaReading, FollowsTheLineRules) {
    const ReadCase cases[] = {
        {"plain", "Pair\n2\n3/2\n2/1\n", "Pair", "Pair", {Ratio{3, 2}, Ratio{2, 1}}},
        {"comments before the description", "! a.scl\n!\n!x\nDesc\n1\n2/1\n", "Desc", "Desc", {Ratio{2, 1}}},
        {"blank description takes the fallback", "! a.scl\n\n1\n2/1\n", "fallback", "", {Ratio{2, 1}}},
        {"white space only description is blank", "   \t\n1\n2/1\n", "fallback", "", {Ratio{2, 1}}},
        {"description trimmed", "  Two words \t\n1\n2/1\n", "Two words", "Two words", {Ratio{2, 1}}},
        {"comment after the count", "D\n12 ! twelve\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n"
                                    "900.0\n1000.0\n1100.0\n2/1\n",
         "D", "D",
         {Cents{100}, Cents{200}, Cents{300}, Cents{400}, Cents{500}, Cents{600}, Cents{700}, Cents{800},
          Cents{900}, Cents{1000}, Cents{1100}, Ratio{2, 1}}},
        {"text after a value", "D\n3\n701.955 fifth\n3/2 also a fifth\n2 octave\n", "D", "D",
         {Cents{701.955}, Ratio{3, 2}, Ratio{2, 1}}},
        {"plus signs", "D\n+3\n+3/+2\n+4\n+100.5\n", "D", "D", {Ratio{3, 2}, Ratio{4, 1}, Cents{100.5}}},
        {"cents forms", "D\n7\n-50.0\n1.\n.5\n1.5e2\n2.5E+1\n-.25e-1\n0.0\n", "D", "D",
         {Cents{-50}, Cents{1}, Cents{0.5}, Cents{150}, Cents{25}, Cents{-0.025}, Cents{0}}},
        {"zero denominator is kept as read", "D\n1\n2/0\n", "D", "D", {Ratio{2, 0}}},
        {"largest numbers", "D\n1\n18446744073709551615/18446744073709551615\n", "D", "D",
         {Ratio{18446744073709551615u, 18446744073709551615u}}},
        {"DOS line ends", "! c\r\nD\r\n 2\r\n 3/2\r\n 2/1\r\n", "D", "D", {Ratio{3, 2}, Ratio{2, 1}}},
        {"no final line end", "D\n1\n2/1", "D", "D", {Ratio{2, 1}}},
        {"blank lines and comments between degrees", "D\n2\n\n! c\n  \n3/2\n!\n\n2/1\n", "D", "D",
         {Ratio{3, 2}, Ratio{2, 1}}},
        {"tab and no-break space separate tokens", "D\n2\t!c\n\xC2\xA0""3/2\xC2\xA0x\n2/1\tx\n", "D", "D",
         {Ratio{3, 2}, Ratio{2, 1}}},
        {"lines after the counted degrees are ignored", "D\n1\n2/1\nnot a degree\n-3/2\n", "D", "D",
         {Ratio{2, 1}}},
        {"count of zero", "D\n0\n", "D", "D", {}},
        {"count of zero ignores what follows", "D\n0\ngarbage\n", "D", "D", {}},
        {"byte order mark before the first line", "\xEF\xBB\xBF! c\nD\n1\n2/1\n", "D", "D", {Ratio{2, 1}}},
        {"description that is not ASCII", "Sl\xC3\xA9ndro \xE2\x80\x94 five\n1\n2/1\n", "Sl\xC3\xA9ndro \xE2\x80\x94 five",
         "Sl\xC3\xA9ndro \xE2\x80\x94 five", {Ratio{2, 1}}},
    };
    for (const ReadCase& c : cases) {
        auto scale = parse_scl(c.text, "fallback");
        ASSERT_TRUE(scale) << c.name << ": " << scale.error();
        EXPECT_EQ(scale->name, c.want_name) << c.name;
        EXPECT_EQ(scale->description, c.want_description) << c.name;
        EXPECT_EQ(scale->degrees, c.want_degrees) << c.name;
    }
}

struct ErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

TEST(ScalaReading, RefusesBrokenTextWithItsError) {
    const std::string long_token(1000, '7');
    const ErrorCase cases[] = {
        {"empty text", "", "empty .scl file"},
        {"only comments", "! a\n!\n! b\n", "empty .scl file"},
        {"no count line", "Desc\n", "missing degree count"},
        {"only comments after the description", "Desc\n! c\n!\n", "missing degree count"},
        {"blank line before the count", "Desc\n\n12\n", "degree count is not a number"},
        {"count is a word", "Desc\ntwelve\n", "degree count is not a number"},
        {"count is a lone sign", "Desc\n+\n", "degree count is not a number"},
        {"count is negative", "Desc\n-3\n", "degree count is not a number"},
        {"count has a point", "Desc\n3.0\n", "degree count is not a number"},
        {"count with a comment glued on", "Desc\n12!\n", "degree count is not a number"},
        {"count overflows 64 bits", "Desc\n18446744073709551616\n", "degree count is not a number"},
        {"cents with two points", "D\n1\n1.2.3\n", "bad cents value: 1.2.3"},
        {"cents with an empty exponent", "D\n1\n1.5e\n", "bad cents value: 1.5e"},
        {"a lone point", "D\n1\n.\n", "bad cents value: ."},
        {"cents spelled as infinity", "D\n1\ninf.0\n", "bad cents value: inf.0"},
        {"cents with a ratio", "D\n1\n1.5/2\n", "bad cents value: 1.5/2"},
        {"exponent without a point", "D\n1\n1e3\n", "bad value: 1e3"},
        {"negative ratio", "D\n1\n-3/2\n", "bad ratio: -3/2"},
        {"empty denominator", "D\n1\n3/\n", "bad ratio: 3/"},
        {"empty numerator", "D\n1\n/2\n", "bad ratio: /2"},
        {"lone sign in a ratio", "D\n1\n+/2\n", "bad ratio: +/2"},
        {"two slashes", "D\n1\n3/2/1\n", "bad ratio: 3/2/1"},
        {"ratio overflows 64 bits", "D\n1\n18446744073709551616/1\n", "bad ratio: 18446744073709551616/1"},
        {"negative integer", "D\n1\n-2\n", "bad value: -2"},
        {"word", "D\n1\nfifth\n", "bad value: fifth"},
        {"too few degrees", "D\n12\n1/1\n2/1\n3/1\n4/1\n5/1\n6/1\n7/1\n8/1\n9/1\n10/1\n11/1\n",
         "expected 12 degrees, found 11"},
        {"largest count", "D\n18446744073709551615\n2/1\n", "too many degrees (more than 65536)"},
        {"one past the limit", "D\n65537\n2/1\n", "too many degrees (more than 65536)"},
        {"count with no degrees", "D\n3\n! c\n\n", "expected 3 degrees, found 0"},
        {"zero ratio", "D\n2\n0/1\n2/1\n", "zero ratio: 0/1"},
        {"zero period", "D\n2\n3/2\n0/5\n", "zero ratio: 0/5"},
        {"zero over zero", "D\n1\n0/0\n", "zero ratio: 0/0"},
        {"zero integer", "D\n1\n+0\n", "zero ratio: +0"},
        {"cents beyond the range of a frequency", "D\n1\n2000000.0\n", "cents value out of range: 2000000.0"},
        {"cents overflowing a double", "D\n1\n1.0e400\n", "cents value out of range: 1.0e400"},
        {"invalid UTF-8", "D\xFF\n1\n2/1\n", "not valid UTF-8 text"},
        {"UTF-8 surrogate", "D\xED\xA0\x80\n1\n2/1\n", "not valid UTF-8 text"},
        {"overlong UTF-8", "D\xC0\xAF\n1\n2/1\n", "not valid UTF-8 text"},
        {"long token is cut in the message", "D\n1\n" + long_token + "\n",
         "bad value: " + std::string(48, '7') + "\xE2\x80\xA6"},
    };
    for (const ErrorCase& c : cases) {
        auto scale = parse_scl(c.text, "fallback");
        ASSERT_FALSE(scale) << c.name;
        EXPECT_EQ(scale.error(), c.error) << c.name;
    }
}

TEST(ScalaReading, TinyCentsUnderflowToZero) {
    auto scale = parse_scl("D\n1\n1.0e-400\n", "");
    ASSERT_TRUE(scale) << scale.error();
    EXPECT_EQ(scale->degrees, std::vector<Degree>{Cents{0.0}});
}

TEST(ScalaReading, CutTokenKeepsWholeCharacters) {
    // 47 ASCII bytes, then a two-byte character across the cut at byte 48.
    const std::string token = std::string(47, 'x') + "\xC3\xA9" + "yyyy";
    auto scale = parse_scl("D\n1\n" + token + "\n", "");
    ASSERT_FALSE(scale);
    EXPECT_EQ(scale.error(), "bad value: " + std::string(47, 'x') + "\xE2\x80\xA6");
}

TEST(ScaleRealisation, RepeatsEveryPeriodAroundTheRoot) {
    Scale twelve;
    for (int k = 1; k <= 11; ++k) twelve.degrees.push_back(Cents{100.0 * k});
    twelve.degrees.push_back(Ratio{2, 1});
    const auto octave = twelve.to_tuning_table(60, 261.0);
    EXPECT_DOUBLE_EQ(octave.hz[60], 261.0);
    EXPECT_DOUBLE_EQ(octave.hz[72], 522.0);
    EXPECT_DOUBLE_EQ(octave.hz[48], 130.5);

    twelve.degrees.back() = Ratio{3, 1};
    const auto tritave = twelve.to_tuning_table(60, 261.0);
    EXPECT_DOUBLE_EQ(tritave.hz[72], 783.0);
    EXPECT_DOUBLE_EQ(tritave.hz[48], 87.0);
    EXPECT_DOUBLE_EQ(tritave.hz[61], 261.0 * std::exp2(100.0 / 1200.0));
    EXPECT_DOUBLE_EQ(tritave.hz[59], 261.0 / 3.0 * std::exp2(1100.0 / 1200.0));
}

TEST(ScaleRealisation, NoDegreesMeansOctavesOnEveryKey) {
    const auto table = Scale{}.to_tuning_table(64, 100.0);
    for (int k = 0; k < 128; ++k) {
        EXPECT_DOUBLE_EQ(table.hz[k], 100.0 * std::exp2(k - 64)) << "key " << k;
    }
}

TEST(ScaleRealisation, ZeroDenominatorCountsAsOne) {
    Scale s;
    s.degrees = {Ratio{3, 0}, Ratio{2, 0}};
    const auto table = s.to_tuning_table(0, 10.0);
    EXPECT_DOUBLE_EQ(table.hz[0], 10.0);
    EXPECT_DOUBLE_EQ(table.hz[1], 30.0);
    EXPECT_DOUBLE_EQ(table.hz[2], 20.0);
    EXPECT_DOUBLE_EQ(table.hz[3], 60.0);
}

TEST(ScaleRealisation, RootAtTheTopWrapsEveryKeyBelow) {
    Scale s;
    s.degrees = {Ratio{5, 4}, Ratio{3, 2}, Ratio{2, 1}};
    const auto table = s.to_tuning_table(127, 1000.0);
    EXPECT_DOUBLE_EQ(table.hz[127], 1000.0);
    EXPECT_DOUBLE_EQ(table.hz[126], 750.0);  // 3/2 of the period below
    EXPECT_DOUBLE_EQ(table.hz[125], 625.0);
    EXPECT_DOUBLE_EQ(table.hz[124], 500.0);
    EXPECT_DOUBLE_EQ(table.hz[1], 1000.0 * std::exp2(-42));  // 1 - 127 = -42 * 3
    EXPECT_DOUBLE_EQ(table.hz[2], 1000.0 * 1.25 * std::exp2(-42));
}

// Hand-written files in the styles of public archives, each with frequencies
// worked out from its intervals.
TEST(ScalaFiles, EqualDivisionsGiveTheirSteps) {
    struct Edo {
        const char* file;
        int divisions;
        std::uint8_t root;
        double root_hz;
        double rel;  // the file's cents have five decimals
    };
    const Edo cases[] = {{"12-tet.scl", 12, 69, 440.0, 1e-12}, {"31-edo.scl", 31, 60, 261.6255653, 1e-8}};
    for (const Edo& c : cases) {
        auto scale = load_scl(DATA / c.file);
        ASSERT_TRUE(scale) << c.file << ": " << scale.error();
        ASSERT_EQ(scale->degrees.size(), static_cast<std::size_t>(c.divisions)) << c.file;
        const auto table = scale->to_tuning_table(c.root, c.root_hz);
        for (int k = 0; k < 128; ++k) {
            const double want = c.root_hz * std::exp2(static_cast<double>(k - c.root) / c.divisions);
            EXPECT_TRUE(near(table.hz[k], want, c.rel)) << c.file << " key " << k << ": " << table.hz[k];
        }
    }
}

TEST(ScalaFiles, RatioScalesGiveJustFrequencies) {
    struct Key {
        int key;
        double hz;
    };
    struct FileCase {
        const char* file;
        const char* name;
        std::uint8_t root;
        double root_hz;
        std::vector<Key> keys;
    };
    const FileCase cases[] = {
        {"just-12.scl", "5-limit just intonation, major mode", 60, 264.0,
         {{60, 264.0}, {61, 281.6}, {62, 297.0}, {64, 330.0}, {65, 352.0}, {66, 371.25}, {67, 396.0},
          {69, 440.0}, {71, 495.0}, {72, 528.0}, {48, 132.0}, {43, 99.0}, {127, 12672.0}, {0, 8.25}}},
        {"tritave-13.scl", "13-step just scale of the tritave", 60, 220.0,
         {{60, 220.0}, {61, 237.6}, {66, 220.0 * 5 / 3}, {72, 220.0 * 25 / 9}, {73, 660.0}, {86, 1980.0},
          {47, 220.0 / 3}, {59, 220.0 * 25 / 27}, {127, 220.0 * 25 / 21 * 243}, {0, 16500.0 / 11907.0}}},
        // Degrees out of pitch order sound in file order.
        {"non-monotonic.scl", "non-monotonic", 69, 440.0,
         {{69, 440.0}, {70, 660.0}, {71, 550.0}, {72, 440.0 * std::exp2(1.0 / 6.0)}, {73, 495.0}, {74, 880.0},
          {68, 247.5}, {64, 220.0}, {75, 1320.0}}},
    };
    for (const FileCase& c : cases) {
        auto scale = load_scl(DATA / c.file);
        ASSERT_TRUE(scale) << c.file << ": " << scale.error();
        EXPECT_EQ(scale->name, c.name) << c.file;
        const auto table = scale->to_tuning_table(c.root, c.root_hz);
        for (const Key& k : c.keys) {
            EXPECT_TRUE(near(table.hz[k.key], k.hz, 1e-12))
                << c.file << " key " << k.key << ": " << table.hz[k.key] << " want " << k.hz;
        }
    }
}

TEST(ScalaWriting, LaysOutHeaderCountAndDegrees) {
    Scale s;
    s.name = "Fifths";
    s.description = "not written";
    s.degrees = {Ratio{3, 2}, Cents{701.955}, Cents{-50.0}, Cents{0.000004}, Ratio{2, 1}};
    EXPECT_EQ(write_scl(s),
              "! Exported by Tesselune V2 (Orvenmark)\n"
              "!\n"
              "Fifths\n"
              " 5\n"
              "!\n"
              " 3/2\n"
              " 701.95500\n"
              " -50.00000\n"
              " 0.00000\n"
              " 2/1\n");
    EXPECT_EQ(write_scl(Scale{"Empty", "", {}}),
              "! Exported by Tesselune V2 (Orvenmark)\n!\nEmpty\n 0\n!\n");
}

TEST(ScalaWriting, ReadsBackAsTheSameScale) {
    const Scale scales[] = {
        {"Just", "Just", {Ratio{9, 8}, Ratio{5, 4}, Ratio{18446744073709551615u, 3}, Ratio{2, 1}}},
        {"Cents", "Cents", {Cents{-1200.5}, Cents{0.0}, Cents{123456.78901}, Cents{1200.0}}},
        {"Sl\xC3\xA9ndro \xE2\x80\x94 \"five\" ; [x] = y", "Sl\xC3\xA9ndro \xE2\x80\x94 \"five\" ; [x] = y",
         {Ratio{8, 7}, Ratio{2, 1}}},
        {"In ! the middle", "In ! the middle", {}},
    };
    for (const Scale& s : scales) {
        auto back = parse_scl(write_scl(s), "fallback");
        ASSERT_TRUE(back) << s.name << ": " << back.error();
        EXPECT_EQ(*back, s) << s.name;
    }
}

TEST(ScalaWriting, MakesUnsafeNamesSafeForTheDescriptionLine) {
    struct NameCase {
        const char* why;
        std::string name;
        std::string read_back;
    };
    const NameCase cases[] = {
        {"would start a comment", "!Loud", "_!Loud"},
        {"would start a comment after spaces", "  ! x", "_! x"},
        {"line break", "two\nlines", "two lines"},
        {"carriage return and tab", "a\rb\tc", "a b c"},
        {"surrounding white space", " \t padded \xE3\x80\x80", "padded"},
        {"invalid UTF-8", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const NameCase& c : cases) {
        const Scale s{c.name, "", {Ratio{3, 2}, Ratio{2, 1}}};
        auto back = parse_scl(write_scl(s), "fallback");
        ASSERT_TRUE(back) << c.why << ": " << back.error();
        EXPECT_EQ(back->name, c.read_back) << c.why;
        EXPECT_EQ(back->degrees, s.degrees) << c.why;
        // The safe form is stable.
        auto again = parse_scl(write_scl(*back), "fallback");
        ASSERT_TRUE(again) << c.why;
        EXPECT_EQ(again->name, c.read_back) << c.why;
    }
}

TEST(ScalaWriting, CentsKeepFiveDecimals) {
    const Scale s{"C", "C", {Cents{701.9550008654}, Cents{-0.123456}, Ratio{2, 1}}};
    auto back = parse_scl(write_scl(s), "");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->degrees, (std::vector<Degree>{Cents{701.95500}, Cents{-0.12346}, Ratio{2, 1}}));
}

TEST(ScalaFiles, BlankDescriptionTakesTheFileStem) {
    auto scale = load_scl(DATA / "non-monotonic.scl");
    ASSERT_TRUE(scale) << scale.error();
    EXPECT_EQ(scale->name, "non-monotonic");
    EXPECT_EQ(scale->description, "");
    // Control characters alone name nothing a list can show either.
    auto hidden = parse_scl("! x\n\x01\x02\x1b \x7f\n1\n2/1\n", "stem");
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_EQ(hidden->name, "stem");
    EXPECT_EQ(hidden->description, "\x01\x02\x1b \x7f");
}

TEST(ScalaFiles, UnreadablePathsGiveTheSystemText) {
    auto missing = load_scl(DATA / "no-such-file.scl");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto folder = load_scl(DATA);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(DegreeValues, RatiosAndCentsMeetAtTheSamePitch) {
    EXPECT_DOUBLE_EQ(frequency_ratio(Ratio{3, 2}), 1.5);
    EXPECT_DOUBLE_EQ(frequency_ratio(Ratio{2, 0}), 2.0);
    EXPECT_DOUBLE_EQ(frequency_ratio(Cents{1200.0}), 2.0);
    EXPECT_DOUBLE_EQ(frequency_ratio(Cents{-1200.0}), 0.5);
    EXPECT_NEAR(cents_of(Ratio{3, 2}), 701.955000865, 1e-9);
    EXPECT_DOUBLE_EQ(cents_of(Ratio{2, 0}), 1200.0);
    EXPECT_DOUBLE_EQ(cents_of(Cents{-12.5}), -12.5);
}

}  // namespace
}  // namespace scala
