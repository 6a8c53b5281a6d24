// Vector glyphs for the few characters of the editor's texts that none of
// its fonts has: each is rasterised into the font atlas as a glyph of the
// font that needs it, so text drawing handles them like any other glyph.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace gui {

enum class IconGlyph : std::uint8_t {
    Pause,           // ⏸ two bars
    FullScreen,      // ⛶ four corner brackets
    HeavyPlus,       // ➕
    Magnifier,       // ⌕ circle and handle
    UpTriangle,      // ⏶
    DownTriangle,    // ⏷
    ConcaveDiamond,  // ⟡ outline with concave sides
    FloppyDisk,      // 💾 outline, shutter and label
};

// 💾 lies above U+FFFF, out of reach of ImGui's 16-bit characters; texts
// carry it as this private-use code point instead (see imgui_text).
inline constexpr char32_t FLOPPY_DISK_IMGUI = 0xE000;

struct IconCodePoint {
    char32_t code_point = 0;        // as the texts write it
    char32_t imgui_code_point = 0;  // as ImGui's font holds it
    IconGlyph glyph = IconGlyph::Pause;
};

std::span<const IconCodePoint> icon_code_points();

// The icon for `code_point`, given either as the texts write it or as ImGui
// holds it.
std::optional<IconGlyph> icon_for(char32_t code_point);

// Draws `glyph` white on transparent into a width × height block of 8-bit
// coverage (row stride `stride` bytes), anti-aliased by 4 × 4 supersampling.
// The shape fills the largest centred square; strokes are at least a pixel.
void rasterise_icon(IconGlyph glyph, int width, int height, std::uint8_t* pixels, int stride);

}  // namespace gui
