/*
 * Draws the modulation page: two rows of source tabs, the performance chips with the
 * velocity-to-gain button, and a scrolling panel for the selected source. render_mod_panel runs
 * them in that order, so a tab picked by click or drag in mod_source_tab sets state.mod_subtab
 * before mod_source_panel reads it in the same frame. Routes live in state.engine.mod_matrix; the
 * tabs and the button change them through drop_route and remove_routes, then derive their lit
 * state from the matrix again. Live levels come from the readings array and, for the second chip
 * row, from state.mod_source_values.
 */
#include "gui/modulation/mod_page.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/mod_routes.h"
#include "gui/modulation/routing_menu.h"
#include "gui/modulation/source_bodies.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"

namespace gui {

namespace {

// The source number that routes carry for velocity, equal to the one on the VEL chip below.
constexpr std::uint8_t VELOCITY = 8;

// Source numbers start at 1, so a chip's live value is at source - 1 in state.mod_source_values.
// The null hovers are never passed on: the loop over CHIPS_A does not read them.
struct PerformanceChip {
    std::string_view label;
    std::uint8_t source;
    const char* hover;  // none for the first row
};
constexpr std::array<PerformanceChip, 3> CHIPS_A{{{"VEL", 8, nullptr}, {"KEY", 9, nullptr}, {"RND", 10, nullptr}}};
constexpr std::array<PerformanceChip, 3> CHIPS_B{
    {{"WHEEL", 11,
      "MOD WHEEL (MIDI CC 1), 0..1. Classic vibrato: route an LFO to Pitch, drag WHEEL onto that LFO's chip (its "
      "depth), then set the connection to MIRROR (\u00b1) at full depth: wheel down = no vibrato, wheel up = "
      "vibrato."},
     {"AT", 12,
      "AFTERTOUCH, 0..1: channel pressure, or the hardest-pressed key on a polyphonic-aftertouch keyboard."},
     {"EXP", 13, "EXPRESSION pedal (MIDI CC 11), 0..1. Rests at 0 until the pedal moves."}}};

constexpr const char* VEL_GAIN_HOVER =
    "One click: routes VELOCITY to the GAIN of all 4 oscillators (depth 0.5 \u2014 fine-tune each in CONNECTIONS). "
    "Click again to remove all four routes.";

// While render_mod_panel has its zero vertical spacing pushed, this is what separates the rows;
// after the pop the style's own spacing adds to it.
void gap(float h) { ImGui::Dummy({0.0f, h}); }

// Null means the source has no switch, as for tab 3 (ENV 1), and mod_source_panel then treats it
// as on. The pointer refers into `params` and must not outlive it.
framework::Param* source_on_param(params::TesseluneParams& params, std::uint8_t tab) {
    switch (tab) {
        case 0: return &params.lfo1_on;
        case 1: return &params.lfo2_on;
        case 2: return &params.lfo3_on;
        case 4: return &params.env2_on;
        case 5: return &params.env3_on;
        case 6: return &params.env4_on;
        default: return nullptr;
    }
}

}  // namespace

// Sources 1..7 occupy readings[4] to readings[10], so source 4 reads index 7. Any other number,
// including those of the performance chips, gives 0 instead of an index outside that block.
float reading_of_source(const ModReadings& readings, std::uint8_t source) {
    if (source < 1 || source > 7) return 0.0f;
    return readings[4 + source - 1];
}

// Each gain destination needs at least one enabled velocity route; a bypassed one does not count,
// and depth is ignored.
bool vel_gain_all_routed(const modulation::ModMatrix& matrix) {
    return std::all_of(OSC_GAIN_DESTS.begin(), OSC_GAIN_DESTS.end(), [&](std::uint16_t dest) {
        return std::any_of(matrix.begin(), matrix.end(),
                           [&](const auto& r) { return r.source == VELOCITY && r.dest == dest && r.enabled; });
    });
}

// Either completes the set of velocity routes to the gains or removes it. With one of four
// destinations routed, a click adds the other three; with all four routed, it removes them.
void vel_gain_all_click(GuiState& state, MetaTuningQueue& ring, double now) {
    auto& matrix = state.engine.mod_matrix;
    // Unlike vel_gain_all_routed, this also counts bypassed routes, so a bypassed route is not
    // doubled by a second one to the same destination.
    const auto has_route = [&](std::uint16_t dest) {
        return std::any_of(matrix.begin(), matrix.end(),
                           [&](const auto& r) { return r.source == VELOCITY && r.dest == dest; });
    };
    // Covers four existing routes of which some are bypassed: the set is not lit, yet the loop
    // below would skip every destination and the click would do nothing. It removes them instead.
    const bool adds_nothing = std::all_of(OSC_GAIN_DESTS.begin(), OSC_GAIN_DESTS.end(), has_route);
    if (vel_gain_all_routed(matrix) || adds_nothing) {
        // Slots are collected before anything is removed, so the indices all refer to the
        // unchanged matrix. Duplicate and bypassed routes are included.
        std::vector<std::size_t> slots;
        for (std::size_t i = 0; i < matrix.size(); ++i) {
            const auto& r = matrix[i];
            if (r.source == VELOCITY &&
                std::find(OSC_GAIN_DESTS.begin(), OSC_GAIN_DESTS.end(), r.dest) != OSC_GAIN_DESTS.end()) {
                slots.push_back(i);
            }
        }
        remove_routes(state, ring, slots);
        return;
    }
    for (const std::uint16_t dest : OSC_GAIN_DESTS) {
        if (has_route(dest)) continue;
        // A full table stops the rest; the toast says why.
        if (drop_route(state, ring, dest, VELOCITY, now) == DropResult::Full) break;
    }
}

void mod_source_tab(Context& context, GuiState& state, const ModReadings& readings, MetaTuningQueue& ring,
                    std::uint8_t tab) {
    const auto& pal = gui_theme::palette();
    const ModSourceTab& t = MOD_SOURCE_TABS[tab];
    // The pushed tab number gives the shared label a separate ID per tab. `tab` also indexes
    // MOD_SOURCE_TABS unchecked, so callers must pass a valid one.
    ImGui::PushID(tab);
    const Response r = interact(context, ImGui::GetID("##mod_source_tab"), {47.0f, 20.0f});
    ImGui::PopID();
    const Color32 colour = mod_source_colour_or_dim(t.source);
    const ImGuiIO& io = ImGui::GetIO();
    const auto dragged = dragged_mod_source();
    // Tested against the rectangle rather than r.hovered, since ImGui normally withholds hover
    // from other items while one is held, as during a drag.
    const bool over = ImGui::IsMousePosValid(&io.MousePos) && ImGui::IsMouseHoveringRect(r.rect.min, r.rect.max);
    // Hovering with a dragged source opens the tab too, so the drag can go on to a control in that
    // panel.
    if (r.clicked || (dragged && over)) state.mod_subtab = tab;
    if (r.hovered) context.set_cursor(CursorIcon::PointingHand);
    const bool selected = state.mod_subtab == tab;
    const auto& m = state.engine.mod_matrix;
    const bool connected =
        std::any_of(m.begin(), m.end(), [&](const auto& route) { return route.source == t.source && route.enabled; });

    Painter p = Painter::current(context);
    p.rect_filled(r.rect, 3.0f, selected ? colour.linear_multiply(0.18f) : Color32::from_black_alpha(50));
    p.rect_stroke_inside(r.rect, 3.0f, {1.0f, selected ? colour : pal.border});
    p.text({r.rect.center().x, r.rect.center().y - 2.0f}, Align2::CENTER_CENTER(), t.label, {8.8f, PROPORTIONAL},
           selected ? pal.ink : pal.ink_dim);
    if (connected) {
        const ImVec2 dot{r.rect.right() - 4.0f, r.rect.top() + 4.0f};
        p.circle_filled(dot, 2.0f, colour);
        p.circle_stroke(dot, 2.0f, {0.6f, Color32::from_black_alpha(150)});
    }
    // The meter shows magnitude only: a reading of -0.5 fills half of the 39 points between the
    // margins, 19.5.
    const float v = std::min(std::fabs(reading_of_source(readings, t.source)), 1.0f);
    if (v > 0.01f) {
        p.line_segment({r.rect.left() + 4.0f, r.rect.bottom() - 3.0f},
                       {r.rect.left() + 4.0f + v * (r.rect.width() - 8.0f), r.rect.bottom() - 3.0f}, {1.6f, colour});
    }
    // A tab with depth_dest 0 takes no drop, though the drag still selects it. Elsewhere the
    // outline shows while the pointer is over the tab, and the route is made only in the frame the
    // button is released.
    if (dragged && over && t.depth_dest != 0) {
        p.rect_stroke(r.rect.expand(1.5f), 4.0f, {1.6f, colour});
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
            take_mod_drag();
            drop_route(state, ring, t.depth_dest, *dragged, context.time());
        }
    }
}

void mod_source_power_row(Context& context, bool on, Color32 colour, framework::ParamSetter& setter,
                          framework::Param& param) {
    const auto& pal = gui_theme::palette();
    if (outline_button(context, on ? "ON" : "OFF", on, colour).clicked) {
        // The begin and end calls bracket the change as one complete edit gesture and must stay
        // paired around it.
        setter.begin_set_parameter(param);
        setter.set_parameter_normalized(param, on ? 0.0f : 1.0f);
        setter.end_set_parameter(param);
    }
    if (!on) {
        ImGui::SameLine();
        constexpr std::string_view note = "off \u2014 its connections remain, muted";
        const FontId font{8.5f, PROPORTIONAL};
        const Response r = allocate_hover(context, context.fonts().text_size(font, note));
        Painter::current(context).text(r.rect.min, Align2::LEFT_TOP(), note, font, pal.ink_dim);
    }
}

void mod_source_panel(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                      framework::ParamSetter& setter, const ModReadings& readings, MetaTuningQueue& ring) {
    // Guards the table lookup below. An out-of-range tab draws nothing in this frame and the first
    // tab in the next.
    if (state.mod_subtab > 6) {
        state.mod_subtab = 0;
        return;
    }
    const std::uint8_t s = state.mod_subtab;
    const ModSourceTab& t = MOD_SOURCE_TABS[s];
    const Color32 colour = mod_source_colour_or_dim(t.source);
    section_label(context, s == 3 ? "ENV 1 \u00b7 AMPLITUDE" : t.label, colour);
    framework::Param* on = source_on_param(*params, s);
    if (on != nullptr) {
        gap(s < 3 ? 2.0f : 3.0f);
        mod_source_power_row(context, on->is_on(), colour, setter, *on);
    }
    gap(3.0f);
    const bool enabled = on == nullptr || on->is_on();
    if (s < 3) {
        // The LFO body receives `enabled` and the reading at 11 + s, thus 11 to 13, besides the
        // source's own level.
        lfo_source_body(context, enabled, state, s, params, setter, ring, reading_of_source(readings, t.source),
                        readings[11 + s], colour);
    } else {
        // Tabs 3..6 become envelopes 0..3, which are also their indices in readings. `enabled` is
        // constant, so BeginDisabled and EndDisabled stay matched even if the body changes a
        // parameter.
        const std::size_t env = s - 3u;
        if (!enabled) ImGui::BeginDisabled();
        env_source_body(context, env, *params, setter, readings[env]);
        if (!enabled) ImGui::EndDisabled();
    }
    gap(6.0f);
    section_label(context, "CONNECTIONS", colour);
    gap(2.0f);
    // Drawn outside the disabled block, so this page does not grey out the routes of a
    // switched-off envelope.
    mod_routing_list(context, state, ring, t.source);
}

void render_mod_panel(Context& context, GuiState& state, framework::ParamSetter& setter,
                      const std::shared_ptr<params::TesseluneParams>& params, const ModReadings& readings, MetaTuningQueue& ring) {
    context.make_current();
    ImGui::PushID("mod_page");
    // Must be popped before the scrolling panel, which would otherwise lose its vertical spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 0.0f});
    gap(4.0f);
    for (std::uint8_t tab = 0; tab < 3; ++tab) {
        if (tab > 0) ImGui::SameLine();
        mod_source_tab(context, state, readings, ring, tab);
    }
    gap(3.0f);
    for (std::uint8_t tab = 3; tab < 7; ++tab) {
        if (tab > 3) ImGui::SameLine();
        mod_source_tab(context, state, readings, ring, tab);
    }
    gap(4.0f);
    for (std::size_t i = 0; i < CHIPS_A.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        mod_drag_chip(context, CHIPS_A[i].label, CHIPS_A[i].source);
    }
    ImGui::SameLine(0.0f, 6.0f);
    const Response vel = outline_button(context, "VEL\u2192GAIN ALL", vel_gain_all_routed(state.engine.mod_matrix),
                                        mod_source_colour_or_dim(VELOCITY));
    hover_text(context, vel, VEL_GAIN_HOVER);
    if (vel.clicked) vel_gain_all_click(state, ring, context.time());
    gap(3.0f);
    for (std::size_t i = 0; i < CHIPS_B.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const auto& chip = CHIPS_B[i];
        const Response r = mod_drag_chip(context, chip.label, chip.source);
        hover_text(context, r, chip.hover);
        const float v = std::clamp(state.mod_source_values[chip.source - 1], 0.0f, 1.0f);
        // Below this level neither the bar nor a repaint is needed. Above it each frame requests
        // the next, so the bar follows the controller without pointer movement, and the last
        // request brings the frame in which it disappears.
        if (v > 0.004f) {
            Painter::current(context).rect_filled(
                {{r.rect.left() + 3.0f, r.rect.bottom() - 3.0f},
                 {r.rect.left() + 3.0f + v * (r.rect.width() - 6.0f), r.rect.bottom() - 1.5f}},
                1.0f, mod_source_colour_or_dim(chip.source));
            context.request_repaint();
        }
    }
    ImGui::PopStyleVar();
    gap(6.0f);
    gui_theme::hairline(context);
    gap(6.0f);
    if (ImGui::BeginChild("##mod_source_scroll", {0.0f, 0.0f}, false)) {
        mod_source_panel(context, state, params, setter, readings, ring);
    }
    // ImGui requires EndChild even when BeginChild returns false, so it stays outside the
    // condition.
    ImGui::EndChild();
    ImGui::PopID();
}

}  // namespace gui
