// Each factory preset's eight-note chord held on one core, as a project that
// stacks the preset pays for it: processing time per 512-frame block at
// 48 kHz, and "x_realtime", seconds of sound made per second of work. The
// presets come from the package the build makes; the slowest is printed last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "preset_player.h"

namespace {

namespace fs = std::filesystem;

const fs::path PACKAGE = TSL2_FACTORY_PRESETS;
const fs::path TABLES = TSL2_FACTORY_WAVETABLES_CONTENT;
// Two octaves of a major seventh chord from C3.
constexpr std::uint8_t CHORD[] = {48, 52, 55, 59, 60, 64, 67, 71};

void Chord(benchmark::State& state, const fs::path& path) {
    preset::ContentPlaces places;
    places.wavetables = TABLES;
    auto player = factory_presets::PresetPlayer::open(path, places);
    if (!player) {
        state.SkipWithError(player.error().c_str());
        return;
    }
    for (const std::uint8_t key : CHORD) (*player)->note_on(key, 0.8f);
    // Past every attack, so the blocks timed are the held chord.
    (*player)->run(static_cast<std::size_t>(factory_presets::RATE_HZ));
    for (auto _ : state) (*player)->run(factory_presets::BLOCK);
    const double block_s = factory_presets::BLOCK / static_cast<double>(factory_presets::RATE_HZ);
    state.counters["x_realtime"] =
        benchmark::Counter(block_s, benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps the slowest preset's figure for the closing line.
class SlowestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("x_realtime");
            if (it == run.counters.end() || run.error_occurred) continue;
            if (slowest_name.empty() || it->second.value < slowest) {
                slowest = it->second.value;
                slowest_name = run.benchmark_name();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double slowest = 0.0;
    std::string slowest_name;
};

}  // namespace

int main(int argc, char** argv) {
    // The instrument reads preferences from the home: a private one.
    const fs::path home = fs::temp_directory_path() / ("tsl2_factory_bench_" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    std::vector<fs::path> presets;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(PACKAGE / "content", ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".tsl2") presets.push_back(it->path());
    }
    std::sort(presets.begin(), presets.end());
    for (const fs::path& p : presets) {
        const std::string name = "Chord/" + p.parent_path().filename().string() + "/" + p.stem().string();
        benchmark::RegisterBenchmark(name.c_str(), Chord, p)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    SlowestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.slowest_name.empty()) {
        std::printf("slowest: %s at %.1fx real time\n", reporter.slowest_name.c_str(), reporter.slowest);
    }
    fs::remove_all(home, ec);
    return 0;
}
