// The scope stream and the visual capture stream on one thread, with the test
// playing the view panel and the recorder: when blocks and chunks are
// published, what they hold, what is skipped or freed when nobody drains,
// and that the audio side allocates nothing.
#include "audio/dsp/scope_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/dsp/gpu_data.h"
#include "support/alloc_counter.h"

namespace audio::dsp {
namespace {

constexpr std::size_t PUBLISH = 512;
constexpr std::size_t RING = 4096;
constexpr std::size_t CHUNK_TRIPLES = 682;

// Frame n (counted from 1) is (n, -n, n + 0.5): exact in float, no two frames
// alike, none equal to the ring's zero frames.
struct Triple {
    float x, y, z;
};
Triple frame(std::int64_t n) {
    if (n <= 0) return {0.0f, 0.0f, 0.0f};
    const auto f = static_cast<float>(n);
    return {f, -f, f + 0.5f};
}

// Empty when `block` holds frames newest - 4095 .. newest in that order.
std::string block_mismatch(const ScopeBlock& block, std::int64_t newest) {
    for (std::size_t j = 0; j < RING; ++j) {
        const Triple want = frame(newest - static_cast<std::int64_t>(RING - 1 - j));
        if (block[3 * j] != want.x || block[3 * j + 1] != want.y || block[3 * j + 2] != want.z) {
            return "element " + std::to_string(j) + " holds x=" + std::to_string(block[3 * j]) + ", expected " +
                   std::to_string(want.x);
        }
    }
    return {};
}

// Empty when `chunk` holds frames first .. first + 681 and its last two floats are untouched.
std::string chunk_mismatch(const CaptureChunk& chunk, std::int64_t first) {
    for (std::size_t j = 0; j < CHUNK_TRIPLES; ++j) {
        const Triple want = frame(first + static_cast<std::int64_t>(j));
        if (chunk[3 * j] != want.x || chunk[3 * j + 1] != want.y || chunk[3 * j + 2] != want.z) {
            return "triple " + std::to_string(j) + " holds x=" + std::to_string(chunk[3 * j]) + ", expected " +
                   std::to_string(want.x);
        }
    }
    if (chunk[2046] != 0.0f || chunk[2047] != 0.0f) return "the last two floats were written";
    return {};
}

class ScopeFeedTest : public ::testing::Test {
protected:
    // Pushes the next `count` frames of the numbered sequence.
    void push_frames(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const Triple t = frame(++pushed);
            feed.push(t.x, t.y, t.z, *gpu);
        }
    }

    template <class Queue>
    static auto drain(Queue& q) {
        std::vector<typename decltype(q.pop())::value_type> out;
        while (auto item = q.pop()) out.push_back(std::move(*item));
        return out;
    }

    template <class Queue>
    static std::size_t count_and_keep(Queue& q) {
        auto items = drain(q);
        for (auto& item : items) EXPECT_TRUE(q.push(std::move(item)));
        return items.size();
    }

    // The view panel of one frame: takes every published block and gives it back.
    std::vector<std::int64_t> panel_takes_and_returns() {
        std::vector<std::int64_t> newest;
        while (auto block = gpu->scope_ready.pop()) {
            newest.push_back(static_cast<std::int64_t>((**block)[SCOPE_FLOATS - 3]));
            EXPECT_TRUE(gpu->scope_free.push(std::move(*block)));
        }
        return newest;
    }

    std::unique_ptr<GpuData> gpu = std::make_unique<GpuData>();
    ScopeFeed feed;
    std::int64_t pushed = 0;
};

TEST_F(ScopeFeedTest, FirstBlockComesAtThe512thFrameWithZerosBeforeTheFramesPushed) {
    push_frames(PUBLISH - 1);
    EXPECT_FALSE(gpu->scope_ready.pop().has_value()) << "published before the 512th frame";
    push_frames(1);
    auto block = gpu->scope_ready.pop();
    ASSERT_TRUE(block && *block);
    EXPECT_EQ(block_mismatch(**block, 512), "") << "3584 zero frames, then frames 1..512";
    EXPECT_FALSE(gpu->scope_ready.pop().has_value()) << "one publication only";
}

TEST_F(ScopeFeedTest, EachBlockHoldsTheLast4096FramesOldestFirstAndStarts512Later) {
    // Long enough for the ring to wrap five times.
    for (std::int64_t k = 1; k <= 40; ++k) {
        push_frames(PUBLISH);
        auto block = gpu->scope_ready.pop();
        ASSERT_TRUE(block && *block) << "publication " << k;
        EXPECT_EQ(block_mismatch(**block, k * 512), "") << "publication " << k;
        EXPECT_FALSE(gpu->scope_ready.pop().has_value()) << "publication " << k;
        ASSERT_TRUE(gpu->scope_free.push(std::move(*block)));
    }
}

TEST_F(ScopeFeedTest, PublishesOneBlockPer512FramesWhileThePanelReturnsThem) {
    struct Case {
        const char* name;
        std::size_t frames;
        std::size_t blocks;
    };
    // The panel drains after every 1000 frames, fast enough to miss nothing.
    const Case spans[] = {{"511 frames", 511, 0}, {"1 more frame", 1, 1},      {"1023 frames", 1023, 1},
                          {"1 more frame", 1, 1}, {"8192 frames", 8192, 16},  {"100000 frames", 100'000, 195}};
    for (const Case& c : spans) {
        std::size_t blocks = 0;
        for (std::size_t done = 0; done < c.frames; done += 1000) {
            push_frames(std::min<std::size_t>(1000, c.frames - done));
            blocks += panel_takes_and_returns().size();
        }
        EXPECT_EQ(blocks, c.blocks) << c.name << " after frame " << pushed;
    }
}

TEST_F(ScopeFeedTest, WithTheEditorClosedEightBlocksWaitAndLaterPublicationsAreSkipped) {
    push_frames(20 * PUBLISH);
    auto waiting = drain(gpu->scope_ready);
    ASSERT_EQ(waiting.size(), 8u);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        EXPECT_EQ(block_mismatch(*waiting[i], static_cast<std::int64_t>((i + 1) * PUBLISH)), "")
            << "the eight oldest publications, in order; block " << i;
    }
    EXPECT_FALSE(gpu->scope_free.pop().has_value()) << "no block may be left over or made";
}

TEST_F(ScopeFeedTest, PanelHoldingEveryBlockStopsPublicationUntilOneComesBack) {
    push_frames(8 * PUBLISH);
    auto held = drain(gpu->scope_ready);  // the panel keeps all eight
    ASSERT_EQ(held.size(), 8u);
    push_frames(1000);
    EXPECT_FALSE(gpu->scope_ready.pop().has_value()) << "nothing to publish into";

    ASSERT_TRUE(gpu->scope_free.push(std::move(held.back())));
    push_frames(23);  // frame 5119: no attempt yet
    EXPECT_FALSE(gpu->scope_ready.pop().has_value());
    push_frames(1);  // frame 5120
    auto block = gpu->scope_ready.pop();
    ASSERT_TRUE(block && *block);
    EXPECT_EQ(block_mismatch(**block, 5120), "") << "the latest 4096 frames, never older ones";
}

TEST_F(ScopeFeedTest, BlockThatFindsTheReadyQueueFullGoesBackToTheFreeQueue) {
    // Only a ninth block (one the panel made) can meet a full ready queue.
    push_frames(8 * PUBLISH);
    ASSERT_TRUE(gpu->scope_free.push(std::make_unique<ScopeBlock>()));
    const auto before = test_support::thread_alloc_count();
    push_frames(PUBLISH);
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.frees, before.frees) << "the block had somewhere to go";

    auto waiting = drain(gpu->scope_ready);
    ASSERT_EQ(waiting.size(), 8u);
    EXPECT_EQ(block_mismatch(*waiting.front(), 512), "") << "the waiting blocks are untouched";
    EXPECT_EQ(block_mismatch(*waiting.back(), 4096), "");
    auto returned = gpu->scope_free.pop();
    ASSERT_TRUE(returned && *returned);
    EXPECT_FALSE(gpu->scope_free.pop().has_value());
}

TEST_F(ScopeFeedTest, TakesProduceFullChunksOfConsecutiveTriplesAndDropTheRest) {
    struct Case {
        const char* name;
        std::size_t frames_before;  // flag off
        std::size_t frames_recorded;
        std::size_t chunks;
    };
    const Case cases[] = {
        {"take of 2000 frames", 0, 2000, 2},          {"take starting mid-stream", 777, 2000, 2},
        {"exactly one chunk", 0, 682, 1},             {"one frame short of a chunk", 100, 681, 0},
        {"flag never set", 5000, 0, 0},               {"32 chunks exactly", 3, 32 * 682, 32},
    };
    for (const Case& c : cases) {
        gpu = std::make_unique<GpuData>();
        feed = ScopeFeed();
        pushed = 0;
        push_frames(c.frames_before);
        gpu->capture_visual = true;
        const std::int64_t first = pushed + 1;
        push_frames(c.frames_recorded);
        gpu->capture_visual = false;
        push_frames(1);  // the first frame after the stop returns the partial chunk

        auto full = drain(gpu->visual_capture_full);
        ASSERT_EQ(full.size(), c.chunks) << c.name;
        for (std::size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(full[i].frames, 682u) << c.name << ": chunk " << i;
            ASSERT_NE(full[i].chunk, nullptr) << c.name << ": chunk " << i;
            EXPECT_EQ(chunk_mismatch(*full[i].chunk, first + static_cast<std::int64_t>(i * CHUNK_TRIPLES)), "")
                << c.name << ": chunk " << i;
        }
        EXPECT_EQ(count_and_keep(gpu->visual_capture_free), 32 - c.chunks)
            << c.name << ": every other chunk is back in the free queue";
        EXPECT_FALSE(gpu->audio_capture_full.pop().has_value()) << c.name << ": the audio stream is not ours";
    }
}

TEST_F(ScopeFeedTest, StalledRecorderSkipsFramesUntilAChunkComesBackWhileTheScopeGoesOn) {
    gpu->capture_visual = true;
    push_frames(32 * CHUNK_TRIPLES);  // every chunk now waits on the full queue
    EXPECT_EQ(panel_takes_and_returns().size(), 8u);
    EXPECT_FALSE(gpu->visual_capture_free.pop().has_value());

    push_frames(1500);  // nothing to capture into
    auto panel = panel_takes_and_returns();
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(panel.back(), pushed / 512 * 512) << "the scope ring is unaffected";

    // The recorder takes the oldest chunk and gives it back.
    auto oldest = gpu->visual_capture_full.pop();
    ASSERT_TRUE(oldest && oldest->chunk);
    EXPECT_EQ(chunk_mismatch(*oldest->chunk, 1), "");
    ASSERT_TRUE(gpu->visual_capture_free.push(std::move(oldest->chunk)));
    const std::int64_t resumed_at = pushed + 1;
    push_frames(CHUNK_TRIPLES);

    auto full = drain(gpu->visual_capture_full);
    ASSERT_EQ(full.size(), 32u);
    EXPECT_EQ(chunk_mismatch(*full.back().chunk, resumed_at), "") << "capture resumes with the next frame";
    EXPECT_EQ(chunk_mismatch(*full[30].chunk, 31 * 682 + 1), "") << "the chunk before the stall";
}

TEST_F(ScopeFeedTest, ChunkThatFindsTheFullQueueFullIsFreedAndThePoolShrinks) {
    gpu->reserve_capture(CAPTURE_RESERVE_S, 1e7);  // as many boxes as the queues hold
    ASSERT_EQ(gpu->visual_capture_boxes(), CAPTURE_CELLS);
    gpu->capture_visual = true;
    push_frames(CAPTURE_CELLS * CHUNK_TRIPLES);
    // One chunk more can only meet a full queue if someone adds one.
    ASSERT_TRUE(gpu->visual_capture_free.push(std::make_unique<CaptureChunk>()));
    const auto before = test_support::thread_alloc_count();
    push_frames(CHUNK_TRIPLES);
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.frees - before.frees, 1u) << "the refused chunk is freed";
    EXPECT_EQ(after.allocations, before.allocations);

    auto full = drain(gpu->visual_capture_full);
    ASSERT_EQ(full.size(), CAPTURE_CELLS);
    EXPECT_EQ(chunk_mismatch(*full.back().chunk, static_cast<std::int64_t>(CAPTURE_CELLS - 1) * 682 + 1), "") << "the waiting chunks are untouched";
    EXPECT_FALSE(gpu->visual_capture_free.pop().has_value());
}

TEST_F(ScopeFeedTest, AudioSideAllocatesAndFreesNothingWhileConsumersKeepUp) {
    // The panel and the recorder run here too; their queue operations must not
    // allocate either, since boxes only circulate.
    const auto before = test_support::thread_alloc_count();
    for (int round = 0; round < 200; ++round) {
        gpu->capture_visual = round % 5 != 4;
        push_frames(997);
        if (round % 3 == 0) {
            while (auto block = gpu->scope_ready.pop()) ASSERT_TRUE(gpu->scope_free.push(std::move(*block)));
        }
        if (round % 7 == 0) {
            while (auto filled = gpu->visual_capture_full.pop()) {
                ASSERT_TRUE(gpu->visual_capture_free.push(std::move(filled->chunk)));
            }
        }
    }
    const auto after = test_support::thread_alloc_count();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

}  // namespace
}  // namespace audio::dsp
