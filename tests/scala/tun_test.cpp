// AnaMark tuning maps: reading the sections and notes, the refused lines,
// the written layout and write-then-read round trips.
#include "scala/tun.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace scala {
namespace {

namespace fs = std::filesystem;
using audio::state::TuningTable;

// Frequency in Hz at 0 cents when a text sets no basefreq. It equals 440 * 2^(-69/12), so 6900
// cents give 440 Hz and the twelve-tone default of a key is 100 times its number.
constexpr double BASE = 8.1757989156437;

// The tolerance is a share of the expected value, so one limit serves 1e-9 Hz as well as 1e300 Hz.
// A NaN on either side makes the comparison false, and the check then fails.
bool near(double actual, double expected, double rel) {
    return std::fabs(actual - expected) <= rel * std::fabs(expected);
}

struct ReadCase {
    const char* name;
    std::string text;
    // "fallback" is the name handed to parse_tun, so it stands here for a text that supplied no
    // usable name.
    std::string want_name;
    double base_hz;
    std::map<int, double> cents;  // keys not listed keep 100 * k
};

TEST(TunReading, TakesNotesFromTheTuningSections) {
    // Once an [Exact Tuning] header has been met, later [Tuning] lines are skipped unchecked,
    // which is why basefreq=x and note y=1 cause no error there. With [Tuning] first, exact notes
    // replace it key by key: key 5 ends at 2 cents while key 7 stays at 1. Indices 128 and 200 are
    // skipped without an error.
    const ReadCase cases[] = {
        {"exact section only", "[Exact Tuning]\nnote 69=6900\n", "fallback", BASE, {{69, 6900}}},
        {"tuning section", "[Tuning]\nnote 0=100\nnote 127=12600.5\n", "fallback", BASE, {{0, 100}, {127, 12600.5}}},
        {"exact overrides tuning", "[Tuning]\nnote 5=1\nnote 7=1\n[Exact Tuning]\nnote 5=2\n", "fallback", BASE,
         {{5, 2}, {7, 1}}},
        {"tuning after exact is ignored, errors included",
         "[Exact Tuning]\nnote 5=2\n[Tuning]\nnote 5=3\nnote 6=4\nbasefreq=100\nbasefreq=x\nnote y=1\n", "fallback",
         BASE, {{5, 2}}},
        {"exact flag stays set across sections", "[Exact Tuning]\n[Info]\n[Tuning]\nnote 5=1\n[exact tuning]\nnote 6=1\n",
         "fallback", BASE, {{6, 1}}},
        {"base frequency", "[Tuning]\nBASEFREQ= 10.5\nnote 0=0\n", "fallback", 10.5, {{0, 0}}},
        {"base frequency after the notes still counts", "[Tuning]\nnote 0=0\nbasefreq=20\n", "fallback", 20.0, {{0, 0}}},
        {"names in any case", "  [ EXACT Tuning ]  \nNote 5=7\nNOTE 6 = 8\n", "fallback", BASE, {{5, 7}, {6, 8}}},
        {"ignored lines",
         "; header\n[Tuning]\n; note 1=5\nnote 2 5\nabc=1\nn=3\nnot=4\nvolume=3\nnote 200=1\nnote 128=1\nnote 3=50\n",
         "fallback", BASE, {{3, 50}}},
        {"index with a sign or without a space", "[Tuning]\nnote+9=1\nnote10=2\nnote   011 =3\n", "fallback", BASE,
         {{9, 1}, {10, 2}, {11, 3}}},
        {"cents forms", "[Tuning]\nnote 1=+1.5\nnote 2=-.5\nnote 3=1e2\nnote 4=7.\n", "fallback", BASE,
         {{1, 1.5}, {2, -0.5}, {3, 100}, {4, 7}}},
        {"name from the info section", "[Info]\nName= \"My map\"\n[Tuning]\nnote 0=0\n", "My map", BASE, {{0, 0}}},
        {"only outer quotes are removed", "[Info]\nname=\"\"a \"b\" = c\"\"\n[Tuning]\nnote 0=0\n", "a \"b\" = c", BASE,
         {{0, 0}}},
        {"empty name", "[Info]\nName=\n[Tuning]\nnote 0=0\n", "fallback", BASE, {{0, 0}}},
        {"name of control characters alone", "[Info]\nName= \"\x01\x1b\x7f\"\n[Tuning]\nnote 0=0\n", "fallback",
         BASE, {{0, 0}}},
        {"name outside the info section is ignored", "[Tuning]\nname=Other\nnote 0=0\n[Misc]\nname=x\n", "fallback",
         BASE, {{0, 0}}},
        {"keys of other sections are ignored", "[Scale Begin]\nnote 5=0\nbasefreq=1\n[Tuning]\nnote 6=1\n", "fallback",
         BASE, {{6, 1}}},
        {"notes before any section are ignored", "note 5=0\n[Tuning]\nnote 6=1\n", "fallback", BASE, {{6, 1}}},
        {"DOS line ends and byte order mark", "\xEF\xBB\xBF[Tuning]\r\nnote 5=3\r\n\r\n", "fallback", BASE, {{5, 3}}},
    };
    for (const ReadCase& c : cases) {
        auto tun = parse_tun(c.text, "fallback");
        // ASSERT leaves the test on a refused text, so the lines below do not read a result that
        // holds no value.
        ASSERT_TRUE(tun) << c.name << ": " << tun.error();
        EXPECT_EQ(tun->name, c.want_name) << c.name;
        // Walking the whole key range also catches lines that had to be ignored. If a skipped
        // "note 5=1" were read after all, key 5 would sit at 1 cent and not at its default of 500.
        for (int k = 0; k < 128; ++k) {
            const auto it = c.cents.find(k);
            const double cents = it == c.cents.end() ? 100.0 * k : it->second;
            // The base applies to default keys too, and to notes that came before the basefreq
            // line. With basefreq=20, key 0 gives 20 Hz and the unlisted key 12 gives 20 *
            // 2^(1200/1200) = 40 Hz.
            const double want = c.base_hz * std::exp2(cents / 1200.0);
            EXPECT_TRUE(near(tun->frequencies.hz[k], want, 1e-12)) << c.name << " key " << k;
        }
    }
}

TEST(TunReading, ExactNote69At6900CentsIs440Hz) {
    auto tun = parse_tun("[Exact Tuning]\nnote 69=6900\n", "");
    ASSERT_TRUE(tun) << tun.error();
    // 6900 cents are 5.75 octaves, and 8.1757989156437 * 2^5.75 is 440.
    EXPECT_NEAR(tun->frequencies.hz[69], 440.0, 1e-9);
    EXPECT_NEAR(tun->frequencies.hz[81], 880.0, 1e-9);  // its own twelve-tone default
}

struct ErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

TEST(TunReading, RefusesBrokenTextWithItsError) {
    // The three escaped bytes are an em dash in UTF-8, spelled out so that the expected bytes do
    // not depend on the encoding of the source file.
    const std::string no_notes = "no `note N=cents` lines found \xE2\x80\x94 not a .tun file?";
    // Finite input is refused too when its result leaves the range of a double. With
    // basefreq=1e306 the default of key 127 is 1e306 * 2^(12700/1200), about 1.5e309, which
    // overflows. 2000000 cents mean a factor of 2^1666, and -2000000 cents underflow to 0 Hz.
    // Messages quote the key in lower case, so NOTE X comes back as note x.
    const ErrorCase cases[] = {
        {"empty text", "", no_notes},
        {"section without notes", "[Tuning]\n; nothing\n", no_notes},
        {"notes in the info section", "[Info]\nnote 5=1\n", no_notes},
        {"notes outside sections", "note 5=1\n", no_notes},
        {"only ignored indices", "[Tuning]\nnote 200=1\n", no_notes},
        {"base frequency is a word", "[Tuning]\nbasefreq=abc\n", "bad basefreq: abc"},
        {"base frequency of zero", "[Tuning]\nbasefreq = 0\nnote 0=0\n", "bad basefreq: 0"},
        {"negative base frequency", "[Tuning]\nbasefreq=-440\n", "bad basefreq: -440"},
        {"infinite base frequency", "[Tuning]\nbasefreq=inf\n", "bad basefreq: inf"},
        {"base frequency beyond a double", "[Tuning]\nbasefreq=1e400\n", "bad basefreq: 1e400"},
        {"base frequency that overflows a default key", "[Tuning]\nbasefreq=1e306\nnote 0=0\n", "bad basefreq: 1e306"},
        {"note index is a word", "[Tuning]\nnote x=1\n", "bad note index: note x"},
        {"note index is lower-cased in the text", "[Tuning]\nNOTE X=1\n", "bad note index: note x"},
        {"note without an index", "[Tuning]\nnote=1\n", "bad note index: note"},
        {"negative note index", "[Exact Tuning]\nnote -1=1\n", "bad note index: note -1"},
        {"note index overflows", "[Tuning]\nnote 99999999999999999999=1\n", "bad note index: note 99999999999999999999"},
        {"cents are a word", "[Tuning]\nNote 5=abc\n", "bad cents for note 5: abc"},
        {"cents are empty", "[Tuning]\nnote 5=\n", "bad cents for note 5: "},
        {"cents with a comment", "[Tuning]\nnote 5=100 ; c\n", "bad cents for note 5: 100 ; c"},
        {"cents are not a number", "[Tuning]\nnote 5=nan\n", "bad cents for note 5: nan"},
        {"cents beyond a double", "[Tuning]\nnote 5=1e400\n", "bad cents for note 5: 1e400"},
        {"cents beyond the range of a frequency", "[Tuning]\nnote 5=2000000\n", "bad cents for note 5: 2000000"},
        {"cents that reach 0 Hz", "[Tuning]\nnote 6=-2000000\n", "bad cents for note 6: -2000000"},
        {"invalid UTF-8", "[Tuning]\nnote 5=1 \xFE\n", "not valid UTF-8 text"},
    };
    for (const ErrorCase& c : cases) {
        auto tun = parse_tun(c.text, "fallback");
        ASSERT_FALSE(tun) << c.name;
        EXPECT_EQ(tun.error(), c.error) << c.name;
    }
}

TuningTable twelve_tone_440() {
    TuningTable t;
    // Dividing by 12.0 keeps the fraction of an octave; with an integer 12, twelve neighbouring
    // keys would share one pitch. Key 69 gives 440 Hz and key 0 gives BASE.
    for (int k = 0; k < 128; ++k) t.hz[k] = 440.0 * std::exp2((k - 69) / 12.0);
    return t;
}

TEST(TunWriting, LaysOutHeaderInfoAndBothTuningSections) {
    const std::string text = write_tun("Twelve", twelve_tone_440());
    const std::string header =
        "; AnaMark tuning map\n"
        "; Written by Tesselune V2 (Orvenmark)\n"
        ";\n"
        "[Scale Begin]\n"
        "Format= \"AnaMark-TUN\"\n"
        "FormatVersion= 200\n"
        "FormatSpecs= \"http://www.mark-henning.de/eternity/tuningspecs.html\"\n"
        "\n"
        "[Info]\n"
        "Name= \"Twelve\"\n"
        "\n"
        "[Tuning]\n"
        "note 0=0\n"
        "note 1=100\n";
    // The prefix is compared byte for byte, so section order, blank lines and the space after
    // "Name=" are part of the format that must stay.
    EXPECT_EQ(text.substr(0, header.size()), header);
    EXPECT_NE(text.find("\nnote 69=6900\nnote 70=7000\n"), std::string::npos);
    // The whole-cent section comes before the exact one. A reader that knows both then ends with
    // the finer values, as parse_tun does.
    EXPECT_NE(text.find("\nnote 127=12700\n\n[Exact Tuning]\n"), std::string::npos);
    EXPECT_NE(text.find("\nnote 69=6900.000000\nnote 70=7000.000000\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nnote 127=12700.000000\n\n[Scale End]\n"));
    // The count rules out extra or lost lines: 12 up to and including [Tuning], 128 notes, a blank
    // line and the [Exact Tuning] header, 128 notes again, then a blank line and [Scale End], 272
    // in all.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 272);
}

TEST(TunWriting, RoundsWholeCentsAwayFromZeroAndKeepsSixDecimals) {
    TuningTable t = twelve_tone_440();
    t.hz[1] = BASE * std::exp2(49.6 / 1200.0);
    t.hz[2] = BASE * std::exp2(-49.6 / 1200.0);
    // -0.4 cents must appear as 0 in the whole-cent section, without a minus sign, yet keep its
    // sign and decimals in the exact section.
    t.hz[3] = BASE * std::exp2(-0.4 / 1200.0);
    t.hz[4] = BASE * std::exp2(1234.5678904 / 1200.0);
    const std::string text = write_tun("", t);
    // The line break on both sides forces a match of a whole line. "note 1=50" can therefore come
    // only from the whole-cent section and "note 1=49.600000" only from the exact one.
    for (const char* line : {"\nnote 1=50\n", "\nnote 2=-50\n", "\nnote 3=0\n", "\nnote 4=1235\n",
                             "\nnote 1=49.600000\n", "\nnote 2=-49.600000\n", "\nnote 3=-0.400000\n",
                             "\nnote 4=1234.567890\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(TunWriting, ReadsBackEveryKeyWithinTheWrittenPrecision) {
    std::mt19937_64 rng(9);
    // The exponents span about 0.001 Hz to 131072 Hz, so the written cents run from roughly -15600
    // to 16800, far outside the usual 0 to 12700.
    std::uniform_real_distribution<double> octaves(-10.0, 17.0);
    TuningTable wide;
    for (double& hz : wide.hz) hz = std::exp2(octaves(rng));
    TuningTable extremes;
    // 1e-9 and 1e300 are the values that unusable and huge frequencies turn into when written, so
    // the limits themselves must survive a round trip.
    for (int k = 0; k < 128; ++k) extremes.hz[k] = k % 2 == 0 ? 1e-9 : 1e300;
    // Six decimals of cents hold a frequency to about 3e-10 of itself.
    for (const TuningTable& t : {twelve_tone_440(), wide, extremes}) {
        // The random table needs the exact section to win on reading. Whole cents can be off by
        // half a cent, about 3e-4 of the frequency, far beyond the tolerance below.
        auto back = parse_tun(write_tun("t", t), "");
        ASSERT_TRUE(back) << back.error();
        for (int k = 0; k < 128; ++k) {
            EXPECT_TRUE(near(back->frequencies.hz[k], t.hz[k], 1e-9)) << "key " << k << ": " << t.hz[k];
        }
    }
}

TEST(TunWriting, FrequenciesThatCannotSoundAreWrittenAsReadableValues) {
    TuningTable t = twelve_tone_440();
    t.hz[0] = 0.0;
    t.hz[1] = -5.0;
    t.hz[2] = std::numeric_limits<double>::quiet_NaN();
    // Positive infinity ends at the low limit like zero, negatives and NaN, whereas the largest
    // finite double is held at the high limit of 1e300.
    t.hz[3] = std::numeric_limits<double>::infinity();
    t.hz[4] = -std::numeric_limits<double>::infinity();
    t.hz[5] = std::numeric_limits<double>::max();
    // The writer has to replace such values, because parse_tun refuses a whole text over a single
    // cents value like nan.
    auto back = parse_tun(write_tun("x", t), "");
    ASSERT_TRUE(back) << back.error();
    for (int k = 0; k <= 4; ++k) EXPECT_TRUE(near(back->frequencies.hz[k], 1e-9, 1e-9)) << "key " << k;
    EXPECT_TRUE(near(back->frequencies.hz[5], 1e300, 1e-9));
    // An ordinary key next to the replaced ones must come through unchanged.
    EXPECT_TRUE(near(back->frequencies.hz[6], t.hz[6], 1e-9));
}

TEST(TunWriting, NamesReadBackAsWritten) {
    struct NameCase {
        const char* why;
        std::string name;
        std::string read_back;
    };
    // A name is written on one line between double quotes, so characters that would break this are
    // replaced one for one: CR LF gives two spaces, and the byte 0xFF gives U+FFFD. Outer spaces
    // survive because the quotes enclose them.
    const NameCase cases[] = {
        {"plain", "Pelog 7", "Pelog 7"},
        {"outer spaces kept inside the quotes", "  spaced  ", "  spaced  "},
        {"empty: the file's own name", "", "fallback"},
        {"looks like a comment or a section", "; [Info] x=y", "; [Info] x=y"},
        {"not ASCII", "Sl\xC3\xA9ndro \xE2\x80\x94 5", "Sl\xC3\xA9ndro \xE2\x80\x94 5"},
        {"double quotes become apostrophes", "say \"hi\"", "say 'hi'"},
        {"line breaks become spaces", "two\r\nlines", "two  lines"},
        {"invalid UTF-8", "x\xFFy", "x\xEF\xBF\xBDy"},
    };
    for (const NameCase& c : cases) {
        auto back = parse_tun(write_tun(c.name, twelve_tone_440()), "fallback");
        ASSERT_TRUE(back) << c.why << ": " << back.error();
        EXPECT_EQ(back->name, c.read_back) << c.why;
    }
}

TEST(TunFiles, LoadsAFileAndFallsBackToItsStem) {
    const fs::path dir = test_support::scratch_path("tsl2_tun_files");
    fs::create_directories(dir);
    const fs::path named = dir / "named.tun";
    const fs::path plain = dir / "Plain Map.TUN";
    // The stream is a temporary that closes at the end of the statement, so the data is on file
    // before load_tun opens it. Binary mode keeps the line ends as given.
    std::ofstream(named, std::ios::binary) << write_tun("From Info", twelve_tone_440());
    std::ofstream(plain, std::ios::binary) << "[Tuning]\r\nnote 69=6900\r\n";

    auto a = load_tun(named);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->name, "From Info");
    EXPECT_TRUE(near(a->frequencies.hz[69], 440.0, 1e-9));
    auto b = load_tun(plain);
    ASSERT_TRUE(b) << b.error();
    // This text has no [Info] section, so the name is the file name without its extension, with
    // case and space kept.
    EXPECT_EQ(b->name, "Plain Map");
    auto missing = load_tun(dir / "missing.tun");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace scala
