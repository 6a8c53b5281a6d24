/*
 * Lays out the key strip on the left and a fixed-width header on the right, sharing one key height
 * so that both end on the same line above any scroll bar. The sizes are settled first, from the
 * space available and from whether META editing is in effect, and then passed to both halves. The
 * two halves talk only through GuiState: the header arms detection or selects a key, and the strip
 * reads or changes the same fields. The strip is drawn first, so a key picked there reaches the
 * header within the frame, while a change made in the header reaches the strip on the next.
 */
#include "gui/keyboard/keyboard_panel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <imgui.h>

#include "gui/codex/link_graph.h"
#include "gui/context.h"
#include "gui/keyboard/key_strip.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/vector_icons.h"
#include "gui_theme/theme.h"

namespace gui {

// Takes the header and a gap of 10 off the width, and the 22-point band off the height. 1000 by
// 100 gives a strip 832 wide with keys 78 high under META, or 58 otherwise. The floors of 200 and
// 40 win in a small panel, so the result can be larger than the space given.
KeyboardSizes keyboard_sizes(float avail_w, float avail_h, bool meta_scope) {
    const float cap = meta_scope ? 120.0f : 58.0f;
    return {std::max(avail_w - KEYBOARD_HEADER_W - 10.0f, 200.0f), std::max(std::min(avail_h - 22.0f, cap), 40.0f)};
}

namespace {

// The position is read before Dummy moves the cursor on. Dummy reserves the upright text's size,
// so the slant does not count in the layout.
void italic_label(Context& context, std::string_view text, Color32 colour) {
    const FontId font{7.5f, PROPORTIONAL};
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(context.fonts().text_size(font, text));
    Painter::current(context).text_sheared(origin, Align2::LEFT_TOP(), text, font, colour, 0.2f);
}

// The glyph and the text are painted by hand, so each gets a Dummy of its size to make the layout
// advance past it.
void meta_key_summary(Context& context, GuiState& state) {
    const auto& pal = gui_theme::palette();
    ImGui::Dummy({24.0f, 15.0f});
    ImGui::SameLine(0.0f, 0.0f);
    const ImVec2 g = ImGui::GetCursorScreenPos();
    ImGui::Dummy({12.0f, 15.0f});
    Painter p = Painter::current(context);
    draw_mode_glyph(p, 3, pal.violet, g.x + 6.0f, g.y + 7.5f);
    ImGui::SameLine();
    const std::string text =
        key_name(state.selected_meta_key) + format_text(" \u00b7 %zu mutations", state.engine.custom_keys.size());
    const FontId font{8.5f, PROPORTIONAL};
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(context.fonts().text_size(font, text));
    p.text(at, Align2::LEFT_TOP(), text, font, pal.violet);
}

// Both arrows start from the key read at the top and stop at the ends: 0 stays 0 on the left, and
// on the right 126 and 127 both give 127.
void meta_key_stepper(Context& context, GuiState& state, bool fixed_mode, bool meta_scope) {
    const auto& pal = gui_theme::palette();
    const std::uint8_t k = state.selected_meta_key;
    ImGui::Dummy({10.0f, 16.0f});
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, 1.0f});
    ImGui::PushFont(context.fonts().font({9.0f, PROPORTIONAL}));
    if (ImGui::Button("<##meta_key", {16.0f, 16.0f})) state.select_key(k == 0 ? 0 : k - 1, fixed_mode, meta_scope);
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(74.0f);
    ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(pal.yellow.to_imgui()));
    const bool open = ImGui::BeginCombo("##meta_key_combo", key_name(k).c_str(), ImGuiComboFlags_HeightLarge);
    // Popped straight after BeginCombo, open or not: only the preview is yellow, and the colour
    // stack stays balanced.
    ImGui::PopStyleColor();
    if (open) {
        ImGui::SetNextWindowContentSize({64.0f, 0.0f});
        if (ImGui::BeginChild("##meta_key_list", {0.0f, 200.0f})) {
            for (int i = 0; i < 128; ++i) {
                const auto key = static_cast<std::uint8_t>(i);
                std::string label = key_name(key);
                if (state.engine.custom_keys.contains(key)) label += " \u2022";
                // The number keeps the entry's ID distinct from its neighbours', whatever text the
                // label holds.
                ImGui::PushID(i);
                if (ImGui::Selectable(label.c_str(), key == k)) {
                    state.select_key(key, fixed_mode, meta_scope);
                    // A Selectable closes a popup by itself only when it sits directly in it. This
                    // one is in a child window, so the combo has to be closed explicitly.
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
        ImGui::EndCombo();
    }
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::PushFont(context.fonts().font({9.0f, PROPORTIONAL}));
    if (ImGui::Button(">##meta_key", {16.0f, 16.0f})) {
        state.select_key(static_cast<std::uint8_t>(std::min<int>(k, 126) + 1), fixed_mode, meta_scope);
    }
    ImGui::PopFont();
    ImGui::PopStyleVar();
}

// Reserves the whole column first, then moves the cursor back inside it for the contents, and
// finally sets it to the column's foot. The contents therefore cannot change the size of the
// panel.
void keyboard_header(Context& context, GuiState& state, params::TesseluneParams& params,
                     framework::ParamSetter& setter, bool fixed_mode, bool meta_scope, float h) {
    const auto& pal = gui_theme::palette();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Rect r = Rect::from_min_size(origin, {KEYBOARD_HEADER_W, h + 22.0f});
    allocate_hover(context, r.size());
    Painter p = Painter::current(context);
    p.rect_filled(r, 4.0f, pal.bg_widget.linear_multiply(0.8f));
    p.rect_stroke_inside(r, 4.0f, {1.0f, pal.gold.linear_multiply(0.28f)});
    const Rect inner = r.shrink(7.0f);
    ImGui::SetCursorScreenPos(inner.min);
    if (ImGui::BeginChild("##kb_header", inner.size(), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 3.0f});
        // FIXED overrides the parameter: the lever shows QUICK while the stored META setting stays
        // as it is.
        const bool at_meta = params.meta_mode.is_on() && !fixed_mode;
        const std::optional<bool> moved =
            lever_switch(context, "scope_mode_cheek", {"QUICK", 2, pal.bronze}, {"META", 3, pal.violet}, at_meta, fixed_mode);
        // Reads the rectangle of the last item submitted, so it has to stay directly behind the
        // lever.
        state.tour_targets[2] = {true, {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}};
        if (moved) {
            // The one raw write of the editor: no gesture around it.
            setter.set_parameter_normalized(params.meta_mode, *moved ? 1.0f : 0.0f);
        }
        ImGui::Dummy({0.0f, 4.0f});
        if (fixed_mode) {
            italic_label(context, "keyboard at rest", pal.ink_dim.linear_multiply(0.7f));
        } else if (!at_meta) {
            italic_label(context, "editing the whole instrument", pal.ink_dim);
        } else {
            meta_key_summary(context, state);
            ImGui::Dummy({0.0f, 5.0f});
            meta_key_stepper(context, state, fixed_mode, meta_scope);
            ImGui::Dummy({0.0f, 4.0f});
            // Taken before the button so that label, highlight and toggle agree within the frame.
            // A second click while armed cancels the detection.
            const bool armed = state.pick_key_armed;
            const Response detect = outline_button(context, armed ? "\u2022 DETECTING\u2026" : "KEY DETECT", armed, pal.cyan);
            hover_text(context, detect, "Press a key (MIDI, computer keyboard or on-screen) to select it");
            if (detect.clicked) state.pick_key_armed = !armed;
        }
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::SetCursorScreenPos({origin.x, r.max.y});
}

}  // namespace

void render_keyboard_panel(Context& context, framework::ParamSetter& setter, GuiState& state,
                           params::TesseluneParams& params, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                           bool meta_scope) {
    // Position and free space are measured before anything is submitted, as the first item would
    // change both.
    context.make_current();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (state.pick_key_armed) {
        // The pulse runs on the frame's blink phase.
        const float c = 0.3f + 0.7f * (0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * state.pick_blink));
        // c swings between 0.3 and 1: a blink phase of 0.25 gives green 200 and blue 180, and 0.75
        // gives 60 and 54. Alpha stays at 200.
        const auto ch = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
        Painter::current(context).rect_stroke(Rect::from_min_size(origin, avail), 4.0f,
                                              {3.0f, Color32::from_rgba_premultiplied(0, ch(200.0f * c), ch(180.0f * c), 200)});
        // Requests further frames while detection is armed, since the pulse would otherwise stand
        // still in an idle editor.
        context.request_repaint();
    }
    KeyboardSizes sizes = keyboard_sizes(avail.x, avail.y, meta_scope && !fixed_mode);
    // A strip that scrolls keeps room for its scroll bar inside the panel.
    if (strip_key_width(sizes.strip_w) * 128.0f > sizes.strip_w + 0.5f) {
        // A panel 100 high with a strip 832 wide needs 1664 points of keys, so under META the key
        // height drops from 78 to 70. The floor of 40 still holds.
        sizes.key_h = std::max(std::min(sizes.key_h, avail.y - 22.0f - 8.0f), 40.0f);
    }
    const bool hover_info = meta_scope && !fixed_mode && state.prefs.key_hover_info;
    // The strip gets META scope with FIXED already taken out, whereas the header receives both
    // flags and combines them itself.
    keyboard_key_strip(context, sizes.strip_w, sizes.key_h, state, ring, fixed_mode, meta_scope && !fixed_mode, hover_info);
    ImGui::SameLine();
    keyboard_header(context, state, params, setter, fixed_mode, meta_scope, sizes.key_h);
}

}  // namespace gui
