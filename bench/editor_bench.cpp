// What one editor frame costs: the plug-in editor's whole frame at
// 1180 × 760 drawn headless on the CPU renderer (Mesa llvmpipe), per frame,
// and whether the font cache stays baked once warmed up. Wall time: llvmpipe
// draws on threads of its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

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

}  // namespace

BENCHMARK_MAIN();
