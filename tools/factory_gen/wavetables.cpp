/*
 * Turns a table's name into its frames of samples. recipes() maps each name to a function that
 * returns the spectrum at a position t between 0 and 1, and make_wavetable calls it once per
 * frame. The recipes draw on the helpers above them: line shapes, sampled functions, or partials
 * set one by one. Levels are evened out on the spectra, where the recipe asks for it, before
 * synthesis, and one peak for the whole table is divided out at the end. The map and the random
 * tables are built on first use and then kept.
 */
#include "wavetables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <string_view>

#include "spectrum.h"

namespace factory_gen {
namespace {

using std::numbers::pi;

// How the frames' levels relate before the table's peak is set to 1.
enum class Level {
    Natural,   // as the recipe makes them: a narrow pulse stays quieter
    EqualRms,  // each frame at one RMS: for sweeps whose raw level wanders
};

// `frame` has to work at both ends of the range, as t reaches exactly 0 and 1. Its overall level
// is free, because make_wavetable scales the table; only the relation between frames counts, and
// only for Natural.
struct Recipe {
    Level level;
    std::function<Spectrum(double t)> frame;  // t = 0 at the first frame, 1 at the last
};

// Geometric, so equal parts of the table cover equal musical intervals: sweep(1, 8, t) passes 2 at
// one third and 4 at two thirds. Both ends must be above 0.
double sweep(double from, double to, double t) { return from * std::pow(to / from, t); }
double lerp(double from, double to, double t) { return from + (to - from) * t; }
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// Waypoint `index` and the position between it and the next, for t spread
// evenly over `count` waypoints.
std::pair<std::size_t, double> between(double t, std::size_t count) {
    const double at = t * static_cast<double>(count - 1);
    // At t = 1 the position equals the last waypoint, so the index is held one lower and the
    // fraction becomes 1: with four waypoints the result is {2, 1.0}. Callers can then read index
    // + 1. `count` must be at least 2, or the unsigned subtraction wraps around.
    const auto index = std::min(static_cast<std::size_t>(at), count - 2);
    return {index, at - static_cast<double>(index)};
}

// The basic shapes, all with their fundamental in sine phase, so that mixes
// of them never cancel a partial.
const std::vector<Point> SAW{{0, 1}, {1, -1}};
// The doubled x at 0.5 is the falling jump; the rising one comes from the cycle's repetition, from
// -1 at the end to 1 at the start.
const std::vector<Point> SQUARE{{0, 1}, {0.5, 1}, {0.5, -1}, {1, -1}};
// Starts at 0 and peaks at a quarter cycle, like a sine, which puts the fundamental in sine phase.
const std::vector<Point> TRIANGLE{{0, 0}, {0.25, 1}, {0.75, -1}, {1, 0}};

Spectrum sine() {
    Spectrum s = empty_spectrum();
    s[1] = sine_partial(1.0);
    return s;
}
Spectrum saw() { return from_polyline(SAW); }
Spectrum square() { return from_polyline(SQUARE); }
Spectrum triangle() { return from_polyline(TRIANGLE); }

// The same shape as TRIANGLE, but as a function for recipes that shape samples. floor folds the
// phase, so p may run past 1.
double tri_wave(double p) {
    const double x = p - std::floor(p);
    return x < 0.25 ? 4 * x : x < 0.75 ? 2 - 4 * x : 4 * x - 4;
}
double saw_wave(double p) { return 1.0 - 2.0 * (p - std::floor(p)); }

// A two-pole low-pass's magnitude at partial k for a cutoff at partial c.
double lowpass(std::size_t k, double c) { return 1.0 / std::sqrt(1.0 + std::pow(static_cast<double>(k) / c, 4.0)); }

// Partials in sine phase with amplitude a(k).
Spectrum additive(const std::function<double(std::size_t)>& a) {
    Spectrum s = empty_spectrum();
    for (std::size_t k = 1; k <= TOP_PARTIAL; ++k) s[k] = sine_partial(a(k));
    return s;
}

// A pulse of width w (0..1) centred on a quarter cycle: its partials keep
// their phases as the width changes.
std::vector<Point> centred_pulse(double w) {
    // A width above 0.5 makes `a` negative, and the pulse wraps round the start of the cycle: for
    // 0.6 it is high from 0 to 0.55 and again from 0.95 to 1.
    const double a = 0.25 - w / 2, b = 0.25 + w / 2;
    if (a >= 0) return {{0, -1}, {a, -1}, {a, 1}, {b, 1}, {b, -1}, {1, -1}};
    return {{0, 1}, {b, 1}, {b, -1}, {1 + a, -1}, {1 + a, 1}, {1, 1}};
}

// The shape restarted at every master cycle while it runs `ratio` times faster.
std::vector<Point> synced(const std::vector<Point>& shape, double ratio) {
    // Places copies of the shape side by side, each 1/ratio wide, and cuts the last one at x = 1.
    // The shape's points must begin at x = 0 and end at x = 1.
    std::vector<Point> out;
    // Starts a copy as long as it begins inside the cycle: a ratio of 2.5 gives copies at 0, 0.4
    // and 0.8.
    for (int j = 0; j / ratio < 1.0; ++j) {
        for (std::size_t m = 0; m < shape.size(); ++m) {
            const double x = (j + shape[m].x) / ratio;
            // The first point of a copy lies below 1, because the loop condition holds for it, so
            // m is at least 1 here and shape[m - 1] exists.
            if (x > 1.0) {
                const double xp = (j + shape[m - 1].x) / ratio;
                // Finds the value on the line exactly at 1. For a saw at ratio 2.5 the last copy
                // runs from 0.8 to 1.2, so f is 0.5 and the cycle ends at 0.
                const double f = (1.0 - xp) / (x - xp);
                out.push_back({1.0, shape[m - 1].y + f * (shape[m].y - shape[m - 1].y)});
                return out;
            }
            out.push_back({x, shape[m].y});
        }
    }
    return out;
}

// Vowels as their first three formants (Hz), averages of adult speakers.
struct Vowel {
    double f1, f2, f3;
};
constexpr Vowel MALE_A{730, 1090, 2440}, MALE_E{530, 1840, 2480}, MALE_I{270, 2290, 3010}, MALE_O{570, 840, 2410},
    MALE_U{300, 870, 2240}, MALE_ER{490, 1350, 1690}, MALE_UH{640, 1190, 2390}, MALE_AE{660, 1720, 2410};
constexpr Vowel FEMALE_A{850, 1220, 2810}, FEMALE_E{610, 2330, 2990}, FEMALE_I{310, 2790, 3310},
    FEMALE_O{590, 920, 2710}, FEMALE_U{370, 950, 2670};

struct Voice {
    double f0_hz;
    double f4, f5;     // the higher formants, where the voice's size shows
    double tilt;       // source roll-off: partial k at k^-tilt
};
// A lower fundamental places more partials under the formants: the 730 Hz formant lies near
// partial 7 at 110 Hz and near partial 11 at 65 Hz. BRIGHT's small tilt leaves its upper partials
// much stronger.
constexpr Voice MALE{110, 3300, 3750, 1.0}, FEMALE{330, 4000, 4500, 1.0}, LOW_CHOIR{65, 3200, 3600, 1.0},
    BRIGHT{147, 3400, 3900, 0.4};

// Partials of the voice's fundamental under five resonances (bandwidths
// widening with frequency); formants interpolated in log frequency.
Spectrum vowel(const Voice& voice, const Vowel& a, const Vowel& b, double t, double scale = 1.0) {
    // Interpolating logarithms makes the glide even in pitch: halfway between 730 and 270 Hz is
    // about 444 Hz, not 500. `scale` moves the formants but not the fundamental.
    const auto glide = [&](double x, double y) { return std::exp(lerp(std::log(x), std::log(y), t)) * scale; };
    // The two upper formants come from the voice and stay put while the vowel changes.
    const std::array<double, 5> f{glide(a.f1, b.f1), glide(a.f2, b.f2), glide(a.f3, b.f3), voice.f4 * scale,
                                  voice.f5 * scale};
    constexpr std::array<double, 5> bw{80, 100, 130, 180, 250};
    return additive([&](std::size_t k) {
        const double hz = voice.f0_hz * static_cast<double>(k);
        double g = std::pow(static_cast<double>(k), -voice.tilt);
        for (std::size_t j = 0; j < 5; ++j) {
            const double ff = f[j] * f[j];
            // Each resonance passes low frequencies at gain 1, peaks near its centre and falls off
            // above it. At the centre the first term vanishes and the gain is frequency over
            // bandwidth, about 9.1 for 730 Hz and 80 Hz, so the bandwidth is what keeps the
            // divisor above zero.
            g *= ff / std::sqrt((ff - hz * hz) * (ff - hz * hz) + (bw[j] * hz) * (bw[j] * hz));
        }
        return g;
    });
}
// The path needs at least two vowels, since between() always leaves a next one to read. They are
// spaced evenly: with five, t = 0.25 lands on the second.
Spectrum vowel_path(const Voice& voice, const std::vector<Vowel>& path, double t, double scale = 1.0) {
    const auto [i, u] = between(t, path.size());
    return vowel(voice, path[i], path[i + 1], u, scale);
}

// Drawbar footages 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1' as
// partials of the 16' pitch; each step of a drawbar is 3 dB.
constexpr std::array<std::size_t, 9> DRAWBAR_PARTIALS{1, 3, 2, 4, 6, 8, 10, 12, 16};
// Expects nine characters from '0' to '8', in the order of DRAWBAR_PARTIALS; neither the length
// nor the range is checked.
Spectrum registration(std::string_view setting) {
    Spectrum s = empty_spectrum();
    for (std::size_t d = 0; d < 9; ++d) {
        const int v = setting[d] - '0';
        // 8 gives amplitude 1, and 4 is 12 dB lower, about 0.25. A 0 is skipped, because the
        // formula would still give -24 dB where the drawbar should be silent.
        if (v > 0) s[DRAWBAR_PARTIALS[d]] += sine_partial(std::pow(10.0, -3.0 * (8 - v) / 20.0));
    }
    return s;
}
Recipe drawbars(std::vector<std::string_view> settings) {
    // The settings are copied into the function, which stays in the recipe map long after this
    // call returns. The views inside still need text that lives as long, such as the literals used
    // below.
    return {Level::Natural, [settings](double t) {
                const auto [i, u] = between(t, settings.size());
                return mix(registration(settings[i]), registration(settings[i + 1]), u);
            }};
}

// A fixed-seed generator, so the same sources give the same tables.
struct Lcg {
    std::uint64_t state;
    double next() {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so the sequence is the same on any
        // platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the upper 53 bits, as many as a double holds exactly, and scales them to 0 <= x <
        // 1.
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

// Partials at whole-number places that stand for an inharmonic set; the
// table's position is time after the strike: the higher partials die first.
struct BellPartial {
    // Used directly as an index into the spectrum, so it must lie between 1 and TOP_PARTIAL.
    std::size_t partial;
    double amplitude;
    // A decay of 1 leaves about 37 % of the amplitude at the end of the table, and a decay of 5
    // leaves under 1 %.
    double decay;  // per table length, in nepers
};
Spectrum bell(const std::vector<BellPartial>& partials, double t) {
    Spectrum s = empty_spectrum();
    // Adds instead of assigning, so two entries on the same partial would sum.
    for (const auto& p : partials) s[p.partial] += sine_partial(p.amplitude * std::exp(-p.decay * t));
    return s;
}
const std::vector<BellPartial> CHURCH{{2, 0.5, 0.5}, {4, 0.8, 1.0}, {5, 0.6, 1.5}, {6, 0.35, 2.0}, {8, 1.0, 1.8},
                                      {10, 0.4, 3.0}, {11, 0.3, 3.5}, {12, 0.25, 4.0}, {16, 0.2, 5.0}, {21, 0.12, 6.0}};
const std::vector<BellPartial> GLASS{{4, 1.0, 0.4}, {11, 0.7, 1.5}, {22, 0.45, 3.0}, {36, 0.3, 4.5}, {53, 0.2, 6.0}};

double gauss(double x, double width) { return std::exp(-x * x / (2 * width * width)); }
// A band of partials around partial c, `width` octaves wide.
double band(std::size_t k, double c, double width) {
    // The distance is measured in octaves, so a band looks the same wherever it sits. With c = 8
    // and width 0.3, partial 16 is one octave away and gets only about 0.004.
    return gauss(std::log2(static_cast<double>(k)) - std::log2(c), width);
}

double phase_modulated(double p, double carrier, double modulator, double index) {
    // The index is the peak phase shift in radians; at 0 only the carrier's sine is left.
    return std::sin(2 * pi * carrier * p + index * std::sin(2 * pi * modulator * p));
}
// Carrier and modulator must be whole numbers for the wave to close on itself after one cycle.
Recipe fm(double carrier, double modulator, double max_index) {
    // The outer function copies its values because it outlives this call. The inner one may use
    // references, as from_function finishes with it before returning.
    return {Level::Natural, [=](double t) {
                return from_function([&](double p) { return phase_modulated(p, carrier, modulator, max_index * t); });
            }};
}

// The triangle folder: the input reflected back between -1 and 1.
double fold(double x) { return std::asin(std::sin(pi * x / 2)) * 2 / pi; }

// Rounds to multiples of 1/steps: with 2 steps, 0.6 becomes 0.5. Sweeps pass fractional step
// counts, where the result can exceed the input's range: at 1.5 steps, 1 becomes 1.33. The table's
// final scaling absorbs that.
double quantise(double x, double steps) { return std::round(x * steps) / steps; }

// A sample-and-hold of `cycle` at `rate` samples per cycle (the last step may be shorter).
double held(double p, double rate, const std::function<double(double)>& cycle) {
    // Reads the cycle at the start of the current step: at 4 samples per cycle, p = 0.3 reads
    // phase 0.25.
    return cycle(std::floor(p * rate) / rate);
}

const std::map<std::string_view, Recipe>& recipes() {
    // Built once, on the first call, and kept until the program ends, so references to its recipes
    // stay valid. Assigning through r[...] means that a repeated name would silently replace the
    // earlier recipe.
    static const std::map<std::string_view, Recipe> table = [] {
        std::map<std::string_view, Recipe> r;
        // Basic shapes.
        r["Sine to Saw"] = {Level::Natural, [](double t) { return mix(sine(), saw(), t); }};
        r["Sine to Square"] = {Level::Natural, [](double t) { return mix(sine(), square(), t); }};
        r["Triangle to Saw"] = {Level::Natural, [](double t) {
                                    // At t = 0 the peak sits at 0.25 and the trough at 0.75, a
                                    // triangle. At t = 1 both outer segments have no width,
                                    // from_polyline skips them, and a plain falling saw is left.
                                    const double w = 0.5 * (1 - t);
                                    return from_polyline({{0, 0}, {w / 2, 1}, {1 - w / 2, -1}, {1, 0}});
                                }};
        // At t = 1 the odd partials are doubled and the even ones gone, which is exactly the
        // square: 4/(pi k) against the saw's 2/(pi k).
        r["Saw to Square"] = {Level::Natural, [](double t) {
                                  // A saw minus itself half a cycle later: odd partials grow, even ones go.
                                  return shaped(saw(), [t](std::size_t k) { return k % 2 ? 1 + t : 1 - t; });
                              }};
        r["Shape Cycle"] = {Level::Natural, [](double t) {
                                const std::array<Spectrum, 4> shapes{sine(), triangle(), square(), saw()};
                                const auto [i, u] = between(t, shapes.size());
                                return mix(shapes[i], shapes[i + 1], u);
                            }};
        // A cutoff at the first partial removes most of the saw's power, so the frames are
        // levelled to keep the dark end as loud as the bright one.
        r["Saw Brightness"] = {Level::EqualRms, [](double t) {
                                   const double c = sweep(1.0, 400.0, t);
                                   return shaped(saw(), [c](std::size_t k) { return lowpass(k, c); });
                               }};
        // Pulse width.
        r["Pulse Width Sweep"] = {Level::Natural, [](double t) { return from_polyline(centred_pulse(lerp(0.5, 0.02, t))); }};
        r["Soft Pulse Width"] = {Level::EqualRms, [](double t) {
                                     return shaped(from_polyline(centred_pulse(lerp(0.5, 0.05, t))),
                                                   [](std::size_t k) { return lowpass(k, 10.0); });
                                 }};
        r["Pulse Pair"] = {Level::Natural, [](double t) {
                               // The second pulse is 0.1 wide and moves from 0.25 to 0.85. That
                               // keeps it after the first pulse, which ends at 0.2, and before the
                               // cycle's end, so the points stay in order.
                               const double d = lerp(0.25, 0.85, t);
                               return from_polyline({{0, 1}, {0.2, 1}, {0.2, -0.5}, {d, -0.5}, {d, 1}, {d + 0.1, 1},
                                                     {d + 0.1, -0.5}, {1, -0.5}});
                           }};
        r["Saw and Pulse"] = {Level::Natural, [](double t) {
                                  return saw() * 0.6 + from_polyline(centred_pulse(lerp(0.5, 0.04, t))) * 0.6;
                              }};
        r["Trapezoid"] = {Level::Natural, [](double t) {
                              // `e` is the length of each sloping quarter. At 0.25 the flat parts
                              // vanish and the shape is a triangle; at 0.01 it is almost a square.
                              const double e = lerp(0.25, 0.01, t);
                              return from_polyline({{0, 0}, {e, 1}, {0.5 - e, 1}, {0.5 + e, -1}, {1 - e, -1}, {1, 0}});
                          }};
        r["Three Level Pulse"] = {Level::Natural, [](double t) {
                                      // At 0.5 the zero stretches have no width and the wave is a
                                      // square; narrower pulses leave silence between the positive
                                      // and negative halves.
                                      const double w = lerp(0.5, 0.06, t);
                                      return from_polyline({{0, 1}, {w, 1}, {w, 0}, {0.5, 0}, {0.5, -1}, {0.5 + w, -1},
                                                            {0.5 + w, 0}, {1, 0}});
                                  }};
        // Hard sync: the slave's ratio to the master sweeps upwards.
        r["Sync Saw"] = {Level::Natural, [](double t) { return from_polyline(synced(SAW, sweep(1, 8, t))); }};
        r["Sync Square"] = {Level::Natural, [](double t) { return from_polyline(synced(SQUARE, sweep(1, 8, t))); }};
        r["Sync Triangle"] = {Level::Natural, [](double t) { return from_polyline(synced(TRIANGLE, sweep(1, 8, t))); }};
        r["Sync Sine"] = {Level::Natural, [](double t) {
                              // At a ratio that is not a whole or half number the sine is cut off
                              // away from zero, and this jump at the restart gives the sync sound.
                              const double ratio = sweep(1, 8, t);
                              return from_function([ratio](double p) { return std::sin(2 * pi * ratio * p); });
                          }};
        r["Sync Saw Gentle"] = {Level::Natural, [](double t) { return from_polyline(synced(SAW, sweep(1, 2.5, t))); }};
        r["Sync Pulse"] = {Level::Natural, [](double t) {
                               const std::vector<Point> pulse{{0, 1}, {0.25, 1}, {0.25, -1}, {1, -1}};
                               return from_polyline(synced(pulse, sweep(1, 6, t)));
                           }};
        r["Sync Saw Faded"] = {Level::EqualRms, [](double t) {
                                   const double ratio = sweep(1, 10, t);
                                   // The master's falling ramp fades each cycle out: no jump at the restart.
                                   return from_function([ratio](double p) { return (1 - p) * saw_wave(ratio * p); });
                               }};
        // Vocal formants.
        r["Vowels A E I O U"] = {Level::EqualRms, [](double t) {
                                     // Five vowels make four equal stretches, each a quarter of
                                     // the table.
                                     return vowel_path(MALE, {MALE_A, MALE_E, MALE_I, MALE_O, MALE_U}, t);
                                 }};
        r["Soprano Vowels"] = {Level::EqualRms, [](double t) {
                                   return vowel_path(FEMALE, {FEMALE_A, FEMALE_E, FEMALE_I, FEMALE_O, FEMALE_U}, t);
                               }};
        r["Ah to Ee"] = {Level::EqualRms, [](double t) { return vowel(MALE, MALE_A, MALE_I, t); }};
        r["Oh to Ah"] = {Level::EqualRms, [](double t) { return vowel(MALE, MALE_O, MALE_A, t); }};
        r["Oo to Ee"] = {Level::EqualRms, [](double t) { return vowel(MALE, MALE_U, MALE_I, t); }};
        r["Low Choir Oh Ah"] = {Level::EqualRms, [](double t) {
                                    return vowel_path(LOW_CHOIR, {MALE_O, MALE_UH, MALE_A}, t);
                                }};
        r["Throat Shift Ah"] = {Level::EqualRms, [](double t) {
                                    // Both ends are the same vowel and the position is fixed at 0,
                                    // so only the scale moves: the first formant climbs from 511
                                    // to 1095 Hz while the pitch stays.
                                    return vowel(MALE, MALE_A, MALE_A, 0, sweep(0.7, 1.5, t));
                                }};
        r["Bright Vowels"] = {Level::EqualRms, [](double t) {
                                  return vowel_path(BRIGHT, {MALE_I, MALE_ER, MALE_AE, MALE_UH, MALE_A}, t);
                              }};
        // Additive series and drawbars.
        r["Harmonic Build"] = {Level::EqualRms, [](double t) {
                                   return additive([t](std::size_t k) {
                                       // Each partial fades in over 1/48 of the sweep instead of
                                       // switching on. At t = 0 only the fundamental passes, and
                                       // at t = 1 partials up to 49 are at their full 1/k.
                                       return clamp01(t * 48 - static_cast<double>(k) + 2) / static_cast<double>(k);
                                   });
                               }};
        r["Odd Harmonic Build"] = {Level::EqualRms, [](double t) {
                                       return additive([t](std::size_t k) {
                                           if (k % 2 == 0) return 0.0;
                                           // Counts the odd partials, so that they enter one after
                                           // the other: partial 5 is the third. At t = 1 the
                                           // series reaches the 33rd, partial 65.
                                           const double n = static_cast<double>(k + 1) / 2;
                                           return clamp01(t * 32 - n + 2) / static_cast<double>(k);
                                       });
                                   }};
        r["Even Harmonics Rise"] = {Level::Natural, [](double t) {
                                        return additive([t](std::size_t k) {
                                            if (k == 1) return 1.0;
                                            // The fundamental stays at 1 while the even partials
                                            // up to 32 rise; partial 4 reaches 1.5 / 2 = 0.75.
                                            return k % 2 == 0 && k <= 32 ? t * 1.5 / std::sqrt(static_cast<double>(k)) : 0.0;
                                        });
                                    }};
        r["Drawbars Jazz"] = drawbars({"888000000", "888000004", "888400008"});
        r["Drawbars Gospel"] = drawbars({"888800000", "888888000", "888888888"});
        r["Drawbars Flutes"] = drawbars({"008000000", "008400000", "008408004", "008808808"});
        r["Octave Stack"] = {Level::EqualRms, [](double t) {
                                 const double slope = lerp(2.0, 0.0, t);
                                 return additive([slope](std::size_t k) {
                                     // k & (k - 1) clears the lowest set bit, so it is 0 only for
                                     // powers of two: 8 & 7 is 0, but 6 & 5 is 4. Up to 256 that
                                     // leaves nine partials, all equally strong once the slope is
                                     // 0.
                                     return (k & (k - 1)) == 0 && k <= 256 ? std::pow(static_cast<double>(k), -slope) : 0.0;
                                 });
                             }};
        r["Hollow to Reed"] = {Level::EqualRms, [](double t) {
                                   return additive([t](std::size_t k) {
                                       const double kk = static_cast<double>(k);
                                       // The odd partials keep 1/k, a hollow sound; even ones rise
                                       // to twice that and are rolled off around partial 24.
                                       return k % 2 ? 1 / kk : t * 2.0 / kk * lowpass(k, 24.0);
                                   });
                               }};
        // Two-operator phase modulation: the index sweeps up from a pure sine.
        r["FM 1 to 1 Index"] = fm(1, 1, 6);
        // Sidebands lie at 1 plus or minus multiples of 2, so only odd partials sound.
        r["FM 1 to 2 Index"] = fm(1, 2, 5);
        r["FM 1 to 3 Index"] = fm(1, 3, 5);
        // The first frame is a sine on partial 2; the fundamental appears as the index rises.
        r["FM 2 to 1 Index"] = fm(2, 1, 5);
        r["FM 3 to 2 Index"] = fm(3, 2, 4);
        // Sidebands fall at 6, 8, 13, 15 and so on, with wide gaps between the pairs, hence the
        // metallic colour.
        r["FM 1 to 7 Metallic"] = fm(1, 7, 3);
        r["Feedback Sine to Saw"] = {Level::Natural, [](double t) {
                                         // Stopping at 0.95 keeps Newton's divisor, 1 - beta *
                                         // cos(...), at 0.05 or more.
                                         const double beta = 0.95 * t;
                                         // y = sin(2 pi p + beta y): one root for beta below 1, found by Newton.
                                         return from_function([beta](double p) {
                                             const double a = 2 * pi * p;
                                             double y = std::sin(a);
                                             // A fixed number of rounds, without a test for
                                             // convergence, starting from the sine without
                                             // feedback.
                                             for (int i = 0; i < 30; ++i) {
                                                 const double g = y - std::sin(a + beta * y);
                                                 y -= g / (1 - beta * std::cos(a + beta * y));
                                             }
                                             return y;
                                         });
                                     }};
        r["Two Modulators"] = {Level::Natural, [](double t) {
                                   const double index = 3 * t;
                                   return from_function([index](double p) {
                                       // The modulators run at 2 and 5 times the fundamental,
                                       // whole numbers, so the cycle closes.
                                       return std::sin(2 * pi * p + index * std::sin(4 * pi * p) +
                                                       0.6 * index * std::sin(10 * pi * p));
                                   });
                               }};
        // Phase distortion: a sine read through a bent phase.
        r["PD Saw"] = {Level::Natural, [](double t) {
                           const double d = lerp(0.5, 0.02, t);
                           return from_function([d](double p) {
                               // The first half of the cosine is read during d and the second half
                               // during the rest; both pieces meet at q = 0.5. At d = 0.5 q equals
                               // p, and at 0.02 the rise takes only 2 % of the cycle.
                               const double q = p < d ? p * 0.5 / d : 0.5 + (p - d) * 0.5 / (1 - d);
                               return -std::cos(2 * pi * q);
                           });
                       }};
        r["PD Square"] = {Level::Natural, [](double t) {
                              const double d = lerp(0.5, 0.02, t);
                              return from_function([d](double p) {
                                  const double half = std::floor(p * 2) / 2;
                                  // Each half cycle reads half a cosine within d and then holds
                                  // its end value, 1 in the first half and -1 in the second. At d
                                  // = 0.5 nothing is held and the wave is a plain cosine.
                                  const double q = half + std::min((p - half) / d, 1.0) * 0.5;
                                  return -std::cos(2 * pi * q);
                              });
                          }};
        r["PD Resonance"] = {Level::EqualRms, [](double t) {
                                 const double ratio = sweep(1, 12, t);
                                 // The falling ramp brings the cycle down to 0 at its end whatever
                                 // the ratio, so the step back to 1 at the restart has the same
                                 // size throughout the sweep.
                                 return from_function([ratio](double p) { return (1 - p) * std::cos(2 * pi * ratio * p); });
                             }};
        r["Bend Up"] = {Level::Natural, [](double t) {
                            // Raising the phase to a power keeps 0 and 1 in place, so the sine
                            // still closes. At power 4 the middle of the cycle has only reached
                            // phase 0.0625, and the motion crowds towards the end.
                            const double power = sweep(1, 4, t);
                            return from_function([power](double p) { return std::sin(2 * pi * std::pow(p, power)); });
                        }};
        r["Bend Pinch"] = {Level::Natural, [](double t) {
                               return from_function([t](double p) {
                                   // The polynomial 6p^5 - 15p^4 + 10p^3 maps 0, 0.5 and 1 to
                                   // themselves and is flat at both ends. The phase lingers around
                                   // the restart and hurries through the middle: 0.25 maps to
                                   // about 0.10.
                                   const double s = p * p * p * (p * (6 * p - 15) + 10);
                                   return std::sin(2 * pi * lerp(p, s, t));
                               });
                           }};
        // Wavefolding and shaping: the drive sweeps up, band-limited after shaping.
        r["Triangle Fold"] = {Level::Natural, [](double t) {
                                  const double g = sweep(1, 8, t);
                                  // fold leaves values from -1 to 1 unchanged, so the first frame
                                  // is a pure sine. Beyond that it reflects: an input of 1.5 comes
                                  // back as 0.5.
                                  return from_function([g](double p) { return fold(g * std::sin(2 * pi * p)); });
                              }};
        r["Soft Fold"] = {Level::Natural, [](double t) {
                              const double g = sweep(1, 8, t);
                              // A sine takes the place of the reflection, so the folds are
                              // rounded. At g = 1 the crest just reaches 1, and at g = 2 it has
                              // turned back to 0.
                              return from_function([g](double p) { return std::sin(g * pi / 2 * std::sin(2 * pi * p)); });
                          }};
        r["Folded Triangle"] = {Level::Natural, [](double t) {
                                    const double g = sweep(1, 6, t);
                                    return from_function([g](double p) { return fold(g * tri_wave(p)); });
                                }};
        r["Tanh Drive"] = {Level::Natural, [](double t) {
                               const double g = sweep(1, 30, t);
                               // Dividing by tanh(g) holds the crest at 1 for any drive, so the
                               // sweep changes the shape and not the peak.
                               return from_function([g](double p) { return std::tanh(g * std::sin(2 * pi * p)) / std::tanh(g); });
                           }};
        r["Asymmetric Drive"] = {Level::Natural, [](double t) {
                                     const double g = sweep(0.5, 20, t);
                                     // The offset makes the upper half saturate sooner than the
                                     // lower, which brings in even partials. The constant part
                                     // this adds is lost in from_function, which keeps partials
                                     // from 1 upwards.
                                     return from_function([g](double p) { return std::tanh(g * (std::sin(2 * pi * p) + 0.5)); });
                                 }};
        r["Chebyshev Sweep"] = {Level::EqualRms, [](double t) {
                                    // At a small input the odd terms nearly cancel down to about
                                    // -0.6 x, a faint fundamental, so the frames need levelling
                                    // against the full drive at the end.
                                    const double a = sweep(0.05, 1, t);
                                    return from_function([a](double p) {
                                        const double x = a * std::cos(2 * pi * p);
                                        // Chebyshev polynomials: T_n(cos) is partial n at full input.
                                        const double t2 = 2 * x * x - 1, t3 = 4 * x * x * x - 3 * x;
                                        const double t5 = 16 * std::pow(x, 5) - 20 * x * x * x + 5 * x;
                                        const double t7 = 64 * std::pow(x, 7) - 112 * std::pow(x, 5) + 56 * x * x * x - 7 * x;
                                        return x + 0.6 * t2 + 0.5 * t3 + 0.4 * t5 + 0.3 * t7;
                                    });
                                }};
        r["Clipped Saw"] = {Level::Natural, [](double t) {
                                const double g = sweep(1, 8, t);
                                // Start and end of the slope, with the crossing held at 0.5: g = 1
                                // gives 0 and 1, the whole saw, and g = 8 gives 0.4375 and 0.5625,
                                // close to a square.
                                const double a = (1 - 1 / g) / 2, b = (1 + 1 / g) / 2;
                                return from_polyline({{0, 1}, {a, 1}, {b, -1}, {1, -1}});
                            }};
        // Spectral combs and band sweeps over a saw's partials.
        r["Comb Sweep"] = {Level::EqualRms, [](double t) {
                               const double delay = sweep(0.004, 0.25, t);
                               return shaped(saw(), [delay](std::size_t k) {
                                   // The gain runs between 0 and 1 and vanishes where k * delay is
                                   // an odd half. A delay of 0.004 puts the first null at partial
                                   // 125; 0.25 puts nulls at 2, 6, 10 and so on.
                                   return (1 + std::cos(2 * pi * static_cast<double>(k) * delay)) / 2;
                               });
                           }};
        r["Band Pass Sweep"] = {Level::EqualRms, [](double t) {
                                    const double c = sweep(1, 96, t);
                                    return additive([c](std::size_t k) {
                                        const double kk = static_cast<double>(k);
                                        // The small 1/k term keeps a trace of the fundamental and
                                        // the other partials when the band has moved away.
                                        return band(k, c, 0.3) * std::pow(kk, -0.3) + 0.02 / kk;
                                    });
                                }};
        r["Notch Sweep"] = {Level::EqualRms, [](double t) {
                                const double c = sweep(1.5, 128, t);
                                // The centre of the notch keeps 3 % of the partial; the notch is a
                                // quarter octave wide in the sense of band().
                                return shaped(saw(), [c](std::size_t k) { return 1 - 0.97 * band(k, c, 0.25); });
                            }};
        r["Odd to Even"] = {Level::EqualRms, [](double t) {
                                return additive([t](std::size_t k) {
                                    const double kk = static_cast<double>(k);
                                    // The fundamental stays at 1 at both ends and holds the pitch
                                    // while the odd partials above it give way to the even ones.
                                    return k == 1 ? 1.0 : k % 2 ? (1 - t) / kk : t / kk;
                                });
                            }};
        r["Twin Bands"] = {Level::EqualRms, [](double t) {
                               // The two bands move in opposite directions and cross near partial
                               // 11, a little past the middle of the table.
                               const double up = sweep(2, 40, t), down = sweep(64, 3, t);
                               return additive([=](std::size_t k) {
                                   return band(k, up, 0.2) + 0.8 * band(k, down, 0.2) + 0.01 / static_cast<double>(k);
                               });
                           }};
        r["Spectral Drift"] = {Level::EqualRms, [](double t) {
                                   // Eight fixed random spectra, eased into one another; every
                                   // partial keeps one phase throughout.
                                   constexpr std::size_t ANCHORS = 8, PARTIALS = 64;
                                   // Computed on the first call and shared by all frames; drawing
                                   // anew for each frame would break the continuity.
                                   static const auto anchors = [] {
                                       Lcg rng{0x5eed1e55ULL};
                                       // Nine rows bound the eight stretches that between() moves
                                       // through. Index 0 is unused, so that k can index directly.
                                       std::vector<std::vector<double>> a(ANCHORS + 1, std::vector<double>(PARTIALS + 1));
                                       for (auto& anchor : a) {
                                           for (std::size_t k = 1; k <= PARTIALS; ++k) {
                                               anchor[k] = rng.next() * std::pow(static_cast<double>(k), -0.7);
                                           }
                                       }
                                       std::vector<double> phase(PARTIALS + 1);
                                       // Drawn after the amplitudes from the same generator, so
                                       // changing the number of anchors or partials changes these
                                       // phases as well.
                                       for (double& p : phase) p = rng.next() * 2 * pi;
                                       return std::make_pair(a, phase);
                                   }();
                                   const auto [i, u] = between(t, ANCHORS + 1);
                                   // Eases with zero slope at each anchor, so the drift has no
                                   // corners there.
                                   const double e = (1 - std::cos(pi * u)) / 2;
                                   Spectrum s = empty_spectrum();
                                   for (std::size_t k = 1; k <= PARTIALS; ++k) {
                                       const double amp = lerp(anchors.first[i][k], anchors.first[i + 1][k], e);
                                       // Half the amplitude, because a partial sounds at twice the
                                       // size of its coefficient.
                                       s[k] = std::polar(amp / 2, anchors.second[k]);
                                   }
                                   return s;
                               }};
        // Bells and metal: whole-number partials standing for inharmonic sets.
        r["Church Bell"] = {Level::EqualRms, [](double t) { return bell(CHURCH, t); }};
        r["Glass Bar"] = {Level::EqualRms, [](double t) { return bell(GLASS, t); }};
        r["Tubular Chime"] = {Level::EqualRms, [](double t) {
                                  return bell({{6, 1.0, 0.5}, {12, 0.2, 1.0}, {17, 0.7, 1.4}, {32, 0.5, 2.5}, {54, 0.35, 3.5},
                                               {80, 0.2, 5.0}},
                                              t);
                              }};
        r["Gong Cluster"] = {Level::EqualRms, [](double t) {
                                 static const auto amplitudes = [] {
                                     Lcg rng{0x90a9ULL};
                                     std::vector<double> a(TOP_PARTIAL + 1);
                                     // The second number is drawn only when the first lets the
                                     // partial sound, so changing 0.55 shifts all later draws.
                                     // Roughly half of partials 9 to 90 stay silent.
                                     for (std::size_t k = 9; k <= 90; ++k) a[k] = rng.next() < 0.55 ? rng.next() : 0.0;
                                     return a;
                                 }();
                                 const double centre = sweep(14, 45, t), width = lerp(0.15, 0.6, t);
                                 return additive([&](std::size_t k) {
                                     // Partial 3 lies outside the random range and keeps a fixed
                                     // level, a steady low tone under the moving band.
                                     return (k == 3 ? 0.3 : amplitudes[k]) * (k == 3 ? 1 : band(k, centre, width));
                                 });
                             }};
        r["Metal Plate"] = {Level::EqualRms, [](double t) {
                                std::vector<BellPartial> modes;
                                // Modes lie at n * n, and from n = 3 also at n * n + n, which
                                // falls between two squares and so meets no other mode. The
                                // highest is 144 + 12 = 156, and higher modes die sooner.
                                for (std::size_t n = 1; n <= 12; ++n) {
                                    const double nn = static_cast<double>(n);
                                    modes.push_back({n * n, 1 / std::sqrt(nn), 0.6 * nn});
                                    if (n > 2) modes.push_back({n * n + n, 0.5 / nn, 0.8 * nn});
                                }
                                return bell(modes, t);
                            }};
        r["Marimba Bar"] = {Level::EqualRms, [](double t) {
                                return bell({{1, 1.0, 0.3}, {4, 0.6, 2.5}, {10, 0.35, 5.0}, {20, 0.1, 7.0}}, t);
                            }};
        // Both bells are taken at the moment of the strike, so the position blends two timbres and
        // nothing decays.
        r["Bell to Glass"] = {Level::EqualRms, [](double t) { return mix(bell(CHURCH, 0), bell(GLASS, 0), t); }};
        // Reduced resolution: fewer levels or fewer samples per cycle.
        r["Bit Crush Sine"] = {Level::Natural, [](double t) {
                                   // Ends at one step, where only -1, 0 and 1 remain.
                                   const double steps = sweep(32, 1, t);
                                   return from_function([steps](double p) { return quantise(std::sin(2 * pi * p), steps); });
                               }};
        r["Bit Crush Saw"] = {Level::Natural, [](double t) {
                                  const double steps = sweep(32, 1, t);
                                  return from_function([steps](double p) { return quantise(saw_wave(p), steps); });
                              }};
        r["Sample Hold Sine"] = {Level::Natural, [](double t) {
                                     // Rates in between are not whole, so the last held sample is
                                     // cut short by the restart.
                                     const double rate = sweep(64, 3, t);
                                     return from_function([rate](double p) {
                                         return held(p, rate, [](double q) { return std::sin(2 * pi * q); });
                                     });
                                 }};
        r["Sample Hold Saw"] = {Level::Natural, [](double t) {
                                    const double rate = sweep(48, 4, t);
                                    return from_function([rate](double p) {
                                        // The third partial added to the saw gives the held
                                        // samples more contour. The sum can exceed 1, which the
                                        // table's scaling takes care of.
                                        return held(p, rate, [](double q) { return 0.7 * saw_wave(q) + 0.5 * std::sin(6 * pi * q); });
                                    });
                                }};
        r["Stepped Triangle"] = {Level::Natural, [](double t) {
                                     const double steps = sweep(12, 2, t);
                                     return from_function([steps](double p) { return quantise(tri_wave(p), steps); });
                                 }};
        return r;
    }();
    return table;
}

}  // namespace

// Returns the frames in table order, or a message when the name has no recipe or the result has no
// sound.
std::expected<std::vector<std::vector<float>>, std::string> make_wavetable(const TableName& table) {
    const auto found = recipes().find(table.name);
    if (found == recipes().end()) return std::unexpected("no recipe for " + std::string(table.name));
    const Recipe& recipe = found->second;
    std::vector<Spectrum> spectra;
    for (std::uint32_t i = 0; i < table.frames; ++i) {
        // Dividing by frames - 1 makes the last frame land exactly on 1; a single frame would
        // divide by zero and gets 0 instead.
        const double t = table.frames > 1 ? static_cast<double>(i) / (table.frames - 1) : 0.0;
        Spectrum s = recipe.frame(t);
        if (recipe.level == Level::EqualRms) {
            const double e = energy(s);
            // Brings the sum of squared coefficients to 1, so levelled frames share one RMS. A
            // silent frame is left as it is, since its factor would be infinite.
            if (e > 0) s = s * (1 / std::sqrt(e));
        }
        spectra.push_back(std::move(s));
    }
    std::vector<std::vector<float>> frames;
    std::vector<std::vector<double>> raw;
    double peak = 0;
    for (const Spectrum& s : spectra) {
        // Synthesised in double, scaled, then rounded once to float.
        std::vector<double> x = synthesize(s);
        // The peak is taken over all frames, which is why they are kept in `raw` until the last
        // one has been synthesised.
        for (double v : x) peak = std::max(peak, std::abs(v));
        raw.push_back(std::move(x));
    }
    // Also catches a table with no frames, and guards the division below.
    if (!(peak > 0)) return std::unexpected("silent table " + std::string(table.name));
    for (const auto& x : raw) {
        std::vector<float> f(FRAME_SAMPLES);
        // One divisor for the whole table keeps the frames' relative levels and puts the loudest
        // sample at 1 or -1.
        for (std::size_t n = 0; n < FRAME_SAMPLES; ++n) f[n] = static_cast<float>(x[n] / peak);
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace factory_gen
