// The XDND target side: XdndAware and XdndProxy on the view's window, a
// proxy window on a connection of our own, status replies to the source and
// the dropped paths read from the selection as text/uri-list.
#include "platform/x11_drop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstring>

namespace platform {
namespace {

constexpr long XDND_VERSION = 5;

// Accepts both cases, so 'b' and 'B' both give 11. The -1 for anything else tells percent_decoded
// that the text is no escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each %XX into one byte and copies the rest. In "a%20b" the digits 2 and 0 give 2 * 16 + 0
// = 32, a space. An escape cut short or with a wrong digit, such as "%4" at the end or "%zz",
// stays in the text literally.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // This lands on the second digit; the loop's own ++i then passes it.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Errors from windows of other clients (a source that went away) must not
// end the process through Xlib's default handler; they are caught here for
// the length of one exchange.
thread_local int TRAPPED_ERRORS = 0;

int trap_error(Display*, XErrorEvent*) {
    ++TRAPPED_ERRORS;
    return 0;
}

// Put around requests whose errors are to be counted. X reports errors asynchronously, so both
// ends wait for the server. The count stays readable after the trap is gone, until the next trap
// resets it.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        // Delivers the errors of earlier requests to the previous handler, so that they are not
        // counted here.
        XSync(display_, False);
        TRAPPED_ERRORS = 0;
        previous_ = XSetErrorHandler(trap_error);
    }
    ~ErrorTrap() {
        // Has to come before the handler is put back: errors of the guarded requests may still be
        // on their way and would reach the previous handler.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

// Goes through the text line by line; lines end in CR LF or LF, and the last one needs no ending.
// A line that doesn't fit is skipped without giving up the rest, so the result may be empty.
std::vector<std::string> paths_of_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < uri_list.size()) {
        std::size_t end = uri_list.find('\n', start);
        if (end == std::string_view::npos) end = uri_list.size();
        std::string_view line = uri_list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view SCHEME = "file://";
        if (line.size() < SCHEME.size() || line.substr(0, SCHEME.size()) != SCHEME) continue;
        std::string_view rest = line.substr(SCHEME.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") continue;
        // Decoding comes after the split, so an encoded slash (%2F) cannot be taken for the end of
        // the host.
        std::string path = percent_decoded(rest.substr(slash));
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

struct DropTarget::Impl {
    Display* display = nullptr;
    Window view = 0;
    Window proxy = 0;
    Atom xdnd_aware = 0, xdnd_proxy = 0, xdnd_enter = 0, xdnd_position = 0, xdnd_status = 0, xdnd_leave = 0,
         xdnd_drop = 0, xdnd_finished = 0, xdnd_selection = 0, xdnd_action_copy = 0, uri_list = 0, hover_property = 0,
         drop_property = 0;
    // The source of the current drag, 0 when there is none. Position, leave and drop messages that
    // name another window are ignored.
    Window source = 0;
    Window target = 0;  // the window the source addresses: the view
    bool hover_requested = false;
    // Set from the drop message until its selection answer is handled. A new enter message clears
    // it too, and a late answer to the old drop is then ignored.
    bool drop_pending = false;

    // Also runs when `create` fails halfway, so either member may still be unset. The window has
    // to go before the connection it was made on.
    ~Impl() {
        if (display == nullptr) return;
        if (proxy != 0) XDestroyWindow(display, proxy);
        XCloseDisplay(display);
    }

    // Sends one client message of five longs. The trap's closing XSync also pushes the message out
    // and collects the error if `to` no longer exists.
    void send(Window to, Atom type, long l0, long l1, long l2, long l3, long l4) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = to;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        const ErrorTrap trap(display);
        XSendEvent(display, to, False, NoEventMask, &e);
    }
};

DropTarget::DropTarget(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
DropTarget::~DropTarget() = default;

std::expected<std::unique_ptr<DropTarget>, std::string> DropTarget::create(std::uintptr_t window) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (impl->display == nullptr) return std::unexpected(std::string("cannot open the X display for file drops"));
    Display* d = impl->display;
    impl->view = static_cast<Window>(window);
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    impl->xdnd_aware = atom("XdndAware");
    impl->xdnd_proxy = atom("XdndProxy");
    impl->xdnd_enter = atom("XdndEnter");
    impl->xdnd_position = atom("XdndPosition");
    impl->xdnd_status = atom("XdndStatus");
    impl->xdnd_leave = atom("XdndLeave");
    impl->xdnd_drop = atom("XdndDrop");
    impl->xdnd_finished = atom("XdndFinished");
    impl->xdnd_selection = atom("XdndSelection");
    impl->xdnd_action_copy = atom("XdndActionCopy");
    impl->uri_list = atom("text/uri-list");
    impl->hover_property = atom("TSL2_XDND_HOVER");
    impl->drop_property = atom("TSL2_XDND_DROP");

    XSetWindowAttributes attributes{};
    // Keeps window managers from handling the proxy, which is never mapped and only receives
    // messages and selection data.
    attributes.override_redirect = True;
    impl->proxy = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                CWOverrideRedirect, &attributes);
    // Xlib takes format 32 property data as an array of long, whatever the size of long, so this
    // must not become an int.
    const long version = XDND_VERSION;
    const Window proxy = impl->proxy;
    // The proxy names itself in XdndProxy, as the protocol asks of a proxy.
    {
        // The view's window belongs to another connection and may be gone.
        const ErrorTrap trap(d);
        for (const Window w : {proxy, impl->view}) {
            XChangeProperty(d, w, impl->xdnd_aware, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&version), 1);
            XChangeProperty(d, w, impl->xdnd_proxy, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&proxy), 1);
        }
    }
    // Read only after the block above: the trap's destructor waits for the server, and before that
    // an error for a missing view may not have arrived.
    if (TRAPPED_ERRORS != 0) return std::unexpected(std::string("the window for file drops does not exist"));
    return std::unique_ptr<DropTarget>(new DropTarget(std::move(impl)));
}

std::uintptr_t DropTarget::proxy_window() const { return impl_->proxy; }

std::vector<std::string> DropTarget::take_dropped_files() {
    std::vector<std::string> out;
    out.swap(dropped_);
    return out;
}

void DropTarget::pump() {
    Display* d = impl_->display;
    // XNextEvent blocks on an empty queue, so it is called only while XPending reports events;
    // this keeps `pump` from waiting.
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage) handle_client_message(&e);
        if (e.type == SelectionNotify) handle_selection(&e);
    }
}

void DropTarget::handle_client_message(const void* event) {
    const XClientMessageEvent& m = static_cast<const XEvent*>(event)->xclient;
    Impl& s = *impl_;
    const auto source = static_cast<Window>(m.data.l[0]);
    if (m.message_type == s.xdnd_enter) {
        // A new drag starts from a clean state, even if the last one ended without a leave or a
        // drop message.
        s.source = source;
        s.target = m.window;
        s.hover_requested = false;
        s.drop_pending = false;
        is_hovering_ = true;
        hovered_.clear();
    } else if (m.message_type == s.xdnd_position) {
        if (source != s.source) return;
        // The files are asked for once per drag, with the time the source gave.
        if (!s.hover_requested) {
            s.hover_requested = true;
            XConvertSelection(s.display, s.xdnd_selection, s.uri_list, s.hover_property, s.proxy,
                              static_cast<Time>(m.data.l[3]));
        }
        // Bit 1 accepts the drop and bit 2 asks for position messages to go on inside the
        // rectangle, which is left empty here. The reply goes out at once, without waiting for the
        // file list.
        s.send(s.source, s.xdnd_status, static_cast<long>(s.target), 1 | 2, 0, 0,
               static_cast<long>(s.xdnd_action_copy));
    } else if (m.message_type == s.xdnd_leave) {
        if (source != s.source) return;
        s.source = 0;
        is_hovering_ = false;
        hovered_.clear();
    } else if (m.message_type == s.xdnd_drop) {
        if (source != s.source) return;
        // The source is kept until the data has arrived, because handle_selection still has to
        // send it the finished message.
        s.drop_pending = true;
        XConvertSelection(s.display, s.xdnd_selection, s.uri_list, s.drop_property, s.proxy,
                          static_cast<Time>(m.data.l[2]));
    }
}

void DropTarget::handle_selection(const void* event) {
    const XSelectionEvent& n = static_cast<const XEvent*>(event)->xselection;
    Impl& s = *impl_;
    // Hover and drop ask for the same selection, and the property tells their answers apart. A
    // refused conversion comes back with property None; it counts as the drop's answer while a
    // drop is pending.
    const bool is_drop = n.property == s.drop_property || (n.property == None && s.drop_pending);
    std::vector<std::string> paths;
    if (n.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, hence the division by 4. True deletes the
        // property once it is read to the end, leaving it free for the next transfer.
        if (XGetWindowProperty(s.display, s.proxy, n.property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 8) paths = paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(data), count));
            XFree(data);
        }
    }
    if (!is_drop) {
        // An answer that comes after the drag has left is thrown away, so `hovered_` stays empty
        // when nothing is over the window.
        if (is_hovering_) hovered_ = std::move(paths);
        return;
    }
    if (!s.drop_pending) return;
    // A refused conversion or a list without a local file is reported as not accepted, with no
    // action; the finished message is sent either way so that the source can end its drag.
    const bool accepted = !paths.empty();
    s.send(s.source, s.xdnd_finished, static_cast<long>(s.target), accepted ? 1 : 0,
           accepted ? static_cast<long>(s.xdnd_action_copy) : 0, 0, 0);
    // Appends, so two drops between calls of take_dropped_files both arrive.
    dropped_.insert(dropped_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    s.drop_pending = false;
    s.source = 0;
    is_hovering_ = false;
    hovered_.clear();
}

}  // namespace platform
