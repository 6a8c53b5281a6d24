// Memory of a timeline's size (hundreds of megabytes), mapped straight from
// the system and, when freed, handed to a thread of its own that gives it
// back. Giving back half a gigabyte of touched pages takes the system most
// of a second on a loaded machine; the thread that frees it (a bounce that
// ends as its editor closes) must not wait for that.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace lab_genesis {

// Smaller blocks come from the ordinary heap.
inline constexpr std::size_t HANDED_OFF_MIN_BYTES = std::size_t{16} << 20;

// Mapped memory of `bytes` (at least HANDED_OFF_MIN_BYTES), page aligned;
// throws std::bad_alloc when the system has none.
void* map_large(std::size_t bytes);
// Queues `memory` for the releasing thread and returns at once. In a child
// forked after that thread started, or when it cannot start, the memory is
// given back here.
void release_large(void* memory, std::size_t bytes) noexcept;
// Blocks queued and not yet given back: how a test sees the hand-off.
std::size_t large_blocks_pending();

template <class T>
struct HandedOffAllocator {
    using value_type = T;
    HandedOffAllocator() = default;
    template <class U>
    HandedOffAllocator(const HandedOffAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        if (n * sizeof(T) < HANDED_OFF_MIN_BYTES) return std::allocator<T>().allocate(n);
        return static_cast<T*>(map_large(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < HANDED_OFF_MIN_BYTES) {
            std::allocator<T>().deallocate(p, n);
        } else {
            release_large(p, n * sizeof(T));
        }
    }
    template <class U>
    bool operator==(const HandedOffAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

}  // namespace lab_genesis
