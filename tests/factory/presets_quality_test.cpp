// Every factory preset, read from the presets package the build makes and
// loaded through the instrument's own preset loader, played as a musician
// first tries it: C2, C4 and C6 held 2 s and a four-note chord on C4 held
// 3 s, at 48 kHz, each released into silence, and the chord once more at
// full velocity. The renders must be finite, sound, stay under the
// limiter's ceiling on their own (the full-velocity chord under -1 dBTP),
// carry no DC, fall silent within 10 s of the release, sit within 3 LU of
// the library's median loudness, and differ from one another. Sheets of the
// thumbnails and of the chords' spectrograms go to the artefacts folder.
#include <gtest/gtest.h>

#include <ebur128.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/limiter/output_limiter.h"
#include "gui/library/thumbnails.h"
#include "gui/presets/preset_actions.h"
#include "ovp/package.h"
#include "preset/base64.h"
#include "design.h"
#include "field_camera.h"
#include "preset_player.h"
#include "renderer/gl_required.h"
#include "support/env_guard.h"
#include "support/signal_probe.h"

// The field's runs draw through the GL driver, whose allocations live past
// the program's end; the presets builder runs without the leak check too.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

namespace fs = std::filesystem;
using factory_presets::PresetPlayer;
using factory_presets::RATE_HZ;
using factory_presets::Stereo;

const fs::path PACKAGE = TSL2_FACTORY_PRESETS;
const fs::path TABLES = TSL2_FACTORY_WAVETABLES_CONTENT;
const fs::path ARTEFACTS = TSL2_ARTEFACT_DIR;

constexpr float VELOCITY = 0.8f;
constexpr std::size_t RATE = 48'000;
constexpr std::size_t NOTE_FRAMES = 2 * RATE;
constexpr std::size_t CHORD_FRAMES = 3 * RATE;
constexpr std::size_t RELEASE_LIMIT = 10 * RATE;
constexpr std::size_t STEP = RATE / 10;
constexpr std::array<std::uint8_t, 4> CHORD{60, 64, 67, 72};
// Silence: a tenth of a second whose peak stays under -80 dBFS.
const float SILENT = std::pow(10.0f, -80.0f / 20.0f);
// Sounding: a held note peaks above -50 dBFS.
const float AUDIBLE = std::pow(10.0f, -50.0f / 20.0f);
const double DC_LIMIT = std::pow(10.0, -60.0 / 20.0);
constexpr double LOUDNESS_SPREAD_LU = 3.0;
// The loudest a chord played at full velocity may peak without the limiter.
constexpr double TRUE_PEAK_LIMIT_DBTP = -1.0;
// Two presets closer than this (dB, spectrum and envelope together) are alike.
constexpr double ALIKE_DB = 2.0;

// Every run of one preset.
struct Render {
    std::vector<std::uint8_t> keys;
    std::size_t held = 0;
    Stereo audio;
    bool finite = true;
    bool fell_silent = false;
    double release_s = 0.0;  // until silent, or the limit
};

struct Measured {
    fs::path path;
    std::string name, category;
    std::vector<std::string> tags;
    std::string open_error;
    std::vector<Render> runs;  // C2, C4, C6, chord
    double loudness_lufs = 0.0;
    double hard_chord_dbtp = 0.0;  // the chord at full velocity
    std::vector<double> spectrum_db;  // bands, level-free
    std::vector<double> envelope_db;  // points, relative to the peak
    std::vector<std::uint8_t> thumb_png;
};

// A private home: the instrument reads preferences and syncs packages there.
class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("tsl2_factory_presets_" + std::to_string(::getpid()));
        fs::create_directories(home_);
        env_.set("HOME", home_.string());
        env_.set("XDG_DATA_HOME", (home_ / "data").string());
        env_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

private:
    fs::path home_;
    test_support::EnvGuard env_;
};
[[maybe_unused]] auto* const private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

preset::ContentPlaces places() {
    preset::ContentPlaces p;
    p.wavetables = TABLES;
    return p;
}

float window_peak(const Stereo& s, std::size_t from) {
    float peak = 0.0f;
    for (std::size_t i = from; i < s.left.size(); ++i) peak = std::max({peak, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return peak;
}

Render play(const fs::path& path, std::vector<std::uint8_t> keys, std::size_t held, bool is_drone, std::string& error,
            float velocity = VELOCITY) {
    Render run;
    run.keys = std::move(keys);
    run.held = held;
    auto player = PresetPlayer::open(path, places(), false);
    if (!player) {
        error = player.error();
        return run;
    }
    for (const std::uint8_t k : run.keys) (*player)->note_on(k, velocity);
    (*player)->render(held, run.audio);
    for (const std::uint8_t k : run.keys) (*player)->note_off(k);
    // The release stops as soon as it is silent; a drone is given 2 s.
    const std::size_t limit = is_drone ? 2 * RATE : RELEASE_LIMIT;
    for (std::size_t done = 0; done < limit; done += STEP) {
        const std::size_t start = run.audio.left.size();
        (*player)->render(STEP, run.audio);
        if (window_peak(run.audio, start) < SILENT) {
            run.fell_silent = true;
            run.release_s = static_cast<double>(start - run.held) / RATE;
            break;
        }
    }
    if (!run.fell_silent) run.release_s = static_cast<double>(run.audio.left.size() - run.held) / RATE;
    for (std::size_t i = 0; i < run.audio.left.size(); ++i) {
        if (!std::isfinite(run.audio.left[i]) || !std::isfinite(run.audio.right[i])) run.finite = false;
    }
    return run;
}

constexpr std::size_t FFT_N = 4096;
constexpr std::size_t BANDS = 30;
constexpr double LOW_HZ = 40.0, HIGH_HZ = 16000.0;

// Power in log-spaced bands of one frame of the mono mix starting at `from`.
std::vector<double> band_power(const Stereo& s, std::size_t from, std::size_t bands, double low, double high) {
    std::vector<std::complex<double>> a(FFT_N);
    for (std::size_t i = 0; i < FFT_N; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / FFT_N);
        const std::size_t k = from + i;
        const double x = k < s.left.size() ? 0.5 * (s.left[k] + s.right[k]) : 0.0;
        a[i] = hann * x;
    }
    test_support::fft_in_place(a);
    std::vector<double> out(bands, 0.0);
    for (std::size_t bin = 1; bin < FFT_N / 2; ++bin) {
        const double hz = static_cast<double>(bin) * RATE / FFT_N;
        if (hz < low || hz >= high) continue;
        const auto band = static_cast<std::size_t>(std::log(hz / low) / std::log(high / low) * static_cast<double>(bands));
        out[std::min(band, bands - 1)] += std::norm(a[bin]);
    }
    return out;
}

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-20)); }

// RMS in dB of the mono mix over [from, from + n).
double rms_db(const Stereo& s, std::size_t from, std::size_t n) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = from; i < from + n && i < s.left.size(); ++i, ++count) {
        const double x = 0.5 * (s.left[i] + s.right[i]);
        sum += x * x;
    }
    return count == 0 ? -200.0 : db(sum / static_cast<double>(count));
}

// The chord's descriptor: its average spectrum over the held part, level
// removed, and its loudness contour from the strike to 2 s after release.
void describe(Measured& m) {
    const Render& chord = m.runs[3];
    std::vector<double> sum(BANDS, 0.0);
    for (std::size_t from = RATE / 2; from + FFT_N <= chord.held; from += FFT_N) {
        const std::vector<double> p = band_power(chord.audio, from, BANDS, LOW_HZ, HIGH_HZ);
        for (std::size_t b = 0; b < BANDS; ++b) sum[b] += p[b];
    }
    m.spectrum_db.resize(BANDS);
    double mean = 0.0;
    for (std::size_t b = 0; b < BANDS; ++b) mean += (m.spectrum_db[b] = std::max(db(sum[b]), -200.0)) / BANDS;
    const double floor = *std::max_element(m.spectrum_db.begin(), m.spectrum_db.end()) - 60.0;
    for (double& v : m.spectrum_db) v = std::max(v, floor) - mean;
    const std::array<double, 21> times{0.0,  0.01, 0.02, 0.05, 0.1, 0.2, 0.35, 0.5, 0.75, 1.0, 1.5,
                                       2.0,  2.5,  2.95, 3.05, 3.1, 3.2, 3.4, 3.7, 4.0, 4.5};
    const std::size_t window = RATE / 100;
    m.envelope_db.clear();
    for (const double t : times) m.envelope_db.push_back(rms_db(chord.audio, static_cast<std::size_t>(t * RATE), window));
    const double top = *std::max_element(m.envelope_db.begin(), m.envelope_db.end());
    for (double& v : m.envelope_db) v = std::max(v - top, -60.0);
}

double distance_db(const Measured& a, const Measured& b) {
    double s = 0.0, e = 0.0;
    for (std::size_t i = 0; i < a.spectrum_db.size(); ++i) s += std::pow(a.spectrum_db[i] - b.spectrum_db[i], 2);
    for (std::size_t i = 0; i < a.envelope_db.size(); ++i) e += std::pow(a.envelope_db[i] - b.envelope_db[i], 2);
    return std::sqrt(s / static_cast<double>(a.spectrum_db.size()) + e / static_cast<double>(a.envelope_db.size()));
}

// The highest true peak (4x oversampled) of a whole render, in dBTP.
double true_peak_dbtp(const Render& r) {
    ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(2 * r.audio.left.size());
    for (std::size_t i = 0; i < r.audio.left.size(); ++i) {
        interleaved[2 * i] = r.audio.left[i];
        interleaved[2 * i + 1] = r.audio.right[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), r.audio.left.size());
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return 20.0 * std::log10(std::max(peak, 1e-12));
}

double integrated_lufs(const Render& r) {
    ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_I);
    std::vector<float> interleaved(2 * r.held);
    for (std::size_t i = 0; i < r.held; ++i) {
        interleaved[2 * i] = r.audio.left[i];
        interleaved[2 * i + 1] = r.audio.right[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), r.held);
    double lufs = -200.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

std::vector<fs::path> package_presets() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(PACKAGE / "content", ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".tsl2") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every preset measured once for all the cases below, on every core.
const std::vector<Measured>& library() {
    static const std::vector<Measured> all = [] {
        const auto started = std::chrono::steady_clock::now();
        std::vector<Measured> out;
        for (const fs::path& p : package_presets()) {
            Measured m;
            m.path = p;
            out.push_back(std::move(m));
        }
        std::atomic<std::size_t> next{0};
        const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
        {
            std::vector<std::jthread> pool;
            for (unsigned w = 0; w < workers; ++w) {
                pool.emplace_back([&] {
                    for (std::size_t i = next++; i < out.size(); i = next++) {
                        Measured& m = out[i];
                        const auto meta = preset::peek_meta(m.path);
                        if (!meta) {
                            m.open_error = "no metadata";
                            continue;
                        }
                        m.name = meta->name;
                        m.category = meta->category;
                        m.tags = meta->tags;
                        if (meta->thumb) {
                            if (auto png = preset::base64_decode(*meta->thumb)) m.thumb_png = std::move(*png);
                        }
                        const bool drone = std::find(m.tags.begin(), m.tags.end(), "drone") != m.tags.end();
                        for (const std::uint8_t key : {36, 60, 84}) {
                            m.runs.push_back(play(m.path, {key}, NOTE_FRAMES, drone, m.open_error));
                        }
                        m.runs.push_back(play(m.path, {CHORD.begin(), CHORD.end()}, CHORD_FRAMES, drone, m.open_error));
                        if (!m.open_error.empty()) continue;
                        m.loudness_lufs = integrated_lufs(m.runs[3]);
                        const Render hard = play(m.path, {CHORD.begin(), CHORD.end()}, CHORD_FRAMES, drone, m.open_error, 1.0f);
                        m.hard_chord_dbtp = true_peak_dbtp(hard);
                        describe(m);
                    }
                });
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("[ factory ] %zu presets rendered in %.1f s on %u threads\n", out.size(), s, workers);
        return out;
    }();
    return all;
}

std::string run_name(const Render& r) {
    return r.keys.size() > 1 ? std::string("the C4 chord") : "key " + std::to_string(r.keys[0]);
}

TEST(FactoryPresets, ThePackageHoldsTheLibrary) {
    const auto text = preset::read_text_file(PACKAGE / "manifest.json");
    ASSERT_TRUE(text) << text.error();
    const auto manifest = ovp::read_manifest(*text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->id, "orvenmark.presets.factory");
    EXPECT_EQ(manifest->kind, "presets");
    const std::vector<Measured>& all = library();
    EXPECT_GE(all.size(), 100u);
    std::set<std::string> names, categories;
    for (const Measured& m : all) {
        SCOPED_TRACE(m.path.string());
        EXPECT_TRUE(m.open_error.empty()) << m.open_error;
        EXPECT_TRUE(names.insert(m.name).second) << "a second preset is called " << m.name;
        EXPECT_EQ(m.path.parent_path().filename().string(), m.category) << "the folder is the category";
        categories.insert(m.category);
        const auto decoded = gui::decode_thumbnail(m.thumb_png);
        ASSERT_TRUE(decoded) << "a thumbnail the library can show";
        EXPECT_EQ(decoded->width, 64u);
    }
    EXPECT_GE(categories.size(), 10u);
}

// Metadata, tables, routes, hands and worlds, read back from the files.
TEST(FactoryPresets, TheLibraryKeepsItsPromises) {
    const std::vector<Measured>& all = library();
    ASSERT_FALSE(all.empty());
    std::size_t tables = 0, routed = 0, velocity = 0, wheel = 0;
    std::map<std::string, std::size_t> worlds;
    for (const Measured& m : all) {
        SCOPED_TRACE(m.name);
        auto loaded = preset::load(m.path, places());
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->meta.author, "Orvenmark");
        EXPECT_FALSE(loaded->meta.tags.empty());
        EXPECT_FALSE(loaded->meta.description.empty());
        const auto& e = loaded->engine;
        tables += std::any_of(e.custom_wavetable_paths.begin(), e.custom_wavetable_paths.end(),
                              [](const auto& p) { return p.has_value(); }) ? 1 : 0;
        const auto from = [&](std::uint8_t source) {
            return std::any_of(e.mod_matrix.begin(), e.mod_matrix.end(),
                               [&](const modulation::ModRouting& r) { return r.enabled && r.source == source; });
        };
        routed += std::any_of(e.mod_matrix.begin(), e.mod_matrix.end(),
                              [](const modulation::ModRouting& r) { return r.enabled && r.source != 0; }) ? 1 : 0;
        velocity += from(8) ? 1 : 0;
        wheel += from(11) ? 1 : 0;
        ASSERT_TRUE(loaded->host);
        const auto& h = *loaded->host;
        const std::string world = h.substance == 1 ? "liquid"
                                  : h.membrane_elasticity <= 0.0f ? "membrane"
                                  : h.plate_shape == 0 ? "disc"
                                                       : "plate";
        ++worlds[world];
    }
    const std::size_t n = all.size();
    EXPECT_GE(2 * tables, n) << "presets on factory tables: " << tables;
    EXPECT_GE(2 * routed, n) << "presets with routes: " << routed;
    EXPECT_GE(5 * velocity, 4 * n) << "presets playing velocity: " << velocity;
    EXPECT_GE(5 * wheel, 4 * n) << "presets playing the mod wheel: " << wheel;
    for (const std::string world : {"plate", "disc", "membrane", "liquid"}) {
        EXPECT_GE(worlds[world], 10u) << world;
    }
}

TEST(FactoryPresets, EveryNoteAndChordSoundsCleanlyAndFallsSilent) {
    for (const Measured& m : library()) {
        SCOPED_TRACE(m.name);
        const bool drone = std::find(m.tags.begin(), m.tags.end(), "drone") != m.tags.end();
        for (const Render& r : m.runs) {
            SCOPED_TRACE(run_name(r));
            ASSERT_TRUE(r.finite) << "NaN or infinity";
            float held_peak = 0.0f, peak = 0.0f;
            double sum_l = 0.0, sum_r = 0.0;
            for (std::size_t i = 0; i < r.audio.left.size(); ++i) {
                const float a = std::max(std::fabs(r.audio.left[i]), std::fabs(r.audio.right[i]));
                peak = std::max(peak, a);
                if (i < r.held) {
                    held_peak = std::max(held_peak, a);
                    sum_l += r.audio.left[i];
                    sum_r += r.audio.right[i];
                }
            }
            EXPECT_GT(held_peak, AUDIBLE) << "silent: peak " << 20 * std::log10(held_peak + 1e-12) << " dBFS";
            EXPECT_LT(peak, audio::limiter::CEILING) << "the limiter would act";
            const double dc = std::max(std::fabs(sum_l), std::fabs(sum_r)) / static_cast<double>(r.held);
            EXPECT_LT(dc, DC_LIMIT) << "DC " << 20 * std::log10(dc + 1e-12) << " dBFS";
            if (!drone) {
                EXPECT_TRUE(r.fell_silent) << "still sounding 10 s after the release";
            }
        }
    }
}

TEST(FactoryPresets, NoChordAtFullVelocityNeedsTheLimiter) {
    for (const Measured& m : library()) {
        std::printf("[ factory ] %-26s full-velocity chord %+6.2f dBTP\n", m.name.c_str(), m.hard_chord_dbtp);
        EXPECT_LE(m.hard_chord_dbtp, TRUE_PEAK_LIMIT_DBTP) << m.name;
    }
}

TEST(FactoryPresets, ChordsPlayWithin3LuOfTheLibraryMedian) {
    const std::vector<Measured>& all = library();
    std::vector<double> values;
    for (const Measured& m : all) values.push_back(m.loudness_lufs);
    ASSERT_FALSE(values.empty());
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("[ factory ] median chord loudness %.1f LUFS\n", median);
    for (const Measured& m : all) {
        std::printf("[ factory ] %-24s %6.1f LUFS  %+5.1f LU\n", m.name.c_str(), m.loudness_lufs, m.loudness_lufs - median);
        EXPECT_NEAR(m.loudness_lufs, median, LOUDNESS_SPREAD_LU) << m.name;
    }
}

TEST(FactoryPresets, NoTwoPresetsAreAlike) {
    const std::vector<Measured>& all = library();
    double closest = 1e9;
    std::string pair;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const double d = distance_db(all[i], all[j]);
            if (d < closest) {
                closest = d;
                pair = all[i].name + " and " + all[j].name;
            }
            EXPECT_GE(d, ALIKE_DB) << all[i].name << " and " << all[j].name << " are alike";
        }
    }
    std::printf("[ factory ] the closest pair, %s, %.2f dB apart\n", pair.c_str(), closest);
}

// The characters the categories promise, measured on the notes they are played in.
TEST(FactoryPresets, CategoriesHaveTheirCharacter) {
    for (const Measured& m : library()) {
        SCOPED_TRACE(m.name);
        const std::size_t ms = RATE / 1000;
        // When the level first comes within 3 dB of its highest in the held
        // part: windows of 20 ms, longer than a period at C2, 2.5 ms apart.
        const auto attack_s = [&](const Render& r) {
            std::vector<double> env;
            for (std::size_t at = 0; at + 20 * ms <= r.held; at += ms * 5 / 2) env.push_back(rms_db(r.audio, at, 20 * ms));
            const double top = *std::max_element(env.begin(), env.end());
            const auto first = std::find_if(env.begin(), env.end(), [&](double v) { return v >= top - 3.0; });
            return static_cast<double>(first - env.begin()) * 0.0025;
        };
        if (m.category == "Bass") {
            const Render& c2 = m.runs[0];
            const std::vector<double> all_bands = band_power(c2.audio, RATE / 4, 1, 20.0, 20000.0);
            const std::vector<double> low = band_power(c2.audio, RATE / 4, 1, 20.0, 300.0);
            EXPECT_GT(low[0], 0.5 * all_bands[0]) << "most of a bass's energy lies below 300 Hz at C2";
            EXPECT_LT(attack_s(c2), 0.02) << "a bass speaks within 20 ms";
        }
        if (m.category == "Pluck") {
            const Render& c4 = m.runs[1];
            const double peak = rms_db(c4.audio, 0, 20 * ms);
            EXPECT_LT(rms_db(c4.audio, 1200 * ms, 50 * ms), peak - 40.0) << "a pluck falls 40 dB within about a second";
            // It rings out: from 50 dB under its loudest to 70 dB under takes
            // a while, where an end that cuts it off (a straight fade to
            // zero) drops through both in a few milliseconds.
            std::vector<double> env;
            for (std::size_t at = 0; at + 10 * ms <= c4.audio.left.size(); at += 5 * ms) env.push_back(rms_db(c4.audio, at, 10 * ms));
            const double top = *std::max_element(env.begin(), env.end());
            const auto last_above = [&](double level) {
                for (std::size_t i = env.size(); i-- > 0;) {
                    if (env[i] > level) return i;
                }
                return std::size_t{0};
            };
            const double fall_s = static_cast<double>(last_above(top - 70.0) - last_above(top - 50.0)) * 0.005;
            EXPECT_GE(fall_s, 0.1) << "a pluck rings out: 50 to 70 dB under its peak in " << fall_s * 1000.0 << " ms";
        }
        if (m.category == "Lead") {
            EXPECT_LT(attack_s(m.runs[1]), 0.05) << "a lead speaks within 50 ms";
        }
        if (m.category == "Pad") {
            const Render& c4 = m.runs[1];
            EXPECT_GT(attack_s(c4), 0.15) << "a pad swells for longer than 150 ms";
            EXPECT_GT(c4.release_s, 1.0) << "a pad's release lasts longer than a second";
        }
    }
}

// --- Pictures ---------------------------------------------------------------

struct Sheet {
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgb;
    Sheet(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgb(std::size_t{w} * h * 3, 18) {}
    void put(std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> c) {
        if (x >= width || y >= height) return;
        std::copy(c.begin(), c.end(), rgb.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * 3));
    }
    void blend(std::uint32_t x, std::uint32_t y, std::uint8_t grey, std::uint8_t alpha) {
        if (x >= width || y >= height) return;
        auto* p = rgb.data() + (std::size_t{y} * width + x) * 3;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * (255 - alpha) + grey * alpha) / 255);
    }
    bool save(const std::string& name) const {
        const std::vector<std::uint8_t> png = gui::encode_rgb_png(rgb, width, height);
        fs::create_directories(ARTEFACTS);
        std::ofstream out(ARTEFACTS / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        return !png.empty() && out.good();
    }
};

// Labels in the repository's own sans-serif font.
class Label {
public:
    Label() {
        FT_Init_FreeType(&lib_);
        FT_New_Face(lib_, TSL2_LABEL_FONT, 0, &face_);
        if (face_ != nullptr) FT_Set_Pixel_Sizes(face_, 0, 10);
    }
    ~Label() {
        if (face_ != nullptr) FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    void draw(Sheet& s, std::uint32_t x, std::uint32_t baseline, const std::string& text, std::uint32_t max_width) {
        if (face_ == nullptr) return;
        std::uint32_t pen = x;
        for (const char ch : text) {
            if (FT_Load_Char(face_, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            if (pen + static_cast<std::uint32_t>(g->advance.x >> 6) > x + max_width) break;
            for (unsigned row = 0; row < g->bitmap.rows; ++row) {
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const std::uint8_t a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
                    s.blend(pen + static_cast<std::uint32_t>(g->bitmap_left) + col,
                            baseline - static_cast<std::uint32_t>(g->bitmap_top) + row, 235, a);
                }
            }
            pen += static_cast<std::uint32_t>(g->advance.x >> 6);
        }
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

TEST(FactoryPresets, SheetsOfThumbnailsAndSpectrograms) {
    const std::vector<Measured>& all = library();
    ASSERT_FALSE(all.empty());
    const std::uint32_t columns = 10;
    const auto rows = static_cast<std::uint32_t>((all.size() + columns - 1) / columns);
    Label label;

    const std::uint32_t tw = 120, th = 64 + 18;
    Sheet thumbs(columns * tw, rows * th);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto x0 = static_cast<std::uint32_t>(i % columns) * tw, y0 = static_cast<std::uint32_t>(i / columns) * th;
        const auto image = gui::decode_thumbnail(all[i].thumb_png);
        ASSERT_TRUE(image) << all[i].name;
        for (std::uint32_t y = 0; y < image->height; ++y) {
            for (std::uint32_t x = 0; x < image->width; ++x) {
                const auto* p = image->pixels.data() + (std::size_t{y} * image->width + x) * 4;
                thumbs.put(x0 + (tw - 64) / 2 + x, y0 + 2 + y, {p[0], p[1], p[2]});
            }
        }
        label.draw(thumbs, x0 + 3, y0 + 64 + 13, all[i].name, tw - 6);
    }
    EXPECT_TRUE(thumbs.save("factory_presets_thumbnails.png"));

    // The chord from its strike to 2 s after release: time across, 40 Hz to
    // 16 kHz up on a log scale, 60 dB of range.
    const std::uint32_t sw = 160, sh = 72, cell_h = sh + 18;
    const std::uint32_t frames_shown = static_cast<std::uint32_t>(CHORD_FRAMES + 2 * RATE);
    Sheet spectra(columns * sw, rows * cell_h);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto x0 = static_cast<std::uint32_t>(i % columns) * sw, y0 = static_cast<std::uint32_t>(i / columns) * cell_h;
        const Render& chord = all[i].runs[3];
        std::vector<std::vector<double>> columns_db;
        double top = -200.0;
        for (std::uint32_t x = 0; x < sw - 4; ++x) {
            const std::size_t from = static_cast<std::size_t>(x) * frames_shown / (sw - 4);
            std::vector<double> p = band_power(chord.audio, from, sh, LOW_HZ, HIGH_HZ);
            for (double& v : p) top = std::max(top, v = db(v));
            columns_db.push_back(std::move(p));
        }
        for (std::uint32_t x = 0; x < columns_db.size(); ++x) {
            for (std::uint32_t y = 0; y < sh; ++y) {
                const double t = std::clamp((columns_db[x][sh - 1 - y] - top + 60.0) / 60.0, 0.0, 1.0);
                const auto c = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0); };
                spectra.put(x0 + 2 + x, y0 + 2 + y, {c(1.6 * t - 0.2), c(t * t * 1.2), c(0.4 + 0.6 * t - t * t * 0.8)});
            }
        }
        // The release's start.
        const std::uint32_t release_x = static_cast<std::uint32_t>(std::size_t{sw - 4} * CHORD_FRAMES / frames_shown);
        for (std::uint32_t y = 0; y < sh; y += 3) spectra.put(x0 + 2 + release_x, y0 + 2 + y, {200, 200, 200});
        label.draw(spectra, x0 + 3, y0 + sh + 14, all[i].name, sw - 6);
    }
    EXPECT_TRUE(spectra.save("factory_presets_spectrograms.png"));
}

}  // namespace

// --- The field --------------------------------------------------------------
// Each Field preset held as its description says, and a few presets of the
// other categories held as a chord, drawn frame by frame at 512 x 512
// through the editor's renderer and field inputs. The figure is the central
// region reduced to 30 x 30 grey cells (factory_presets::figure_of).

using factory_presets::Figure;

// A readable figure: uniform sand reads about 0.01, a flat liquid 0.001.
constexpr float READABLE = 0.04f;
constexpr std::uint32_t FIELD_FRAMES = 120;
constexpr std::uint32_t OTHER_FRAMES = 240;
// Promises are compared at frame 45, a liquid's whose ripples keep moving or
// a walking exciter's at 120, an emergent liquid's at 180 (once its pattern
// has grown and stands); the drift is how far the unchanged run moved over
// the half second before.
constexpr std::uint32_t PROMISE_FRAME = 45;
constexpr std::uint32_t EMERGENT_FRAME = 180;
constexpr std::uint32_t DRIFT_FRAMES = 15;
// A promised change stands this many times above the drift, and at least
// MIN_CHANGE (a grey level in each cell, root mean square).
constexpr float ABOVE_DRIFT = 3.0f;
constexpr float MIN_CHANGE = 0.02f;

// Each figure is the mean of the last WINDOW frames up to the one named.
constexpr std::uint32_t WINDOW = 8;

// One run of a preset: keys held from the start at a velocity, the mod wheel
// set from the start; the figures at the frames asked for.
struct Shot {
    std::vector<std::uint8_t> keys;
    float velocity = factory_presets::SHOWN_VELOCITY;
    float wheel = 0.0f;
    std::vector<std::uint32_t> frames;
};

struct Film {
    std::map<std::uint32_t, Figure> at;
    std::vector<std::uint8_t> last;  // RGBA of the last frame
    std::string error;
};

Film shoot(const fs::path& path, const Shot& s) {
    Film film;
    auto player = PresetPlayer::open(path, places());
    if (!player) {
        film.error = player.error();
        return film;
    }
    auto camera = factory_presets::FieldCamera::open();
    if (!camera) {
        film.error = camera.error();
        return film;
    }
    if (s.wheel > 0.0f) (*player)->mod_wheel(s.wheel);
    for (const std::uint8_t k : s.keys) (*player)->note_on(k, s.velocity);
    for (const std::uint32_t f : s.frames) {
        // The mean of the window's figures: a standing pattern shows, a
        // ripple passing through averages out.
        Figure sum{};
        for (std::uint32_t k = f - WINDOW + 1; k <= f; ++k) {
            auto picture = (*camera)->until(**player, k);
            if (!picture) {
                film.error = picture.error();
                return film;
            }
            const Figure one = factory_presets::figure_of(*picture);
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += one[i] / static_cast<float>(WINDOW);
            film.last = std::move(*picture);
        }
        film.at[f] = sum;
    }
    return film;
}

fs::path preset_path(const std::string& name) {
    for (const fs::path& p : package_presets()) {
        if (p.stem().string() == name) return p;
    }
    return {};
}

const factory_presets::Design* design_named(const std::string& name) {
    for (const factory_presets::Design& d : factory_presets::designs()) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// What a Field description promises about the picture, as a change of the
// held keys, the velocity or the wheel from the preset's shown run.
enum class Change : std::uint8_t { Shape, Motion };
struct Promise {
    std::string preset;
    std::string what;
    std::vector<std::uint8_t> keys;  // empty: the shown keys
    float velocity = factory_presets::SHOWN_VELOCITY;
    float wheel = 0.0f;
    Change change = Change::Shape;  // Motion: the figure moves more over the drift's half second
    std::uint32_t frame = PROMISE_FRAME;
};

constexpr float SHOWN = factory_presets::SHOWN_VELOCITY;

const std::vector<Promise>& promises() {
    static const std::vector<Promise> all{
        {"Chladni Steps", "a higher note jumps to another figure", {67}},
        {"Chladni Steps", "the wheel turns the plate", {}, SHOWN, 1.0f},
        {"Disc Mandala", "velocity crowds the rings", {}, 0.3f},
        {"Disc Mandala", "the wheel moves the exciter off centre", {}, SHOWN, 1.0f},
        {"Membrane Bloom", "the wheel tightens the membrane", {}, SHOWN, 1.0f},
        {"Faraday Waves", "velocity drives the waves", {}, 0.4f, 0.0f, Change::Shape, EMERGENT_FRAME},
        {"Faraday Waves", "the wheel thickens the water until the waves die", {}, SHOWN, 1.0f, Change::Shape,
         EMERGENT_FRAME},
        {"Mercury Lattice", "another note gives another lattice", {55}, SHOWN, 0.0f, Change::Shape, EMERGENT_FRAME},
        {"Mercury Lattice", "the wheel widens the dish", {}, SHOWN, 1.0f, Change::Shape, EMERGENT_FRAME},
        {"Rotating Glass", "the wheel stiffens the glass", {}, SHOWN, 1.0f},
        {"Oil Rings", "a higher chord draws other rings", {60, 64, 67}, SHOWN, 0.0f, Change::Shape, FIELD_FRAMES},
        {"Oil Rings", "the wheel widens the dish", {}, SHOWN, 1.0f, Change::Shape, FIELD_FRAMES},
        {"Hexagon Drum", "the wheel tightens the skin", {}, SHOWN, 1.0f},
        {"Brass Compass", "the wheel enlarges the plate", {}, SHOWN, 1.0f},
    };
    return all;
}

// Two presets of the other categories held as their chord: a liquid and a
// membrane, the worlds that read dimmest in the library's measure
// (docs/testing.md); the whole library is measured by factory_presets_pictures.
const std::vector<std::string>& sampled_others() {
    static const std::vector<std::string> names{"Velvet Room", "Granite Sub"};
    return names;
}

struct FieldRuns {
    std::map<std::string, Film> shown;        // by preset
    std::vector<Film> promised;               // by promise
    std::map<std::string, Film> others;       // by preset
    std::vector<std::string> field_presets;  // the package's Field presets
};

// Every run drawn once, a few at a time: each renderer runs on every core.
const FieldRuns& field_runs() {
    static const FieldRuns runs = [] {
        FieldRuns r;
        for (const fs::path& p : package_presets()) {
            if (p.parent_path().filename() == "Field") r.field_presets.push_back(p.stem().string());
        }
        struct Job {
            fs::path path;
            Shot shot;
            Film* film;
        };
        std::vector<Job> jobs;
        const auto shown_keys = [](const std::string& name) {
            const factory_presets::Design* d = design_named(name);
            return d ? d->shown_keys : std::vector<std::uint8_t>{60, 64, 67};
        };
        for (const std::string& name : r.field_presets) {
            // The drift of each frame a promise is compared at.
            std::set<std::uint32_t> frames{PROMISE_FRAME - DRIFT_FRAMES, PROMISE_FRAME, FIELD_FRAMES - DRIFT_FRAMES,
                                           FIELD_FRAMES};
            for (const Promise& p : promises()) {
                if (p.preset == name) frames.insert({p.frame - DRIFT_FRAMES, p.frame});
            }
            jobs.push_back({preset_path(name), Shot{shown_keys(name), SHOWN, 0.0f, {frames.begin(), frames.end()}},
                            &r.shown[name]});
        }
        r.promised.resize(promises().size());
        for (std::size_t i = 0; i < promises().size(); ++i) {
            const Promise& p = promises()[i];
            jobs.push_back({preset_path(p.preset),
                            Shot{p.keys.empty() ? shown_keys(p.preset) : p.keys, p.velocity, p.wheel,
                                 {p.frame - DRIFT_FRAMES, p.frame}},
                            &r.promised[i]});
        }
        for (const std::string& name : sampled_others()) {
            jobs.push_back({preset_path(name), Shot{shown_keys(name), SHOWN, 0.0f, {OTHER_FRAMES}},
                            &r.others[name]});
        }
        // The longest first.
        std::stable_sort(jobs.begin(), jobs.end(),
                         [](const Job& a, const Job& b) { return a.shot.frames.back() > b.shot.frames.back(); });
        const auto started = std::chrono::steady_clock::now();
        std::atomic<std::size_t> next{0};
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        {
            std::vector<std::jthread> pool;
            for (unsigned w = 0; w < workers; ++w) {
                pool.emplace_back([&] {
                    for (std::size_t i = next++; i < jobs.size(); i = next++) {
                        *jobs[i].film = jobs[i].path.empty() ? Film{{}, {}, "not in the package"}
                                                             : shoot(jobs[i].path, jobs[i].shot);
                    }
                });
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("[ factory ] %zu field runs drawn in %.1f s on %u threads\n", jobs.size(), s, workers);
        return r;
    }();
    return runs;
}

bool no_renderer(const Film& f) { return f.error.rfind("no renderer", 0) == 0; }

// The Field presets by frame 120, the sampled others by frame 240.
TEST(FactoryPresetFields, PresetsDrawAReadableFigureInTime) {
    const FieldRuns& runs = field_runs();
    ASSERT_GE(runs.field_presets.size(), 10u);
    struct Case {
        const std::map<std::string, Film>* films;
        std::uint32_t frame;
    };
    for (const Case& c : {Case{&runs.shown, FIELD_FRAMES}, Case{&runs.others, OTHER_FRAMES}}) {
        for (const auto& [name, film] : *c.films) {
            SCOPED_TRACE(name);
            if (no_renderer(film)) TSL2_NO_GL(film.error);
            ASSERT_TRUE(film.error.empty()) << film.error;
            const float contrast = factory_presets::contrast(film.at.at(c.frame));
            std::printf("[ factory ] %-20s contrast %.3f at frame %u\n", name.c_str(), static_cast<double>(contrast),
                        c.frame);
            EXPECT_GE(contrast, READABLE) << "no readable figure by frame " << c.frame;
        }
    }
}

// Each promise against the drift of the unchanged run over the same frames.
TEST(FactoryPresetFields, WhatTheDescriptionsPromiseChangesThePicture) {
    const FieldRuns& runs = field_runs();
    std::set<std::string> promised;
    for (std::size_t i = 0; i < promises().size(); ++i) {
        const Promise& p = promises()[i];
        SCOPED_TRACE(p.preset + ": " + p.what);
        promised.insert(p.preset);
        const auto shown = runs.shown.find(p.preset);
        ASSERT_NE(shown, runs.shown.end()) << "no Field preset of that name";
        const Film& base = shown->second;
        const Film& changed = runs.promised[i];
        if (no_renderer(base)) TSL2_NO_GL(base.error);
        ASSERT_TRUE(base.error.empty()) << base.error;
        ASSERT_TRUE(changed.error.empty()) << changed.error;
        const std::uint32_t before = p.frame - DRIFT_FRAMES;
        const float drift = factory_presets::distance(base.at.at(before), base.at.at(p.frame));
        const float change = p.change == Change::Shape
                                 ? factory_presets::distance(changed.at.at(p.frame), base.at.at(p.frame))
                                 : factory_presets::distance(changed.at.at(before), changed.at.at(p.frame));
        std::printf("[ factory ] %-16s %-40s change %.3f, drift %.3f\n", p.preset.c_str(), p.what.c_str(),
                    static_cast<double>(change), static_cast<double>(drift));
        EXPECT_GE(change, std::max(ABOVE_DRIFT * drift, MIN_CHANGE));
    }
    // Every Field preset's promise of a change in its picture is measured
    // here; these two promise only their moving figure (the walk, the crown),
    // which moves as far in half a second as any hand would change it.
    const std::set<std::string> no_change_promised{"Exciter Walk", "Milk Crown"};
    for (const std::string& name : runs.field_presets) {
        EXPECT_TRUE(promised.contains(name) || no_change_promised.contains(name)) << name << " is not measured";
    }
}
