// What one interactive area did this pass, and the shared way the widgets
// allocate such an area at the current ImGui cursor.
#pragma once

#include <optional>

#include <imgui.h>

#include "gui/painter.h"

namespace gui {

class Context;

struct Response {
    Rect rect;
    ImGuiID id = 0;
    bool hovered = false;
    // Pressed and released on the area (a keyboard activation too; then
    // `click_pos` is empty).
    bool clicked = false;
    bool double_clicked = false;
    bool drag_started = false;  // the button went down on the area
    bool dragged = false;       // held since a press on the area
    bool drag_stopped = false;  // released after a press on the area
    bool changed = false;
    std::optional<ImVec2> click_pos;
};

// Reserves `size` at the cursor (advancing it) and senses clicks and drags
// under `id`.
Response interact(Context& context, ImGuiID id, ImVec2 size);
// The same on a rectangle that is not laid out (no cursor movement).
Response interact_rect(Context& context, ImGuiID id, const Rect& rect);
// Reserves `size` at the cursor for hover only.
Response allocate_hover(Context& context, ImVec2 size);

// The pointer's movement this pass turned into a value drag: right and up
// count positive.
float drag_amount();

// Shows `text` as a tooltip once the pointer has rested on the area.
void hover_text(Context& context, const Response& response, const char* text);

// While Alt rests on a control that has modulation routes, the drop target's
// depth overlay owns the pointer: the control neither moves nor opens a
// gesture. The drop target marks its control each pass; the control reads
// the mark of the pass before.
void claim_for_mod_overlay(Context& context, ImGuiID control, bool claimed);
bool mod_overlay_claims(Context& context, ImGuiID control);

// Shift 5, Command 0.05 (tested last, so it wins over Shift), else 1.
float modifier_factor(Context& context);

}  // namespace gui
