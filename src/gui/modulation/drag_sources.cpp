/*
 * Starts modulation drags and tells which source is being dragged. Both widgets go through
 * drag_source, which makes an ImGui item, attaches the source id as a payload once a drag begins,
 * and paints the frame and the grip. From then on ImGui holds the state: a drop target reads it
 * with dragged_mod_source and ends it with take_mod_drag.
 */
#include "gui/modulation/drag_sources.h"

#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/modulation/mod_routes.h"
#include "gui_theme/theme.h"

namespace gui {

std::optional<std::uint8_t> dragged_mod_source() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    // Type and size are both checked before the byte is read, so a drag of another kind counts as
    // no modulation source.
    if (payload == nullptr || !payload->IsDataType(MOD_DRAG_PAYLOAD) || payload->DataSize != 1) return std::nullopt;
    return *static_cast<const std::uint8_t*>(payload->Data);
}

void take_mod_drag() {
    // A drag with another payload is left running.
    if (dragged_mod_source()) ImGui::ClearDragDrop();
}

namespace {

// The common look and the drag start; the caller draws the grip and label.
Response drag_source(Context& context, ImGuiID id, ImVec2 size, std::uint8_t source, float grip_radius,
                     ImVec2 grip_origin, float grip_step) {
    Response r = interact(context, id, size);
    // Only a drag counts: ImGui starts the source past its drag threshold.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip | ImGuiDragDropFlags_SourceNoDisableHover)) {
        // ImGui copies the byte into its own storage, so the address of a parameter will do;
        // ImGuiCond_Once keeps the first value for the whole drag.
        ImGui::SetDragDropPayload(MOD_DRAG_PAYLOAD, &source, 1, ImGuiCond_Once);
        ImGui::EndDragDropSource();
    }
    const bool lit = r.hovered || r.dragged;
    if (r.hovered || r.dragged) context.set_cursor(lit && r.dragged ? CursorIcon::Grabbing : CursorIcon::Grab);
    const Color32 c = mod_source_colour_or_dim(source);
    Painter p = Painter::current(context);
    p.rect_filled(r.rect, 4.0f, lit ? c.linear_multiply(0.22f) : Color32::from_black_alpha(60));
    p.rect_stroke(r.rect, 4.0f, {1.0f, c.linear_multiply(lit ? 1.0f : 0.55f)});
    const Color32 dots = c.linear_multiply(0.8f);
    for (int col = 0; col < 2; ++col) {
        for (int row = 0; row < 3; ++row) {
            p.circle_filled({r.rect.left() + grip_origin.x + grip_step * static_cast<float>(col),
                             r.rect.center().y + grip_origin.y + grip_step * static_cast<float>(row)},
                            grip_radius, dots);
        }
    }
    return r;
}

}  // namespace

Response mod_drag_chip(Context& context, std::string_view label, std::uint8_t source) {
    context.make_current();
    const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    // The grip's columns land 6 and 9.5 points from the left and its rows at −3.5, 0 and 3.5
    // around the middle, so the dots end before the label at 16.
    Response r = drag_source(context, id, {56.0f, 20.0f}, source, 0.9f, {6.0f, -3.5f}, 3.5f);
    const bool lit = r.hovered || r.dragged;
    const Color32 c = mod_source_colour_or_dim(source);
    Painter::current(context).text({r.rect.left() + 16.0f, r.rect.center().y}, Align2::LEFT_CENTER(), label,
                                   {8.5f, PROPORTIONAL}, lit ? c : c.linear_multiply(0.85f));
    hover_text(context, r, "Drag onto a control to connect");
    return r;
}

Response mod_drag_handle(Context& context, std::uint8_t source) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // The source id is mixed in so that handles for different sources in one window do not share
    // an ImGui id.
    const ImGuiID id = id_with(ImGui::GetID("##mod_drag_handle"), source);
    const Response r = drag_source(context, id, {ImGui::GetContentRegionAvail().x, 22.0f}, source, 1.0f,
                                   {8.0f, -4.0f}, 4.0f);
    const bool lit = r.hovered || r.dragged;
    Painter::current(context).text({r.rect.left() + 22.0f, r.rect.center().y}, Align2::LEFT_CENTER(),
                                   "DRAG ONTO A CONTROL", {9.0f, PROPORTIONAL}, lit ? pal.ink : pal.ink_dim);
    const ImGuiIO& io = ImGui::GetIO();
    if (r.dragged && ImGui::IsMousePosValid(&io.MousePos)) {
        // drag_source switches ImGui's own preview off, so the dot and name that follow the
        // pointer are drawn here, above the windows.
        Painter fg = Painter::foreground(context);
        fg.circle_filled({io.MousePos.x + 14.0f, io.MousePos.y}, 6.0f, mod_source_colour_or_dim(source));
        fg.text({io.MousePos.x + 24.0f, io.MousePos.y}, Align2::LEFT_CENTER(), mod_source_name(source),
                {10.0f, PROPORTIONAL}, pal.ink);
    }
    return r;
}

}  // namespace gui
