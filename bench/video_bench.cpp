// What the MP4 writer costs per frame at the live and bounce sizes (512 to
// 4096), and the photo scaling from the live frame: the encoder runs on the
// recorder's writer thread or the bounce thread, so its time per frame
// bounds the frame rate those keep up with. Then the editor's side: the
// editor-thread time a recorded frame costs (timeline records and the hand-
// over to the recorder), and the peak memory of a 4096 photo. Last the
// offline bounce: seconds of rendering per second of take at 1024 in each
// world, and the peak memory of a 4096 bounce and of reading a 10-minute
// timeline. Run the peak-memory scenarios one per process
// (--benchmark_filter): the process's peak only rises.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <memory>
#include <vector>

#include "bounce/bounce_job.h"
#include "bounce/run_bounce.h"
#include "gui/state/gui_state.h"
#include "lab_genesis/take_format.h"
#include "support/take_fixture.h"
#include "gui/state/mailboxes.h"
#include "gui/view/photos.h"
#include "gui/view/recording.h"
#include "paths/paths.h"
#include "renderer/live_thread.h"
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

// Captures of these benchmarks go to a folder of their own.
struct BenchFolder {
    std::filesystem::path root = std::filesystem::temp_directory_path() / "tesselune_video_bench";
    paths::ScopedTestRoots roots{paths::TestRoots{root / "user", root / "machine"}};
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// The editor thread's part of a recorded frame: the settings record when
// the look moved (every other frame here), the frame record and the
// hand-over of the picture. The writer thread encodes meanwhile.
void BM_RecordFrameEditorThread(benchmark::State& state) {
    const BenchFolder folder;
    gui::GuiState gui_state;
    gui_state.prefs.keep_bounce_data = true;
    auto gpu = std::make_shared<audio::dsp::GpuData>();
    gui::start_recording(gui_state, 0.0, gpu);
    if (!gui_state.recorder) {
        state.SkipWithError("RECORD did not start");
        return;
    }
    auto post = std::make_shared<renderer::LivePost>();
    std::vector<std::uint8_t> rgba(renderer::LIVE_FRAME_BYTES);
    paint(rgba, renderer::LIVE_SIZE, 0);
    renderer::LiveFrame frame;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto moved = std::make_shared<renderer::LivePost>(*post);
        moved->settings.exposure = (n % 2 == 0) ? 0.7f : 0.8f;
        frame.inputs = moved;
        state.ResumeTiming();
        gui::record_timeline(gui_state, *frame.inputs, n / 30.0);
        gui::record_frame(gui_state, frame, n / 30.0);
        ++n;
    }
    gui::stop_recording(gui_state, *gpu);
    gui_state.workers.join_all();
}
BENCHMARK(BM_RecordFrameEditorThread)->Unit(benchmark::kMicrosecond);

// One 4096 photo rendered by a private renderer from the live inputs and
// written; the counter is how far the process's peak resident size rose.
void BM_Photo4096PeakMemory(benchmark::State& state) {
    const BenchFolder folder;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        gui::PhotoRequest request;
        request.live = std::make_shared<const std::vector<std::uint8_t>>(renderer::LIVE_FRAME_BYTES, 40);
        request.photo_size = 4096;
        request.frames = 1;
        request.inputs = std::make_shared<renderer::LivePost>();
        {
            renderer::GpuRenderer renderer;
            gui::Mailboxes boxes;
            gui::render_photo(renderer, request, boxes);
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        state.counters["peak_rise_MiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
        state.counters["peak_MiB"] = static_cast<double>(after.ru_maxrss) / 1024.0;
    }
}
BENCHMARK(BM_Photo4096PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A take of `seconds` in one world, bounced at `size`; the folder holds it.
struct BenchTake {
    std::filesystem::path folder;
    std::filesystem::path take;
    BenchTake(const std::string& name, double seconds, int world) {
        folder = std::filesystem::temp_directory_path() / ("tesselune_bounce_bench_" + name);
        std::filesystem::remove_all(folder);
        take = folder / "Snapshots" / "Takes" / (name + ".take");
        test_support::TakeOptions options;
        options.duration = seconds;
        if (world == 1) options.block.substance = 1;  // a liquid in a round vessel
        if (world == 1) options.block.shape = 0;
        if (world == 2) options.world = 1;  // the Lissajous figure of the visual signal
        test_support::write_take(take, options);
    }
    ~BenchTake() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::expected<std::filesystem::path, std::string> bounce(std::uint32_t size) const {
        auto shared = std::make_shared<bounce::BounceShared>(size);
        const bounce::BounceProgress out{shared->cancel, shared->progress, shared->eta_secs, shared->actual_size,
                                         shared->pace_milli};
        return bounce::run_bounce(take, size, 30, false, 40.0, out);
    }
};

// Rendering and encoding time of a 1 s take at 1024, 30 frames, renderer
// start included: 0 plate, 1 liquid, 2 Lissajous.
void BM_BounceSecondsPerTakeSecond(benchmark::State& state) {
    const BenchTake take("world" + std::to_string(state.range(0)), 1.0, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto done = take.bounce(1024);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        state.counters["s_per_take_s"] = seconds;
    }
}
BENCHMARK(BM_BounceSecondsPerTakeSecond)
    ->ArgName("world")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 4096 bounce of a short take: the renderer, the readback and the encoder
// at full size.
void BM_Bounce4096PeakMemory(benchmark::State& state) {
    const BenchTake take("peak4096", 0.2, 0);
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto done = take.bounce(4096);
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        state.counters["peak_rise_MiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
        state.counters["peak_MiB"] = static_cast<double>(after.ru_maxrss) / 1024.0;
    }
}
BENCHMARK(BM_Bounce4096PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 10-minute take's timeline as the bounce holds it: one frame record per
// GUI frame at 60 frames a second, read whole and decoded.
void BM_Timeline10MinutePeakMemory(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "tesselune_bench_timeline.bin";
    {
        std::string chunk;
        lab_genesis::append_settings_record(chunk, params::VisualSettings{});
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const std::string header = lab_genesis::timeline_header(48000.0);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const cymatics::FieldUniforms block = test_support::plate_block();
        const std::array<float, 16> view_proj{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 600 * 60; ++i) {
            chunk.clear();
            lab_genesis::append_frame_record(chunk, i / 60.0, view_proj, 0, 1024, block);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        {
            auto bytes = lab_genesis::read_file_text(file);
            auto timeline = lab_genesis::read_timeline(std::as_bytes(std::span(bytes->data(), bytes->size())));
            benchmark::DoNotOptimize(timeline);
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
        state.counters["peak_rise_MiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_Timeline10MinutePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
