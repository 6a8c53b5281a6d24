// The built-in tuning library: the card table and stock Scala texts as
// published, the card search, realisation over 128 keys and degree previews.
#include "scale_db/scale_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "scala/scale.h"

namespace scale_db {
namespace {

using audio::state::KEY_COUNT;
using audio::state::TuningTable;

// A negative value cannot be a stock index. The card test compares against it before casting to
// std::size_t, where -1 would turn into a huge number.
constexpr int STOCK_RECIPE_NONE = -1;

// The separator goes in once out holds text, so an empty list gives an empty string and nothing
// trails after the last item. Order is kept, which lets one string comparison check both the
// content and the order of a list.
std::string joined(const std::vector<std::string_view>& items) {
    std::string out;
    for (std::string_view s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

// A separate overload is needed because a vector of strings does not convert to a vector of string
// views.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

// Expected result of a search without any filter: the card indices from 0 to CARD_COUNT - 1 in
// ascending order.
std::vector<std::size_t> all_cards() {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < CARD_COUNT; ++i) all.push_back(i);
    return all;
}

// A final line break ends the last line and does not open another: "a\nb\n" and "a\nb" both give
// two lines. Blank lines inside the text are kept as empty strings, so line positions stay true,
// and an empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // No further line break means that the rest is the last line.
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Gives a fixed number of decimals with trailing zeros, as the stock texts are written:
// fixed(100.0, 1) is "100.0" and fixed(1200.0 / 19.0, 5) is "63.15789". snprintf cuts off anything
// longer than the buffer.
std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Builds a card around a given Scala text so that tests can reach inputs the library does not
// hold. The callers pass string literals, which live as long as the program, so the view cannot
// dangle. Fields not set here keep their defaults.
ScaleCard scala_card(std::string_view text) {
    ScaleCard card;
    card.recipe = {ScaleRecipe::Scala{text}};
    card.name = "fixture";
    return card;
}

// Takes the list by value and moves it into the recipe, so a caller's own vector stays untouched.
// An empty list is allowed and has a meaning of its own in realize.
ScaleCard frequency_card(std::vector<double> hz) {
    ScaleCard card;
    card.recipe = {ScaleRecipe::Frequencies{std::move(hz)}};
    card.name = "fixture";
    return card;
}

// Pins the table position by position, since searches return indices and other tests address cards
// by number. Inserting a card in the middle would shift the expected results throughout these
// tests.
TEST(ScaleDb, CardTableHoldsThePublishedCardsInOrder) {
    struct Case {
        std::size_t index;
        std::string_view name;
        int sector;
        std::string_view tags;
        std::string_view keywords;
        int stock;                  // stock index, or STOCK_RECIPE_NONE
        std::string_view hz_preview;  // frequency cards only
    };
    // Each row describes one of three recipe kinds. A stock index marks a stock card, a preview
    // marks a frequency card, and rows 13 and 14 have neither because they carry their own Scala
    // text. Cards 1 and 29 share stock entry 1.
    const Case cases[] = {
        {0, "12-TET (the common ground)", 2, "mathematical, historical", "edo, 12, equal, piano", 0, ""},
        {1, "Pythagorean", 1, "historical", "ji, 3-limit, fifths, antiquity", 1, ""},
        {2, "Just Intonation (5-limit)", 2, "historical, mathematical", "ji, 5-limit, pure, consonance", 2, ""},
        {3, "Meantone (quarter-comma)", 1, "historical", "renaissance, thirds, wolf", 3, ""},
        {4, "Werckmeister III", 1, "historical", "well-tempered, baroque", 4, ""},
        {5, "19-EDO", 2, "mathematical", "edo, 19, microtonal", 5, ""},
        {6, "24-EDO (quarter tones)", 2, "mathematical, world", "edo, 24, quarter tones, maqam", 6, ""},
        {7, "31-EDO", 2, "mathematical", "edo, 31, harmonic seventh", 7, ""},
        {8, "Maqam Rast", 1, "world", "maqam, arabic, quarter tones", 8, ""},
        {9, "Slendro", 1, "world", "gamelan, java, pentatonic", 9, ""},
        {10, "Pelog", 1, "world", "gamelan, java, heptatonic", 10, ""},
        {11, "Bohlen–Pierce", 2, "mathematical", "tritave, 3/1, no octave, alien", 11, ""},
        {12, "Harmonics 8–16", 2, "mathematical", "harmonics, overtone, nature", 12, ""},
        {13, "Harmonics 16–32", 2, "mathematical", "harmonics, overtone, dense", STOCK_RECIPE_NONE, ""},
        {14, "Subharmonics 16–8", 2, "mathematical", "subharmonics, undertone, utonale", STOCK_RECIPE_NONE, ""},
        {15, "Orrery · all planets", 2, "planets, sound healing", "cousto, cosmic octave, kepler, orbits",
         STOCK_RECIPE_NONE,
         "126.22 Hz, 136.10 Hz, 140.25 Hz, 141.27 Hz, 144.72 Hz, 147.85 Hz, 183.58 Hz, 207.36 Hz, 210.42 Hz, "
         "211.44 Hz, 221.23 Hz"},
        {16, "Earth triad (day · year · precession)", 2, "planets", "earth, cousto, om, platonic", STOCK_RECIPE_NONE,
         "136.10 Hz, 172.06 Hz, 194.18 Hz"},
        {17, "Earth & Venus (8:13)", 2, "planets", "venus, earth, 8:13, rosetta, preset: earth and venus",
         STOCK_RECIPE_NONE, "136.10 Hz, 221.23 Hz"},
        {18, "Om · the year in octaves", 2, "planets, sound healing, obe", "om, 136.1, sadja, earth year",
         STOCK_RECIPE_NONE, "136.10 Hz"},
        {19, "Chakra · Cousto mapping", 1, "chakra, planets", "seven, root-crown, cousto", STOCK_RECIPE_NONE,
         "194.18 Hz, 210.42 Hz, 126.22 Hz, 136.10 Hz, 141.27 Hz, 221.23 Hz, 172.06 Hz"},
        {20, "Chakra · solfeggio mapping", 1, "chakra, solfeggio", "seven, 396-963", STOCK_RECIPE_NONE,
         "396.00 Hz, 417.00 Hz, 528.00 Hz, 639.00 Hz, 741.00 Hz, 852.00 Hz, 963.00 Hz"},
        {21, "Solfeggio · nine tones", 1, "solfeggio, sound healing", "174, 285, 396, 417, 528, 639, 741, 852, 963",
         STOCK_RECIPE_NONE,
         "174.00 Hz, 285.00 Hz, 396.00 Hz, 417.00 Hz, 528.00 Hz, 639.00 Hz, 741.00 Hz, 852.00 Hz, 963.00 Hz"},
        {22, "Solfeggio · core six", 1, "solfeggio, sound healing", "396, 528, mi, ut", STOCK_RECIPE_NONE,
         "396.00 Hz, 417.00 Hz, 528.00 Hz, 639.00 Hz, 741.00 Hz, 852.00 Hz"},
        {23, "Spectrum · 40 octaves below light", 2, "colours", "light, rainbow, red-violet, sinestesia",
         STOCK_RECIPE_NONE, "391.10 Hz, 436.60 Hz, 472.90 Hz, 513.90 Hz, 545.70 Hz, 591.20 Hz, 654.80 Hz"},
        {24, "Nogier · seven frequencies", 1, "organs, sound healing", "nogier, auriculotherapy, 73, 292",
         STOCK_RECIPE_NONE, "73.00 Hz, 146.00 Hz, 292.00 Hz, 584.00 Hz, 1168.00 Hz, 2336.00 Hz, 4672.00 Hz"},
        {25, "BWE · theta carriers", 2, "bwe", "theta, Δ 4–8 Hz, carriers, zerez bwe", STOCK_RECIPE_NONE,
         "108.00 Hz, 162.00 Hz, 216.00 Hz, 324.00 Hz, 432.00 Hz"},
        {26, "BWE · alpha carriers", 2, "bwe", "alpha, Δ 8–13 Hz, carriers, zerez bwe", STOCK_RECIPE_NONE,
         "144.00 Hz, 216.00 Hz, 288.00 Hz, 432.00 Hz"},
        {27, "OBE · deep focus carriers", 1, "obe, bwe", "theta-delta, Δ 4 Hz", STOCK_RECIPE_NONE,
         "100.00 Hz, 200.00 Hz, 300.00 Hz, 400.00 Hz"},
        {28, "Schumann · octaves", 0, "sound healing, bwe", "schumann, 7.83, earth, measured", STOCK_RECIPE_NONE,
         "62.64 Hz, 125.28 Hz, 250.56 Hz, 501.12 Hz, 1002.24 Hz"},
        {29, "Pythagorean @ 432", 1, "sound healing, historical", "432, fifths", 1, ""},
    };
    // Checked first and with ASSERT, because the loop indexes cards() with the numbers from the
    // table.
    ASSERT_EQ(cards().size(), std::size(cases));
    for (const Case& c : cases) {
        const ScaleCard& card = cards()[c.index];
        const std::string label = "card " + std::to_string(c.index);
        EXPECT_EQ(card.name, c.name) << label;
        EXPECT_EQ(card.sector, c.sector) << label;
        EXPECT_EQ(joined(card.tags), c.tags) << label;
        EXPECT_EQ(joined(card.keywords), c.keywords) << label;
        EXPECT_FALSE(card.source.empty()) << label;
        EXPECT_FALSE(card.description.empty()) << label;
        // get_if returns null when the recipe is of another kind, so the pointer serves both as
        // the test for a stock card and as access to its index.
        const auto* stock = std::get_if<ScaleRecipe::Stock>(&card.recipe.kind);
        if (c.stock != STOCK_RECIPE_NONE) {
            ASSERT_NE(stock, nullptr) << label;
            EXPECT_EQ(stock->index, static_cast<std::size_t>(c.stock)) << label;
        } else {
            EXPECT_EQ(stock, nullptr) << label;
        }
        // A filled preview in the row and a frequency recipe on the card must go together. A card
        // that changed its kind is caught even if its name and tags stayed the same.
        const bool is_frequency_card = std::holds_alternative<ScaleRecipe::Frequencies>(card.recipe.kind);
        EXPECT_EQ(is_frequency_card, !c.hz_preview.empty()) << label;
        if (is_frequency_card) {
            // The preview prints each listed frequency with two decimals in list order, so
            // comparing it checks the stored list to the hundredth of a hertz.
            EXPECT_EQ(joined(degrees_preview(card)), c.hz_preview) << label;
        }
    }
}

TEST(ScaleDb, EmbeddedScalaCardsCarryTheirHarmonicLadders) {
    struct Case {
        std::size_t index;
        std::string_view description;
        std::vector<scala::Degree> degrees;
    };
    using scala::Ratio;
    // The starting note 1/1 is not listed, and the last entry is the period 2/1. Ratios are in
    // lowest terms: the second step of harmonics 16 to 32 is 18/16, written 9/8, and the second
    // step of the subharmonics is 16/14, written 8/7.
    const Case cases[] = {
        {13, "Harmonics 16-32",
         {Ratio{17, 16}, Ratio{9, 8}, Ratio{19, 16}, Ratio{5, 4}, Ratio{21, 16}, Ratio{11, 8}, Ratio{23, 16},
          Ratio{3, 2}, Ratio{25, 16}, Ratio{13, 8}, Ratio{27, 16}, Ratio{7, 4}, Ratio{29, 16}, Ratio{15, 8},
          Ratio{31, 16}, Ratio{2, 1}}},
        {14, "Subharmonics 16-8",
         {Ratio{16, 15}, Ratio{8, 7}, Ratio{16, 13}, Ratio{4, 3}, Ratio{16, 11}, Ratio{8, 5}, Ratio{16, 9},
          Ratio{2, 1}}},
    };
    for (const Case& c : cases) {
        const ScaleCard& card = cards()[c.index];
        const auto* recipe = std::get_if<ScaleRecipe::Scala>(&card.recipe.kind);
        // The recipe must be embedded Scala text here, and a null pointer would be dereferenced in
        // the next statement.
        ASSERT_NE(recipe, nullptr) << "card " << c.index;
        const auto scale = scala::parse_scl(recipe->text, card.name);
        ASSERT_TRUE(scale) << "card " << c.index << ": " << scale.error();
        EXPECT_EQ(scale->description, c.description) << "card " << c.index;
        EXPECT_EQ(scale->degrees, c.degrees) << "card " << c.index;
        // The two additional lines are the description and the degree count. The parsed degrees
        // alone would not reveal a comment or a surplus line at the end.
        EXPECT_EQ(lines_of(recipe->text).size(), c.degrees.size() + 2) << "card " << c.index << ": no extra lines";
    }
}

// Degree lines of the stock texts, written out from the published rules.
std::vector<std::string> steps_text(int count, double step_cents, int decimals, std::string_view period) {
    std::vector<std::string> lines;
    // Counts from 1 because the starting note is implied, and leaves the last step to the period.
    // For 19 equal steps the count is 18, giving 63.15789 up to 1136.84211. Multiplying by k and
    // rounding once keeps rounding errors from adding up from line to line.
    for (int k = 1; k <= count; ++k) lines.push_back(fixed(k * step_cents, decimals));
    // The period is passed as text because it is written as an exact ratio, 2/1 or 3/1, and not as
    // rounded cents.
    lines.emplace_back(period);
    return lines;
}

TEST(ScaleDb, StockTextsAreCompleteScalaFilesAsPublished) {
    struct Case {
        std::string_view title;
        std::string_view description;  // the entry's tooltip
        std::string_view description_line;
        std::vector<std::string> degree_lines;
    };
    // The order matters, because cards refer to these entries by index and not by title; some
    // titles differ from the card name, such as "Maqam Rast (24-EDO frame)". Degrees are compared
    // as text, so "200.0" and "200" would count as different.
    const Case cases[] = {
        {"12-TET (the common ground)",
         "Equal temperament — every fifth slightly tamed so every key is equally usable. The "
         "piano's compromise, here breathing from A=432.",
         "12-TET", steps_text(11, 100.0, 1, "2/1")},
        {"Pythagorean",
         "The chain of pure fifths (3/2) — antiquity's tuning. Fifths ring perfectly; thirds carry "
         "the famous ditone tension.",
         "Pythagorean 12",
         {"256/243", "9/8", "32/27", "81/64", "4/3", "729/512", "3/2", "128/81", "27/16", "16/9", "243/128", "2/1"}},
        {"Just Intonation (5-limit)",
         "Thirds and fifths as pure ratios — chords lock into stillness. The ZEREZ made into a keyboard.",
         "Just 5-limit major",
         {"16/15", "9/8", "6/5", "5/4", "4/3", "45/32", "3/2", "8/5", "5/3", "16/9", "15/8", "2/1"}},
        {"Meantone (quarter-comma)",
         "The Renaissance keyboard: major thirds pure at 5/4, fifths gently narrowed. Sweet in near "
         "keys, wild at the wolf.",
         "Quarter-comma meantone",
         {"76.04900", "193.15686", "310.26471", "386.31371", "503.42157", "579.47057", "696.57843", "772.62743",
          "889.73529", "1006.84314", "1082.89214", "2/1"}},
        {"Werckmeister III",
         "Bach's era 'well temperament' — every key playable, each with its own colour. The "
         "soundtrack of the Well-Tempered Clavier.",
         "Werckmeister III",
         {"90.22500", "192.18000", "294.13500", "390.22500", "498.04500", "588.27000", "696.09000", "792.18000",
          "888.27000", "996.09000", "1092.18000", "2/1"}},
        {"19-EDO",
         "Nineteen equal steps — thirds nearly just, a gentle first step beyond twelve.",
         "19-EDO", steps_text(18, 1200.0 / 19.0, 5, "2/1")},
        {"24-EDO (quarter tones)",
         "The twelve notes split in half — the gateway to Arabic maqam practice and 20th-century "
         "microtonality.",
         "24-EDO", steps_text(23, 50.0, 1, "2/1")},
        {"31-EDO",
         "Huygens' favourite — meantone perfected into a closed circle; lush thirds, a harmonic "
         "seventh nearly pure.",
         "31-EDO", steps_text(30, 1200.0 / 31.0, 5, "2/1")},
        {"Maqam Rast (24-EDO frame)",
         "The mother maqam — its third and seventh live between the piano's keys (quarter tones). "
         "Seven degrees of the Arabic tradition.",
         "Maqam Rast", {"200.0", "350.0", "500.0", "700.0", "900.0", "1050.0", "2/1"}},
        {"Slendro (idealized)",
         "Java's five near-equal steps — the gamelan's floating pentatonic, no leading tones, pure "
         "suspension.",
         "Slendro (5-EDO idealized)", {"240.0", "480.0", "720.0", "960.0", "2/1"}},
        {"Pelog (average)",
         "The gamelan's seven-tone shadow scale — uneven, mysterious, each village with its own "
         "shading. These are typical averages.",
         "Pelog average", {"120.0", "270.0", "540.0", "670.0", "785.0", "950.0", "2/1"}},
        {"Bohlen–Pierce (equal)",
         "Thirteen steps to a TWELFTH (3/1) — an octave-less world built on odd harmonics. Alien "
         "and consonant at once.",
         "Bohlen-Pierce equal", steps_text(12, 146.30423, 5, "3/1")},
        {"Harmonic series 8–16",
         "The overtone segment itself as a scale — nature's own intervals, ringing like brass partials.",
         "Harmonics 8-16", {"9/8", "5/4", "11/8", "3/2", "13/8", "7/4", "15/8", "2/1"}},
    };
    // Keeps the loop inside stock_scales() and also fixes 12 as the highest valid stock index.
    ASSERT_EQ(stock_scales().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const StockScale& stock = stock_scales()[i];
        const std::string label = "stock " + std::to_string(i);
        EXPECT_EQ(stock.title, c.title) << label;
        EXPECT_EQ(stock.description, c.description) << label;
        // lines_of gives the same result with or without a final line break, so its presence has
        // to be checked on the raw text.
        ASSERT_TRUE(stock.text.ends_with('\n')) << label;
        EXPECT_EQ(stock.text.find('!'), std::string_view::npos) << label << ": no comments";

        const std::vector<std::string> lines = lines_of(stock.text);
        // ASSERT guards the fixed positions 0, 1 and d + 2 read below; a short text would
        // otherwise be read past its end.
        ASSERT_EQ(lines.size(), c.degree_lines.size() + 2) << label;
        EXPECT_EQ(lines[0], c.description_line) << label;
        // The number is compared and not the text, so blanks around the count would not matter.
        EXPECT_EQ(std::stoul(lines[1]), c.degree_lines.size()) << label << ": count line";
        for (std::size_t d = 0; d < c.degree_lines.size(); ++d) {
            EXPECT_EQ(lines[d + 2], c.degree_lines[d]) << label << " degree " << d + 1;
        }

        const auto scale = scala::parse_scl(stock.text, stock.title);
        ASSERT_TRUE(scale) << label << ": " << scale.error();
        // The title is passed in as the second argument, yet the name must come from the text's
        // own description line. For Slendro that is "Slendro (5-EDO idealized)" and not "Slendro
        // (idealized)".
        EXPECT_EQ(scale->name, c.description_line) << label;
        EXPECT_EQ(scale->degrees.size(), c.degree_lines.size()) << label;
    }
}

TEST(ScaleDb, SearchFiltersByQueryTagAndSector) {
    struct Case {
        std::string_view name;
        std::string_view query;
        // An empty optional means no tag filter at all, which differs from an empty query only in
        // that the query is a plain string.
        std::optional<std::string_view> tag;
        std::uint8_t sector;
        std::vector<std::size_t> expected;
    };
    // The filters narrow each other: tag bwe gives cards 25 to 28, sector 2 leaves 25 and 26, and
    // the query "alpha" leaves 26. A query is trimmed and matches any part of name, tags,
    // keywords, source or description regardless of case, also for Greek letters. A tag must equal
    // a whole entry in the same case, so "planet" and "BWE" find nothing.
    const Case cases[] = {
        {"empty query", "", std::nullopt, ANY_SECTOR, all_cards()},
        {"blank query", " \t \r\n", std::nullopt, ANY_SECTOR, all_cards()},
        {"padded mixed-case keyword", " Gamelan ", std::nullopt, ANY_SECTOR, {9, 10}},
        {"tabs and line end around the query", "\tGAMELAN\r\n", std::nullopt, ANY_SECTOR, {9, 10}},
        {"keyword and names", "edo", std::nullopt, ANY_SECTOR, {0, 5, 6, 7}},
        {"substring of keyword and name", "seven", std::nullopt, ANY_SECTOR, {7, 19, 20, 24}},
        {"keyword holding a slash", "3/1", std::nullopt, ANY_SECTOR, {11}},
        {"keyword holding a colon", "preset: earth and venus", std::nullopt, ANY_SECTOR, {17}},
        {"names and keywords", "Earth", std::nullopt, ANY_SECTOR, {16, 17, 18, 28}},
        {"one keyword on three cards", "cousto", std::nullopt, ANY_SECTOR, {15, 16, 19}},
        {"lower-cased name", "ORRERY", std::nullopt, ANY_SECTOR, {15}},
        {"query found in tags, names, keywords", "BWE", std::nullopt, ANY_SECTOR, {25, 26, 27, 28}},
        {"query in another case than the tag", "Chakra", std::nullopt, ANY_SECTOR, {19, 20}},
        {"nothing matches", "xylophone", std::nullopt, ANY_SECTOR, {}},
        {"source text", "2^(n/12)", std::nullopt, ANY_SECTOR, {0}},
        {"upper-case source text", "sound is not light", std::nullopt, ANY_SECTOR, {23}},
        {"description text", "nineteen equal steps", std::nullopt, ANY_SECTOR, {5}},
        {"Greek capital in keyword, lower-case query", "δ 4", std::nullopt, ANY_SECTOR, {25, 27}},
        {"Greek capital in query", "Δ 8", std::nullopt, ANY_SECTOR, {26}},
        {"Unicode blanks around the query", "\u00A0gamelan\u3000", std::nullopt, ANY_SECTOR, {9, 10}},
        {"tag bwe", "", "bwe", ANY_SECTOR, {25, 26, 27, 28}},
        {"tag in upper case", "", "BWE", ANY_SECTOR, {}},
        {"tag with a blank", "", "sound healing", ANY_SECTOR, {15, 18, 21, 22, 24, 28, 29}},
        {"tag planets", "", "planets", ANY_SECTOR, {15, 16, 17, 18, 19}},
        {"tag is a whole entry, not a substring", "", "planet", ANY_SECTOR, {}},
        {"tag and query", "cousto", "chakra", ANY_SECTOR, {19}},
        {"sector measured", "", std::nullopt, 0, {28}},
        {"sector tradition", "", std::nullopt, 1, {1, 3, 4, 8, 9, 10, 19, 20, 21, 22, 24, 27, 29}},
        {"sector calculation", "", std::nullopt, 2, {0, 2, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 23, 25, 26}},
        {"sector without cards", "", std::nullopt, 3, {}},
        {"tag and sector", "", "bwe", 2, {25, 26}},
        {"tag, sector and query", "alpha", "bwe", 2, {26}},
        {"query and sector", "edo", std::nullopt, 1, {}},
    };
    for (const Case& c : cases) {
        // Comparing vectors checks the order too: results come in table order and not by how well
        // they match.
        EXPECT_EQ(search(c.query, c.tag, c.sector), c.expected) << c.name;
    }
}

// Queries typed or pasted by a user may hold any bytes, valid UTF-8 or not.
TEST(ScaleDb, SearchAcceptsArbitraryBytes) {
    // A fixed seed makes a failing run repeatable with the same library, and the iteration number
    // in the messages then points to the same query.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> length(0, 12);
    // The distribution draws int because the standard does not allow character types there; the
    // value is cast to char when it is appended.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3000; ++i) {
        std::string query;
        for (int n = length(rng); n > 0; --n) query += static_cast<char>(byte(rng));
        const auto found = search(query, std::nullopt, ANY_SECTOR);
        // Random input has no known answer, so the test checks what must hold for any result:
        // ascending order, no repeats and valid indices. Since the list is sorted, looking at the
        // last index covers the rest.
        EXPECT_TRUE(std::ranges::is_sorted(found)) << "iteration " << i;
        EXPECT_TRUE(std::ranges::adjacent_find(found) == found.end()) << "iteration " << i;
        EXPECT_TRUE(found.empty() || found.back() < CARD_COUNT) << "iteration " << i;
        // 0xFF never occurs in UTF-8, so no card text holds it.
        EXPECT_TRUE(search(query + "\xFF", std::nullopt, ANY_SECTOR).empty()) << "iteration " << i;
    }
}

// With n entries, key k lies k - root steps away. The rounded-down quotient by n is the octave
// shift, and the remainder picks the entry. In the chakra row key 59 is -1: octave -1 and entry 6,
// so 172.06 / 2. Key 45 is -15: octave -3 and entry 6, so 172.06 / 8. Division that rounds toward
// zero would give wrong octaves below the root.
TEST(ScaleDb, FrequencyListRepeatsByOctavesAroundTheRootAndClamps) {
    struct Key {
        std::size_t key;
        double hz;
    };
    struct Case {
        std::string_view name;
        // A pointer lets library cards and the local empty_list share one table without copying.
        // empty_list is declared before the table, so it outlives the pointers to it.
        const ScaleCard* card;
        std::uint8_t root_key;
        std::vector<Key> keys;
    };
    const ScaleCard empty_list = frequency_card({});
    // A one-entry list moves a full octave per key, so it soon meets the limits: key 68 would be
    // 136.10 * 256, about 34842 Hz, and is held at 24000, while key 48 would be 136.10 / 4096 and
    // is raised to 0.05. The list is not sorted, which is why key 62 sounds lower than key 61 in
    // the chakra row.
    const Case cases[] = {
        {"card 18 at root 60", &cards()[18], 60,
         {{60, 136.10}, {61, 272.20}, {59, 68.05}, {66, 136.10 * 64.0}, {68, 24000.0}, {127, 24000.0},
          {49, 136.10 / 2048.0}, {48, 0.05}, {0, 0.05}}},
        {"chakra order is kept", &cards()[19], 60,
         {{60, 194.18}, {61, 210.42}, {62, 126.22}, {66, 172.06}, {67, 2 * 194.18}, {59, 172.06 / 2}, {53, 194.18 / 2},
          {46, 194.18 / 4}, {45, 172.06 / 8}}},
        {"eleven-entry list from key 0", &cards()[15], 0,
         {{0, 126.22}, {10, 221.23}, {11, 2 * 126.22}, {23, 4 * 136.10}, {127, 24000.0}}},
        {"clamped at the top", &cards()[24], 0,
         {{6, 4672.0}, {7, 146.0}, {13, 9344.0}, {20, 18688.0}, {27, 24000.0}}},
        {"root at key 127", &cards()[27], 127, {{127, 100.0}, {126, 200.0}, {125, 150.0}, {124, 100.0}, {123, 50.0}}},
        {"empty list plays 432 Hz in octaves", &empty_list, 64,
         {{64, 432.0}, {65, 864.0}, {63, 216.0}, {52, 432.0 / 4096.0}, {50, 0.05}}},
    };
    for (const Case& c : cases) {
        const auto table = realize(*c.card, c.root_key, 440.0);
        ASSERT_TRUE(table) << c.name;
        for (const Key& k : c.keys) {
            // Allows only a few units in the last place, since scaling by powers of two adds no
            // rounding of its own.
            EXPECT_DOUBLE_EQ(table->hz[k.key], k.hz) << c.name << ", key " << k.key;
        }
    }
}

TEST(ScaleDb, FrequencyListIgnoresTheRootFrequency) {
    const auto reference = realize(cards()[16], 48, 440.0);
    ASSERT_TRUE(reference);
    // Zero, negative and NaN roots must neither fail nor leak into the table: the listed
    // frequencies are absolute and the root key only decides where the list starts.
    for (double root_hz : {0.0, -5.0, 1000.0, std::nan("")}) {
        const auto table = realize(cards()[16], 48, root_hz);
        ASSERT_TRUE(table) << root_hz;
        EXPECT_EQ(*table, *reference) << "root " << root_hz;
    }
}

TEST(ScaleDb, FrequencyListKeepsEveryKeyInsideTheAudibleRange) {
    // Covers a value too small, one too large, a NaN, a negative and a zero in one list. Keys 60
    // to 64 take them in this order without an octave shift.
    const ScaleCard extremes = frequency_card({1e-300, 1e300, std::nan(""), -3.0, 0.0});
    const auto table = realize(extremes, 60, 440.0);
    ASSERT_TRUE(table);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        // A NaN fails both comparisons, so the loop also proves that none got through. A plain
        // clamp would let it pass, because NaN is neither below the low limit nor above the high
        // one.
        EXPECT_GE(table->hz[k], 0.05) << "key " << k;
        EXPECT_LE(table->hz[k], 24000.0) << "key " << k;
    }
    // The limits are reached exactly: 1e-300 is raised to 0.05 on the root key, and 1e300 is
    // lowered to 24000 on the next one.
    EXPECT_EQ(table->hz[60], 0.05);
    EXPECT_EQ(table->hz[61], 24000.0);
}

TEST(ScaleDb, ScalaCardsLayTheirScaleOverTheKeys) {
    struct Key {
        std::size_t key;
        double hz;
    };
    struct Case {
        std::string_view name;
        std::size_t card;
        std::uint8_t root_key;
        double root_hz;
        std::vector<Key> keys;
    };
    // Keys per period depend on the scale. Sixteen degrees put the octave of key 60 on key 76,
    // eight put it on 68, and thirteen put the 3/1 on key 73. Below the root the period is divided
    // out: Pythagorean key 55 is the seventh degree one octave down, 1.5 / 2 = 0.75. The last row
    // reaches about 675000 Hz, far above the limit of frequency lists.
    const Case cases[] = {
        {"Pythagorean fifth", 1, 60, 261.0, {{60, 261.0}, {67, 261.0 * 1.5}, {72, 522.0}, {55, 261.0 * 0.75}}},
        {"just major third", 2, 60, 240.0, {{64, 300.0}, {71, 450.0}, {48, 120.0}}},
        {"harmonics 16-32", 13, 60, 100.0, {{61, 100.0 * 17 / 16}, {75, 100.0 * 31 / 16}, {76, 200.0}, {44, 50.0}}},
        {"subharmonics 16-8", 14, 60, 100.0, {{61, 100.0 * 16 / 15}, {67, 100.0 * 16 / 9}, {68, 200.0}, {52, 50.0}}},
        {"Bohlen-Pierce", 11, 60, 200.0,
         {{73, 600.0}, {47, 200.0 / 3.0}, {61, 200.0 * std::exp2(146.30423 / 1200.0)},
          {72, 200.0 * std::exp2(1755.65076 / 1200.0)}}},
        {"Scala recipes are not clamped", 0, 0, 440.0, {{0, 440.0}, {127, 440.0 * std::exp2(127.0 / 12.0)}}},
    };
    for (const Case& c : cases) {
        const auto table = realize(cards()[c.card], c.root_key, c.root_hz);
        ASSERT_TRUE(table) << c.name;
        for (const Key& k : c.keys) {
            // The tolerance grows with the frequency, so it is equally strict at 50 Hz and at the
            // very high last row.
            EXPECT_NEAR(table->hz[k.key], k.hz, k.hz * 1e-12) << c.name << ", key " << k.key;
        }
    }
}

TEST(ScaleDb, TwelveToneCardIsEqualTemperamentAtTheRoot) {
    const auto table = realize(cards()[0], 69, 432.0);
    ASSERT_TRUE(table);
    // The root key must hold the given frequency exactly, without a trace of rounding from a power
    // of two.
    EXPECT_EQ(table->hz[69], 432.0);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        // k is unsigned, so it becomes a double before 69 is taken away. Key 0 then gives -69 and
        // not a wrapped huge number.
        const double expected = 432.0 * std::exp2((static_cast<double>(k) - 69.0) / 12.0);
        EXPECT_NEAR(table->hz[k], expected, expected * 1e-12) << "key " << k;
    }
}

TEST(ScaleDb, BohlenPierceCardRepeatsAtTheTritaveEveryThirteenKeys) {
    const auto table = realize(cards()[11], 60, 300.0);
    ASSERT_TRUE(table);
    // The sum in the condition keeps k + 13 inside the table and needs no unsigned subtraction.
    for (std::size_t k = 0; k + 13 < KEY_COUNT; ++k) {
        // The ratio is checked across the whole table and not just at the root, so the 3/1 period
        // must also hold for keys below it. An octave-based layout would give about 2 at best.
        EXPECT_NEAR(table->hz[k + 13] / table->hz[k], 3.0, 1e-12) << "key " << k;
    }
}

TEST(ScaleDb, PythagoreanAt432MatchesPythagorean) {
    // Takes in both ends of the key range, where nearly all keys lie on one side of the root.
    for (std::uint8_t root : {0, 57, 69, 127}) {
        const auto a = realize(cards()[1], root, 432.0);
        const auto b = realize(cards()[29], root, 432.0);
        ASSERT_TRUE(a && b) << "root " << int{root};
        // Both cards use the same stock text and receive the same root, so the tables must match
        // bit for bit. The 432 in the name of card 29 has no effect of its own; the caller
        // supplies the root frequency.
        EXPECT_EQ(*a, *b) << "root " << int{root};
    }
}

TEST(ScaleDb, EveryCardRealisesToPositiveFiniteFrequencies) {
    // The end roots give the longest distances. With root 0 the five-note Slendro climbs 25
    // octaves by key 125, to 440 * 2^25 or about 1.5e10 Hz, and with root 127 it falls equally
    // far, yet the values must stay finite and above zero.
    for (std::uint8_t root : {0, 60, 127}) {
        for (std::size_t i = 0; i < CARD_COUNT; ++i) {
            const ScaleCard& card = cards()[i];
            const auto table = realize(card, root, 440.0);
            // int{root} is needed for a readable message, because a std::uint8_t is streamed as a
            // character.
            ASSERT_TRUE(table) << "card " << i << ", root " << int{root};
            const bool is_frequency_card = std::holds_alternative<ScaleRecipe::Frequencies>(card.recipe.kind);
            for (std::size_t k = 0; k < KEY_COUNT; ++k) {
                const double hz = table->hz[k];
                EXPECT_TRUE(std::isfinite(hz) && hz > 0.0) << "card " << i << ", root " << int{root} << ", key " << k;
                // The range of 0.05 to 24000 Hz is a rule for frequency lists alone; Scala-based
                // cards may go beyond it.
                if (is_frequency_card) {
                    EXPECT_TRUE(hz >= 0.05 && hz <= 24000.0) << "card " << i << ", root " << int{root} << ", key " << k;
                }
            }
            // Frequency cards are left out because their root key plays the first listed
            // frequency, whatever root_hz says.
            if (!is_frequency_card) {
                EXPECT_EQ(table->hz[root], 440.0) << "card " << i << ": root sounds root_hz";
            }
        }
    }
}

TEST(ScaleDb, UnbuildableRecipesGiveNoTableAndNoPreview) {
    ScaleCard unknown_stock;
    // The stock list has 13 entries, 0 to 12, so 13 is the first index past the end.
    unknown_stock.recipe = {ScaleRecipe::Stock{13}};
    struct Case {
        std::string_view name;
        ScaleCard card;
    };
    // The last two texts have a valid count but fail later: one on the degree "x", the other
    // because it announces three degrees and lists two. A partly readable scale must not give a
    // partial table.
    const Case cases[] = {
        {"stock index past the end", unknown_stock},
        {"text without a count", scala_card("just a title\n")},
        {"bad degree", scala_card("broken\n2\n3/2\nx\n")},
        {"too few degrees", scala_card("short\n3\n3/2\n2/1\n")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(realize(c.card, 60, 440.0)) << c.name;
        // The preview reports failure as an empty list, which looks the same as that of a scale
        // without degrees; realize is what tells that a recipe cannot be built.
        EXPECT_TRUE(degrees_preview(c.card).empty()) << c.name;
    }
}

TEST(ScaleDb, PreviewShowsScalaDegreesInCents) {
    struct Case {
        std::string_view name;
        ScaleCard card;
        std::string_view expected;
    };
    // Ratios are turned into cents by 1200 * log2: 9/8 gives 203.9 and 3/1 gives 1902.0. The
    // period is shown as the last entry and the starting note is left out. 2/0 is read as 2/1 and
    // so gives 1200.0, and negative cents keep their sign.
    const Case cases[] = {
        {"harmonics 8-16", cards()[12], "203.9¢, 386.3¢, 551.3¢, 702.0¢, 840.5¢, 968.8¢, 1088.3¢, 1200.0¢"},
        {"twelve-tone", cards()[0],
         "100.0¢, 200.0¢, 300.0¢, 400.0¢, 500.0¢, 600.0¢, 700.0¢, 800.0¢, 900.0¢, 1000.0¢, 1100.0¢, 1200.0¢"},
        {"cents are rounded to one decimal", scala_card("x\n4\n701.955\n76.049\n-50.04\n2/1\n"),
         "702.0¢, 76.0¢, -50.0¢, 1200.0¢"},
        {"zero denominator counts as 1", scala_card("x\n2\n3/2\n2/0\n"), "702.0¢, 1200.0¢"},
        {"tritave period", scala_card("x\n2\n146.30423\n3/1\n"), "146.3¢, 1902.0¢"},
        {"no degrees", scala_card("empty\n0\n"), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joined(degrees_preview(c.card)), c.expected) << c.name;
    }
}

TEST(ScaleDb, PreviewShowsListedFrequenciesWithTwoDecimals) {
    struct Case {
        std::string_view name;
        std::vector<double> hz;
        std::string_view expected;
    };
    // 136.1 must show as 136.10, and 1234.5678 rounds up to 1234.57. The empty list gives no
    // preview, although realize plays such a card at 432 Hz and its octaves.
    const Case cases[] = {
        {"trailing zero kept", {136.1}, "136.10 Hz"},
        {"rounded to the nearest hundredth", {0.126, 1234.5678}, "0.13 Hz, 1234.57 Hz"},
        {"empty list", {}, ""},
    };
    for (const Case& c : cases) {
        // The row is const, so c.hz is copied into the by-value parameter and the table stays
        // intact.
        EXPECT_EQ(joined(degrees_preview(frequency_card(c.hz))), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace scale_db
