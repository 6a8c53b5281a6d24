// The factory scale package as the build made it, read back through the
// instrument's own .scl and .tun readers: every definition's cents, the
// keyboard maps of the scales that need one, no copy of a built-in table,
// and a few intervals known from the tunings' own definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        const double root_hz = tun->frequencies.hz[factory_gen::TUN_ROOT_KEY];
        EXPECT_NEAR(root_hz, 261.6255653, 1e-6);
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
