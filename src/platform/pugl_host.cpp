// The pugl window host: pugl events become the GUI's raw input, a tick runs
// a pass when one is due, a pass that drew something new is painted in
// pugl's expose with the GL context current, and the pass's output (cursor,
// clipboard, links, folders, the editor's size) is carried out.
#include "platform/pugl_host.h"

// This copy of pugl declares its C functions without extern "C".
extern "C" {
#define PUGL_NO_INCLUDE_GL_H
#define PUGL_NO_INCLUDE_GLU_H
#include <pugl/gl.h>
#include <pugl/pugl.h>
}

#include <X11/Xcursor/Xcursor.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <linux/input-event-codes.h>
// X.h's None would shadow gui::Key::None.
#undef None

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/gl_renderer.h"
#include "platform/x11_drop.h"
#include "platform/x11_fullscreen.h"

namespace platform {
namespace {

// pugl keeps view sizes in 16 bits and refuses larger ones.
constexpr double MAX_SPAN_PX = 32'767.0;

// Turns a computed length into a whole span from 1 to 32767. The negated test also catches NaN,
// which fails every comparison, so NaN, zero, negatives and 0.9 all give 1. 1180.5 gives 1181, and
// 40000 gives 32767.
std::uint32_t span_px(double v) {
    if (!(v >= 1.0)) return 1;
    return static_cast<std::uint32_t>(std::min(std::round(v), MAX_SPAN_PX));
}

gui::Modifiers modifiers_of(PuglMods state) {
    gui::Modifiers m;
    m.alt = (state & PUGL_MOD_ALT) != 0;
    m.ctrl = (state & PUGL_MOD_CTRL) != 0;
    m.shift = (state & PUGL_MOD_SHIFT) != 0;
    // `command` mirrors Ctrl, so a shortcut tested against either flag fires on the same key. The
    // Super bit is not carried over.
    m.command = m.ctrl;
    return m;
}

// The clipboard types a paste takes, best first.
constexpr std::string_view TEXT_TYPES[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};

}  // namespace

// Maps the key as the keyboard layout reads it. The ranges are mapped by offset, which relies on A
// to Z, Num0 to Num9 and F1 to F12 being consecutive in gui::Key: 'c' is 2 past 'a' and so gives
// the key 2 past Key::A. What has no match becomes None, which handle_event drops.
gui::Key key_of_pugl(std::uint32_t k) {
    using gui::Key;
    if (k >= 'a' && k <= 'z') return static_cast<Key>(static_cast<std::uint32_t>(Key::A) + (k - 'a'));
    // Capitals give the same key as small letters, so Shift or Caps Lock does not change which key
    // is reported.
    if (k >= 'A' && k <= 'Z') return static_cast<Key>(static_cast<std::uint32_t>(Key::A) + (k - 'A'));
    if (k >= '0' && k <= '9') return static_cast<Key>(static_cast<std::uint32_t>(Key::Num0) + (k - '0'));
    if (k >= PUGL_KEY_F1 && k <= PUGL_KEY_F12) {
        return static_cast<Key>(static_cast<std::uint32_t>(Key::F1) + (k - PUGL_KEY_F1));
    }
    switch (k) {
        case PUGL_KEY_ESCAPE: return Key::Escape;
        case '\r':
        case '\n': return Key::Enter;
        case '\t': return Key::Tab;
        case PUGL_KEY_BACKSPACE: return Key::Backspace;
        case PUGL_KEY_DELETE: return Key::Delete;
        case PUGL_KEY_INSERT: return Key::Insert;
        case PUGL_KEY_HOME: return Key::Home;
        case PUGL_KEY_END: return Key::End;
        case PUGL_KEY_PAGE_UP: return Key::PageUp;
        case PUGL_KEY_PAGE_DOWN: return Key::PageDown;
        case PUGL_KEY_LEFT: return Key::ArrowLeft;
        case PUGL_KEY_RIGHT: return Key::ArrowRight;
        case PUGL_KEY_UP: return Key::ArrowUp;
        case PUGL_KEY_DOWN: return Key::ArrowDown;
        case ' ': return Key::Space;
        case ',': return Key::Comma;
        case ';': return Key::Semicolon;
        case '.': return Key::Period;
        case '-': return Key::Minus;
        // The key that gives '+' with Shift on most layouts.
        case '+':
        case '=': return Key::Plus;
        default: return Key::None;
    }
}

// Maps the key's place on the keyboard, whatever the layout. X11 keycodes on Linux are the
// kernel's evdev codes plus 8, so keycode 38 becomes 30, which is KEY_A.
gui::Key physical_key_of_x11(std::uint32_t keycode) {
    using gui::Key;
    // The subtraction below is unsigned, so a keycode under 8 would wrap to a huge number.
    if (keycode < 8) return Key::None;
    // Evdev numbers letters along the keyboard's rows (KEY_Q is 16, KEY_W is 17), not by alphabet,
    // so offsets as in key_of_pugl would give wrong letters and each key is listed.
    switch (keycode - 8) {
        case KEY_ESC: return Key::Escape;
        case KEY_ENTER: return Key::Enter;
        case KEY_KPENTER: return Key::Enter;
        case KEY_TAB: return Key::Tab;
        case KEY_BACKSPACE: return Key::Backspace;
        case KEY_DELETE: return Key::Delete;
        case KEY_INSERT: return Key::Insert;
        case KEY_HOME: return Key::Home;
        case KEY_END: return Key::End;
        case KEY_PAGEUP: return Key::PageUp;
        case KEY_PAGEDOWN: return Key::PageDown;
        case KEY_LEFT: return Key::ArrowLeft;
        case KEY_RIGHT: return Key::ArrowRight;
        case KEY_UP: return Key::ArrowUp;
        case KEY_DOWN: return Key::ArrowDown;
        case KEY_SPACE: return Key::Space;
        case KEY_COMMA: return Key::Comma;
        case KEY_SEMICOLON: return Key::Semicolon;
        case KEY_DOT: return Key::Period;
        case KEY_MINUS: return Key::Minus;
        // The '=' position counts as Plus, the same choice key_of_pugl makes for '=' and '+'.
        case KEY_EQUAL: return Key::Plus;
        case KEY_F1: return Key::F1;
        case KEY_F2: return Key::F2;
        case KEY_F3: return Key::F3;
        case KEY_F4: return Key::F4;
        case KEY_F5: return Key::F5;
        case KEY_F6: return Key::F6;
        case KEY_F7: return Key::F7;
        case KEY_F8: return Key::F8;
        case KEY_F9: return Key::F9;
        case KEY_F10: return Key::F10;
        case KEY_F11: return Key::F11;
        case KEY_F12: return Key::F12;
        case KEY_0: return Key::Num0;
        case KEY_1: return Key::Num1;
        case KEY_2: return Key::Num2;
        case KEY_3: return Key::Num3;
        case KEY_4: return Key::Num4;
        case KEY_5: return Key::Num5;
        case KEY_6: return Key::Num6;
        case KEY_7: return Key::Num7;
        case KEY_8: return Key::Num8;
        case KEY_9: return Key::Num9;
        case KEY_A: return Key::A;
        case KEY_B: return Key::B;
        case KEY_C: return Key::C;
        case KEY_D: return Key::D;
        case KEY_E: return Key::E;
        case KEY_F: return Key::F;
        case KEY_G: return Key::G;
        case KEY_H: return Key::H;
        case KEY_I: return Key::I;
        case KEY_J: return Key::J;
        case KEY_K: return Key::K;
        case KEY_L: return Key::L;
        case KEY_M: return Key::M;
        case KEY_N: return Key::N;
        case KEY_O: return Key::O;
        case KEY_P: return Key::P;
        case KEY_Q: return Key::Q;
        case KEY_R: return Key::R;
        case KEY_S: return Key::S;
        case KEY_T: return Key::T;
        case KEY_U: return Key::U;
        case KEY_V: return Key::V;
        case KEY_W: return Key::W;
        case KEY_X: return Key::X;
        case KEY_Y: return Key::Y;
        case KEY_Z: return Key::Z;
        default: return Key::None;
    }
}

// Owns the pugl world and view and the helpers that work on the view's X11 window. The order of
// teardown matters, so close() does it by hand instead of leaving it to the members' destructors.
struct PuglWindowHost::Impl {
    PuglWorld* world = nullptr;
    PuglView* view = nullptr;
    std::unique_ptr<DropTarget> drop;
    std::optional<X11Fullscreen> fullscreen;  // top-level windows only
    ExternalOpener opener;
    // pugl skips a cursor it believes is set; after one of ours it is not.
    bool has_own_cursor = false;

    // The host's destructor has normally called close() already. A second call does nothing,
    // because each step leaves its member empty or null.
    ~Impl() { close(); }

    // The view's destroy event reaches the host, so the host must still be
    // whole when this runs.
    void close() {
        // The drop target and the fullscreen helper were made for the view's window, so they go
        // while that window still exists.
        drop.reset();
        fullscreen.reset();
        // Freeing a realized view sends PUGL_DESTROY through on_event, and there the renderer is
        // deleted. The view must go before the world it was made in.
        if (view != nullptr) puglFreeView(view);
        view = nullptr;
        if (world != nullptr) puglFreeWorld(world);
        world = nullptr;
    }

    // Needs a world. The X display belongs to pugl, so callers must not close it.
    Display* display() const { return static_cast<Display*>(puglGetNativeWorld(world)); }
    // pugl's reading of Xft.dpi / 96; 1 when the display says nothing usable.
    double display_scale() const {
        const double s = view != nullptr ? puglGetScaleFactor(view) : 1.0;
        return std::isfinite(s) && s > 0.0 ? s : 1.0;
    }
    Window window() const { return static_cast<Window>(puglGetNativeView(view)); }

    // Finds the host through the handle that realize() stores in the view. It reports success
    // whatever happened; a failed renderer is passed on through renderer_error_ instead.
    static PuglStatus on_event(PuglView* view, const PuglEvent* event) {
        static_cast<PuglWindowHost*>(puglGetHandle(view))->handle_event(event);
        return PUGL_SUCCESS;
    }
};

// Creates no window yet: the world, view, renderer and GUI window stay unset until realize(),
// which open() calls.
PuglWindowHost::PuglWindowHost(framework::Editor& editor, const PuglHostOptions& options)
    : editor_(editor), options_(options), impl_(std::make_unique<Impl>()) {}

PuglWindowHost::~PuglWindowHost() {
    // The editor's window goes first (its close callback), then the view
    // with the GL context, whose destroy event deletes the renderer.
    gui_.reset();
    // Its draw data refers to lists of the GUI context, which went with the window above.
    last_output_.reset();
    impl_->close();
}

std::expected<std::unique_ptr<PuglWindowHost>, std::string> PuglWindowHost::open(framework::Editor& editor,
                                                                                 const PuglHostOptions& options) {
    // When realize() fails halfway, this pointer destroys the host, and the destructor copes with
    // whatever was not yet made.
    std::unique_ptr<PuglWindowHost> host(new PuglWindowHost(editor, options));
    if (auto r = host->realize(); !r) return std::unexpected(r.error());
    return host;
}

std::expected<void, std::string> PuglWindowHost::realize() {
    // An override that is NaN, infinite, zero or negative is dropped, so scale() falls back to the
    // display's scale instead of producing useless sizes.
    if (options_.scale_override && !(std::isfinite(*options_.scale_override) && *options_.scale_override > 0.0)) {
        options_.scale_override.reset();
    }
    Impl& s = *impl_;
    // An embedded window lives in another program's process, so its world is a module and leaves
    // process-wide setup to that program.
    s.world = puglNewWorld(options_.parent ? PUGL_MODULE : PUGL_PROGRAM, 0);
    if (s.world == nullptr) return std::unexpected(std::string("cannot open the X display"));
    puglSetClassName(s.world, "Tesselune V2");
    s.view = puglNewView(s.world);
    if (s.view == nullptr) return std::unexpected(std::string("cannot create a view"));
    // The handle must be set before puglRealize, because the create event already arrives during
    // that call and on_event looks the host up through it.
    puglSetHandle(s.view, this);
    puglSetBackend(s.view, puglGlBackend());
    puglSetEventFunc(s.view, &Impl::on_event);
    puglSetViewHint(s.view, PUGL_CONTEXT_VERSION_MAJOR, 3);
    puglSetViewHint(s.view, PUGL_CONTEXT_VERSION_MINOR, 3);
    puglSetViewHint(s.view, PUGL_USE_COMPAT_PROFILE, PUGL_FALSE);
    puglSetViewHint(s.view, PUGL_DOUBLE_BUFFER, PUGL_TRUE);
    // The caller's tick paces the frames; a swap must not block the host's
    // main thread waiting for a vertical blank.
    puglSetViewHint(s.view, PUGL_SWAP_INTERVAL, 0);
    puglSetViewHint(s.view, PUGL_RESIZABLE, PUGL_TRUE);
    // pugl's own repeat filter takes the next queued key press off X's queue
    // whatever key it is, so fast typing lost letters. The server is asked
    // instead to send a held key's repeats as presses alone, which the GUI
    // takes as auto-repeats; pugl's filter stays only for a server that
    // cannot.
    Bool is_detectable = False;
    XkbSetDetectableAutoRepeat(s.display(), True, &is_detectable);
    puglSetViewHint(s.view, PUGL_IGNORE_KEY_REPEAT, is_detectable ? PUGL_FALSE : PUGL_TRUE);
    // When this is false, handle_event holds a key release back for one event, to see whether it
    // is half of an auto-repeat.
    repeats_detectable_ = is_detectable;

    // Runs before the size is read, so the window opens with the size the editor reports after
    // this call.
    editor_.window_opening();
    const double scale = this->scale();
    const framework::WindowSize size = editor_.window_size();
    // The editor's size is in points: 1180 wide at a scale of 1.5 opens 1770 pixels wide.
    const std::uint32_t width_px = span_px(static_cast<double>(size.width) * scale);
    const std::uint32_t height_px = span_px(static_cast<double>(size.height) * scale);
    puglSetSizeHint(s.view, PUGL_DEFAULT_SIZE, static_cast<PuglSpan>(width_px), static_cast<PuglSpan>(height_px));
    if (options_.parent) {
        // pugl takes the parent only before the view is realized; afterwards the window already
        // exists as a top-level one.
        puglSetParentWindow(s.view, static_cast<PuglNativeView>(*options_.parent));
    } else {
        puglSetWindowTitle(s.view, options_.title.c_str());
    }
    // Creates the X11 window and the GL context and sends PUGL_CREATE before it returns, which is
    // why renderer_ can be tested right below.
    if (const PuglStatus st = puglRealize(s.view); st != PUGL_SUCCESS) {
        return std::unexpected(std::string("cannot create the window: ") + puglStrerror(st));
    }
    if (renderer_ == nullptr) {
        // An empty renderer_error_ means the create event left no reason behind, so a general text
        // stands in.
        return std::unexpected("cannot draw into the window: " +
                               (renderer_error_.empty() ? std::string("no OpenGL context") : renderer_error_));
    }
    // Without a drop target the editor simply sees no file drags.
    if (auto drop = DropTarget::create(s.window())) s.drop = std::move(*drop);
    if (!options_.parent) s.fullscreen.emplace(s.display(), s.window());
    // Made last, once the native window can be measured. Events that came during realizing found
    // gui_ null, so run_tick() and paint() returned at once and points_per_pixel() used scale().
    gui_ = std::make_unique<GuiWindow>(editor_, this, options_.scale_override, width_px, height_px,
                                       static_cast<float>(scale));
    return {};
}

void PuglWindowHost::show() { puglShow(impl_->view); }

void PuglWindowHost::hide() { puglHide(impl_->view); }

bool PuglWindowHost::is_visible() const { return puglGetVisible(impl_->view); }

// Pixels per point for the sizes the editor asks for; a valid override wins over the display.
// measure() and request_resize() use the display's scale alone.
double PuglWindowHost::scale() const {
    return options_.scale_override.value_or(impl_->display_scale());
}

// Does nothing for an embedded window, which has no fullscreen helper. toggle_fullscreen() behaves
// the same way, and is_fullscreen() then says false.
void PuglWindowHost::make_fullscreen_capable() {
    if (impl_->fullscreen) impl_->fullscreen->make_capable();
}

void PuglWindowHost::toggle_fullscreen() {
    if (impl_->fullscreen) impl_->fullscreen->toggle();
}

bool PuglWindowHost::is_fullscreen() const { return impl_->fullscreen && impl_->fullscreen->is_fullscreen(); }

// Places a top-level window, given in points; an embedded one is left where its parent has it.
void PuglWindowHost::set_frame_points(double x, double y, double width, double height) {
    if (options_.parent) return;
    const double s = scale();
    // Positions may be negative, as on a monitor to the left, so they are clamped on both sides
    // while sizes go through span_px. An x of -100 at scale 2 becomes -200. Without the clamp, a
    // far position would not fit pugl's 16-bit coordinate.
    const auto coord = [](double v) {
        return static_cast<PuglCoord>(std::clamp(std::round(v), -MAX_SPAN_PX, MAX_SPAN_PX));
    };
    puglSetFrame(impl_->view, PuglRect{coord(x * s), coord(y * s), static_cast<PuglSpan>(span_px(width * s)),
                                       static_cast<PuglSpan>(span_px(height * s))});
    // Asks for an expose, so the last picture is painted into the new frame without waiting for a
    // pass that draws something new.
    puglPostRedisplay(impl_->view);
}

std::uintptr_t PuglWindowHost::native_window() const { return puglGetNativeView(impl_->view); }

// Takes pixels, so no scale is applied; 0 becomes 1 and values past pugl's limit are cut to it.
// The result tells whether pugl accepted the request.
bool PuglWindowHost::set_size_px(std::uint32_t width_px, std::uint32_t height_px) {
    const std::uint32_t w = span_px(static_cast<double>(width_px));
    const std::uint32_t h = span_px(static_cast<double>(height_px));
    return puglSetSize(impl_->view, w, h) == PUGL_SUCCESS;
}

// Reports at least 1 by 1, so callers may divide by either side.
std::pair<std::uint32_t, std::uint32_t> PuglWindowHost::size_px() const {
    const PuglRect frame = puglGetFrame(impl_->view);
    return {std::max<std::uint32_t>(frame.width, 1), std::max<std::uint32_t>(frame.height, 1)};
}

// The factor that turns pugl's pointer positions into points. It follows the GUI window's own
// ratio once there is one: at 2 pixels per point it is 0.5, so a motion at x 300 lands at 150.
float PuglWindowHost::points_per_pixel() const {
    const float ppp = gui_ != nullptr ? gui_->pixels_per_point() : static_cast<float>(scale());
    return ppp > 0.0f ? 1.0f / ppp : 1.0f;
}

std::optional<NativeView::Measure> PuglWindowHost::measure(bool use_superview) {
    const Impl& s = *impl_;
    // Before the window is realized there is nothing to measure.
    if (s.view == nullptr || puglGetNativeView(s.view) == 0) return std::nullopt;
    Window measured = s.window();
    // The superview is the parent given in the options. A top-level window has none, so it
    // measures itself even when asked for the superview.
    if (use_superview && options_.parent) measured = static_cast<Window>(*options_.parent);
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    // Xlib fills in all the out parameters, though just the width and height are used here. A
    // return of 0 means the request failed.
    if (XGetGeometry(s.display(), measured, &root, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
    // X11 sizes are pixels; the display's scale turns them into points.
    const double display_scale = s.display_scale();
    // A window 2360 pixels wide at a display scale of 2 measures 1180 points, and the scale
    // travels along with it.
    return Measure{static_cast<double>(width) / display_scale, static_cast<double>(height) / display_scale,
                   display_scale};
}

// The reverse of measure(): it multiplies by the same display scale, without the override, so a
// measured size asked for again gives the same pixels.
void PuglWindowHost::request_resize(double w, double h) {
    const double display_scale = impl_->display_scale();
    const std::uint32_t width_px = span_px(w * display_scale);
    const std::uint32_t height_px = span_px(h * display_scale);
    const PuglRect frame = puglGetFrame(impl_->view);
    // Both sides went through span_px, so this compares with what would really be set, and a size
    // already in place sends no request to the X server.
    if (frame.width == width_px && frame.height == height_px) return;
    puglSetSize(impl_->view, width_px, height_px);
}

// One turn of the host: collect ended openers, take in file drags, then let pugl deliver its
// events. Those fill input_, and the update event that follows runs the pass on them.
void PuglWindowHost::tick() {
    Impl& s = *impl_;
    s.opener.reap();
    if (s.drop) {
        s.drop->pump();
        // The hovered files are a state and are replaced on each tick. Dropped files are appended,
        // because a drop must survive ticks in which no pass takes the input.
        input_.hovered_files = s.drop->hovered_files();
        for (std::string& path : s.drop->take_dropped_files()) input_.dropped_files.push_back(std::move(path));
    }
    // The tick's pass runs in the update event that pugl sends a shown view
    // after its events; a hidden view gets none.
    in_tick_ = true;
    // A timeout of 0 handles what is waiting and returns without blocking the caller's thread.
    puglUpdate(s.world, 0.0);
    in_tick_ = false;
}

// Offers the collected input to the GUI window and, when a pass ran, carries out its requests and
// keeps its picture for paint(). It draws nothing itself; painting waits for the expose event.
void PuglWindowHost::run_tick() {
    if (renderer_ == nullptr || gui_ == nullptr) return;
    input_.time_s = puglGetTime(impl_->world);
    input_.has_focus = has_focus_;
    std::optional<gui::FullOutput> output = gui_->on_frame(input_);
    // No pass: the input waits for the next one.
    if (!output) return;
    // Modifiers are a state, not an event. Cleared with the rest, a Ctrl still held down would
    // look released to the next pass until another event brought it back.
    const gui::Modifiers modifiers = input_.modifiers;
    input_ = gui::RawInput{};
    input_.modifiers = modifiers;
    // Comes before the test for a new picture, since a pass may change the cursor or copy text
    // while drawing the same thing.
    carry_out(output->platform);
    // A top-level window takes the size its editor asks for; an embedded
    // one leaves that to the plug-in's host.
    if (!options_.parent) {
        if (const std::optional<framework::WindowSize> size = editor_.take_size_request()) apply_size_request(*size);
    }
    if (!gui_->drew_new()) {
        // The same picture: the lists the window repaints from are this
        // pass's (the last ones belong to the GUI context and were reused).
        if (last_output_) last_output_->draw_data = output->draw_data;
        return;
    }
    // Uploads and frees carried by a pass that is never painted would be
    // lost, so a new picture keeps what the last one had not yet applied.
    if (last_output_ && !last_output_->textures.empty()) {
        gui::TexturesDelta& pending = last_output_->textures;
        // Older changes stay in front of newer ones, so when one texture is set twice the later
        // upload is applied last. A pending upload A followed by a new B is kept as A, B.
        pending.set.insert(pending.set.end(), std::make_move_iterator(output->textures.set.begin()),
                           std::make_move_iterator(output->textures.set.end()));
        pending.free.insert(pending.free.end(), output->textures.free.begin(), output->textures.free.end());
        // `pending` refers into last_output_, so it has to be moved out before last_output_ is
        // overwritten below.
        output->textures = std::move(pending);
    }
    last_output_ = std::move(*output);
    // Asks pugl for an expose, during which the GL context is current and paint() may draw.
    puglPostRedisplay(impl_->view);
}

// Uses scale() with its override, as realize() does for the first size, so 1000 by 600 points at
// 1.25 become 1250 by 750 pixels. A request for the current size is skipped.
void PuglWindowHost::apply_size_request(framework::WindowSize size) {
    const double s = scale();
    const std::uint32_t width_px = span_px(static_cast<double>(size.width) * s);
    const std::uint32_t height_px = span_px(static_cast<double>(size.height) * s);
    const PuglRect frame = puglGetFrame(impl_->view);
    if (frame.width == width_px && frame.height == height_px) return;
    puglSetSize(impl_->view, width_px, height_px);
}

// Runs from PUGL_EXPOSE, where pugl has made the GL context current; the renderer must not be
// called without it. Before the first kept picture, an empty output is painted.
void PuglWindowHost::paint() {
    if (renderer_ == nullptr || gui_ == nullptr) return;
    const PuglRect frame = puglGetFrame(impl_->view);
    const auto width_px = static_cast<std::uint32_t>(std::max<int>(frame.width, 1));
    const auto height_px = static_cast<std::uint32_t>(std::max<int>(frame.height, 1));
    // The last pass's lists stay valid until the next pass, so an expose the
    // window system asks for paints them again.
    renderer_->paint(last_output_ ? *last_output_ : gui::FullOutput{}, width_px, height_px);
    ++painted_;
    // Uploads and frees are applied once; a repaint draws the same lists.
    if (last_output_) last_output_->textures = gui::TexturesDelta{};
}

// Carries out what a pass asked of the desktop. run_tick() calls it once for each pass that ran,
// so a copy or a link is not repeated when the window is repainted.
void PuglWindowHost::carry_out(const gui::PlatformOutput& output) {
    set_cursor(output.cursor);
    if (output.copied_text) {
        puglSetClipboard(impl_->view, "text/plain", output.copied_text->data(), output.copied_text->size());
    }
    for (const gui::OpenRequest& request : output.open) {
        // Success means the opener was started, not that the target opened. A failure is reported
        // and the remaining requests still run.
        if (auto r = impl_->opener.open(request.target); !r) {
            std::string why = "could not open " + request.target + ": " + r.error();
            // Printed before the text is moved into the editor's callback, after which `why` no
            // longer holds it.
            std::fprintf(stderr, "Tesselune V2: %s\n", why.c_str());
            editor_.open_failed(std::move(why));
        }
    }
}

void PuglWindowHost::set_cursor(gui::CursorIcon icon) {
    // Passes name their cursor again and again, so an unchanged one stops here without loading
    // anything or calling the X server.
    if (cursor_ == icon) return;
    cursor_ = icon;
    Impl& s = *impl_;
    // Set when pugl has the shape itself; left empty, the cursor is loaded below from the theme
    // names and the fallback.
    std::optional<PuglCursor> pugl_cursor;
    // Cursor theme names, best first; the core cursor font's shape otherwise.
    std::array<const char*, 2> names{};
    unsigned fallback_shape = XC_left_ptr;
    switch (icon) {
        case gui::CursorIcon::Default: pugl_cursor = PUGL_CURSOR_ARROW; break;
        case gui::CursorIcon::Text: pugl_cursor = PUGL_CURSOR_CARET; break;
        case gui::CursorIcon::PointingHand: pugl_cursor = PUGL_CURSOR_HAND; break;
        case gui::CursorIcon::Crosshair: pugl_cursor = PUGL_CURSOR_CROSSHAIR; break;
        case gui::CursorIcon::NotAllowed: pugl_cursor = PUGL_CURSOR_NO; break;
        case gui::CursorIcon::ResizeHorizontal: pugl_cursor = PUGL_CURSOR_LEFT_RIGHT; break;
        case gui::CursorIcon::ResizeVertical: pugl_cursor = PUGL_CURSOR_UP_DOWN; break;
        case gui::CursorIcon::ResizeNwSe: pugl_cursor = PUGL_CURSOR_DIAGONAL; break;
        case gui::CursorIcon::ResizeNeSw: pugl_cursor = PUGL_CURSOR_ANTI_DIAGONAL; break;
        // pugl has no move cursor; the theme's "move" or the core font's fleur.
        case gui::CursorIcon::Move:
            names = {"move", "fleur"};
            fallback_shape = XC_fleur;
            break;
        case gui::CursorIcon::Help:
            names = {"help", "question_arrow"};
            fallback_shape = XC_question_arrow;
            break;
        case gui::CursorIcon::Grab:
            names = {"grab", "openhand"};
            fallback_shape = XC_hand2;
            break;
        case gui::CursorIcon::Grabbing:
            names = {"grabbing", "closedhand"};
            fallback_shape = XC_fleur;
            break;
        case gui::CursorIcon::ContextMenu:
            // The null ends the list early: the loop below stops at it and goes on to the fallback
            // shape.
            names = {"context-menu", nullptr};
            fallback_shape = XC_left_ptr;
            break;
    }
    if (pugl_cursor) {
        if (s.has_own_cursor) {
            // Make pugl forget the cursor it last set, so it sets this one.
            puglSetCursor(s.view, *pugl_cursor == PUGL_CURSOR_ARROW ? PUGL_CURSOR_CARET : PUGL_CURSOR_ARROW);
            s.has_own_cursor = false;
        }
        puglSetCursor(s.view, *pugl_cursor);
        return;
    }
    Display* display = s.display();
    Cursor cursor = 0;
    for (const char* name : names) {
        if (name == nullptr) break;
        // Gives 0 when the theme has no cursor of that name, and the next name is tried. For Grab
        // that means "grab", then "openhand", then the core font's hand2.
        cursor = XcursorLibraryLoadCursor(display, name);
        if (cursor != 0) break;
    }
    if (cursor == 0) cursor = XCreateFontCursor(display, fallback_shape);
    XDefineCursor(display, s.window(), cursor);
    // The window keeps its own reference to a defined cursor.
    XFreeCursor(display, cursor);
    // Tells the next switch to a pugl cursor to take the detour above; otherwise pugl could take
    // its shape for one already set and leave this cursor in place.
    s.has_own_cursor = true;
}

// Receives the view's pugl events through on_event. Input is translated and queued in input_ for
// the next pass; create, destroy, update and expose drive the renderer, the passes and the
// painting.
void PuglWindowHost::handle_event(const void* raw) {
    const auto& event = *static_cast<const PuglEvent*>(raw);
    const float to_points = points_per_pixel();
    auto push = [this](gui::InputEvent e) { input_.events.push_back(std::move(e)); };
    // The mark lasts for a single event: it is read and cleared here, so it can affect only the
    // event right after a swallowed repeat.
    const bool follows_repeat = std::exchange(is_repeat_text_, false);
    // Without detectable repeats, X sends a held key as a release and a press with the same
    // keycode and time. Such a pair is swallowed, so the key stays down for the GUI: release 38 at
    // 5.0 and press 38 at 5.0 both vanish. Any other event, an update included, shows the release
    // was real, and it is queued ahead of that event to keep the order.
    if (held_release_) {
        if (event.type == PUGL_KEY_PRESS && event.key.keycode == held_release_->keycode &&
            event.key.time == held_release_->time) {
            held_release_.reset();
            // The swallowed press is followed by its text event, which has to be dropped too.
            is_repeat_text_ = true;
            return;
        }
        push(std::move(held_release_->event));
        held_release_.reset();
    }
    auto pointer_at = [to_points](double x, double y) {
        return ImVec2(static_cast<float>(x) * to_points, static_cast<float>(y) * to_points);
    };
    switch (event.type) {
        case PUGL_CREATE: {
            // The GL context is current during this event, as creating the renderer needs. The
            // handler has no way to return an error, so the reason is kept for realize() to
            // report.
            auto renderer = GlRenderer::create();
            if (renderer) {
                renderer_ = std::move(*renderer);
            } else {
                renderer_error_ = renderer.error();
            }
            break;
        }
        // The context still exists here and is current, so this is the last moment at which the
        // renderer can delete its GL objects.
        case PUGL_DESTROY: renderer_.reset(); break;
        case PUGL_UPDATE:
            // Updates that pugl sends outside tick() run no pass, so the caller's tick alone sets
            // the pace.
            if (in_tick_) run_tick();
            break;
        case PUGL_EXPOSE: paint(); break;
        // Just noted; the view is not torn down from inside its own event.
        case PUGL_CLOSE: close_requested_ = true; break;
        case PUGL_FOCUS_IN:
        case PUGL_FOCUS_OUT: {
            // Kept outside input_, which is emptied after each pass; run_tick() copies it into the
            // next input. The event queued below marks the moment of the change.
            has_focus_ = event.type == PUGL_FOCUS_IN;
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::Focus;
            e.pressed = has_focus_;
            push(std::move(e));
            break;
        }
        case PUGL_KEY_PRESS:
        case PUGL_KEY_RELEASE: {
            const PuglKeyEvent& k = event.key;
            input_.modifiers = modifiers_of(k.state);
            const bool pressed = event.type == PUGL_KEY_PRESS;
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::Key;
            // Both readings travel with the event: `key` follows the layout, `physical_key` the
            // position.
            e.key = key_of_pugl(k.key);
            e.physical_key = physical_key_of_x11(k.keycode);
            e.pressed = pressed;
            e.modifiers = input_.modifiers;
            // A key the GUI has no name for, such as Shift alone, ends here, after its modifier
            // state has been taken over. The physical key does not save it.
            if (e.key == gui::Key::None) break;
            // Whether this release is real shows only with the next event, so it waits with the
            // keycode and time that a repeat's press would share.
            if (!pressed && !repeats_detectable_) {
                held_release_ = HeldRelease{std::move(e), k.keycode, k.time};
                break;
            }
            // The clipboard chords travel as clipboard events, which the GUI
            // takes as the chord's press; the paste's text comes later as a
            // data event.
            const bool is_chord = pressed && e.modifiers.ctrl && !e.modifiers.alt;
            if (is_chord && (e.key == gui::Key::C || e.key == gui::Key::X)) {
                e.type = e.key == gui::Key::C ? gui::InputEvent::Type::Copy : gui::InputEvent::Type::Cut;
            } else if (is_chord && e.key == gui::Key::V) {
                // Only asks for the clipboard: the data offer and data events further down answer
                // it. The press of V itself is not queued.
                puglPaste(impl_->view);
                break;
            }
            push(std::move(e));
            break;
        }
        case PUGL_TEXT: {
            const PuglTextEvent& t = event.text;
            // The text of a press swallowed as a repeat; letting it through would type the letter
            // again.
            if (follows_repeat) break;
            // Control characters and Ctrl chords are keys, not text.
            if (t.character < 0x20 || t.character == 0x7F || (t.state & PUGL_MOD_CTRL) != 0) break;
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::Text;
            // The length limit keeps the read inside the event's array, even if the text fills it
            // without a terminator.
            e.text = std::string(t.string, strnlen(t.string, sizeof t.string));
            push(std::move(e));
            break;
        }
        case PUGL_POINTER_IN:
        // Entering the window counts as a move, so the GUI knows the pointer's place before the
        // first motion. The event is a union, so the fields read below must match its type.
        case PUGL_MOTION: {
            const double x = event.type == PUGL_MOTION ? event.motion.x : event.crossing.x;
            const double y = event.type == PUGL_MOTION ? event.motion.y : event.crossing.y;
            input_.modifiers = modifiers_of(event.type == PUGL_MOTION ? event.motion.state : event.crossing.state);
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::PointerMoved;
            e.pos = pointer_at(x, y);
            push(std::move(e));
            break;
        }
        case PUGL_POINTER_OUT: {
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::PointerGone;
            push(std::move(e));
            break;
        }
        case PUGL_BUTTON_PRESS:
        case PUGL_BUTTON_RELEASE: {
            const PuglButtonEvent& b = event.button;
            // pugl numbers left, right and middle as 0, 1 and 2. Further buttons have no
            // counterpart here and are dropped.
            if (b.button > 2) break;
            input_.modifiers = modifiers_of(b.state);
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::PointerButton;
            e.pos = pointer_at(b.x, b.y);
            e.button = b.button == 0   ? gui::PointerButton::Primary
                       : b.button == 1 ? gui::PointerButton::Secondary
                                       : gui::PointerButton::Middle;
            e.pressed = event.type == PUGL_BUTTON_PRESS;
            e.modifiers = input_.modifiers;
            // The event's own time, since the pass that takes it may run later.
            e.time_s = b.time;
            push(std::move(e));
            break;
        }
        case PUGL_SCROLL: {
            const PuglScrollEvent& sc = event.scroll;
            input_.modifiers = modifiers_of(sc.state);
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::Scroll;
            // pugl: positive dy scrolls up, positive dx scrolls right; the
            // GUI takes positive values as content moving down and right.
            e.delta = ImVec2(static_cast<float>(-sc.dx) * gui::POINTS_PER_WHEEL_STEP, static_cast<float>(sc.dy) * gui::POINTS_PER_WHEEL_STEP);
            e.modifiers = input_.modifiers;
            push(std::move(e));
            break;
        }
        case PUGL_DATA_OFFER: {
            const std::uint32_t count = puglGetNumClipboardTypes(impl_->view);
            // The wanted types form the outer loop, so preference beats the order of the offer:
            // for STRING, UTF8_STRING the second is accepted. With no match the offer goes
            // unanswered and no paste follows.
            for (const std::string_view wanted : TEXT_TYPES) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    const char* type = puglGetClipboardType(impl_->view, i);
                    if (type != nullptr && wanted == type) {
                        puglAcceptOffer(impl_->view, &event.offer, i);
                        return;
                    }
                }
            }
            break;
        }
        case PUGL_DATA: {
            std::size_t length = 0;
            const void* data = puglGetClipboard(impl_->view, event.data.typeIndex, &length);
            // An empty clipboard queues no paste event at all.
            if (data == nullptr || length == 0) break;
            gui::InputEvent e;
            e.type = gui::InputEvent::Type::Paste;
            // Built from the length, because clipboard data need not end in a zero byte.
            e.text = std::string(static_cast<const char*>(data), length);
            push(std::move(e));
            break;
        }
        // Size changes need no case of their own: paint() and measure() read the current size when
        // they run.
        default: break;
    }
}

}  // namespace platform
