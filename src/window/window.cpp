// The frame divider, the physical size of a view and the resize-poll trace
// lines.
#include "window/window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace window {

std::atomic<std::uint32_t> FRAME_DIVIDER{1};

bool runs_pass(std::uint64_t tick, std::uint32_t divider) { return tick % std::max<std::uint32_t>(divider, 1) == 0; }

namespace {

// Rounded half away from zero, at least 1 (NaN too), saturated to u32.
std::uint32_t physical_extent(double points, double scale) {
    const double rounded = std::fmax(std::round(scale * points), 1.0);
    constexpr double MAX = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    if (rounded >= MAX) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

// Bounds in points, rounded to a whole number and written without a
// decimal point.
std::string whole_number(double v) {
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 0).ptr;
    return std::string(text, end);
}

// The shortest text that reads back as exactly `v`: 2 for 2.0, 1.5 for 1.5.
std::string shortest(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> physical_size(double w, double h, double scale) {
    return {physical_extent(w, scale), physical_extent(h, scale)};
}

std::string resize_poll_bounds_line(double w, double h, double scale, std::uint32_t pw, std::uint32_t ph,
                                    std::uint32_t known_w, std::uint32_t known_h) {
    return "[resize-poll] bounds " + whole_number(w) + "x" + whole_number(h) + " scale " + shortest(scale) +
           " phys " + std::to_string(pw) + "x" + std::to_string(ph) + " known " + std::to_string(known_w) + "x" +
           std::to_string(known_h);
}

std::string resize_poll_change_line(std::uint32_t old_w, std::uint32_t old_h, std::uint32_t pw, std::uint32_t ph,
                                    double w, double h) {
    return "[resize-poll] CHANGE " + std::to_string(old_w) + "x" + std::to_string(old_h) + " -> " +
           std::to_string(pw) + "x" + std::to_string(ph) + " (logical " + whole_number(w) + "x" + whole_number(h) +
           ")";
}

}  // namespace window
