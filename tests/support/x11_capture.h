// Captures an X window as RGBA pixels and writes them as a PNG image.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace test_support {

struct Capture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top-down, alpha 255

    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;  // 0xRRGGBB
    // Pixels whose colour differs from `rgb` (0xRRGGBB).
    std::size_t count_other_than(std::uint32_t rgb) const;
};

// What the screen shows over `window` (its children included), read from
// the root window so embedded GL children are included.
std::expected<Capture, std::string> capture_window(Display* display, Window window);
std::expected<void, std::string> write_png(const Capture& capture, const std::string& path);

}  // namespace test_support
