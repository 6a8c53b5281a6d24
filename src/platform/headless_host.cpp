// The headless window host: EGL on Mesa's surfaceless platform (llvmpipe in
// CI), an RGBA8 framebuffer object the size of the window, and one
// GuiWindow without a native view.
#include "platform/headless_host.h"

// Needed before the GL header, so that the framebuffer and texture functions are declared for
// direct calls.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/png_file.h"

namespace platform {

namespace {

// eglTerminate ends a display for every user in the process, so hosts
// share each display and the last one out terminates it.
std::mutex DISPLAY_MUTEX;
// Number of open hosts per display, guarded by DISPLAY_MUTEX. An entry is erased when its count
// returns to zero.
std::map<EGLDisplay, std::size_t> DISPLAY_USERS;

// Compares whole space-separated words, because one extension's name can be the beginning of
// another's: a plain substring search for EGL_KHR_image would also match EGL_KHR_image_base. A
// null list counts as empty.
bool has_extension(const char* extensions, std::string_view name) {
    if (extensions == nullptr) return false;
    std::string_view rest(extensions);
    while (!rest.empty()) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// eglGetError reports the most recent EGL call on this thread and resets the code, so call this
// directly after the failure, before any other EGL call.
std::string egl_error(const char* what) {
    return std::string(what) + " failed (EGL error " + std::to_string(eglGetError()) + ")";
}

// Prefers the surfaceless platform, which needs no display server, and falls back to the default
// display if the extension, its function or the display is missing. The first query may return
// null where EGL has no client extensions; has_extension takes that as "not supported".
EGLDisplay open_display() {
    const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client_extensions, "EGL_MESA_platform_surfaceless")) {
        const auto get_platform_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_platform_display != nullptr) {
            EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY) return display;
        }
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// Counts down and terminates under the same lock that open() holds while initialising, so no host
// can start using the display between the two steps.
void release_display(EGLDisplay display) {
    std::lock_guard lock(DISPLAY_MUTEX);
    auto found = DISPLAY_USERS.find(display);
    if (found == DISPLAY_USERS.end()) return;
    if (--found->second == 0) {
        DISPLAY_USERS.erase(found);
        eglTerminate(display);
    }
}

}  // namespace

struct HeadlessHost::Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    // An unset display means open() never took a share, so there is nothing to give back.
    // Otherwise the context is released from the thread first, then destroyed, and the display
    // goes last because both steps need it.
    ~Egl() {
        if (display == EGL_NO_DISPLAY) return;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        release_display(display);
    }

    // May stop at any step. What has been acquired by then is in the fields, and the destructor
    // releases it.
    std::expected<void, std::string> open() {
        EGLDisplay opened = open_display();
        if (opened == EGL_NO_DISPLAY) return std::unexpected(std::string("no EGL display"));
        {
            std::lock_guard lock(DISPLAY_MUTEX);
            // The lookup creates an entry with count 0 for a new display, so only the first host
            // initialises it. On failure the entry is removed again, leaving no display listed
            // without a user.
            if (DISPLAY_USERS[opened] == 0) {
                if (eglInitialize(opened, nullptr, nullptr) != EGL_TRUE) {
                    DISPLAY_USERS.erase(opened);
                    return std::unexpected(egl_error("eglInitialize"));
                }
            }
            ++DISPLAY_USERS[opened];
        }
        // Set only after the share is counted, so that the destructor gives back exactly what was
        // taken.
        display = opened;
        if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return std::unexpected(egl_error("eglBindAPI(OpenGL)"));

        EGLConfig config = nullptr;
        const char* display_extensions = eglQueryString(display, EGL_EXTENSIONS);
        // With this extension a context may be made without a config, so the null one is passed
        // on. Otherwise a config that can render OpenGL has to be chosen.
        if (!has_extension(display_extensions, "EGL_KHR_no_config_context")) {
            const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                                EGL_NONE};
            EGLint count = 0;
            if (eglChooseConfig(display, config_attributes, &config, 1, &count) != EGL_TRUE || count < 1)
                return std::unexpected(egl_error("eglChooseConfig(OpenGL)"));
        }

        // The newest core profile first; the renderer needs 3.3.
        for (const auto& [major, minor] : {std::pair{4, 5}, std::pair{3, 3}}) {
            const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                                 EGL_NONE};
            context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
            if (context != EGL_NO_CONTEXT) break;
        }
        if (context == EGL_NO_CONTEXT) return std::unexpected(egl_error("eglCreateContext(OpenGL 3.3 core)"));
        // No surface is bound, so there is no default framebuffer to draw into; the host supplies
        // its own.
        if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
            return std::unexpected(egl_error("eglMakeCurrent(surfaceless)"));
        return {};
    }
};

// Builds in order of need: context, renderer, framebuffer, then the window. An early return
// destroys the half-built host, whose destructor copes with the parts not yet made.
std::expected<std::unique_ptr<HeadlessHost>, std::string> HeadlessHost::create(framework::Editor& editor,
                                                                                HeadlessOptions options) {
    editor.window_opening();
    std::unique_ptr<HeadlessHost> host(new HeadlessHost());
    host->egl_ = std::make_unique<Egl>();
    if (auto opened = host->egl_->open(); !opened) return std::unexpected("headless host: " + opened.error());

    auto renderer = GlRenderer::create();
    if (!renderer) return std::unexpected("headless host: " + renderer.error());
    host->renderer_ = std::move(*renderer);

    // The comparison is false for NaN as well, so that too falls back to 1.
    const float ppp = options.pixels_per_point > 0.0f ? options.pixels_per_point : 1.0f;
    const auto [width_px, height_px] = window::physical_size(options.width_pt, options.height_pt, ppp);
    host->pixels_per_point_ = ppp;

    glGenTextures(1, &host->color_texture_);
    glBindTexture(GL_TEXTURE_2D, host->color_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &host->framebuffer_);
    if (!host->resize_framebuffer(width_px, height_px))
        return std::unexpected("headless host: the " + std::to_string(width_px) + "x" + std::to_string(height_px) +
                               " framebuffer is incomplete");

    host->editor_ = &editor;
    // The screen reads its size and scale through this pointer, so it is set before the window
    // receives the screen as its view.
    host->screen_.host = host.get();
    host->window_ = std::make_unique<GuiWindow>(editor, &host->screen_, std::nullopt, width_px, height_px, ppp);
    return host;
}

// Gives the colour texture new storage and attaches it again; the old picture is lost. The stored
// size changes only once the framebuffer is complete, so after a failure it still names the last
// size that worked. Needs the context current and leaves the framebuffer bound.
bool HeadlessHost::resize_framebuffer(std::uint32_t width_px, std::uint32_t height_px) {
    glBindTexture(GL_TEXTURE_2D, color_texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width_px), static_cast<GLsizei>(height_px), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_texture_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    width_px_ = width_px;
    height_px_ = height_px;
    return true;
}

// Reports the framebuffer as if it were a view: 1600 pixels at a scale of 2 measure 800 points.
// This is how the window's next poll learns of a resize.
std::optional<NativeView::Measure> HeadlessHost::Screen::measure(bool) {
    const double ppp = host->pixels_per_point_;
    return Measure{host->width_px_ / ppp, host->height_px_ / ppp, ppp};
}

// Called by the window's poll and, for the editor's own requests, by run_tick. An unchanged pixel
// size returns early, which keeps the picture and ends the exchange between poll and resize.
void HeadlessHost::Screen::request_resize(double w, double h) {
    const auto [width_px, height_px] = window::physical_size(w, h, host->pixels_per_point_);
    if (width_px == host->width_px_ && height_px == host->height_px_) return;
    host->make_current();
    // A size the driver refuses leaves the old one.
    if (!host->resize_framebuffer(width_px, height_px)) (void)host->resize_framebuffer(host->width_px_, host->height_px_);
}

// The renderer and the framebuffer objects need a current context to be deleted, so they go first
// and the context last. After a failed open() there is no context, and the GL part is skipped.
HeadlessHost::~HeadlessHost() {
    if (egl_ && egl_->context != EGL_NO_CONTEXT) {
        make_current();
        renderer_.reset();
        if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
        if (color_texture_ != 0) glDeleteTextures(1, &color_texture_);
    }
    window_.reset();
    egl_.reset();
}

// The current context belongs to the thread and not to the host, so with several hosts each entry
// point that uses GL has to select its own again.
void HeadlessHost::make_current() const {
    eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_->context);
}

void HeadlessHost::pointer_move(float x, float y) {
    gui::InputEvent event;
    event.type = gui::InputEvent::Type::PointerMoved;
    event.pos = {x, y};
    pending_.events.push_back(std::move(event));
}

// Queues a move to the same place first, so the GUI knows where the pointer is before it sees the
// button change.
void HeadlessHost::pointer_button(float x, float y, gui::PointerButton button, bool pressed,
                                  gui::Modifiers modifiers) {
    pointer_move(x, y);
    gui::InputEvent event;
    event.type = gui::InputEvent::Type::PointerButton;
    event.pos = {x, y};
    event.button = button;
    event.pressed = pressed;
    event.modifiers = modifiers;
    pending_.events.push_back(std::move(event));
    // Kept outside the event too, as the state that later passes see until another button or key
    // event replaces it.
    pending_.modifiers = modifiers;
}

void HeadlessHost::scroll(float dx, float dy) {
    gui::InputEvent event;
    event.type = gui::InputEvent::Type::Scroll;
    event.delta = {dx, dy};
    pending_.events.push_back(std::move(event));
}

void HeadlessHost::key(gui::Key key, bool pressed, gui::Modifiers modifiers) {
    gui::InputEvent event;
    event.type = gui::InputEvent::Type::Key;
    event.key = key;
    event.pressed = pressed;
    event.modifiers = modifiers;
    pending_.events.push_back(std::move(event));
    pending_.modifiers = modifiers;
}

void HeadlessHost::text(std::string typed) {
    gui::InputEvent event;
    event.type = gui::InputEvent::Type::Text;
    event.text = std::move(typed);
    pending_.events.push_back(std::move(event));
}

// Kept apart from pending_, so the hover survives the reset after a pass and is sent on every tick
// until it is replaced or a drop ends it.
void HeadlessHost::hover_files(std::vector<std::string> paths) { hovered_files_ = std::move(paths); }

// A drop ends the hover. Paths are appended, so several drops before the next pass all arrive in
// it.
void HeadlessHost::drop_files(std::vector<std::string> paths) {
    hovered_files_.clear();
    pending_.dropped_files.insert(pending_.dropped_files.end(), std::make_move_iterator(paths.begin()),
                                  std::make_move_iterator(paths.end()));
}

// Ignores whether a pass is due, though the frame divider can still skip the tick; false means
// that no pass ran.
bool HeadlessHost::tick() { return run_tick(GuiWindow::Pace::EveryTick); }

bool HeadlessHost::display_tick() { return run_tick(GuiWindow::Pace::WhenDue); }

// Runs one tick: hands the queued input to the window and, if a pass ran, clears the queue, paints
// when the drawing changed and stores the results.
bool HeadlessHost::run_tick(GuiWindow::Pace pace) {
    make_current();
    // A copy, because a tick without a pass must leave the queued events in place for the next
    // one.
    gui::RawInput input = pending_;
    input.time_s = time_s_;
    input.hovered_files = hovered_files_;
    std::optional<gui::FullOutput> output = window_->on_frame(std::move(input), pace);
    if (!output) return false;

    // Modifiers stay held until a later event says otherwise.
    const gui::Modifiers held = pending_.modifiers;
    pending_ = {};
    pending_.modifiers = held;

    // The framebuffer keeps the last picture; only a new one is painted.
    if (window_->drew_new()) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        renderer_->paint(*output, width_px_, height_px_);
        ++painted_;
    }
    platform_output_ = std::move(output->platform);
    repaint_after_s_ = output->repaint_after_s;
    // The size the editor asks for is the window's from the next tick on.
    if (const std::optional<framework::WindowSize> size = editor_->take_size_request()) {
        // Comes after painting, so this pass is shown at the size it was laid out for. The next
        // tick's poll then finds the new size and makes a pass due.
        screen_.request_resize(size->width, size->height);
    }
    return true;
}

gui::ImageRgba HeadlessHost::read_pixels() {
    make_current();
    gui::ImageRgba image;
    image.width = width_px_;
    image.height = height_px_;
    const std::size_t row_bytes = static_cast<std::size_t>(width_px_) * 4;
    std::vector<std::uint8_t> bottom_up(row_bytes * height_px_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    // Rows are read without padding or a separate stride, to match row_bytes; the context may hold
    // other values.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, static_cast<GLsizei>(width_px_), static_cast<GLsizei>(height_px_), GL_RGBA, GL_UNSIGNED_BYTE,
                 bottom_up.data());
    // GL's rows start at the bottom.
    image.pixels.resize(bottom_up.size());
    for (std::uint32_t row = 0; row < height_px_; ++row) {
        // Turns the picture upside down row by row: at a height of 3, row 0 is copied from GL's
        // row 2 and row 2 from GL's row 0.
        std::memcpy(image.pixels.data() + row * row_bytes, bottom_up.data() + (height_px_ - 1 - row) * row_bytes,
                    row_bytes);
    }
    return image;
}

// Blocks until the GPU has carried out every command issued so far, painting included.
void HeadlessHost::finish() {
    make_current();
    glFinish();
}

std::expected<void, std::string> HeadlessHost::save_png(const std::string& path) {
    return write_png(path, read_pixels());
}

}  // namespace platform
