// Each factory preset's eight-note chord held on one core, as a project that
// stacks the preset pays for it: CPU time per 512-frame block at 48 kHz, and "x_realtime", seconds of sound made per second of work. The
// presets come from the package the build makes. Every run times the same
// stretch of each preset's sound: the chord struck on a fresh instance, its
// first second rendered untimed, then WINDOWS windows of WINDOW_BLOCKS
// blocks each timed on the thread's CPU clock; the figure is the median
// window, so a preset's figure repeats from run to run. The slowest preset
// and the median over the presets are printed last.
//
// `--hashes` prints instead each preset's chord (held two seconds, then one
// second of release) as a 64-bit hash of its samples' bits, one preset a
// line, to compare two builds' output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
constexpr float VELOCITY = 0.8f;
// Five windows of a quarter second each, from 1 s to 2.33 s of the chord.
constexpr std::size_t WINDOWS = 5;
constexpr std::size_t WINDOW_BLOCKS = 25;

double thread_cpu_s() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

record::Result<std::unique_ptr<factory_presets::PresetPlayer>> open_player(const fs::path& path) {
    preset::ContentPlaces places;
    places.wavetables = TABLES;
    return factory_presets::PresetPlayer::open(path, places);
}

void Chord(benchmark::State& state, const fs::path& path) {
    const double window_s = static_cast<double>(WINDOW_BLOCKS * factory_presets::BLOCK) / factory_presets::RATE_HZ;
    double median_s = 0.0;
    for (auto _ : state) {
        auto player = open_player(path);
        if (!player) {
            state.SkipWithError(player.error().c_str());
            return;
        }
        for (const std::uint8_t key : CHORD) (*player)->note_on(key, VELOCITY);
        // Past every attack, so the windows timed are the held chord.
        (*player)->run(static_cast<std::size_t>(factory_presets::RATE_HZ));
        std::array<double, WINDOWS> took{};
        for (double& t : took) {
            const double start = thread_cpu_s();
            (*player)->run(WINDOW_BLOCKS * factory_presets::BLOCK);
            t = thread_cpu_s() - start;
        }
        std::nth_element(took.begin(), took.begin() + WINDOWS / 2, took.end());
        median_s = took[WINDOWS / 2];
        state.SetIterationTime(median_s / static_cast<double>(WINDOW_BLOCKS));
    }
    if (median_s > 0.0) state.counters["x_realtime"] = window_s / median_s;
}

// Keeps every preset's figure for the closing lines.
class SlowestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("x_realtime");
            if (it == run.counters.end() || run.error_occurred) continue;
            figures.push_back(it->second.value);
            if (slowest_name.empty() || it->second.value < slowest) {
                slowest = it->second.value;
                slowest_name = run.benchmark_name();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median() {
        if (figures.empty()) return 0.0;
        std::sort(figures.begin(), figures.end());
        const std::size_t n = figures.size();
        return n % 2 == 1 ? figures[n / 2] : 0.5 * (figures[n / 2 - 1] + figures[n / 2]);
    }
    std::vector<double> figures;
    double slowest = 0.0;
    std::string slowest_name;
};

// FNV-1a over the samples' bits, left then right of each frame.
std::uint64_t hash_samples(const factory_presets::Stereo& s) {
    std::uint64_t h = 1469598103934665603ull;
    const auto add = [&](float x) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        add(s.left[i]);
        add(s.right[i]);
    }
    return h;
}

int print_hashes(const std::vector<fs::path>& presets) {
    int failed = 0;
    for (const fs::path& p : presets) {
        const std::string name = p.parent_path().filename().string() + "/" + p.stem().string();
        auto player = open_player(p);
        if (!player) {
            std::printf("%-40s error: %s\n", name.c_str(), player.error().c_str());
            ++failed;
            continue;
        }
        factory_presets::Stereo out;
        for (const std::uint8_t key : CHORD) (*player)->note_on(key, VELOCITY);
        (*player)->render(2 * static_cast<std::size_t>(factory_presets::RATE_HZ), out);
        for (const std::uint8_t key : CHORD) (*player)->note_off(key);
        (*player)->render(static_cast<std::size_t>(factory_presets::RATE_HZ), out);
        std::printf("%-40s %016llx\n", name.c_str(), static_cast<unsigned long long>(hash_samples(out)));
    }
    return failed == 0 ? 0 : 1;
}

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
    if (argc > 1 && std::strcmp(argv[1], "--hashes") == 0) {
        const int status = print_hashes(presets);
        fs::remove_all(home, ec);
        return status;
    }
    for (const fs::path& p : presets) {
        const std::string name = "Chord/" + p.parent_path().filename().string() + "/" + p.stem().string();
        benchmark::RegisterBenchmark(name.c_str(), Chord, p)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    SlowestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.slowest_name.empty()) {
        std::printf("slowest: %s at %.1fx real time; median over %zu presets %.1fx\n", reporter.slowest_name.c_str(),
                    reporter.slowest, reporter.figures.size(), reporter.median());
    }
    fs::remove_all(home, ec);
    return 0;
}
