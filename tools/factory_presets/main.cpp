// Makes the factory presets package: every design saved as a ".tsl2" file by
// the instrument's own save path, its thumbnail drawn by the field's renderer
// and embedded as the editor embeds one, and the package's manifest.
//
//   factory_presets_build --wavetables DIR --scales DIR --out PACKAGE_FOLDER --home DIR
//
// The same designs give the same bytes: the save date is the library's, the
// grains have a fixed seed, and the program reads no preference of the user
// who builds (its home is a folder of the build tree).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "design.h"
#include "library_rules.h"
#include "make_preset.h"
#include "paths/paths.h"
#include "preset/save.h"
#include "record/json_writer.h"
#include "thumbnail.h"

namespace fs = std::filesystem;
using namespace factory_presets;

namespace {

// Written as every preset's save date, so a rebuild gives the same bytes.
constexpr std::string_view LIBRARY_DATE = "2026-12-16";
constexpr std::string_view PACKAGE_ID = "orvenmark.presets.factory";
constexpr std::string_view PACKAGE_VERSION = "1.0.1";

struct Args {
    fs::path wavetables, scales, out, home;
};

std::optional<Args> parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const fs::path value = argv[i + 1];
        if (flag == "--wavetables") a.wavetables = value;
        else if (flag == "--scales") a.scales = value;
        else if (flag == "--out") a.out = value;
        else if (flag == "--home") a.home = value;
        else return std::nullopt;
    }
    if (a.wavetables.empty() || a.scales.empty() || a.out.empty() || a.home.empty()) return std::nullopt;
    return a;
}

std::string manifest_text() {
    record::Writer w(record::Style::Pretty);
    w.begin_object();
    w.key("ovp");
    w.unsigned_integer(1);
    w.key("id");
    w.string(PACKAGE_ID);
    w.key("kind");
    w.string("presets");
    w.key("targets");
    w.begin_array();
    w.string("tesselune-v2");
    w.end_array();
    w.key("title");
    w.string("FACTORY");  // installed as "⟡ FACTORY", whose folders the library shows as rows of their own
    w.key("author");
    w.string(AUTHOR);
    w.key("version");
    w.string(PACKAGE_VERSION);
    w.key("description");
    w.string("The instrument's own sounds: basses, leads, pads, keys, plucks, bells, textures, effects, microtonal "
             "tunings and sounds made for the visual field, all at the house pitch of A = 432 Hz.");
    w.end_object();
    return w.text() + "\n";
}

// One preset from its design to its finished file.
record::Status build_one(const Design& d, const FactorySources& sources, const preset::ContentPlaces& places,
                         const fs::path& content) {
    auto parts = make_preset(d, sources);
    if (!parts) return std::unexpected(parts.error());
    const fs::path folder = content / std::string(CATEGORY_NAMES[static_cast<std::size_t>(d.category)]);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path path = folder / (d.name + ".tsl2");
    if (auto saved = preset::save(parts->engine, parts->visual, parts->host, std::nullopt, path, parts->meta, places);
        !saved) {
        return std::unexpected(d.name + ": save: " + saved.error());
    }
    // The saved file, as the library will open it, holds the keys the
    // picture is shown with (a chord, or the note the preset is made for).
    auto player = PresetPlayer::open(path, places);
    if (!player) return std::unexpected(d.name + ": " + player.error());
    for (const std::uint8_t key : d.shown_keys) (*player)->note_on(key, SHOWN_VELOCITY);
    auto png = field_thumbnail(**player);
    if (!png) return std::unexpected(d.name + ": thumbnail: " + png.error());
    if (auto embedded = preset::embed_thumb(path, *png); !embedded) {
        return std::unexpected(d.name + ": thumbnail: " + embedded.error());
    }
    // The metadata again through the editor's edit, with the library's date.
    auto meta = preset::peek_meta(path);
    if (!meta) return std::unexpected(d.name + ": the saved file has no metadata");
    meta->created = std::string(LIBRARY_DATE);
    if (auto updated = preset::update_meta(path, *meta); !updated) {
        return std::unexpected(d.name + ": metadata: " + updated.error());
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: factory_presets_build --wavetables DIR --scales DIR --out PACKAGE --home DIR\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    // The instrument reads its preferences and packages from the home: the
    // builder's is its own, so no user's settings reach the files.
    std::error_code ec;
    fs::create_directories(args->home, ec);
    ::setenv("HOME", args->home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (args->home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (args->home / "config").c_str(), 1);

    const std::vector<Design>& all = designs();
    if (const auto broken = library_faults(all, args->wavetables, args->scales); !broken.empty()) {
        for (const std::string& fault : broken) std::fprintf(stderr, "factory presets: %s\n", fault.c_str());
        return 1;
    }

    // Written beside the package and put in its place once whole.
    const fs::path part = fs::path(args->out.string() + ".part");
    fs::remove_all(part, ec);
    const fs::path content = part / "content";
    fs::create_directories(content, ec);
    if (ec) {
        std::fprintf(stderr, "factory presets: %s: %s\n", content.c_str(), ec.message().c_str());
        return 1;
    }
    const FactorySources sources{args->wavetables, args->scales};
    // Factory tables are stored as the wave browser stores them, relative to
    // the factory content; a save keeps the reference while the file is there.
    preset::ContentPlaces places;
    places.wavetables = args->wavetables;

    std::atomic<std::size_t> next{0};
    std::mutex faults_mutex;
    std::vector<std::string> faults;
    // Each worker draws with a renderer of its own, which itself runs on
    // every core: a few of them keep the processor busy.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    {
        std::vector<std::jthread> pool;
        for (unsigned w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                for (std::size_t i = next++; i < all.size(); i = next++) {
                    if (auto built = build_one(all[i], sources, places, content); !built) {
                        std::lock_guard lock(faults_mutex);
                        faults.push_back(built.error());
                    }
                }
            });
        }
    }
    if (!faults.empty()) {
        std::sort(faults.begin(), faults.end());
        for (const std::string& fault : faults) std::fprintf(stderr, "factory presets: %s\n", fault.c_str());
        return 1;
    }
    if (auto written = paths::replace_file(part / "manifest.json", manifest_text()); !written) {
        std::fprintf(stderr, "factory presets: manifest: %s\n", written.error().c_str());
        return 1;
    }
    fs::remove_all(args->out, ec);
    fs::rename(part, args->out, ec);
    if (ec) {
        std::fprintf(stderr, "factory presets: %s: %s\n", args->out.c_str(), ec.message().c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("factory presets: %zu presets in %.1f s\n", all.size(), seconds);
    return 0;
}
