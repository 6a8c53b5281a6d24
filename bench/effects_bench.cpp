// What the effect chain costs per 512-sample block: one note through filter,
// chorus, delay and reverb at 48 and 96 kHz, loud, and again 10 s into the
// silent tail, where decaying states head for subnormal numbers; process()
// flushes them to zero, and the last scenario runs the tail without that.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

#include "audio/dsp/denormal_guard.h"
#include "audio/dsp/engine.h"
#include "audio/dsp/mod_params.h"

namespace {

constexpr std::size_t BLOCK = 512;

audio::dsp::ModParams every_effect_on() {
    audio::dsp::ModParams p;
    p.filter_on = true;
    p.filter_kind = 3;  // LP 24: two state-variable stages
    p.filter_cutoff_hz = 1200.0f;
    p.chorus_on = true;
    p.delay_on = true;
    p.delay.feedback = 0.6f;
    p.delay.diffusion = 0.5f;
    p.reverb_on = true;
    p.reverb.size = 0.9f;
    return p;
}

std::unique_ptr<audio::dsp::DspEngine> make_engine(float rate_hz) {
    auto engine = std::make_unique<audio::dsp::DspEngine>();
    engine->set_sample_rate(rate_hz);
    engine->set_mod_params(every_effect_on());
    return engine;
}

void render_samples(audio::dsp::DspEngine& engine, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const audio::dsp::OutputFrame f = engine.render_sample();
        benchmark::DoNotOptimize(f);
    }
}

void report(benchmark::State& state, float rate_hz) {
    const double block_s = static_cast<double>(BLOCK) / static_cast<double>(rate_hz);
    // Time spent over time played: 1.0 would use a whole core in real time.
    state.counters["realtime_fraction"] =
        benchmark::Counter(block_s, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A held note with every effect running.
void LoudBlock(benchmark::State& state) {
    const auto rate_hz = static_cast<float>(state.range(0));
    auto engine = make_engine(rate_hz);
    const audio::dsp::DenormalGuard denormals;  // as process() does
    engine->note_on(69, 1.0f);
    render_samples(*engine, static_cast<std::size_t>(rate_hz));  // one second in: delay and reverb full
    for (auto _ : state) render_samples(*engine, BLOCK);
    report(state, rate_hz);
}
BENCHMARK(LoudBlock)->Arg(48'000)->Arg(96'000)->Unit(benchmark::kMicrosecond);

// The same chain 10 s after the note ended: the delay and reverb tails have
// decayed far below audibility. With flush-to-zero this costs what LoudBlock does.
void SilentTailBlock(benchmark::State& state, bool guarded) {
    const auto rate_hz = static_cast<float>(state.range(0));
    auto engine = make_engine(rate_hz);
    engine->note_on(69, 1.0f);
    {
        const audio::dsp::DenormalGuard denormals;
        render_samples(*engine, static_cast<std::size_t>(rate_hz) / 2);
        engine->note_off(69);
    }
    auto tail = [&] {
        render_samples(*engine, static_cast<std::size_t>(rate_hz) * 10);
        for (auto _ : state) render_samples(*engine, BLOCK);
    };
    if (guarded) {
        const audio::dsp::DenormalGuard denormals;
        tail();
    } else {
        tail();
    }
    report(state, rate_hz);
}
BENCHMARK_CAPTURE(SilentTailBlock, flush_to_zero, true)->Arg(48'000)->Arg(96'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SilentTailBlock, without_flush_to_zero, false)
    ->Arg(48'000)
    ->Arg(96'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
