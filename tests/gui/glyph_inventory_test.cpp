// Every character the instrument's texts use renders: each has a font or an
// icon in the proportional and "lapidary" families, and the baked font
// really holds a glyph with ink for it.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui/fonts.h"
#include "gui/icons.h"
#include "test_fonts.h"

namespace {

struct Entry {
    char32_t code_point = 0;
    std::string text;  // the character in UTF-8
    std::string line;  // for messages
};

char32_t decode_one(const std::string& utf8) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
    if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (utf8.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (utf8.size() == 4) return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return 0;
}

// The list file, plus printable ASCII.
std::vector<Entry> inventory() {
    std::vector<Entry> entries;
    for (char32_t c = 0x20; c <= 0x7E; ++c) entries.push_back({c, std::string(1, static_cast<char>(c)), "ASCII " + std::to_string(static_cast<int>(c))});
    std::ifstream in(std::string(TSL2_TEST_DATA) + "/gui/quoted_text_code_points.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // "U+XXXX c": the number and the character must agree.
        const std::size_t space = line.find(' ');
        const char32_t number = static_cast<char32_t>(std::stoul(line.substr(2, space - 2), nullptr, 16));
        const std::string text = line.substr(space + 1);
        EXPECT_EQ(decode_one(text), number) << "malformed line: " << line;
        entries.push_back({number, text, line});
    }
    return entries;
}

TEST(GlyphInventoryTest, ListIsReadable) {
    // ASCII plus the list; the list holds at least the eight icon characters.
    const std::vector<Entry> entries = inventory();
    ASSERT_GT(entries.size(), 95u + 8u);
    for (const gui::IconCodePoint& icon : gui::icon_code_points()) {
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.code_point == icon.code_point; }))
            << "icon U+" << std::hex << static_cast<std::uint32_t>(icon.code_point) << " is used by no text";
    }
}

TEST(GlyphInventoryTest, EveryCharacterOfTheTextsRenders) {
    gui_test::CacheRig rig;
    rig.install();
    ASSERT_TRUE(rig.has_all_fonts());
    const std::vector<Entry> entries = inventory();
    struct Case {
        const char* name;
        gui::FontId font;
        float pixels_per_point;
    };
    const Case cases[] = {
        {"proportional 13 pt", {13.0f, gui::PROPORTIONAL}, 1.0f},
        {"lapidary 11 pt", {11.0f, gui_test::LAPIDARY}, 1.0f},
        {"lapidary 16 pt at 2x", {16.0f, gui_test::LAPIDARY}, 2.0f},
    };
    for (const Case& c : cases) {
        ImFont* font = rig.baked(c.font, c.pixels_per_point);
        ASSERT_NE(font, nullptr) << c.name;
        ASSERT_FLOAT_EQ(font->FontSize, c.font.size * c.pixels_per_point) << c.name;
        for (const Entry& e : entries) {
            const gui::GlyphSource source = rig.cache.glyph_source(c.font.family, e.code_point);
            EXPECT_NE(source, gui::GlyphSource::Missing) << c.name << ": no font or icon for " << e.line;
            // What ImGui looks up: the text as imgui_text hands it over.
            std::string scratch;
            const std::string_view mapped = gui::imgui_text(e.text, scratch);
            unsigned int ch = 0;
            ImTextCharFromUtf8(&ch, mapped.data(), mapped.data() + mapped.size());
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(ch));
            ASSERT_NE(glyph, nullptr) << c.name << ": not baked: " << e.line;
            const bool blank = e.code_point == U' ' || e.code_point == 0xA0;
            if (!blank) {
                EXPECT_TRUE(glyph->Visible) << c.name << ": " << e.line;
                EXPECT_GT(rig.coverage(*glyph), 0u) << c.name << ": no ink for " << e.line;
            }
            if (source == gui::GlyphSource::Icon) {
                EXPECT_TRUE(gui::icon_for(e.code_point).has_value()) << c.name << ": " << e.line;
            }
        }
    }
}

}  // namespace
