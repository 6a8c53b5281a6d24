// An eased vertical scroll of the current ImGui window: a request starts it
// in the frame it is made, and each later frame of the window moves the
// scroll on until it rests on the target (as far as the content allows).
#pragma once

namespace gui {

class Context;

inline constexpr double SCROLL_EASE_S = 0.25;

// Starts easing the current window's scroll towards `target_y` (content
// points from the top).
void scroll_window_to(Context& context, float target_y);
// Moves a running ease of the current window on; call once per frame
// inside the window, before its contents.
void step_window_scroll(Context& context);

// The eased fraction of the way after `t` of the duration (0..1).
float scroll_ease(float t);

}  // namespace gui
