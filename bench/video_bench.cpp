// What the MP4 writer costs per frame at the live and bounce sizes (512 to
// 4096), and the photo scaling from the live frame: the encoder runs on the
// recorder's writer thread or the bounce thread, so its time per frame
// bounds the frame rate those keep up with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "video/image.h"
#include "video/video_recorder.h"

namespace {

// A moving gradient, so the encoder has work in every frame.
void paint(std::vector<std::uint8_t>& rgba, std::uint32_t side, std::uint32_t frame) {
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::size_t i = (std::size_t{y} * side + x) * 4;
            rgba[i] = static_cast<std::uint8_t>(x + frame * 3);
            rgba[i + 1] = static_cast<std::uint8_t>(y * 2 + frame);
            rgba[i + 2] = static_cast<std::uint8_t>((x ^ y) + frame * 5);
            rgba[i + 3] = 255;
        }
}

void BM_EncodeFrame(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const auto path = std::filesystem::temp_directory_path() / "tesselune_video_bench.mp4";
    auto recorder = video::platform::VideoRecorder::create(path, side, side, 48000.0, 22.0);
    if (!recorder) {
        state.SkipWithError(recorder.error().c_str());
        return;
    }
    std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
    std::uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        paint(rgba, side, frame);
        state.ResumeTiming();
        if (!(*recorder)->push_frame(rgba, frame / 30.0)) state.SkipWithError("push_frame failed");
        ++frame;
    }
    (void)(*recorder)->finish();
    std::filesystem::remove(path);
}
BENCHMARK(BM_EncodeFrame)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpscalePhoto(benchmark::State& state) {
    const auto dst = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> rgba(512 * 512 * 4);
    paint(rgba, 512, 1);
    for (auto _ : state) benchmark::DoNotOptimize(video::upscale_bilinear(rgba, 512, dst));
}
BENCHMARK(BM_UpscalePhoto)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
