/*
 * Builds the oscillator column from top to bottom, with the master strip anchored to the foot and
 * the drawers taking the height in between. One OscCtx made in render_left_panel carries the
 * state, the ring, the setter and the oscillator index to the sections. The tab strip can change
 * the selection, so the index is refreshed before the sections below use it. Texts and values are
 * read before the controls beside them run, so some edits become visible in the next frame.
 */
#include "gui/oscillators/osc_panel.h"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/codex/link_graph.h"
#include "gui/context.h"
#include "gui/library/wave_labels.h"
#include "gui/library/wt_library.h"
#include "gui/memory.h"
#include "gui/oscillators/drawers.h"
#include "gui/oscillators/master_bay.h"
#include "gui/oscillators/osc_controls.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/oscillators/previews.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"
#include "prefs/prefs.h"

namespace gui {

namespace {

// After the margins of 5 and 6 px this leaves 117 px for the section label, a 3 px gap and the 83
// px bay.
constexpr float MASTER_STRIP_H = 128.0f;
constexpr std::uint8_t FIELD_ENABLED = 0;

void tab_strip(OscCtx& x) {
    Context& context = x.context;
    const auto& pal = gui_theme::palette();
    const FontId font{10.0f, PROPORTIONAL};
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    // Stays empty when no lighting time is set, and tab_light then gives a steady light.
    const std::optional<double> since =
        x.state.tabs_lit_at ? std::optional<double>(context.time() - *x.state.tabs_lit_at) : std::nullopt;
    float cursor = row.x + 4.0f;
    Painter p = Painter::current(context);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string label = format_text("OSC %zu", i + 1);
        const ImVec2 ts = context.fonts().text_size(font, label);
        const Rect r = Rect::from_min_size({cursor, row.y + 2.0f}, {ts.x + 14.0f, 22.0f});
        cursor = r.max.x + 4.0f;
        const Response tab = interact_rect(context, make_id("osc_tab", i), r);
        const bool selected = x.state.selected_osc == i;
        p.rect_filled(r, 4.0f, selected ? pal.gold.linear_multiply(0.16f) : (tab.hovered ? pal.bg_raised : pal.bg_widget));
        p.rect_stroke_inside(r, 4.0f, {1.0f, selected ? pal.gold : pal.border});
        p.text(r.center(), Align2::CENTER_CENTER(), label, font, selected ? pal.gold : pal.ink_dim);
        // The tab was already painted from the old selection, so its highlight follows in the next
        // frame. The power button below also still serves the oscillator this frame started with.
        if (tab.clicked) x.state.selected_osc = i;
        const ImVec2 light{r.max.x - 5.0f, r.min.y + 5.0f};
        // A disabled oscillator gets a hollow ring and skips the animation, so it asks for no
        // repaint either.
        if (!x.state.osc_edit[i].enabled) {
            p.circle_stroke(light, 2.0f, {0.8f, pal.border});
            continue;
        }
        // Keeps frames coming until this tab's light has settled. The left side is negative while
        // the tab still waits for its turn, so the wait is covered too: the fourth tab asks for
        // repaints until 0.12 + 0.27 + 0.35 = 0.74 s.
        if (since && *since - 0.12 - 0.09 * static_cast<double>(i) < 0.35) context.request_repaint();
        const float lit = tab_light(since, i);
        if (lit > 0.0f) {
            p.circle_filled(light, 2.0f, pal.cyan.linear_multiply(std::min(lit, 1.0f)));
            // The halo follows the overshoot of the light: at a brightness of 1.39 its radius is
            // about 4.4, and it settles at 3.2 when the brightness reaches 1.
            p.circle_stroke(light, 3.2f + 3.0f * (lit - 1.0f), {0.8f, pal.cyan.linear_multiply(0.35f * lit)});
        }
    }
    ImGui::SetCursorScreenPos({row.x + row_w - 30.0f, row.y});
    const std::size_t o = x.osc;
    const Response power = power_button(context, "osc_power", x.cfg().enabled);
    bool to_marker = false;
    // Without an override there is no reason to hold a click back, so the whole button toggles the
    // oscillator.
    if (x.meta_edit() && x.state.field_overridden(o, FIELD_ENABLED)) {
        // The gem's own hit square and Alt-clicks belong to the marker.
        const ImVec2 gem = meta_gem_centre(power.rect);
        // The hit square is 13 px wide, centred on the gem. It is tested against the position of
        // the click, which is absent when there was none.
        const bool on_gem = power.click_pos && std::fabs(power.click_pos->x - gem.x) <= 6.5f &&
                            std::fabs(power.click_pos->y - gem.y) <= 6.5f;
        to_marker = on_gem || context.modifiers().alt;
    }
    if (power.clicked && !to_marker) {
        x.state.modify_h(o, OscParam{OscParam::Enabled{!x.cfg().enabled}}, x.ring, x.fixed_mode, x.meta_mode, x.setter,
                         x.params.osc);
    }
    meta_param_marker(context, power, o, FIELD_ENABLED, x.state, x.ring, x.fixed_mode, x.meta_mode);
    // Continues below whichever is lower, the 26 px row or the power button, plus 3 px.
    ImGui::SetCursorScreenPos({row.x, std::max(row.y + 26.0f, power.rect.max.y) + 3.0f});
}

void live_strip(OscCtx& x) {
    Context& context = x.context;
    const auto& pal = gui_theme::palette();
    const std::size_t o = x.osc;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const Rect frame = Rect::from_min_size(origin, {width, 42.0f});
    Painter p = Painter::current(context);
    p.rect_filled(frame, 6.0f, pal.bg_widget);
    p.rect_stroke_inside(frame, 6.0f, {1.0f, pal.border});
    ImGui::SetCursorScreenPos({frame.min.x + 6.0f, frame.min.y + 5.0f});
    const Response preview = live_wave_preview(context, x.state, o);
    hover_text(context, preview,
               "The live shape of this oscillator, morph included \u2014 click to open the OSCILLATOR drawer");
    // Bit 1 belongs to the OSCILLATOR drawer in drawer_texts. Testing both masks first means that
    // a click while the bit is set in either one neither changes nor saves the preferences.
    if (preview.clicked && (x.state.drawer_force & 1u) == 0 && (x.state.prefs.drawers_open & 1u) == 0) {
        x.state.prefs.drawers_open |= 1u;
        prefs::save(x.state.prefs);
    }

    const float col_x = preview.rect.max.x + 6.0f;
    const float col_right = frame.max.x - 6.0f;
    // Name row, with the arrows at its right end.
    ImGui::SetCursorScreenPos({col_right - 34.0f, frame.min.y + 3.0f});
    ImGui::PushID("wave_arrows");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, 0.0f});
    const bool back = small_button(context, "<", 11.0f, {16.0f, 18.0f});
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Previous waveform");
    ImGui::SameLine();
    const bool forward = small_button(context, ">", 11.0f, {16.0f, 18.0f});
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Next waveform");
    ImGui::PopStyleVar(2);
    ImGui::PopID();
    const float arrows_left = col_right - 36.0f;
    const FontId name_font{11.0f, gui_theme::LAPIDARY};
    // Read before the arrows are acted on, so a step to another waveform shows its name in the
    // next frame.
    const std::string name = wavetable_display_name(x.cfg().wavetable_idx, x.state.engine);
    p.text({col_x, frame.min.y + 12.0f}, Align2::LEFT_CENTER(),
           fit_text(context, name, name_font, std::max(arrows_left - col_x - 2.0f, 8.0f)), name_font, pal.gold);
    // Takes the shared handle to the parameters instead of the plain reference. Should both flags
    // be set, forward wins.
    if (back || forward) osc_wave_track_step(x.state, x.params_handle, x.ring, o, forward ? 1 : -1, x.fixed_mode, x.meta_mode);

    // Readout row.
    const auto [hz, half] = effective_frequency(x.state.osc_edit, x.state.engine.tuning, x.state.selected_meta_key, o,
                                                edit_freq_scope(x.state, x.fixed_mode, x.meta_mode));
    (void)half;
    const std::string readout = format_text("%.2f Hz \u00b7 oct %d \u00b7 fine %.0f", hz, x.cfg().octave,
                                            static_cast<double>(x.cfg().fine_tuning));
    const FontId small{8.5f, PROPORTIONAL};
    // The text stops 34 px before the right edge because the drawer buttons start 32 px before it.
    p.text({col_x, frame.min.y + 30.0f}, Align2::LEFT_CENTER(),
           fit_text(context, readout, small, std::max(col_right - 34.0f - col_x, 8.0f)), small, pal.ink_dim);
    ImGui::SetCursorScreenPos({col_right - 32.0f, frame.min.y + 22.0f});
    // The mask has the seven bits 1 to 64 that drawer_texts hands out; another drawer would need
    // its bit added here.
    drawer_all_buttons(context, x.state, 0x7F);
    ImGui::SetCursorScreenPos({frame.min.x, frame.max.y + 2.0f});
    gui_theme::hairline(context);
}

void drawers(OscCtx& x) {
    ImGui::Dummy({0.0f, 6.0f});
    ImGui::Dummy({0.0f, 4.0f});
    const std::string wave = wavetable_display_name(x.cfg().wavetable_idx, x.state.engine);
    const auto [hz, half] = effective_frequency(x.state.osc_edit, x.state.engine.tuning, x.state.selected_meta_key,
                                                x.osc, edit_freq_scope(x.state, x.fixed_mode, x.meta_mode));
    (void)half;
    // The summaries are built before the bodies run, so an edit made inside a drawer reaches its
    // title line in the next frame.
    const std::array<DrawerText, 7> texts = drawer_texts(x.cfg(), wave, hz, x.state.engine.mod_matrix);
    // Paired with `texts` by index, so both lists must keep the same order. The lambdas hold
    // references to `x` and are called before this function returns. The matrix body takes the
    // state directly because the routings are held once for the engine, not per oscillator.
    const std::array<std::function<void()>, 7> bodies{
        [&] { oscillator_drawer_ui(x); },
        [&] { tuning_pitch_drawer_ui(x); },
        [&] { mix_amp_env_drawer_ui(x); },
        [&] { phase_delay_drawer_ui(x); },
        [&] { mod_osc_drawer_ui(x); },
        [&] { mod_matrix_drawer_ui(x.context, x.state, x.ring); },
        [&] { cymatics_follow_drawer_ui(x); },
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const DrawerText& t = texts[i];
        drawer(x.context, x.state, t.title, t.bit, t.summary, t.non_default, bodies[i]);
        ImGui::Dummy({0.0f, t.gap_after});
    }
}

void master_strip(OscCtx& x, const LeftPanelShared& meters) {
    const auto& pal = gui_theme::palette();
    section_label(x.context, "MASTER", pal.orange);
    ImGui::Dummy({0.0f, 3.0f});
    // A missing meter reads as silence. Relaxed order is enough because each level is used alone
    // and no other data is read on the strength of it.
    const float left = meters.meter_left != nullptr ? meters.meter_left->load(std::memory_order_relaxed) : 0.0f;
    const float right = meters.meter_right != nullptr ? meters.meter_right->load(std::memory_order_relaxed) : 0.0f;
    master_bay_ui(x.context, x.setter, x.params, left, right, x.state.limiter_gr_db, x.state, x.ring);
}

// A child area at `rect` without its own background or scrolling.
template <class Draw>
void in_area(const char* id, const Rect& rect, ImGuiWindowFlags extra, Draw&& draw) {
    ImGui::SetCursorScreenPos(rect.min);
    // ImGui gives child sizes of zero or below a meaning of their own, filling the remaining
    // space, so a collapsed rectangle is held at 1 px.
    if (ImGui::BeginChild(id, {std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)}, false,
                          ImGuiWindowFlags_NoBackground | extra)) {
        draw();
    }
    // ImGui requires this call even when BeginChild returned false, hence its place outside the
    // branch.
    ImGui::EndChild();
}

}  // namespace

void render_left_panel(Context& context, const Rect& area, framework::ParamSetter& setter, GuiState& state,
                       const std::shared_ptr<params::TesseluneParams>& params, const LeftPanelShared& meters,
                       MetaTuningQueue& ring, bool fixed_mode, bool meta_mode) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // The value indexes the four oscillators' arrays, so anything above 3 is pulled to the last
    // one before it is used.
    state.selected_osc = std::min<std::size_t>(state.selected_osc, 3);
    OscCtx x{context, state, state.selected_osc, fixed_mode, meta_mode, ring, setter, *params, params};
    const bool meta_edit = meta_mode && !fixed_mode;

    // Header, tabs and live strip.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    if (meta_edit) {
        gui_theme::panel_header(context, "Vororav \u00b7 Synthesis  [META: " + key_name(state.selected_meta_key) + "]",
                                pal.violet);
    } else {
        gui_theme::panel_header(context, "Vororav \u00b7 Synthesis", pal.orange);
    }
    ImGui::Dummy({0.0f, 2.0f});
    tab_strip(x);
    // A tab click above may have changed the selection. Without this line the live strip and the
    // drawers would show the previous oscillator for one more frame.
    x.osc = state.selected_osc;
    live_strip(x);
    const float drawers_top = ImGui::GetCursorScreenPos().y;

    // The MASTER strip at the foot, the drawers between.
    const float master_top = std::max(area.max.y - MASTER_STRIP_H, drawers_top + 40.0f);
    const Rect scroll{{area.min.x, drawers_top}, {area.max.x, master_top}};
    // Pushed before the child begins and popped after it ends, so the narrower scrollbar applies
    // to the drawer area and not to the master strip.
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10.0f);
    in_area("##osc_drawers", scroll, 0, [&] {
        drawers(x);
        // The drawers fade out under the MASTER strip.
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 lo{scroll.min.x, scroll.max.y - 16.0f};
        // Drawn after the drawers on the same draw list, so it lies over them. Its corners are
        // screen positions, which keeps the 16 px fade at the lower edge while the content
        // scrolls.
        list->AddRectFilledMultiColor(lo, scroll.max, IM_COL32(0, 0, 0, 0), IM_COL32(0, 0, 0, 0),
                                      IM_COL32(0, 0, 0, 90), IM_COL32(0, 0, 0, 90));
    });
    ImGui::PopStyleVar();
    const Rect master{{area.min.x + 12.0f, master_top + 5.0f}, {area.max.x - 12.0f, area.max.y - 6.0f}};
    Painter::current(context).line_segment({area.min.x, master_top}, {area.max.x, master_top},
                                           {1.0f, pal.border});
    // With the wheel and the scrollbar off, the bay stays in place even where a short panel clips
    // it.
    in_area("##osc_master", master, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
            [&] { master_strip(x, meters); });
    (void)top;
}

}  // namespace gui
