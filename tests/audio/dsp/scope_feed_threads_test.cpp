// The scope and visual capture streams with their real threads: an audio
// thread pushing millions of frames, a view panel and a recorder that drain
// slowly or stop altogether, and an editor switching the capture on and off.
// The audio thread never waits for them, and what arrives is intact and in
// order. Also run under ThreadSanitizer, which checks the box handovers.
#include "audio/dsp/scope_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "audio/dsp/gpu_data.h"

#include "support/patience.h"

namespace audio::dsp {
namespace {

using namespace std::chrono_literals;

using test_support::Patience;

// Frame n (from 1) is (n, -n, n + 0.5), exact in float below 2^23.
constexpr std::int64_t FRAMES = 3'000'000;

bool is_frame(const float* f, std::int64_t n) {
    if (n <= 0) return f[0] == 0.0f && f[1] == 0.0f && f[2] == 0.0f;
    const auto v = static_cast<float>(n);
    return f[0] == v && f[1] == -v && f[2] == v + 0.5f;
}

// Counts what a consumer found wrong, without stopping at the first fault.
struct Verdict {
    std::uint64_t received = 0;
    std::uint64_t faults = 0;
    std::int64_t first_fault_frame = 0;

    void check(bool ok, std::int64_t frame) {
        if (!ok && faults++ == 0) first_fault_frame = frame;
    }
};

TEST(ScopeFeedThreads, AudioThreadRunsThroughStalledAndSlowConsumersAndEverythingArrivesIntactInOrder) {
    auto gpu = std::make_unique<GpuData>();
    ScopeFeed feed;
    std::atomic<std::int64_t> pushed{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> gave_up{false};
    Verdict panel;
    Verdict recorder;
    std::int64_t first_newest[8] = {};
    std::unique_ptr<ScopeBlock> panel_block;  // the block the panel draws from
    gpu->capture_visual = true;

    // Each consumer waits for its next active stretch, measured in frames
    // pushed; the waits are bounded, the audio thread's work is not.
    auto wait_until = [&](auto ready) {
        Patience patience;
        while (!ready()) {
            if (gave_up.load() || !patience.wait()) {
                gave_up = true;
                return false;
            }
        }
        return true;
    };
    {
        std::jthread audio([&] {
            for (std::int64_t n = 1; n <= FRAMES; ++n) {
                const auto v = static_cast<float>(n);
                feed.push(v, -v, v + 0.5f, *gpu);
                pushed.store(n, std::memory_order_relaxed);
                // Idle time between host blocks, so the other threads get turns.
                if (n % 4096 == 0) std::this_thread::sleep_for(100us);
            }
            finished.store(true, std::memory_order_release);
        });

        std::jthread editor([&] {
            while (!finished.load(std::memory_order_acquire)) {
                gpu->capture_visual = (pushed.load(std::memory_order_relaxed) / 100'000) % 3 != 2;
                std::this_thread::sleep_for(50us);
            }
        });

        // Stalled for the first 500 000 frames, slow until 1.5 M, stalled again
        // until 2 M, fast after that.
        std::jthread view_panel([&] {
            std::int64_t last_newest = 0;
            auto take_ready = [&](bool slow) {
                while (auto block = gpu->scope_ready.pop()) {
                    const float* f = (*block)->data();
                    const auto newest = static_cast<std::int64_t>(f[SCOPE_FLOATS - 3]);
                    bool ok = newest % 512 == 0 && newest > last_newest;
                    for (std::size_t j = 0; j < SCOPE_FRAMES && ok; ++j) {
                        ok = is_frame(f + 3 * j, newest - static_cast<std::int64_t>(SCOPE_FRAMES - 1 - j));
                    }
                    panel.check(ok, newest);
                    if (panel.received < 8) first_newest[panel.received] = newest;
                    ++panel.received;
                    last_newest = newest;
                    if (panel_block && !gpu->scope_free.push(std::move(panel_block))) panel.check(false, newest);
                    panel_block = std::move(*block);
                    if (slow) std::this_thread::sleep_for(200us);
                }
            };
            if (!wait_until([&] { return pushed.load() >= 500'000; })) return;
            while (pushed.load() < 1'500'000 && !finished.load()) take_ready(true);
            if (!wait_until([&] { return pushed.load() >= 2'000'000; })) return;
            while (!finished.load()) take_ready(false);
            take_ready(false);
        });

        // Slow until 1 M frames, stalled until 1.2 M, fast until 2 M, then
        // stalled until the audio thread has finished.
        std::jthread recorder_thread([&] {
            std::int64_t next_first = 1;
            auto drain = [&](bool slow) {
                while (auto filled = gpu->visual_capture_full.pop()) {
                    const float* f = filled->chunk->data();
                    const auto first = static_cast<std::int64_t>(f[0]);
                    bool ok = filled->frames == VISUAL_CHUNK_FRAMES && first >= next_first;
                    for (std::size_t j = 0; j < VISUAL_CHUNK_FRAMES && ok; ++j) {
                        ok = is_frame(f + 3 * j, first + static_cast<std::int64_t>(j));
                    }
                    recorder.check(ok && f[2046] == 0.0f && f[2047] == 0.0f, first);
                    ++recorder.received;
                    next_first = first + VISUAL_CHUNK_FRAMES;
                    if (!gpu->visual_capture_free.push(std::move(filled->chunk))) recorder.check(false, first);
                    if (slow) std::this_thread::sleep_for(500us);
                }
            };
            while (pushed.load() < 1'000'000 && !finished.load()) drain(true);
            if (!wait_until([&] { return pushed.load() >= 1'200'000; })) return;
            while (pushed.load() < 2'000'000 && !finished.load()) drain(false);
            if (!wait_until([&] { return finished.load(); })) return;
            drain(false);
        });
    }

    ASSERT_FALSE(gave_up.load()) << "the audio thread did not get through " << FRAMES << " frames";
    EXPECT_EQ(panel.faults, 0u) << "first bad scope block ends at frame " << panel.first_fault_frame;
    EXPECT_EQ(recorder.faults, 0u) << "first bad chunk starts at frame " << recorder.first_fault_frame;
    ASSERT_GE(panel.received, 8u);
    for (std::int64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(first_newest[i], 512 * (i + 1)) << "with the panel stalled the eight oldest blocks wait, in order";
    }
    EXPECT_GT(recorder.received, 0u);

    // Nothing was made or freed along the way: every box is accounted for. The
    // first frame after the stop hands back the chunk being filled.
    gpu->capture_visual = false;
    feed.push(0.0f, 0.0f, 0.0f, *gpu);
    std::size_t chunks = 0;
    while (gpu->visual_capture_free.pop()) ++chunks;
    while (gpu->visual_capture_full.pop()) ++chunks;
    EXPECT_EQ(chunks, CAPTURE_CHUNKS);
    std::size_t blocks = panel_block ? 1 : 0;
    while (gpu->scope_free.pop()) ++blocks;
    while (gpu->scope_ready.pop()) ++blocks;
    EXPECT_EQ(blocks, SCOPE_BLOCKS);
}

}  // namespace
}  // namespace audio::dsp
