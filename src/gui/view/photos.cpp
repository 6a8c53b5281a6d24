/*
 * Renders, encodes and writes photos, and runs such work as jobs on a single thread that exists
 * only while there are some. A rendered photo goes from readback through removal of row padding to
 * the PNG writer, or falls back to the live frame. The waiting jobs, the running flag and the
 * closing flag change under one mutex, which is released while a job runs. Failures end as reports
 * in the mailboxes.
 */
#include "gui/view/photos.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <system_error>

#include "gui/state/worker_failure.h"
#include "paths/paths.h"
#include "video/capture_names.h"
#include "video/image.h"

namespace gui {

void snapshot_failed(Mailboxes& boxes, std::string_view why) {
    report_failure(boxes, "Snapshot failed: " + std::string(why));
}

void write_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t src, std::uint32_t dst, Mailboxes& boxes) {
    std::uint32_t side = src;
    // A larger source keeps its own side: 1024 asked for at 512 is written at 1024, while 512
    // asked for at 1024 is scaled up.
    if (src < dst) {
        image = video::upscale_bilinear(image, src, dst);
        side = dst;
    }
    const auto snapshots = paths::product("Snapshots");
    if (!snapshots) {
        snapshot_failed(boxes, "no user folder available");
        return;
    }
    auto path = video::claim_photo(*snapshots, video::unix_seconds());
    if (!path) {
        snapshot_failed(boxes, path.error());
        return;
    }
    if (auto written = video::write_png(*path, image, side); !written) {
        // Whatever the failed write left under the claimed name is removed. The error code keeps a
        // failed removal from throwing, so the write's own error is still reported.
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        snapshot_failed(boxes, written.error());
        return;
    }
    std::fprintf(stdout, "Snapshot salvato: %s\n", path->c_str());
    std::fflush(stdout);
}

void render_photo(renderer::GpuRenderer& renderer, const PhotoRequest& request, Mailboxes& boxes,
                  const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_acquire); };
    const std::uint32_t n = request.photo_size;
    std::optional<renderer::ReadbackFrame> frame;
    if (request.inputs) {
        const renderer::LivePost& post = *request.inputs;
        // Points of an unexpected length are replaced by a full buffer of zeros. `inputs` only
        // views this vector, so it must live until the render call returns.
        const std::vector<float> zeros(post.points.size() == renderer::LIVE_POINT_FLOATS ? 0
                                                                                         : renderer::LIVE_POINT_FLOATS);
        renderer::FrameInputs inputs;
        inputs.points = zeros.empty() ? std::span<const float>(post.points) : std::span<const float>(zeros);
        inputs.view_projection = post.view_projection;
        inputs.world = post.world;
        inputs.count = post.count;
        inputs.uniforms = &post.uniforms;
        inputs.settings = &post.settings;
        frame = renderer.render_photo_at(n, request.frames, request.sim_state ? &*request.sim_state : nullptr,
                                         inputs, stop);
    }
    // Tested before the frame is looked at, so that a stopped rendering is reported as dropped and
    // not replaced by the live frame.
    if (stopped()) {
        snapshot_failed(boxes, PHOTO_DROPPED_AT_CLOSE);
        return;
    }
    // With n = 1000 a row holds 4000 bytes. If the readback pads rows to 4096, row 1 is read from
    // byte 4096 and stored at byte 4000.
    const std::size_t row = std::size_t{n} * 4;
    if (!frame || frame->padded_bytes_per_row < row || frame->bytes.size() < std::size_t{frame->padded_bytes_per_row} * n) {
        if (request.live) write_snapshot_png(*request.live, renderer::LIVE_SIZE, n, boxes);
        return;
    }
    std::vector<std::uint8_t> tight(row * n);
    for (std::uint32_t y = 0; y < n; ++y) {
        std::memcpy(tight.data() + row * y, frame->bytes.data() + std::size_t{frame->padded_bytes_per_row} * y, row);
    }
    frame.reset();  // the padded copy goes before the PNG is encoded
    write_snapshot_png(std::move(tight), n, n, boxes);
}

PhotoQueue::~PhotoQueue() {
    std::deque<std::function<void()>> dropped;
    {
        // The lock covers only the flag and the swap: `run()` needs the same mutex to leave its
        // loop, so holding it through the join would deadlock.
        std::lock_guard lock(mutex_);
        closing_.store(true, std::memory_order_release);
        dropped.swap(jobs_);
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) snapshot_failed(*boxes_, PHOTO_DROPPED_AT_CLOSE);
    dropped.clear();
    // The thread leaves once the running job returns: nothing waits behind it.
    if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> PhotoQueue::push(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (closing_.load(std::memory_order_relaxed)) return std::unexpected(std::string(PHOTO_DROPPED_AT_CLOSE));
    // The running job has already left `jobs_`, so one running and three waiting are accepted and
    // a further one is refused.
    if (jobs_.size() >= MAX_WAITING) return std::unexpected(std::string(PHOTO_QUEUE_FULL));
    jobs_.push_back(std::move(job));
    // `run()` clears `running_` only under this mutex and with no jobs left, so a thread still
    // marked as running is bound to find the new job.
    if (running_) return {};
    // The previous thread has left its loop; joining it is immediate.
    if (thread_.joinable()) thread_.join();
    // The new thread blocks on the mutex held here until `running_` is set, so it cannot clear the
    // flag first.
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // With no thread running the queue was empty before this push, so the job removed is the
        // one just added.
        jobs_.pop_back();
        return std::unexpected(std::string("no thread for the photo"));
    }
    running_ = true;
    return {};
}

void PhotoQueue::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !running_; });
}

void PhotoQueue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                // Cleared under the same lock as the empty test, so no push can slip between them
                // and leave a job without a thread.
                running_ = false;
                idle_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A size the machine cannot hold, or a library that throws, costs
        // this photo only, never the process.
        try {
            job();
        } catch (const std::bad_alloc&) {
            snapshot_failed(*boxes_, PHOTO_OUT_OF_MEMORY);
        } catch (const std::exception& e) {
            snapshot_failed(*boxes_, e.what());
        }
        job = nullptr;
    }
}

}  // namespace gui
