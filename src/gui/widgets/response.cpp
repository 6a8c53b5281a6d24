// Areas sensed through ImGui's button behaviour: a press activates the item
// (a drag starts), the release deactivates it, and a release over the item
// is a click.
#include "gui/widgets/response.h"

#include <cstdint>

#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"

namespace gui {
namespace {

// How long the pointer rests on an item before its hover text shows.
constexpr double HOVER_DELAY_S = 0.5;

}  // namespace

Response interact_rect(Context& context, ImGuiID id, const Rect& rect) {
    context.make_current();
    Response r;
    r.rect = rect;
    r.id = id;
    const ImRect bb(rect.min, rect.max);
    if (!ImGui::ItemAdd(bb, id)) return r;
    // A drag stays alive while the pointer is over another window.
    ImGui::KeepAliveID(id);
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    const ImGuiIO& io = ImGui::GetIO();
    r.hovered = hovered || held;
    r.clicked = pressed;
    // A keyboard activation has no pointer position.
    if (pressed && GImGui->NavActivateId != id && ImGui::IsMousePosValid(&io.MousePos)) r.click_pos = io.MousePos;
    r.drag_started = ImGui::IsItemActivated();
    r.dragged = held;
    r.drag_stopped = ImGui::IsItemDeactivated();
    r.double_clicked = hovered && io.MouseDoubleClicked[0];
    return r;
}

Response interact(Context& context, ImGuiID id, ImVec2 size) {
    context.make_current();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(size);
    return interact_rect(context, id, Rect::from_min_size(pos, size));
}

Response allocate_hover(Context& context, ImVec2 size) {
    context.make_current();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(size);
    Response r;
    r.rect = Rect::from_min_size(pos, size);
    ImGui::ItemAdd(ImRect(r.rect.min, r.rect.max), 0);
    r.hovered = ImGui::IsMouseHoveringRect(r.rect.min, r.rect.max) && ImGui::IsWindowHovered();
    return r;
}

void hover_text(Context& context, const Response& response, const char* text) {
    context.make_current();
    if (!response.hovered || !ImGui::IsMouseHoveringRect(response.rect.min, response.rect.max)) return;
    // The delay runs on the toolkit clock, not on ImGui's per-pass timers:
    // an idle editor runs no pass while the pointer rests, so the rest asks
    // for one pass where its delay ends.
    struct Rest {
        ImGuiID item = 0;
        double since_s = 0.0;
        std::uint64_t last_pass = 0;
    };
    const ImGuiID item = response.id != 0 ? response.id : ImHashData(&response.rect, sizeof response.rect);
    const std::uint64_t pass = context.pass_count();
    Rest& rest = context.memory().get_or_insert(make_id("hover_text_rest"), Rest{item, context.time(), pass});
    // Hovered without a break: in this pass or the one before.
    const bool is_resting = rest.item == item && (rest.last_pass == pass || rest.last_pass + 1 == pass);
    if (!is_resting) rest = Rest{item, context.time(), pass};
    rest.last_pass = pass;
    const double left_s = HOVER_DELAY_S - (context.time() - rest.since_s);
    // A pass at the deadline may land a hair early on the clock.
    if (left_s > 1e-6) {
        context.request_repaint_after(left_s);
        return;
    }
    ImGui::SetTooltip("%s", text);
}

void claim_for_mod_overlay(Context& context, ImGuiID control, bool claimed) {
    const ImGuiID key = id_with(control, "mod_claimed");
    if (claimed) context.memory().insert_temp<bool>(key, true);
    else context.memory().remove<bool>(key);
}

bool mod_overlay_claims(Context& context, ImGuiID control) {
    return context.modifiers().alt && context.memory().get<bool>(id_with(control, "mod_claimed")).value_or(false);
}

float drag_amount() {
    const ImGuiIO& io = ImGui::GetIO();
    // In the pass of the press the delta is the pointer's way to the
    // control (a slow pass takes the move and the press together), not a drag.
    if (io.MouseClicked[0]) return 0.0f;
    const ImVec2 d = io.MouseDelta;
    return d.x - d.y;
}

float modifier_factor(Context& context) {
    float f = 1.0f;
    if (context.modifiers().shift) f = 5.0f;
    if (context.modifiers().command) f = 0.05f;
    return f;
}

}  // namespace gui
