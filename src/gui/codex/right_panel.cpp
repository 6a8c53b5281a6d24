/*
 * Draws the right panel: a heading, a strip of tabs and the page that state.right_tab names.
 * Control comes in through render_right_panel, directly or by way of the function right_panel_slot
 * returns. The tabs are drawn before the page, so a click or a completed drag hover changes the
 * page in the same pass. The first page is built here and the others are handed on. Binaural edits
 * made here go through state.modify and are read back from state. The rules for hover time, bar
 * fill and the resonance note draw nothing themselves.
 */
#include "gui/codex/right_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/effects/fx_page.h"
#include "gui/modulation/mod_page.h"
#include "gui/codex/link_graph.h"
#include "gui/library/bibliotheca_panel.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/tabulae_page.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"

namespace gui {

using follow_engine::FollowMode;

namespace {

// The text is passed with its end pointer, so it needs no terminating zero. A wrap position of 0
// wraps at the right edge of the content region. The pushes are undone in reverse before
// returning.
void coloured_text(Context& context, std::string_view text, float size, Color32 colour, bool wrap = false) {
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(colour.r, colour.g, colour.b, colour.a)));
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void zerez_page(Context& context, GuiState& state, MetaTuningQueue& ring, bool fixed_mode, bool meta_mode) {
    const auto& pal = gui_theme::palette();
    // The child takes all the space that is left and scrolls by itself. EndChild has to be reached
    // whatever BeginChild returns, so this function has no early exit.
    ImGui::BeginChild("##zerez_scroll", ImGui::GetContentRegionAvail(), false, ImGuiWindowFlags_NoBackground);
    ImGui::Dummy({0.0f, 8.0f});
    ImGui::Indent(6.0f);
    ImGui::PushItemWidth(-6.0f);
    section_label_info(context, "FREQUENCY FOLLOW",
                       "Drag a golden thread between oscillators: the one you grab follows the one you reach. Click "
                       "a linked oscillator (the pulsing ring) to shape its bond \u2014 a ratio, an arithmetic "
                       "operation, or a binaural split.",
                       pal.orange);
    ImGui::Dummy({0.0f, 2.0f});
    ImGui::Dummy({0.0f, 8.0f});
    render_node_graph(context, state, ring, fixed_mode, meta_mode);
    ImGui::Dummy({0.0f, 5.0f});
    // Consonance row.
    ImGui::BeginGroup();
    coloured_text(context, "CONSONANTIA", 7.5f, pal.ink_dim);
    ImGui::SameLine();
    // Leaves 6 points at the right and keeps the width within 0 to 150: 200 points free give 150,
    // 100 give 94, and 4 give 0 rather than a negative width.
    const float bar_w = std::min(std::max(ImGui::GetContentRegionAvail().x - 6.0f, 0.0f), 150.0f);
    const Response bar = allocate_hover(context, {bar_w, 6.0f});
    {
        Painter p = Painter::current(context);
        p.rect_filled(bar.rect, 2.0f, pal.ink_dim.linear_multiply(0.12f));
        const ConsonanceFill fill = consonance_fill(state.roughness_lamp);
        if (fill.fraction > 0.0f)
            p.rect_filled(Rect::from_min_size(bar.rect.min, {bar.rect.width() * fill.fraction, bar.rect.height()}), 2.0f,
                          fill.colour);
    }
    ImGui::EndGroup();
    // After EndGroup the whole group is the last item, so the tooltip answers to the label as well
    // as the bar.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          "Plomp\u2013Levelt roughness of the sounding partials \u2014 full bar = consonant, short bar "
                          "= rough. A declared psychoacoustic measure, not a judgement.");
    ImGui::Dummy({0.0f, 4.0f});
    gui_theme::hairline(context);
    // Binaural block.
    section_label_info(context, "BINAURAL \u00b7 BWE",
                       "An oscillator plays the same frequency in both ears. The binaural split (BWE) turns it into an "
                       "L/R pair a few Hz apart \u2014 heard as a slow, hypnotic beat. Needs headphones.",
                       pal.orange);
    ImGui::Dummy({0.0f, 4.0f});
    // The index is held to 3, so a larger selection edits the fourth oscillator.
    const std::size_t sel = std::min<std::size_t>(state.selected_osc, 3);
    const auto& follow = state.osc_edit[sel].follow;
    if (follow.mode != FollowMode::Bwe) {
        if (outline_button(context, "ENABLE BINAURAL SPLIT", false, pal.gold).clicked)
            state.modify(sel, {OscParam::FollowMode{FollowMode::Bwe}}, ring, fixed_mode, meta_mode);
    } else {
        coloured_text(context, "\u0394f", 9.5f, pal.ink_dim);
        ImGui::SameLine();
        // The slider writes to this copy; the state changes only through modify, and only in a
        // pass where the slider reports a change.
        float hz = follow.bwe_delta_hz;
        // Keeps 100 points free for the readout and the remove button on the same row, but never
        // makes the slider narrower than 40.
        ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 100.0f, 40.0f));
        if (ImGui::SliderFloat("##bwe_delta", &hz, 0.5f, 30.0f, ""))
            state.modify(sel, {OscParam::FollowBweDelta{hz}}, ring, fixed_mode, meta_mode);
        ImGui::SameLine();
        // Reads the state again instead of using hz, so the number shown is the one the state
        // holds after modify. The slider's own format is empty, which leaves this as the only
        // readout.
        coloured_text(context, format_text("%.2f Hz", static_cast<double>(state.osc_edit[sel].follow.bwe_delta_hz)), 10.0f, pal.ink);
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(pal.bronze.r, pal.bronze.g, pal.bronze.b, 255)));
        const bool remove = ImGui::SmallButton("\u2715##bwe_remove");
        ImGui::PopStyleColor();
        // Has to come before any other item is submitted, because it asks about the last one, the
        // remove button.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove the binaural split from this oscillator");
        if (remove) state.modify(sel, {OscParam::FollowMode{FollowMode::None}}, ring, fixed_mode, meta_mode);
        const auto& now = state.osc_edit[sel].follow;
        coloured_text(context,
                      now.target >= 0 ? format_text("OSC %zu splits its leader's frequency into an L/R pair.", sel + 1)
                                      : format_text("OSC %zu splits its own frequency into an L/R pair.", sel + 1),
                      8.5f, pal.ink_dim, true);
        if (schumann_line(now.bwe_delta_hz))
            coloured_text(context, "Schumann resonance \u00b7 7.83 Hz \u2014 theta beating for entrainment.", 8.5f,
                          pal.gold.linear_multiply(0.8f), true);
    }
    ImGui::Dummy({0.0f, 8.0f});
    ImGui::PopItemWidth();
    ImGui::Unindent(6.0f);
    ImGui::EndChild();
}

}  // namespace

// The first pass over the tab stores its time under a key derived from the tab, and later passes
// measure from it. Entered at 10.00 s, the tab does not fire at 10.25 but does at 10.26. Leaving
// the tab during a drag drops the time, so separate visits do not add up. `repaint` is only ever
// set to true, so the caller must start it at false.
bool tab_hover_step(Memory& memory, ImGuiID tab_id, double now, bool mod_drag, bool pointer_over, bool& repaint) {
    if (!mod_drag) return false;
    const ImGuiID key = id_with(tab_id, "dnd_hover_t0");
    if (!pointer_over) {
        memory.remove<double>(key);
        return false;
    }
    const double t0 = memory.get_or_insert<double>(key, now);
    // A resting pointer sends no events, so without this no further pass might come to notice that
    // the wait is over.
    repaint = true;
    if (now - t0 > TAB_HOVER_S) {
        // Firing clears the time, so a drag that stays on the tab has to wait the full period
        // again.
        memory.remove<double>(key);
        return true;
    }
    return false;
}

bool tab_hover_switch(Context& context, ImGuiID tab_id, const Rect& tab_rect) {
    const bool mod_drag = dragged_mod_source().has_value();
    const bool over = ImGui::IsMousePosValid() && tab_rect.contains(ImGui::GetIO().MousePos);
    bool repaint = false;
    const bool fire = tab_hover_step(context.memory(), tab_id, context.time(), mod_drag, over, repaint);
    if (repaint) context.request_repaint();
    return fire;
}

void select_right_tab(GuiState& state, std::uint8_t tab) {
    state.right_tab = tab;
    // The caches are emptied on each click, even when this page is already open.
    if (tab == 1) {
        state.preset_tree_cache.reset();
        state.preset_category_cache.reset();
    }
}

ConsonanceFill consonance_fill(float roughness) {
    // NaN is replaced first because std::clamp would let it through, and converting it to a byte
    // below would be undefined.
    const float v = std::clamp(std::isnan(roughness) ? 0.0f : roughness, 0.0f, 1.0f);
    const auto& pal = gui_theme::palette();
    // Blends the stored bytes directly, not in linear light, and drops the fraction: 100 and 200
    // at v = 0.25 give 125.
    auto mix = [v](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::clamp((1.0f - v) * a + v * b, 0.0f, 255.0f));
    };
    // Roughness 0.25 gives a bar three quarters long, a quarter of the way from cyan to orange. At
    // 1 the length is 0 and the page draws no fill.
    return {1.0f - v, Color32::from_rgb(mix(pal.cyan.r, pal.orange.r), mix(pal.cyan.g, pal.orange.g),
                                        mix(pal.cyan.b, pal.orange.b))};
}

// 7.6 Hz is 0.23 away and counts; 8.2 Hz is 0.37 away and does not.
bool schumann_line(float delta_hz) { return std::abs(delta_hz - 7.83f) < 0.3f; }

std::function<void(Context&, const Rect&, const ModReadings&)> right_panel_slot(
    framework::ParamSetter& setter, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
    MetaTuningQueue& ring, bool fixed_mode, bool meta_scope) {
    // The setter, state, ring and the shared pointer itself are held by reference and must outlive
    // the returned function, which does not keep the parameters alive. The two flags are copied,
    // so their later changes are not seen.
    return [&setter, &state, &params, &ring, fixed_mode, meta_scope](Context& context, const Rect& area,
                                                                      const ModReadings& readings) {
        render_right_panel(context, area, setter, state, params, ring, fixed_mode, meta_scope, readings);
    };
}

void render_right_panel(Context& context, const Rect& area, framework::ParamSetter& setter, GuiState& state,
                        const std::shared_ptr<params::TesseluneParams>& params, MetaTuningQueue& ring, bool fixed_mode,
                        bool meta_scope, const ModReadings& readings) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    gui_theme::panel_header(context, "Codex", pal.orange);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
    // Gives the first SameLine an item to follow, so the tabs start on a row of their own below
    // the header.
    ImGui::Dummy({2.0f, 0.0f});
    for (std::uint8_t t = 0; t < RIGHT_TABS.size(); ++t) {
        ImGui::SameLine();
        ImGui::PushID(t);
        const bool clicked = gui_theme::codex_tab(context, RIGHT_TABS[t], state.right_tab == t);
        // Must be read straight after the tab is drawn, while it is still the last item.
        const Rect rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        if (clicked) {
            select_right_tab(state, t);
        } else if ((t == 0 || t == 2 || t == 3) && tab_hover_switch(context, make_id("right_tab", t), rect)) {
            // Sets the page without select_right_tab; this skips no cache reset, because tab 1 is
            // not among the tabs a drag can open.
            state.right_tab = t;
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy({0.0f, 2.0f});
    if (state.right_tab != 0) ImGui::Dummy({0.0f, 4.0f});
    // Any value above 3 lands on the last page. Page 3 dereferences params, so the pointer must
    // not be null there.
    switch (state.right_tab) {
        case 0: zerez_page(context, state, ring, fixed_mode, meta_scope); break;
        case 1: render_bibliotheca_panel(context, area, state, params); break;
        case 2: render_mod_panel(context, state, setter, params, readings, ring); break;
        case 3: render_fx_panel(context, setter, state, *params, ring); break;
        default: render_tabulae_panel(context, state, ring, fixed_mode); break;
    }
}

}  // namespace gui
