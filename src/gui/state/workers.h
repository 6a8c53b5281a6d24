// The worker threads of one plug-in instance (preset apply, the load dialog,
// dropped WAV imports, thumbnails). They are joined before the instance
// goes, so none outlives what it reports to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace gui {

class Workers {
public:
    Workers() = default;
    ~Workers() { join_all(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs `job` on a new thread. False (and the job not run) when the
    // system refuses the thread; the editor goes on either way.
    bool start(std::function<void()> job);
    // Joins the threads that have finished.
    void reap();
    // Waits for every thread.
    void join_all();
    // Threads started and not yet joined.
    std::size_t running() const;
    // Jobs that have ended so far: a change tells the window that results
    // may wait in the mailboxes.
    std::uint64_t finished() const { return finished_->load(std::memory_order_acquire); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::list<Worker> workers_;
    std::shared_ptr<std::atomic<std::uint64_t>> finished_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace gui
