// The instance's worker threads.
#include "gui/state/workers.h"

#include <system_error>
#include <utility>

namespace gui {

bool Workers::start(std::function<void()> job) {
    // Joins ended threads first, so they do not pile up between starts.
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([job = std::move(job), done, finished = finished_] {
            job();
            // Counted before `done` is set, so a thread that `reap` collects is already in the
            // count. Both objects are shared with the thread, which therefore does not touch
            // `this` for them.
            finished->fetch_add(1, std::memory_order_release);
            done->store(true, std::memory_order_release);
        });
        std::lock_guard lock(mutex_);
        workers_.push_back(Worker{std::move(thread), std::move(done)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void Workers::reap() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load(std::memory_order_acquire)) {
                // `it++` steps on before the node leaves the list, so the loop goes on in
                // `workers_`.
                finished.splice(finished.end(), workers_, it++);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock, so waiting does not hold up `start` or `running`.
    for (Worker& w : finished) w.thread.join();
}

void Workers::join_all() {
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
    }
    for (Worker& w : all) w.thread.join();
}

std::size_t Workers::running() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

}  // namespace gui
