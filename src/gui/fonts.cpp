// The font cache: families of font data, the (family, size) pairs baked into
// the atlas, and the atlas rebuild between passes.
#include "gui/fonts.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <imgui_freetype.h>

#include "gui/glyph_ranges.h"
#include "gui/icons.h"

namespace gui {

namespace {

// ImGui's own widgets draw with the atlas's first font: the proportional
// family at ImGui's stock size.
constexpr float DEFAULT_SIZE_POINTS = 13.0f;
constexpr float MIN_SIZE_POINTS = 1.0f;
constexpr float MAX_SIZE_POINTS = 400.0f;
constexpr float MIN_PIXELS_PER_POINT = 0.25f;
constexpr float MAX_PIXELS_PER_POINT = 8.0f;

// Sizes are keyed in hundredths of a point so that 9.5 and 9.50001 share a bake.
int centipoints(float size) {
    if (std::isnan(size)) size = DEFAULT_SIZE_POINTS;
    size = std::clamp(size, MIN_SIZE_POINTS, MAX_SIZE_POINTS);
    return static_cast<int>(std::lround(size * 100.0f));
}

float sane_pixels_per_point(float ppp) {
    if (!std::isfinite(ppp) || ppp <= 0.0f) return 1.0f;
    return std::clamp(ppp, MIN_PIXELS_PER_POINT, MAX_PIXELS_PER_POINT);
}

struct PairKey {
    std::string family;
    int centipoints = 0;
};
struct PairView {
    std::string_view family;
    int centipoints = 0;
};
struct PairLess {
    using is_transparent = void;
    static std::pair<std::string_view, int> key(const PairKey& p) { return {p.family, p.centipoints}; }
    static std::pair<std::string_view, int> key(const PairView& p) { return {p.family, p.centipoints}; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return key(a) < key(b);
    }
};

struct FontData {
    std::span<const std::uint8_t> bytes;
    FontTweak tweak;
    FT_Face face = nullptr;  // for cmap queries
};

// Decodes one UTF-8 sequence at `i`; malformed bytes come back as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {  // cut short
        i = s.size();
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            i += static_cast<std::size_t>(k);
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

struct FontCache::Impl {
    FT_Library freetype = nullptr;
    std::map<std::string, FontData, std::less<>> data;
    std::map<std::string, std::vector<std::string>, std::less<>> families;
    std::set<PairKey, PairLess> wanted;
    std::set<PairKey, PairLess> pending;
    std::map<PairKey, ImFont*, PairLess> baked;
    ImFontAtlas* atlas = nullptr;  // the atlas of the last rebuild
    float baked_ppp = 0.0f;
    bool definitions_changed = true;
    // What ImGui's built-in font covers (it ships compressed inside ImGui,
    // so it is asked by baking it once).
    mutable std::set<char32_t> builtin_cover;
    mutable bool has_builtin_cover = false;

    ~Impl() {
        for (auto& [key, d] : data) {
            if (d.face != nullptr) FT_Done_Face(d.face);
        }
        if (freetype != nullptr) FT_Done_FreeType(freetype);
    }

    bool builtin_has(char32_t cp) const {
        if (!has_builtin_cover) {
            ImFontAtlas probe;
            probe.AddFontDefault();
            probe.Build();
            for (const ImFontGlyph& g : probe.Fonts[0]->Glyphs) builtin_cover.insert(g.Codepoint);
            has_builtin_cover = true;
        }
        return builtin_cover.contains(cp);
    }

    // Whether the font under `key` draws `cp` once baked.
    bool key_has(std::string_view key, char32_t cp) const {
        if (cp > 0xFFFF || !in_glyph_ranges(cp)) return false;  // never baked
        if (key == BUILTIN_FONT_KEY) return builtin_has(cp);
        const auto it = data.find(key);
        if (it == data.end() || it->second.face == nullptr) return false;
        return FT_Get_Char_Index(it->second.face, cp) != 0;
    }

    const std::vector<std::string>* keys_of(std::string_view family) const {
        const auto it = families.find(family);
        return it == families.end() ? nullptr : &it->second;
    }

    ImFont* stand_in(std::string_view family, int cp) const {
        ImFont* best = nullptr;
        int best_distance = 0;
        for (const auto& [pair, font] : baked) {
            if (pair.family != family) continue;
            const int d = std::abs(pair.centipoints - cp);
            if (best == nullptr || d < best_distance) {
                best = font;
                best_distance = d;
            }
        }
        if (best != nullptr) return best;
        if (atlas != nullptr && !atlas->Fonts.empty()) return atlas->Fonts[0];
        return nullptr;
    }

    // The pixel size the font under `key` is baked at within a chain baked at `size_px`.
    float key_size_px(std::string_view key, float size_px) const {
        const auto it = data.find(key);
        return it == data.end() ? size_px : size_px * it->second.tweak.scale;
    }

    // ImGui's FreeType builder rounds every advance to whole pixels after
    // hinting, which at small sizes eats the letter spacing (a 1 px space).
    // Each glyph taken from a font file gets the font's unhinted advance at
    // the size the builder asked FreeType for: the whole-pixel part of the
    // size as the line height, ascender - descender (an 8.5 px bake matches
    // an 8 px one). The bitmaps stay: their offsets are from the pen.
    // ImGui's built-in font and the icons keep their advances.
    void set_unhinted_advances(ImFont& f, std::string_view family, float size_px) {
        const std::vector<std::string>* keys = keys_of(family);
        if (keys == nullptr) return;
        std::vector<bool> done(static_cast<std::size_t>(f.Glyphs.Size), false);
        for (const std::string& key : *keys) {
            const auto it = data.find(key);
            FT_Face face = it == data.end() ? nullptr : it->second.face;
            if (face != nullptr) {
                const float whole_px = std::floor(key_size_px(key, size_px));
                FT_Size_RequestRec request{};
                request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
                request.height = static_cast<FT_Long>(std::clamp(whole_px, 0.0f, 65535.0f)) * 64;
                if (request.height == 0 || FT_Request_Size(face, &request) != 0) face = nullptr;
            }
            for (int i = 0; i < f.Glyphs.Size; ++i) {
                ImFontGlyph& g = f.Glyphs[i];
                const auto index = static_cast<std::size_t>(i);
                // BuildLookupTable derives the tab from the space.
                if (done[index] || g.Codepoint == '\t' || !key_has(key, g.Codepoint)) continue;
                done[index] = true;  // the first font that has it drew it
                FT_Fixed advance = 0;  // 16.16 pixels
                if (face != nullptr &&
                    FT_Get_Advance(face, FT_Get_Char_Index(face, g.Codepoint), FT_LOAD_NO_HINTING, &advance) == 0) {
                    g.AdvanceX = static_cast<float>(advance) / 65536.0f;
                }
            }
        }
    }

    // Adds the merged chain of `family` at `size_px`; returns the ImFont.
    ImFont* add_chain(ImFontAtlas& a, std::string_view family, float size_points, float size_px) {
        ImFont* dst = nullptr;
        const std::vector<std::string>* keys = keys_of(family);
        const auto add = [&](std::string_view key) {
            ImFontConfig cfg;
            cfg.MergeMode = dst != nullptr;
            cfg.GlyphRanges = glyph_ranges();
            cfg.FontDataOwnedByAtlas = false;  // embedded bytes
            std::snprintf(cfg.Name, sizeof(cfg.Name), "%.*s %.2fpt", static_cast<int>(key.size()), key.data(),
                          static_cast<double>(size_points));
            ImFont* f = nullptr;
            if (key == BUILTIN_FONT_KEY) {
                cfg.SizePixels = size_px;
                f = a.AddFontDefault(&cfg);
            } else {
                const auto it = data.find(key);
                if (it == data.end() || it->second.face == nullptr) return;
                cfg.SizePixels = key_size_px(key, size_px);
                cfg.GlyphOffset.y = it->second.tweak.y_offset * size_px;
                // FreeType only reads the bytes.
                void* bytes = const_cast<std::uint8_t*>(it->second.bytes.data());
                f = a.AddFontFromMemoryTTF(bytes, static_cast<int>(it->second.bytes.size()), cfg.SizePixels, &cfg);
            }
            if (dst == nullptr) dst = f;
        };
        if (keys != nullptr) {
            for (const std::string& key : *keys) add(key);
        }
        if (dst == nullptr) add(BUILTIN_FONT_KEY);  // a family without usable fonts still draws
        return dst;
    }
};

FontCache::FontCache() : impl_(new Impl) {
    FT_Init_FreeType(&impl_->freetype);
    impl_->families[std::string(PROPORTIONAL)] = {std::string(BUILTIN_FONT_KEY)};
    impl_->families[std::string(MONOSPACE)] = {std::string(BUILTIN_FONT_KEY)};
}

FontCache::~FontCache() { delete impl_; }

void FontCache::add_font_data(std::string key, std::span<const std::uint8_t> bytes, FontTweak tweak) {
    if (key == BUILTIN_FONT_KEY) return;
    if (!std::isfinite(tweak.scale) || tweak.scale <= 0.0f) tweak.scale = 1.0f;
    if (!std::isfinite(tweak.y_offset)) tweak.y_offset = 0.0f;
    const auto it = impl_->data.find(key);
    if (it != impl_->data.end() && it->second.bytes.data() == bytes.data() && it->second.bytes.size() == bytes.size() &&
        it->second.tweak.scale == tweak.scale && it->second.tweak.y_offset == tweak.y_offset) {
        return;  // the same registration again changes nothing
    }
    FontData d{bytes, tweak, nullptr};
    // Data FreeType cannot open is refused here, or it would fail every atlas build.
    if (impl_->freetype == nullptr || bytes.empty() ||
        FT_New_Memory_Face(impl_->freetype, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &d.face) != 0) {
        d.face = nullptr;
    }
    if (it != impl_->data.end()) {
        if (it->second.face != nullptr) FT_Done_Face(it->second.face);
        it->second = d;
    } else {
        if (d.face == nullptr) return;
        impl_->data.emplace(std::move(key), d);
    }
    impl_->definitions_changed = true;
}

bool FontCache::has_font_data(std::string_view key) const {
    if (key == BUILTIN_FONT_KEY) return true;
    const auto it = impl_->data.find(key);
    return it != impl_->data.end() && it->second.face != nullptr;
}

void FontCache::set_family(std::string family, std::vector<std::string> keys) {
    auto it = impl_->families.find(family);
    if (it != impl_->families.end() && it->second == keys) return;
    impl_->families[std::move(family)] = std::move(keys);
    impl_->definitions_changed = true;
}

std::vector<std::string> FontCache::family(std::string_view family) const {
    const std::vector<std::string>* keys = impl_->keys_of(family);
    return keys == nullptr ? std::vector<std::string>{} : *keys;
}

ImFont* FontCache::font(FontId id) {
    // A family nobody defined draws in the proportional one.
    const std::string_view family = impl_->keys_of(id.family) != nullptr ? id.family : PROPORTIONAL;
    const int cp = centipoints(id.size);
    if (const auto it = impl_->baked.find(PairView{family, cp}); it != impl_->baked.end()) return it->second;
    if (impl_->pending.find(PairView{family, cp}) == impl_->pending.end()) {
        impl_->pending.insert(PairKey{std::string(family), cp});
    }
    return impl_->stand_in(family, cp);
}

ImVec2 FontCache::text_size(FontId id, std::string_view text) {
    ImFont* f = font(id);
    if (f == nullptr) return {0.0f, id.size};
    std::string scratch;
    const std::string_view t = imgui_text(text, scratch);
    return f->CalcTextSizeA(id.size, FLT_MAX, 0.0f, t.data(), t.data() + t.size());
}

GlyphSource FontCache::glyph_source(std::string_view family, char32_t code_point) const {
    if (glyph_font(family, code_point).has_value()) return GlyphSource::Font;
    return icon_for(code_point).has_value() ? GlyphSource::Icon : GlyphSource::Missing;
}

std::optional<std::string> FontCache::glyph_font(std::string_view family, char32_t code_point) const {
    const std::vector<std::string>* keys = impl_->keys_of(family);
    if (keys == nullptr) return std::nullopt;
    for (const std::string& key : *keys) {
        if (impl_->key_has(key, code_point)) return key;
    }
    return std::nullopt;
}

bool FontCache::has_pending() const { return !impl_->pending.empty(); }

bool FontCache::rebuild_if_needed(ImFontAtlas& atlas, float pixels_per_point, TextureManager& textures) {
    Impl& m = *impl_;
    const float ppp = sane_pixels_per_point(pixels_per_point);
    const bool needed =
        m.atlas != &atlas || !m.pending.empty() || ppp != m.baked_ppp || m.definitions_changed || atlas.Fonts.empty();
    if (!needed) return false;

    m.wanted.merge(m.pending);
    m.pending.clear();
    m.wanted.insert(PairKey{std::string(PROPORTIONAL), centipoints(DEFAULT_SIZE_POINTS)});
    // A family that has since gone bakes nothing.
    std::erase_if(m.wanted, [&](const PairKey& p) { return m.keys_of(p.family) == nullptr; });

    atlas.Clear();
    m.baked.clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;

    struct Bake {
        PairKey pair;
        float size_px = 0.0f;
        ImFont* font = nullptr;
        std::vector<std::pair<IconGlyph, int>> icons;  // glyph, custom rect index
    };
    std::vector<Bake> bakes;
    const auto add_pair = [&](const PairKey& pair) {
        const float size_points = static_cast<float>(pair.centipoints) / 100.0f;
        const float size_px = size_points * ppp;
        Bake b{pair, size_px, m.add_chain(atlas, pair.family, size_points, size_px), {}};
        const int side = std::max(1, static_cast<int>(std::lround(size_px * 0.8f)));
        for (const IconCodePoint& icon : icon_code_points()) {
            if (glyph_font(pair.family, icon.imgui_code_point).has_value()) continue;
            const int rect = atlas.AddCustomRectFontGlyph(b.font, static_cast<ImWchar>(icon.imgui_code_point), side,
                                                          side, static_cast<float>(side));
            b.icons.emplace_back(icon.glyph, rect);
        }
        bakes.push_back(std::move(b));
    };
    // The default pair first: ImGui's widgets use the atlas's first font.
    const PairKey first{std::string(PROPORTIONAL), centipoints(DEFAULT_SIZE_POINTS)};
    add_pair(first);
    for (const PairKey& pair : m.wanted) {
        if (pair.family != first.family || pair.centipoints != first.centipoints) add_pair(pair);
    }

    if (!atlas.Build()) {
        // Should not happen with validated data; keep the editor drawing.
        atlas.Clear();
        bakes.clear();
        atlas.AddFontDefault();
        atlas.Build();
    }

    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    for (Bake& b : bakes) {
        ImFont* f = b.font;
        if (f == nullptr) continue;
        m.set_unhinted_advances(*f, b.pair.family, b.size_px);
        // Icons take the advance of a wide letter, centred on the height
        // of capitals above the baseline.
        const ImFontGlyph* wide = f->FindGlyphNoFallback('M');
        const float advance = wide != nullptr ? wide->AdvanceX : f->FontSize * 0.8f;
        const float centre_y = std::round(f->Ascent) - 0.35f * f->FontSize;
        for (const auto& [glyph, rect_index] : b.icons) {
            const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(rect_index);
            if (pixels != nullptr && rect->IsPacked()) {
                rasterise_icon(glyph, rect->Width, rect->Height, pixels + rect->Y * width + rect->X, width);
            }
            for (ImFontGlyph& g : f->Glyphs) {
                if (g.Codepoint != rect->GlyphID) continue;
                const float w = static_cast<float>(rect->Width);
                const float h = static_cast<float>(rect->Height);
                g.X0 = std::round((advance - w) * 0.5f);
                g.X1 = g.X0 + w;
                g.Y0 = std::round(centre_y - h * 0.5f);
                g.Y1 = g.Y0 + h;
                g.AdvanceX = advance;
            }
        }
        f->BuildLookupTable();
        // The builder rasterises at the whole-pixel part of the size; the
        // text is drawn at the size asked for, so say what was baked.
        f->FontSize = std::max(1.0f, std::floor(f->FontSize));
        f->Scale = 1.0f / ppp;
        m.baked[b.pair] = f;
    }
    if (bakes.empty()) {
        for (ImFont* f : atlas.Fonts) f->Scale = 1.0f / ppp;
    }

    if (pixels != nullptr) textures.set_font_atlas(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), pixels);
    atlas.SetTexID(to_imgui(FONT_TEXTURE_ID));
    m.atlas = &atlas;
    m.baked_ppp = ppp;
    m.definitions_changed = false;
    ++rebuilds_;
    return true;
}

std::string_view imgui_text(std::string_view text, std::string& scratch) {
    // Only four-byte sequences lie above U+FFFF.
    const bool has_wide = std::any_of(text.begin(), text.end(),
                                      [](char c) { return (static_cast<unsigned char>(c) & 0xF8) == 0xF0; });
    if (!has_wide) return text;
    scratch.clear();
    scratch.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(text, i);
        if (cp > 0xFFFF) {
            bool mapped = false;
            for (const IconCodePoint& icon : icon_code_points()) {
                if (icon.code_point == cp) {
                    append_utf8(scratch, icon.imgui_code_point);
                    mapped = true;
                }
            }
            if (!mapped) scratch.append(text.substr(start, i - start));
        } else {
            scratch.append(text.substr(start, i - start));
        }
    }
    return scratch;
}

}  // namespace gui
