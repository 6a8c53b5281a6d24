// What the library costs on the editor thread, over a fixture of 1,000
// presets (half of them carrying four embedded 64-frame tables, every one
// with an embedded 64 x 64 thumbnail) and 5,000 wave files: the first draw
// of each tab (its scan and rows), the per-frame row build with a search,
// the decoding of one frame's four thumbnails, the wave popup's first scan
// and tree walk, one wave-track step's lookup, and the memory that 1,000
// decoded thumbnails keep.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui/library/library_jobs.h"
#include "gui/library/preset_library.h"
#include "gui/library/thumbnails.h"
#include "gui/library/wt_browser.h"
#include "gui/library/wt_library.h"
#include "gui/presets/preset_actions.h"
#include "gui/state/gui_state.h"
#include "paths/paths.h"
#include "preset/base64.h"
#include "preset/save.h"

namespace {

namespace fs = std::filesystem;

// Everything the benchmarks share, built once. The pointers delay construction until the temporary
// root exists and let the destructor take the parts down in a chosen order.
struct Fixture {
    fs::path root;
    std::unique_ptr<paths::ScopedTestRoots> roots;
    std::unique_ptr<gui::ScopedWtSources> sources;
    std::unique_ptr<gui::GuiState> state;
    std::vector<fs::path> presets;

    Fixture() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string rather than a
        // path or a literal.
        std::string pattern = (fs::temp_directory_path() / "tsl2_library_bench_XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        roots = std::make_unique<paths::ScopedTestRoots>(paths::TestRoots{root, root / "machine"});
        // Asked for only once the test roots are in place, since the presets are written and later
        // removed under the temporary root.
        const fs::path folder = *paths::product("Presets");
        std::vector<std::uint8_t> rgb(64 * 64 * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 13);
        const std::string thumb = preset::base64_encode(gui::encode_rgb_png(rgb, 64, 64));
        audio::state::TesseluneState heavy;
        for (std::size_t s = 0; s < 4; ++s) {
            // 64 frames of 2048 floats are 512 KiB, so the four tables put 2 MiB of samples in
            // each heavy preset before encoding.
            heavy.custom_wavetables[s] = std::vector<float>(64 * 2048, 0.25f);
            heavy.custom_wavetable_names[s] = "table " + std::to_string(s);
        }
        const audio::state::TesseluneState light;
        // TSL2_BENCH_LIGHT=1 leaves the tables out (1.4 GB less to write) for
        // the measures that never read a preset.
        const char* light_env = std::getenv("TSL2_BENCH_LIGHT");
        // Only the exact value "1" counts; unset or "0" keeps the tables.
        const bool light_only = light_env != nullptr && std::string(light_env) == "1";
        static const char* CATEGORIES[] = {"Pads", "Bass", "Keys", "Leads", "\u2605 Live", ""};
        for (int i = 0; i < 1000; ++i) {
            preset::PresetMeta meta;
            meta.name = (i % 3 == 0 ? "Warm pad " : "Sound ") + std::to_string(i);
            meta.category = CATEGORIES[i % 6];
            meta.thumb = thumb;
            // Every tenth preset lies directly in the preset folder, 100 in all. The others share
            // 18 subfolders of 50 each: 13 and 33 both go to "Folder 13", while "Folder 0" and
            // "Folder 10" never arise.
            const fs::path dir = folder / (i % 10 == 0 ? std::string() : "Folder " + std::to_string(i % 20));
            fs::create_directories(dir);
            const fs::path path = dir / ("p" + std::to_string(i) + ".tsl2");
            (void)preset::save(i % 2 == 0 && !light_only ? heavy : light, std::nullopt, std::nullopt, std::nullopt, path, meta);
            presets.push_back(path);
        }
        const fs::path waves = root / "Wavetables";
        for (int i = 0; i < 5000; ++i) {
            // Fifty banks of 100 files: number 4999 becomes "Bank 49/Wave 4999.wav", the path the
            // lookup benchmark asks for. Each file holds one byte and no audio, so a measure that
            // decodes waves needs other files.
            const fs::path p = waves / ("Bank " + std::to_string(i / 100)) / ("Wave " + std::to_string(i) + ".wav");
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "x";
        }
        sources = std::make_unique<gui::ScopedWtSources>(gui::WtSources{waves, std::nullopt, {}});
        state = std::make_unique<gui::GuiState>();
    }
    // Undoes the constructor backwards: the state, which holds the workers, goes while the roots
    // and files still exist. The error code keeps a failed removal from throwing out of a
    // destructor.
    ~Fixture() {
        state.reset();
        sources.reset();
        roots.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on the first call, which each benchmark makes before its timed loop, so the setup is not
// counted. The same state then passes from one benchmark to the next.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The editor thread's share of a tab's first draw: the folder scan runs
// in the frame, the category scan only starts its worker.
void first_draw(benchmark::State& bs, bool by_category) {
    gui::GuiState& s = *fixture().state;
    s.library_by_category = by_category;
    s.library_search.clear();
    for (auto _ : bs) {
        // Without this, only the first iteration would be a first draw.
        gui::drop_preset_scans(s);
        benchmark::DoNotOptimize(gui::build_group_rows(s));
        bs.PauseTiming();
        // Waits, off the clock, for the worker that the category scan starts, so that it cannot
        // run on into the next iteration's drop and timing.
        s.workers.join_all();
        bs.ResumeTiming();
    }
}

// The category scan itself, on its worker: every preset's metadata read.
void BM_CategoryScanWorker(benchmark::State& bs) {
    (void)fixture();
    // The scan is given no folder or state, so the fixture must already have set the roots and
    // written the presets.
    for (auto _ : bs) benchmark::DoNotOptimize(preset::scan_categories(false));
}
void BM_FirstDrawFolders(benchmark::State& bs) { first_draw(bs, false); }
void BM_FirstDrawCategories(benchmark::State& bs) { first_draw(bs, true); }

void BM_RowsWithSearch(benchmark::State& bs) {
    gui::GuiState& s = *fixture().state;
    s.library_by_category = false;
    s.library_search = "pad";
    (void)gui::build_group_rows(s);
    // The build before the loop has already done the folder scan, so the loop times rows built
    // from a filled state. The filter then runs over the first row's presets only, which needs at
    // least one row.
    for (auto _ : bs) {
        const gui::GroupRowsResult rows = gui::build_group_rows(s);
        benchmark::DoNotOptimize(gui::filter_entries(rows.rows->front().presets, "pad"));
    }
    // The state outlives this benchmark, and a search left behind would narrow later row builds.
    s.library_search.clear();
}

void BM_FourThumbnails(benchmark::State& bs) {
    const auto& presets = fixture().presets;
    // Runs on across iterations, so successive frames take different presets and come back to the
    // first after 250 frames.
    std::size_t next = 0;
    for (auto _ : bs) {
        for (int i = 0; i < 4; ++i) {
            const fs::path& p = presets[next++ % presets.size()];
            const auto bytes = gui::thumbnail_bytes(p, preset::peek_meta(p));
            benchmark::DoNotOptimize(gui::decode_thumbnail(*bytes));
        }
    }
}

void BM_FirstWavePopup(benchmark::State& bs) {
    gui::GuiState& s = *fixture().state;
    for (auto _ : bs) {
        // Makes each iteration a first opening; the scans below would otherwise find the previous
        // one's results.
        gui::drop_wt_caches(s);
        const preset::FolderNode& tree = gui::scan_wt_library(s);
        (void)gui::scan_pack_wavetables(s);
        benchmark::DoNotOptimize(gui::folder_matches_wt(tree, "wave 4999"));
    }
}

void BM_TrackStepLookup(benchmark::State& bs) {
    gui::GuiState& s = *fixture().state;
    const gui::WtSources sources = gui::wt_sources();
    (void)gui::scan_wt_library(s);
    // The library is scanned before the loop, so each step times the track listing and the search
    // for one file in it.
    for (auto _ : bs) {
        const auto track = gui::wave_track_files(s);
        benchmark::DoNotOptimize(gui::wave_track_position(track, "Bank 49/Wave 4999.wav", sources));
    }
}

void BM_ThousandThumbnailsMemory(benchmark::State& bs) {
    const auto& presets = fixture().presets;
    std::size_t bytes = 0;
    for (auto _ : bs) {
        std::vector<gui::ImageRgba> kept;
        kept.reserve(presets.size());
        for (const fs::path& p : presets) {
            if (auto image = gui::decode_thumbnail(*gui::thumbnail_bytes(p, preset::peek_meta(p)))) kept.push_back(std::move(*image));
        }
        // Starts again each iteration, so the counter reports one set of pictures and not a
        // running sum. It adds up pixel data only: at 64 x 64 with four bytes a pixel, 1,000
        // pictures come to about 15.6 MiB.
        bytes = 0;
        for (const auto& k : kept) bytes += k.pixels.size();
    }
    bs.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

BENCHMARK(BM_FirstDrawFolders)->Unit(benchmark::kMillisecond);
// The count is fixed because the paused wait for the worker adds nothing to the measured time, and
// the library would otherwise repeat the slow scan until the short timed part added up.
BENCHMARK(BM_FirstDrawCategories)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CategoryScanWorker)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RowsWithSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourThumbnails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstWavePopup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackStepLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandThumbnailsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
