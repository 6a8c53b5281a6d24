// A key pressed or released through XTest on the tests' server.
#pragma once

#include <cstdio>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace test_support {

// The server starts without auto-repeat (-r), yet a long run was seen with
// it on again (a held Ctrl+O typed its O fourteen times more). A test holds
// a key through an editor pass, which a loaded machine stretches past the
// repeat delay, and a repeat types the key again. Each press turns it off.
inline void fake_key(Display* display, KeyCode code, bool down) {
    if (down) {
        XKeyboardState state{};
        XGetKeyboardControl(display, &state);
        if (state.global_auto_repeat != AutoRepeatModeOff) {
            std::fprintf(stderr, "the X server's auto-repeat was on: turned off before a key press\n");
            XAutoRepeatOff(display);
        }
    }
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
}

}  // namespace test_support
