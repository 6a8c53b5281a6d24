// The standalone program seen from outside: its command line, the backend it
// ends on without a sound card, its live input without a MIDI system, and a
// clean stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/bounded_child.h"
#include "support/spawned_program.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using support::SpawnedProgram;

// How long a start or an exit may take before it counts as a hang: an
// instrumented program starting on a busy machine can take seconds.
constexpr auto PROGRAM_PATIENCE = 10s * bounded::TIME_SCALE;

// A JACK server name no test starts, so `auto` never finds one here.
std::string no_jack_env() { return "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(getpid()); }

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = test_support::scratch_path("tsl2_program");
        std::filesystem::create_directories(home_);
        std::ofstream(home_ / "empty_alsa.conf").flush();
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    std::vector<std::string> env(std::vector<std::string> more = {}) const {
        more.push_back("XDG_DATA_HOME=" + home_.string());
        more.push_back("HOME=" + home_.string());
        more.push_back(no_jack_env());
        // An empty ALSA configuration names no card, no default device and no
        // sequencer, so the program sees no sound system whatever this
        // machine has.
        more.push_back("ALSA_CONFIG_PATH=" + (home_ / "empty_alsa.conf").string());
        // Nor the factory library beside the built program: its installation
        // would speak first on a fresh data folder.
        more.push_back("TSL2_FACTORY_DIR=");
        return more;
    }
    void write_prefs(const std::string& json) const {
        const auto dir = home_ / "Orvenmark" / "Tesselune V2";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "preferences.json") << json;
    }

    std::filesystem::path home_;
};

TEST_F(ProgramTest, BadCommandLinesEndWithOneClearLineAndAFailureStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string first_line;
    };
    const Case cases[] = {
        {"second own input", {"--midi-input", "A", "--midi-input=B"}, 2,
         "Tesselune V2: --midi-input may only be specified once"},
        {"own input without a name", {"--midi-input"}, 2, "Tesselune V2: --midi-input requires a device name"},
        {"own input followed by an option", {"--midi-input", "--backend", "dummy"}, 2,
         "Tesselune V2: --midi-input requires a device name"},
        {"unknown option", {"--frobnicate"}, 2, "Tesselune V2: unknown option --frobnicate"},
        {"option without its value", {"--backend"}, 2, "Tesselune V2: --backend requires a value"},
        {"stray word", {"dummy"}, 2, "Tesselune V2: unexpected argument \"dummy\""},
        {"sample rate not a number", {"--sample-rate", "abc"}, 2,
         "Tesselune V2: invalid value for --sample-rate: \"abc\" (a whole number from 1000 to 768000)"},
        {"period of zero", {"--period-size", "0"}, 2,
         "Tesselune V2: invalid value for --period-size: \"0\" (a whole number from 16 to 8192)"},
        {"unknown backend", {"--backend=pulse"}, 2,
         "Tesselune V2: invalid value for --backend: \"pulse\" (auto, jack, alsa, core-audio or dummy)"},
        {"layout that does not exist", {"--audio-layout", "1", "--backend", "dummy"}, 2,
         "Tesselune V2: there is no audio layout 1 (the plug-in has one, 0)"},
        {"alsa without a sound card", {"--backend", "alsa"}, 1,
         "Tesselune V2: could not open the alsa backend: no audio output device found"},
        {"core-audio is the alsa backend", {"--backend", "core-audio"}, 1,
         "Tesselune V2: could not open the alsa backend: no audio output device found"},
        {"output device that does not exist", {"--backend", "alsa", "--output-device", "No Such Card"}, 1,
         "Tesselune V2: could not open the alsa backend: no audio output device named \"No Such Card\""},
        {"jack without a server", {"--backend", "jack"}, 1,
         "Tesselune V2: could not open the jack backend: no JACK server is running"},
    };
    for (const Case& c : cases) {
        SpawnedProgram p(TSL2_STANDALONE_PROGRAM, c.args, env());
        ASSERT_TRUE(p.started()) << c.name;
        const auto status = p.wait_exit(PROGRAM_PATIENCE);
        ASSERT_TRUE(status.has_value()) << c.name << ": still running";
        EXPECT_EQ(*status, c.status) << c.name << "\n" << p.err();
        EXPECT_EQ(p.first_line(), c.first_line) << c.name;
    }
}

TEST_F(ProgramTest, HelpPrintsUsageAndSucceeds) {
    const auto out_path = home_ / "help.txt";
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--help"}, env(), out_path.string());
    EXPECT_EQ(p.wait_exit(PROGRAM_PATIENCE), 0);
    EXPECT_EQ(p.err(), "");
    std::ifstream in(out_path);
    const std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string first = "Usage: " TSL2_STANDALONE_PROGRAM " [options]\n";
    EXPECT_EQ(out.substr(0, first.size()), first) << out;
    // Every option the command line takes is explained.
    for (const char* option : {"--backend", "--audio-layout", "--sample-rate", "--period-size", "--input-device",
                               "--output-device", "--midi-input", "--connect-jack-midi-input", "--dpi-scale", "--tempo",
                               "--help"}) {
        EXPECT_NE(out.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << out;
    }
}

// The argument assembly itself is tested in-process (launch_args_test); here
// the program's own preferences reach the runner it starts.
TEST_F(ProgramTest, StartedWithoutArgumentsTheRunnerTakesTheAudioPreferences) {
    write_prefs(R"({"audio_sample_rate": 44100, "audio_period": 256})");
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {}, env());
    ASSERT_TRUE(p.wait_for("frames per period\n", PROGRAM_PATIENCE)) << p.err();
    EXPECT_NE(p.err().find("Tesselune V2: using the dummy backend, 44100 Hz, 256 frames per period\n"),
              std::string::npos)
        << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(PROGRAM_PATIENCE), 0) << p.err();
}

// A preferences file planted where the program reads it at launch: the
// program starts on the defaults, one line says why, and it stops cleanly.
TEST_F(ProgramTest, APlantedPreferencesFileIsToldAndTheProgramRunsOnTheDefaults) {
    namespace fs = std::filesystem;
    const fs::path file = home_ / "Orvenmark" / "Tesselune V2" / "preferences.json";
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* why;
    } cases[] = {
        {"a folder", [&] { fs::create_directories(file / "inside"); }, "Is a directory"},
        {"a named pipe", [&] { ::mkfifo(file.c_str(), 0644); }, "not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        fs::create_directories(file.parent_path());
        c.plant();
        SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {}, env());
        ASSERT_TRUE(p.wait_for("frames per period\n", PROGRAM_PATIENCE)) << c.name << "\n" << p.err();
        EXPECT_NE(p.err().find("Preferences not read, using the defaults: " + file.string() + ": " + c.why +
                               "; the file is left as it is\n"),
                  std::string::npos)
            << c.name << "\n" << p.err();
        EXPECT_NE(p.err().find("Tesselune V2: using the dummy backend, 48000 Hz"), std::string::npos)
            << c.name << ": the default rate\n" << p.err();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait_exit(PROGRAM_PATIENCE), 0) << c.name << "\n" << p.err();
        fs::remove_all(file);
    }
}

TEST_F(ProgramTest, AutoEndsOnTheSilentBackendSayingWhyAndStopsCleanly) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "auto", "--sample-rate", "44100", "--period-size", "256"},
                         env());
        ASSERT_TRUE(p.wait_for("frames per period\n", PROGRAM_PATIENCE)) << p.err();
        EXPECT_NE(p.err().find("Tesselune V2: not available: jack: no JACK server is running; alsa: "), std::string::npos)
            << p.err();
        EXPECT_NE(p.err().find("Tesselune V2: using the dummy backend, 44100 Hz, 256 frames per period\n"),
                  std::string::npos)
            << p.err();
        std::this_thread::sleep_for(200ms);  // a few periods of silence
        p.signal(sig);
        EXPECT_EQ(p.wait_exit(PROGRAM_PATIENCE), 0) << "signal " << sig << "\n" << p.err();
    }
}

TEST_F(ProgramTest, MissingMidiSystemIsReportedAndTheProgramPlaysOn) {
    SpawnedProgram p(TSL2_STANDALONE_PROGRAM, {"--backend", "dummy", "--midi-input", "Keys"}, env());
    ASSERT_TRUE(p.wait_for("\n", PROGRAM_PATIENCE));
    ASSERT_TRUE(p.wait_for("MIDI support could not be initialized\n", PROGRAM_PATIENCE)) << p.err();
    EXPECT_NE(p.err().find("Tesselune V2: MIDI input \"Keys\": MIDI support could not be initialized\n"),
              std::string::npos)
        << p.err();
    EXPECT_FALSE(p.wait_exit(300ms).has_value()) << "the program keeps running";
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(PROGRAM_PATIENCE), 0);
}

}  // namespace
