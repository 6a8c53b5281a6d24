#pragma once
// The waiting side of a two-thread test: a consumer that finds nothing to
// take, a producer that finds no room. It gives up after a deadline, so a
// lost value fails the test rather than hanging it (ThreadSanitizer runs
// these tests many times slower).
#include <chrono>
#include <thread>

namespace test_support {

class Patience {
public:
    // Sleeps a moment rather than yielding: beside threads that never sleep
    // (a loaded machine), a yield hands them the processor for whole time
    // slices and the other side crawls, while a sleeper is woken ahead of
    // them. False once the time is up.
    bool wait() const {
        std::this_thread::sleep_for(std::chrono::microseconds{20});
        return std::chrono::steady_clock::now() < deadline_;
    }

private:
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds{100};
};

}  // namespace test_support
