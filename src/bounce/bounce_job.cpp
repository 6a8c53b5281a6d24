/*
 * Runs each bounce on a thread of its own and records how it ended in a BounceShared held by both
 * the thread and the job. start_bounce first joins threads that have ended, then starts one whose
 * body calls run_bounce and passes the result to record_outcome. A done flag per thread tells reap
 * which ones it can join without waiting for a render. The mutex guards the list of entries and is
 * not held during joins.
 */
#include "bounce/bounce_job.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "paths/paths.h"

namespace bounce {

BounceThreads::~BounceThreads() {
    std::list<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    // Every bounce is told to cancel before the first join, so they wind down together rather than
    // one after another.
    for (Entry& e : entries) e.shared->cancel.store(true);
    for (Entry& e : entries) {
        if (e.thread.joinable()) e.thread.join();
    }
}

bool BounceThreads::start(std::shared_ptr<BounceShared> shared, std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    try {
        std::thread thread([body = std::move(body), done] {
            body();
            // Set last, after the body has returned. The release pairs with the acquire in reap,
            // which then waits only for the thread to exit.
            done->store(true, std::memory_order_release);
        });
        entries_.push_back({std::move(thread), std::move(shared), std::move(done)});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void BounceThreads::reap() {
    std::list<Entry> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // Taken before the splice, which moves this node into `ended`; its own successor would
            // then be in the wrong list.
            auto next = std::next(it);
            if (it->done->load(std::memory_order_acquire)) ended.splice(ended.end(), entries_, it);
            it = next;
        }
    }
    for (Entry& e : ended) e.thread.join();
}

// Counts entries not yet joined, so a finished bounce is included until the next reap.
std::size_t BounceThreads::running() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void record_outcome(BounceShared& shared, const std::expected<std::filesystem::path, std::string>& result,
                    const std::function<void(std::filesystem::path)>& reveal) {
    if (result) {
        std::printf("BOUNCE salvato: %s\n", result->c_str());
        std::fflush(stdout);
        // Reveal comes before the state changes, so whoever reads Done knows the reveal call has
        // returned.
        reveal(*result);
        shared.set_state({BounceState::Kind::Done, *result, {}});
    } else if (result.error() == CANCELLED) {
        shared.set_state({BounceState::Kind::Cancelled, {}, {}});
    } else {
        std::fprintf(stderr, "BOUNCE fallito: %s\n", result.error().c_str());
        shared.set_state({BounceState::Kind::Failed, {}, result.error()});
    }
}

BounceJob start_bounce(BounceThreads& threads, std::filesystem::path take_folder, std::uint32_t size,
                       std::uint32_t fps, bool fresh_grain, double quality, BounceSeams seams) {
    BounceJob job{std::make_shared<BounceShared>(size), size, fps};
    threads.reap();
    // The body outlives this call, so it captures everything by value and shares ownership of the
    // BounceShared.
    const bool started = threads.start(job.shared, [shared = job.shared, take_folder = std::move(take_folder), size,
                                                    fps, fresh_grain, quality, seams = std::move(seams)] {
        const BounceProgress out{shared->cancel, shared->progress, shared->eta_secs, shared->actual_size,
                                 shared->pace_milli};
        // An exception past here would end the whole program with the thread.
        std::expected<std::filesystem::path, std::string> result = std::unexpected(std::string("bounce failed"));
        try {
            result = run_bounce(take_folder, size, fps, fresh_grain, quality, out, seams);
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        }
        record_outcome(*shared, result,
                       seams.reveal ? seams.reveal
                                    : std::function<void(std::filesystem::path)>(
                                          [](std::filesystem::path p) { paths::reveal(std::move(p)); }));
    });
    // No thread exists to record an outcome here, and without this the job would stay Running for
    // good.
    if (!started) {
        const std::string why = "bounce thread refused by the system";
        std::fprintf(stderr, "BOUNCE fallito: %s\n", why.c_str());
        job.shared->set_state({BounceState::Kind::Failed, {}, why});
    }
    return job;
}

}  // namespace bounce
