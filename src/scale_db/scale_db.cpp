/*
 * A built-in library of musical scales, offered as searchable cards that can be turned into one
 * frequency per key. Each card holds a recipe: an index into the stock scales, a Scala text of its
 * own, or a plain list of frequencies. search filters the cards and returns their positions in
 * cards(), and a chosen card then goes to realize for a tuning table or to degrees_preview for
 * readable steps. Both parse the Scala text anew on each call, while frequency lists bypass the
 * parser. The card table is built once, on first use, and is constant afterwards.
 */
#include "scale_db/scale_db.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "record/utf8.h"
#include "scala/scale.h"

namespace scale_db {
namespace {

// Lower bound for keys computed from a frequency list. Scales that come from Scala text do not
// pass through this clamp.
constexpr double MIN_KEY_HZ = 0.05;
// Upper bound of the same clamp. The list ending in 4672 Hz reaches it three octaves up: 4672 * 8
// = 37376, which is held at 24000.
constexpr double MAX_KEY_HZ = 24000.0;
// Stands in for the missing entry when a frequency list is empty, so the table still gets usable
// values. Such a list counts as one step per octave: the root key gets 432 Hz and the key above it
// 864 Hz.
constexpr double EMPTY_LIST_HZ = 432.0;

// Stock recipes refer to these entries by position, so inserting or reordering one silently gives
// other cards the wrong scale; the numbers in make_cards must move along. Too few entries would
// still compile and leave empty ones at the end. In each text the first line is the name and the
// second the number of pitches, which must agree with the lines that follow. A pitch with a point
// is in cents, one with a slash is a ratio, and the last is the interval at which the scale
// repeats: 2/1 for most, 3/1 for Bohlen-Pierce.
constexpr std::array<StockScale, STOCK_SCALE_COUNT> STOCK_SCALES{{
    {"12-TET (the common ground)",
     "Equal temperament — every fifth slightly tamed so every key is equally usable. The piano's "
     "compromise, here breathing from A=432.",
     "12-TET\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n"
     "1000.0\n1100.0\n2/1\n"},
    {"Pythagorean",
     "The chain of pure fifths (3/2) — antiquity's tuning. Fifths ring perfectly; thirds carry the famous "
     "ditone tension.",
     "Pythagorean 12\n12\n256/243\n9/8\n32/27\n81/64\n4/3\n729/512\n3/2\n128/81\n"
     "27/16\n16/9\n243/128\n2/1\n"},
    {"Just Intonation (5-limit)",
     "Thirds and fifths as pure ratios — chords lock into stillness. The ZEREZ made into a keyboard.",
     "Just 5-limit major\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n"
     "16/9\n15/8\n2/1\n"},
    {"Meantone (quarter-comma)",
     "The Renaissance keyboard: major thirds pure at 5/4, fifths gently narrowed. Sweet in near keys, "
     "wild at the wolf.",
     "Quarter-comma meantone\n12\n76.04900\n193.15686\n310.26471\n386.31371\n"
     "503.42157\n579.47057\n696.57843\n772.62743\n889.73529\n1006.84314\n"
     "1082.89214\n2/1\n"},
    {"Werckmeister III",
     "Bach's era 'well temperament' — every key playable, each with its own colour. The soundtrack of the "
     "Well-Tempered Clavier.",
     "Werckmeister III\n12\n90.22500\n192.18000\n294.13500\n390.22500\n498.04500\n"
     "588.27000\n696.09000\n792.18000\n888.27000\n996.09000\n1092.18000\n2/1\n"},
    {"19-EDO",
     "Nineteen equal steps — thirds nearly just, a gentle first step beyond twelve.",
     "19-EDO\n19\n63.15789\n126.31579\n189.47368\n252.63158\n315.78947\n378.94737\n"
     "442.10526\n505.26316\n568.42105\n631.57895\n694.73684\n757.89474\n821.05263\n"
     "884.21053\n947.36842\n1010.52632\n1073.68421\n1136.84211\n2/1\n"},
    {"24-EDO (quarter tones)",
     "The twelve notes split in half — the gateway to Arabic maqam practice and 20th-century microtonality.",
     "24-EDO\n24\n50.0\n100.0\n150.0\n200.0\n250.0\n300.0\n350.0\n400.0\n450.0\n"
     "500.0\n550.0\n600.0\n650.0\n700.0\n750.0\n800.0\n850.0\n900.0\n950.0\n1000.0\n"
     "1050.0\n1100.0\n1150.0\n2/1\n"},
    {"31-EDO",
     "Huygens' favourite — meantone perfected into a closed circle; lush thirds, a harmonic seventh nearly pure.",
     "31-EDO\n31\n38.70968\n77.41935\n116.12903\n154.83871\n193.54839\n232.25806\n"
     "270.96774\n309.67742\n348.38710\n387.09677\n425.80645\n464.51613\n503.22581\n"
     "541.93548\n580.64516\n619.35484\n658.06452\n696.77419\n735.48387\n774.19355\n"
     "812.90323\n851.61290\n890.32258\n929.03226\n967.74194\n1006.45161\n"
     "1045.16129\n1083.87097\n1122.58065\n1161.29032\n2/1\n"},
    {"Maqam Rast (24-EDO frame)",
     "The mother maqam — its third and seventh live between the piano's keys (quarter tones). Seven "
     "degrees of the Arabic tradition.",
     "Maqam Rast\n7\n200.0\n350.0\n500.0\n700.0\n900.0\n1050.0\n2/1\n"},
    {"Slendro (idealized)",
     "Java's five near-equal steps — the gamelan's floating pentatonic, no leading tones, pure suspension.",
     "Slendro (5-EDO idealized)\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n"},
    {"Pelog (average)",
     "The gamelan's seven-tone shadow scale — uneven, mysterious, each village with its own shading. "
     "These are typical averages.",
     "Pelog average\n7\n120.0\n270.0\n540.0\n670.0\n785.0\n950.0\n2/1\n"},
    {"Bohlen–Pierce (equal)",
     "Thirteen steps to a TWELFTH (3/1) — an octave-less world built on odd harmonics. Alien and consonant at once.",
     "Bohlen-Pierce equal\n13\n146.30423\n292.60846\n438.91269\n585.21692\n"
     "731.52115\n877.82538\n1024.12961\n1170.43384\n1316.73807\n1463.04230\n"
     "1609.34653\n1755.65076\n3/1\n"},
    {"Harmonic series 8–16",
     "The overtone segment itself as a scale — nature's own intervals, ringing like brass partials.",
     "Harmonics 8-16\n8\n9/8\n5/4\n11/8\n3/2\n13/8\n7/4\n15/8\n2/1\n"},
}};

// The index is not checked here. One past the table shows up only later, when scala_source returns
// nothing and the card cannot be realized.
ScaleRecipe stock(std::size_t index) { return {ScaleRecipe::Stock{index}}; }
// Takes a view, so pass text that lives as long as the cards do; make_cards passes string
// literals.
ScaleRecipe scala_text(std::string_view text) { return {ScaleRecipe::Scala{text}}; }
// The order of the list is kept and has meaning: its first entry falls on the root key and each
// following entry on the next key up. It need not rise, as the chakra cards show, where 210.42 is
// followed by 126.22.
ScaleRecipe hz(std::vector<double> list) { return {ScaleRecipe::Frequencies{std::move(list)}}; }

// Card texts are searched: a word placed in a source or description makes the
// card a hit for it, so they avoid the names and keywords of other cards.
std::array<ScaleCard, CARD_COUNT> make_cards() {
    // The position of a card is what search returns, so a new card in the middle shifts the
    // results for those after it. Write tags in lower case: text search compares them unchanged
    // with a lower-cased query, and the tag filter wants an exact match. The closing number of
    // each card is the sector that search compares. Several cards may share one stock scale, as
    // the two built on stock(1) do.
    return {{
        {stock(0), "12-TET (the common ground)", {"mathematical", "historical"}, {"edo", "12", "equal", "piano"},
         "12 equal steps: 2^(n/12)",
         "The shared tuning of keyboards for two centuries: every key alike, every interval slightly tempered.",
         2},
        {stock(1), "Pythagorean", {"historical"}, {"ji", "3-limit", "fifths", "antiquity"},
         "pure 3/2 fifths stacked from the root and folded into one octave",
         "Clean, ringing fifths and bright, wide thirds: the scale of the ancient and medieval theorists.", 1},
        {stock(2), "Just Intonation (5-limit)", {"historical", "mathematical"}, {"ji", "5-limit", "pure", "consonance"},
         "whole-number ratios ≤ 5-limit",
         "Fifths and thirds without beating in the home key; distant keys turn sour.", 2},
        {stock(3), "Meantone (quarter-comma)", {"historical"}, {"renaissance", "thirds", "wolf"},
         "fifths narrowed by 1/4 syntonic comma so that major thirds are a pure 5/4",
         "Sweet, pure major thirds of the old keyboard, paid for by one howling fifth.", 1},
        {stock(4), "Werckmeister III", {"historical"}, {"well-tempered", "baroque"},
         "Werckmeister's third temperament (1691): four fifths narrowed by 1/4 Pythagorean comma",
         "Every key playable, each with its own shade: the near keys calm, the far ones tense.", 1},
        {stock(5), "19-EDO", {"mathematical"}, {"edo", "19", "microtonal"}, "19 equal steps: 2^(n/19)",
         "Nineteen equal steps — thirds nearly just, a gentle first step beyond twelve.", 2},
        {stock(6), "24-EDO (quarter tones)", {"mathematical", "world"}, {"edo", "24", "quarter tones", "maqam"},
         "24 equal steps: 2^(n/24)",
         "Every semitone split in half: the quarter-tone grid on which Arabic modes are notated.", 2},
        {stock(7), "31-EDO", {"mathematical"}, {"edo", "31", "harmonic seventh"}, "31 equal steps: 2^(n/31)",
         "Thirty-one equal steps: meantone thirds, and a harmonic seventh within a cent of 7/4.", 2},
        {stock(8), "Maqam Rast", {"world"}, {"maqam", "arabic", "quarter tones"},
         "a tradition, written on a grid of 24 equal steps; players inflect these pitches by ear",
         "The cornerstone mode of Arabic music: its neutral third sits between major and minor.", 1},
        {stock(9), "Slendro", {"world"}, {"gamelan", "java", "pentatonic"},
         "a tradition, idealised as five equal steps of 240 cents; real gamelan sets differ from one another",
         "The Javanese five-tone gamelan tuning: open and floating, with no semitones at all.", 1},
        {stock(10), "Pelog", {"world"}, {"gamelan", "java", "heptatonic"},
         "a tradition: a rounded average of pelog sets, each gamelan being tuned its own way",
         "Small and large steps side by side; modal and bittersweet.", 1},
        {stock(11), "Bohlen–Pierce", {"mathematical"}, {"tritave", "3/1", "no octave", "alien"},
         "13 equal steps of the tritave: 3^(n/13)",
         "Repeats at the twelfth (3/1) rather than the octave: odd-harmonic, strange and clear.", 2},
        {stock(12), "Harmonics 8–16", {"mathematical"}, {"harmonics", "overtone", "nature"},
         "partials 8 to 16 of one fundamental: n/8",
         "The overtone series as a string sounds it: a pure major triad, then the bluesy 7/4 and the sharp "
         "eleventh partial.",
         2},
        {scala_text("Harmonics 16-32\n16\n17/16\n9/8\n19/16\n5/4\n21/16\n11/8\n23/16\n3/2\n25/16\n13/8\n27/16\n"
                    "7/4\n29/16\n15/8\n31/16\n2/1\n"),
         "Harmonics 16–32", {"mathematical"}, {"harmonics", "overtone", "dense"},
         "partials 16 to 32 of one fundamental: n/16",
         "Sixteen close overtones in one octave: a shimmering ladder of ever smaller steps.", 2},
        {scala_text("Subharmonics 16-8\n8\n16/15\n8/7\n16/13\n4/3\n16/11\n8/5\n16/9\n2/1\n"), "Subharmonics 16–8",
         {"mathematical"}, {"subharmonics", "undertone", "utonale"}, "undertones 16 down to 8: 16/n",
         "The overtone ladder turned upside down: dark, minor-leaning and hollow.", 2},
        {hz({126.22, 136.10, 140.25, 141.27, 144.72, 147.85, 183.58, 207.36, 210.42, 211.44, 221.23}),
         "Orrery · all planets", {"planets", "sound healing"}, {"cousto", "cosmic octave", "kepler", "orbits"},
         "orbital periods raised by whole octaves into hearing — numerology, not a measured sound",
         "Every tone of the cosmic-octave tradition stacked into one octave: a dense cluster with no clear root.", 2},
        {hz({136.10, 172.06, 194.18}), "Earth triad (day · year · precession)", {"planets"},
         {"earth", "cousto", "om", "platonic"},
         "the day, the year and the precession cycle raised by octaves into hearing — numerology, not a measured "
         "sound",
         "Three tones of one spinning, orbiting globe: a soft, open chord.", 2},
        {hz({136.10, 221.23}), "Earth & Venus (8:13)", {"planets"},
         {"venus", "earth", "8:13", "rosetta", "preset: earth and venus"},
         "two orbital years raised by octaves; the orbits resonate near 8:13 — numerology, not a measured sound",
         "Two tones a wide, hollow interval apart, after the near resonance of two neighbouring orbits.", 2},
        {hz({136.10}), "Om · the year in octaves", {"planets", "sound healing", "obe"},
         {"om", "136.1", "sadja", "earth year"},
         "the orbital year raised 32 octaves to 136.10 Hz — numerology, not a measured sound",
         "A single tone in every octave: the drone of the Om meditations.", 2},
        {hz({194.18, 210.42, 126.22, 136.10, 141.27, 221.23, 172.06}), "Chakra · Cousto mapping", {"chakra", "planets"},
         {"seven", "root-crown", "cousto"},
         "one orbital tone per energy centre, root to crown — a belief, neither measured nor calculated",
         "Seven tones in chakra order from root to crown: the keys climb the body rather than the pitch.", 1},
        {hz({396, 417, 528, 639, 741, 852, 963}), "Chakra · solfeggio mapping", {"chakra", "solfeggio"},
         {"seven", "396-963"},
         "the solfeggio numbers laid on the energy centres — a belief, neither measured nor calculated",
         "Seven solfeggio tones from root to crown, one for each chakra.", 1},
        {hz({174, 285, 396, 417, 528, 639, 741, 852, 963}), "Solfeggio · nine tones", {"solfeggio", "sound healing"},
         {"174", "285", "396", "417", "528", "639", "741", "852", "963"},
         "a modern number set — numerology, neither measured nor calculated",
         "The nine solfeggio tones of the healing literature as one repeating set; rough, unrelated intervals.", 1},
        {hz({396, 417, 528, 639, 741, 852}), "Solfeggio · core six", {"solfeggio", "sound healing"},
         {"396", "528", "mi", "ut"},
         "the six numbers named after the hymn syllables ut to la — numerology, neither measured nor calculated",
         "The six original solfeggio tones; a crowded, clashing set.", 1},
        {hz({391.1, 436.6, 472.9, 513.9, 545.7, 591.2, 654.8}), "Spectrum · 40 octaves below light", {"colours"},
         {"light", "rainbow", "red-violet", "sinestesia"},
         "f_colour(THz) ÷ 2⁴⁰ — a declared transposition: sound is NOT light",
         "The colours of the rainbow from red to violet, each lowered forty octaves into hearing.", 2},
        {hz({73, 146, 292, 584, 1168, 2336, 4672}), "Nogier · seven frequencies", {"organs", "sound healing"},
         {"nogier", "auriculotherapy", "73", "292"},
         "one base tone doubled six times, from a therapy tradition — neither measured nor calculated",
         "Octaves of a single low tone, as used in ear-point therapy.", 1},
        {hz({108, 162, 216, 324, 432}), "BWE · theta carriers", {"bwe"}, {"theta", "Δ 4–8 Hz", "carriers", "zerez bwe"},
         "carrier tones for 4 to 8 Hz beats; a design choice, not a measurement",
         "Carriers for binaural theta beats: pair two with a small offset to hear a slow pulse.", 2},
        {hz({144, 216, 288, 432}), "BWE · alpha carriers", {"bwe"}, {"alpha", "Δ 8–13 Hz", "carriers", "zerez bwe"},
         "carrier tones for 8 to 13 Hz beats; a design choice, not a measurement",
         "Carriers for binaural alpha beats: calmer, brighter pulses.", 2},
        {hz({100, 200, 300, 400}), "OBE · deep focus carriers", {"obe", "bwe"}, {"theta-delta", "Δ 4 Hz"},
         "round carriers from out-of-body practice — a tradition, not a measurement",
         "Plain harmonic carriers for deep-focus sessions with a very slow beat.", 1},
        {hz({62.64, 125.28, 250.56, 501.12, 1002.24}), "Schumann · octaves", {"sound healing", "bwe"},
         {"schumann", "7.83", "earth", "measured"},
         "the measured 7.83 Hz resonance raised 3 to 7 octaves",
         "The lowest resonance of the cavity between the ground and the ionosphere, lifted into hearing by octaves.",
         0},
        {stock(1), "Pythagorean @ 432", {"sound healing", "historical"}, {"432", "fifths"},
         "pure 3/2 fifths; A 432 is Tesselune's home root",
         "The chain of fifths, meant to be played from A at 432 Hz.", 1},
    }};
}

// Lower case for the alphabets the cards and their users are likely to write:
// Latin, Greek, Cyrillic. Other code points stay as they are.
char32_t to_lower(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c < 0xC0) return c;
    // U+00C0 to U+00DE are capitals 0x20 below their small forms, so É (0xC9) becomes é (0xE9).
    // The multiplication sign U+00D7 sits among them and has no lower case.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
    // In this block capital and small letters alternate, so lowering mostly means adding one.
    // Which parity is the capital changes along the way, hence the two pair ranges below.
    if (c >= 0x100 && c <= 0x17F) {
        // Must come before the pair rule: 0x130 is even, and adding one would give the dotless ı
        // (0x131).
        if (c == 0x130) return U'i';  // İ, lowered without its dot
        // The small form of Ÿ lies outside this block, so no pair rule can reach it.
        if (c == 0x178) return 0xFF;
        // Here the capital is the even code point, as in Ā (0x100) and ā (0x101).
        const bool is_even_pair = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        // Here the capital is the odd one, as in Ł (0x141) and ł (0x142). U+0138, U+0149 and
        // U+017F fall in neither range and stay as they are.
        const bool is_odd_pair = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (is_even_pair && c % 2 == 0) return c + 1;
        if (is_odd_pair && c % 2 == 1) return c + 1;
        return c;
    }
    // The accented Greek capitals have no common distance to their small forms, so they are
    // handled in groups: Έ (0x388) plus 37 is έ (0x3AD), and Ύ (0x38E) plus 63 is ύ (0x3CD).
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    // U+03A2 is unassigned; shifting it would turn it into the final sigma, U+03C2.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    // Cyrillic has two distances: Ё (0x401) becomes ё (0x451), while А (0x410) in the range below
    // becomes а (0x430).
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

// Bytes that are not UTF-8 pass through unchanged, so any query is accepted.
std::string lower_case(std::string_view s) {
    std::string out;
    // Only a first guess at the size. A lowered character can take fewer bytes, as İ does when it
    // becomes "i", so offsets in the result need not match those in the input.
    out.reserve(s.size());
    for (std::size_t at = 0; at < s.size();) {
        const record::CodePoint d = record::decode_utf8(s, at);
        if (d.length == 0) {
            // Moving on by a single byte lets decoding resume at the next valid character and
            // keeps the loop from standing still on a length of 0.
            out += s[at];
            ++at;
            continue;
        }
        record::append_utf8(out, to_lower(d.value));
        at += d.length;
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// `query` is already trimmed and lower-cased.
bool text_matches(const ScaleCard& card, std::string_view query) {
    // An empty query filters nothing, so the tag and the sector alone decide.
    if (query.empty()) return true;
    // The query is looked for as one piece inside each text, not split into words, and a hit in
    // the middle of a word counts. "1691" finds Werckmeister III through its source text.
    if (contains(lower_case(card.name), query)) return true;
    if (contains(lower_case(card.description), query)) return true;
    if (contains(lower_case(card.source), query)) return true;
    for (std::string_view k : card.keywords) {
        if (contains(lower_case(k), query)) return true;
    }
    for (std::string_view t : card.tags) {
        // Tags are compared without lowering, so a capital letter in a tag would make that tag
        // unreachable by text.
        if (contains(t, query)) return true;
    }
    return false;
}

// No tag means no filter. Otherwise the whole tag must be equal, case included: "chakra" matches,
// "Chakra" and "chak" do not.
bool tag_matches(const ScaleCard& card, std::optional<std::string_view> tag) {
    if (!tag) return true;
    return std::ranges::find(card.tags, *tag) != card.tags.end();
}

// The card's Scala text and the fallback name it is read with; nothing for an
// unknown stock index or a frequency list.
struct ScalaSource {
    // Both members are views, so use them only while the card they came from is alive.
    std::string_view text;
    // For a stock recipe this is the title of the stock scale, which can differ from the card's
    // name: the card "Maqam Rast" is read as "Maqam Rast (24-EDO frame)".
    std::string_view fallback_name;
};

std::optional<ScalaSource> scala_source(const ScaleCard& card) {
    if (const auto* s = std::get_if<ScaleRecipe::Scala>(&card.recipe.kind)) return ScalaSource{s->text, card.name};
    if (const auto* s = std::get_if<ScaleRecipe::Stock>(&card.recipe.kind)) {
        // Indexing the array does no check of its own, so a bad index has to be caught before it.
        if (s->index >= STOCK_SCALE_COUNT) return std::nullopt;
        const StockScale& stock_scale = STOCK_SCALES[s->index];
        return ScalaSource{stock_scale.text, stock_scale.title};
    }
    return std::nullopt;
}

// Lays the list over the keyboard from the root key and repeats it in both directions, an octave
// higher or lower each time. For {136.10, 172.06, 194.18} the root key gets 136.10 Hz, the third
// key above it 272.20 Hz, and the key just below it 194.18 / 2 = 97.09 Hz.
audio::state::TuningTable realize_frequencies(const std::vector<double>& list, std::uint8_t root_key) {
    // At least 1, so that an empty list does not lead to a division by zero below.
    const std::int64_t steps = std::max<std::int64_t>(static_cast<std::int64_t>(list.size()), 1);
    audio::state::TuningTable t;
    for (std::size_t k = 0; k < audio::state::KEY_COUNT; ++k) {
        const std::int64_t d = static_cast<std::int64_t>(k) - root_key;
        // In C++ the remainder of a negative number is negative or zero, so keys below the root
        // need the extra addition: with three steps, d = -1 gives -1, then 2, the last entry of
        // the list.
        const std::int64_t r = ((d % steps) + steps) % steps;
        // Taking off r first makes the division exact, so it rounds down for keys below the root
        // too: (-1 - 2) / 3 = -1, one octave lower.
        const std::int64_t q = (d - r) / steps;
        // With an empty list steps is 1 and r is 0 for every key, so the list is never indexed.
        const double base = list.empty() ? EMPTY_LIST_HZ : list[static_cast<std::size_t>(r)];
        // fmax first: a NaN entry lands on the floor rather than in the table.
        t.hz[k] = std::fmin(std::fmax(std::ldexp(base, static_cast<int>(q)), MIN_KEY_HZ), MAX_KEY_HZ);
    }
    return t;
}

std::string fixed_text(double value, int decimals, std::string_view suffix) {
    // Room for the widest finite double in fixed notation.
    char buffer[400];
    // to_chars ignores the locale, so the decimal mark is a point on every system. 136.1 with two
    // decimals and " Hz" becomes "136.10 Hz".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // If the conversion fails, the text consists of the suffix alone.
    std::string out = ec == std::errc{} ? std::string(buffer, end) : std::string();
    out += suffix;
    return out;
}

}  // namespace

const std::array<ScaleCard, CARD_COUNT>& cards() {
    // Built on the first call, which the language makes safe across threads. Later calls return
    // the same array, so references to cards and the positions from search stay valid for the rest
    // of the run.
    static const std::array<ScaleCard, CARD_COUNT> table = make_cards();
    return table;
}

// In the order that the indices of stock recipes count.
const std::array<StockScale, STOCK_SCALE_COUNT>& stock_scales() { return STOCK_SCALES; }

// Returns positions in cards(), in table order and not ranked by how well they match. All three
// filters must agree: "1691" with no tag and ANY_SECTOR gives {4}, and with sector 2 gives
// nothing, as that card has sector 1.
std::vector<std::size_t> search(std::string_view query, std::optional<std::string_view> tag, std::uint8_t sector) {
    // Prepared once for all cards; text_matches relies on it, since a capital letter or an outer
    // space left in the query could spoil a match.
    const std::string q = lower_case(record::trim(query));
    std::vector<std::size_t> found;
    const auto& all = cards();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ScaleCard& card = all[i];
        // The tag and sector tests run first because they are cheap, while text_matches makes
        // lower-cased copies of the card's texts.
        if (!tag_matches(card, tag)) continue;
        if (sector != ANY_SECTOR && card.sector != sector) continue;
        if (text_matches(card, q)) found.push_back(i);
    }
    return found;
}

// Gives nothing when a stock index is unknown or the Scala text does not parse. A frequency list
// always gives a table.
std::optional<audio::state::TuningTable> realize(const ScaleCard& card, std::uint8_t root_key, double root_hz) {
    if (const auto* f = std::get_if<ScaleRecipe::Frequencies>(&card.recipe.kind)) {
        // root_hz has no effect here: the list holds absolute frequencies, so only the root key
        // decides where they fall.
        return realize_frequencies(f->hz, root_key);
    }
    const auto source = scala_source(card);
    if (!source) return std::nullopt;
    // The result is not cached, so a caller that needs the table repeatedly should keep it.
    const auto scale = scala::parse_scl(source->text, source->fallback_name);
    if (!scale) return std::nullopt;
    return scale->to_tuning_table(root_key, root_hz);
}

// Lists the steps of the scale itself, independent of any root key. Where realize would give
// nothing, the result is an empty vector, so the caller sees no error.
std::vector<std::string> degrees_preview(const ScaleCard& card) {
    std::vector<std::string> texts;
    if (const auto* f = std::get_if<ScaleRecipe::Frequencies>(&card.recipe.kind)) {
        // Shows the entries as the card lists them, without the octave shifts and the clamp that
        // realize applies.
        for (double hz : f->hz) texts.push_back(fixed_text(hz, 2, " Hz"));
        return texts;
    }
    const auto source = scala_source(card);
    if (!source) return texts;
    const auto scale = scala::parse_scl(source->text, source->fallback_name);
    if (!scale) return texts;
    // Ratios and cent values both end up as cents, rounded to one decimal: 3/2 is 701.955 cents
    // and reads "702.0¢".
    for (const scala::Degree& degree : scale->degrees) texts.push_back(fixed_text(scala::cents_of(degree), 1, "¢"));
    return texts;
}

}  // namespace scale_db
