// The editor's way to the standalone program's own window: the window
// itself, full-screen capability and the full-screen toggle. In the plug-in
// there is no such window and these do nothing. Editor thread only.
#pragma once

#include "gui/context.h"
#include "window/standalone_window.h"

namespace gui {

// The standalone program's window, or null.
window::StandaloneWindow* standalone_ns_window();
void ensure_fullscreen_capable();
void toggle_native_fullscreen();

// The quit shortcut: Q pressed with Ctrl (Command) in this pass asks the
// standalone program to end in order. The key stays in the input.
void quit_on_shortcut(const Context& context);

}  // namespace gui
