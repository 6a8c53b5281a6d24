/*
 * Draws the living-tuning groups and their popups and turns clicks into calls on the viva
 * functions. A frame's group list feeds both the section body and the inspector buttons, whose
 * clicks either act at once or leave a popup state in `GuiState`. `viva_popups` draws whichever
 * states are set and drops one when its popup closes. The two popups share `begin_popup` and
 * `end_popup`, which must be paired because the first leaves styles pushed for the second to pop.
 * Tooltips rely on the last submitted item, so each is attached before another item is drawn.
 */
#include "gui/tuning/viva_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/tabulae_page.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

ImVec4 vec(Color32 c) { return ImGui::ColorConvertU32ToFloat4(IM_COL32(c.r, c.g, c.b, c.a)); }

void coloured(Context& context, std::string_view text, float size, Color32 colour,
              std::string_view family = PROPORTIONAL) {
    // The end pointer is passed along with the start, so a view that is not null-terminated prints
    // correctly. Font and colour are both popped here, so nothing leaks into the caller's style.
    ImGui::PushFont(context.fonts().font({size, family}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// Describes the item submitted just before the call, so any widget drawn in between would be
// reported instead. `AllowWhenDisabled` keeps tooltips working on greyed buttons. Clicks are not
// filled in: callers take those from the button itself.
Response last_item() {
    Response r;
    r.rect = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    return r;
}

void tip(Context& context, const std::string& text) { hover_text(context, last_item(), text.c_str()); }

// A small framed label: the group's file formats.
void chip(Context& context, std::string_view text, Color32 colour, const std::string& hover) {
    // The text is drawn first because its measured rectangle decides the frame. With padding 4 by
    // 1, a text of 30 by 10 gets a box of 38 by 12.
    const ImVec2 pad{4.0f, 1.0f};
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({start.x + pad.x, start.y + pad.y});
    coloured(context, text, 8.5f, colour);
    const Rect box{start, {ImGui::GetItemRectMax().x + pad.x, ImGui::GetItemRectMax().y + pad.y}};
    Painter::current(context).rect_stroke(box, 3.0f, {1.0f, colour.linear_multiply(0.6f)});
    // Going back to the start and laying a `Dummy` of the box's size makes the whole chip the last
    // item. Without it the tooltip would react to the text alone and a following `SameLine` would
    // ignore the padding.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({box.max.x - box.min.x, box.max.y - box.min.y});
    tip(context, hover);
}

// An outline button that may be disabled; its tooltip shows either way,
// unless `hover` is empty.
Response action_button(Context& context, std::string_view text, Color32 colour, bool enabled,
                       const std::string& hover) {
    if (!enabled) ImGui::BeginDisabled();
    Response r = outline_button(context, text, false, colour);
    if (!enabled) {
        ImGui::EndDisabled();
        // The kit's button draws itself: dim it here.
        const Color32 veil = gui_theme::palette().bg_panel;
        Painter::current(context).rect_filled(r.rect, 4.0f, Color32::from_rgba_unmultiplied(veil.r, veil.g, veil.b, 150));
        // A disabled button must not report a click, whatever the kit's button returned. Hover is
        // then taken from the bare rectangle, a test that ignores the disabled state and also any
        // popup lying on top, which is why callers pass an empty `hover` while a popup is open.
        r.clicked = false;
        r.hovered = ImGui::IsMouseHoveringRect(r.rect.min, r.rect.max);
    }
    if (!hover.empty()) hover_text(context, r, hover.c_str());
    return r;
}

// `period` can hold findings other than these two. For such a group both tests are false, and
// SCRIPTORIVM is disabled with the finding's reason as its tooltip.
bool periodic(const VivaGroup& g) { return std::holds_alternative<scala::Period>(g.period); }
bool aperiodic(const VivaGroup& g) { return std::holds_alternative<scala::Aperiodic>(g.period); }

std::array<float, 2> anchor_below(const Rect& r) { return {r.min.x, r.max.y + 2.0f}; }

void open_aper(GuiState& state, const VivaGroup& group, const Rect& button) {
    auto aper = std::make_shared<VivaAperState>();
    // The popup gets its own copy of the group, because it outlives the frame whose list the group
    // came from.
    aper->group = group;
    aper->anchor = anchor_below(button);
    state.viva_aper = std::move(aper);
}

// SCRIPTORIVM of a group: a periodic one opens as a draft, one without
// period asks first.
void to_scriptorium(GuiState& state, const VivaGroup& group, const Rect& button) {
    if (periodic(group)) {
        viva_open_scriptorium(state, group);
    } else if (aperiodic(group)) {
        open_aper(state, group, button);
    }
}

// The size auto-fit gives the popup from what the last pass drew in it
// (the toolkit measures a pass's contents for the next one).
ImVec2 fitted_size(const ImGuiWindow& window) {
    // Takes the larger of the reached and the ideal extent, rounds down, adds the padding on both
    // sides and respects the minimum window size. Contents 238.6 wide with padding 10 give 238 +
    // 20 = 258. It has to agree with the toolkit's own auto-fit, since `end_popup` compares the
    // result with the real window size.
    const ImVec2 pad = window.WindowPadding;
    const ImVec2 min = ImGui::GetStyle().WindowMinSize;
    const float w = std::max(window.DC.CursorMaxPos.x, window.DC.IdealMaxPos.x) - window.DC.CursorStartPos.x;
    const float h = std::max(window.DC.CursorMaxPos.y, window.DC.IdealMaxPos.y) - window.DC.CursorStartPos.y;
    return {std::max(std::floor(w) + 2.0f * pad.x, min.x), std::max(std::floor(h) + 2.0f * pad.y, min.y)};
}

// The shared look of both popups; Begin must be matched with end_popup.
bool begin_popup(const char* id, std::array<float, 2> anchor) {
    const auto& pal = gui_theme::palette();
    // Kept inside the window by the size this pass gives it: at the anchor a
    // wide popup would run past the right or bottom edge. A new popup's
    // first pass only measures, unseen; one opened again is measured by its
    // last contents.
    ImVec2 pos{anchor[0], anchor[1]};
    if (const ImGuiWindow* last = ImGui::FindWindowByName(id); last != nullptr) {
        const ImVec2 screen = ImGui::GetIO().DisplaySize;
        const ImVec2 size = fitted_size(*last);
        // The upper limit is applied first and zero last, so a popup larger than the screen still
        // shows its top left corner. On a screen 800 wide, a popup 258 wide anchored at 700 moves
        // to min(700, 540) = 540.
        pos.x = std::max(0.0f, std::min(pos.x, screen.x - size.x - 2.0f));
        pos.y = std::max(0.0f, std::min(pos.y, screen.y - size.y - 2.0f));
    }
    ImGui::SetNextWindowPos(pos);
    // Two colours and three style variables stay pushed until `end_popup`. They come before
    // `Begin` because the window takes its padding, rounding and border from the style at that
    // moment.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, vec(pal.bg_widget));  // the palette's, as the Options window's
    ImGui::PushStyleColor(ImGuiCol_Border, vec(pal.gold.linear_multiply(0.4f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // Both callers ignore the result and submit their contents regardless; the toolkit requires
    // `End` after every `Begin`, whatever it returned.
    return ImGui::Begin(id, nullptr,
                        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                            ImGuiWindowFlags_NoCollapse);
}

Rect end_popup(Context& context) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // This is the rectangle of the current pass, not the fitted one. The callers hand it to
    // `viva_popup_should_close` to tell presses inside from presses outside.
    const Rect rect{window->Pos, {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}};
    // Contents that outgrew the popup in this pass (a question appeared)
    // would show cut: this pass shows nothing of it and the next, drawn at
    // once, has the size and place that fit.
    // Never twice in a row, so a measure that disagrees cannot hide it for good.
    const ImVec2 fitted = fitted_size(*window);
    const bool cut = fitted.x > window->Size.x + 1.0f || fitted.y > window->Size.y + 1.0f;
    // The flag lives in the window's own storage, so it carries over to the next pass; it must be
    // read while the window is still current, before `End`. If the contents are cut in one pass,
    // that pass is hidden and true is stored. If they are still cut in the next, it is shown and
    // false is stored.
    const ImGuiID hid_key = ImGui::GetID("##hidden_for_size");
    const bool hid_last = window->StateStorage.GetBool(hid_key);
    const bool hide = cut && !hid_last && !window->Hidden;
    if (hide) window->Hidden = true;
    window->StateStorage.SetBool(hid_key, hide);
    // A popup that shrank or grew is drawn again at once, not when the
    // pointer next moves.
    if (std::fabs(fitted.x - window->Size.x) > 0.5f || std::fabs(fitted.y - window->Size.y) > 0.5f) {
        context.request_repaint();
    }
    ImGui::End();
    // These counts must match the pushes in `begin_popup`; a style added there needs its pop here.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    return rect;
}

const char* key_note(std::uint8_t key) {
    static constexpr const char* NAMES[]{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The remainder gives the pitch class: key 69 gives 69 % 12 = 9, "A".
    return NAMES[key % 12];
}

// The save popup; false when it closes.
bool save_popup(Context& context, GuiState& state, VivaSaveState& save) {
    const auto& pal = gui_theme::palette();
    // Closing is only noted here and acted on after `end_popup`, so a click on a button never
    // skips the pops and the `End` that the pass still owes.
    bool keep = true;
    begin_popup("##viva_save", save.anchor);
    ImGui::PushItemWidth(178.0f);
    // An empty item of this width sets the least width of the contents, so the popup does not
    // shrink with its labels.
    ImGui::Dummy({238.0f, 0.0f});
    coloured(context, "NAME", 8.5f, pal.ink_dim, gui_theme::LAPIDARY);
    ImGui::SameLine(60.0f);
    char name[256];
    // The buffer is refilled from `save.name` on each pass and holds at most 255 bytes. A longer
    // name shows shortened, and the stored name changes only when the field is edited.
    std::snprintf(name, sizeof name, "%s", save.name.c_str());
    if (ImGui::InputText("##viva_name", name, sizeof name)) save.name = name;
    ImGui::Dummy({0.0f, 3.0f});

    ImGui::PushFont(context.fonts().font({10.5f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Button, vec(pal.gold));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec(pal.gold));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, vec(pal.gold));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(gui_theme::DARK_INK));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    // The click result is ignored on purpose: .tun is always written. The three button colours are
    // the same gold so that the chip does not react like a switch.
    ImGui::Button(".tun##viva_tun_chip");
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    tip(context, "AnaMark, frequentiae absolutae \u2014 semper fidelis");
    ImGui::SameLine();
    // Only a periodic table has a step count and can toggle `write_scl`. Other findings get plain
    // dim text with the reason as its tooltip.
    if (const auto* p = std::get_if<scala::Period>(&save.period)) {
        Response scl = outline_button(context, ".scl \u00B7 " + std::to_string(p->steps) + " degrees", save.write_scl,
                                      pal.gold);
        hover_text(context, scl, "Scala scale \u2014 the live table repeats: it can be written as degrees, losslessly");
        if (scl.clicked) save.write_scl = !save.write_scl;
    } else {
        coloured(context, ".scl", 9.5f, pal.ink_dim.linear_multiply(0.5f));
        tip(context, viva_reason(save.period, save.periodic_without_meta));
    }
    ImGui::Dummy({0.0f, 3.0f});

    coloured(context, "ROOT", 8.5f, pal.ink_dim, gui_theme::LAPIDARY);
    ImGui::SameLine(60.0f);
    ImGui::SetNextItemWidth(42.0f);
    int root = save.root_key;
    // The drag limits do not hold for a value typed into the field, so it is clamped before the
    // cast. Without that, 300 would wrap to 44 as an 8-bit key, and 200 would index past the
    // table's 128 keys just below.
    if (ImGui::DragInt("##viva_root", &root, 0.25f, 0, 127)) save.root_key = static_cast<std::uint8_t>(std::clamp(root, 0, 127));
    ImGui::SameLine();
    // Octaves are counted so that key 69 reads 69 / 12 - 1 = 4, "A4", and key 0 reads "C-1".
    coloured(context, std::string(key_note(save.root_key)) + std::to_string(save.root_key / 12 - 1), 9.0f, pal.gold);
    ImGui::SameLine();
    char hz[48];
    std::snprintf(hz, sizeof hz, "@ %.3f Hz", save.table.hz[save.root_key]);
    coloured(context, hz, 9.0f, pal.ink_dim);
    tip(context, "The root Hz is read straight from the live table (never typed) \u2014 the written scale reproduces "
                 "the sound exactly.");
    ImGui::Dummy({0.0f, 5.0f});

    // A new name or format withdraws the question: it named other files.
    if (save.confirm && !viva_confirm_stands(save)) save.confirm.reset();
    // The check above runs after the name and format widgets, so an edit made in this pass
    // withdraws the question before REPLACE can be drawn for the old files.
    if (save.confirm) {
        // Within the popup's width: two long file names would widen it past
        // the panel.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 238.0f);
        coloured(context, viva_confirm_text(*save.confirm), 8.5f, pal.orange);
        ImGui::PopTextWrapPos();
        // Only a write closes the popup: a failure keeps it with its toast,
        // and files the question did not name are asked about again.
        if (outline_button(context, "REPLACE", false, pal.orange).clicked &&
            viva_write_library(state, save, true) == WriteOutcome::Written) {
            keep = false;
        }
        ImGui::SameLine();
        if (outline_button(context, "CANCEL", false, pal.bronze).clicked) save.confirm.reset();
    } else {
        Response lib = outline_button(context, "TO LIBRARY", false, pal.gold);
        hover_text(context, lib, "Writes the checked formats into your Scales library \u2014 YOUR TABLES picks them up "
                                 "right away");
        // When files with other bytes exist, the call fills `save.confirm` and the popup stays;
        // the next pass then draws the question in place of these buttons.
        if (lib.clicked && viva_write_library(state, save, false) == WriteOutcome::Written) keep = false;
        ImGui::SameLine();
        Response as = outline_button(context, "SAVE AS\u2026", false, pal.bronze);
        hover_text(context, as, "Choose a folder and filename with the system dialog");
        // A refused dialog returns false, and the popup stays open with the entered name and
        // formats.
        if (as.clicked && viva_write_dialog(state, save)) keep = false;
    }
    ImGui::PopItemWidth();
    const Rect rect = end_popup(context);
    if (!keep) return false;
    // The first pass skips the close test, so a press or Escape arriving in the same pass as the
    // opening cannot close the popup at once.
    if (save.fresh) {
        save.fresh = false;
        return true;
    }
    return !viva_popup_should_close(context, rect);
}

bool aper_popup(Context& context, GuiState& state, VivaAperState& aper) {
    const auto& pal = gui_theme::palette();
    bool keep = true;
    begin_popup("##viva_aper", aper.anchor);
    ImGui::Dummy({210.0f, 0.0f});
    // `to_scriptorium` opens this popup only for an aperiodic group, so the pointer is normally
    // set; the fallback to key 0 just avoids a null dereference.
    const auto* a = std::get_if<scala::Aperiodic>(&aper.group.period);
    std::string label = "not periodic \u2014 key " + std::to_string(a != nullptr ? a->key : 0) + " breaks the period";
    if (aper.group.periodic_without_meta) label += " \u00B7 periodic without meta";
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 210.0f);
    coloured(context, label, 8.5f, pal.ink_dim);
    ImGui::PopTextWrapPos();
    ImGui::Dummy({0.0f, 4.0f});
    Response octave = outline_button(context, "OCTAVE FROM ROOT", false, pal.bronze);
    hover_text(context, octave,
               "Opens the SCRIPTORIVM with just the octave above the root (12 observed degrees) \u2014 a partial "
               "portrait, honestly marked with ~ and PARS.");
    if (octave.clicked) {
        viva_open_scriptorium_octave(state, aper.group);
        keep = false;
    }
    Response tun = outline_button(context, "SAVE .TUN INSTEAD", false, pal.bronze);
    hover_text(context, tun, "The AnaMark map keeps every key exactly \u2014 save that instead (the .scl stays off).");
    const Rect rect = end_popup(context);
    // The save popup takes over the group and the anchor, so it appears in the same place.
    // Returning false drops this popup's state, and the new one is first drawn in the next pass,
    // as `viva_popups` handles saves before this popup.
    if (tun.clicked) {
        open_viva_save(state, aper.group, aper.anchor);
        return false;
    }
    if (!keep) return false;
    if (aper.fresh) {
        aper.fresh = false;
        return true;
    }
    return !viva_popup_should_close(context, rect);
}

}  // namespace

// Closes on Escape or on a press of the left, right or middle button outside `rect`. Only the pass
// in which a button goes down counts, so dragging the root value out of the popup and releasing
// there leaves it open. An invalid pointer position never counts as outside.
bool viva_popup_should_close(Context& context, const Rect& rect) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool pressed = ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1) || ImGui::IsMouseClicked(2);
    if (pressed && ImGui::IsMousePosValid(&io.MousePos) && !rect.contains(io.MousePos)) return true;
    return context.key_pressed(Key::Escape);
}

void viva_meta_switch(Context& context, GuiState& state, const Rect& header) {
    if (!viva_any_meta_frequency(state)) return;
    const auto& pal = gui_theme::palette();
    // The switch is placed at the header's right edge, out of the normal flow. The cursor is saved
    // here and restored at the end, so the layout below does not move.
    const ImVec2 back = ImGui::GetCursorScreenPos();
    const float w = ImGui::CalcTextSize("with meta").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    const float h = ImGui::GetFrameHeight();
    // The width is worked out beforehand to align the right edge, and the height centres it: a
    // header from y 10 to 34 with a frame 20 high gives (10 + 34 - 20) / 2 = 12.
    ImGui::SetCursorScreenPos({header.max.x - w, (header.min.y + header.max.y - h) * 0.5f});
    ImGui::PushID("viva_with_meta");
    Response r = outline_button(context, "with meta", viva_with_meta(state), pal.cyan);
    ImGui::PopID();
    hover_text(context, r,
               "ON: the tables include the META key overrides \u2014 what actually sounds. OFF: the bare tuning "
               "tables underneath.");
    if (r.clicked) set_viva_with_meta(state, !viva_with_meta(state));
    ImGui::SetCursorScreenPos(back);
}

void viva_section_body(Context& context, GuiState& state, const std::vector<VivaGroup>& groups) {
    const auto& pal = gui_theme::palette();
    const bool with_meta = viva_with_meta(state);
    // The buttons that open a popup keep their hover texts off it while one is open.
    const bool is_popup_open = state.viva_save || state.viva_aper;
    // An empty text makes `action_button` skip its tooltip altogether.
    const auto unless_open = [&](std::string text) { return is_popup_open ? std::string() : text; };
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const VivaGroup& g = groups[gi];
        // Each group repeats the same button labels, so the index keeps their toolkit ids apart.
        ImGui::PushID(static_cast<int>(gi));
        ImGui::BeginGroup();
        bool first = true;
        for (std::size_t i = 0; i < 4; ++i) {
            // Bit i of `members` stands for oscillator i, shown as i + 1: members 5, binary 0101,
            // gives the buttons 1 and 3.
            if ((g.members & (1u << i)) == 0) continue;
            if (!first) ImGui::SameLine();
            first = false;
            ImGui::PushID(static_cast<int>(i));
            ImGui::PushFont(context.fonts().font({8.5f, PROPORTIONAL}));
            ImGui::PushStyleColor(ImGuiCol_Text, vec(pal.bronze));
            ImGui::PushStyleColor(ImGuiCol_Button, {0, 0, 0, 0});
            ImGui::PushStyleColor(ImGuiCol_Border, vec(pal.bronze.linear_multiply(0.5f)));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
            // Serves as a framed number with a tooltip; its click is ignored.
            ImGui::Button(std::to_string(i + 1).c_str(), {14.0f, 14.0f});
            ImGui::PopStyleVar();
            ImGui::PopStyleColor(3);
            ImGui::PopFont();
            tip(context, osc_scale_label(state, i));
            ImGui::PopID();
        }
        ImGui::SameLine();
        coloured(context, g.name, 9.0f, pal.ink);
        if (g.meta_keys > 0) {
            ImGui::SameLine();
            coloured(context, "+" + std::to_string(g.meta_keys) + " meta", 8.0f,
                     with_meta ? pal.cyan : pal.cyan.linear_multiply(0.35f));
        }
        if (g.fixed_hz) {
            ImGui::SameLine();
            char fixed[48];
            std::snprintf(fixed, sizeof fixed, "\u00B7 fixed %.0f Hz", *g.fixed_hz);
            coloured(context, fixed, 8.0f, pal.orange);
        }
        // Closing the group turns the whole row into one item, so the tooltip with the other table
        // names answers anywhere along it.
        ImGui::EndGroup();
        if (!g.etiam.empty()) {
            std::string etiam = "etiam: ";
            for (std::size_t n = 0; n < g.etiam.size(); ++n) etiam += (n > 0 ? " \u00B7 " : "") + g.etiam[n];
            tip(context, etiam);
        }
        ImGui::Dummy({0.0f, 4.0f});
        chip(context, ".tun", pal.bronze, "AnaMark map \u2014 always available: all 128 keys, absolute Hz, exact.");
        ImGui::SameLine();
        const std::string reason = viva_reason(g.period, g.periodic_without_meta);
        if (const auto* p = std::get_if<scala::Period>(&g.period)) {
            chip(context, ".scl \u00B7 " + std::to_string(p->steps) + " degrees", pal.bronze,
                 "The live table repeats: it can be written as a Scala scale, losslessly.");
        } else {
            chip(context, ".scl", pal.ink_dim.linear_multiply(0.5f), reason);
        }
        ImGui::SameLine();
        Response save = action_button(context, "SAVE", pal.gold, true,
                                      unless_open("Save this LIVING tuning as a file \u2014 .tun always, .scl when "
                                                  "the table is periodic."));
        if (save.clicked) open_viva_save(state, g, anchor_below(save.rect));
        ImGui::SameLine();
        const std::string scr_tip =
            periodic(g)    ? "Open this LIVING scale in the SCRIPTORIVM as a fresh draft \u2014 root and Hz follow "
                             "the snapshot, so the preview sounds identical."
            : aperiodic(g) ? "The live table has no period \u2014 the SCRIPTORIVM can still take the octave above "
                             "the root (a partial portrait)."
                           : reason;
        // Enabled for exactly the two findings that `to_scriptorium` handles.
        Response scr =
            action_button(context, "SCRIPTORIVM", pal.bronze, periodic(g) || aperiodic(g), unless_open(scr_tip));
        if (scr.clicked) to_scriptorium(state, g, scr.rect);
        ImGui::Dummy({0.0f, 3.0f});
        ImGui::PopID();
    }
}

void viva_inspector_buttons(Context& context, GuiState& state, const std::vector<VivaGroup>& groups,
                            std::size_t osc, bool row_hovered) {
    // Every oscillator belongs to exactly one group, so the first match is the only one. For osc 2
    // the mask is 4. If no group holds it, nothing is drawn.
    const auto it = std::find_if(groups.begin(), groups.end(),
                                 [&](const VivaGroup& g) { return (g.members & (1u << osc)) != 0; });
    if (it == groups.end()) return;
    const VivaGroup& g = *it;
    const auto& pal = gui_theme::palette();
    // Hovering the row only changes the colour; the buttons work either way.
    const Color32 colour = row_hovered ? pal.gold : pal.ink_dim.linear_multiply(0.35f);
    ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::PushStyleColor(ImGuiCol_Button, {0, 0, 0, 0});
    ImGui::PushStyleColor(ImGuiCol_Border, {0, 0, 0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {1.0f, 0.0f});
    std::string scratch;
    const std::string disk(imgui_text("\U0001F4BE##viva_save", scratch));
    const bool save = ImGui::Button(disk.c_str(), {16.0f, 16.0f});
    // Read before the next button is drawn, since the popup is anchored below this one.
    const Rect save_rect = last_item().rect;
    const bool is_popup_open = state.viva_save || state.viva_aper;
    if (!is_popup_open) tip(context, "Save this osc's LIVING tuning");
    ImGui::SameLine(0.0f, 2.0f);
    const bool can_open = periodic(g) || aperiodic(g);
    if (!can_open) ImGui::BeginDisabled();
    const bool open = ImGui::Button("\u270E##viva_open", {16.0f, 16.0f});
    if (!can_open) ImGui::EndDisabled();
    const Rect open_rect = last_item().rect;
    if (!is_popup_open) {
        tip(context, can_open ? std::string("Open this osc's LIVING scale in the SCRIPTORIVM")
                              : viva_reason(g.period, g.periodic_without_meta));
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    // Clicks are acted on only after the styles and font are popped, so the calls run with the
    // caller's style restored.
    if (save) open_viva_save(state, g, anchor_below(save_rect));
    if (open && can_open) to_scriptorium(state, g, open_rect);
}

void viva_popups(Context& context, GuiState& state) {
    // The state is moved out while its popup is drawn, leaving the slot in `GuiState` empty. It
    // goes back only if the popup stays open and nothing has filled the slot meanwhile, so a newly
    // opened popup wins over the old one.
    if (auto save = std::move(state.viva_save)) {
        if (save_popup(context, state, *save) && !state.viva_save) state.viva_save = std::move(save);
    }
    if (auto aper = std::move(state.viva_aper)) {
        if (aper_popup(context, state, *aper) && !state.viva_aper) state.viva_aper = std::move(aper);
    }
}

}  // namespace gui
