// The runner's command line: defaults, both option forms, bad values; and
// the plug-in's smoothers running at the rate of the backend it opened.
#include "framework/standalone_runner.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "framework/audio_backend.h"
#include "framework/audio_devices.h"
#include "lib/params/tesselune_params.h"

namespace framework {
namespace {

TEST(RunnerArgs, DefaultsAreTheDocumentedOnes) {
    const auto o = parse_runner_args({"prog"});
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->backend, BackendChoice::Auto);
    EXPECT_EQ(o->sample_rate, 48'000u);
    EXPECT_EQ(o->period_size, 512u);
    EXPECT_EQ(o->dpi_scale, 1.0);
    EXPECT_EQ(o->tempo, 120.0);
    EXPECT_EQ(o->timesig_num, 4u);
    EXPECT_FALSE(o->help);
}

TEST(RunnerArgs, OptionsTakeTheirValueSeparateOrJoined) {
    const auto o = parse_runner_args({"prog", "--backend=core-audio", "--sample-rate", "44100", "--period-size=256",
                                      "--output-device", "Desk Speakers", "--input-device=", "--tempo", "92.5",
                                      "--connect-jack-midi-input=a2j:Keys", "--midi-input", "--odd", "--"});
    ASSERT_TRUE(o.has_value()) << o.error().text;
    EXPECT_EQ(o->backend, BackendChoice::Alsa);
    EXPECT_EQ(o->sample_rate, 44'100u);
    EXPECT_EQ(o->period_size, 256u);
    EXPECT_EQ(o->output_device, "Desk Speakers");
    EXPECT_EQ(o->input_device, "");
    EXPECT_EQ(o->tempo, 92.5);
    EXPECT_EQ(o->connect_jack_midi_input, "a2j:Keys");
    EXPECT_EQ(o->midi_input, "--odd") << "a value option takes the next word as it is";
}

TEST(RunnerArgs, BadArgumentsAreRefusedWithTheirReason) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
        bool usage;
    };
    const Case cases[] = {
        {{"prog", "--sample-rate", "abc"}, "invalid value for --sample-rate: \"abc\" (a whole number from 1000 to 768000)", false},
        {{"prog", "--sample-rate", "48000x"}, "invalid value for --sample-rate: \"48000x\" (a whole number from 1000 to 768000)", false},
        {{"prog", "--sample-rate=-1"}, "invalid value for --sample-rate: \"-1\" (a whole number from 1000 to 768000)", false},
        {{"prog", "--period-size", "0"}, "invalid value for --period-size: \"0\" (a whole number from 16 to 8192)", false},
        {{"prog", "--period-size", "99999999999"}, "invalid value for --period-size: \"99999999999\" (a whole number from 16 to 8192)", false},
        {{"prog", "--tempo", "nan"}, "invalid value for --tempo: \"nan\" (a number above 0, at most 999)", false},
        {{"prog", "--dpi-scale", "0"}, "invalid value for --dpi-scale: \"0\" (a number above 0, at most 16)", false},
        {{"prog", "--backend", "oss"}, "invalid value for --backend: \"oss\" (auto, jack, alsa, core-audio or dummy)", false},
        {{"prog", "--nope"}, "unknown option --nope", true},
        {{"prog", "--nope=1"}, "unknown option --nope", true},
        {{"prog", "--tempo"}, "--tempo requires a value", true},
        {{"prog", "stray"}, "unexpected argument \"stray\"", true},
        {{"prog", "--", "stray"}, "unexpected argument \"stray\"", true},
    };
    for (const Case& c : cases) {
        const auto o = parse_runner_args(c.args);
        ASSERT_FALSE(o.has_value()) << c.args[1];
        EXPECT_EQ(o.error().text, c.text) << c.args[1];
        EXPECT_EQ(o.error().show_usage, c.usage) << c.args[1];
    }
}

// Counts, on the audio thread, the samples the real "volume" smoother takes
// to follow one change made right after its first step.
class VolumeRampProbe final : public Plugin {
public:
    static constexpr float TARGET = 0.25f;

    std::vector<ParamEntry> param_map() override { return params_.param_map(); }
    PersistedFields serialize_fields() const override { return {}; }
    void deserialize_fields(const PersistedFields&) override {}
    bool initialize(const AudioLayout&, const BufferConfig&, InitContext&) override { return true; }
    void reset() override {}
    ProcessStatus process(std::span<float* const>, std::uint32_t frames, const ProcessContext&) override {
        for (std::uint32_t s = 0; s < frames && ramp_samples.load() == 0; ++s) {
            const float v = params_.volume.next_smoothed();
            if (!started_) {
                params_.volume.set_plain(TARGET);
                started_ = true;
                continue;
            }
            ++steps_;
            if (v == TARGET) ramp_samples.store(steps_);
        }
        return ProcessStatus::Normal;
    }

    std::atomic<std::uint32_t> ramp_samples{0};

private:
    params::TesseluneParams params_;
    bool started_ = false;
    std::uint32_t steps_ = 0;
};

TEST(StandaloneRunner, VolumeRampTakesTwentyMillisecondsAtTheBackendRate) {
    const struct {
        const char* rate;
        std::uint32_t samples;  // 20 ms
    } cases[] = {{"96000", 1920}, {"48000", 960}, {"44100", 882}};
    for (const auto& c : cases) {
        StandaloneApp app;
        app.name = "ramp probe";
        app.make_plugin = [] { return std::make_unique<VolumeRampProbe>(); };
        std::uint32_t measured = 0;
        app.on_started = [&](Plugin& plugin) {
            auto& probe = dynamic_cast<VolumeRampProbe&>(plugin);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (probe.ramp_samples.load() == 0 && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            measured = probe.ramp_samples.load();
            // The runner waits for its stop signals on this thread.
            pthread_kill(pthread_self(), SIGTERM);
        };
        const int status = run_standalone(
            app, {"prog", "--backend", "dummy", "--sample-rate", c.rate, "--period-size", "256"});
        EXPECT_EQ(status, 0) << c.rate;
        EXPECT_EQ(measured, c.samples) << c.rate << " Hz";
    }
}

// The editor lists what "--output-device" and "--input-device" accept; with
// or without sound cards the listing returns (CI machines have none).
TEST(StandaloneRunner, HandsTheEditorTheAlsaDeviceList) {
    install_audio_device_lister([] { return AudioDeviceNames{{"stand-in"}, {"stand-in"}}; });
    StandaloneApp app;
    app.name = "device list probe";
    app.make_plugin = [] { return std::make_unique<VolumeRampProbe>(); };
    AudioDeviceNames listed;
    app.on_started = [&](Plugin&) {
        listed = list_audio_devices();
        pthread_kill(pthread_self(), SIGTERM);
    };
    EXPECT_EQ(run_standalone(app, {"prog", "--backend", "dummy"}), 0);
    const AudioDeviceNames alsa = list_alsa_devices();
    EXPECT_EQ(listed.outputs, alsa.outputs);
    EXPECT_EQ(listed.inputs, alsa.inputs);
    for (const auto* names : {&alsa.outputs, &alsa.inputs}) {
        for (const std::string& name : *names) EXPECT_FALSE(name.empty());
    }
}

}  // namespace
}  // namespace framework
