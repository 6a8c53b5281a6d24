// The name table of the embedded fonts and images; the bytes themselves are
// pulled in by the generated blob object (cmake/assets.cmake).
#include "assets/assets.h"

#include <array>

#define TSL2_EMBEDDED(symbol)                                                             \
    extern "C" __attribute__((visibility("hidden"))) const std::uint8_t symbol##_begin[]; \
    extern "C" __attribute__((visibility("hidden"))) const std::uint8_t symbol##_end[];

TSL2_EMBEDDED(tsl2_image_knob_strip)
TSL2_EMBEDDED(tsl2_image_knob_strip_mb)
TSL2_EMBEDDED(tsl2_image_brushed_metal)
TSL2_EMBEDDED(tsl2_image_bordo_sfondo)
TSL2_EMBEDDED(tsl2_image_bordo_lissajous)
TSL2_EMBEDDED(tsl2_image_screw_0)
TSL2_EMBEDDED(tsl2_image_screw_1)
TSL2_EMBEDDED(tsl2_image_screw_2)
TSL2_EMBEDDED(tsl2_image_screw_3)
TSL2_EMBEDDED(tsl2_image_brand_orvenmark_symbol)
TSL2_EMBEDDED(tsl2_image_brand_orvenmark_wordmark)
TSL2_EMBEDDED(tsl2_font_plex)
TSL2_EMBEDDED(tsl2_font_cinzel)
TSL2_EMBEDDED(tsl2_font_fallback)

namespace assets {
namespace {

struct Entry {
    std::string_view name;
    const std::uint8_t* begin;
    const std::uint8_t* end;
};

#define TSL2_ENTRY(name, symbol) Entry{name, symbol##_begin, symbol##_end}

const std::array IMAGES = {
    TSL2_ENTRY("knob_strip", tsl2_image_knob_strip),
    TSL2_ENTRY("knob_strip_mb", tsl2_image_knob_strip_mb),
    TSL2_ENTRY("brushed_metal", tsl2_image_brushed_metal),
    TSL2_ENTRY("bordo_sfondo", tsl2_image_bordo_sfondo),
    TSL2_ENTRY("bordo_lissajous", tsl2_image_bordo_lissajous),
    TSL2_ENTRY("screw_0", tsl2_image_screw_0),
    TSL2_ENTRY("screw_1", tsl2_image_screw_1),
    TSL2_ENTRY("screw_2", tsl2_image_screw_2),
    TSL2_ENTRY("screw_3", tsl2_image_screw_3),
    TSL2_ENTRY("brand_orvenmark_symbol", tsl2_image_brand_orvenmark_symbol),
    TSL2_ENTRY("brand_orvenmark_wordmark", tsl2_image_brand_orvenmark_wordmark),
};

const std::array FONTS = {
    TSL2_ENTRY("plex", tsl2_font_plex),
    TSL2_ENTRY("cinzel", tsl2_font_cinzel),
    TSL2_ENTRY("fallback", tsl2_font_fallback),
};

template <std::size_t N>
std::span<const std::uint8_t> find(const std::array<Entry, N>& table, std::string_view name) {
    for (const Entry& e : table) {
        if (e.name == name) return {e.begin, e.end};
    }
    return {};
}

}  // namespace

std::span<const std::uint8_t> font(std::string_view key) { return find(FONTS, key); }

std::span<const std::uint8_t> image(std::string_view name) { return find(IMAGES, name); }

}  // namespace assets
