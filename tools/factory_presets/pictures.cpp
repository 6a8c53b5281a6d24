// Measures the picture of every factory preset: each design saved by the
// instrument's own save path into a scratch folder, loaded as the library
// loads it, its shown keys held at the measuring velocity, and the field
// drawn frame by frame as the editor draws it. Prints the figure's contrast
// at a few frames and keeps the frames as a contact sheet. Run by hand: the
// whole library takes an hour or more of a software renderer.
//
//   factory_presets_pictures --wavetables DIR --scales DIR --scratch DIR --out SHEET.png
//                            [--frames N] [--workers N] [--only NAME]...
//                            [--key K]... [--velocity V] [--wheel W] [--until-readable 1]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "design.h"
#include "field_camera.h"
#include "gui/presets/preset_actions.h"
#include "make_preset.h"
#include "preset/save.h"

namespace fs = std::filesystem;
using namespace factory_presets;

namespace {

struct Args {
    fs::path wavetables, scales, scratch, out;
    std::uint32_t frames = 240;
    unsigned workers = 2;
    std::vector<std::string> only;
    // In place of the shown keys and the measuring velocity; the wheel from the start.
    std::vector<std::uint8_t> keys;
    float velocity = SHOWN_VELOCITY;
    float wheel = 0.0f;
    // Stops a preset at the first marked frame whose figure is readable.
    bool until_readable = false;
};

// A readable figure: uniform sand reads about 0.01, a flat liquid 0.001.
constexpr float READABLE = 0.04f;

std::optional<Args> parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--wavetables") a.wavetables = value;
        else if (flag == "--scales") a.scales = value;
        else if (flag == "--scratch") a.scratch = value;
        else if (flag == "--out") a.out = value;
        else if (flag == "--frames") a.frames = static_cast<std::uint32_t>(std::stoul(value));
        else if (flag == "--workers") a.workers = std::max(1u, static_cast<unsigned>(std::stoul(value)));
        else if (flag == "--only") a.only.push_back(value);
        else if (flag == "--key") a.keys.push_back(static_cast<std::uint8_t>(std::stoul(value)));
        else if (flag == "--velocity") a.velocity = std::stof(value);
        else if (flag == "--wheel") a.wheel = std::stof(value);
        else if (flag == "--until-readable") a.until_readable = value == "1";
        else return std::nullopt;
    }
    if (a.wavetables.empty() || a.scales.empty() || a.scratch.empty() || a.out.empty() || a.frames < 2) {
        return std::nullopt;
    }
    return a;
}

struct Row {
    const Design* design = nullptr;
    std::vector<float> contrast;  // at each marked frame
    float brightness = 0.0f;
    float excitation = 0.0f;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::string error;
};

void measure(Row& r, const Args& args, const std::vector<std::uint32_t>& marks) {
    const Design& d = *r.design;
    auto parts = make_preset(d, FactorySources{args.wavetables, args.scales});
    if (!parts) {
        r.error = parts.error();
        return;
    }
    preset::ContentPlaces places;
    places.wavetables = args.wavetables;
    const fs::path path = args.scratch / (d.name + ".tsl2");
    if (auto saved = preset::save(parts->engine, parts->visual, parts->host, std::nullopt, path, parts->meta, places);
        !saved) {
        r.error = saved.error();
        return;
    }
    auto player = PresetPlayer::open(path, places);
    auto camera = FieldCamera::open();
    if (!player || !camera) {
        r.error = !player ? player.error() : camera.error();
        return;
    }
    if (args.wheel > 0.0f) (*player)->mod_wheel(args.wheel);
    for (const std::uint8_t key : args.keys.empty() ? d.shown_keys : args.keys) (*player)->note_on(key, args.velocity);
    for (const std::uint32_t m : marks) {
        auto picture = (*camera)->until(**player, m);
        if (!picture) {
            r.error = picture.error();
            return;
        }
        const Figure f = figure_of(*picture);
        r.contrast.push_back(contrast(f));
        r.brightness = brightness(f);
        r.pictures.push_back(std::move(*picture));
        if (args.until_readable && r.contrast.back() >= READABLE) break;
    }
    r.excitation = (*camera)->excitation();
}

// One row a preset, its marked frames across at a quarter of their size.
bool write_sheet(const std::vector<Row>& rows, std::size_t columns, const fs::path& out) {
    constexpr std::uint32_t N = 512, S = 128;
    constexpr std::uint8_t GROUND = 18;
    const auto width = static_cast<std::uint32_t>(columns) * S;
    const auto height = static_cast<std::uint32_t>(rows.size()) * S;
    std::vector<std::uint8_t> sheet(std::size_t{width} * height * 3, GROUND);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t c = 0; c < rows[i].pictures.size(); ++c) {
            const std::vector<std::uint8_t>& p = rows[i].pictures[c];
            for (std::uint32_t y = 0; y < S; ++y) {
                for (std::uint32_t x = 0; x < S; ++x) {
                    const std::uint8_t* src = p.data() + (std::size_t{y * (N / S)} * N + x * (N / S)) * 4;
                    const std::size_t at = ((i * S + y) * std::size_t{width} + c * S + x) * 3;
                    const float a = src[3] / 255.0f;
                    for (std::size_t k = 0; k < 3; ++k) {
                        sheet[at + k] = static_cast<std::uint8_t>(src[k] * a + GROUND * (1.0f - a));
                    }
                }
            }
        }
    }
    const std::vector<std::uint8_t> png = gui::encode_rgb_png(sheet, width, height);
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return !png.empty() && file.good();
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: factory_presets_pictures --wavetables DIR --scales DIR --scratch DIR --out SHEET.png "
                             "[--frames N] [--workers N] [--only NAME]... [--key K]... [--velocity V] [--wheel W] [--until-readable 1]\n");
        return 2;
    }
    std::vector<std::uint32_t> marks;
    for (const std::uint32_t m : {30u, 60u, 120u, 240u}) {
        if (m < args->frames) marks.push_back(m);
    }
    marks.push_back(args->frames);
    // A home of its own, as the package builder has: no user's settings.
    std::error_code ec;
    fs::create_directories(args->scratch / "home", ec);
    ::setenv("HOME", (args->scratch / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (args->scratch / "home" / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (args->scratch / "home" / "config").c_str(), 1);

    std::vector<Row> rows;
    for (const Design& d : designs()) {
        if (!args->only.empty() && std::find(args->only.begin(), args->only.end(), d.name) == args->only.end()) continue;
        Row r;
        r.design = &d;
        rows.push_back(std::move(r));
    }
    std::printf("%-24s %-10s", "preset", "category");
    for (const std::uint32_t m : marks) std::printf("  %5u", m);
    std::printf("  (contrast by frame)  mean  excitation\n");
    std::atomic<std::size_t> next{0};
    std::mutex print;
    {
        std::vector<std::jthread> pool;
        for (unsigned w = 0; w < args->workers; ++w) {
            pool.emplace_back([&] {
                for (std::size_t i = next++; i < rows.size(); i = next++) {
                    Row& r = rows[i];
                    measure(r, *args, marks);
                    const std::lock_guard lock(print);
                    const Design& d = *r.design;
                    std::printf("%-24s %-10s", d.name.c_str(),
                                std::string(CATEGORY_NAMES[static_cast<std::size_t>(d.category)]).c_str());
                    for (const float c : r.contrast) std::printf("  %.3f", static_cast<double>(c));
                    std::printf("  %.2f  %.2f %s\n", static_cast<double>(r.brightness), static_cast<double>(r.excitation),
                                r.error.c_str());
                    std::fflush(stdout);
                }
            });
        }
    }
    bool failed = false;
    for (const Row& r : rows) failed = failed || !r.error.empty();
    return write_sheet(rows, marks.size(), args->out) && !failed ? 0 : 1;
}
