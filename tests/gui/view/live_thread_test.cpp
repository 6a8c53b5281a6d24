// The live renderer's thread against a GPU state the test holds: posts
// never wait for the GPU, the newest post wins, nothing renders without a
// post, and ending the instance waits only for the frame in progress.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "gui/presets/preset_actions.h"
#include "gui/presets/save_window.h"
#include "gui/shell/frame_rig.h"
#include "gui/view/fake_gpu.h"
#include "gui/view/view_panel.h"
#include "paths/paths.h"
#include "preset/load.h"
#include "renderer/live_thread.h"

namespace {

using namespace std::chrono_literals;
using view_test::FakeGpu;

// What a loaded machine under ThreadSanitizer meets; a wait that holds ends at once.
constexpr auto PATIENCE = 60s;

// Posts built here differ in their world alone, so a test tells two of them apart by
// `inputs->world` or by the id that `post` returns.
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
    // Read without the mutex: no render thread has started yet, so nothing else can touch the
    // counter.
    EXPECT_EQ(gpu->states_made, 0) << "no GPU state before the panel posts";

    const std::uint64_t id = live->post(post_of(0));
    ASSERT_TRUE(live->wait_idle(PATIENCE));
    const auto frame = live->take_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->post_id, id);
    ASSERT_EQ(frame->pixels->size(), renderer::LIVE_FRAME_BYTES);
    // The fake numbers submitted frames from 1 and fills every pixel byte with that number, so the
    // first picture is all ones. Byte 2047 ends the first row of 512 pixels of 4 bytes and byte
    // 2048 starts the second; a padding byte left between them would read 0xEE, not 1.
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
    // Set before the first post, so the first frame is certain to stop in `begin_frame`.
    gpu->hold = true;
    auto live = view_test::fake_live_renderer(gpu);
    live->post(post_of(0));
    // The first post must already be in its frame before more are posted. Were it still waiting, a
    // newer post could replace it and only one frame would begin instead of two.
    ASSERT_TRUE(gpu->wait_blocked());

    // The editor goes on while the GPU is stuck: the posts return while
    // the frame is still held (were one to wait for it, it never would).
    auto posted = std::async(std::launch::async, [&live] {
        live->post(post_of(1));
        live->post(post_of(0));
        return live->post(post_of(1));
    });
    const bool returned = posted.wait_for(PATIENCE) == std::future_status::ready;
    // The release comes before the assertion because a failed ASSERT leaves the test at once, and
    // the destructor of a future from `std::async` waits for its task. A post stuck behind the
    // held frame would then hang the test instead of failing it.
    if (!returned) gpu->release();
    ASSERT_TRUE(returned) << "a post waited for the frame in progress";
    const std::uint64_t newest = posted.get();
    EXPECT_TRUE(live->busy());
    EXPECT_FALSE(live->take_frame()) << "no picture yet";

    gpu->release();
    ASSERT_TRUE(live->wait_idle(PATIENCE));
    // Four posts give two frames: the held one with world 0, then the last of worlds 1, 0, 1. The
    // first and last of those three share world 1, so it is the id below that proves which one was
    // drawn.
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

    // The renderer is destroyed on another thread, so that this one stays free to see it block and
    // then to release the frame.
    auto ended = std::async(std::launch::async, [&live] { live.reset(); });
    // An EXPECT, so that the release below still runs when this check fails.
    EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout) << "the frame in progress is waited for";
    gpu->release();
    EXPECT_EQ(ended.wait_for(PATIENCE), std::future_status::ready);
    // `begin_frame` counts a frame on entry, before it waits, so the held frame makes 1 and
    // rendering the second post would make 2.
    EXPECT_EQ(gpu->begun(), 1) << "the waiting post is never rendered";
}

TEST(LiveThread, ARendererThatNeverDeliversLeavesTheThreadIdle) {
    auto gpu = std::make_shared<FakeGpu>();
    gpu->delivers = false;
    auto live = view_test::fake_live_renderer(gpu);
    live->post(post_of(0));
    // With `delivers` off, `poll` returns before it sets any outcome and the map stays unfinished.
    // Becoming idle therefore does not promise a picture, and the thread has to give up on the map
    // by itself.
    ASSERT_TRUE(live->wait_idle(PATIENCE));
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
    ASSERT_TRUE(live->wait_idle(PATIENCE));
    const auto frame = live->take_frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->capture_done);
    // The fake returns empty buffers, so this shows that a capture travelled with the frame and
    // says nothing of its contents.
    EXPECT_TRUE(frame->sim_state.has_value());
}

TEST(LiveThread, UnpaddingNeedsWholeRows) {
    renderer::ReadbackFrame frame;
    frame.padded_bytes_per_row = 2048 + 256;
    frame.bytes.assign(std::size_t{2304} * 512, 7);
    EXPECT_TRUE(renderer::unpad_live_frame(frame));
    // One row of 2304 bytes is missing, while the stride is still valid.
    frame.bytes.resize(std::size_t{2304} * 511);
    EXPECT_FALSE(renderer::unpad_live_frame(frame)) << "a shorter readback";
    frame.padded_bytes_per_row = 1024;
    // The byte count matches 512 rows of this stride, so only the width can be refused: 1024 bytes
    // cannot hold a row of 2048.
    frame.bytes.assign(std::size_t{1024} * 512, 7);
    EXPECT_FALSE(renderer::unpad_live_frame(frame)) << "rows narrower than the live size";
}

// Whole editor passes while the GPU holds a frame: the editor keeps
// drawing with the last picture; with a renderer that never delivers, a
// preset saved as new is still the one Ctrl+S writes.
struct FramePasses {
    gui_test::FrameRig rig;
    std::shared_ptr<FakeGpu> gpu = std::make_shared<FakeGpu>();

    explicit FramePasses(bool delivers) {
        gpu->delivers = delivers;
        // The fake has to be in place before the first pass, which may already post to the
        // renderer.
        rig.shared.renderer = view_test::fake_live_renderer(gpu);
        rig.state->prefs.first_run_done = true;
        rig.state->tour_mode = 2;
    }
    // Runs before the members are destroyed, so the rig lets go of the renderer while the rest of
    // it is still whole. A frame still held at this point would block here if this is the last
    // owner.
    ~FramePasses() { rig.shared.renderer.reset(); }
    // The input is taken by value because each pass overwrites its time and screen size; callers
    // supply only events such as keys.
    void pass(gui::RawInput input = {}) {
        rig.time += 1.0 / 60.0;
        input.time_s = rig.time;
        input.screen_size_points = {1180.0f, 760.0f};
        rig.context.run(input, [&](gui::Context& c) { gui::render(c, rig.setter, *rig.state, rig.shared); });
    }
};

TEST(LiveThreadInTheEditor, PassesGoOnWhileTheGpuHoldsAFrame) {
    FramePasses f(true);
    f.pass();
    // The first pass posts, the thread finishes that frame, and the second pass takes it. Without
    // this wait the second pass could find no picture.
    ASSERT_TRUE(f.rig.shared.renderer->wait_idle(PATIENCE));
    f.pass();
    gui::ViewPanelState& view = gui::view_panel_state(*f.rig.state);
    ASSERT_GT(view.shown_post, 0u);

    {
        // The render thread exists by now and reads `hold` under this mutex. No notify is needed,
        // since setting it wakes no waiter.
        std::lock_guard lock(f.gpu->mutex);
        f.gpu->hold = true;
    }
    // A sounding partial gives the panel something new to post, so a frame reaches the hold.
    f.rig.shared.gpu_data->partials[0].store(audio::dsp::pack_partial({220.0f, 0.5f}));
    f.pass();
    ASSERT_TRUE(f.gpu->wait_blocked());
    f.pass();  // takes a picture finished before the hold
    const auto shown = view.shown_pixels;
    const std::uint64_t drawn = f.rig.state->passes_drawn;
    // Were a pass to wait for the held frame, it would never end.
    auto passes = std::async(std::launch::async, [&f] {
        for (int i = 0; i < 10; ++i) f.pass();
    });
    const bool went_on = passes.wait_for(PATIENCE) == std::future_status::ready;
    if (!went_on) f.gpu->release();
    ASSERT_TRUE(went_on) << "a pass waited for the frame in progress";
    // The ten passes change the editor's state on another thread, so it is read again only once
    // their future is ready.
    EXPECT_EQ(f.rig.state->passes_drawn, drawn + 10) << "passes go on";
    EXPECT_EQ(view.shown_pixels, shown) << "with the last picture";
    EXPECT_TRUE(f.rig.state->view_texture);
    f.gpu->release();
    ASSERT_TRUE(f.rig.shared.renderer->wait_idle(PATIENCE));
    f.pass();
    EXPECT_NE(view.shown_pixels, shown) << "the next picture shows once it is there";
}

TEST(LiveThreadInTheEditor, WithoutPicturesASaveAsStillBecomesTheQuickSaveTarget) {
    FramePasses f(false);
    f.rig.state->prefs.preset_thumbnails = true;
    f.pass();
    const auto presets = paths::product("Presets");
    ASSERT_TRUE(presets);
    f.rig.state->save_name = "B";
    const auto payload = gui::prepare_save(*f.rig.state, f.rig.params(), *presets);
    ASSERT_TRUE(payload);
    // The write gets the mailboxes and not the GUI state, so the state learns of the new file in
    // the pass that follows.
    ASSERT_TRUE(gui::write_saved_preset(*payload, *f.rig.state->mailboxes));
    f.pass();
    const std::filesystem::path b = *presets / "B.tsl2";
    ASSERT_TRUE(f.rig.state->loaded_preset);
    EXPECT_EQ(f.rig.state->loaded_preset->first, b);
    // No picture ever arrives here, so the thumbnail stays pending; the loaded preset checked
    // above must not depend on it.
    EXPECT_TRUE(gui::view_panel_state(*f.rig.state).thumb_pending) << "the thumbnail waits for a picture";

    // 0.125 is exact in binary, so the gain read back from the file can be compared for equality.
    f.rig.state->modify_h(0, gui::OscParam::Gain{0.125f}, *f.rig.shared.ring, false, false, f.rig.setter,
                          f.rig.params().osc);
    f.pass();
    f.pass(gui_test::key_input(gui::Key::S, true, {.ctrl = true, .command = true}));
    f.pass(gui_test::key_input(gui::Key::S, false, {}));
    // The quick save runs on a worker. Joining makes sure the file is written before it is loaded,
    // and the next pass lets the editor take in the result and clear its modified mark.
    f.rig.state->workers.join_all();
    f.pass();
    const auto loaded = preset::load(b);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->engine.quick[0].gain, 0.125f);
    EXPECT_FALSE(f.rig.state->preset_modified);
}

}  // namespace
