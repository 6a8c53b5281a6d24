// Counts heap allocations and frees made by the calling thread, so a test can
// prove that some code allocates nothing, or that a payload was freed.
#pragma once

#include <cstddef>

namespace test_support {

struct AllocCount {
    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t bytes = 0;  // asked for by the allocations, freed or not
};

// This thread's counts since it started.
AllocCount thread_alloc_count();

}  // namespace test_support
