// The live renderer's thread against a GPU state the test holds: posts
// never wait for the GPU, the newest post wins, nothing renders without a
// post, and ending the instance waits only for the frame in progress.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "gui/view/fake_gpu.h"
#include "renderer/live_thread.h"

namespace {

using namespace std::chrono_literals;
using view_test::FakeGpu;

renderer::LivePost post_of(std::uint8_t world) {
    renderer::LivePost post;
    post.world = world;
    post.count = 1024;
    return post;
}

TEST(LiveThread, StartsWithTheFirstPostAndRendersOnlyWhatIsPosted) {
    auto gpu = std::make_shared<FakeGpu>();
    auto live = view_test::fake_live_renderer(gpu);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(live->started());
    EXPECT_EQ(gpu->states_made, 0) << "no GPU state before the panel posts";

    const std::uint64_t id = live->post(post_of(0));
    ASSERT_TRUE(live->wait_idle(5s));
    const auto frame = live->take_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->post_id, id);
    ASSERT_EQ(frame->pixels->size(), renderer::LIVE_FRAME_BYTES);
    EXPECT_EQ((*frame->pixels)[2047], 1) << "unpadded rows";
    EXPECT_EQ((*frame->pixels)[2048], 1) << "the next row follows without the padding";
    EXPECT_FALSE(live->take_frame()) << "a frame is taken once";

    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gpu->begun(), 1) << "the thread sleeps while nothing is posted";
    EXPECT_FALSE(live->busy());
    const renderer::LiveFacts facts = live->facts();
    EXPECT_TRUE(facts.has_state);
    EXPECT_EQ(facts.adapter.name, "fake");
    EXPECT_EQ(facts.frames_delivered, 1u);
}

TEST(LiveThread, PostsNeverWaitForAFrameAndTheNewestWins) {
    auto gpu = std::make_shared<FakeGpu>();
    gpu->hold = true;
    auto live = view_test::fake_live_renderer(gpu);
    live->post(post_of(0));
    ASSERT_TRUE(gpu->wait_blocked());

    // The editor goes on while the GPU is stuck: each post returns at once.
    const auto start = std::chrono::steady_clock::now();
    live->post(post_of(1));
    live->post(post_of(0));
    const std::uint64_t newest = live->post(post_of(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(live->busy());
    EXPECT_FALSE(live->take_frame()) << "no picture yet";

    gpu->release();
    ASSERT_TRUE(live->wait_idle(5s));
    EXPECT_EQ(gpu->begun(), 2) << "the held frame, then only the newest post";
    const auto frame = live->take_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->post_id, newest);
    EXPECT_EQ(frame->inputs->world, 1);
}

TEST(LiveThread, EndingTheInstanceWaitsOnlyForTheFrameInProgress) {
    auto gpu = std::make_shared<FakeGpu>();
    gpu->hold = true;
    auto live = view_test::fake_live_renderer(gpu);
    live->post(post_of(0));
    ASSERT_TRUE(gpu->wait_blocked());
    live->post(post_of(0));  // waiting behind the held frame

    auto ended = std::async(std::launch::async, [&live] { live.reset(); });
    EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout) << "the frame in progress is waited for";
    gpu->release();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(gpu->begun(), 1) << "the waiting post is never rendered";
}

TEST(LiveThread, ARendererThatNeverDeliversLeavesTheThreadIdle) {
    auto gpu = std::make_shared<FakeGpu>();
    gpu->delivers = false;
    auto live = view_test::fake_live_renderer(gpu);
    live->post(post_of(0));
    ASSERT_TRUE(live->wait_idle(5s));
    EXPECT_FALSE(live->take_frame());
    EXPECT_FALSE(live->busy()) << "nothing in flight keeps the editor drawing";
    EXPECT_EQ(live->facts().frames_delivered, 0u);
}

TEST(LiveThread, ACaptureComesBackWithItsFrame) {
    auto gpu = std::make_shared<FakeGpu>();
    auto live = view_test::fake_live_renderer(gpu);
    renderer::LivePost post = post_of(0);
    post.capture_state = true;
    live->post(std::move(post));
    ASSERT_TRUE(live->wait_idle(5s));
    const auto frame = live->take_frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->capture_done);
    EXPECT_TRUE(frame->sim_state.has_value());
}

TEST(LiveThread, UnpaddingNeedsWholeRows) {
    renderer::ReadbackFrame frame;
    frame.padded_bytes_per_row = 2048 + 256;
    frame.bytes.assign(std::size_t{2304} * 512, 7);
    EXPECT_TRUE(renderer::unpad_live_frame(frame));
    frame.bytes.resize(std::size_t{2304} * 511);
    EXPECT_FALSE(renderer::unpad_live_frame(frame)) << "a shorter readback";
    frame.padded_bytes_per_row = 1024;
    frame.bytes.assign(std::size_t{1024} * 512, 7);
    EXPECT_FALSE(renderer::unpad_live_frame(frame)) << "rows narrower than the live size";
}

}  // namespace
