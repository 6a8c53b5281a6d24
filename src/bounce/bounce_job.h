// An offline bounce of a take: the shared handle the editor watches (progress,
// estimate, outcome, cancel) and the thread that renders it. The threads are
// owned by a BounceThreads of the instance, which cancels and joins them
// before the instance goes; dropping a job neither stops nor waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bounce/run_bounce.h"

namespace bounce {

inline constexpr std::uint32_t ETA_UNKNOWN = 4294967295u;

struct BounceState {
    enum class Kind : std::uint8_t { Running, Done, Failed, Cancelled };
    Kind kind = Kind::Running;
    std::filesystem::path path;  // Done
    std::string error;           // Failed
};

// What the bounce thread and the editor share; each field is one atomic or
// the outcome behind its mutex.
struct BounceShared {
    explicit BounceShared(std::uint32_t size) : actual_size(size) {}
    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> progress{0};      // thousandths
    std::atomic<std::uint32_t> eta_secs{ETA_UNKNOWN};
    std::atomic<std::uint32_t> actual_size;
    std::atomic<std::uint32_t> pace_milli{0};
    mutable std::mutex state_mutex;
    BounceState state;

    BounceState read_state() const {
        std::lock_guard lock(state_mutex);
        return state;
    }
    void set_state(BounceState next) {
        std::lock_guard lock(state_mutex);
        state = std::move(next);
    }
};

struct BounceJob {
    std::shared_ptr<BounceShared> shared;
    std::uint32_t size = 0;  // as requested
    std::uint32_t fps = 0;

    BounceState state() const { return shared->read_state(); }
};

// The instance's bounce threads. Ending it cancels every bounce still
// running and waits for them (a cancelled bounce stops at its next frame).
class BounceThreads {
public:
    BounceThreads() = default;
    ~BounceThreads();
    BounceThreads(const BounceThreads&) = delete;
    BounceThreads& operator=(const BounceThreads&) = delete;

    // False when the system refuses the thread.
    bool start(std::shared_ptr<BounceShared> shared, std::function<void()> body);
    // Joins the threads that have ended.
    void reap();
    std::size_t running() const;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<BounceShared> shared;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_;
};

// Starts a bounce of `take_folder` on a thread of `threads`. When the thread
// cannot be started the job is born Failed. `seams` lets tests replace the
// GPU, the writer and the file opener.
BounceJob start_bounce(BounceThreads& threads, std::filesystem::path take_folder, std::uint32_t size,
                       std::uint32_t fps, bool fresh_grain, double quality, BounceSeams seams = {});

// The thread's body after run_bounce: the line it prints, the reveal and the
// outcome it records.
void record_outcome(BounceShared& shared, const std::expected<std::filesystem::path, std::string>& result,
                    const std::function<void(std::filesystem::path)>& reveal);

}  // namespace bounce
