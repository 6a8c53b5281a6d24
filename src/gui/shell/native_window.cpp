/*
 * Forwards full-screen and quit requests to the standalone window, which is looked up anew on each
 * call and so is never held between passes.
 */
#include "gui/shell/native_window.h"

namespace gui {

window::StandaloneWindow* standalone_ns_window() { return window::standalone_window(); }

void ensure_fullscreen_capable() {
    if (window::StandaloneWindow* w = standalone_ns_window()) w->make_fullscreen_capable();
}

void toggle_native_fullscreen() {
    ensure_fullscreen_capable();
    if (window::StandaloneWindow* w = standalone_ns_window()) w->toggle_fullscreen();
}

void quit_on_shortcut(const Context& context) {
    window::StandaloneWindow* w = standalone_ns_window();
    if (w == nullptr) return;
    for (const KeyEventRecord& e : context.key_events()) {
        if (e.key == Key::Q && e.pressed && (e.modifiers.ctrl || e.modifiers.command)) {
            // Returns after the first match, so several Q presses in one pass ask once.
            w->request_close();
            return;
        }
    }
}

}  // namespace gui
