/*
 * Builds the factory tunings from ratios, cents and step counts, and renders a tuning as text in
 * two formats. The lists of degrees leave out the root and end with the period, a shape that
 * key_cents depends on when it repeats a scale across the keyboard. factory_scales gets its lists
 * from the helpers in the unnamed namespace, or writes them out directly, and files each under the
 * folder that is current at that moment. scl_text prints the degrees as they stand, while tun_text
 * first asks key_cents for the pitch of each of 128 keys.
 */
#include "scales.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <set>
#include <utility>

namespace factory_gen {
namespace {

// Needs a positive ratio, since the logarithm of 0 is minus infinity. 2 gives 1200 and 3/2 gives
// about 701.955; a ratio below 1 gives negative cents.
double ratio_cents(double r) { return 1200.0 * std::log2(r); }
const double FIFTH = ratio_cents(1.5);
// About 21.506 cents: four pure fifths folded down two octaves make 81/64, which overshoots the
// pure third 5/4 = 80/64 by this much.
const double SYNTONIC_COMMA = ratio_cents(81.0 / 80.0);
// About 23.460 cents, from 3^12 / 2^19: twelve pure fifths overshoot seven octaves by this much,
// so a closed circle of fifths has to lose it somewhere.
const double PYTHAGOREAN_COMMA = ratio_cents(531441.0 / 524288.0);
const double TRITAVE = ratio_cents(3.0);

// Reduces to lowest terms, so that one pitch has one spelling: 18/16 and 9/8 both become 9/8,
// which octave_set needs to spot duplicates. Both arguments must be above 0, because a numerator
// of 0 marks a degree given in cents.
ScaleDegree ratio(std::uint64_t n, std::uint64_t d) {
    const std::uint64_t g = std::gcd(n, d);
    return {n / g, d / g, 0.0};
}
// The numerator 0 is the marker that makes in_cents and scl_text read the cents field instead of
// the ratio.
ScaleDegree cents(double c) { return {0, 1, c}; }
const ScaleDegree OCTAVE = ratio(2, 1);

// std::to_chars ignores the locale, so the decimal separator is a point on any machine, as the
// tuning formats require. fixed(1200.0 / 7, 2) gives "171.43".
std::string fixed(double value, int decimals) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the string is built from the range up to end. A
    // value too long for the buffer comes back as "0.0".
    return ec == std::errc() ? std::string(buf, end) : std::string("0.0");
}

// Gives n degrees for n divisions: n - 1 in cents and the octave. The folder stays empty here and
// is filled in by push in factory_scales.
ScaleDefinition equal(int divisions, std::string character) {
    ScaleDefinition s;
    s.file = std::to_string(divisions) + "-EDO";
    s.description = std::to_string(divisions) + " equal divisions of the octave (" +
                    fixed(1200.0 / divisions, 2) + " cents a step): " + std::move(character);
    // Each pitch is computed from k rather than by adding steps, so rounding errors do not pile
    // up. Starting at 1 leaves out the root, and stopping before `divisions` leaves room for the
    // octave as the exact ratio 2/1.
    for (int k = 1; k < divisions; ++k) s.degrees.push_back(cents(1200.0 * k / divisions));
    s.degrees.push_back(OCTAVE);
    return s;
}

// Ratios n/d folded into one octave, sorted, without 1/1, and the octave.
std::vector<ScaleDegree> octave_set(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ratios) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::vector<ScaleDegree> out;
    // The pair is copied, so folding leaves the caller's list alone. 3/1 becomes 3/2 by doubling
    // d, and 1/3 becomes 4/3 by doubling n twice. Both numbers must be above 0, or the doubling
    // would not end.
    for (auto [n, d] : ratios) {
        while (n >= 2 * d) d *= 2;
        while (n < d) n *= 2;
        // Reduced only after folding, because doubling can bring in common factors: 3/9 folds to
        // 12/9, which is 4/3 again and so matches a folded 1/3.
        const ScaleDegree r = ratio(n, d);
        // The unison is the implied root and is not listed; 2/1 folds to it too and returns as the
        // octave added at the end.
        if (r.numerator == r.denominator) continue;
        if (seen.insert({r.numerator, r.denominator}).second) out.push_back(r);
    }
    // Ratios with different denominators are compared by their size in cents. Folding left them
    // all below 2/1, so adding the octave afterwards keeps the list ascending.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.in_cents() < b.in_cents(); });
    out.push_back(OCTAVE);
    return out;
}

// Every ratio of two of the odd identities: the tonality diamond.
std::vector<std::pair<std::uint64_t, std::uint64_t>> diamond(const std::vector<std::uint64_t>& identities) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::uint64_t o : identities) {
        // Pairs of equal identities give 1/1 and some others coincide after folding; octave_set
        // removes both kinds. For 1, 3, 5 and 7 the 16 pairs leave 12 tones, and the octave makes
        // 13 degrees.
        for (std::uint64_t u : identities) out.emplace_back(o, u);
    }
    return out;
}

// A chain of fifths of `fifth` cents from `lowest` to `highest` steps,
// folded into the octave and sorted.
std::vector<ScaleDegree> fifth_chain(double fifth, int lowest, int highest) {
    // Works in cents because a tempered fifth is not a whole-number ratio. Unlike octave_set it
    // drops no duplicates, so the chain must not come back to a pitch it already holds.
    std::vector<double> pitches;
    for (int e = lowest; e <= highest; ++e) {
        if (e == 0) continue;
        const double c = fifth * e;
        // floor rounds down for negative values too, so steps below the root land inside the
        // octave: -696.58 has floor -1 and becomes 503.42.
        pitches.push_back(c - 1200.0 * std::floor(c / 1200.0));
    }
    std::sort(pitches.begin(), pitches.end());
    std::vector<ScaleDegree> out;
    for (double c : pitches) out.push_back(cents(c));
    out.push_back(OCTAVE);
    return out;
}

// Keeps the pitches as exact ratios. Upward fifths put powers of 3 in the numerator and downward
// ones in the denominator; the factors of 2 are left to octave_set, so step 2 goes in as 9/1 and
// comes out as 9/8.
std::vector<ScaleDegree> pythagorean_chain(int lowest, int highest) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ratios;
    for (int e = lowest; e <= highest; ++e) {
        std::uint64_t n = 1, d = 1;
        // The powers must fit in 64 bits with room for the later doubling. The widest chain used
        // below reaches 3^10 = 59049.
        for (int i = 0; i < std::abs(e); ++i) (e > 0 ? n : d) *= 3;
        ratios.emplace_back(n, d);
    }
    return octave_set(ratios);
}

// A circle of twelve fifths from C (C-G, G-D, ... A#-F, F-C), each narrowed
// by its share of comma (cents); the shares add up to the Pythagorean comma.
std::vector<ScaleDegree> well_temperament(const std::array<double, 12>& narrowing) {
    // Indexed by semitone above C, while the loop runs along the circle of fifths.
    std::array<double, 12> pitch{};
    double c = 0.0;
    for (std::size_t i = 0; i < 12; ++i) {
        // Seven semitones per fifth, modulo 12: i = 1 fills slot 7 (G) and i = 2 fills slot 2 (D).
        // As 7 and 12 share no factor, each slot is filled exactly once.
        pitch[(7 * i) % 12] = c - 1200.0 * std::floor(c / 1200.0);
        // The last share, F-C, changes no stored pitch; it only closes the circle. With shares
        // that add up to the comma, twelve fifths come to 8400 cents, seven octaves.
        c += FIFTH - narrowing[i];
    }
    std::vector<ScaleDegree> out;
    // Slot 0 is the root and is left out. No sort is needed, since the slots are already in
    // semitone order and the shares are far smaller than a semitone.
    for (std::size_t k = 1; k < 12; ++k) out.push_back(cents(pitch[k]));
    out.push_back(OCTAVE);
    return out;
}

// The equal step that best fits the given just intervals as whole numbers of
// steps (least squares).
double best_step(const std::vector<std::pair<int, double>>& steps_and_ratios) {
    // Minimising the sum of (n * step - cents)^2 gives step = sum(n * cents) / sum(n^2). For 9, 5
    // and 4 steps that is about 9511.73 / 122 = 77.965 cents. An empty list would divide 0 by 0.
    double num = 0.0, den = 0.0;
    for (const auto& [n, r] : steps_and_ratios) {
        num += n * ratio_cents(r);
        den += static_cast<double>(n) * n;
    }
    return num / den;
}

// Turns step sizes into running positions. The sizes must add up to `divisions`, otherwise the
// list does not end on the octave.
std::vector<ScaleDegree> steps_of(const std::vector<int>& steps, int divisions) {
    std::vector<ScaleDegree> out;
    int at = 0;
    for (int s : steps) {
        at += s;
        // The whole-number comparison lets the last degree be the exact 2/1 instead of a rounded
        // 1200 cents. In 53 divisions, 9 steps give about 203.77 cents.
        out.push_back(at == divisions ? OCTAVE : cents(1200.0 * at / divisions));
    }
    return out;
}

// Expects ascending values between 0 and 1200, both excluded; nothing here sorts or checks them
// before the octave goes on the end.
std::vector<ScaleDegree> cents_list(const std::vector<double>& list) {
    std::vector<ScaleDegree> out;
    for (double c : list) out.push_back(cents(c));
    out.push_back(OCTAVE);
    return out;
}

}  // namespace

double ScaleDegree::in_cents() const {
    // Inside the member function the name `cents` is the field, not the helper function above.
    return numerator > 0 ? ratio_cents(static_cast<double>(numerator) / static_cast<double>(denominator)) : cents;
}

std::vector<ScaleDefinition> factory_scales() {
    std::vector<ScaleDefinition> out;
    // Both lambdas hold this by reference, so assigning to it moves the scales that follow into
    // another folder.
    std::string folder;  // the kind of the scales added next
    const auto push = [&](ScaleDefinition scale) {
        scale.folder = folder;
        out.push_back(std::move(scale));
    };
    // `tun` marks scales that also need a keyboard map; among the calls below only those in the
    // Non-octave folder set it.
    const auto add = [&](std::string file, std::string description, std::vector<ScaleDegree> degrees, bool tun = false) {
        push({folder, std::move(file), std::move(description), std::move(degrees), tun});
    };

    // Equal divisions of the octave other than the built-in 12, 19, 24 and 31.
    folder = "Equal Divisions";
    // equal() computes the step size in the description, but the remarks passed here are fixed
    // text and have to be checked by hand if a division count changes. In 16 divisions, for
    // instance, nine steps of 75 cents make the 675-cent fifth.
    push(equal(7, "near-equal heptatonic, close to the seven-tone tunings of Thai and some African music"));
    push(equal(8, "steps of three quarter tones; no fifth, a symmetric octatonic colour"));
    push(equal(9, "two-thirds tones; its subsets give pelog-like modes"));
    push(equal(10, "two five-step pentatonics interleaved; neutral thirds and sixths"));
    push(equal(11, "no usable fifth; a fair 7/4 and 11/8"));
    push(equal(13, "no perfect fifth, strange and bright, with a good 11/8"));
    push(equal(15, "fifths 18 cents sharp, a 7/4 within 9 cents"));
    push(equal(16, "a 675-cent fifth, flat enough to turn major into minor"));
    push(equal(17, "sharp thirds and neutral seconds; fifths within 4 cents"));
    push(equal(22, "sharp fifths and a 5/4 within 5 cents"));
    push(equal(26, "flattone meantone with a near-just 7/4"));
    push(equal(34, "two interleaved 17s; 5/4 within 2 cents"));
    push(equal(41, "fifths within 0.5 cent, a 7/4 within 3 cents"));
    push(equal(53, "fifths and thirds within 1.5 cents: the commas of just intonation made steps"));
    push(equal(72, "twelfth tones: the 12 notes with six steps each, fine 7- and 11-limit ratios"));

    // Just intonation and harmonic series.
    folder = "Just Intonation";
    add("Just Diatonic Intense", "Just intense diatonic (5-limit): major scale of 9/8, 10/9 and 16/15 steps",
        octave_set({{9, 8}, {5, 4}, {4, 3}, {3, 2}, {5, 3}, {15, 8}}));
    add("Just 5-limit Symmetric", "Just intonation, 5-limit twelve tones, symmetric: 64/45 and 9/5 as tritone and minor seventh",
        octave_set({{16, 15}, {9, 8}, {6, 5}, {5, 4}, {4, 3}, {64, 45}, {3, 2}, {8, 5}, {5, 3}, {9, 5}, {15, 8}}));
    add("Just 7-limit", "Just intonation, 7-limit twelve tones: septimal 8/7, 7/5 and 7/4 in place of the 5-limit ones",
        octave_set({{15, 14}, {8, 7}, {6, 5}, {5, 4}, {4, 3}, {7, 5}, {3, 2}, {8, 5}, {5, 3}, {7, 4}, {15, 8}}));
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> r;
        // 16/16 and 32/16 are left out, because octave_set implies the first and adds the second:
        // 15 ratios and the octave make 16 degrees.
        for (std::uint64_t n = 17; n < 32; ++n) r.emplace_back(n, 16);
        add("Harmonics 16-32", "Harmonic series, partials 16 to 32: sixteen steps shrinking towards the octave",
            octave_set(r));
        r.clear();
        for (std::uint64_t n = 13; n < 24; ++n) r.emplace_back(n, 12);
        add("Harmonics 12-24", "Harmonic series, partials 12 to 24: twelve tones with the 11th and 13th partials",
            octave_set(r));
        r.clear();
        // The divisor counts up, so these ratios start at 16/9 and fall to 16/15; octave_set puts
        // them in ascending order.
        for (std::uint64_t n = 9; n < 16; ++n) r.emplace_back(16, n);
        add("Subharmonics 16-8", "Subharmonic series, 16/16 down to 16/8: the harmonic series mirrored, a minor world",
            octave_set(r));
        r.clear();
        for (std::uint64_t n = 17; n < 32; ++n) r.emplace_back(32, n);
        add("Subharmonics 32-16", "Subharmonic series, 32/32 down to 32/16: sixteen steps widening towards the octave",
            octave_set(r));
    }
    add("Tonality Diamond 7-limit", "7-limit tonality diamond: every ratio of the odd identities 1, 3, 5 and 7",
        octave_set(diamond({1, 3, 5, 7})));
    {
        // 1/1 is one of the 29 tones and drops out, while the octave is added, so the finished
        // scale has 43 degrees.
        auto ratios = diamond({1, 3, 5, 7, 9, 11});
        // The diamond's 29 tones and the 14 that fill its gaps.
        for (auto r : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                 {81, 80}, {33, 32}, {21, 20}, {16, 15}, {32, 27}, {21, 16}, {27, 20}, {40, 27}, {32, 21},
                 {27, 16}, {15, 8}, {40, 21}, {64, 33}, {160, 81}}) {
            ratios.push_back(r);
        }
        add("Just 11-limit 43-tone", "Just 11-limit 43-tone scale (Partch): the 11-limit tonality diamond and 14 tones between",
            octave_set(ratios));
    }

    // Pythagorean, meantones and well temperaments.
    folder = "Historical";
    add("Pythagorean 17-tone", "Pythagorean 17 tones: pure fifths from G flat to A sharp, sharps and flats apart",
        pythagorean_chain(-6, 10));
    add("Pythagorean Diatonic", "Pythagorean diatonic: seven tones of pure fifths, 9/8 tones and 256/243 limmas",
        pythagorean_chain(-1, 5));

    // Meantones: fifths narrowed by a share of the syntonic comma, E flat to G sharp.
    add("Meantone Sixth-comma", "Sixth-comma meantone: fifths narrowed by 1/6 syntonic comma, E flat to G sharp",
        fifth_chain(FIFTH - SYNTONIC_COMMA / 6, -3, 8));
    // A fifth of about 694.79 cents: three of them down and two octaves up give 315.64 cents, the
    // pure 6/5.
    add("Meantone Third-comma", "Third-comma meantone: fifths narrowed by 1/3 syntonic comma, pure minor thirds 6/5",
        fifth_chain(FIFTH - SYNTONIC_COMMA / 3, -3, 8));
    add("Meantone Two-sevenths-comma", "Two-sevenths-comma meantone (Zarlino): fifths narrowed by 2/7 syntonic comma",
        fifth_chain(FIFTH - SYNTONIC_COMMA * 2 / 7, -3, 8));
    // A fifth of about 696.58 cents: four of them less two octaves give 386.31 cents, the pure
    // 5/4. Steps -6 to 12 are 19 positions including the root.
    add("Meantone Quarter-comma 19-tone",
        "Quarter-comma meantone, 19 tones: pure 5/4 thirds, G flat to B sharp: separate sharps and flats, E sharp and B sharp",
        fifth_chain(FIFTH - SYNTONIC_COMMA / 4, -6, 12));

    // Well temperaments: the Pythagorean comma shared among the circle of fifths
    // (C-G, G-D, D-A, A-E, E-B, B-F#, F#-C#, C#-G#, G#-D#, D#-A#, A#-F, F-C).
    {
        // The schisma, about 1.954 cents, is what remains of the Pythagorean comma once a syntonic
        // comma has been shared out. The Kirnberger tables need it for their shares to add up.
        const double p6 = PYTHAGOREAN_COMMA / 6, schisma = PYTHAGOREAN_COMMA - SYNTONIC_COMMA;
        add("Vallotti", "Vallotti: the six fifths F-C-G-D-A-E-B narrowed by 1/6 Pythagorean comma, the rest pure",
            well_temperament({p6, p6, p6, p6, p6, 0, 0, 0, 0, 0, 0, p6}));
        add("Young II", "Young's second temperament: the six fifths C-G-D-A-E-B-F# narrowed by 1/6 Pythagorean comma",
            well_temperament({p6, p6, p6, p6, p6, p6, 0, 0, 0, 0, 0, 0}));
        const double s2 = SYNTONIC_COMMA / 2, s4 = SYNTONIC_COMMA / 4;
        add("Kirnberger II", "Kirnberger II: D-A and A-E narrowed by 1/2 syntonic comma, F#-C# by the schisma",
            well_temperament({0, 0, s2, s2, 0, 0, schisma, 0, 0, 0, 0, 0}));
        add("Kirnberger III", "Kirnberger III: C-G-D-A-E narrowed by 1/4 syntonic comma each, F#-C# by the schisma",
            well_temperament({s4, s4, s4, s4, 0, 0, schisma, 0, 0, 0, 0, 0}));
    }

    // Scales that do not repeat at the octave: a .tun fixes their keyboard.
    folder = "Non-octave";
    // Written out instead of going through octave_set, which would fold 3/1 down to 3/2. The order
    // and the closing period are therefore kept by hand.
    add("Tritave Just 13", "Tritave just scale: 13 just steps of the 3/1 twelfth, odd ratios only (no octave)",
        {ratio(27, 25), ratio(25, 21), ratio(9, 7), ratio(7, 5), ratio(75, 49), ratio(5, 3), ratio(9, 5), ratio(49, 25),
         ratio(15, 7), ratio(7, 3), ratio(63, 25), ratio(25, 9), ratio(3, 1)},
        true);
    {
        std::vector<ScaleDegree> nine;
        for (int k = 1; k <= 9; ++k) nine.push_back(k == 9 ? ratio(3, 1) : cents(TRITAVE * k / 9));
        add("Tritave 9 Equal", "Nine equal divisions of the 3/1 twelfth (211.33 cents a step, no octave)", nine, true);
    }
    const double alpha = best_step({{9, 1.5}, {5, 1.25}, {4, 1.2}});
    const double beta = best_step({{11, 1.5}, {6, 1.25}, {5, 1.2}});
    const double gamma = best_step({{20, 1.5}, {11, 1.25}, {9, 1.2}});
    // One degree is the whole scale: the step is its own period, so key_cents stacks it once per
    // key and key 69 lies nine steps above key 60.
    add("Equal Steps 78 cents (alpha)",
        "Alpha: equal steps of " + fixed(alpha, 3) + " cents, 9, 5 and 4 of them fitting 3/2, 5/4 and 6/5 (no octave)",
        {cents(alpha)}, true);
    add("Equal Steps 64 cents (beta)",
        "Beta: equal steps of " + fixed(beta, 3) + " cents, 11, 6 and 5 of them fitting 3/2, 5/4 and 6/5 (no octave)",
        {cents(beta)}, true);
    add("Equal Steps 35 cents (gamma)",
        "Gamma: equal steps of " + fixed(gamma, 3) + " cents, 20, 11 and 9 of them fitting 3/2, 5/4 and 6/5 (no octave)",
        {cents(gamma)}, true);
    add("Equal Steps 88 cents", "88-cent equal temperament: steps of 88 cents, 8 of them a fifth 2 cents flat (no octave)",
        {cents(88.0)}, true);

    // Approximations of traditions that are tuned by ear, set to grids or ratios.
    folder = "World Approximations";
    add("Slendro Approximation (just)", "Slendro approximation in 7-limit ratios: five near-equal steps of about 240 cents",
        octave_set({{8, 7}, {21, 16}, {3, 2}, {12, 7}}));
    // The values are steps 1, 2, 4, 5, 6 and 8 of nine; the octave added by cents_list is step 9.
    add("Pelog Approximation (9 equal)", "Pelog approximation: seven of nine equal steps, uneven like a gamelan pelog",
        cents_list({1200.0 / 9, 2400.0 / 9, 4800.0 / 9, 6000.0 / 9, 7200.0 / 9, 9600.0 / 9}));
    add("Maqam Bayati Approximation", "Maqam Bayati approximation on quarter tones: a three-quarter tone, then three-quarter and whole",
        cents_list({150, 300, 500, 700, 800, 1000}));
    add("Maqam Saba Approximation", "Maqam Saba approximation on quarter tones: the diminished fourth that gives it its sorrow",
        cents_list({150, 300, 400, 700, 800, 1000}));
    add("Maqam Hijaz Approximation", "Maqam Hijaz approximation: the augmented second between the second and third degrees",
        cents_list({100, 400, 500, 700, 800, 1000}));
    add("Maqam Rast Approximation (53 equal)",
        "Maqam Rast approximation in 53 equal commas: steps of 9, 8, 5, 9, 9, 8 and 5 commas", steps_of({9, 8, 5, 9, 9, 8, 5}, 53));
    return out;
}

// The count and the list leave out the root, as the Scala format expects. The description takes
// one line, so it must not contain a line break.
std::string scl_text(const ScaleDefinition& scale) {
    std::string out = "! " + scale.file + ".scl\n!\n" + scale.description + "\n " +
                      std::to_string(scale.degrees.size()) + "\n!\n";
    for (const ScaleDegree& d : scale.degrees) {
        out += ' ';
        // A Scala reader tells the two kinds apart by the decimal point: "3/2" is a ratio and
        // "701.955000" is cents. The six decimals guarantee the point.
        out += d.numerator > 0 ? std::to_string(d.numerator) + "/" + std::to_string(d.denominator) : fixed(d.cents, 6);
        out += '\n';
    }
    return out;
}

// The scale must have at least one degree, as its size is the divisor and its last degree the
// period.
double key_cents(const ScaleDefinition& scale, int key) {
    const int n = static_cast<int>(scale.degrees.size());
    const int d = key - TUN_ROOT_KEY;
    // C++ division rounds towards zero, so negative distances are shifted to round down. With 12
    // degrees, key 59 gives d = -1, q = -1 and r = 11: one period down, then the eleventh degree
    // up.
    const int q = (d >= 0 ? d : d - n + 1) / n;
    const int r = d - q * n;
    // A remainder of 0 is the root, which the list leaves out, so degree r sits at index r - 1.
    return q * scale.degrees.back().in_cents() + (r == 0 ? 0.0 : scale.degrees[static_cast<std::size_t>(r - 1)].in_cents());
}

std::string tun_text(const ScaleDefinition& scale) {
    // Cents count from the format's base frequency of key 0; the root sits
    // at the house pitch, 31.77 cents below where the format's own C4 would.
    const double root = 1200.0 * std::log2(TUN_ROOT_HZ / TUN_BASE_HZ);
    std::string out = "; AnaMark tuning map\n; " + scale.description + "\n; Root: key 60 at " + fixed(TUN_ROOT_HZ, 3) +
                      " Hz (A = 432 Hz, the instrument's house pitch)\n;\n";
    out += "[Scale Begin]\nFormat= \"AnaMark-TUN\"\nFormatVersion= 200\n\n[Info]\nName= \"" + scale.file + "\"\n";
    out += "\n[Tuning]\n";
    for (int k = 0; k < 128; ++k) {
        // This section holds whole cents, and the exact section below repeats the same pitches
        // with six decimals. Low keys of wide scales go negative: key 0 of the nine-step tritave
        // comes out at -6711.
        out += "note " + std::to_string(k) + "=" + std::to_string(std::lround(root + key_cents(scale, k))) + "\n";
    }
    out += "\n[Exact Tuning]\n";
    for (int k = 0; k < 128; ++k) out += "note " + std::to_string(k) + "=" + fixed(root + key_cents(scale, k), 6) + "\n";
    out += "\n[Scale End]\n";
    return out;
}

}  // namespace factory_gen
