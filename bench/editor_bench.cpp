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
#include "platform/headless_host.h"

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
    const float pixels_per_point = static_cast<float>(state.range(0));
    auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, pixels_per_point});
    if (!host) {
        state.SkipWithError(host.error().c_str());
        return;
    }
    // The first passes bake the fonts and upload the images.
    for (int pass = 0; pass < WARM_UP_PASSES; ++pass) run_pass(**host);
    (*host)->finish();
    const std::uint64_t rebuilds_before = (*host)->context().fonts().rebuild_count();

    for (auto _ : state) {
        run_pass(**host);
        (*host)->finish();
    }
    // Must stay 0: a rebuild in steady state re-bakes every font.
    state.counters["font_atlas_rebuilds"] =
        static_cast<double>((*host)->context().fonts().rebuild_count() - rebuilds_before);
}
BENCHMARK(EditorFrameHeadless)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The editor thread's share of a pass (layout and draw lists, no GL), in
// a context without a window: the main layout with its placeholder panels
// (range 0), and the whole frame in META with every oscillator drawer open,
// OSC 1 on a 64-frame table whose morph an LFO moves, and 32 META keys
// (range 1).
void EditorPanelsPass(benchmark::State& state) {
    const bool panels = state.range(0) == 1;
    gui::Context context;
    gui_theme::install_fonts(context);
    framework::DirectParamSetter setter;
    gui::FrameShared shared{std::make_shared<params::TesseluneParams>(),
                            std::make_shared<std::atomic<float>>(0.5f),
                            std::make_shared<std::atomic<float>>(0.5f),
                            std::make_shared<std::atomic<float>>(0.0f),
                            std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<audio::dsp::GpuData>(),
                            std::make_shared<audio::state::MetaTuningQueue>(),
                            std::make_shared<audio::dsp::FrameSetReturnQueue>(),
                            std::make_shared<params::EditorWindowState>()};
    gui::GuiState gui_state;
    gui_state.prefs.drawers_open = 0x7F;
    gui_state.prefs.first_run_done = true;
    gui_state.prefs.update_notice_shown = true;
    gui_state.tour_mode = 2;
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
    double time = 0.0;
    const auto pass = [&] {
        time += 1.0 / 60.0;
        gui::RawInput input;
        input.time_s = time;
        input.screen_size_points = {1180.0f, 760.0f};
        context.run(input, [&](gui::Context& c) {
            if (panels) {
                gui::render(c, setter, gui_state, shared);
            } else {
                gui_theme::apply_style(c);
                bool plate_only = false;
                std::optional<framework::WindowSize> requested;
                gui::render_main_layout(c, plate_only, {}, {}, requested);
            }
        });
        // The ring has no reader here.
        while (shared.ring->pop()) {
        }
    };
    for (int i = 0; i < WARM_UP_PASSES; ++i) pass();
    for (auto _ : state) pass();
}
BENCHMARK(EditorPanelsPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The editor thread's share of a pass with the Tabulæ page shown, without
// (range 0) and with (range 1) the tuning room window STVDIVM open on a
// card, its degrees and a key split.
void TuningRoomPass(benchmark::State& state) {
    gui::Context context;
    gui_theme::install_fonts(context);
    framework::DirectParamSetter setter;
    gui::FrameShared shared{std::make_shared<params::TesseluneParams>(),
                            std::make_shared<std::atomic<float>>(0.5f),
                            std::make_shared<std::atomic<float>>(0.5f),
                            std::make_shared<std::atomic<float>>(0.0f),
                            std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<audio::dsp::GpuData>(),
                            std::make_shared<audio::state::MetaTuningQueue>(),
                            std::make_shared<audio::dsp::FrameSetReturnQueue>(),
                            std::make_shared<params::EditorWindowState>()};
    gui::GuiState gui_state;
    gui_state.prefs.first_run_done = true;
    gui_state.prefs.update_notice_shown = true;
    gui_state.tour_mode = 2;
    gui_state.right_tab = 4;
    gui_state.studium_open = state.range(0) == 1;
    gui_state.studium_card = 8;
    gui_state.tuning_key_lo = 60;
    gui_state.tuning_key_hi = 72;
    double time = 0.0;
    const auto pass = [&] {
        time += 1.0 / 60.0;
        gui::RawInput input;
        input.time_s = time;
        input.screen_size_points = {1180.0f, 760.0f};
        context.run(input, [&](gui::Context& c) { gui::render(c, setter, gui_state, shared); });
        while (shared.ring->pop()) {
        }
    };
    for (int i = 0; i < WARM_UP_PASSES; ++i) pass();
    for (auto _ : state) pass();
}
BENCHMARK(TuningRoomPass)->ArgName("studium")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
    if (!host) {
        state.SkipWithError(host.error().c_str());
        return;
    }
    for (int pass = 0; pass < WARM_UP_PASSES; ++pass) run_pass(**host);
    (*host)->finish();
    const renderer::LiveRenderer& live = *view_editor.shared().renderer;
    const std::uint64_t delivered_before = live.facts().frames_delivered;
    const Clock::time_point start = Clock::now();
    double editor_s = 0.0;
    for (auto _ : state) {
        const Clock::time_point pass_start = Clock::now();
        run_pass(**host);
        (*host)->finish();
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

}  // namespace

BENCHMARK_MAIN();
