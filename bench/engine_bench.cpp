// What the engine costs a host: the built .clap loaded through its entry and
// driven block by block through process(), every setting sent as a host
// parameter event and every key as a note event, at 48 kHz in blocks of 512.
// Each scenario prints its real-time factor (seconds of audio per second of
// CPU on the calling thread) and the nanoseconds per unison-voice sample.
//
//   build/bench/engine_bench [--seconds S] [--runs N] [--plugin PATH] [scenario ...]
//
// --plugin loads another build of the .clap, to set two builds side by side.
//
// Pin it to one core (taskset -c 7 ...): the figure kept is the fastest of the
// runs, since a shared machine only ever makes a run slower.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paths/paths.h"
#include "support/clap_host.h"

namespace {

using test_support::EventList;
using test_support::PluginInstance;

constexpr const char* PLUGIN_ID = "com.orvenmark.tesselune-v2";
constexpr double RATE_HZ = 48'000.0;
constexpr std::uint32_t BLOCK = 512;
constexpr std::size_t WARM_BLOCKS = 48;  // 0.5 s: attacks done, effects filled

struct Scenario {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;  // parameter id, value as typed
    std::vector<std::int16_t> keys;
    std::size_t unison_voices;  // sounding unison voices once the keys are down
};

// The host number of a parameter id: h = h x 31 + byte, top bit cleared.
clap_id host_id(std::string_view id) {
    std::uint32_t h = 0;
    for (const char c : id) h = h * 31u + static_cast<unsigned char>(c);
    return h & 0x7fffffffu;
}

std::vector<std::pair<std::string, std::string>> four_oscillators_unison_7() {
    std::vector<std::pair<std::string, std::string>> s;
    for (int n = 1; n <= 4; ++n) {
        s.emplace_back("osc-on_" + std::to_string(n), "On");
        s.emplace_back("osc-uni-voices_" + std::to_string(n), "7");
        s.emplace_back("osc-gain_" + std::to_string(n), "0.1");
    }
    return s;
}

std::vector<std::int16_t> sixteen_keys() {
    std::vector<std::int16_t> keys;
    for (std::int16_t k = 0; k < 16; ++k) keys.push_back(static_cast<std::int16_t>(36 + 3 * k));
    return keys;
}

std::vector<Scenario> scenarios() {
    auto thick = four_oscillators_unison_7();
    for (const auto& s : std::vector<std::pair<std::string, std::string>>{
             {"filter-on", "On"}, {"filter-cutoff", "3000"}, {"tone-on", "On"}, {"chorus_on", "On"},
             {"delay-on", "On"}, {"delay-mix", "0.3"}, {"reverb-on", "On"}, {"reverb-mix", "0.3"}}) {
        thick.push_back(s);
    }
    return {
        {"silent", {}, {}, 0},
        {"one_key_one_osc", {}, {60}, 1},
        {"chord16_osc4_unison7", four_oscillators_unison_7(), sixteen_keys(), 16 * 4 * 7},
        {"thick_all_effects", thick, sixteen_keys(), 16 * 4 * 7},
    };
}

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Preferences in a folder of their own with the update check off, so the
// bench reads no user's files and opens no connection.
void isolate_preferences() {
    const auto root = std::filesystem::temp_directory_path() / ("tsl2-engine-bench-" + std::to_string(::getpid()));
    const auto dir = root / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "preferences.json") << R"({"update_check":false,"bend_range":2})";
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
}

struct Measured {
    double cpu_s;
    double audio_s;
    float peak;
};

Measured run(const clap_plugin_factory_t& factory, test_support::TestHost& host, const Scenario& s,
             std::size_t timed_blocks) {
    auto instance = PluginInstance::create(factory, host, PLUGIN_ID);
    if (!instance || !instance->init() || !instance->activate(RATE_HZ, 1, BLOCK) || !instance->start_processing()) {
        std::fprintf(stderr, "engine_bench: the plug-in did not start\n");
        std::exit(1);
    }
    EventList settings;
    for (const auto& [id, text] : s.settings) {
        const auto v = instance->text_to_value(host_id(id), text.c_str());
        if (!v) {
            std::fprintf(stderr, "engine_bench: %s refuses %s\n", id.c_str(), text.c_str());
            std::exit(1);
        }
        settings.param(0, host_id(id), *v);
    }
    EventList keys;
    for (const std::int16_t k : s.keys) keys.note_on(0, k, 0.8);
    const EventList none;

    // Settings in one block, keys in the next, so every oscillator is on when they strike.
    instance->process(BLOCK, settings);
    instance->process(BLOCK, keys);
    for (std::size_t b = 0; b < WARM_BLOCKS; ++b) instance->process(BLOCK, none);

    float peak = 0.0f;
    const double start = thread_cpu_s();
    for (std::size_t b = 0; b < timed_blocks; ++b) {
        instance->process(BLOCK, none);
        peak = std::max(peak, std::abs(instance->output(0)[0]));
    }
    const double cpu = thread_cpu_s() - start;
    return {cpu, static_cast<double>(timed_blocks * BLOCK) / RATE_HZ, peak};
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    int runs = 5;
    std::string plugin_path = TSL2_PLUGIN_CLAP;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--plugin" && i + 1 < argc) {
            plugin_path = argv[++i];
        } else {
            wanted.push_back(a);
        }
    }

    isolate_preferences();
    auto library = test_support::ClapLibrary::open(plugin_path);
    if (!library) {
        std::fprintf(stderr, "engine_bench: %s\n", library.error().c_str());
        return 1;
    }
    test_support::TestHost host;
    const test_support::AudioThreadScope audio_thread;
    const auto timed_blocks = static_cast<std::size_t>(seconds * RATE_HZ / BLOCK + 0.5);

    std::printf("%-22s %10s %12s %10s %14s\n", "scenario", "voices", "cpu/audio %", "RTF", "ns/voice-sample");
    for (const Scenario& s : scenarios()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), s.name) == wanted.end()) continue;
        // A silent instance costs little per block: time it over more audio.
        const std::size_t blocks = s.unison_voices == 0 ? timed_blocks * 10 : timed_blocks;
        Measured best{1e300, 1.0, 0.0f};
        for (int r = 0; r < runs; ++r) {
            const Measured m = run(*(*library)->factory(), host, s, blocks);
            if (m.cpu_s < best.cpu_s) best = m;
        }
        const double rtf = best.audio_s / best.cpu_s;
        char per_voice[32] = "-";
        if (s.unison_voices > 0) {
            const double samples = best.audio_s * RATE_HZ * static_cast<double>(s.unison_voices);
            std::snprintf(per_voice, sizeof per_voice, "%.2f", best.cpu_s * 1e9 / samples);
        }
        std::printf("%-22s %10zu %12.3f %10.2f %14s\n", s.name, s.unison_voices, 100.0 / rtf, rtf, per_voice);
        if (!s.keys.empty() && !(best.peak > 0.0f)) std::printf("  (warning: %s played silence)\n", s.name);
        std::fflush(stdout);
    }
    return 0;
}
