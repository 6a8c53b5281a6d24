// The font cache: fallback order within a family, baking between passes,
// no rebuild in steady state, pixel scale, the icon glyphs' metrics, and
// text laid out with the fonts' unhinted advances.
#include "gui/fonts.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "gui/context.h"
#include "gui/icons.h"
#include "gui/painter.h"
#include "test_fonts.h"

namespace {

using gui::FontId;
using gui::GlyphSource;
using gui_test::CacheRig;
using gui_test::LAPIDARY;

class FontCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.install();
        ASSERT_TRUE(rig.has_all_fonts()) << "plex, cinzel and fallback font data must load";
        rig.rebuild();
    }
    CacheRig rig;
};

// Examples found in the fonts' character maps: Cinzel has no Greek, Plex
// has no ⌘ or superscript plus, ImGui's built-in font stops at U+00FF.
TEST_F(FontCacheTest, FirstFontOfTheFamilyThatHasTheCharacterDrawsIt) {
    struct Case {
        const char* name;
        std::string_view family;
        char32_t code_point;
        std::optional<std::string> font;
        GlyphSource source;
    };
    const Case cases[] = {
        {"latin capital in lapidary is Cinzel", LAPIDARY, U'A', "cinzel", GlyphSource::Font},
        {"Greek delta in lapidary falls to Plex", LAPIDARY, U'Δ', "plex", GlyphSource::Font},
        {"place-of-interest sign in lapidary falls to DejaVu", LAPIDARY, U'⌘', "fallback", GlyphSource::Font},
        {"latin in proportional is Plex", gui::PROPORTIONAL, U'a', "plex", GlyphSource::Font},
        {"superscript plus skips Plex and the built-in font", gui::PROPORTIONAL, U'⁺', "fallback", GlyphSource::Font},
        {"monospace latin is the built-in font", gui::MONOSPACE, U'x', std::string(gui::BUILTIN_FONT_KEY),
         GlyphSource::Font},
        {"monospace Greek falls to DejaVu", gui::MONOSPACE, U'ω', "fallback", GlyphSource::Font},
        {"pause sign is in no font: icon", gui::PROPORTIONAL, U'⏸', std::nullopt, GlyphSource::Icon},
        {"floppy disk is an icon", LAPIDARY, U'💾', std::nullopt, GlyphSource::Icon},
        {"CJK ideograph is not baked", gui::PROPORTIONAL, U'一', std::nullopt, GlyphSource::Missing},
        {"unknown family has nothing", "no such family", U'A', std::nullopt, GlyphSource::Missing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.cache.glyph_font(c.family, c.code_point), c.font) << c.name;
        EXPECT_EQ(rig.cache.glyph_source(c.family, c.code_point), c.source) << c.name;
    }
}

// The baked glyph must come from the font glyph_font names: compare its
// advance with families holding one font each.
TEST_F(FontCacheTest, BakedGlyphComesFromTheFirstFontThatHasIt) {
    rig.cache.set_family("only cinzel", {"cinzel"});
    rig.cache.set_family("only plex", {"plex"});
    rig.cache.set_family("only dejavu", {"fallback"});
    const float size = 40.0f;  // large, so that the three faces' advances differ
    for (const char* f : {"only cinzel", "only plex", "only dejavu", LAPIDARY}) rig.cache.font({size, f});
    rig.rebuild();
    const auto advance = [&](std::string_view family, char32_t cp) {
        const ImFontGlyph* g = rig.cache.font({size, family})->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        return g == nullptr ? -1.0f : g->AdvanceX;
    };
    struct Case {
        const char* name;
        char32_t code_point;
        std::string_view from;
        std::string_view not_from;
    };
    const Case cases[] = {
        {"A from Cinzel", U'A', "only cinzel", "only plex"},
        {"delta from Plex", U'Δ', "only plex", "only dejavu"},
        {"command sign from DejaVu", U'⌘', "only dejavu", "only cinzel"},
    };
    for (const Case& c : cases) {
        ASSERT_GT(advance(c.from, c.code_point), 0.0f) << c.name;
        EXPECT_FLOAT_EQ(advance(LAPIDARY, c.code_point), advance(c.from, c.code_point)) << c.name;
        EXPECT_NE(advance(LAPIDARY, c.code_point), advance(c.not_from, c.code_point)) << c.name;
    }
}

TEST_F(FontCacheTest, PairAskedForDuringAPassIsBakedBeforeTheNext) {
    const FontId small{10.0f, LAPIDARY};
    const FontId large{30.0f, LAPIDARY};
    rig.cache.font(small);
    rig.cache.font(large);
    ASSERT_TRUE(rig.rebuild());
    const std::uint64_t rebuilds = rig.cache.rebuild_count();

    // 12 points is not baked: the nearest size of the family stands in.
    ImFont* stand_in = rig.cache.font({12.0f, LAPIDARY});
    ASSERT_NE(stand_in, nullptr);
    EXPECT_FLOAT_EQ(stand_in->FontSize, 10.0f);
    EXPECT_TRUE(rig.cache.has_pending());
    // Laid out at the asked size even with a stand-in.
    EXPECT_FLOAT_EQ(rig.cache.text_size({12.0f, LAPIDARY}, "A").y, 12.0f);

    EXPECT_TRUE(rig.rebuild());
    EXPECT_EQ(rig.cache.rebuild_count(), rebuilds + 1);
    EXPECT_FALSE(rig.cache.has_pending());
    ImFont* baked = rig.cache.font({12.0f, LAPIDARY});
    ASSERT_NE(baked, nullptr);
    EXPECT_FLOAT_EQ(baked->FontSize, 12.0f);
    EXPECT_FLOAT_EQ(rig.cache.font(small)->FontSize, 10.0f) << "earlier pairs stay baked";
}

TEST_F(FontCacheTest, FamilyWithoutBakesStandsInWithTheAtlasFirstFont) {
    ImFont* f = rig.cache.font({17.0f, gui::MONOSPACE});
    ASSERT_FALSE(rig.atlas.Fonts.empty());
    EXPECT_EQ(f, rig.atlas.Fonts[0]);
}

TEST_F(FontCacheTest, SteadyStateNeverRebuilds) {
    const FontId ids[] = {{13.0f, gui::PROPORTIONAL}, {9.5f, gui::MONOSPACE}, {22.0f, LAPIDARY}};
    for (const FontId& id : ids) rig.cache.font(id);
    rig.rebuild(2.0f);
    rig.textures->take_delta();
    const std::uint64_t rebuilds = rig.cache.rebuild_count();
    for (int pass = 0; pass < 5; ++pass) {
        for (const FontId& id : ids) rig.cache.font(id);
        // What install_fonts repeats must not count as a change.
        rig.install();
        EXPECT_FALSE(rig.rebuild(2.0f)) << "pass " << pass;
    }
    EXPECT_EQ(rig.cache.rebuild_count(), rebuilds);
    EXPECT_TRUE(rig.textures->take_delta().empty()) << "no atlas upload in steady state";
}

TEST_F(FontCacheTest, ChangesThatRebuild) {
    struct Case {
        const char* name;
        void (*change)(CacheRig&);
        float pixels_per_point;
    };
    const Case cases[] = {
        {"pixel scale", [](CacheRig&) {}, 2.0f},
        {"family list", [](CacheRig& r) { r.cache.set_family(LAPIDARY, {"plex", "fallback"}); }, 1.0f},
        {"font data", [](CacheRig& r) { r.cache.add_font_data("plex", gui_test::font_bytes("plex"), {1.1f, 0.0f}); },
         1.0f},
    };
    for (const Case& c : cases) {
        CacheRig r;
        r.install();
        r.cache.font({16.0f, LAPIDARY});
        r.rebuild();
        ASSERT_FALSE(r.rebuild()) << c.name;
        c.change(r);
        EXPECT_TRUE(r.rebuild(c.pixels_per_point)) << c.name;
        EXPECT_NE(r.cache.font({16.0f, LAPIDARY}), nullptr) << c.name;
        EXPECT_FALSE(r.cache.has_pending()) << c.name << ": the rebuild keeps every wanted pair";
    }
}

TEST_F(FontCacheTest, FontsAreBakedInPixelsAndDrawInPoints) {
    const FontId id{14.0f, gui::PROPORTIONAL};
    const ImVec2 at_one = rig.cache.text_size(id, "Tesselune");
    ImFont* f = rig.baked(id, 2.0f);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->FontSize, 28.0f);
    EXPECT_FLOAT_EQ(f->Scale, 0.5f);
    EXPECT_FLOAT_EQ(f->FontSize * f->Scale, 14.0f);
    const ImVec2 at_two = rig.cache.text_size(id, "Tesselune");
    EXPECT_FLOAT_EQ(at_two.y, 14.0f);
    // Hinting moves advances by a fraction of a pixel per glyph at most.
    EXPECT_NEAR(at_two.x, at_one.x, 9 * 0.5f);
    // The atlas the renderer gets is the new one.
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    rig.atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    const gui::TexturesDelta delta = rig.textures->take_delta();
    ASSERT_FALSE(delta.set.empty());
    EXPECT_EQ(delta.set.back().id, gui::FONT_TEXTURE_ID);
    EXPECT_EQ(delta.set.back().width, static_cast<std::uint32_t>(w));
    EXPECT_EQ(delta.set.back().height, static_cast<std::uint32_t>(h));
    EXPECT_EQ(gui::from_imgui(rig.atlas.TexID), gui::FONT_TEXTURE_ID);
}

TEST_F(FontCacheTest, IconGlyphTakesTheAdvanceOfAWideLetter) {
    struct Case {
        const char* name;
        FontId id;
        float pixels_per_point;
        char32_t icon;
    };
    const Case cases[] = {
        {"pause, proportional 13", {13.0f, gui::PROPORTIONAL}, 1.0f, U'⏸'},
        {"full screen, lapidary 18", {18.0f, LAPIDARY}, 1.0f, U'⛶'},
        {"floppy, proportional 11 at 2x", {11.0f, gui::PROPORTIONAL}, 2.0f, gui::FLOPPY_DISK_IMGUI},
        {"magnifier, monospace 12", {12.0f, gui::MONOSPACE}, 1.0f, U'⌕'},
    };
    for (const Case& c : cases) {
        ImFont* f = rig.baked(c.id, c.pixels_per_point);
        ASSERT_NE(f, nullptr) << c.name;
        const ImFontGlyph* icon = f->FindGlyphNoFallback(static_cast<ImWchar>(c.icon));
        const ImFontGlyph* m = f->FindGlyphNoFallback('M');
        ASSERT_NE(icon, nullptr) << c.name;
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_FLOAT_EQ(icon->AdvanceX, m->AdvanceX) << c.name;
        // The picture sits inside the line and around the middle of capitals.
        EXPECT_GE(icon->Y0, 0.0f) << c.name;
        EXPECT_LE(icon->Y1, f->FontSize + 1.0f) << c.name;
        EXPECT_LT(icon->Y0, m->Y0 + 0.5f * (m->Y1 - m->Y0)) << c.name;
        EXPECT_GT(icon->Y1, m->Y0 + 0.5f * (m->Y1 - m->Y0)) << c.name;
        EXPECT_GT(rig.coverage(*icon), 0u) << c.name;
    }
}

// A font file read in design units. At a bake of P whole pixels the
// builder scales a font so that its ascender - descender spans P pixels, so
// an advance of A units is A × P / (ascender - descender) pixels.
class DesignUnits {
public:
    explicit DesignUnits(const std::string& key) {
        const std::span<const std::uint8_t> bytes = gui_test::font_bytes(key);
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0) {
            face_ = nullptr;
        }
    }
    ~DesignUnits() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    DesignUnits(const DesignUnits&) = delete;
    DesignUnits& operator=(const DesignUnits&) = delete;

    bool ok() const { return face_ != nullptr; }
    // Sum of the advances in font units; -1 when a character is missing.
    long advance_units(std::u32string_view text) const {
        long sum = 0;
        for (const char32_t cp : text) {
            if (FT_Get_Char_Index(face_, cp) == 0 || FT_Load_Char(face_, cp, FT_LOAD_NO_SCALE) != 0) return -1;
            sum += face_->glyph->metrics.horiAdvance;
        }
        return sum;
    }
    // The laid-out width in points of `text` at `size` points baked at `ppp`.
    // Text is drawn at the size asked for, whatever whole-pixel size its
    // glyphs were rasterised at.
    float width_points(std::u32string_view text, float size) const {
        const auto units = static_cast<float>(advance_units(text));
        return units * size / static_cast<float>(face_->ascender - face_->descender);
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// Hinted advances rounded to whole pixels lose letter spacing at small
// sizes (Cinzel's space came out 1 px at 8 px): widths follow the unhinted
// advances of the font that draws each character, at every pixel scale.
TEST_F(FontCacheTest, TextIsAsWideAsTheUnhintedAdvancesOfItsFont) {
    struct Case {
        const char* name;
        FontId id;
        float pixels_per_point;
        const char* text;
        std::u32string_view code_points;  // the same text
        const char* font;
    };
    const Case cases[] = {
        {"motto words, lapidary 8", {8.0f, LAPIDARY}, 1.0f, "SICUT SUPERIUS", U"SICUT SUPERIUS", "cinzel"},
        {"motto words, lapidary 8 at 2x", {8.0f, LAPIDARY}, 2.0f, "SICUT SUPERIUS", U"SICUT SUPERIUS", "cinzel"},
        {"motto words, lapidary 8 at 1.5x", {8.0f, LAPIDARY}, 1.5f, "SICUT SUPERIUS", U"SICUT SUPERIUS", "cinzel"},
        {"spaces, lapidary 8", {8.0f, LAPIDARY}, 1.0f, "    ", U"    ", "cinzel"},
        {"Greek in lapidary is Plex's", {8.0f, LAPIDARY}, 1.0f, "ΔΣΩ", U"ΔΣΩ", "plex"},
        {"place-of-interest sign in lapidary is DejaVu's", {12.0f, LAPIDARY}, 1.0f, "⌘⌘⌘", U"⌘⌘⌘", "fallback"},
        {"label, proportional 11", {11.0f, gui::PROPORTIONAL}, 1.0f, "Tesselune wave", U"Tesselune wave", "plex"},
        {"header size between whole pixels, lapidary 12.5", {12.5f, LAPIDARY}, 1.0f, "CODEX", U"CODEX", "cinzel"},
        {"lapidary 8.5 at 1.5x", {8.5f, LAPIDARY}, 1.5f, "SICUT SUPERIUS", U"SICUT SUPERIUS", "cinzel"},
    };
    for (const Case& c : cases) {
        const DesignUnits units(c.font);
        ASSERT_TRUE(units.ok()) << c.name;
        ASSERT_GT(units.advance_units(c.code_points), 0) << c.name;
        ASSERT_NE(rig.baked(c.id, c.pixels_per_point), nullptr) << c.name;
        const float expected = units.width_points(c.code_points, c.id.size);
        EXPECT_NEAR(rig.cache.text_size(c.id, c.text).x, expected, 0.01f) << c.name;
    }
    // Worked by hand: Cinzel's space is 250 units, its line 976 + 372 units,
    // so at 8 px a space is 250 × 8 / 1348 = 1.48 px, not the hinted 1 px.
    rig.baked({8.0f, LAPIDARY});
    EXPECT_NEAR(rig.cache.text_size({8.0f, LAPIDARY}, " ").x, 1.484f, 0.002f);
}

// ImGui floors only where a text starts: the glyphs after it keep the
// fractional advances instead of being snapped back to whole pixels.
TEST(FontContextTest, DrawnGlyphsFollowTheFractionalAdvances) {
    const FontId id{8.0f, LAPIDARY};
    gui::Context context;
    gui::RawInput input;
    input.screen_size_points = {400.0f, 200.0f};
    const auto install = [&](gui::Context& c) {
        gui::FontCache& fonts = c.fonts();
        fonts.add_font_data("cinzel", gui_test::font_bytes("cinzel"));
        fonts.set_family(LAPIDARY, {"cinzel"});
        fonts.font(id);
    };
    context.run(input, install);
    std::vector<ImDrawVert> vertices;
    const ImFontGlyph* last = nullptr;
    float baked_size = 0.0f;
    input.time_s = 0.1;
    context.run(input, [&](gui::Context& c) {
        install(c);
        gui::Painter painter = gui::Painter::foreground(c);
        ImDrawList* list = painter.draw_list();
        const int before = list->VtxBuffer.Size;
        painter.text({100.25f, 50.0f}, gui::Align2::LEFT_TOP(), "SICUT SUPERIUS", id, gui::Color32::WHITE());
        vertices.assign(list->VtxBuffer.begin() + before, list->VtxBuffer.end());
        last = c.fonts().font(id)->FindGlyphNoFallback('S');
        baked_size = c.fonts().font(id)->FontSize;
    });
    ASSERT_FLOAT_EQ(baked_size, 8.0f) << "baked after the first pass";
    ASSERT_EQ(vertices.size(), 13u * 4u) << "a quad per letter, none for the space";
    ASSERT_NE(last, nullptr);
    const DesignUnits units("cinzel");
    ASSERT_TRUE(units.ok());
    // The pen starts at the floored 100 and has moved by the other letters.
    const float pen = 100.0f + units.width_points(U"SICUT SUPERIU", 8.0f);
    float right = 0.0f;
    for (std::size_t i = vertices.size() - 4; i < vertices.size(); ++i) right = std::fmax(right, vertices[i].pos.x);
    EXPECT_NEAR(right, pen + last->X1, 0.01f);
}

TEST(ImguiTextTest, CharactersAboveTheBasicPlaneMapToTheirIconCodePoint) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"floppy disk alone", "💾", "\xEE\x80\x80"},
        {"floppy disk in a label", "💾 Save", "\xEE\x80\x80 Save"},
        {"two floppies around text", "💾a💾", "\xEE\x80\x80" "a" "\xEE\x80\x80"},
        {"an emoji without an icon stays", "😀", "😀"},
        {"cut-short sequence stays", "a\xF0\x9F", "a\xF0\x9F"},
    };
    for (const Case& c : cases) {
        std::string scratch;
        EXPECT_EQ(gui::imgui_text(c.text, scratch), c.expected) << c.name;
    }
    // Texts that need nothing are passed through without a copy.
    const std::string plain = "Zoom ⌘ + scroll · ⟡";
    std::string scratch;
    EXPECT_EQ(gui::imgui_text(plain, scratch).data(), plain.data());
}

TEST(FontContextTest, NewFontInAPassRequestsTheNextPass) {
    gui::Context context;
    gui::RawInput input;
    input.screen_size_points = {320.0f, 200.0f};
    float first_size = 0.0f;
    const auto ui = [&](gui::Context& c) { first_size = c.fonts().font({27.0f, gui::PROPORTIONAL})->FontSize; };
    input.time_s = 0.0;
    gui::FullOutput out = context.run(input, ui);
    EXPECT_NE(first_size, 27.0f) << "a stand-in during the first pass";
    ASSERT_TRUE(out.repaint_after_s.has_value());
    EXPECT_EQ(*out.repaint_after_s, 0.0);
    input.time_s = 0.1;
    context.run(input, ui);
    EXPECT_FLOAT_EQ(first_size, 27.0f);
    const std::uint64_t rebuilds = context.fonts().rebuild_count();
    input.time_s = 0.2;
    out = context.run(input, ui);
    EXPECT_EQ(context.fonts().rebuild_count(), rebuilds);
    EXPECT_FALSE(out.repaint_after_s.has_value()) << "nothing left to bake";
}

}  // namespace
