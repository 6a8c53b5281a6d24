// The code points the font cache bakes from font files: a bounded set of
// blocks plus the symbols the editor's texts use, so that several sizes of a
// large font still fit one atlas.
#pragma once

#include <imgui.h>

namespace gui {

// Inclusive pairs ending with 0, as ImFontConfig::GlyphRanges takes them;
// static storage (ImGui keeps the pointer until the atlas is built).
const ImWchar* glyph_ranges();

// Whether `code_point` lies in glyph_ranges().
bool in_glyph_ranges(char32_t code_point);

}  // namespace gui
