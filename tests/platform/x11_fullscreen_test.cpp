// Full screen for a top-level X11 window: on a bare server the window is
// moved over the screen and back; with an EWMH manager on the display the
// manager is asked instead; a maximum size in the size hints is dropped
// once, and a window without one is left alone.
#include "platform/x11_fullscreen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

// Every window a test makes goes into the base fixture's windows_ list. A test that destroys one
// itself must also take it out of that list, as the manager test does with its check window.
class X11FullscreenTest : public test_support::X11Fixture {
protected:
    // The defaulted comparison lets one EXPECT_EQ cover position and size together. The position
    // is in root coordinates, and the size leaves out the border, which is zero for the windows
    // made here.
    struct Placement {
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        bool operator==(const Placement&) const = default;
    };

    // The sync makes the server handle the creation and the mapping before the caller goes on.
    // With no manager redirecting requests, the window then stands exactly where it was asked to
    // be.
    Window make_window(int x, int y, unsigned w, unsigned h) {
        const Window win = XCreateSimpleWindow(display_, XDefaultRootWindow(display_), x, y, w, h, 0, 0, 0);
        XMapWindow(display_, win);
        XSync(display_, False);
        windows_.push_back(win);
        return win;
    }
    Placement placement(Window w) {
        XSync(display_, False);
        Window root = 0;
        Window child = 0;
        Placement p;
        int x = 0;
        int y = 0;
        unsigned border = 0;
        unsigned depth = 0;
        XGetGeometry(display_, w, &root, &x, &y, &p.width, &p.height, &border, &depth);
        // XGetGeometry reports a position relative to the parent, so x and y are dropped.
        // Translating the window's own corner (0, 0) to the root gives its place on the screen
        // whatever its parent is.
        XTranslateCoordinates(display_, w, root, 0, 0, &p.x, &p.y, &child);
        return p;
    }
};

TEST_F(X11FullscreenTest, OnABareServerTheWindowCoversTheScreenAndGoesBack) {
    const Window w = make_window(130, 70, 640, 400);
    platform::X11Fullscreen fullscreen(display_, w);
    EXPECT_FALSE(fullscreen.manager_supports_fullscreen());
    // The way back is judged against this measurement, so it is asserted first. A window that
    // started elsewhere would make the last comparison meaningless.
    const Placement before = placement(w);
    ASSERT_EQ(before, (Placement{130, 70, 640, 400}));

    fullscreen.toggle();
    const Screen* screen = XDefaultScreenOfDisplay(display_);
    EXPECT_EQ(placement(w), (Placement{0, 0, static_cast<unsigned>(WidthOfScreen(screen)),
                                       static_cast<unsigned>(HeightOfScreen(screen))}));
    EXPECT_TRUE(fullscreen.is_fullscreen());

    fullscreen.toggle();
    EXPECT_EQ(placement(w), before);
    EXPECT_FALSE(fullscreen.is_fullscreen());
    // X errors arrive some time after the request that caused them. The sync inside placement()
    // has already brought in those of both toggles.
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

TEST_F(X11FullscreenTest, AMaximumSizeIsDroppedOnceAndAFreeWindowGetsNoWrite) {
    const Window w = make_window(0, 0, 300, 200);
    XSizeHints hints{};
    // Both limits are set so that the test can tell dropping the maximum from clearing the hints
    // altogether.
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = 100;
    hints.min_height = 100;
    hints.max_width = 400;
    hints.max_height = 300;
    XSetWMNormalHints(display_, w, &hints);
    XSync(display_, False);

    // Each write of the hints is a property change the test can count.
    XSelectInput(display_, w, PropertyChangeMask);
    // The server handles requests in order and the hints were set before the selection, so the
    // setup's own write sends no event and is not counted.
    platform::X11Fullscreen fullscreen(display_, w);
    EXPECT_TRUE(fullscreen.make_capable());
    EXPECT_FALSE(fullscreen.make_capable());
    // The check below takes only events that have already arrived and does not wait, so the sync
    // must bring them in first.
    XSync(display_, False);
    int writes = 0;
    XEvent e;
    while (XCheckTypedWindowEvent(display_, w, PropertyNotify, &e)) ++writes;
    EXPECT_EQ(writes, 1);

    XSizeHints read{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(display_, w, &read, &supplied), 0);
    EXPECT_EQ(read.flags & PMaxSize, 0);
    EXPECT_EQ(read.flags & PMinSize, PMinSize) << "the least size stays";
    EXPECT_EQ(read.min_width, 100);
}

// The test plays the manager: it names a check window on the root, lists
// full screen as supported and takes the root's redirected requests.
TEST_F(X11FullscreenTest, UnderAnEwmhManagerTheManagerIsAsked) {
    const Window root = XDefaultRootWindow(display_);
    const Window check = make_window(0, 0, 1, 1);
    const Atom check_atom = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom fullscreen_atom = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
    XChangeProperty(display_, root, check_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    const Window w = make_window(50, 50, 320, 240);
    // One object answers for the whole test: no, no, yes, and no again once the check window is
    // gone. An answer kept from an earlier call would fail here.
    platform::X11Fullscreen fullscreen(display_, w);
    EXPECT_FALSE(fullscreen.manager_supports_fullscreen()) << "the check window must name itself";
    XChangeProperty(display_, check, check_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    EXPECT_FALSE(fullscreen.manager_supports_fullscreen()) << "full screen not listed";
    // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, so the atom
    // is passed from an unsigned long.
    const unsigned long listed = fullscreen_atom;
    XChangeProperty(display_, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&listed), 1);
    EXPECT_TRUE(fullscreen.manager_supports_fullscreen());

    // Holding the redirect on the root is what brings the client message to this connection. The
    // redirect does not catch the connection's own requests, so a direct move by toggle() would
    // still show in the placement.
    XSelectInput(display_, root, SubstructureRedirectMask);
    XSync(display_, False);
    fullscreen.toggle();
    XSync(display_, False);
    XEvent e{};
    bool asked = false;
    while (XCheckTypedEvent(display_, ClientMessage, &e)) {
        if (e.xclient.window == w && e.xclient.message_type == XInternAtom(display_, "_NET_WM_STATE", False)) {
            // In a _NET_WM_STATE message the first long is the action, where 2 means toggle, and
            // the second is the state to change.
            asked = e.xclient.data.l[0] == 2 && static_cast<Atom>(e.xclient.data.l[1]) == fullscreen_atom;
        }
    }
    EXPECT_TRUE(asked) << "a _NET_WM_STATE toggle of full screen reached the manager";
    EXPECT_EQ(placement(w), (Placement{50, 50, 320, 240})) << "the window itself stays as it is";

    // A manager that ended leaves its check window's id behind.
    XDestroyWindow(display_, check);
    windows_.erase(std::find(windows_.begin(), windows_.end(), check));
    XSync(display_, False);
    // Asking a destroyed window for a property raises BadWindow on the server. The count must stay
    // level, so that error has to be caught before it reaches the fixture's counter.
    const int errors_before = test_support::X_ERRORS.load();
    EXPECT_FALSE(fullscreen.manager_supports_fullscreen());
    EXPECT_EQ(test_support::X_ERRORS.load(), errors_before);

    // The properties and the event selection sit on the root, which outlives the test's windows,
    // so they are undone by hand.
    XSelectInput(display_, root, NoEventMask);
    XDeleteProperty(display_, root, check_atom);
    XDeleteProperty(display_, root, supported);
    XSync(display_, False);
}

}  // namespace
