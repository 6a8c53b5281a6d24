// Full screen for a top-level X11 window. Under a window manager that
// follows the EWMH conventions the manager is asked (_NET_WM_STATE_FULLSCREEN);
// on a bare X server, where nobody would answer, the window itself is moved
// over the whole screen and later given back the place and size it had.
#pragma once

#include <X11/Xlib.h>

#include <optional>

namespace platform {

class X11Fullscreen {
public:
    X11Fullscreen(Display* display, Window window) : display_(display), window_(window) {}

    // Drops a maximum size from the window's size hints, the one thing that
    // keeps a manager from taking it to full screen. False when there was
    // nothing to change (and nothing was written).
    bool make_capable();
    void toggle();
    bool is_fullscreen() const;

    // Whether a running EWMH manager supports full screen on this display.
    bool manager_supports_fullscreen() const;

private:
    struct Geometry {
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
    };

    Display* display_;
    Window window_;
    // Set while the window covers the screen by our own hand.
    std::optional<Geometry> restore_;
};

}  // namespace platform
