// What the window host adds to every window, apart from the host glue: the
// process-wide frame divider that paces GUI passes, and the arithmetic and
// trace lines of the view-size poll. The editor state writes the divider
// without knowing any window host.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace window {

// Run a GUI pass on every Nth display tick; 0 counts as 1. Process-wide.
extern std::atomic<std::uint32_t> FRAME_DIVIDER;

// Whether the pass runs on tick `tick` (counted from 1).
bool runs_pass(std::uint64_t tick, std::uint32_t divider);

// Physical pixels of a view of w × h points at `scale`: rounded half away
// from zero, at least 1, saturated to u32.
std::pair<std::uint32_t, std::uint32_t> physical_size(double w, double h, double scale);

// The two trace lines (without the line end).
std::string resize_poll_bounds_line(double w, double h, double scale, std::uint32_t pw, std::uint32_t ph,
                                    std::uint32_t known_w, std::uint32_t known_h);
std::string resize_poll_change_line(std::uint32_t old_w, std::uint32_t old_h, std::uint32_t pw, std::uint32_t ph,
                                    double w, double h);

}  // namespace window
