// The fonts and images compiled into both deliverables, found by name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets {

// The embedded font file registered under `key` ("plex", "cinzel",
// "fallback"); empty when there is none.
std::span<const std::uint8_t> font(std::string_view key);

// The embedded PNG named `name` ("knob_strip", "brushed_metal", "screw_0",
// "brand_orvenmark_symbol", ...); empty when there is none.
std::span<const std::uint8_t> image(std::string_view name);

}  // namespace assets
