// A file manager's side of XDND on a connection of its own: enters a
// window, moves over it, drops, and serves the dragged files' URI list.
#pragma once

#include <string>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace test_support {

// A drag source on a connection of its own, as a file manager would be.
class DragSource {
public:
    // Leaves the connection ready to drag: the window names the source in each message, and owning
    // the XDND selection brings the target's data requests to pump().
    DragSource(const char* display_name, std::string uri_list) : uri_list_(std::move(uri_list)) {
        display_ = XOpenDisplay(display_name);
        window_ = XCreateSimpleWindow(display_, XDefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
        enter_ = atom("XdndEnter");
        position_ = atom("XdndPosition");
        status_ = atom("XdndStatus");
        drop_ = atom("XdndDrop");
        finished_ = atom("XdndFinished");
        selection_ = atom("XdndSelection");
        copy_ = atom("XdndActionCopy");
        uri_type_ = atom("text/uri-list");
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        // Waits until the server has handled the requests above, so the window and its selection
        // ownership exist before a client on another connection acts on a message.
        XSync(display_, False);
    }
    ~DragSource() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    // Where the messages for `target` go: its XdndProxy, or itself.
    Window proxy_of(Window target) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window proxy = target;
        // Reads at most one 32-bit item. A property of another type still succeeds, but with a
        // count of zero, which leaves the target itself as the destination.
        if (XGetWindowProperty(display_, target, XInternAtom(display_, "XdndProxy", False), 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            // Xlib hands out format 32 items as longs, even where a long has 64 bits.
            if (count == 1) proxy = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return proxy;
    }

    void send(Window target, Atom type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        // Names the real target even when the event is delivered to its proxy, so the proxy can
        // tell which window is meant.
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(window_);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        // An empty mask delivers the event to the client that created the destination window,
        // whatever events it selected.
        XSendEvent(display_, proxy_of(target), False, NoEventMask, &e);
        XFlush(display_);
    }
    // The top byte carries protocol version 5; bit 0 stays clear, which says that the offered
    // types fit in this message, here a single one.
    void enter(Window target) { send(target, enter_, 5L << 24, static_cast<long>(uri_type_), 0, 0); }
    void position(Window target, int x, int y) {
        // Root coordinates share one long, x above the low 16 bits: x 10 and y 20 give 10 * 65536
        // + 20 = 655380.
        send(target, position_, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy_));
    }
    void drop(Window target) { send(target, drop_, 0, CurrentTime, 0, 0); }

    // Serves the selection and notes the target's answers.
    void pump() {
        // XPending returns 0 when nothing has arrived, so this does not wait for events; call it
        // repeatedly while the target may still ask or answer.
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == SelectionRequest) serve(e.xselectionrequest);
            if (e.type == ClientMessage && e.xclient.message_type == status_) {
                accepted = (e.xclient.data.l[1] & 1) != 0;
                ++statuses;
            }
            if (e.type == ClientMessage && e.xclient.message_type == finished_) {
                finished_accepted = (e.xclient.data.l[1] & 1) != 0;
                ++finishes;
            }
        }
    }

    // The latest status answer; false while `statuses` is 0 means that none has come yet.
    bool accepted = false;
    bool finished_accepted = false;
    int statuses = 0;
    int finishes = 0;

private:
    void serve(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        // None tells the requestor that the conversion is refused, the answer for every type but
        // the URI list.
        reply.property = None;
        if (r.target == uri_type_) {
            // The data has to be stored before the notify goes out, since the requestor reads the
            // property on that event.
            XChangeProperty(display_, r.requestor, r.property, uri_type_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uri_list_.data()), static_cast<int>(uri_list_.size()));
            reply.property = r.property;
        }
        XEvent e{};
        e.xselection = reply;
        XSendEvent(display_, r.requestor, False, NoEventMask, &e);
        XFlush(display_);
    }

    std::string uri_list_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, selection_ = 0, copy_ = 0, uri_type_ = 0;
};

}  // namespace test_support
