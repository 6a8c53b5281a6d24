// What every instance costs a host before it plays a note: process() of a
// silent instance at 48 kHz, per block, as a fraction of the block's real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lib/tesselune_plugin.h"

namespace {

constexpr float RATE_HZ = 48'000.0f;

void SilentInstanceBlock(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    lib::TesselunePlugin plugin;
    framework::InitContext context;
    plugin.initialize({0, 2}, {RATE_HZ, 1, frames, framework::ProcessMode::Realtime}, context);
    plugin.reset();
    std::vector<float> left(frames), right(frames);
    float* const channels[] = {left.data(), right.data()};
    const framework::ProcessContext quiet;
    for (auto _ : state) {
        plugin.process(channels, frames, quiet);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // Seconds of audio per iteration; "realtime_fraction" is time spent over time played.
    const double block_s = static_cast<double>(frames) / static_cast<double>(RATE_HZ);
    state.counters["realtime_fraction"] =
        benchmark::Counter(block_s, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(SilentInstanceBlock)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
