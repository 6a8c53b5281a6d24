// Counts heap calls and lock calls that the calling thread makes while a
// probe is armed. Linking audio_thread_probe.cpp into an executable replaces
// the C allocator entry points, the C++ allocation operators and the pthread
// lock calls for the whole process, so plug-in libraries loaded with dlopen
// are counted too (the executable must export its symbols).
#pragma once

#include <cstddef>

namespace test_support {

struct AudioThreadCounts {
    std::size_t allocations = 0;  // malloc, calloc, realloc, aligned forms, operator new
    std::size_t frees = 0;        // free of a non-null pointer, operator delete
    std::size_t locks = 0;        // pthread mutex and reader-writer lock calls

    bool operator==(const AudioThreadCounts&) const = default;
};

// Starts counting on this thread from zero.
void arm_audio_thread_probe();
// Stops counting on this thread and returns what was counted since arming.
AudioThreadCounts disarm_audio_thread_probe();

}  // namespace test_support
