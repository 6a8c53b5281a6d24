/*
 * Maps large blocks with mmap and unmaps them on a background thread. release_large puts a block
 * on a mutex-guarded queue, a condition variable wakes the thread, and the thread unmaps one block
 * after another outside the lock, so queueing never waits for an munmap. When the queue refuses a
 * block, the caller unmaps it itself.
 */
#include "lab_genesis/handed_off.h"

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lab_genesis {

namespace {

class Releaser {
public:
    Releaser() : pid_(::getpid()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    // At the program's end (or the library's unloading) what is queued is
    // given back before the thread is joined: its code must not outlive it.
    ~Releaser() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    bool queue(void* memory, std::size_t bytes) {
        // A forked child has the mapping but not the thread.
        if (!thread_.joinable() || ::getpid() != pid_) return false;
        try {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            blocks_.emplace_back(memory, bytes);
        } catch (const std::bad_alloc&) {
            // No memory for the queue entry: false makes release_large, which is noexcept, unmap
            // the block in place.
            return false;
        }
        wake_.notify_one();
        return true;
    }

    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return blocks_.size() + (releasing_ ? 1 : 0);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            // The wait ends on stopping_ or on a block, so an empty queue here means stopping;
            // blocks queued before the stop are still unmapped first.
            if (blocks_.empty()) return;
            const auto [memory, bytes] = blocks_.front();
            blocks_.pop_front();
            // Set under the same lock as the pop, so pending() still counts the block while it is
            // being unmapped.
            releasing_ = true;
            lock.unlock();
            ::munmap(memory, bytes);
            lock.lock();
            releasing_ = false;
        }
    }

    const pid_t pid_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<void*, std::size_t>> blocks_;
    bool releasing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

Releaser& releaser() {
    static Releaser r;
    return r;
}

}  // namespace

void* map_large(std::size_t bytes) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return memory;
}

void release_large(void* memory, std::size_t bytes) noexcept {
    if (!releaser().queue(memory, bytes)) ::munmap(memory, bytes);
}

std::size_t large_blocks_pending() { return releaser().pending(); }

}  // namespace lab_genesis
