// A single-producer single-consumer ring of fixed capacity that neither locks
// nor allocates after construction; one slot stays free, so CAPACITY - 1 wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>

namespace audio::state {

template <class T, std::size_t CAPACITY>
class FixedRing {
    static_assert(CAPACITY >= 2 && (CAPACITY & (CAPACITY - 1)) == 0, "capacity must be a power of two");

public:
    // Every slot holds a default T from the start, and emptied slots get one back.
    FixedRing() : slots_(std::make_unique<T[]>(CAPACITY)) {}

    // Producer side. A full ring refuses the value: it is destroyed with the
    // caller's argument, never waited for.
    bool push(T&& value) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t next = (w + 1) & (CAPACITY - 1);
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = std::move(value);
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest waiting value, or nothing.
    std::optional<T> pop() {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
        std::optional<T> out(std::move(slots_[r]));
        slots_[r] = T{};
        read_.store((r + 1) & (CAPACITY - 1), std::memory_order_release);
        return out;
    }

    static constexpr std::size_t capacity() { return CAPACITY; }

private:
    std::unique_ptr<T[]> slots_;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace audio::state
