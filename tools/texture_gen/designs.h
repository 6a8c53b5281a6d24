// The editor's embedded images, each drawn from scratch: analytic shading,
// fixed-seed noise and, for the wordmark, the Cinzel outlines.
#pragma once

#include <expected>
#include <string>

namespace texture_gen {

enum class KnobFinish { Steel, MasterBay };

// 80 frames of 400 × 400 stacked top to bottom (400 × 32000, RGBA).
std::expected<void, std::string> write_knob_strip(const std::string& path, KnobFinish finish);
// 512 × 512 RGB, horizontally brushed, tiling on both axes.
std::expected<void, std::string> write_brushed_metal(const std::string& path);
// 1483 × 1425 RGBA and 1440 × 1435 RGBA frames with a fully transparent window.
std::expected<void, std::string> write_border_plate(const std::string& path);
std::expected<void, std::string> write_border_scope(const std::string& path);
// 96 × 96 RGBA screw head; `variant` 0..3 sets the slot angle.
std::expected<void, std::string> write_screw(const std::string& path, int variant);
// 96 × 96 RGBA sigil and the 560 × 193 RGBA wordmark set in `cinzel_path`.
std::expected<void, std::string> write_brand_symbol(const std::string& path);
std::expected<void, std::string> write_brand_wordmark(const std::string& path, const std::string& cinzel_path);

}  // namespace texture_gen
