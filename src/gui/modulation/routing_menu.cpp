/*
 * Draws the editable route rows for a destination's menu and for a source's connections list. Both
 * go through `route_row`, which writes bypass, depth and polarity changes straight to the table
 * with `set_route` but only reports a click on remove. The two callers collect that click and
 * empty the slot after their loop. The rows are addressed by slot number, so the lists they walk
 * must hold slots of the current table.
 */
#include "gui/modulation/routing_menu.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/modulation/mod_routes.h"
#include "gui/widgets/buttons.h"
#include "gui_theme/theme.h"

namespace gui {

std::string_view polarity_symbol(std::uint8_t pol) {
    switch (pol) {
        case modulation::POL_MIRROR: return "\u00b1";
        case modulation::POL_UNIPOLAR: return "+";
        default: return "\u00b7";
    }
}

std::string_view polarity_hover(std::uint8_t pol) {
    switch (pol) {
        case modulation::POL_MIRROR: return "MIRROR: unipolar source swings both ways around the base value";
        case modulation::POL_UNIPOLAR: return "UNI: bipolar source pushes one way only (0..1)";
        default: return "Native polarity \u2014 click to cycle MIRROR (\u00b1) and UNI (+)";
    }
}

bool routing_power_toggle(Context& context, bool enabled, Color32 colour) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // The click area is 14 points square, larger than the dot of radius 4.2, and also takes in the
    // hover ring of radius 6.
    const Response r = interact(context, ImGui::GetID("##route_power"), {14.0f, 14.0f});
    const ImVec2 c = r.rect.center();
    Painter p = Painter::current(context);
    if (enabled) {
        p.circle_filled(c, 4.2f, colour);
        p.circle_stroke(c, 4.2f, {0.8f, Color32::from_black_alpha(150)});
    } else {
        p.circle_stroke(c, 4.2f, {1.2f, pal.ink_dim.linear_multiply(0.7f)});
    }
    if (r.hovered) p.circle_stroke(c, 6.0f, {0.8f, pal.ink_dim});
    hover_text(context, r, enabled ? "Bypass the modulation" : "Re-enable the modulation");
    // The click is only reported. The dot drawn above still shows the `enabled` passed in, so the
    // new state appears on the next pass.
    return r.clicked;
}

namespace {

// A text placed as one item of the row.
void row_text(Context& context, std::string_view text, FontId font, Color32 colour, std::optional<ImVec2> box = {}) {
    // With a box the item takes the box's size whatever the text measures, and the clip below cuts
    // off a longer text. Without one, the item is as large as the text.
    const ImVec2 size = box.value_or(context.fonts().text_size(font, text));
    const Response r = allocate_hover(context, size);
    Painter p = Painter::current(context);
    ImGui::PushClipRect(r.rect.min, r.rect.max, true);
    p.text({r.rect.left(), r.rect.center().y}, Align2::LEFT_CENTER(), text, font, colour);
    ImGui::PopClipRect();
}

// A text button at `size` points; true when clicked.
bool text_button(Context& context, std::string_view id_text, std::string_view text, float size, ImVec2 box,
                 Color32 colour, std::optional<std::string_view> hover = {}) {
    const auto& pal = gui_theme::palette();
    const FontId font{size, PROPORTIONAL};
    // The id is passed as a begin and end pointer because a `string_view` need not end in a null
    // character. The hover text is copied into a `std::string` for the same reason.
    const Response r = interact(context, ImGui::GetID(id_text.data(), id_text.data() + id_text.size()), box);
    Painter p = Painter::current(context);
    p.rect_filled(r.rect, 3.0f, r.hovered ? pal.bg_raised : pal.bg_widget);
    p.text(r.rect.center(), Align2::CENTER_CENTER(), text, font, colour);
    if (hover) hover_text(context, r, std::string(*hover).c_str());
    return r.clicked;
}

// One route row; true when its remove button was clicked. Any other change
// is written and sent at once.
bool route_row(Context& context, GuiState& state, MetaTuningQueue& ring, std::size_t slot, bool in_menu,
               std::uint8_t list_source) {
    const auto& pal = gui_theme::palette();
    // A copy, so the row is drawn from one state throughout, even after a control further left has
    // written the slot.
    const modulation::ModRouting route = state.engine.mod_matrix[slot];
    // The control ids such as "##depth" and "##pol" are the same in each row; the slot number
    // keeps them apart.
    ImGui::PushID(static_cast<int>(slot));
    const float row_h = 16.0f;
    // Moves the cursor down by half the spare height: the 14-point switch on a 16-point row starts
    // 1 point lower.
    const auto centre = [&](float h) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - h) * 0.5f); };
    // The row's top edge. The cursor is put back to it before each control, so the offset that
    // centred one does not carry over to the next.
    const float y0 = ImGui::GetCursorPosY();

    // Menu rows can come from different sources, so each takes its own colour; the rows of a
    // source's list share that source's colour.
    const Color32 colour = mod_source_colour_or_dim(in_menu ? route.source : list_source);
    ImGui::SetCursorPosY(y0);
    centre(14.0f);
    if (routing_power_toggle(context, route.enabled, colour)) {
        auto next = route;
        next.enabled = !route.enabled;
        set_route(state, ring, slot, next);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(y0);
    if (in_menu) {
        const FontId font{10.0f, PROPORTIONAL};
        const ImVec2 size = context.fonts().text_size(font, mod_source_name(route.source));
        // One column as wide as the widest source name and a clear gap, so
        // no name runs up to its depth box and the boxes line up.
        float column = 0.0f;
        // Measures the names of ids 1 to 13, not just those in this menu, so the column keeps its
        // width when routes come and go.
        for (std::uint8_t id = 1; id <= 13; ++id)
            column = std::max(column, context.fonts().text_size(font, mod_source_name(id)).x);
        centre(size.y);
        row_text(context, mod_source_name(route.source), font, route.enabled ? colour : pal.ink_dim,
                 ImVec2{column + 6.0f, size.y});
    } else {
        // A fixed 88-point column lines up the depth boxes here; a longer destination name is
        // clipped at its edge.
        row_text(context, modulation::dest_name(route.dest), {9.0f, PROPORTIONAL},
                 route.enabled ? pal.ink : pal.ink_dim, ImVec2{88.0f, 16.0f});
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(y0);
    float depth = route.depth;
    ImGui::SetNextItemWidth(42.0f);
    // The vertical padding brings the depth box to the row's height: a 12-point font gets (16 -
    // 12) / 2 = 2 points above and below. A font taller than the row gets 0, not a negative
    // padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, std::max(0.0f, (row_h - ImGui::GetFontSize()) * 0.5f)});
    const bool depth_changed = ImGui::DragFloat("##depth", &depth, 0.01f, -1.0f, 1.0f, "%.2f",
                                                ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleVar();
    // True in each frame in which the value moved, so one drag sends the whole table many times.
    // `AlwaysClamp` also limits a value typed into the box.
    if (depth_changed) {
        auto next = route;
        next.depth = std::clamp(depth, -1.0f, 1.0f);
        set_route(state, ring, slot, next);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(y0);
    const Color32 pol_colour = route.pol == modulation::POL_NATIVE ? pal.ink_dim : pal.cyan;
    if (text_button(context, "##pol", polarity_symbol(route.pol), 9.5f, {16.0f, 16.0f}, pol_colour,
                    polarity_hover(route.pol))) {
        // Starts from the slot as it is now, not from the copy taken at the top, so a bypass or
        // depth change written earlier in this pass is kept.
        auto next = state.engine.mod_matrix[slot];
        next.pol = next_polarity(route.pol);
        set_route(state, ring, slot, next);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(y0);
    // Only reported to the caller, since the slot is still in use by the loop that draws the rows.
    const bool remove = remove_icon_button(context).clicked;
    ImGui::PopID();
    return remove;
}

void separator6() {
    ImGui::Dummy({0.0f, 3.0f});
    ImGui::Separator();
    ImGui::Dummy({0.0f, 3.0f});
}

}  // namespace

void routing_menu_ui(Context& context, GuiState& state, MetaTuningQueue& ring, std::uint16_t dest,
                     std::span<const std::size_t> routes) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    ImGui::PushID("routing_menu");
    row_text(context, "Modulation \u00b7 " + modulation::dest_name(dest), {9.5f, PROPORTIONAL}, pal.ink_dim);
    separator6();
    // With no routes the menu is just its heading and the line below it.
    if (!routes.empty()) {
        std::optional<std::size_t> removal;
        for (const std::size_t slot : routes) {
            if (route_row(context, state, ring, slot, true, 0)) removal = slot;
        }
        // Emptied after the loop, so each listed row is drawn before its slot can go blank. Only
        // the last row reported is kept.
        if (removal) {
            const std::size_t one[1]{*removal};
            remove_routes(state, ring, one);
        }
        // Counts the list the caller passed in, which the removal above does not shorten. The
        // button therefore stays for this pass, and emptying an already empty slot again does no
        // harm.
        if (routes.size() >= 2) {
            separator6();
            const FontId font{10.0f, PROPORTIONAL};
            const ImVec2 size = context.fonts().text_size(font, "Disconnect all");
            if (text_button(context, "##disconnect_all", "Disconnect all", 10.0f, {size.x + 12.0f, size.y + 6.0f},
                            pal.ink)) {
                // The whole list goes in one call, so the table is sent once rather than once per
                // route.
                remove_routes(state, ring, routes);
            }
        }
    }
    ImGui::PopID();
}

void mod_routing_list(Context& context, GuiState& state, MetaTuningQueue& ring, std::uint8_t source) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // Gathered anew on each pass. Edits in the rows leave a route's source alone, so the slots
    // stay right until the removal after the loop.
    const std::vector<std::size_t> slots = routes_from(state.engine.mod_matrix, source);
    // Returns before the id scopes are pushed, so no pop is missing on this path.
    if (slots.empty()) {
        const FontId font{8.5f, PROPORTIONAL};
        const Response r = allocate_hover(context, context.fonts().text_size(font, NO_CONNECTIONS_TEXT));
        Painter::current(context).text_sheared(r.rect.min, Align2::LEFT_TOP(), NO_CONNECTIONS_TEXT, font, pal.ink_dim,
                                               0.2f);
        return;
    }
    ImGui::PushID("routing_list");
    // Keeps the row ids of one source's list apart from those of another source's list.
    ImGui::PushID(source);
    std::optional<std::size_t> removal;
    for (const std::size_t slot : slots) {
        if (route_row(context, state, ring, slot, false, source)) removal = slot;
    }
    if (removal) {
        const std::size_t one[1]{*removal};
        remove_routes(state, ring, one);
    }
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace gui
