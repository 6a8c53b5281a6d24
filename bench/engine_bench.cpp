// What the engine costs a host: the built .clap loaded through its entry and
// driven block by block through process(), every setting sent as a host
// parameter event and every key as a note event, at 48 kHz in blocks of 512.
// Each scenario prints its real-time factor (seconds of audio per second of
// CPU on the calling thread) and the nanoseconds per unison-voice sample.
//
//   build/bench/engine_bench [--seconds S] [--runs N] [--plugin PATH] [scenario ...]
//
// --plugin loads another build of the .clap, to set two builds side by side.
// The `played` scenario replays tests/data/played_performance.txt.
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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "paths/paths.h"
#include "support/clap_host.h"
#include "support/performance.h"

namespace {

using test_support::EventList;
using test_support::PluginInstance;

constexpr const char* PLUGIN_ID = "com.orvenmark.tesselune-v2";
constexpr double RATE_HZ = 48'000.0;
constexpr std::uint32_t BLOCK = 512;
constexpr std::size_t WARM_BLOCKS = 48;  // 0.5 s: attacks done, effects filled
// Events that repeat (a glide every half second, the looped performance)
// are made for this many blocks before the timing starts: 192,000 frames,
// four seconds, a whole number of blocks, half seconds and loops.
constexpr std::size_t CYCLE_BLOCKS = 375;
constexpr std::uint32_t HALF_SECOND = 24'000;

using StateEdit = std::function<void(nlohmann::json&)>;
using Settings = std::vector<std::pair<std::string, std::string>>;

struct Scenario {
    const char* name;
    Settings settings;  // parameter id, value as typed
    std::vector<std::int16_t> keys;
    std::size_t unison_voices;    // sounding unison voices once the keys are down
    StateEdit state = nullptr;    // the engine state record, restored before activation
    // Each block's events, block b of the cycle from the first block after the keys.
    std::vector<std::pair<std::uint32_t, std::vector<std::pair<std::string, std::string>>>> (*every_block)(
        std::size_t) = nullptr;
    bool played = false;  // the performance fixture plays the keys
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

Settings plus(Settings a, const Settings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

nlohmann::json& osc(nlohmann::json& s, int index) { return s["quick"][index]; }

// A route object as the engine state record writes it.
nlohmann::json route(int source, int dest, double depth) {
    return {{"source", source}, {"dest", dest}, {"depth", depth}, {"enabled", true}, {"pol", 0}};
}

constexpr int SRC_LFO1 = 1;
constexpr int OSC1_PITCH = 2;
constexpr int OSC_DEST_STRIDE = 12;

// LFO 1 to the pitch of every oscillator, as a preset keeps it.
void vibrato_routes(nlohmann::json& s) {
    for (int n = 0; n < 4; ++n) s["mod_matrix"][n] = route(SRC_LFO1, OSC1_PITCH + OSC_DEST_STRIDE * n, 0.05);
}

// Oscillator 2 frequency-modulates oscillator 1, oscillator 4 ring-modulates 3.
void fm_and_ring(nlohmann::json& s) {
    osc(s, 0)["osc_mod_mode"] = {1, 0, 1, 1};
    osc(s, 0)["osc_mod_amount"] = {0.0, 0.3, 0.0, 0.0};
    osc(s, 2)["osc_mod_mode"] = {1, 1, 1, 1};
    osc(s, 2)["osc_mod_amount"] = {0.0, 0.0, 0.0, 1.0};
}

// Every oscillator fixed, so that all keys play the glide's frequency.
void fixed_oscillators(nlohmann::json& s) {
    for (int n = 0; n < 4; ++n) {
        osc(s, n)["fixed"] = true;
        osc(s, n)["frequency_override"] = 220.0;
    }
}

// The fixed frequencies switch between 220 and 330 Hz every half second.
std::vector<std::pair<std::uint32_t, Settings>> glide_steps(std::size_t block) {
    const std::uint64_t start = block * BLOCK;
    const std::uint64_t end = start + BLOCK;
    const std::uint64_t next_half = (start + HALF_SECOND - 1) / HALF_SECOND * HALF_SECOND;
    if (next_half >= end) return {};
    const char* hz = (next_half / HALF_SECOND) % 2 == 0 ? "220" : "330";
    Settings s;
    for (int n = 1; n <= 4; ++n) s.emplace_back("osc-freq_" + std::to_string(n), hz);
    return {{static_cast<std::uint32_t>(next_half - start), s}};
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
        {"chord_drift", plus(four_oscillators_unison_7(), {{"viva-drift", "100"}}), sixteen_keys(), 16 * 4 * 7},
        {"chord_vibrato", plus(four_oscillators_unison_7(), {{"lfo1-on", "On"}, {"lfo1-shape", "Sine"}, {"lfo1-rate", "5.5"}}),
         sixteen_keys(), 16 * 4 * 7, vibrato_routes},
        {"chord_fm", four_oscillators_unison_7(), sixteen_keys(), 16 * 4 * 7, fm_and_ring},
        {"chord_glide", four_oscillators_unison_7(), sixteen_keys(), 16 * 4 * 7, fixed_oscillators, glide_steps},
        {"played", plus(four_oscillators_unison_7(), {{"viva-drift", "30"}, {"filter-on", "On"}}), {}, 16 * 4 * 7,
         nullptr, nullptr, true},
    };
}

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Preferences in a folder of their own with the update check off, so the
// bench reads no user's files and opens no connection. The folder, named
// after this process, goes when the bench ends.
class IsolatedPreferences {
public:
    IsolatedPreferences()
        : root_(std::filesystem::temp_directory_path() / ("tsl2-engine-bench-" + std::to_string(::getpid()))) {
        const auto dir = root_ / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "preferences.json") << R"({"update_check":false,"bend_range":2})";
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    ~IsolatedPreferences() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    IsolatedPreferences(const IsolatedPreferences&) = delete;
    IsolatedPreferences& operator=(const IsolatedPreferences&) = delete;

private:
    std::filesystem::path root_;
};

struct Measured {
    double cpu_s;
    double audio_s;
    float peak;
};

std::uint32_t host_id_of(const std::string& id) { return host_id(id); }

double value_or_exit(PluginInstance& instance, const std::string& id, const std::string& text) {
    const auto v = instance.text_to_value(host_id(id), text.c_str());
    if (!v) {
        std::fprintf(stderr, "engine_bench: %s refuses %s\n", id.c_str(), text.c_str());
        std::exit(1);
    }
    return *v;
}

// The saved state of a new instance with its engine state record edited.
std::string blob_with(PluginInstance& instance, const StateEdit& edit) {
    const std::optional<std::string> blob = instance.save_state();
    if (!blob || blob->size() < 8) {
        std::fprintf(stderr, "engine_bench: no state to edit\n");
        std::exit(1);
    }
    nlohmann::json body = nlohmann::json::parse(blob->substr(8));
    nlohmann::json state = nlohmann::json::parse(body["fields"]["plugin-state"].get<std::string>());
    edit(state);
    body["fields"]["plugin-state"] = state.dump();
    const std::string text = body.dump();
    std::string out(8, '\0');
    const std::uint64_t n = text.size();
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xffu);
    return out + text;
}

Measured run(const clap_plugin_factory_t& factory, test_support::TestHost& host, const Scenario& s,
             std::size_t timed_blocks) {
    auto instance = PluginInstance::create(factory, host, PLUGIN_ID);
    if (!instance || !instance->init()) {
        std::fprintf(stderr, "engine_bench: the plug-in did not start\n");
        std::exit(1);
    }
    if (s.state && !instance->load_state(blob_with(*instance, s.state))) {
        std::fprintf(stderr, "engine_bench: the edited state was refused\n");
        std::exit(1);
    }
    if (!instance->activate(RATE_HZ, 1, BLOCK) || !instance->start_processing()) {
        std::fprintf(stderr, "engine_bench: the plug-in did not start\n");
        std::exit(1);
    }
    // From here on this thread is the host's audio thread.
    const test_support::AudioThreadScope audio_thread;
    EventList settings;
    for (const auto& [id, text] : s.settings) settings.param(0, host_id(id), value_or_exit(*instance, id, text));
    EventList keys;
    for (const std::int16_t k : s.keys) keys.note_on(0, k, 0.8);

    // The repeating events of every block, made before any timing.
    std::vector<std::unique_ptr<EventList>> cycle;
    if (s.every_block || s.played) {
        std::optional<test_support::Performance> performance;
        if (s.played) {
            performance = test_support::read_performance(TSL2_TEST_DATA "/played_performance.txt");
            if (!performance || !test_support::resolve_performance(*performance, *instance, host_id_of)) {
                std::fprintf(stderr, "engine_bench: the performance fixture cannot be read\n");
                std::exit(1);
            }
        }
        for (std::size_t b = 0; b < CYCLE_BLOCKS; ++b) {
            auto events = std::make_unique<EventList>();
            if (performance) test_support::add_performance_block(*events, *performance, b * BLOCK, BLOCK);
            if (s.every_block) {
                for (const auto& [time, changes] : s.every_block(b)) {
                    for (const auto& [id, text] : changes) events->param(time, host_id(id), value_or_exit(*instance, id, text));
                }
            }
            cycle.push_back(std::move(events));
        }
    }
    const EventList none;
    std::size_t block = 0;
    const auto events_of_next = [&]() -> const EventList& {
        const std::size_t b = block++;
        return cycle.empty() ? none : *cycle[b % cycle.size()];
    };

    // Settings in one block, keys in the next, so every oscillator is on when they strike.
    instance->process(BLOCK, settings);
    instance->process(BLOCK, keys);
    for (std::size_t b = 0; b < WARM_BLOCKS; ++b) instance->process(BLOCK, events_of_next());

    float peak = 0.0f;
    const double start = thread_cpu_s();
    for (std::size_t b = 0; b < timed_blocks; ++b) {
        instance->process(BLOCK, events_of_next());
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

    const IsolatedPreferences preferences;
    auto library = test_support::ClapLibrary::open(plugin_path);
    if (!library) {
        std::fprintf(stderr, "engine_bench: %s\n", library.error().c_str());
        return 1;
    }
    test_support::TestHost host;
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
        if (s.unison_voices > 0 && !(best.peak > 0.0f)) std::printf("  (warning: %s played silence)\n", s.name);
        std::fflush(stdout);
    }
    return 0;
}
