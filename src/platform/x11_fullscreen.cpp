/*
 * Switches an X11 window to full screen and back in one of two ways. If a running window manager
 * announces support, `toggle` sends it a request and the manager keeps the state in a window
 * property. Otherwise the window is moved and resized directly, and its former geometry is kept in
 * `restore_`. While `restore_` is set it decides both what is_fullscreen reports and what the next
 * `toggle` does.
 */
#include "platform/x11_fullscreen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>

namespace platform {
namespace {

// A window that a property names may be gone already (a manager that
// ended leaves its check window's id on the root); asking it must not end
// the program through Xlib's default error handler.
std::atomic<bool> X_CALL_FAILED{false};
int note_x_error(Display*, XErrorEvent*) {
    X_CALL_FAILED = true;
    return 0;
}

// The first WINDOW value of `property` on `w`, or none.
std::optional<Window> window_property(Display* d, Window w, Atom property) {
    // Settles earlier requests first, so that their errors go to the previous handler and don't
    // set the flag.
    XSync(d, False);
    X_CALL_FAILED = false;
    const auto previous = XSetErrorHandler(note_x_error);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    XSync(d, False);
    XSetErrorHandler(previous);
    std::optional<Window> out;
    // A missing property gives type None and one of another type gives no items, so all of these
    // must hold before `data` is read. Xlib hands out format 32 items as longs, hence the cast.
    if (status == Success && !X_CALL_FAILED && type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
        out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return out;
}

// Whether the ATOM list `property` of `w` holds `wanted`.
bool atom_list_has(Display* d, Window w, Atom property, Atom wanted) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Reads up to 1024 atoms, as the length counts 32-bit units.
    if (XGetWindowProperty(d, w, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32 && data != nullptr) {
        const auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
}

}  // namespace

bool X11Fullscreen::manager_supports_fullscreen() const {
    const Window root = DefaultRootWindow(display_);
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    // A live manager's check window names itself.
    const std::optional<Window> wm = window_property(display_, root, check);
    // If the root names window 0x400001, that window must name 0x400001 as well. An id left by a
    // manager that ended gives none or another value, and both compare unequal.
    if (!wm || window_property(display_, *wm, check) != wm) return false;
    return atom_list_has(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False),
                         XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
}

// Drops the maximum size from the window's hints, since a manager may refuse full screen to a
// window limited in size. The other hints are written back as read. Returns true only if there was
// a maximum to remove.
bool X11Fullscreen::make_capable() {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return false;
    long supplied = 0;
    bool changed = false;
    if (XGetWMNormalHints(display_, window_, hints, &supplied) != 0 && (hints->flags & PMaxSize) != 0) {
        hints->flags &= ~PMaxSize;
        XSetWMNormalHints(display_, window_, hints);
        changed = true;
    }
    XFree(hints);
    return changed;
}

bool X11Fullscreen::is_fullscreen() const {
    // Without a manager nobody maintains _NET_WM_STATE, so the saved geometry is the sign.
    if (restore_) return true;
    return atom_list_has(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False),
                         XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
}

void X11Fullscreen::toggle() {
    // A window enlarged directly is also put back directly, even if a manager has started since.
    if (!restore_ && manager_supports_fullscreen()) {
        constexpr long NET_WM_STATE_TOGGLE = 2;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window_;
        e.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = NET_WM_STATE_TOGGLE;
        e.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
        e.xclient.data.l[2] = 0;
        e.xclient.data.l[3] = 1;  // a normal application
        // Goes to the root window with the redirect mask, which is how a manager receives requests
        // about windows of other clients.
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &e);
        XFlush(display_);
        return;
    }
    if (restore_) {
        XMoveResizeWindow(display_, window_, restore_->x, restore_->y, restore_->width, restore_->height);
        restore_.reset();
        XFlush(display_);
        return;
    }
    // No manager: the window's place on the root and its size, then the
    // whole screen it is on.
    Window root = 0;
    Window child = 0;
    Geometry g;
    unsigned border = 0;
    unsigned depth = 0;
    int x = 0;
    int y = 0;
    if (XGetGeometry(display_, window_, &root, &x, &y, &g.width, &g.height, &border, &depth) == 0) return;
    // XGetGeometry gives a position relative to the parent, so `x` and `y` are not used. A window
    // at 0,0 in a parent at 200,150 gets 200,150 here.
    XTranslateCoordinates(display_, window_, root, 0, 0, &g.x, &g.y, &child);
    XWindowAttributes screen_of{};
    if (XGetWindowAttributes(display_, root, &screen_of) == 0) return;
    // Set only after both queries succeeded; a failure above leaves the window and its state as
    // they were.
    restore_ = g;
    XMoveResizeWindow(display_, window_, 0, 0, static_cast<unsigned>(screen_of.width),
                      static_cast<unsigned>(screen_of.height));
    XRaiseWindow(display_, window_);
    XFlush(display_);
}

}  // namespace platform
