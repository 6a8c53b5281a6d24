#include "lab_genesis/handed_off.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/bounded_child.h"

namespace {

using lab_genesis::HandedOffAllocator;

// A block of a timeline's size, touched and freed: the freeing thread is
// not held, and the pages still go back to the system soon after (a
// releasing thread that never ran would keep them for good). Small blocks
// come from the heap and hold their bytes like any vector's.
TEST(HandedOff, ALargeBlockFreedGoesBackToTheSystem) {
    const auto o = bounded::run(
        [] {
            constexpr std::size_t BYTES = std::size_t{96} << 20;
            const long before_kb = bounded::status_kb(::getpid(), "VmRSS");
            {
                std::vector<char, HandedOffAllocator<char>> block(BYTES, 'x');
                std::vector<char, HandedOffAllocator<char>> small(100, 'y');
                if (small[99] != 'y' || block[BYTES - 1] != 'x') return std::string("bytes lost");
                if (bounded::status_kb(::getpid(), "VmRSS") < before_kb + 80 * 1024) return std::string("never touched");
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while ((lab_genesis::large_blocks_pending() > 0 ||
                    bounded::status_kb(::getpid(), "VmRSS") > before_kb + 32 * 1024) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return lab_genesis::large_blocks_pending() == 0 &&
                           bounded::status_kb(::getpid(), "VmRSS") <= before_kb + 32 * 1024
                       ? std::string("given back")
                       : std::string("kept");
        },
        std::chrono::seconds(60), 512);
    EXPECT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    EXPECT_EQ(o.out, "given back");
}

}  // namespace
