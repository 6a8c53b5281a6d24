// Stands in for the allocator and the pthread lock calls of the whole
// process and forwards each call to the next definition (the C library's,
// or a sanitizer's), counting it when the calling thread has armed the probe.
#include "support/audio_thread_probe.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace {

using MallocFn = void* (*)(std::size_t);
using FreeFn = void (*)(void*);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);
using MutexFn = int (*)(pthread_mutex_t*);
using RwlockFn = int (*)(pthread_rwlock_t*);

struct RealCalls {
    MallocFn malloc = nullptr;
    FreeFn free = nullptr;
    CallocFn calloc = nullptr;
    ReallocFn realloc = nullptr;
    AlignedFn aligned_alloc = nullptr;
    PosixMemalignFn posix_memalign = nullptr;
    AlignedFn memalign = nullptr;
    MutexFn mutex_lock = nullptr;
    MutexFn mutex_trylock = nullptr;
    RwlockFn rwlock_rdlock = nullptr;
    RwlockFn rwlock_wrlock = nullptr;
    RwlockFn rwlock_tryrdlock = nullptr;
    RwlockFn rwlock_trywrlock = nullptr;
};

RealCalls real;
std::atomic<int> resolve_state{0};  // 0 not started, 1 resolving, 2 ready
thread_local constinit bool resolving_here = false;
thread_local constinit bool armed = false;
thread_local constinit test_support::AudioThreadCounts counts{};

// dlsym may allocate while the real calls are being looked up; those few
// early allocations come from here and are never given back.
constexpr std::size_t ARENA_BYTES = 256 * 1024;
alignas(64) unsigned char arena[ARENA_BYTES];
std::size_t arena_used = 0;

bool in_arena(const void* p) {
    return std::less_equal<>{}(static_cast<const void*>(arena), p) &&
           std::less<>{}(p, static_cast<const void*>(arena + ARENA_BYTES));
}

void* arena_alloc(std::size_t size, std::size_t align = 16) {
    if (align < 16) align = 16;
    const std::size_t user = (arena_used + sizeof(std::size_t) + align - 1) / align * align;
    if (user > ARENA_BYTES || size > ARENA_BYTES - user) return nullptr;
    std::memcpy(arena + user - sizeof(std::size_t), &size, sizeof size);
    arena_used = user + size;
    return arena + user;
}

std::size_t arena_size(const void* p) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const unsigned char*>(p) - sizeof size, sizeof size);
    return size;
}

template <class F>
F next_definition(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof symbol);
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

// False only on the thread that is looking the calls up, while it does.
bool ready() {
    if (resolve_state.load(std::memory_order_acquire) == 2) return true;
    if (resolving_here) return false;
    int expected = 0;
    if (resolve_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        resolving_here = true;
        RealCalls r;
        r.malloc = next_definition<MallocFn>("malloc");
        r.free = next_definition<FreeFn>("free");
        r.calloc = next_definition<CallocFn>("calloc");
        r.realloc = next_definition<ReallocFn>("realloc");
        r.aligned_alloc = next_definition<AlignedFn>("aligned_alloc");
        r.posix_memalign = next_definition<PosixMemalignFn>("posix_memalign");
        r.memalign = next_definition<AlignedFn>("memalign");
        r.mutex_lock = next_definition<MutexFn>("pthread_mutex_lock");
        r.mutex_trylock = next_definition<MutexFn>("pthread_mutex_trylock");
        r.rwlock_rdlock = next_definition<RwlockFn>("pthread_rwlock_rdlock");
        r.rwlock_wrlock = next_definition<RwlockFn>("pthread_rwlock_wrlock");
        r.rwlock_tryrdlock = next_definition<RwlockFn>("pthread_rwlock_tryrdlock");
        r.rwlock_trywrlock = next_definition<RwlockFn>("pthread_rwlock_trywrlock");
        real = r;
        resolving_here = false;
        resolve_state.store(2, std::memory_order_release);
        return true;
    }
    while (resolve_state.load(std::memory_order_acquire) != 2) {
    }
    return true;
}

void count_allocation() {
    if (armed) ++counts.allocations;
}

void count_lock() {
    if (armed) ++counts.locks;
}

}  // namespace

namespace test_support {

void arm_audio_thread_probe() {
    counts = {};
    armed = true;
}

AudioThreadCounts disarm_audio_thread_probe() {
    armed = false;
    return counts;
}

}  // namespace test_support

extern "C" {

void* malloc(std::size_t size) noexcept {
    if (!ready()) return arena_alloc(size);
    count_allocation();
    return real.malloc(size);
}

void free(void* p) noexcept {
    if (p == nullptr || in_arena(p)) return;
    if (armed) ++counts.frees;
    if (ready()) real.free(p);
}

void* calloc(std::size_t n, std::size_t size) noexcept {
    if (!ready()) {
        if (size != 0 && n > SIZE_MAX / size) return nullptr;
        return arena_alloc(n * size);  // the arena is handed out once, still zero
    }
    count_allocation();
    return real.calloc(n, size);
}

void* realloc(void* p, std::size_t size) noexcept {
    if (p != nullptr && in_arena(p)) {
        void* moved = malloc(size);
        if (moved != nullptr) std::memcpy(moved, p, std::min(size, arena_size(p)));
        return moved;
    }
    if (!ready()) return arena_alloc(size);
    count_allocation();
    return real.realloc(p, size);
}

void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
    if (!ready()) return arena_alloc(size, align);
    count_allocation();
    return real.aligned_alloc(align, size);
}

int posix_memalign(void** out, std::size_t align, std::size_t size) noexcept {
    if (!ready()) {
        *out = arena_alloc(size, align);
        return *out != nullptr ? 0 : ENOMEM;
    }
    count_allocation();
    return real.posix_memalign(out, align, size);
}

void* memalign(std::size_t align, std::size_t size) noexcept {
    if (!ready()) return arena_alloc(size, align);
    count_allocation();
    return real.memalign(align, size);
}

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    count_lock();
    return ready() ? real.mutex_lock(m) : 0;
}

int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
    count_lock();
    return ready() ? real.mutex_trylock(m) : 0;
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
    count_lock();
    return ready() ? real.rwlock_rdlock(l) : 0;
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
    count_lock();
    return ready() ? real.rwlock_wrlock(l) : 0;
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) noexcept {
    count_lock();
    return ready() ? real.rwlock_tryrdlock(l) : 0;
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* l) noexcept {
    count_lock();
    return ready() ? real.rwlock_trywrlock(l) : 0;
}

}  // extern "C"

// The C++ operators go through the C calls above, so each is counted once.
void* operator new(std::size_t size) {
    if (void* p = malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    if (void* p = aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    const auto a = static_cast<std::size_t>(align);
    return aligned_alloc(a, (size + a - 1) / a * a);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
    return operator new(size, align, tag);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
