// A queue of fixed capacity through which pre-made boxes circulate between the
// audio thread and the editor's threads. It holds exactly CAPACITY items, never
// locks, never allocates after construction, and takes several producers and
// consumers: a free queue is refilled both by its consumer thread and by the
// audio thread when it has nowhere else to put a box.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace audio::dsp {

template <class T, std::size_t CAPACITY>
class BoundedQueue {
    static_assert(CAPACITY >= 2 && (CAPACITY & (CAPACITY - 1)) == 0, "capacity must be a power of two");
    static constexpr std::size_t MASK = CAPACITY - 1;

public:
    BoundedQueue() : cells_(std::make_unique<Cell[]>(CAPACITY)) {
        for (std::size_t i = 0; i < CAPACITY; ++i) cells_[i].turn.store(i, std::memory_order_relaxed);
    }

    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Any thread. A full queue refuses the item and leaves it with the caller
    // (`item` is moved from only on success), so the caller decides whether to
    // keep it, put it elsewhere or free it.
    bool push(T&& item) {
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & MASK];
            const std::size_t turn = cell.turn.load(std::memory_order_acquire);
            if (turn == pos) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = std::move(item);
                    cell.turn.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (before(turn, pos)) {
                return false;  // the cell still holds the item from one lap ago
            } else {
                pos = tail_.load(std::memory_order_relaxed);  // another producer took this cell
            }
        }
    }

    // Any thread: the oldest item, or nothing when the queue is empty. A push
    // that is still halfway through counts as not there yet; nobody waits for it.
    std::optional<T> pop() {
        std::size_t pos = head_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & MASK];
            const std::size_t turn = cell.turn.load(std::memory_order_acquire);
            if (turn == pos + 1) {
                if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    std::optional<T> out(std::move(cell.value));
                    cell.value = T{};
                    cell.turn.store(pos + CAPACITY, std::memory_order_release);
                    return out;
                }
            } else if (before(turn, pos + 1)) {
                return std::nullopt;
            } else {
                pos = head_.load(std::memory_order_relaxed);
            }
        }
    }

    static constexpr std::size_t capacity() { return CAPACITY; }

private:
    // Each cell's turn says whose it is: equal to a push position when that push
    // may fill it, one past it when the matching pop may empty it.
    struct Cell {
        std::atomic<std::size_t> turn{0};
        T value{};
    };

    // Positions only grow, so compare them as a wrapping difference.
    static bool before(std::size_t a, std::size_t b) { return static_cast<std::ptrdiff_t>(a - b) < 0; }

    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
};

}  // namespace audio::dsp
