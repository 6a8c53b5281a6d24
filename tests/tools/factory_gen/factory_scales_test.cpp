// The factory scale package as the build made it, read back through the
// instrument's own .scl and .tun readers: every definition's cents, every
// file against its definition worked out here on its own, the keyboard maps
// of the scales that need one at the house pitch, no copy of a built-in
// table, and a few intervals known from the tunings' own definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "factory_gen/scales.h"
#include "ovp/package.h"
#include "scala/scale.h"
#include "scala/tun.h"
#include "scale_db/scale_db.h"

namespace {

namespace fs = std::filesystem;
using factory_gen::ScaleDefinition;

const fs::path PACKAGE = fs::path(TSL2_FACTORY_DIR) / "orvenmark.scales.factory.ovp";
constexpr double CENTS_TOLERANCE = 1e-4;

fs::path file_of(const ScaleDefinition& def, const char* extension) {
    return PACKAGE / "content" / def.folder / (def.file + extension);
}

fs::path file_named(const std::string& file) {
    for (const ScaleDefinition& def : factory_gen::factory_scales()) {
        if (def.file == file) return file_of(def, ".scl");
    }
    return {};
}

std::vector<double> cents_of_scale(const scala::Scale& s) {
    std::vector<double> out;
    for (const auto& d : s.degrees) out.push_back(scala::cents_of(d));
    return out;
}

TEST(FactoryScales, EveryDefinitionReadsBackToItsCents) {
    std::ifstream manifest_file(PACKAGE / "manifest.json");
    const std::string text{std::istreambuf_iterator<char>(manifest_file), {}};
    const auto manifest = ovp::read_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->id, "orvenmark.scales.factory");
    EXPECT_EQ(manifest->kind, "scales");
    EXPECT_TRUE(ovp::targets_product(*manifest, ovp::PRODUCT_NAME, ovp::APP_VERSION));

    const auto definitions = factory_gen::factory_scales();
    EXPECT_GE(definitions.size(), 40u);
    std::set<std::string> expected;
    for (const ScaleDefinition& def : definitions) {
        SCOPED_TRACE(def.file);
        expected.insert(def.folder + "/" + def.file + ".scl");
        if (def.has_tun) expected.insert(def.folder + "/" + def.file + ".tun");
        const auto scale = scala::load_scl(file_of(def, ".scl"));
        ASSERT_TRUE(scale) << scale.error();
        EXPECT_EQ(scale->description, def.description);
        const std::vector<double> read = cents_of_scale(*scale);
        ASSERT_EQ(read.size(), def.degrees.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_NEAR(read[i], def.degrees[i].in_cents(), CENTS_TOLERANCE) << "degree " << i + 1;
            if (i > 0) {
                EXPECT_GT(read[i], read[i - 1]) << "degree " << i + 1 << " ascends";
            }
        }
    }
    // One folder per kind, each file one level down, where the scale lists
    // look; nothing unlisted.
    std::set<std::string> found, kinds;
    for (const auto& e : fs::recursive_directory_iterator(PACKAGE / "content")) {
        if (e.is_directory()) continue;
        const fs::path rel = fs::relative(e.path(), PACKAGE / "content");
        found.insert(rel.generic_string());
        kinds.insert(rel.begin()->string());
        EXPECT_EQ(std::distance(rel.begin(), rel.end()), 2) << rel;
    }
    EXPECT_EQ(found, expected);
    EXPECT_GE(kinds.size(), 5u);
}

TEST(FactoryScales, KeyboardMapsPutEveryKeyWhereTheScaleSays) {
    std::size_t maps = 0;
    for (const ScaleDefinition& def : factory_gen::factory_scales()) {
        SCOPED_TRACE(def.file);
        const bool repeats_at_octave = std::fabs(def.degrees.back().in_cents() - 1200.0) < CENTS_TOLERANCE;
        EXPECT_EQ(def.has_tun, !repeats_at_octave) << "a scale without an octave comes with its map";
        if (!def.has_tun) continue;
        ++maps;
        const auto tun = scala::load_tun(file_of(def, ".tun"));
        ASSERT_TRUE(tun) << tun.error();
        // C4 where the presets play it: A = 432 Hz.
        const double root_hz = tun->frequencies.hz[factory_gen::TUN_ROOT_KEY];
        EXPECT_NEAR(root_hz, 432.0 * std::exp2(-9.0 / 12.0), 1e-6);
        for (int key = 0; key < 128; ++key) {
            const double cents = 1200.0 * std::log2(tun->frequencies.hz[static_cast<std::size_t>(key)] / root_hz);
            EXPECT_NEAR(cents, factory_gen::key_cents(def, key), CENTS_TOLERANCE) << "key " << key;
        }
        // Key by key the map climbs by the scale's steps from the root: the
        // key above it sounds the first degree.
        const double first =
            1200.0 * std::log2(tun->frequencies.hz[factory_gen::TUN_ROOT_KEY + 1] / root_hz);
        EXPECT_NEAR(first, def.degrees.front().in_cents(), CENTS_TOLERANCE);
    }
    EXPECT_GE(maps, 4u);
}

TEST(FactoryScales, NoneRepeatsABuiltInTable) {
    std::vector<std::vector<double>> built_in;
    for (const auto& stock : scale_db::stock_scales()) {
        const auto s = scala::parse_scl(stock.text, stock.title);
        ASSERT_TRUE(s) << stock.title;
        built_in.push_back(cents_of_scale(*s));
    }
    ASSERT_EQ(built_in.size(), scale_db::STOCK_SCALE_COUNT);
    for (const ScaleDefinition& def : factory_gen::factory_scales()) {
        const auto scale = scala::load_scl(file_of(def, ".scl"));
        ASSERT_TRUE(scale) << def.file;
        const std::vector<double> mine = cents_of_scale(*scale);
        for (std::size_t b = 0; b < built_in.size(); ++b) {
            bool same = mine.size() == built_in[b].size();
            for (std::size_t i = 0; same && i < mine.size(); ++i) same = std::fabs(mine[i] - built_in[b][i]) < 0.5;
            EXPECT_FALSE(same) << def.file << " repeats " << scale_db::stock_scales()[b].title;
        }
    }
}

// --- Every file against its definition --------------------------------------
// Each scale worked out here from its definition as a musician states it
// (note names on a chain of fifths, which fifths a temperament narrows,
// partials, identities, steps), without the generator's tables.

double cents_of(double n, double d) { return 1200.0 * std::log2(n / d); }
const double PURE_FIFTH = cents_of(3, 2);
const double SYNTONIC = cents_of(81, 80);
const double PYTHAGOREAN = cents_of(531441, 524288);

// Pitches folded into one period and sorted, the root left out, the period last.
std::vector<double> in_period(std::vector<double> pitches, double period = 1200.0) {
    std::vector<double> out;
    for (double c : pitches) {
        c -= period * std::floor(c / period);
        if (c > 1e-9 && c < period - 1e-9) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end(), [](double a, double b) { return std::fabs(a - b) < 1e-9; }), out.end());
    out.push_back(period);
    return out;
}

std::vector<double> ratios(const std::vector<std::pair<double, double>>& list) {
    std::vector<double> c;
    for (const auto& [n, d] : list) c.push_back(cents_of(n, d));
    return in_period(c);
}

// Partials `from`/`base` up to `to`/`base` (a harmonic series), or `base` over
// them (a subharmonic one).
std::vector<double> series(int base, int from, int to, bool under) {
    std::vector<double> c;
    for (int n = from; n <= to; ++n) c.push_back(under ? cents_of(base, n) : cents_of(n, base));
    return in_period(c);
}

std::vector<double> diamond(const std::vector<int>& identities, const std::vector<std::pair<double, double>>& more = {}) {
    std::vector<double> c;
    for (int o : identities) {
        for (int u : identities) c.push_back(cents_of(o, u));
    }
    for (const auto& [n, d] : more) c.push_back(cents_of(n, d));
    return in_period(c);
}

// A note's place on the chain of fifths from C: "F" -1, "G" 1, each sharp
// seven further, each flat seven back.
int fifths_from_c(const std::string& note) {
    const std::string letters = "FCGDAEB";
    int at = static_cast<int>(letters.find(note[0])) - 1;
    for (std::size_t i = 1; i < note.size(); ++i) at += note[i] == '#' ? 7 : -7;
    return at;
}

// The words a description names a note with: "Gb" is "G flat".
std::string spoken(const std::string& note) {
    std::string out(1, note[0]);
    for (std::size_t i = 1; i < note.size(); ++i) out += note[i] == '#' ? " sharp" : " flat";
    return out;
}

std::vector<double> chain(const std::string& from, const std::string& to, double fifth) {
    std::vector<double> c;
    for (int k = fifths_from_c(from); k <= fifths_from_c(to); ++k) c.push_back(k * fifth);
    return in_period(c);
}

// A circle of twelve fifths, each named by its lower note's pitch class and
// narrowed by the cents given (none: pure). The notes above C are reached
// by the fifths up from C to F sharp, those below by the fifths down to D
// flat, so a circle that does not close shows.
std::vector<double> circle(const std::map<int, double>& narrowed) {
    const auto fifth = [&](int lower) { return PURE_FIFTH - (narrowed.contains(lower) ? narrowed.at(lower) : 0.0); };
    std::vector<double> c;
    double up = 0.0, down = 0.0;
    for (int k = 0, pc = 0; k < 6; ++k, pc = (pc + 7) % 12) c.push_back(up += fifth(pc));
    for (int k = 0, pc = 5; k < 5; ++k, pc = (pc + 5) % 12) c.push_back(down -= fifth(pc));
    return in_period(c);
}

std::vector<double> equal(int divisions, double period = 1200.0) {
    std::vector<double> c;
    for (int k = 1; k < divisions; ++k) c.push_back(period * k / divisions);
    return in_period(c, period);
}

std::vector<double> steps(const std::vector<int>& sizes, int divisions) {
    std::vector<double> c;
    int at = 0;
    for (int s : sizes) c.push_back(1200.0 * (at += s) / divisions);
    return in_period(c);
}

std::vector<double> listed(std::vector<double> cents) { return in_period(std::move(cents)); }

// The one step whose whole numbers of steps best fit the intervals (least squares).
std::vector<double> fitted_step(const std::vector<std::pair<int, double>>& count_and_ratio) {
    double num = 0.0, den = 0.0;
    for (const auto& [n, r] : count_and_ratio) {
        num += n * 1200.0 * std::log2(r);
        den += n * n;
    }
    return {num / den};
}

struct Definition {
    Definition(std::vector<double> c = {}, std::string r = {}) : cents(std::move(c)), range(std::move(r)) {}
    std::vector<double> cents;  // ascending, the period last
    std::string range;          // "Gb-A#": the chain's ends, which the description must name
};

std::map<std::string, Definition> definitions() {
    std::map<std::string, Definition> d;
    for (int n : {7, 8, 9, 10, 11, 13, 15, 16, 17, 22, 26, 34, 41, 53, 72}) d[std::to_string(n) + "-EDO"] = {equal(n)};
    d["Just Diatonic Intense"] = {ratios({{9, 8}, {5, 4}, {4, 3}, {3, 2}, {5, 3}, {15, 8}})};
    d["Just 5-limit Symmetric"] = {ratios({{16, 15}, {9, 8}, {6, 5}, {5, 4}, {4, 3}, {64, 45}, {3, 2}, {8, 5}, {5, 3},
                                           {9, 5}, {15, 8}})};
    d["Just 7-limit"] = {ratios({{15, 14}, {8, 7}, {6, 5}, {5, 4}, {4, 3}, {7, 5}, {3, 2}, {8, 5}, {5, 3}, {7, 4},
                                 {15, 8}})};
    d["Harmonics 16-32"] = {series(16, 16, 32, false)};
    d["Harmonics 12-24"] = {series(12, 12, 24, false)};
    d["Subharmonics 16-8"] = {series(16, 8, 16, true)};
    d["Subharmonics 32-16"] = {series(32, 16, 32, true)};
    d["Tonality Diamond 7-limit"] = {diamond({1, 3, 5, 7})};
    d["Just 11-limit 43-tone"] = {diamond({1, 3, 5, 7, 9, 11}, {{81, 80}, {33, 32}, {21, 20}, {16, 15}, {32, 27},
                                                                {21, 16}, {27, 20}, {40, 27}, {32, 21}, {27, 16},
                                                                {15, 8}, {40, 21}, {64, 33}, {160, 81}})};
    d["Pythagorean 17-tone"] = {chain("Gb", "A#", PURE_FIFTH), "Gb-A#"};
    d["Pythagorean Diatonic"] = {chain("F", "B", PURE_FIFTH)};
    d["Meantone Sixth-comma"] = {chain("Eb", "G#", PURE_FIFTH - SYNTONIC / 6), "Eb-G#"};
    d["Meantone Third-comma"] = {chain("Eb", "G#", PURE_FIFTH - SYNTONIC / 3)};
    d["Meantone Two-sevenths-comma"] = {chain("Eb", "G#", PURE_FIFTH - SYNTONIC * 2 / 7)};
    d["Meantone Quarter-comma 19-tone"] = {chain("Gb", "B#", PURE_FIFTH - SYNTONIC / 4), "Gb-B#"};
    // Pitch classes of the fifths' lower notes: C 0, G 7, D 2, A 9, E 4, B 11, F# 6, F 5.
    const double p6 = PYTHAGOREAN / 6, schisma = PYTHAGOREAN - SYNTONIC;
    d["Vallotti"] = {circle({{5, p6}, {0, p6}, {7, p6}, {2, p6}, {9, p6}, {4, p6}})};
    d["Young II"] = {circle({{0, p6}, {7, p6}, {2, p6}, {9, p6}, {4, p6}, {11, p6}})};
    d["Kirnberger II"] = {circle({{2, SYNTONIC / 2}, {9, SYNTONIC / 2}, {6, schisma}})};
    d["Kirnberger III"] = {circle({{0, SYNTONIC / 4}, {7, SYNTONIC / 4}, {2, SYNTONIC / 4}, {9, SYNTONIC / 4},
                                   {6, schisma}})};
    const double twelfth = cents_of(3, 1);
    std::vector<double> tritave;
    for (const auto& [n, dd] : std::vector<std::pair<double, double>>{{27, 25}, {25, 21}, {9, 7}, {7, 5}, {75, 49},
                                                                      {5, 3}, {9, 5}, {49, 25}, {15, 7}, {7, 3},
                                                                      {63, 25}, {25, 9}}) {
        tritave.push_back(cents_of(n, dd));
    }
    d["Tritave Just 13"] = {in_period(tritave, twelfth)};
    d["Tritave 9 Equal"] = {equal(9, twelfth)};
    d["Equal Steps 78 cents (alpha)"] = {fitted_step({{9, 1.5}, {5, 1.25}, {4, 1.2}})};
    d["Equal Steps 64 cents (beta)"] = {fitted_step({{11, 1.5}, {6, 1.25}, {5, 1.2}})};
    d["Equal Steps 35 cents (gamma)"] = {fitted_step({{20, 1.5}, {11, 1.25}, {9, 1.2}})};
    d["Equal Steps 88 cents"] = {{88.0}};
    d["Slendro Approximation (just)"] = {ratios({{8, 7}, {21, 16}, {3, 2}, {12, 7}})};
    d["Pelog Approximation (9 equal)"] = {steps({1, 1, 2, 1, 1, 2, 1}, 9)};
    d["Maqam Bayati Approximation"] = {listed({150, 300, 500, 700, 800, 1000})};
    d["Maqam Saba Approximation"] = {listed({150, 300, 400, 700, 800, 1000})};
    d["Maqam Hijaz Approximation"] = {listed({100, 400, 500, 700, 800, 1000})};
    d["Maqam Rast Approximation (53 equal)"] = {steps({9, 8, 5, 9, 9, 8, 5}, 53)};
    return d;
}

TEST(FactoryScales, EveryFileHoldsTheNotesItsDefinitionGives) {
    const std::map<std::string, Definition> expected = definitions();
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(PACKAGE / "content")) {
        if (e.path().extension() != ".scl") continue;
        const std::string name = e.path().stem().string();
        SCOPED_TRACE(name);
        seen.insert(name);
        const auto found = expected.find(name);
        ASSERT_NE(found, expected.end()) << "a scale file with no definition here";
        const auto scale = scala::load_scl(e.path());
        ASSERT_TRUE(scale) << scale.error();
        const std::vector<double> read = cents_of_scale(*scale);
        const std::vector<double>& want = found->second.cents;
        ASSERT_EQ(read.size(), want.size());
        for (std::size_t i = 0; i < read.size(); ++i) EXPECT_NEAR(read[i], want[i], 0.01) << "degree " << i + 1;
        if (const std::string& range = found->second.range; !range.empty()) {
            const std::size_t dash = range.find('-');
            const std::string words = spoken(range.substr(0, dash)) + " to " + spoken(range.substr(dash + 1));
            EXPECT_NE(scale->description.find(words), std::string::npos) << "the description names " << words;
        }
    }
    for (const auto& [name, definition] : expected) EXPECT_TRUE(seen.contains(name)) << name << ": no file";
}

// Intervals the tunings are known by, written here from their definitions
// rather than from the generator's arithmetic.
struct KnownDegree {
    const char* file;
    std::size_t degree;  // 1-based
    double cents;
};
constexpr KnownDegree KNOWN[] = {
    {"17-EDO", 10, 705.882353},                   // the fifth: 10 of 17 steps
    {"53-EDO", 31, 701.886792},                   // 31 commas: a fifth within 0.07 cent
    {"Equal Steps 78 cents (alpha)", 1, 77.965},  // the published step sizes
    {"Equal Steps 64 cents (beta)", 1, 63.833},
    {"Equal Steps 35 cents (gamma)", 1, 35.099},
    {"Equal Steps 88 cents", 1, 88.0},
    {"Tritave 9 Equal", 9, 1901.955001},                 // the 3/1 period
    {"Meantone Sixth-comma", 4, 393.482},                // E: four fifths of 698.371
    {"Meantone Third-comma", 3, 315.641287},             // E flat: a pure 6/5
    {"Meantone Quarter-comma 19-tone", 6, 386.313714},   // E: a pure 5/4
    {"Vallotti", 4, 392.180},                            // E
    {"Young II", 6, 588.270},                            // F sharp: six fifths less a whole comma
    {"Kirnberger III", 4, 386.313714},                   // E: a pure 5/4
    {"Kirnberger II", 6, 590.224},                       // F sharp: 45/32
    {"Just 11-limit 43-tone", 43, 1200.0},
    {"Just 11-limit 43-tone", 20, 551.317942},           // 11/8
    {"Tonality Diamond 7-limit", 13, 1200.0},
    {"Pythagorean 17-tone", 17, 1200.0},
    {"Harmonics 16-32", 2, 203.910002},                  // 18/16 = 9/8
    {"Subharmonics 16-8", 1, 111.731285},                // 16/15
    {"Maqam Rast Approximation (53 equal)", 2, 384.905660},  // 17 commas
    {"Tritave Just 13", 5, 736.930616},                  // 75/49
};

TEST(FactoryScales, DefinitionsGiveTheKnownIntervals) {
    for (const KnownDegree& k : KNOWN) {
        const auto scale = scala::load_scl(file_named(k.file));
        ASSERT_TRUE(scale) << k.file;
        ASSERT_GE(scale->degrees.size(), k.degree) << k.file;
        EXPECT_NEAR(scala::cents_of(scale->degrees[k.degree - 1]), k.cents, 2e-3) << k.file << " degree " << k.degree;
    }
}

}  // namespace
