// The global filter and the chorus, delay and reverb of the built plug-in,
// set up through host parameters the way a host's automation does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/signal_probe.h"

namespace {

using test_support::EventList;
using test_support::host_id;
using test_support::PluginInstance;
using test_support::Stereo;
using test_support::TransportInfo;

constexpr double RATE = 48'000.0;
// The output limiter's look-ahead less one sample, at 48 kHz.
constexpr std::size_t LATENCY = 95;

struct Setting {
    const char* id;
    const char* text;  // as a user types it into the host's field
};

// Index of the first sample of `x` whose magnitude exceeds `threshold`, from `from`.
std::optional<std::size_t> first_above(const std::vector<float>& x, double threshold, std::size_t from = 0) {
    for (std::size_t i = from; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) return i;
    }
    return std::nullopt;
}

double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) m = std::fmax(m, std::fabs(static_cast<double>(x[i])));
    return m;
}

class EffectsThroughHost : public test_support::PluginHost {
protected:
    // Applies `settings` through the parameters' own text parsers.
    void configure(PluginInstance& instance, const std::vector<Setting>& settings) {
        EventList changes;
        for (const Setting& s : settings) {
            const std::optional<double> value = instance.text_to_value(host_id(s.id), s.text);
            ASSERT_TRUE(value) << s.id << " refuses " << s.text;
            changes.param(0, host_id(s.id), *value);
        }
        instance.flush(changes);
    }
    // A running instance with `settings` in place before its first block,
    // restored from `blob` first when one is given.
    std::unique_ptr<PluginInstance> make_configured(const std::vector<Setting>& settings,
                                                    const std::optional<std::string>& blob = std::nullopt) {
        auto instance = make();
        if (blob) {
            EXPECT_TRUE(instance->load_state(*blob));
        }
        configure(*instance, settings);
        EXPECT_TRUE(instance->activate(RATE, 1, 4096));
        EXPECT_TRUE(instance->start_processing());
        return instance;
    }
    // Note 69 held from the first sample, for `seconds`.
    static Stereo held_note(PluginInstance& instance, double seconds) {
        EventList events;
        events.note_on(0, 69, 1.0);
        return test_support::render(instance, seconds, events);
    }
};

// Power of the band f x (1 +- 2 %) of a spectrum with bins `bin_hz` apart.
double band_power(const std::vector<double>& spectrum, double f, double bin_hz) {
    const auto lo = static_cast<std::size_t>(std::ceil(f * 0.98 / bin_hz));
    const auto hi = static_cast<std::size_t>(std::floor(f * 1.02 / bin_hz));
    double sum = 0.0;
    for (std::size_t k = lo; k <= hi; ++k) sum += spectrum[k] * spectrum[k];
    return sum;
}

// The trapezoidal state-variable lowpass: the two-pole analog response with
// the frequency axis prewarped, Omega = tan(pi f / sr) / tan(pi fc / sr).
double lowpass12_db(double f, double fc, double q, double sr) {
    const double w = std::tan(std::numbers::pi * f / sr) / std::tan(std::numbers::pi * fc / sr);
    const double a = 1.0 - w * w;
    return -10.0 * std::log10(a * a + (w / q) * (w / q));
}

TEST_F(EffectsThroughHost, LowPass12At1kHzIsThreeDecibelsDownThereAndFallsTwelvePerOctave) {
    // The noise wave: white, and drawn identically by two fresh instances, so
    // the ratio of their spectra is the filter's response.
    const std::string noise = test_support::blob_with_engine_state(
        *make()->save_state(), [](nlohmann::json& state) { state["quick"][0]["wavetable_idx"] = 8; });
    auto dry = make_configured({}, noise);
    auto filtered = make_configured(
        {{"filter-on", "On"}, {"filter-kind", "LP 12"}, {"filter-cutoff", "1000"}, {"filter-res", "0.71"}}, noise);
    const Stereo a = held_note(*dry, 2.0);
    const Stereo b = held_note(*filtered, 2.0);

    // After the cutoff and presence smoothing (15 ms) have settled.
    constexpr std::size_t N = 65'536;
    const std::vector<double> sa = test_support::windowed_spectrum(std::span<const float>(a[0].data() + 24'000, N));
    const std::vector<double> sb = test_support::windowed_spectrum(std::span<const float>(b[0].data() + 24'000, N));
    const double bin_hz = RATE / static_cast<double>(N);
    auto measured_db = [&](double f) { return 10.0 * std::log10(band_power(sb, f, bin_hz) / band_power(sa, f, bin_hz)); };

    for (const double f : {500.0, 1000.0, 2000.0, 4000.0}) {
        EXPECT_NEAR(measured_db(f), lowpass12_db(f, 1000.0, 0.71, RATE), 0.1) << f << " Hz";
    }
    EXPECT_NEAR(measured_db(1000.0), -3.0, 0.5) << "at the cutoff";
    EXPECT_NEAR(measured_db(500.0), 0.0, 1.0) << "an octave below";
    const double octave_drop = measured_db(2000.0) - measured_db(4000.0);
    EXPECT_GT(octave_drop, 11.0) << "two poles: about 12 dB per octave";
    EXPECT_LT(octave_drop, 13.0) << "two poles: about 12 dB per octave";
}

struct EffectCase {
    const char* name;
    const char* on_id;
    const char* mix_id;
};

constexpr EffectCase EFFECTS[] = {
    {"chorus", "chorus_on", "chorus_mix"},
    {"delay", "delay-on", "delay-mix"},
    {"reverb", "reverb-on", "reverb-mix"},
};

TEST_F(EffectsThroughHost, EffectAtMixZeroLeavesTheOutputBitIdentical) {
    auto reference = make_configured({});
    const Stereo never_on = held_note(*reference, 1.0);
    for (const EffectCase& c : EFFECTS) {
        auto instance = make_configured({{c.on_id, "On"}, {c.mix_id, "0"}});
        const Stereo out = held_note(*instance, 1.0);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(out[ch], never_on[ch]) << c.name << ", channel " << ch;
        }
    }
}

TEST_F(EffectsThroughHost, EffectSwitchedOffLeavesNoTraceOnceFadedOut) {
    auto reference = make_configured({});
    const Stereo never_on = held_note(*reference, 1.0);
    // Switched off at 0.32 s; the mix falls below 1e-4 within about 140 ms
    // (15 ms time constant), after which the effect is out of the path.
    const std::size_t off_at = 30 * test_support::HOST_BLOCK;
    const std::size_t compare_from = off_at + 12'000 + LATENCY;
    for (const EffectCase& c : EFFECTS) {
        auto instance = make_configured({{c.on_id, "On"}, {c.mix_id, "100"}});
        EventList note;
        note.note_on(0, 69, 1.0);
        Stereo out;
        test_support::render_into(out, *instance, static_cast<double>(off_at) / RATE, note);
        EventList off;
        off.param(0, host_id(c.on_id), 0.0);
        test_support::render_into(out, *instance, 1.0 - static_cast<double>(off_at) / RATE, off);
        ASSERT_EQ(out[0].size(), never_on[0].size()) << c.name;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const std::vector<float> heard(out[ch].begin(), out[ch].begin() + static_cast<std::ptrdiff_t>(off_at));
            const std::vector<float> dry(never_on[ch].begin(), never_on[ch].begin() + static_cast<std::ptrdiff_t>(off_at));
            EXPECT_NE(heard, dry) << c.name << ", channel " << ch << ": the effect was heard while on";
            const std::vector<float> after(out[ch].begin() + static_cast<std::ptrdiff_t>(compare_from), out[ch].end());
            const std::vector<float> plain(never_on[ch].begin() + static_cast<std::ptrdiff_t>(compare_from),
                                           never_on[ch].end());
            EXPECT_EQ(after, plain) << c.name << ", channel " << ch << ": after the fade-out";
        }
    }
}

TEST_F(EffectsThroughHost, SyncedDelayEchoesOneHostNoteValueLater) {
    const struct {
        const char* name;
        double tempo_bpm;
        const char* note;
        std::size_t echo_samples;
    } cases[] = {
        {"1/4 at 120 bpm", 120.0, "Straight", 24'000},  // 500 ms
        {"1/4 triplet at 120 bpm", 120.0, "Triplet", 16'000},  // 500 ms x 2/3
        {"1/4 dotted at 120 bpm", 120.0, "Dotted", 36'000},    // 500 ms x 3/2
        {"1/4 at 150 bpm", 150.0, "Straight", 19'200},         // 400 ms
    };
    constexpr double AUDIBLE = 1e-3;
    for (const auto& c : cases) {
        const TransportInfo transport{c.tempo_bpm, true};
        // A 50 ms note after 0.1 s of silence, in which the delay's input
        // ramp and its mix fade-in are over.
        auto short_note = [&](PluginInstance& instance, double seconds) {
            Stereo out;
            EventList none;
            EventList on;
            on.note_on(0, 69, 1.0);
            EventList off;
            off.note_off(0, 69, 0.0);
            test_support::render_into(out, instance, 0.1, none, transport);
            test_support::render_into(out, instance, 0.05, on, transport);
            test_support::render_into(out, instance, seconds, off, transport);
            return out;
        };
        const double seconds = 2.0 * static_cast<double>(c.echo_samples) / RATE + 0.2;
        auto reference = make_configured({});
        const Stereo dry = short_note(*reference, seconds);
        auto instance = make_configured({{"delay-on", "On"},
                                         {"delay-sync", "On"},
                                         {"delay-den", "4"},
                                         {"delay-note", c.note},
                                         {"delay-feedback", "0"},
                                         {"delay-mix", "100"},
                                         {"delay-mod-depth", "0"},
                                         // The least colour: a 20 Hz high-pass, which lets an onset through
                                         // unchanged (the default low-pass would lag it by about a sample).
                                         {"delay-color", "50"}});
        const Stereo wet = short_note(*instance, seconds);

        EXPECT_EQ(first_above(dry[0], 0.0), 10 * test_support::HOST_BLOCK + LATENCY) << c.name << ": the note itself";
        const std::optional<std::size_t> dry_onset = first_above(dry[0], AUDIBLE);
        ASSERT_TRUE(dry_onset) << c.name;
        const std::optional<std::size_t> echo_onset = first_above(wet[0], AUDIBLE);
        ASSERT_TRUE(echo_onset) << c.name;
        EXPECT_EQ(*echo_onset - *dry_onset, c.echo_samples) << c.name;
        // Feedback 0: one echo only; the echo is the whole note, not the start of a longer one.
        const std::size_t second = *dry_onset + 2 * c.echo_samples;
        EXPECT_LT(peak(wet[0], second - 2'400, second + 7'200), 1e-4) << c.name << ": no second echo";
        EXPECT_GT(peak(wet[0], *echo_onset, *echo_onset + 2'400), 0.3) << c.name << ": the echo at full level";
    }
}

TEST_F(EffectsThroughHost, ReverbWidthZeroMakesBothChannelsEqual) {
    const struct {
        const char* name;
        const char* width;
        bool equal;
    } cases[] = {{"width 0", "0", true}, {"width 100 %", "100", false}};
    for (const auto& c : cases) {
        auto instance = make_configured({{"reverb-on", "On"}, {"reverb-mix", "100"}, {"reverb-width", c.width}});
        const Stereo out = held_note(*instance, 1.0);
        ASSERT_GT(peak(out[0], 0, out[0].size()), 0.01) << c.name << ": the reverb sounds";
        if (c.equal) {
            EXPECT_EQ(out[0], out[1]) << c.name;
        } else {
            double largest = 0.0;
            for (std::size_t i = 0; i < out[0].size(); ++i) largest = std::fmax(largest, std::fabs(out[0][i] - out[1][i]));
            EXPECT_GT(largest, 1e-3) << c.name;
        }
    }
}

TEST_F(EffectsThroughHost, ChorusWetPartIsSilentForItsFirst21Milliseconds) {
    auto reference = make_configured({});
    const Stereo dry = held_note(*reference, 0.2);
    auto instance = make_configured({{"chorus_on", "On"}, {"chorus_mix", "100"}});
    const Stereo out = held_note(*instance, 0.2);
    // trunc(0.021 x 48000) = 1008 samples of the lines must be filled first.
    const std::size_t wet_from = LATENCY + 1008;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        std::size_t first_difference = 0;
        while (first_difference < out[ch].size() && out[ch][first_difference] == dry[ch][first_difference]) {
            ++first_difference;
        }
        EXPECT_EQ(first_difference, wet_from) << "channel " << ch;
    }
}

}  // namespace
