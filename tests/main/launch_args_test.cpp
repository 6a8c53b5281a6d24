// The standalone program's start: what the runner and the live MIDI input
// get from the command line and, without arguments, from the preferences.
#include "main/launch_args.h"

#include <gtest/gtest.h>

namespace {

using tesselune_v2_standalone::plan_launch;

// Stands in first place of the arguments and is expected back, unchanged, in first place of the
// runner's.
constexpr const char* PROGRAM = "/opt/tsl2/tesselune_v2_standalone";

// Sets only the audio preferences. A rate or period of 0, or an empty device name, stands for no
// choice and yields no option.
prefs::Prefs audio_prefs(std::uint32_t rate, std::uint32_t period, std::string output, std::string input) {
    prefs::Prefs p;
    p.audio_sample_rate = rate;
    p.audio_period = period;
    p.audio_output = std::move(output);
    p.audio_input = std::move(input);
    return p;
}

// The preferences count only when the command line is empty: with "--midi-input Keys" alone, a
// stored rate of 44100 is not passed on. The program's own MIDI option is taken out of the
// runner's arguments in both its spellings, while the others keep their order.
TEST(StandaloneLaunch, RunnerAndLiveInputGetWhatTheCommandLineAndPreferencesSay) {
    const prefs::Prefs defaults;
    struct Case {
        const char* name;
        prefs::Prefs prefs;
        std::vector<std::string> args;    // after the program path
        std::vector<std::string> runner;  // after the program path
        // No value means that nothing was said about the input, and an empty string that it is
        // turned off, as when JACK MIDI is connected. The two must stay distinct.
        std::optional<std::string> live_input;
        bool reads_prefs;
    };
    const std::vector<Case> cases = {
        {"no arguments take the preferences", audio_prefs(44100, 256, "Desk Speakers", ""), {},
         {"--sample-rate", "44100", "--period-size", "256", "--output-device", "Desk Speakers"}, std::nullopt, true},
        {"all four preferences in order", audio_prefs(96000, 128, "Out", "Mic"), {},
         {"--sample-rate", "96000", "--period-size", "128", "--output-device", "Out", "--input-device", "Mic"},
         std::nullopt, true},
        {"zero and empty preferences add nothing", audio_prefs(0, 0, "", ""), {}, {}, std::nullopt, true},
        {"default preferences add nothing", defaults, {}, {}, std::nullopt, true},
        {"only the own input: no preferences", audio_prefs(44100, 0, "", ""), {"--midi-input", "Keys"}, {}, "Keys",
         false},
        {"runner options pass unchanged", audio_prefs(44100, 0, "", ""),
         {"--backend", "dummy", "--midi-input=Keys", "--tempo", "90"}, {"--backend", "dummy", "--tempo", "90"}, "Keys",
         false},
        {"JACK MIDI turns the own input off", defaults, {"--backend", "dummy", "--connect-jack-midi-input=a:b"},
         {"--backend", "dummy", "--connect-jack-midi-input=a:b"}, "", false},
        {"an own input named next to JACK MIDI is kept", defaults,
         {"--connect-jack-midi-input", "a:b", "--midi-input", "Keys"}, {"--connect-jack-midi-input", "a:b"}, "Keys",
         false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Counts the loads, so that a second read of the preferences fails as well as a needless
        // one.
        int prefs_loads = 0;
        const auto launch = plan_launch(args, [&] {
            ++prefs_loads;
            return c.prefs;
        });
        // The message is built only on failure, which is when there is an error to read.
        ASSERT_TRUE(launch) << c.name << ": " << launch.error();
        std::vector<std::string> expected{PROGRAM};
        expected.insert(expected.end(), c.runner.begin(), c.runner.end());
        EXPECT_EQ(launch->runner_args, expected) << c.name;
        EXPECT_EQ(launch->live_input, c.live_input) << c.name;
        EXPECT_EQ(prefs_loads, c.reads_prefs ? 1 : 0) << c.name;
    }
}

// Even an empty list must give the runner a program name in first place, here the bare name
// without a folder. Only the rate is set, so no other option follows.
TEST(StandaloneLaunch, NoProcessArgumentsAtAllStillNameTheProgramAndTakeThePreferences) {
    const auto launch = plan_launch({}, [] { return audio_prefs(48000, 0, "", ""); });
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->runner_args,
              (std::vector<std::string>{"tesselune_v2_standalone", "--sample-rate", "48000"}));
}

// Both spellings of the option count towards the limit of one, so "A" followed by "=B" is refused.
// The mistake must be found before the preferences are loaded.
TEST(StandaloneLaunch, MisusedOwnInputIsAnErrorAndReadsNoPreferences) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--midi-input", "A", "--midi-input=B"}, "--midi-input may only be specified once"},
        {{"--midi-input"}, "--midi-input requires a device name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        bool read_prefs = false;
        // The loader leaves a trace if it is called, and returns a valid record so that such a
        // call shows up as a failed check.
        const auto launch = plan_launch(args, [&] {
            read_prefs = true;
            return prefs::Prefs{};
        });
        // Must hold before the error is read on the next line.
        ASSERT_FALSE(launch) << c.error;
        EXPECT_EQ(launch.error(), c.error);
        EXPECT_FALSE(read_prefs) << c.error;
    }
}

}  // namespace
