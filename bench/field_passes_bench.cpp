// Where a Field preset's frame goes on this machine's renderer, pass by pass:
// the factory preset read from the package the build makes, its shown keys
// held, drawn at the live size exactly as the factory picture test draws it
// (frames 1/30 s apart, a fixed grain seed). After WARM frames untimed, each
// of `frames` frames is timed whole (the instrument's 1/30 s of sound, the
// field's inputs and the renderer), then as many again with every pass
// waited for and timed on its own.
//
//   build/bench/field_passes_bench [frames] [preset ...]
//   build/bench/field_passes_bench --save DIR [preset ...]
//   build/bench/field_passes_bench --compare DIR [preset ...]
//
// `--save` writes the pictures of frames 30, 60 and 120 of each preset as raw
// RGBA into DIR; `--compare` draws them again and prints how far each one
// lies from the saved one, channel by channel (0..255), to check that a
// change to the renderer leaves its pictures alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "design.h"
#include "field_camera.h"
#include "preset_player.h"
#include "renderer/gpu_state.h"

namespace {

namespace fs = std::filesystem;

const fs::path PACKAGE = TSL2_FACTORY_PRESETS;
const fs::path TABLES = TSL2_FACTORY_WAVETABLES_CONTENT;
constexpr std::uint32_t WARM = 30;
constexpr std::uint32_t SHOTS[] = {30, 60, 120};

struct Run {
    std::unique_ptr<factory_presets::PresetPlayer> player;
    std::unique_ptr<factory_presets::FieldCamera> camera;
};

bool open_run(const std::string& name, Run& run) {
    const fs::path path = PACKAGE / "content" / "Field" / (name + ".tsl2");
    preset::ContentPlaces places;
    places.wavetables = TABLES;
    auto player = factory_presets::PresetPlayer::open(path, places);
    if (!player) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), player.error().c_str());
        return false;
    }
    auto camera = factory_presets::FieldCamera::open();
    if (!camera) {
        std::fprintf(stderr, "%s\n", camera.error().c_str());
        return false;
    }
    std::vector<std::uint8_t> keys{60, 64, 67};
    for (const factory_presets::Design& d : factory_presets::designs()) {
        if (d.name == name) keys = d.shown_keys;
    }
    for (const std::uint8_t k : keys) (*player)->note_on(k, factory_presets::SHOWN_VELOCITY);
    run.player = std::move(*player);
    run.camera = std::move(*camera);
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void time_preset(const std::string& name, std::uint32_t frames) {
    Run run;
    if (!open_run(name, run)) return;
    for (std::uint32_t i = 0; i < WARM; ++i) (void)run.camera->frame(*run.player);
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < frames; ++i) (void)run.camera->frame(*run.player);
    const double whole_s = seconds_since(start) / frames;

    renderer::PassTimes times;
    renderer::time_passes(&times);
    start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < frames; ++i) (void)run.camera->frame(*run.player);
    const double timed_s = seconds_since(start) / frames;
    renderer::time_passes(nullptr);

    double passes_ms = 0.0;
    for (const auto& [pass, ms] : times.ms) passes_ms += ms / frames;
    std::printf("%s: %.2f fps (%.1f ms a frame; %.1f ms with each pass waited for, the passes %.1f ms)\n",
                name.c_str(), 1.0 / whole_s, 1000.0 * whole_s, 1000.0 * timed_s, passes_ms);
    for (const auto& [pass, ms] : times.ms) std::printf("  %-22s %8.2f ms\n", pass.c_str(), ms / frames);
    std::fflush(stdout);
}

fs::path shot_path(const fs::path& dir, const std::string& name, std::uint32_t frame) {
    return dir / (name + "-" + std::to_string(frame) + ".rgba");
}

void save_or_compare(const std::string& name, const fs::path& dir, bool save) {
    Run run;
    if (!open_run(name, run)) return;
    for (const std::uint32_t shot : SHOTS) {
        auto picture = run.camera->until(*run.player, shot);
        if (!picture) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), picture.error().c_str());
            return;
        }
        const fs::path path = shot_path(dir, name, shot);
        if (save) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(picture->data()), static_cast<std::streamsize>(picture->size()));
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> before{std::istreambuf_iterator<char>(in), {}};
        if (before.size() != picture->size()) {
            std::printf("%s frame %u: no saved picture at %s\n", name.c_str(), shot, path.c_str());
            continue;
        }
        int worst = 0;
        std::size_t differ = 0;
        double sum = 0.0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const int d = std::abs(int{before[i]} - int{(*picture)[i]});
            worst = std::max(worst, d);
            differ += d != 0 ? 1 : 0;
            sum += d;
        }
        std::printf("%-18s frame %3u: max difference %3d, mean %.4f, %zu of %zu channels differ\n", name.c_str(), shot,
                    worst, sum / static_cast<double>(before.size()), differ, before.size());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string mode;
    fs::path dir;
    std::uint32_t frames = 30;
    if (args.size() >= 2 && (args[0] == "--save" || args[0] == "--compare")) {
        mode = args[0];
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
        fs::create_directories(dir);
    } else if (!args.empty() && std::atoi(args[0].c_str()) > 0) {
        frames = static_cast<std::uint32_t>(std::atoi(args[0].c_str()));
        args.erase(args.begin());
    }
    if (args.empty()) args = {"Chladni Steps", "Disc Mandala", "Faraday Waves", "Mercury Lattice"};
    for (const std::string& name : args) {
        if (mode.empty())
            time_preset(name, frames);
        else
            save_or_compare(name, dir, mode == "--save");
    }
    return 0;
}
