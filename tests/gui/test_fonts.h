// The three embedded fonts for tests, and a font cache set up with the
// families the theme installs.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "assets/assets.h"
#include "gui/fonts.h"
#include "gui/textures.h"

namespace gui_test {

// The embedded bytes; the same files from the source tree when the asset
// table is empty (a build without the asset generator).
inline std::span<const std::uint8_t> font_bytes(const std::string& key) {
    if (std::span<const std::uint8_t> embedded = assets::font(key); !embedded.empty()) return embedded;
    static std::map<std::string, std::vector<std::uint8_t>> loaded;
    auto [it, inserted] = loaded.try_emplace(key);
    if (inserted) {
        const std::map<std::string, std::string> files{{"plex", "IBMPlexSans-Regular.ttf"},
                                                       {"cinzel", "Cinzel-Regular.ttf"},
                                                       {"fallback", "DejaVuSans.ttf"}};
        if (const auto f = files.find(key); f != files.end()) {
            std::ifstream in(std::string(TSL2_SOURCE_DIR) + "/assets/fonts/" + f->second, std::ios::binary);
            it->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return it->second;
}

inline constexpr const char* LAPIDARY = "lapidary";

// A cache, its own atlas and texture manager, families as the theme sets
// them (proportional: plex, built-in, fallback; monospace: built-in,
// fallback; lapidary: cinzel, plex, fallback).
struct CacheRig {
    gui::FontCache cache;
    ImFontAtlas atlas;
    std::shared_ptr<gui::TextureManager> textures = gui::TextureManager::create();

    bool has_all_fonts() const {
        return cache.has_font_data("plex") && cache.has_font_data("cinzel") && cache.has_font_data("fallback");
    }
    void install() {
        for (const char* key : {"plex", "cinzel", "fallback"}) cache.add_font_data(key, font_bytes(key));
        const std::string builtin(gui::BUILTIN_FONT_KEY);
        cache.set_family(std::string(gui::PROPORTIONAL), {"plex", builtin, "fallback"});
        cache.set_family(std::string(gui::MONOSPACE), {builtin, "fallback"});
        cache.set_family(LAPIDARY, {"cinzel", "plex", "fallback"});
    }
    bool rebuild(float pixels_per_point = 1.0f) { return cache.rebuild_if_needed(atlas, pixels_per_point, *textures); }
    // The font of `id` after the pass that asks for it and the rebuild after.
    ImFont* baked(gui::FontId id, float pixels_per_point = 1.0f) {
        cache.font(id);
        rebuild(pixels_per_point);
        return cache.font(id);
    }
    // Coverage of a glyph's rectangle in the atlas (sum of alpha bytes).
    std::uint64_t coverage(const ImFontGlyph& g) {
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
        const int x0 = static_cast<int>(g.U0 * static_cast<float>(w) + 0.5f);
        const int x1 = static_cast<int>(g.U1 * static_cast<float>(w) + 0.5f);
        const int y0 = static_cast<int>(g.V0 * static_cast<float>(h) + 0.5f);
        const int y1 = static_cast<int>(g.V1 * static_cast<float>(h) + 0.5f);
        std::uint64_t sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += pixels[y * w + x];
        return sum;
    }
};

}  // namespace gui_test
