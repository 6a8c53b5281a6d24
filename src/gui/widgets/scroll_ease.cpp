/*
 * Glides a window's vertical scroll to a target over SCROLL_EASE_S seconds. scroll_window_to
 * stores start, target and start time under the current window's id; step_window_scroll then has
 * to run in each later pass, inside that same window, until it removes the entry.
 */
#include "gui/widgets/scroll_ease.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"

namespace gui {

namespace {

struct ScrollEase {
    float from = 0.0f;
    float to = 0.0f;
    double t0 = 0.0;
};

ImGuiID ease_id() { return id_with(ImGui::GetCurrentWindow()->ID, "scroll_ease"); }

}  // namespace

float scroll_ease(float t) {
    const float x = std::clamp(t, 0.0f, 1.0f);
    // Cubic, fast at first and slow at the end: t 0.5 already gives 1 − 0.125 = 0.875.
    return 1.0f - (1.0f - x) * (1.0f - x) * (1.0f - x);
}

void scroll_window_to(Context& context, float target_y) {
    // Started one frame back, so its first step is taken in this frame.
    const double t0 = context.time() - static_cast<double>(ImGui::GetIO().DeltaTime);
    context.memory().insert_temp<ScrollEase>(ease_id(), {ImGui::GetScrollY(), target_y, t0});
    step_window_scroll(context);
}

void step_window_scroll(Context& context) {
    const ImGuiID id = ease_id();
    const ScrollEase* ease = context.memory().get_temp<ScrollEase>(id);
    if (ease == nullptr) return;
    const float t = static_cast<float>((context.time() - ease->t0) / SCROLL_EASE_S);
    // Clamped anew in each step, as the scroll range may change during the glide.
    const float to = std::clamp(ease->to, 0.0f, ImGui::GetScrollMaxY());
    if (t >= 1.0f) {
        ImGui::SetScrollY(to);
        context.memory().remove<ScrollEase>(id);
        return;
    }
    ImGui::SetScrollY(ease->from + (to - ease->from) * scroll_ease(t));
    context.request_repaint();
}

}  // namespace gui
