// What each factory preset's description promises the player's hands do,
// measured: the preset, loaded as the editor applies it, holds a note at a
// low and a high velocity, and with the mod wheel at rest and at full (at
// both velocities); the change its promise names (level, brightness,
// timbre, vibrato, movement, tail, width) must be there. A promise about the
// picture is measured on what the field receives: a route from the hand to
// the field, or a sound that changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "hands.h"
#include "preset/load.h"
#include "preset_player.h"
#include "support/signal_probe.h"

namespace {

namespace fs = std::filesystem;
using factory_presets::Change;
using factory_presets::Hand;
using factory_presets::PresetPlayer;
using factory_presets::Stereo;

const fs::path PACKAGE = TSL2_FACTORY_PRESETS;
const fs::path TABLES = TSL2_FACTORY_WAVETABLES_CONTENT;

constexpr std::size_t RATE = 48'000;
constexpr std::size_t HELD = 5 * RATE / 2;
constexpr std::size_t TAIL = 3 * RATE / 2;
constexpr float SOFT = 0.25f, HARD = 1.0f;
constexpr std::size_t FFT_N = 4096;
constexpr std::size_t BANDS = 30;
constexpr double LOW_HZ = 40.0, HIGH_HZ = 16000.0;

// The least change that counts, for each measure.
constexpr double LOUDER_DB = 1.5;
constexpr double BRIGHTER_DB = 1.0;
constexpr double TIMBRE_DB = 1.0;
constexpr double VIBRATO_CENTS = 4.0;
constexpr double MOTION_DB = 1.0;
constexpr double SPACE_DB = 2.0;
constexpr double WIDER_DB = 1.5;

preset::ContentPlaces places() {
    preset::ContentPlaces p;
    p.wavetables = TABLES;
    return p;
}

// One held note and its release, the wheel set before the note.
struct Take {
    Stereo audio;
    std::string error;
};

Take play(const fs::path& path, std::uint8_t key, float velocity, float wheel) {
    Take t;
    auto player = PresetPlayer::open(path, places(), false);
    if (!player) {
        t.error = player.error();
        return t;
    }
    (*player)->mod_wheel(wheel);
    (*player)->note_on(key, velocity);
    (*player)->render(HELD, t.audio);
    (*player)->note_off(key);
    (*player)->render(TAIL, t.audio);
    return t;
}

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-20)); }

double mono(const Stereo& s, std::size_t i) { return 0.5 * (s.left[i] + s.right[i]); }

// Power of one Hann-windowed frame of the mono mix, by FFT bin.
std::vector<double> frame_power(const Stereo& s, std::size_t from) {
    std::vector<std::complex<double>> a(FFT_N);
    for (std::size_t i = 0; i < FFT_N; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / FFT_N);
        a[i] = from + i < s.left.size() ? hann * mono(s, from + i) : 0.0;
    }
    test_support::fft_in_place(a);
    std::vector<double> p(FFT_N / 2);
    for (std::size_t bin = 0; bin < FFT_N / 2; ++bin) p[bin] = std::norm(a[bin]);
    return p;
}

double bin_hz(double bin) { return bin * RATE / FFT_N; }

// The held part's frames: their hop, from after the strike to the release.
std::vector<std::size_t> held_frames(std::size_t hop, std::size_t first = RATE / 20) {
    std::vector<std::size_t> out;
    for (std::size_t at = first; at + FFT_N <= HELD; at += hop) out.push_back(at);
    return out;
}

double level_db(const Take& t, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += mono(t.audio, i) * mono(t.audio, i);
    return db(sum / static_cast<double>(to - from));
}

// How much of the held sound lies above its sixth harmonic, in dB of the
// whole: what opening a filter or a brighter table adds. Over the strike
// (its first 0.6 s) or the whole held note.
double brightness_db(const Take& t, double key_hz, bool strike) {
    double high = 0.0, total = 0.0;
    for (const std::size_t at : held_frames(FFT_N)) {
        if (strike && at > 6 * RATE / 10) break;
        const std::vector<double> p = frame_power(t.audio, at);
        for (std::size_t bin = 1; bin < p.size(); ++bin) {
            const double hz = bin_hz(static_cast<double>(bin));
            if (hz < LOW_HZ || hz > HIGH_HZ) continue;
            total += p[bin];
            if (hz > 6.0 * key_hz) high += p[bin];
        }
    }
    return db(high) - db(total);
}

// Log-spaced band levels (dB) of a frame's power, the floor 60 dB under the top.
std::vector<double> bands(const std::vector<double>& p) {
    std::vector<double> out(BANDS, 0.0);
    for (std::size_t bin = 1; bin < p.size(); ++bin) {
        const double hz = bin_hz(static_cast<double>(bin));
        if (hz < LOW_HZ || hz >= HIGH_HZ) continue;
        const auto band = static_cast<std::size_t>(std::log(hz / LOW_HZ) / std::log(HIGH_HZ / LOW_HZ) * BANDS);
        out[std::min(band, BANDS - 1)] += p[bin];
    }
    for (double& v : out) v = db(v);
    const double floor = *std::max_element(out.begin(), out.end()) - 60.0;
    for (double& v : out) v = std::max(v, floor);
    return out;
}

// How far apart the shapes of two held spectra lie: RMS of the band
// differences with the level taken out.
double timbre_distance(const Take& a, const Take& b) {
    std::vector<double> pa(FFT_N / 2, 0.0), pb(FFT_N / 2, 0.0);
    for (const std::size_t at : held_frames(FFT_N)) {
        const std::vector<double> fa = frame_power(a.audio, at), fb = frame_power(b.audio, at);
        for (std::size_t i = 0; i < pa.size(); ++i) {
            pa[i] += fa[i];
            pb[i] += fb[i];
        }
    }
    std::vector<double> ba = bands(pa), bb = bands(pb);
    double mean = 0.0;
    for (std::size_t i = 0; i < BANDS; ++i) mean += (ba[i] - bb[i]) / BANDS;
    double sum = 0.0;
    for (std::size_t i = 0; i < BANDS; ++i) sum += std::pow(ba[i] - bb[i] - mean, 2);
    return std::sqrt(sum / BANDS);
}

// How far the pitch of the strongest partial moves over the held note, in
// cents: the partial found once, then followed frame by frame.
double pitch_spread_cents(const Take& t) {
    const std::vector<std::size_t> frames = held_frames(FFT_N / 4, RATE / 4);
    if (frames.empty()) return 0.0;
    const std::vector<double> first = frame_power(t.audio, frames.front());
    const std::size_t low = static_cast<std::size_t>(60.0 * FFT_N / RATE), high = static_cast<std::size_t>(3000.0 * FFT_N / RATE);
    std::size_t peak = low;
    for (std::size_t bin = low; bin < high; ++bin) {
        if (first[bin] > first[peak]) peak = bin;
    }
    double lowest = 1e9, highest = -1e9;
    for (const std::size_t at : frames) {
        const std::vector<double> p = frame_power(t.audio, at);
        // Within a semitone either side of where the partial began.
        const std::size_t from = peak * 94 / 100, to = std::min(peak * 106 / 100 + 1, p.size() - 2);
        std::size_t k = from;
        for (std::size_t bin = from; bin <= to; ++bin) {
            if (p[bin] > p[k]) k = bin;
        }
        if (k == 0) continue;
        const double l = std::log(p[k - 1] + 1e-30), c = std::log(p[k] + 1e-30), r = std::log(p[k + 1] + 1e-30);
        const double offset = (l - 2 * c + r) != 0.0 ? 0.5 * (l - r) / (l - 2 * c + r) : 0.0;
        const double cents = 1200.0 * std::log2(bin_hz(static_cast<double>(k) + offset));
        lowest = std::min(lowest, cents);
        highest = std::max(highest, cents);
    }
    return highest - lowest;
}

// The held note's band levels, 21 ms frames from 0.25 s on, each less the
// note's mean spectrum: how it moves, without its timbre or level.
std::vector<std::vector<double>> movement(const Take& t) {
    std::vector<std::vector<double>> frames;
    for (const std::size_t at : held_frames(FFT_N / 4, RATE / 4)) frames.push_back(bands(frame_power(t.audio, at)));
    std::vector<double> mean(BANDS, 0.0);
    for (const auto& f : frames) {
        for (std::size_t i = 0; i < BANDS; ++i) mean[i] += f[i] / static_cast<double>(frames.size());
    }
    for (auto& f : frames) {
        for (std::size_t i = 0; i < BANDS; ++i) f[i] -= mean[i];
    }
    return frames;
}

// How far apart two notes' movements lie: the mean RMS difference of their
// frames. An LFO made faster, slower, deeper or shallower moves it.
double motion_distance_db(const Take& a, const Take& b) {
    const auto ma = movement(a), mb = movement(b);
    double sum = 0.0;
    for (std::size_t k = 0; k < ma.size() && k < mb.size(); ++k) {
        double d = 0.0;
        for (std::size_t i = 0; i < BANDS; ++i) d += std::pow(ma[k][i] - mb[k][i], 2);
        sum += std::sqrt(d / BANDS);
    }
    return ma.empty() ? 0.0 : sum / static_cast<double>(ma.size());
}

// The tail from 0.3 s to 1.3 s after the release, against the held level.
double tail_db(const Take& t) {
    return level_db(t, HELD + 3 * RATE / 10, HELD + 13 * RATE / 10) - level_db(t, 0, HELD);
}

// The stereo spread: side against mid, over the held note or the whole take.
double width_db(const Take& t, std::size_t to = HELD) {
    double mid = 0.0, side = 0.0;
    for (std::size_t i = 0; i < to; ++i) {
        mid += std::pow(0.5 * (t.audio.left[i] + t.audio.right[i]), 2);
        side += std::pow(0.5 * (t.audio.left[i] - t.audio.right[i]), 2);
    }
    return db(side) - db(mid);
}

bool is_field_dest(std::uint16_t d) { return (d >= 52 && d <= 55) || (d >= 61 && d <= 65) || (d >= 70 && d <= 74); }

// A route from `source` with a depth to what the field draws from (its
// material, liquid, size, light, rotation or exciter), directly or through
// the rate or depth of an LFO that moves it.
bool routes_to_field(const fs::path& path, std::uint8_t source) {
    const auto loaded = preset::load(path, places());
    if (!loaded) return false;
    const auto& matrix = loaded->engine.mod_matrix;
    const auto live = [](const modulation::ModRouting& r) { return r.enabled && r.source != 0 && r.depth != 0.0f; };
    return std::any_of(matrix.begin(), matrix.end(), [&](const modulation::ModRouting& r) {
        if (!live(r) || r.source != source) return false;
        if (is_field_dest(r.dest)) return true;
        // LFO k's rate is 78 + k and its depth 81 + k; the LFO itself is source 1 + k.
        const int lfo = r.dest >= 78 && r.dest <= 80 ? r.dest - 78 : r.dest >= 81 && r.dest <= 83 ? r.dest - 81 : -1;
        return lfo >= 0 && std::any_of(matrix.begin(), matrix.end(), [&](const modulation::ModRouting& m) {
                   return live(m) && m.source == 1 + lfo && is_field_dest(m.dest);
               });
    });
}

// Whether `to` shows the change `hand` promises over `from`; the figures measured.
bool changed_as_promised(Hand hand, const Take& from, const Take& to, double key_hz, bool field_route,
                         std::string& figures) {
    char text[160];
    const auto said = [&](const char* what, double a, double b) {
        std::snprintf(text, sizeof text, "%s %.3f -> %.3f", what, a, b);
        figures = text;
    };
    const auto rose = [&](double a, double b, double least) { return hand.rises ? b - a >= least : a - b >= least; };
    switch (hand.change) {
        case Change::Loudness: {
            const double a = level_db(from, 0, HELD), b = level_db(to, 0, HELD);
            said("level dB", a, b);
            return rose(a, b, LOUDER_DB);
        }
        case Change::Brightness: {
            // At the strike, or over the whole note.
            const double a = brightness_db(from, key_hz, true), b = brightness_db(to, key_hz, true);
            const double wa = brightness_db(from, key_hz, false), wb = brightness_db(to, key_hz, false);
            std::snprintf(text, sizeof text, "above the sixth harmonic dB, strike %.3f -> %.3f, note %.3f -> %.3f", a,
                          b, wa, wb);
            figures = text;
            return rose(a, b, BRIGHTER_DB) || rose(wa, wb, BRIGHTER_DB);
        }
        case Change::Timbre: {
            const double d = timbre_distance(from, to);
            said("spectral shape apart dB", 0.0, d);
            return d >= TIMBRE_DB;
        }
        case Change::Vibrato: {
            const double a = pitch_spread_cents(from), b = pitch_spread_cents(to);
            said("pitch spread cents", a, b);
            return rose(a, b, VIBRATO_CENTS);
        }
        case Change::Motion: {
            const double d = motion_distance_db(from, to);
            said("movement apart dB", 0.0, d);
            return d >= MOTION_DB;
        }
        case Change::Space: {
            // A longer tail, or a wetter, wider one where the sound rings on by itself.
            const double a = tail_db(from), b = tail_db(to);
            const double wa = width_db(from, HELD + TAIL), wb = width_db(to, HELD + TAIL);
            std::snprintf(text, sizeof text, "tail dB %.3f -> %.3f, side against mid dB %.3f -> %.3f", a, b, wa, wb);
            figures = text;
            return rose(a, b, SPACE_DB) || rose(wa, wb, SPACE_DB);
        }
        case Change::Width: {
            // Wider, or a chorus that moves where it was already wide.
            const double a = width_db(from), b = width_db(to), d = motion_distance_db(from, to);
            std::snprintf(text, sizeof text, "side against mid dB %.3f -> %.3f, movement apart %.3f dB", a, b, d);
            figures = text;
            return rose(a, b, WIDER_DB) || d >= MOTION_DB;
        }
        case Change::Picture: {
            const double d = timbre_distance(from, to);
            const double l = std::fabs(level_db(to, 0, HELD) - level_db(from, 0, HELD));
            std::snprintf(text, sizeof text, "route to the field %s, shape apart %.3f dB, level apart %.3f dB",
                          field_route ? "yes" : "no", d, l);
            figures = text;
            return field_route || d >= TIMBRE_DB || l >= LOUDER_DB;
        }
    }
    return false;
}

struct Played {
    fs::path path;
    std::string name, category;
    std::optional<factory_presets::Hands> hands;
    // Soft and hard velocity, each with the wheel at rest and at full.
    Take soft_rest, soft_full, hard_rest, hard_full;
    double key = 60.0;
    bool velocity_route = false, wheel_route = false;
};

const std::vector<Played>& played() {
    static const std::vector<Played> all = [] {
        std::vector<Played> out;
        for (const auto& e : fs::recursive_directory_iterator(PACKAGE / "content")) {
            if (!e.is_regular_file() || e.path().extension() != ".tsl2") continue;
            out.emplace_back().path = e.path();
        }
        std::sort(out.begin(), out.end(), [](const Played& a, const Played& b) { return a.path < b.path; });
        std::atomic<std::size_t> next{0};
        {
            std::vector<std::jthread> pool;
            for (unsigned w = 0; w < std::max(1u, std::thread::hardware_concurrency()); ++w) {
                pool.emplace_back([&] {
                    for (std::size_t i = next++; i < out.size(); i = next++) {
                        Played& p = out[i];
                        const auto meta = preset::peek_meta(p.path);
                        if (!meta) continue;
                        p.name = meta->name;
                        p.category = meta->category;
                        p.hands = factory_presets::hands_of(p.name);
                        // A bass is heard at C2, the rest at C4.
                        const std::uint8_t key = p.category == "Bass" ? 36 : 60;
                        p.key = key;
                        p.soft_rest = play(p.path, key, SOFT, 0.0f);
                        p.soft_full = play(p.path, key, SOFT, 1.0f);
                        p.hard_rest = play(p.path, key, HARD, 0.0f);
                        p.hard_full = play(p.path, key, HARD, 1.0f);
                        p.velocity_route = routes_to_field(p.path, 8);
                        p.wheel_route = routes_to_field(p.path, 11);
                    }
                });
            }
        }
        return out;
    }();
    return all;
}

TEST(FactoryHands, VelocityAndTheWheelDoWhatTheDescriptionsSay) {
    const std::vector<Played>& all = played();
    ASSERT_GE(all.size(), 100u);
    for (const Played& p : all) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(p.hands) << "no promise of what the hands change";
        for (const Take* t : {&p.soft_rest, &p.soft_full, &p.hard_rest, &p.hard_full}) ASSERT_TRUE(t->error.empty()) << t->error;
        std::string figures;
        const double key_hz = 432.0 * std::exp2((p.key - 69.0) / 12.0);
        const bool velocity =
            changed_as_promised(p.hands->velocity, p.soft_rest, p.hard_rest, key_hz, p.velocity_route, figures);
        std::printf("[ hands ] %-26s velocity %s\n", p.name.c_str(), figures.c_str());
        EXPECT_TRUE(velocity) << "velocity: " << figures;
        for (const auto& [rest, full, at] : {std::tuple{&p.soft_rest, &p.soft_full, "soft"},
                                             std::tuple{&p.hard_rest, &p.hard_full, "hard"}}) {
            const bool wheel = changed_as_promised(p.hands->wheel, *rest, *full, key_hz, p.wheel_route, figures);
            std::printf("[ hands ] %-26s wheel (%s) %s\n", p.name.c_str(), at, figures.c_str());
            EXPECT_TRUE(wheel) << "the mod wheel, played " << at << ": " << figures;
        }
    }
}

}  // namespace
