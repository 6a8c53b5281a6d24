/*
 * Makes a control a modulation target: paints its routes around it, lets their depth be dragged
 * and accepts a dropped source. In each pass mod_drop_target looks up the matrix slots routed to
 * the destination, then runs the Alt overlay, the painting, the drop and last the hover text and
 * right-click menu. The overlay has to come before the painting because the route it selects
 * decides which one is emphasised. The picked route, the press and the Alt menu's flags persist in
 * the context's Memory under ids derived from the control's.
 */
#include "gui/modulation/drop_target.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/mod_routes.h"
#include "gui/modulation/routing_menu.h"
#include "gui_theme/theme.h"

namespace gui {

// Ring 0 lies 19 points from the dial's centre and ring 2 lies 25.4; painting and picking share
// this radius, so they agree.
float knob_ring_radius(std::size_t ring) { return 19.0f + 3.2f * static_cast<float>(ring); }

// Bars stack upwards from the control: with its top at 100 the first two lie at 97.5 and 94.1.
float slider_bar_y(float control_top, std::size_t ring) {
    return control_top - 2.5f - 3.4f * static_cast<float>(ring);
}

std::size_t pick_knob_ring(float distance, std::size_t n) {
    std::size_t best = 0;
    float best_d = FLT_MAX;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = std::fabs(distance - knob_ring_radius(i));
        // The strict comparison lets the inner ring win a tie. A distance of 21 is 2 from ring 0
        // and 1.2 from ring 1, so the result is 1. With n = 0 it would be 0, which is no valid
        // route.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

std::size_t pick_slider_bar(float pointer_y, float control_top, std::size_t n) {
    std::size_t best = 0;
    float best_d = FLT_MAX;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = std::fabs(pointer_y - slider_bar_y(control_top, i));
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// The first end is the control's value and the second is where the full depth takes it, cut at the
// range: 0.8 with depth 0.5 gives 0.8 and 1, and 0.3 with depth −0.5 gives 0.3 and 0.
std::pair<float, float> knob_arc_ends(float value, float depth) {
    return {std::clamp(value, 0.0f, 1.0f), std::clamp(value + depth, 0.0f, 1.0f)};
}

// Besides tiny depths this drops the arc of a value already at the limit its depth pushes towards,
// as both ends then clamp to the same number.
bool knob_arc_shown(std::pair<float, float> ends) { return std::fabs(ends.second - ends.first) > 0.004f; }

std::pair<float, float> slider_bar_ends(float x0, float x1, float value, float depth) {
    return {x0 + (x1 - x0) * std::clamp(value, 0.0f, 1.0f), x0 + (x1 - x0) * std::clamp(value + depth, 0.0f, 1.0f)};
}

// The threshold is in points, not a share of the range, because the ends are already screen
// positions.
bool slider_bar_shown(std::pair<float, float> ends) { return std::fabs(ends.second - ends.first) > 1.0f; }

float dial_angle(float t) {
    constexpr float pi = std::numbers::pi_v<float>;
    // With y pointing down the angle grows clockwise: t = 0 is 126°, lower left, t = 0.5 is 270°,
    // the top, and t = 1 is 414°, lower right. That leaves a gap of 72° at the bottom.
    return 0.7f * pi + t * 1.6f * pi;
}

// Moving up raises the depth: 25 points up add 0.2, or 0.024 with the command key held.
float depth_change(float dy, bool command) { return (command ? 0.12f : 1.0f) * dy * -0.008f; }

std::string depth_label(std::uint8_t source, float depth) {
    char text[48];
    std::snprintf(text, sizeof text, " %+.2f", static_cast<double>(depth));
    return std::string(mod_source_name(source)) + text;
}

// Each entry of routes must be a valid slot of the matrix. Bypassed routes are listed too and
// marked as such.
std::string routes_hover_text(const modulation::ModMatrix& matrix, std::span<const std::size_t> routes) {
    std::string items;
    for (const std::size_t slot : routes) {
        const auto& r = matrix[slot];
        char depth[32];
        std::snprintf(depth, sizeof depth, "%+.2f", static_cast<double>(r.depth));
        if (!items.empty()) items += ", ";
        items += std::string(mod_source_name(r.source)) + " (" + depth + (r.enabled ? "" : " \u00b7 bypassed") + ")";
    }
    return "Modulated by: " + items + " \u2014 Alt+drag for depth and sign, right-click to manage";
}

namespace {

struct Overlay {
    bool hovered = false;
    bool dragged = false;
    bool clicked = false;
};

// The Alt overlay senses the pointer itself rather than as an ImGui item: the
// control drawn first would otherwise keep the hover. A press inside starts
// a drag that lasts until release; a release without movement is a click.
Overlay alt_overlay(Context& context, ImGuiID id, const Rect& rect) {
    const ImGuiIO& io = ImGui::GetIO();
    Memory& memory = context.memory();
    const ImGuiID press_id = id_with(id, "press");
    Overlay o;
    const bool inside = ImGui::IsMousePosValid(&io.MousePos) && ImGui::IsMouseHoveringRect(rect.min, rect.max) &&
                        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    o.hovered = inside;
    // The stored flag exists only between a press inside and its release, and its value says
    // whether the pointer has moved. A press that began elsewhere stores nothing and so starts no
    // drag.
    if (inside && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) memory.insert_temp<bool>(press_id, false);
    if (bool* moved = memory.get_temp<bool>(press_id)) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) *moved = true;
            // Once moved, the press counts as a drag in each further pass, even when the pointer
            // rests or leaves the rectangle.
            o.dragged = *moved;
        } else {
            o.clicked = !*moved && inside;
            memory.remove<bool>(press_id);
        }
    }
    return o;
}

void draw_polyline(Painter& p, const ImVec2* points, std::size_t count, Stroke stroke) {
    for (std::size_t k = 1; k < count; ++k) p.line_segment(points[k - 1], points[k], stroke);
}

}  // namespace

void mod_drop_target(Context& context, const Response& control, std::uint16_t dest, const ModArcStyle& style,
                     GuiState& state, MetaTuningQueue& ring) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    auto& matrix = state.engine.mod_matrix;
    const std::vector<std::size_t> routes = routes_to(matrix, dest);
    const std::size_t n = routes.size();
    const Rect& rect = control.rect;
    Memory& memory = context.memory();
    const ImGuiID sel_id = id_with(control.id, "mod_sel");
    const ImGuiID menu_id = id_with(control.id, "mod_menu");
    const ImVec2 dial{rect.center().x, rect.top() + style.dial_drop};
    const bool knob = style.kind == ModArcStyle::Kind::Knob;
    const ImGuiIO& io = ImGui::GetIO();

    claim_for_mod_overlay(context, control.id, n > 0);
    const ImGuiID menu_drawn_key = id_with(menu_id, "drawn");
    // Forgetting that the menu was drawn lets it come back with Alt: the check further down then
    // cannot take its missing popup for one the user closed, and opens it again.
    if (!context.modifiers().alt || n == 0) memory.remove<bool>(menu_drawn_key);
    // 2. The Alt overlay: pick, depth drag, menu.
    std::optional<std::size_t> selected;
    if (context.modifiers().alt && n > 0) {
        const Overlay o = alt_overlay(context, id_with(control.id, "mod_depth_overlay"), rect);
        // Hovering picks afresh in each pass, but a drag keeps the stored pick, so crossing
        // another ring does not switch routes midway.
        if (!o.dragged && o.hovered) {
            std::size_t pick = 0;
            if (n > 1) {
                const ImVec2 m = io.MousePos;
                pick = knob ? pick_knob_ring(std::hypot(m.x - dial.x, m.y - dial.y), n)
                            : pick_slider_bar(m.y, rect.top(), n);
            }
            memory.insert_temp<std::size_t>(sel_id, pick);
            selected = pick;
        }
        if (o.dragged) {
            std::size_t pick = memory.get<std::size_t>(sel_id).value_or(0);
            // The routes may have become fewer since the pick was stored, so an index past the end
            // falls back to the first.
            if (pick >= n) pick = 0;
            selected = pick;
            const float change = depth_change(io.MouseDelta.y, context.modifiers().command);
            // A purely horizontal movement sends no change. Depth may pass through zero and flip
            // its sign: 0.05 dragged 10 points down becomes −0.03.
            if (change != 0.0f) {
                auto route = matrix[routes[pick]];
                route.depth = std::clamp(route.depth + change, -1.0f, 1.0f);
                set_route(state, ring, routes[pick], route);
            }
        }
        if (o.hovered || o.dragged) context.set_cursor(CursorIcon::ResizeVertical);
        // The menu's open state is kept here too: ImGui drops a popup that
        // goes unsubmitted, and the menu must come back when Alt does.
        const ImGuiID open_key = id_with(menu_id, "open");
        bool open = memory.get<bool>(open_key).value_or(false);
        if (o.clicked) {
            open = !open;
            // Clears ImGui's whole popup stack before the toggled state is applied. The size test
            // is needed because ClosePopupToLevel expects at least one open popup.
            if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, true);
        } else if (open && memory.get<bool>(menu_drawn_key).value_or(false) && !ImGui::IsPopupOpen(menu_id, 0)) {
            open = false;  // closed by a click outside it
        }
        bool drawn = false;
        if (open) {
            // The stored flag leads and ImGui's popup follows: it is opened here only when ImGui
            // does not hold it already, which covers both a fresh click and the return of Alt.
            if (!ImGui::IsPopupOpen(menu_id, 0)) ImGui::OpenPopupEx(menu_id);
            ImGui::SetNextWindowPos({rect.left(), rect.bottom()});
            ImGui::SetNextWindowSizeConstraints({std::max(rect.width(), 170.0f), 0.0f}, {FLT_MAX, FLT_MAX});
            if (ImGui::BeginPopupEx(menu_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                 ImGuiWindowFlags_NoSavedSettings)) {
                routing_menu_ui(context, state, ring, dest, routes);
                ImGui::EndPopup();
                drawn = true;
            }
        }
        memory.insert_temp<bool>(open_key, open);
        memory.insert_temp<bool>(menu_drawn_key, drawn);
        if (selected && ImGui::IsMousePosValid(&io.MousePos)) {
            const auto& r = matrix[routes[*selected]];
            const std::string label = depth_label(r.source, r.depth);
            const FontId font{10.5f, PROPORTIONAL};
            Painter fg = Painter::foreground(context);
            const ImVec2 size = context.fonts().text_size(font, label);
            const Rect box = Rect::from_min_size({io.MousePos.x + 14.0f, io.MousePos.y - 16.0f},
                                                 {size.x + 10.0f, size.y + 6.0f});
            fg.rect_filled(box, 4.0f, Color32::from_black_alpha(210));
            fg.rect_stroke(box, 4.0f, {1.0f, mod_source_colour_or_dim(r.source)});
            fg.text({box.left() + 5.0f, box.top() + 3.0f}, Align2::LEFT_TOP(), label, font, pal.ink);
        }
    }

    // 3. The routes around the control.
    Painter p = Painter::current(context);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = matrix[routes[i]];
        const bool is_sel = selected && *selected == i;
        const bool dimmed = selected && *selected != i;
        const Color32 source = mod_source_colour_or_dim(r.source);
        // Bypassing outranks the selection: a selected route that is bypassed keeps the dim ink
        // and stands out by its width alone.
        const Color32 colour = !r.enabled ? pal.ink_dim.linear_multiply(0.45f)
                               : dimmed   ? source.linear_multiply(0.3f)
                                          : source;
        const float width = is_sel ? 3.2f : dimmed ? 1.6f : 2.4f;
        const Color32 black = Color32::from_black_alpha(180);
        if (knob) {
            float m = 0.0f;
            std::uint8_t halo_source = 0;
            for (const std::size_t slot : routes) {
                const auto& h = matrix[slot];
                // Source ids count from 1 while mod_source_values counts from 0, so the range test
                // must come before the index below.
                if (!h.enabled || h.source < 1 || h.source > MOD_SOURCE_COUNT) continue;
                // The halo takes the colour of the enabled route with the largest effect, whatever
                // its sign. A source value of 0.5 at depth −0.8 gives 0.4, and so factors of 0.12
                // for the inner circle and 0.072 for the outer.
                const float a = std::fabs(state.mod_source_values[h.source - 1] * h.depth);
                if (a > m) {
                    m = a;
                    halo_source = h.source;
                }
            }
            if (m > 0.015f) {
                const Color32 hc = mod_source_colour_or_dim(halo_source);
                const float k = std::min(m, 1.0f);
                p.circle_stroke(dial, 17.5f, {1.4f, hc.linear_multiply(0.3f * k)});
                p.circle_stroke(dial, 19.9f, {1.4f, hc.linear_multiply(0.18f * k)});
                // The source's value can change without any input, so a visible halo asks for
                // another pass.
                context.request_repaint();
            }
            // The extra 1.6 is half the spacing of 3.2, so a selected ring stands out without
            // reaching the next one's radius.
            const float radius = knob_ring_radius(i) + (is_sel ? 1.6f : 0.0f);
            const auto ends = knob_arc_ends(style.value, r.depth);
            const auto at = [&](float t) {
                const float a = dial_angle(t);
                return ImVec2{dial.x + radius * std::cos(a), dial.y + radius * std::sin(a)};
            };
            if (knob_arc_shown(ends)) {
                // 17 points make 16 straight pieces; the last point is the arc's far end and gets
                // a round cap. The dot at the control's own value is painted even when the arc is
                // too short to show.
                ImVec2 points[17];
                for (int k = 0; k <= 16; ++k) points[k] = at(ends.first + static_cast<float>(k) * (ends.second - ends.first) / 16.0f);
                if (is_sel) draw_polyline(p, points, 17, {6.5f, colour.linear_multiply(0.3f)});
                draw_polyline(p, points, 17, {width, colour});
                p.circle_filled(points[16], width * 0.5f, colour);
            }
            const ImVec2 base = at(ends.first);
            p.circle_filled(base, is_sel ? 2.6f : 2.0f, pal.ink);
            p.circle_stroke(base, is_sel ? 2.6f : 2.0f, {0.7f, black});
        } else {
            const float x0 = rect.left() + 4.0f;
            const float x1 = style.kind == ModArcStyle::Kind::SliderSpan ? rect.left() + style.span - 4.0f
                                                                          : rect.right() - 4.0f;
            const float y = slider_bar_y(rect.top(), i);
            const auto ends = slider_bar_ends(x0, x1, style.value, r.depth);
            if (slider_bar_shown(ends)) {
                if (is_sel) p.line_segment({ends.first, y}, {ends.second, y}, {6.0f, colour.linear_multiply(0.3f)});
                p.line_segment({ends.first, y}, {ends.second, y}, {width, colour});
                p.circle_filled({ends.second, y}, width * 0.5f, colour);
            }
            p.circle_filled({ends.first, y}, is_sel ? 2.4f : 1.8f, pal.ink);
            p.circle_stroke({ends.first, y}, is_sel ? 2.4f : 1.8f, {0.7f, black});
        }
    }

    // 4. Every target pulses while a source is dragged; 5. the drop.
    if (const auto source = dragged_mod_source()) {
        // The factor swings between about 0.09 and 0.30, and the repaint request below keeps it
        // moving while the pointer is still.
        const float pulse = (0.55f + 0.3f * std::sin(5.0f * static_cast<float>(context.time()))) * 0.35f;
        const Rect ring_rect = rect.expand(2.0f);
        p.rect_stroke(ring_rect, 4.0f, {1.0f, pal.cyan.linear_multiply(pulse)});
        context.request_repaint();
        // Within the window's clip too, so a control scrolled out of view takes nothing.
        const bool over = ImGui::IsMousePosValid(&io.MousePos) && ImGui::IsMouseHoveringRect(rect.min, rect.max);
        if (over) p.rect_stroke(ring_rect, 4.0f, {1.4f, pal.yellow});
        if (over && (ImGui::IsMouseReleased(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Right))) {
            // The drag is ended first, so another target visited later in this pass finds no
            // source and one release feeds one control. The source stays usable because it was
            // copied out of the payload above.
            take_mod_drag();
            drop_route(state, ring, dest, *source, context.time());
        }
    }

    // Without routes there is nothing to describe or manage. When the last one goes, the popup
    // below is no longer submitted and ImGui drops it.
    if (n == 0) return;
    // 6. Hover text; 7. the right-click menu.
    if (control.hovered && !selected) hover_text(context, control, routes_hover_text(matrix, routes).c_str());
    // This menu has its own id, apart from the Alt menu's, and relies on ImGui alone for its open
    // state.
    const ImGuiID ctx_id = id_with(control.id, "mod_ctx");
    if (control.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) &&
        ImGui::IsMouseHoveringRect(rect.min, rect.max)) {
        ImGui::OpenPopupEx(ctx_id);
    }
    if (ImGui::BeginPopupEx(ctx_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
        routing_menu_ui(context, state, ring, dest, routes);
        ImGui::EndPopup();
    }
}

}  // namespace gui
