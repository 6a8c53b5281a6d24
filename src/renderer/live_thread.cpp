/*
 * Runs the renderer on a worker thread and passes data through two single places, posted_ going in
 * and finished_ coming out. post() replaces whatever still waits and wakes run(), which takes the
 * post, renders it without the lock, and publishes facts and picture together. take_frame()
 * empties finished_, and a newer picture overwrites one that was not taken. mutex_ guards the
 * shared members but not renderer_, so other threads learn about the renderer from the copy in
 * facts_.
 */
#include "renderer/live_thread.h"

#include <cstdio>
#include <cstring>
#include <system_error>

namespace renderer {

std::optional<std::vector<std::uint8_t>> unpad_live_frame(const ReadbackFrame& frame) {
    const std::size_t row = std::size_t{LIVE_SIZE} * 4;
    const std::size_t stride = frame.padded_bytes_per_row;
    // The last row may come without its padding, so the least length is 511 strides plus one bare
    // row of 2048 bytes.
    if (stride < row || frame.bytes.size() < stride * (LIVE_SIZE - 1) + row) return std::nullopt;
    std::vector<std::uint8_t> out(LIVE_FRAME_BYTES);
    for (std::size_t y = 0; y < LIVE_SIZE; ++y) std::memcpy(out.data() + y * row, frame.bytes.data() + y * stride, row);
    return out;
}

LiveRenderer::LiveRenderer() {
    // On its own thread a frame may wait for its picture: the editor never does.
    renderer_.wait_for_readback = true;
}

LiveRenderer::LiveRenderer(GpuStateFactory factory, Clock clock) : renderer_(std::move(factory), std::move(clock)) {
    renderer_.wait_for_readback = true;
}

LiveRenderer::~LiveRenderer() {
    {
        // stop_ is set under the lock so that run() cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
        posted_.reset();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t LiveRenderer::post(LivePost post) {
    std::unique_lock lock(mutex_);
    const std::uint64_t id = ++next_post_id_;
    posted_ = std::move(post);
    posted_id_ = id;
    if (!started_ && !stop_) {
        // Set before the thread is created, so that creation is attempted once at most.
        started_ = true;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            // Without its thread the panel shows its background only.
            std::fprintf(stderr, "Live renderer thread failed: %s\n", e.what());
            posted_.reset();
        }
    }
    lock.unlock();
    changed_.notify_all();
    return id;
}

std::optional<LiveFrame> LiveRenderer::take_frame() {
    std::lock_guard lock(mutex_);
    std::optional<LiveFrame> out = std::move(finished_);
    // Moving out of an optional leaves it engaged; without the reset the next call would return an
    // emptied frame.
    finished_.reset();
    return out;
}

bool LiveRenderer::busy() const {
    std::lock_guard lock(mutex_);
    return posted_.has_value() || rendering_;
}

bool LiveRenderer::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

LiveFacts LiveRenderer::facts() const {
    std::lock_guard lock(mutex_);
    return facts_;
}

bool LiveRenderer::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !posted_ && !rendering_; });
}

void LiveRenderer::run() {
    const std::vector<float> zeros(LIVE_POINT_FLOATS, 0.0f);
    for (;;) {
        std::uint64_t id = 0;
        std::shared_ptr<LivePost> post;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || posted_.has_value(); });
            if (stop_) return;
            // The post is shared because the finished frame keeps it as its inputs, and the spans
            // and pointers in FrameInputs refer to it while rendering.
            post = std::make_shared<LivePost>(std::move(*posted_));
            posted_.reset();
            id = posted_id_;
            // Set under the same lock that clears posted_, so busy() and wait_idle() see no idle
            // gap between the two.
            rendering_ = true;
        }

        renderer_.ensure_initialized_at(LIVE_SIZE);
        if (post->scatter) renderer_.grains_seeded = false;
        FrameInputs inputs;
        // A point list of any other length is replaced by zeros, so the renderer gets the full
        // 4096 triples either way.
        inputs.points = post->points.size() == LIVE_POINT_FLOATS ? std::span<const float>(post->points)
                                                                 : std::span<const float>(zeros);
        inputs.view_projection = post->view_projection;
        inputs.world = post->world;
        inputs.count = post->count;
        inputs.uniforms = &post->uniforms;
        inputs.settings = &post->settings;
        const std::optional<ReadbackFrame> frame = renderer_.render_frame(inputs);
        std::optional<SimState> sim;
        // The capture has to come before the next frame is rendered, which would move the
        // simulation on.
        if (post->capture_state && post->world == 0) sim = renderer_.capture_sim_state();
        std::optional<std::vector<std::uint8_t>> pixels;
        if (frame) pixels = unpad_live_frame(*frame);

        LiveFacts facts;
        facts.has_state = renderer_.has_state();
        facts.gpu_disabled = renderer_.gpu_disabled();
        if (!facts.has_state) facts.failure = renderer_.init_failure();
        if (const GpuState* s = renderer_.state()) facts.adapter = s->adapter();
        facts.recovery_count = renderer_.recovery_count();
        {
            std::lock_guard lock(mutex_);
            // The running totals carry over from the previous facts, and so does the adapter while
            // there is no GPU state.
            facts.frames_rendered = facts_.frames_rendered + 1;
            facts.frames_delivered = facts_.frames_delivered + (pixels ? 1 : 0);
            if (!facts.has_state) facts.adapter = facts_.adapter;
            facts_ = std::move(facts);
            if (pixels) {
                LiveFrame out;
                out.post_id = id;
                out.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(*pixels));
                out.capture_done = post->capture_state;
                out.sim_state = std::move(sim);
                // This hands the post away, so capture_state has to be read before it.
                out.inputs = std::move(post);
                finished_ = std::move(out);
            }
            // Cleared under the lock that stored the frame, so whoever sees the renderer idle can
            // already take the picture.
            rendering_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace renderer
