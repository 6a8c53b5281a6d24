// The window host's additions: pacing by the frame divider, the physical
// size of a view and the resize-poll trace lines.
#include "window/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Reads a value shared by the whole process, so it holds only while no test run earlier in the
// same process has stored another divider.
TEST(FrameDivider, StartsAtOne) { EXPECT_EQ(window::FRAME_DIVIDER.load(), 1u); }

TEST(FrameDivider, PassesRunOnEveryNthTick) {
    struct Case {
        const char* name;
        std::uint32_t divider;
        std::vector<bool> passes;  // ticks 1..6
    };
    // A pass runs when the tick is a multiple of the divider, so divider 3 runs at ticks 3 and 6.
    // Zero has to count as 1, since nothing is a multiple of it and a remainder by zero is
    // undefined.
    const Case cases[] = {
        {"divider 0 counts as 1", 0, {true, true, true, true, true, true}},
        {"divider 1", 1, {true, true, true, true, true, true}},
        {"divider 2: ticks 2, 4, 6", 2, {false, true, false, true, false, true}},
        {"divider 3", 3, {false, false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        for (std::uint64_t tick = 1; tick <= c.passes.size(); ++tick)
            EXPECT_EQ(window::runs_pass(tick, c.divider), c.passes[tick - 1]) << c.name << ", tick " << tick;
    }
}

TEST(PhysicalSize, RoundsHalfAwayFromZeroWithAtLeastOnePixel) {
    constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* name;
        double w, h, scale;
        std::uint32_t pw, ph;
    };
    // The scale is applied before rounding: 800.4 * 2 = 1600.8 gives 1601, where rounding first
    // would give 1600. Results below one pixel become 1 and those too large become MAX. Each side
    // is treated alone, so a NaN width leaves the height at 10.
    const Case cases[] = {
        {"800.4 x 600.6 at 2", 800.4, 600.6, 2.0, 1601, 1201},
        {"halves round up, not to even", 2.5, 3.5, 1.0, 3, 4},
        {"fractional scale", 0.25, 0.75, 2.0, 1, 2},  // 0.5 -> 1, 1.5 -> 2
        {"zero size", 0.0, 0.0, 1.0, 1, 1},
        {"negative size", -5.0, -0.2, 2.0, 1, 1},
        {"zero scale", 800.0, 600.0, 0.0, 1, 1},
        {"NaN", std::nan(""), 10.0, 1.0, 1, 10},
        {"saturates", 1e10, 4294967295.0, 1.0, MAX, MAX},
        {"infinite", std::numeric_limits<double>::infinity(), 1.0, 1.0, MAX, 1},
    };
    for (const Case& c : cases) {
        const auto [pw, ph] = window::physical_size(c.w, c.h, c.scale);
        EXPECT_EQ(pw, c.pw) << c.name;
        EXPECT_EQ(ph, c.ph) << c.name;
    }
}

TEST(ResizeTraceLines, WriteBoundsRoundedAndScaleInShortestForm) {
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    };
    // The two pairs after the scale are physical, then known sizes, and they are printed as passed
    // in. The change line takes the old size, the new one and the logical bounds. Only the bounds
    // are rounded, 800.4 to 800 and 600.6 to 601, and a scale of 2 prints without decimals.
    const Case cases[] = {
        {"scale 2", window::resize_poll_bounds_line(800.4, 600.6, 2.0, 1601, 1201, 1180, 760),
         "[resize-poll] bounds 800x601 scale 2 phys 1601x1201 known 1180x760"},
        {"scale 1.5", window::resize_poll_bounds_line(640.0, 480.2, 1.5, 960, 720, 960, 720),
         "[resize-poll] bounds 640x480 scale 1.5 phys 960x720 known 960x720"},
        {"scale 1.25", window::resize_poll_bounds_line(0.0, 0.0, 1.25, 1, 1, 1, 1),
         "[resize-poll] bounds 0x0 scale 1.25 phys 1x1 known 1x1"},
        {"change", window::resize_poll_change_line(1180, 760, 1601, 1201, 800.4, 600.6),
         "[resize-poll] CHANGE 1180x760 -> 1601x1201 (logical 800x601)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.name;
}

}  // namespace
