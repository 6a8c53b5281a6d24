// SNAPSHOT's photos: written one at a time, in click order, on a thread of
// the instance's own, so the editor never waits for rendering or encoding.
// Photos above the live size are rendered again at full size by a private
// renderer from the state captured at the click.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gui/state/mailboxes.h"
#include "gui/view/view_state.h"
#include "renderer/gpu_renderer.h"

namespace gui {

// A photo that is not written: a "Snapshot failed: " line and the toast.
void snapshot_failed(Mailboxes& boxes, std::string_view why);

// On the calling thread: the image of side `src`, scaled up to `dst` when
// smaller (never down), written as "tesselune_{s}.png" in the Snapshots
// folder at the first free second; one line on standard output, or a
// failure reported through `boxes`.
void write_snapshot_png(std::vector<std::uint8_t> image, std::uint32_t src, std::uint32_t dst, Mailboxes& boxes);

// On the calling thread: renders the request with `renderer` (a fresh one,
// used by nothing else) and writes it; the live frame scaled up when the
// rendering fails. Once `stop` is set the photo is dropped between frames,
// with a "Snapshot failed" report.
void render_photo(renderer::GpuRenderer& renderer, const PhotoRequest& request, Mailboxes& boxes,
                  const std::atomic<bool>* stop = nullptr);

// Runs jobs one after the other on one thread, started when a job arrives
// and ending when none is left. Few wait: a plate photo holds its captured
// simulation (about 16 MB) until it runs. A job that throws is reported
// through the editor's mailboxes and the next one runs.
class PhotoQueue {
public:
    // Jobs waiting behind the running one; more are refused.
    static constexpr std::size_t MAX_WAITING = 3;

    explicit PhotoQueue(std::shared_ptr<Mailboxes> boxes) : boxes_(std::move(boxes)) {}
    // Drops the waiting jobs, one "Snapshot failed" report each, tells the
    // running one to stop (`closing`) and joins the thread.
    ~PhotoQueue();
    PhotoQueue(const PhotoQueue&) = delete;
    PhotoQueue& operator=(const PhotoQueue&) = delete;

    // Why the job was refused (the queue is full, or the system refuses the
    // thread), for a "Snapshot failed: " line.
    std::expected<void, std::string> push(std::function<void()> job);
    // Set when the queue closes: a long job stops at its next step.
    const std::atomic<bool>& closing() const { return closing_; }
    // Tests: waits until every job has run.
    void wait_idle();

private:
    void run();

    std::shared_ptr<Mailboxes> boxes_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

// The "Snapshot failed" reasons of a photo that is never written.
inline constexpr std::string_view PHOTO_DROPPED_AT_CLOSE = "the editor closed before the photo was written";
inline constexpr std::string_view PHOTO_QUEUE_FULL = "too many photos are waiting";
inline constexpr std::string_view PHOTO_OUT_OF_MEMORY = "not enough memory for the photo";

}  // namespace gui
