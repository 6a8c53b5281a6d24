// The standalone program's own top-level window as the editor reaches it:
// full screen, a frame of its choosing, and an orderly close. The program
// registers its window while it exists; the plug-in never does, so the
// editor finds none there. Main (editor) thread only.
#pragma once

#include <cstdint>

namespace window {

class StandaloneWindow {
public:
    virtual ~StandaloneWindow() = default;
    // Lets the window system take the window to full screen (nothing
    // changes when it already can).
    virtual void make_fullscreen_capable() = 0;
    // Into full screen, or back to the size and place it had before.
    virtual void toggle_fullscreen() = 0;
    virtual bool is_fullscreen() const = 0;
    // Moves and resizes the window; points from the screen's top-left.
    virtual void set_frame(double x, double y, double width, double height) = 0;
    // Asks the program to end in order: the main loop stops after this tick.
    virtual void request_close() = 0;
};

// The registered window, or null (the plug-in, or no window yet).
StandaloneWindow* standalone_window();
// `window` replaces the registered one; null unregisters.
void register_standalone_window(StandaloneWindow* window);

}  // namespace window
