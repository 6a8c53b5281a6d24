// SNAPSHOT's photos: written one at a time, in click order, on a thread of
// the instance's own, so the editor never waits for rendering or encoding.
// Photos above the live size are rendered again at full size by a private
// renderer from the state captured at the click.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/view/view_state.h"
#include "renderer/gpu_renderer.h"

namespace gui {

// On the calling thread: the image of side `src`, scaled up to `dst` when
// smaller (never down), written as "tesselune_{s}.png" in the Snapshots
// folder at the first free second; one line on standard output or error.
void write_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t src, std::uint32_t dst);

// On the calling thread: renders the request with `renderer` (a fresh one,
// used by nothing else) and writes it; the live frame scaled up when the
// rendering fails.
void render_photo(renderer::GpuRenderer& renderer, const PhotoRequest& request);

// Runs jobs one after the other on one thread, started when a job arrives
// and ending when none is left; the destructor waits for the last job.
class PhotoQueue {
public:
    PhotoQueue() = default;
    ~PhotoQueue();
    PhotoQueue(const PhotoQueue&) = delete;
    PhotoQueue& operator=(const PhotoQueue&) = delete;

    // False when the system refuses the thread (the job is dropped).
    bool push(std::function<void()> job);
    // Tests: waits until every job has run.
    void wait_idle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace gui
