// The font cache of one GUI context: font data registered under keys,
// families as ordered fallback lists of keys, and ImGui fonts baked with
// FreeType for each (family, size) pair the editor asks for, at the current
// pixel scale. A pair first asked for during a pass is baked before the next
// pass (the atlas is rebuilt only between passes); until then the nearest
// baked font of the family stands in and a repaint is requested.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/textures.h"

namespace gui {

inline constexpr std::string_view PROPORTIONAL = "proportional";
inline constexpr std::string_view MONOSPACE = "monospace";
// ImGui's built-in font, registered under this key in both built-in families.
inline constexpr std::string_view BUILTIN_FONT_KEY = "builtin";

struct FontId {
    float size = 13.0f;  // points
    std::string_view family = PROPORTIONAL;  // static text (a literal or a constant)
    bool operator==(const FontId&) const = default;
};

struct FontTweak {
    float scale = 1.0f;     // of the asked size
    float y_offset = 0.0f;  // fraction of the size, positive down
};

// Where a code point is drawn from.
enum class GlyphSource : std::uint8_t { Missing, Font, Icon };

class FontCache {
public:
    FontCache();
    ~FontCache();

    // `bytes` must outlive the cache (embedded data).
    void add_font_data(std::string key, std::span<const std::uint8_t> bytes, FontTweak tweak = {});
    bool has_font_data(std::string_view key) const;
    void set_family(std::string family, std::vector<std::string> keys);
    // The family's keys in order; empty when it does not exist.
    std::vector<std::string> family(std::string_view family) const;

    // During a pass: the baked font of `id`, or a stand-in (see above).
    ImFont* font(FontId id);
    // The text's size in points on one line (no wrapping).
    ImVec2 text_size(FontId id, std::string_view text);

    // Which source draws `code_point` in `family`: the first font of the
    // family that has it, else the vector icon set.
    GlyphSource glyph_source(std::string_view family, char32_t code_point) const;
    // The key of the font that draws `code_point` in `family`, if a font does.
    std::optional<std::string> glyph_font(std::string_view family, char32_t code_point) const;

    // Between passes (the context calls it): bakes what was asked for at
    // `pixels_per_point` and hands a new atlas image to `textures` when
    // anything changed. True when the atlas was rebuilt.
    bool rebuild_if_needed(ImFontAtlas& atlas, float pixels_per_point, TextureManager& textures);
    std::uint64_t rebuild_count() const { return rebuilds_; }
    // Whether a pair was asked for that is not baked yet.
    bool has_pending() const;

private:
    struct Impl;
    Impl* impl_;
    std::uint64_t rebuilds_ = 0;
};

// ImGui 1.86 keeps 16-bit characters: code points above U+FFFF that the
// editor draws (💾) are mapped to private-use code points that the icon set
// covers. Returns `text` itself when nothing needs mapping, else `scratch`.
std::string_view imgui_text(std::string_view text, std::string& scratch);

}  // namespace gui
