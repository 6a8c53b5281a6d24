// The instance's live renderer: a `GpuRenderer` driven by a thread of its
// own, so the editor never waits for the GPU. The view panel posts each
// pass's inputs (the newest replaces one not yet started) and takes the
// newest finished frame; the lock is held only for those hand-overs, never
// across GPU work. The thread starts with the first post, sleeps while
// nothing is posted, and is joined with the instance: its GPU context is
// current only on it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "renderer/gpu_renderer.h"

namespace renderer {

inline constexpr std::uint32_t LIVE_SIZE = 512;
inline constexpr std::size_t LIVE_FRAME_BYTES = std::size_t{LIVE_SIZE} * LIVE_SIZE * 4;
inline constexpr std::size_t LIVE_POINT_FLOATS = 4096 * 3;

// One pass's inputs, owned by the post.
struct LivePost {
    // The GUI input time of the pass that built these inputs, and where a
    // running take's clock stood then (negative without a take): a picture
    // arrives a pass or more later and is placed at this time, not its own.
    double time_s = 0.0;
    double take_s = -1.0;
    // The data block's note_change_frame, loaded before these inputs were
    // read: where in a take the latest note they include began or ended.
    std::uint64_t note_change_frame = 0;
    std::vector<float> points;  // LIVE_POINT_FLOATS, or empty for 4096 zero points
    std::array<float, 16> view_projection{};
    std::uint8_t world = 0;
    std::uint32_t count = 0;
    cymatics::FieldUniforms uniforms{};
    params::VisualSettings settings{};
    // Scatter fresh sand before this frame.
    bool scatter = false;
    // Capture the simulation after this frame (a photo above the live size).
    bool capture_state = false;
};

// A finished frame: the unpadded 512 x 512 RGBA picture and what produced it.
struct LiveFrame {
    std::uint64_t post_id = 0;  // the post it was rendered for, from 1
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::shared_ptr<const LivePost> inputs;
    // Set when the post asked for a capture; the state is none when the
    // capture failed or the world has no simulation.
    bool capture_done = false;
    std::optional<SimState> sim_state;
};

// What the thread publishes of its GPU, for the export page and the tests.
struct LiveFacts {
    bool has_state = false;
    bool gpu_disabled = false;
    std::string failure;  // why the renderer could not start; empty while it runs
    AdapterSummary adapter;
    std::uint32_t recovery_count = 0;
    std::uint64_t frames_rendered = 0;  // render_frame calls made
    std::uint64_t frames_delivered = 0;
};

// Strips the row padding of a live-size readback; none for a short one.
std::optional<std::vector<std::uint8_t>> unpad_live_frame(const ReadbackFrame& frame);

class LiveRenderer {
public:
    // The real renderer: OpenGL through EGL, the steady clock.
    LiveRenderer();
    // Tests: any state factory and clock.
    LiveRenderer(GpuStateFactory factory, Clock clock);
    // Waits for the frame in progress, if any, and renders no further one.
    ~LiveRenderer();
    LiveRenderer(const LiveRenderer&) = delete;
    LiveRenderer& operator=(const LiveRenderer&) = delete;

    // Hands the thread the inputs of a frame; returns the post's id.
    std::uint64_t post(LivePost post);
    // The newest finished frame not taken yet.
    std::optional<LiveFrame> take_frame();
    // A post is waiting or being rendered.
    bool busy() const;
    bool started() const;
    LiveFacts facts() const;
    // Tests: waits until nothing is waiting or being rendered.
    bool wait_idle(std::chrono::milliseconds timeout) const;

private:
    void run();

    GpuRenderer renderer_;  // the thread's alone once it runs
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<LivePost> posted_;
    std::uint64_t next_post_id_ = 0;
    std::uint64_t posted_id_ = 0;
    std::optional<LiveFrame> finished_;
    LiveFacts facts_;
    bool rendering_ = false;
    bool stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace renderer
