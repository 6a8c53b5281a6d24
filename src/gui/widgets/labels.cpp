/*
 * Paints headings, help dots and the gem beside an overridden control through Painter, over areas
 * laid out or sensed with ImGui, and builds one plain ImGui combo. Popups share one path: a click
 * toggles an id in ImGui's popup stack, and begin_popup_below has to run again in each pass for
 * the popup to be drawn. The two state-bound markers only work out whether the gem shows and what
 * a reset does, then hand over to the general ones. Which popup is open is kept by ImGui, not
 * here.
 */
#include "gui/widgets/labels.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"

namespace gui {
namespace {

constexpr FontId HEADING_FONT{9.5f, gui_theme::LAPIDARY};

// Works byte by byte; the unsigned char parameter keeps std::toupper away from negative values,
// for which it is undefined.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// ImGui asserts that the level lies inside the open stack, so an empty stack must not reach
// ClosePopupToLevel.
void close_all_popups() {
    if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, true);
}

// Opens `id` closing any other popup, or closes it when it is open.
void toggle_popup(ImGuiID id) {
    // Read before closing: afterwards the stack is empty and the test would be false even for
    // `id`, so the popup would be opened again instead of closed.
    const bool was_open = ImGui::IsPopupOpen(id, 0);
    close_all_popups();
    if (!was_open) ImGui::OpenPopupEx(id);
}

// A popup below `anchor`'s lower-left corner; closed by Escape and, through
// ImGui, by a click outside it.
bool begin_popup_below(Context& context, ImGuiID id, const Rect& anchor) {
    if (!ImGui::IsPopupOpen(id, 0)) return false;
    if (context.key_pressed(Key::Escape)) {
        close_all_popups();
        return false;
    }
    // Kept inside the screen: last frame's size tells how far it reaches (a
    // popup is measured, unseen, in its first frame).
    float x = anchor.min.x;
    char name[20];
    // This has to match the name BeginPopupEx builds from the same id; with any other name no
    // window is found and x stays unclamped.
    ImFormatString(name, sizeof name, "##Popup_%08x", id);
    if (const ImGuiWindow* popup = ImGui::FindWindowByName(name)) {
        const float right = ImGui::GetMainViewport()->WorkPos.x + ImGui::GetMainViewport()->WorkSize.x - 4.0f;
        // With a work area 1280 wide starting at 0, right is 1276, so a popup 170 wide anchored at
        // x 1200 moves to 1106. The outer max keeps a popup wider than the screen from starting
        // left of 0.
        x = std::max(0.0f, std::min(x, right - popup->Size.x));
    }
    ImGui::SetNextWindowPos({x, anchor.max.y});
    return ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings);
}

}  // namespace

void section_label(Context& context, std::string_view text, Color32 colour) {
    context.make_current();
    ImGui::Dummy({0.0f, 3.0f});
    const float row_h = ImGui::GetFrameHeight();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize({avail, row_h});
    Painter p = Painter::current(context);
    const std::string caps = upper(text);
    const Rect label = p.text({origin.x, origin.y + row_h * 0.5f}, Align2::LEFT_CENTER(), caps, HEADING_FONT, colour);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float left = label.max.x + spacing;
    const float remaining = origin.x + avail - left;
    // The rule starts 6 in and ends 2 short, so the limit of 14 leaves it more than 6 long. With
    // 200 available, a label 60 wide and a spacing of 8, 132 remain and the rule runs from 74 to
    // 198.
    if (remaining > 14.0f) {
        const float y = origin.y + row_h * 0.5f + 1.0f;
        p.line_segment({left + 6.0f, y}, {origin.x + avail - 2.0f, y}, {1.0f, colour.linear_multiply(0.22f)});
    }
}

Response info_dot(Context& context, std::string_view help) {
    context.make_current();
    // The id comes from the help text within the current ImGui scope, so two dots with equal text
    // in one scope would share a popup.
    const ImGuiID popup_id = id_with(ImGui::GetID("info_dot"), help);
    Response resp = interact(context, id_with(popup_id, "btn"), {18.0f, 18.0f});
    // Sampled before the click below is handled, so the dot's lit look follows a toggle one pass
    // later.
    const bool open = ImGui::IsPopupOpen(popup_id, 0);
    const auto& pal = gui_theme::palette();
    const Color32 c = open || resp.hovered ? pal.gold_bright : pal.bronze;
    const ImVec2 centre = resp.rect.center();
    Painter p = Painter::current(context);
    if (open) p.circle_filled(centre, 7.0f, pal.gold_bright.linear_multiply(0.14f));
    p.circle_stroke(centre, 7.0f, {1.0f, c});
    p.text(centre, Align2::CENTER_CENTER(), "i", HEADING_FONT, c);
    if (resp.hovered) context.set_cursor(CursorIcon::Help);
    if (resp.clicked) toggle_popup(popup_id);
    if (begin_popup_below(context, popup_id, Rect{{resp.rect.min.x, resp.rect.min.y}, {resp.rect.max.x, resp.rect.max.y}})) {
        ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
        ImGui::PushStyleColor(ImGuiCol_Text, pal.ink.to_vec4());
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 250.0f);
        // Passing both ends means the view needs no terminating zero, and percent signs are
        // printed as they are.
        ImGui::TextUnformatted(help.data(), help.data() + help.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::EndPopup();
    }
    return resp;
}

void section_label_info(Context& context, std::string_view text, std::string_view help, Color32 colour) {
    context.make_current();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    // The dot first, at the right end, then the heading in what is left.
    ImGui::SetCursorScreenPos({origin.x + avail - 18.0f, origin.y + 3.0f});
    info_dot(context, help);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(origin);
    ImGui::PushItemWidth(avail - 18.0f);
    // The work rectangle belongs to the window and outlasts this call, so it has to be put back
    // for the items that follow.
    const float saved = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    ImGui::GetCurrentWindow()->WorkRect.Max.x = origin.x + avail - 18.0f;
    section_label(context, text, colour);
    ImGui::GetCurrentWindow()->WorkRect.Max.x = saved;
    ImGui::PopItemWidth();
    // Whichever of dot and heading reaches lower sets where the next item starts, so that it
    // overlaps neither.
    ImGui::SetCursorScreenPos({origin.x, std::max(after.y, ImGui::GetCursorScreenPos().y)});
}

ImVec2 meta_gem_centre(const Rect& control) { return {control.min.x + 4.0f, control.min.y - 4.0f}; }

// The dark disc goes first, as a backing 0.9 wider in radius than the violet one at either size;
// in the other order it would cover the gem.
void draw_meta_gem(Painter& painter, ImVec2 centre, bool hovered) {
    const auto& pal = gui_theme::palette();
    painter.circle_filled(centre, hovered ? 3.9f : 3.2f, pal.bg_widget.gamma_multiply(0.85f));
    painter.circle_filled(centre, hovered ? 3.0f : 2.3f, pal.violet);
}

void render_meta_reset_menu(Context& context, ImGuiID menu_id, const Rect& anchor, const std::function<void()>& reset) {
    if (!begin_popup_below(context, menu_id, anchor)) return;
    const auto& pal = gui_theme::palette();
    ImGui::Dummy({158.0f, 0.0f});
    ImGui::PushFont(context.fonts().font({8.0f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, pal.violet.to_vec4());
    ImGui::TextUnformatted("META OVERRIDE");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
    const bool clicked = ImGui::Button("↺  Reset to default");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Drops this parameter's META value — back to the general (quick) default. "
                          "Frequency returns to this key's tuning.");
    ImGui::PopFont();
    // Acted on only after the font is popped, so `reset` runs with the font stack restored.
    // CloseCurrentPopup still has to come before EndPopup, while this popup is the current one.
    if (clicked) {
        reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The gem is no item of its own here: hover and click are read from the control's response and
// compared with the hit square.
void meta_param_marker(Context& context, const Response& control, bool shown, const std::function<void()>& reset) {
    if (!shown) return;
    context.make_current();
    const ImGuiID menu_id = id_with(control.id, "meta_reset_menu");
    const ImVec2 c = meta_gem_centre(control.rect);
    const Rect hit = Rect::from_center_size(c, {13.0f, 13.0f});
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool gem_hovered = control.hovered && hit.contains(mouse);
    Painter p = Painter::current(context);
    draw_meta_gem(p, c, gem_hovered);
    if (gem_hovered) {
        context.set_cursor(CursorIcon::PointingHand);
        ImGui::SetTooltip("META override — click to reset (or Alt-click the control)");
    }
    // A keyboard activation has no click position, so it can open the menu only through the Alt
    // branch.
    const bool on_gem = control.click_pos && hit.contains(*control.click_pos);
    if (control.clicked && (on_gem || context.modifiers().alt)) toggle_popup(menu_id);
    render_meta_reset_menu(context, menu_id, control.rect, reset);
}

void meta_param_marker_rect(Context& context, const Rect& rect, std::string_view id_text, int osc, bool shown,
                            const std::function<void()>& reset) {
    if (!shown) return;
    context.make_current();
    // The oscillator number is part of the id, so groups with the same `id_text` on different
    // oscillators keep separate menus.
    const ImGuiID group = id_with(id_with(ImGui::GetID("meta_group"), id_text), static_cast<std::uint64_t>(osc));
    const ImGuiID menu_id = id_with(group, "meta_reset_menu");
    const ImVec2 c = meta_gem_centre(rect);
    const Response gem = interact_rect(context, id_with(group, "gem"), Rect::from_center_size(c, {13.0f, 13.0f}));
    Painter p = Painter::current(context);
    draw_meta_gem(p, c, gem.hovered);
    if (gem.hovered) {
        context.set_cursor(CursorIcon::PointingHand);
        ImGui::SetTooltip("META override — click to reset (or Alt-click the group)");
    }
    // Both sources are merged into one flag, because two toggles in the same pass would cancel
    // each other.
    bool toggle = gem.clicked;
    // The whole rectangle becomes an item only while Alt is down; otherwise it would compete with
    // the group's own controls for the pointer.
    if (context.modifiers().alt) {
        const Response whole = interact_rect(context, id_with(group, "altclick"), rect);
        if (whole.hovered) context.set_cursor(CursorIcon::ContextMenu);
        toggle = toggle || whole.clicked;
    }
    if (toggle) toggle_popup(menu_id);
    render_meta_reset_menu(context, menu_id, rect, reset);
}

void meta_param_marker(Context& context, const Response& control, std::size_t osc, std::uint8_t field,
                       GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode, bool meta_mode) {
    const bool shown = !fixed_mode && meta_mode && state.field_overridden(osc, field);
    // The lambda captures by reference, which holds because the marker calls it, if at all, before
    // returning and does not store it.
    meta_param_marker(context, control, shown, [&] { state.reset_param_to_quick(osc, field, ring); });
}

void meta_param_marker_rect(Context& context, const Rect& rect, std::string_view id_text, std::size_t osc,
                            std::uint8_t field, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                            bool meta_mode) {
    const bool shown = !fixed_mode && meta_mode && state.field_overridden(osc, field);
    meta_param_marker_rect(context, rect, id_text, static_cast<int>(osc), shown,
                           [&] { state.reset_param_to_quick(osc, field, ring); });
}

// 120 available gives 110 and 200 gives 148; 60 gives 88, so a narrow column gets a combo wider
// than itself.
float enum_combo_width(float available) { return std::clamp(available - 10.0f, 88.0f, 148.0f); }

void enum_param_combo(Context& context, std::string_view id_text, framework::Param& param,
                      framework::ParamSetter& setter) {
    context.make_current();
    const std::vector<std::string>& names = param.choices();
    const std::size_t current = param.index();
    // An index beyond the list shows an empty preview instead of reading past the end.
    const std::string preview = current < names.size() ? names[current] : std::string();
    const std::string label = "##" + std::string(id_text);
    ImGui::SetNextItemWidth(enum_combo_width(ImGui::GetContentRegionAvail().x));
    if (!ImGui::BeginCombo(label.c_str(), preview.c_str())) return;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (ImGui::Selectable(names[i].c_str(), i == current)) {
            setter.begin_set_parameter(param);
            // The setter takes a normalised value, so the entry's index is first mapped through
            // the parameter's range.
            setter.set_parameter_normalized(param, param.range().normalize(static_cast<float>(i)));
            setter.end_set_parameter(param);
        }
    }
    ImGui::EndCombo();
}

}  // namespace gui
