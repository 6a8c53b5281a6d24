// The two palettes, the active-palette switch, the embedded fonts with their
// families, and ImGui's style rebuilt from the active palette every pass.
#include "gui_theme/theme.h"

#include <vector>

#include <imgui.h>

#include "assets/assets.h"
#include "gui/context.h"
#include "gui/memory.h"

namespace gui_theme {

namespace {

using gui::Color32;

constexpr Color32 hex(std::uint32_t rrggbbaa) { return Color32::from_hex(rrggbbaa); }

ImGuiID fonts_installed_id() {
    static const ImGuiID id = gui::make_id("gui_theme::fonts_installed");
    return id;
}

// One widget state's look, as ImGui's colour slots take it.
struct WidgetVisuals {
    Color32 fill;
    gui::Stroke border;
    gui::Stroke foreground;
    float corner_radius = 5.0f;
};

// The widget states and the fills ImGui's style derives from the palette.
struct ExtraStyle {
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    Color32 panel_fill;
    Color32 extreme_bg;
    Color32 selection_fill;
    gui::Stroke selection_stroke;
};

ExtraStyle extra_from(const ThemePalette& p) {
    // The stock dark values the look keeps: grey borders on non-interactive
    // and open widgets.
    const Color32 grey_60 = Color32::from_rgb(60, 60, 60);
    const Color32 grey_210 = Color32::from_rgb(210, 210, 210);
    ExtraStyle s;
    s.noninteractive = {p.bg_widget, {1.0f, grey_60}, {1.0f, p.ink_dim}, 5.0f};
    s.inactive = {p.bg_widget, {1.0f, p.border}, {1.0f, p.ink}, 5.0f};
    s.hovered = {p.bg_raised, {1.0f, p.gold.linear_multiply(0.7f)}, {1.0f, p.gold_bright}, 5.0f};
    s.active = {p.bg_raised, {1.0f, p.gold}, {1.0f, p.gold_bright}, 5.0f};
    s.open = {p.bg_raised, {1.0f, grey_60}, {1.0f, grey_210}, 5.0f};
    s.panel_fill = p.bg_panel;
    s.extreme_bg = p.bg_deep;
    s.selection_fill = p.bronze.linear_multiply(0.55f);
    s.selection_stroke = {1.0f, p.gold};
    return s;
}

void set_colors(ImGuiStyle& style, const ThemePalette& p, const ExtraStyle& x) {
    // The stock colours we keep are straight alpha; our blending wants every
    // colour premultiplied.
    for (ImVec4& c : style.Colors) {
        c.x *= c.w;
        c.y *= c.w;
        c.z *= c.w;
    }
    auto set = [&style](ImGuiCol slot, Color32 c) { style.Colors[slot] = c.to_vec4(); };

    set(ImGuiCol_Text, x.inactive.foreground.color);
    set(ImGuiCol_TextDisabled, x.noninteractive.foreground.color);
    set(ImGuiCol_WindowBg, p.bg_deep);
    // Popups are windows in this look.
    set(ImGuiCol_PopupBg, p.bg_deep);
    // The backdrop of a modal dialog darkens the editor.
    set(ImGuiCol_ModalWindowDimBg, gui::Color32::from_black_alpha(100));
    set(ImGuiCol_Border, p.border);
    set(ImGuiCol_BorderShadow, Color32::TRANSPARENT());
    // ImGui's frames are both the resting widgets and the text fields; the
    // widget states win, text fields share them.
    set(ImGuiCol_FrameBg, x.inactive.fill);
    set(ImGuiCol_FrameBgHovered, x.hovered.fill);
    set(ImGuiCol_FrameBgActive, x.active.fill);
    set(ImGuiCol_TitleBg, x.panel_fill);
    set(ImGuiCol_TitleBgActive, x.panel_fill);
    set(ImGuiCol_TitleBgCollapsed, x.panel_fill);
    set(ImGuiCol_MenuBarBg, x.panel_fill);
    set(ImGuiCol_ScrollbarBg, x.extreme_bg);
    set(ImGuiCol_ScrollbarGrab, x.inactive.border.color);
    set(ImGuiCol_ScrollbarGrabHovered, x.hovered.border.color);
    set(ImGuiCol_ScrollbarGrabActive, x.active.border.color);
    set(ImGuiCol_CheckMark, x.inactive.foreground.color);
    set(ImGuiCol_SliderGrab, x.inactive.foreground.color);
    set(ImGuiCol_SliderGrabActive, x.active.foreground.color);
    set(ImGuiCol_Button, x.inactive.fill);
    set(ImGuiCol_ButtonHovered, x.hovered.fill);
    set(ImGuiCol_ButtonActive, x.active.fill);
    // Header is the fill of selected items; hovered and pressed items take
    // the widget states' fills.
    set(ImGuiCol_Header, x.selection_fill);
    set(ImGuiCol_HeaderHovered, x.hovered.fill);
    set(ImGuiCol_HeaderActive, x.active.fill);
    set(ImGuiCol_Separator, p.border);
    set(ImGuiCol_SeparatorHovered, x.hovered.border.color);
    set(ImGuiCol_SeparatorActive, x.active.border.color);
    set(ImGuiCol_ResizeGrip, p.border);
    set(ImGuiCol_ResizeGripHovered, x.hovered.border.color);
    set(ImGuiCol_ResizeGripActive, x.active.border.color);
    set(ImGuiCol_Tab, x.inactive.fill);
    set(ImGuiCol_TabHovered, x.hovered.fill);
    set(ImGuiCol_TabActive, x.open.fill);
    set(ImGuiCol_TabUnfocused, x.inactive.fill);
    set(ImGuiCol_TabUnfocusedActive, x.open.fill);
    set(ImGuiCol_TextSelectedBg, x.selection_fill);
    set(ImGuiCol_NavHighlight, x.selection_stroke.color);
    set(ImGuiCol_DragDropTarget, x.selection_stroke.color);
}

}  // namespace

const ThemePalette NAVY = {
    hex(0x080C12FF), hex(0x0B1018FF), hex(0x0F151FFF), hex(0x151D2AFF), hex(0xCBA85CFF), hex(0xFFE096FF),
    hex(0xA8804EFF), hex(0x35E0D0FF), hex(0xFF7A29FF), hex(0x9B5FE0FF), hex(0xFFD240FF), hex(0xE04040FF),
    hex(0xFF963CFF), hex(0xD8D4C6FF), hex(0x76808EFF), hex(0x403C30FF),
};

const ThemePalette AUREO = {
    hex(0x0A0806FF), hex(0x0F0B07FF), hex(0x19140CFF), hex(0x241E12FF), hex(0xC9A55AFF), hex(0xF0D493FF),
    hex(0x7C6538FF), hex(0x5FD6E0FF), hex(0xFF7A29FF), hex(0x9B5FE0FF), hex(0xFFD240FF), hex(0xE04040FF),
    hex(0xFF963CFF), hex(0xE7DDC6FF), hex(0x9A8E70FF), hex(0x342A18FF),
};

// AUREO until the first top bar of the process has been drawn.
std::atomic<std::uint8_t> THEME_ACTIVE{0};

const ThemePalette& palette() { return THEME_ACTIVE.load(std::memory_order_relaxed) == 1 ? NAVY : AUREO; }

void install_fonts(gui::Context& context) {
    bool& installed = context.memory().get_or_insert<bool>(fonts_installed_id(), false);
    if (installed) return;
    installed = true;

    gui::FontCache& fonts = context.fonts();
    for (const char* key : {"plex", "cinzel", "fallback"}) fonts.add_font_data(key, assets::font(key));

    std::vector<std::string> proportional = fonts.family(gui::PROPORTIONAL);
    if (!proportional.empty()) {
        proportional.insert(proportional.begin(), "plex");
        proportional.emplace_back("fallback");
        fonts.set_family(std::string(gui::PROPORTIONAL), std::move(proportional));
    }
    std::vector<std::string> monospace = fonts.family(gui::MONOSPACE);
    if (!monospace.empty()) {
        monospace.emplace_back("fallback");
        fonts.set_family(std::string(gui::MONOSPACE), std::move(monospace));
    }
    fonts.set_family(std::string(LAPIDARY), {"cinzel", "plex", "fallback"});
}

void apply_style(gui::Context& context) {
    install_fonts(context);
    const ThemePalette& p = palette();
    const ExtraStyle extra = extra_from(p);

    context.make_current();
    // Edited in place: rebuilding a whole ImGuiStyle would also reset what
    // the context itself keeps there. Colours start from the stock dark set.
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    set_colors(style, p, extra);

    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.FrameBorderSize = extra.inactive.border.width;
    style.WindowRounding = 6.0f;
    style.PopupRounding = 6.0f;
    style.FrameRounding = extra.inactive.corner_radius;
    style.GrabRounding = extra.inactive.corner_radius;
    style.TabRounding = extra.inactive.corner_radius;
    style.ItemSpacing = ImVec2(6.0f, 5.0f);
    style.FramePadding = ImVec2(8.0f, 3.0f);
}

}  // namespace gui_theme
