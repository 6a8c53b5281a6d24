// What the editor costs: one whole frame of the plug-in editor at
// 1180 × 760 drawn headless on the CPU renderer (Mesa llvmpipe), and whether
// the font cache stays baked once warmed up; how long a newly opened editor
// takes to its first drawn frame, alone and two opened together, before and
// after the process has decoded the embedded images. Wall time: llvmpipe
// draws on threads of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "framework/param_setter.h"
#include "gui/shell/frame.h"
#include "gui/shell/main_layout.h"
#include "gui_theme/theme.h"
#include "gui/state/brand_textures.h"
#include "gui/state/gui_state.h"
#include "gui/context.h"
#include "gui/fonts.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "gui/modulation/drag_sources.h"
#include "platform/headless_host.h"
#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include "gui/tuning/viva.h"
#include "paths/paths.h"
#include "gui/library/library_jobs.h"
#include "gui/library/preset_library.h"
#include "gui/library/wt_browser.h"
#include "gui/library/wt_library.h"
#include "ovp/sync.h"
#include <functional>
#include <imgui.h>

namespace {

constexpr int WARM_UP_PASSES = 10;

// Ticks until one pass ran (the half-rate preference skips every other tick).
void run_pass(platform::HeadlessHost& host) {
    for (int tick = 0; tick < 4; ++tick) {
        host.advance_clock(1.0 / 60.0);
        if (host.tick()) return;
    }
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A headless window on `editor` at 1180 x 760 past the warm-up passes (the
// first bake the fonts and upload the images); none, with the benchmark
// skipped, where it cannot open.
std::unique_ptr<platform::HeadlessHost> warmed_host(benchmark::State& state, framework::Editor& editor,
                                                    float pixels_per_point = 1.0f) {
    auto host = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, pixels_per_point});
    if (!host) {
        state.SkipWithError(host.error().c_str());
        return nullptr;
    }
    for (int pass = 0; pass < WARM_UP_PASSES; ++pass) run_pass(**host);
    (*host)->finish();
    return std::move(*host);
}

// What the editor's frame reads from the plug-in, made up here.
gui::FrameShared bench_shared() {
    return {std::make_shared<params::TesseluneParams>(),
            std::make_shared<std::atomic<float>>(0.5f),
            std::make_shared<std::atomic<float>>(0.5f),
            std::make_shared<std::atomic<float>>(0.0f),
            std::make_shared<std::atomic<bool>>(false),
            std::make_shared<audio::dsp::GpuData>(),
            std::make_shared<audio::state::MetaTuningQueue>(),
            std::make_shared<audio::dsp::FrameSetReturnQueue>(),
            std::make_shared<params::EditorWindowState>()};
}

// The editor thread's share of a pass (layout and draw lists, no GL): the
// whole frame at 1180 x 760 in a context without a window, past the tour.
struct WindowlessFrame {
    WindowlessFrame() {
        gui_theme::install_fonts(context);
        gui_state.prefs.first_run_done = true;
        gui_state.prefs.update_notice_shown = true;
        gui_state.tour_mode = 2;
    }
    template <class Draw>
    void pass(Draw&& draw) {
        time += 1.0 / 60.0;
        gui::RawInput input;
        input.time_s = time;
        input.screen_size_points = {1180.0f, 760.0f};
        context.run(input, draw);
        // The ring has no reader here.
        while (shared.ring->pop()) {
        }
    }
    void pass() {
        pass([&](gui::Context& c) { gui::render(c, setter, gui_state, shared); });
    }

    gui::Context context;
    framework::DirectParamSetter setter;
    gui::FrameShared shared = bench_shared();
    gui::GuiState gui_state;
    double time = 0.0;
};

// Opens an editor window for each of `editors` at once (context, renderer,
// the editor's window hook), then ticks them in turn until every one has
// drawn a whole frame. The seconds from the first window's creation until
// the last first frame is finished; the windows stay open in `hosts`.
std::expected<double, std::string> open_until_drawn(std::span<const std::unique_ptr<framework::Editor>> editors,
                                                    std::vector<std::unique_ptr<platform::HeadlessHost>>& hosts) {
    const Clock::time_point start = Clock::now();
    for (const auto& editor : editors) {
        auto host = platform::HeadlessHost::create(*editor);
        if (!host) return std::unexpected(host.error());
        hosts.push_back(std::move(*host));
    }
    for (auto& host : hosts) {
        run_pass(*host);
        host->finish();
    }
    return seconds_since(start);
}

// `state.range(0)` editors of as many plug-in instances, opened together.
// Warm: the first editor was opened and closed once before, so the process
// has decoded the embedded images.
void first_frame(benchmark::State& state, bool warm) {
    std::vector<std::unique_ptr<lib::TesselunePlugin>> plugins;
    std::vector<std::unique_ptr<framework::Editor>> editors;
    for (int i = 0; i < state.range(0); ++i) {
        plugins.push_back(std::make_unique<lib::TesselunePlugin>(lib::Deliverable::Plugin, lib::make_tesselune_editor));
        editors.push_back(plugins.back()->editor());
    }
    std::vector<std::unique_ptr<platform::HeadlessHost>> hosts;
    if (warm) {
        if (auto s = open_until_drawn(std::span(editors).first(1), hosts); !s) {
            state.SkipWithError(s.error().c_str());
            return;
        }
        hosts.clear();
    }
    double slowest = 0.0;
    for (auto _ : state) {
        const auto s = open_until_drawn(editors, hosts);
        if (!s) {
            state.SkipWithError(s.error().c_str());
            break;
        }
        slowest = std::max(slowest, *s);
        state.PauseTiming();  // closing is not timed
        hosts.clear();
        state.ResumeTiming();
    }
    state.counters["slowest_ms"] = slowest * 1e3;
}

// Cold: the first windows of the process, which decode the embedded images;
// registered first so that a whole run starts with it.
void EditorFirstFrameCold(benchmark::State& state) { first_frame(state, false); }
void EditorFirstFrameWarm(benchmark::State& state) { first_frame(state, true); }
BENCHMARK(EditorFirstFrameCold)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EditorFirstFrameWarm)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// What the first window of a process pays once: decoding the embedded
// images (the film strips reduced while they are read).
void EmbeddedImagesDecode(benchmark::State& state) {
    const char* const names[] = {"knob_strip", "knob_strip_mb", "brushed_metal", "bordo_sfondo", "bordo_lissajous",
                                 "screw_0", "screw_1", "screw_2", "screw_3", "brand_orvenmark_symbol",
                                 "brand_orvenmark_wordmark"};
    for (auto _ : state) {
        for (const char* name : names) benchmark::DoNotOptimize(gui::decode_png_reduced(assets::image(name)));
    }
}
BENCHMARK(EmbeddedImagesDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void EditorFrameHeadless(benchmark::State& state) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    const auto host = warmed_host(state, *editor, static_cast<float>(state.range(0)));
    if (!host) return;
    const std::uint64_t rebuilds_before = host->context().fonts().rebuild_count();

    for (auto _ : state) {
        run_pass(*host);
        host->finish();
    }
    // Must stay 0: a rebuild in steady state re-bakes every font.
    state.counters["font_atlas_rebuilds"] = static_cast<double>(host->context().fonts().rebuild_count() - rebuilds_before);
}
BENCHMARK(EditorFrameHeadless)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A whole frame as above at scale 1 with the right panel on the Fx page
// and all six effect drawers open, every effect on.
void EditorFxPageFrame(benchmark::State& state) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    gui::GuiState& gui_state = static_cast<lib::TesseluneEditor&>(*editor).state();
    gui_state.prefs.first_run_done = true;
    gui_state.tour_mode = 2;
    gui_state.right_tab = 3;
    gui_state.prefs.drawers_open = 16128;
    for (framework::Param* on : {&plugin.param_set->viva_on, &plugin.param_set->filter_on, &plugin.param_set->tone_on,
                                 &plugin.param_set->chorus_on, &plugin.param_set->delay_on, &plugin.param_set->reverb_on}) {
        on->set_plain(1.0f);
    }
    const auto host = warmed_host(state, *editor);
    if (!host) return;
    for (auto _ : state) {
        run_pass(*host);
        host->finish();
    }
}
BENCHMARK(EditorFxPageFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The editor thread's share of a pass (layout and draw lists, no GL), in
// a context without a window: the main layout with its placeholder panels
// (range 0), and the whole frame in META with every oscillator drawer open,
// OSC 1 on a 64-frame table whose morph an LFO moves, and 32 META keys
// (range 1).
void EditorPanelsPass(benchmark::State& state) {
    const bool panels = state.range(0) == 1;
    WindowlessFrame frame;
    gui::FrameShared& shared = frame.shared;
    frame.gui_state.prefs.drawers_open = 0x7F;
    shared.params->meta_mode.set_normalized(1.0f);
    shared.params->state.with_write([](audio::state::TesseluneState& s) {
        audio::state::SampleBuffer table(64 * 2048);
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>((i % 2048) % 97) / 48.0f - 1.0f;
        s.custom_wavetables[0] = std::move(table);
        s.custom_wavetable_names[0] = "bench";
        s.quick[0].wavetable_idx = 4;
        s.mod_matrix[0] = {1, 1, 0.5f, true, 0};
        for (std::uint8_t k = 0; k < 32; ++k) s.custom_keys[static_cast<std::uint8_t>(40 + k)] = s.quick;
    });
    shared.params->state_revision.fetch_add(1);
    shared.gpu_data->source_values[0].store(0.5f);
    const auto pass = [&] {
        if (panels) return frame.pass();
        frame.pass([](gui::Context& c) {
            gui_theme::apply_style(c);
            bool plate_only = false;
            std::optional<framework::WindowSize> requested;
            gui::render_main_layout(c, plate_only, {}, {}, requested);
        });
    };
    for (int i = 0; i < WARM_UP_PASSES; ++i) pass();
    for (auto _ : state) pass();
}
BENCHMARK(EditorPanelsPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The editor thread's share of a pass with the Tabulæ page shown, without
// (range 0) and with (range 1) the tuning room window STVDIVM open on a
// card, its degrees and a key split.
void TuningRoomPass(benchmark::State& state) {
    WindowlessFrame frame;
    gui::GuiState& gui_state = frame.gui_state;
    gui_state.right_tab = 4;
    gui_state.studium_open = state.range(0) == 1;
    gui_state.studium_card = 8;
    gui_state.tuning_key_lo = 60;
    gui_state.tuning_key_hi = 72;
    for (int i = 0; i < WARM_UP_PASSES; ++i) frame.pass();
    for (auto _ : state) frame.pass();
}
BENCHMARK(TuningRoomPass)->ArgName("studium")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole frame with the Mod page shown while a source is dragged: every
// drop target pulses, and two of OSC 1's knobs hold three routes each;
// every oscillator drawer is open. Drawn headless at scale 1 with GL, as
// EditorFrameHeadless.
struct WholeFrameEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override { gui::render(context, setter, state, shared); }
    void window_closed() override {}

    framework::DirectParamSetter setter;
    gui::FrameShared shared = bench_shared();
    gui::GuiState state;
};

void ModPageDragFrame(benchmark::State& bench) {
    WholeFrameEditor editor;
    editor.state.prefs.drawers_open = 0x7F;
    editor.state.prefs.first_run_done = true;
    editor.state.prefs.update_notice_shown = true;
    editor.state.tour_mode = 2;
    editor.state.right_tab = 2;
    editor.shared.params->state.with_write([](audio::state::TesseluneState& s) {
        const std::uint8_t sources[] = {1, 4, 9};
        for (std::size_t i = 0; i < 3; ++i) {
            s.mod_matrix[i] = {sources[i], 0, 0.2f + 0.2f * static_cast<float>(i), true, 0};      // OSC 1 gain
            s.mod_matrix[3 + i] = {sources[i], 1, -0.3f + 0.3f * static_cast<float>(i), true, 0};  // and its WT position
        }
    });
    editor.shared.params->state_revision.fetch_add(1);
    auto made = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, 1.0f});
    if (!made) {
        bench.SkipWithError(made.error().c_str());
        return;
    }
    platform::HeadlessHost& host = **made;
    const auto drain = [&] {
        while (editor.shared.ring->pop()) {
        }
    };
    for (int pass = 0; pass < WARM_UP_PASSES; ++pass) run_pass(host);
    drain();
    // The VEL chip: the first place down the Mod page's left column where a
    // press and a short move start a modulation drag.
    const float x = 1180.0f - 300.0f + 30.0f;
    bool dragging = false;
    for (float y = 40.0f; y < 240.0f && !dragging; y += 3.0f) {
        host.pointer_move(x, y);
        run_pass(host);
        host.pointer_button(x, y, gui::PointerButton::Primary, true);
        run_pass(host);
        host.pointer_move(x - 60.0f, y + 40.0f);
        run_pass(host);
        host.pointer_move(x - 200.0f, y + 60.0f);
        run_pass(host);
        host.context().make_current();
        dragging = gui::dragged_mod_source() == std::uint8_t{8};
        if (!dragging) {
            host.pointer_button(x - 200.0f, y + 60.0f, gui::PointerButton::Primary, false);
            run_pass(host);
        }
    }
    drain();
    if (!dragging) {
        bench.SkipWithError("no VEL chip found on the Mod page");
        return;
    }
    float wobble = 0.0f;
    for (auto _ : bench) {
        wobble = wobble > 0.0f ? -1.0f : 1.0f;  // the pointer keeps moving over the oscillator panel
        host.pointer_move(130.0f + wobble, 420.0f);
        run_pass(host);
        host.finish();
    }
    host.context().make_current();
    bench.counters["still_dragging"] = gui::dragged_mod_source() ? 1.0 : 0.0;
    drain();
}
BENCHMARK(ModPageDragFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The view panel while its field moves, one world per run: the editor
// thread's milliseconds per pass at 60 passes a second (its own drawing, the
// live frame's hand-over and upload; the live renderer's GPU frame runs on
// its thread and is not counted) and the live pictures per second that
// thread delivers meanwhile. LP_NUM_THREADS picks llvmpipe's threads.
void ViewPanelLive(benchmark::State& state) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    auto& view_editor = static_cast<lib::TesseluneEditor&>(*editor);
    view_editor.state().prefs.first_run_done = true;
    view_editor.state().tour_mode = 2;
    const int world = static_cast<int>(state.range(0));
    view_editor.state().view_lissajous = world == 2;
    plugin.param_set->substance_type.set_plain(world == 1 ? 1.0f : 0.0f);
    audio::dsp::GpuData& gpu = *view_editor.shared().gpu_data;
    const audio::dsp::Partial chord[] = {{220.0f, 0.5f}, {277.2f, 0.35f}, {329.6f, 0.3f}};
    for (std::size_t i = 0; i < 3; ++i) gpu.partials[i].store(audio::dsp::pack_partial(chord[i]));
    gpu.voice_count.store(3);
    const auto host = warmed_host(state, *editor);
    if (!host) return;
    const renderer::LiveRenderer& live = *view_editor.shared().renderer;
    const std::uint64_t delivered_before = live.facts().frames_delivered;
    const Clock::time_point start = Clock::now();
    double editor_s = 0.0;
    for (auto _ : state) {
        const Clock::time_point pass_start = Clock::now();
        run_pass(*host);
        host->finish();
        const double spent = seconds_since(pass_start);
        editor_s += spent;
        state.SetIterationTime(spent);
        if (spent < 1.0 / 60.0) std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / 60.0 - spent));
    }
    const double wall = seconds_since(start);
    state.counters["editor_ms"] = 1000.0 * editor_s / static_cast<double>(state.iterations());
    state.counters["live_fps"] = static_cast<double>(live.facts().frames_delivered - delivered_before) / wall;
}
BENCHMARK(ViewPanelLive)->ArgName("world")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(4.0)
    ->UseManualTime();

// The editor thread's share of a pass with the Tabulæ page shown and every
// section open: 300 scale files in the Scales folder, the four oscillators
// on four tables (four living-tuning groups), a META key; the living tuning
// cached (range 0) or recomputed on every pass because the root frequency
// moves (range 1).
void TabulaePass(benchmark::State& state) {
    const bool recompute = state.range(0) == 1;
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("tsl2_tabulae_bench_" + std::to_string(::getpid()));
    paths::ScopedTestRoots roots(paths::TestRoots{home, home / "machine"});
    const std::filesystem::path scales = *paths::scales_dir();
    std::filesystem::create_directories(scales);
    for (int i = 0; i < 300; ++i) {
        std::ofstream(scales / ("scale " + std::to_string(i) + (i % 3 == 0 ? ".tun" : ".scl"))) << "s\n1\n2/1\n";
    }
    WindowlessFrame frame;
    frame.shared.params->state.with_write([](audio::state::TesseluneState& s) {
        for (std::size_t i = 0; i < 4; ++i) {
            const double n = 12.0 + 7.0 * static_cast<double>(i);
            for (std::size_t k = 0; k < 128; ++k) s.tuning[i].hz[k] = 432.0 * std::exp2((static_cast<double>(k) - 69.0) / n);
        }
        s.custom_keys[70] = s.quick;
        s.custom_keys[70][0].frequency_override = 500.0;
    });
    frame.shared.params->state_revision.fetch_add(1);
    gui::GuiState& gui_state = frame.gui_state;
    gui_state.right_tab = 4;
    gui_state.tuning_section_request = 1;
    bool odd = false;
    const auto pass = [&] {
        if (recompute) {
            odd = !odd;
            gui_state.tuning_ref_hz = odd ? 432.5 : 432.0;
        }
        frame.pass();
    };
    for (int i = 0; i < WARM_UP_PASSES; ++i) pass();
    for (auto _ : state) pass();
    if (gui_state.viva_groups) state.counters["groups"] = static_cast<double>(gui_state.viva_groups->second->size());
    state.counters["files"] = gui_state.scale_files_cache ? static_cast<double>(gui_state.scale_files_cache->size()) : 0.0;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(TabulaePass)->ArgName("recompute")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first pass of each page that lists the factory library: the packages
// this build made (build/factory, found as the built program finds them),
// trusted by the digests the deliverables carry, after the start's package
// synchronisation installed the presets into a fresh data folder. Range 1:
// the Bibliotheca page; 2: the oscillator's wave browser; 4: the Tabulæ page.
// Every iteration empties the page's caches first, as opening it anew does;
// "slowest_ms" is the slowest such pass, "listed" what the page lists.
void FactoryPageFirstPass(benchmark::State& state) {
    const int page = static_cast<int>(state.range(0));
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("tsl2_factory_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("TSL2_FACTORY_DIR", TSL2_FACTORY_DIR_PATH, 1);
    const auto sync_start = Clock::now();
    ovp::sync_and_print();
    state.counters["sync_ms"] = seconds_since(sync_start) * 1000.0;
    WindowlessFrame frame;
    gui::GuiState& gui_state = frame.gui_state;
    const auto draw_page = [&](gui::Context& c) {
        if (page != 2) return gui::render(c, frame.setter, gui_state, frame.shared);
        gui_theme::apply_style(c);
        gui::wave_popup_constraints();
        ImGui::Begin("##wave_popup", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        gui::wt_browser_ui(c, gui_state, frame.shared.params, *frame.shared.ring, 0, false, false);
        ImGui::End();
    };
    gui_state.right_tab = page == 4 ? 4 : 1;
    if (page == 4) gui_state.tuning_section_request = 1;
    for (int i = 0; i < WARM_UP_PASSES; ++i) frame.pass(draw_page);
    double slowest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        gui::drop_preset_scans(gui_state);
        gui::drop_wt_caches(gui_state);
        gui_state.scale_files_cache.reset();
        gui_state.workers.join_all();
        state.ResumeTiming();
        const auto start = Clock::now();
        frame.pass(draw_page);
        slowest = std::max(slowest, seconds_since(start) * 1000.0);
    }
    state.counters["slowest_ms"] = slowest;
    if (page == 1 && gui_state.preset_tree_cache) {
        double presets = 0.0;
        const std::function<void(const preset::FolderNode&)> count = [&](const preset::FolderNode& n) {
            presets += static_cast<double>(n.files.size());
            for (const auto& c : n.children) count(c);
        };
        count(*gui_state.preset_tree_cache);
        state.counters["listed"] = presets;
    }
    if (page == 2) {
        double tables = 0.0;
        const std::function<void(const preset::FolderNode&)> count = [&](const preset::FolderNode& n) {
            tables += static_cast<double>(n.files.size());
            for (const auto& c : n.children) count(c);
        };
        count(gui::scan_wt_library(gui_state));
        state.counters["listed"] = tables;
    }
    if (page == 4 && gui_state.scale_files_cache) state.counters["listed"] = static_cast<double>(gui_state.scale_files_cache->size());
    gui_state.workers.join_all();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(FactoryPageFirstPass)->ArgName("page")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
