// The two palettes against their table, the switch by the process-wide theme
// byte, and ImGui's style recoloured from the active palette.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "draw_probe.h"
#include "gui/color.h"
#include "gui/context.h"
#include "gui_theme/theme.h"

namespace {

using gui::Color32;
using gui_theme::ThemePalette;

// Checks the two palettes, the byte that chooses between them and the style that ImGui takes from
// the active one. Colours are compared as hex text made by hex_text, whose second form turns a
// style's floats back into bytes, so a failing check prints both values as readable colours. The
// tests of the style store the theme byte first, because apply_style runs inside the pass and its
// result is read from the context afterwards.
std::string hex_text(Color32 c) {
    // Nine characters, a # and four pairs of digits, plus the terminating zero.
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
    return text;
}

// A style colour back to bytes, to compare with the hand-worked hex values.
std::string hex_text(const ImVec4& v) {
    // Rounds rather than cuts: a byte stored as b/255 may come back as slightly less than b, and
    // cutting would then make 179 into 178.
    auto byte = [](float f) { return static_cast<std::uint8_t>(std::lround(f * 255.0f)); };
    return hex_text(Color32{byte(v.x), byte(v.y), byte(v.z), byte(v.w)});
}

struct EntryCase {
    const char* name;
    // A pointer to member, so that one row reads the same entry from both palettes.
    Color32 ThemePalette::*entry;
    std::uint32_t navy;
    std::uint32_t aureo;
};

TEST(Palette, EntriesMatchTheTableInBothPalettes) {
    const EntryCase cases[] = {
        {"bg_deep", &ThemePalette::bg_deep, 0x080C12FF, 0x0A0806FF},
        {"bg_panel", &ThemePalette::bg_panel, 0x0B1018FF, 0x0F0B07FF},
        {"bg_widget", &ThemePalette::bg_widget, 0x0F151FFF, 0x19140CFF},
        {"bg_raised", &ThemePalette::bg_raised, 0x151D2AFF, 0x241E12FF},
        {"gold", &ThemePalette::gold, 0xCBA85CFF, 0xC9A55AFF},
        {"gold_bright", &ThemePalette::gold_bright, 0xFFE096FF, 0xF0D493FF},
        {"bronze", &ThemePalette::bronze, 0xA8804EFF, 0x7C6538FF},
        {"cyan", &ThemePalette::cyan, 0x35E0D0FF, 0x5FD6E0FF},
        {"orange", &ThemePalette::orange, 0xFF7A29FF, 0xFF7A29FF},
        {"violet", &ThemePalette::violet, 0x9B5FE0FF, 0x9B5FE0FF},
        {"yellow", &ThemePalette::yellow, 0xFFD240FF, 0xFFD240FF},
        {"red", &ThemePalette::red, 0xE04040FF, 0xE04040FF},
        {"amber", &ThemePalette::amber, 0xFF963CFF, 0xFF963CFF},
        {"ink", &ThemePalette::ink, 0xD8D4C6FF, 0xE7DDC6FF},
        {"ink_dim", &ThemePalette::ink_dim, 0x76808EFF, 0x9A8E70FF},
        {"border", &ThemePalette::border, 0x403C30FF, 0x342A18FF},
    };
    for (const EntryCase& c : cases) {
        EXPECT_EQ(hex_text(gui_theme::NAVY.*c.entry), hex_text(Color32::from_hex(c.navy))) << "NAVY " << c.name;
        EXPECT_EQ(hex_text(gui_theme::AUREO.*c.entry), hex_text(Color32::from_hex(c.aureo))) << "AUREO " << c.name;
    }
}

TEST(Palette, OnlyThemeByteOneSelectsNavy) {
    const theme_test::ThemeGuard guard;
    // Values other than 1 fall back to AUREO, shown by 2, next to the choice, and 255, at the end
    // of the byte's range.
    const struct {
        std::uint8_t theme;
        const ThemePalette* expected;
        const char* expected_name;
    } cases[] = {
        {0, &gui_theme::AUREO, "AUREO"},
        {1, &gui_theme::NAVY, "NAVY"},
        {2, &gui_theme::AUREO, "AUREO"},
        {255, &gui_theme::AUREO, "AUREO"},
    };
    for (const auto& c : cases) {
        gui_theme::THEME_ACTIVE = c.theme;
        // Addresses are compared, so palette() has to return one of the two global objects and not
        // a copy with equal colours.
        EXPECT_EQ(&gui_theme::palette(), c.expected) << "theme byte " << int{c.theme} << " should give "
                                                      << c.expected_name;
    }
}

// One context switched back and forth: every pass's style follows the theme
// byte of that pass, so a preference change recolours ImGui's own widgets too.
TEST(Palette, StyleFollowsTheActivePaletteEveryPass) {
    const theme_test::ThemeGuard guard;
    // The window fill and the text are the palette's bg_deep and ink unchanged. The other two
    // carry their own alpha: B3 is 179 of 255, about 0.7, and 8C is 140, about 0.55. The return to
    // NAVY shows that nothing of AUREO stays in these slots.
    const struct {
        const char* name;
        std::uint8_t theme;
        const char* hovered_border;
        const char* selection;
        const char* window_fill;
        const char* text;
    } cases[] = {
        {"NAVY", 1, "#AD8F4DB3", "#80613A8C", "#080C12FF", "#D8D4C6FF"},
        {"AUREO", 0, "#AB8C4CB3", "#5E4C298C", "#0A0806FF", "#E7DDC6FF"},
        {"NAVY again", 1, "#AD8F4DB3", "#80613A8C", "#080C12FF", "#D8D4C6FF"},
    };
    // One context serves all rounds, so a style set only once, at creation, would fail the second
    // round.
    gui::Context context;
    for (const auto& c : cases) {
        gui_theme::THEME_ACTIVE = c.theme;
        context.run(theme_test::input_at(0.0), [](gui::Context& ctx) { gui_theme::apply_style(ctx); });
        // GetStyle reads the current ImGui context, so this one is made current before its style
        // is looked up.
        context.make_current();
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_EQ(hex_text(style.Colors[ImGuiCol_Header]), c.selection) << c.name;
        EXPECT_EQ(hex_text(style.Colors[ImGuiCol_TextSelectedBg]), c.selection) << c.name;
        EXPECT_EQ(hex_text(style.Colors[ImGuiCol_SeparatorHovered]), c.hovered_border) << c.name;
        EXPECT_EQ(hex_text(style.Colors[ImGuiCol_WindowBg]), c.window_fill) << c.name;
        EXPECT_EQ(hex_text(style.Colors[ImGuiCol_Text]), c.text) << c.name;
    }
}

// The widget states of the look's table, for the palette in force, as the
// style slots that take them show.
TEST(Palette, WidgetStatesTakeTheirFillsAndStrokesFromThePalette) {
    const theme_test::ThemeGuard guard;
    gui_theme::THEME_ACTIVE = 0;
    gui::Context context;
    context.run(theme_test::input_at(0.0), [](gui::Context& ctx) { gui_theme::apply_style(ctx); });
    context.make_current();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ThemePalette& p = gui_theme::AUREO;
    // All rows but the hovered border take a palette entry as it stands, and several slots share
    // one, such as bg_raised for the hovered, active and open fills. The hovered border is the
    // same AB8C4CB3 that the test above expects for AUREO.
    const struct {
        const char* name;
        ImGuiCol slot;
        Color32 expected;
    } cases[] = {
        {"inactive fill", ImGuiCol_FrameBg, p.bg_widget},
        {"inactive button fill", ImGuiCol_Button, p.bg_widget},
        {"hovered fill", ImGuiCol_FrameBgHovered, p.bg_raised},
        {"active fill", ImGuiCol_FrameBgActive, p.bg_raised},
        {"open fill", ImGuiCol_TabActive, p.bg_raised},
        {"inactive border", ImGuiCol_ScrollbarGrab, p.border},
        {"hovered border", ImGuiCol_ScrollbarGrabHovered, Color32::from_hex(0xAB8C4CB3)},
        {"active border", ImGuiCol_ScrollbarGrabActive, p.gold},
        {"inactive foreground", ImGuiCol_Text, p.ink},
        {"non-interactive foreground", ImGuiCol_TextDisabled, p.ink_dim},
        {"active foreground", ImGuiCol_SliderGrabActive, p.gold_bright},
        {"selection stroke", ImGuiCol_NavHighlight, p.gold},
        {"panel fill", ImGuiCol_TitleBg, p.bg_panel},
        {"extreme fill", ImGuiCol_ScrollbarBg, p.bg_deep},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_text(style.Colors[c.slot]), hex_text(c.expected)) << c.name;
    // Whole numbers this small are exact in a float, so plain equality is enough.
    EXPECT_EQ(style.FrameBorderSize, 1.0f);
    EXPECT_EQ(style.FrameRounding, 5.0f);
}

}  // namespace
