// The window host on X11: a framework::Editor in a pugl view with an OpenGL
// 3.3 core context, either a top-level window (the standalone) or embedded
// in a parent X11 window (the plug-in editor). Whoever drives it calls
// `tick` about 60 times a second on the main thread; pugl worlds are not
// thread-safe, so each host has a world of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/editor.h"
#include "gui/context.h"
#include "platform/gui_window.h"
#include "platform/open_external.h"

namespace platform {

class GlRenderer;

struct PuglHostOptions {
    // X11 window to embed into; none opens a top-level window.
    std::optional<std::uintptr_t> parent;
    // Replaces the display's scale when present.
    std::optional<double> scale_override;
    std::string title = "Tesselune V2";
};

class PuglWindowHost final : public NativeView {
public:
    // Creates the view at the editor's window size times the scale (not
    // shown yet) and the editor's GUI window in it.
    static std::expected<std::unique_ptr<PuglWindowHost>, std::string> open(framework::Editor& editor,
                                                                             const PuglHostOptions& options);
    ~PuglWindowHost() override;
    PuglWindowHost(const PuglWindowHost&) = delete;
    PuglWindowHost& operator=(const PuglWindowHost&) = delete;

    void show();
    void hide();
    bool is_visible() const;
    // One display tick: pumps the window's events, then, when the view is
    // shown and a pass is due, runs one GUI pass, and paints it when it drew
    // something new.
    void tick();
    // The user asked a top-level window to close, or the program did.
    bool close_requested() const { return close_requested_; }
    // Whether the server sends a held key's repeats as presses alone; when
    // not, a release and a press of one timestamp are its repeat and are
    // dropped (set at creation; a test may act as an older server).
    void set_repeats_detectable(bool is_detectable) { repeats_detectable_ = is_detectable; }
    void request_close() { close_requested_ = true; }

    // A top-level window's full screen (nothing for an embedded view).
    void make_fullscreen_capable();
    void toggle_fullscreen();
    bool is_fullscreen() const;
    // Moves and resizes a top-level window; points from the screen's
    // top-left, at this host's scale.
    void set_frame_points(double x, double y, double width, double height);

    // Resizes the view to `width_px` × `height_px` pixels.
    bool set_size_px(std::uint32_t width_px, std::uint32_t height_px);
    std::pair<std::uint32_t, std::uint32_t> size_px() const;
    // The scale a point has in pixels: the override or the display's.
    double scale() const;
    std::uintptr_t native_window() const;
    GuiWindow& gui_window() { return *gui_; }
    // Pictures painted so far (new ones, and old ones again when the window
    // system asked).
    std::uint64_t painted_count() const { return painted_; }

    std::optional<Measure> measure(bool use_superview) override;
    void request_resize(double w, double h) override;

private:
    struct Impl;
    PuglWindowHost(framework::Editor& editor, const PuglHostOptions& options);
    std::expected<void, std::string> realize();
    void handle_event(const void* event);
    void run_tick();
    void apply_size_request(framework::WindowSize size);
    void paint();
    void carry_out(const gui::PlatformOutput& output);
    void set_cursor(gui::CursorIcon icon);
    float points_per_pixel() const;

    framework::Editor& editor_;
    PuglHostOptions options_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<GlRenderer> renderer_;
    std::unique_ptr<GuiWindow> gui_;
    gui::RawInput input_;
    std::optional<gui::FullOutput> last_output_;
    std::optional<gui::CursorIcon> cursor_;
    // A key release held back until the next event: X's older auto-repeat
    // sends a release and a press of one timestamp, which are dropped. A
    // server that sends repeats as presses alone sends no such pair: there
    // the pair is a letter typed again at once, and is kept.
    struct HeldRelease {
        gui::InputEvent event;
        std::uint32_t keycode = 0;
        double time = 0.0;
    };
    std::optional<HeldRelease> held_release_;
    bool repeats_detectable_ = false;
    bool is_repeat_text_ = false;  // the text of a dropped repeat comes next
    bool in_tick_ = false;
    bool close_requested_ = false;
    bool has_focus_ = false;
    std::uint64_t painted_ = 0;
    std::string renderer_error_;
};

// Key of a pugl key code (unshifted), or Key::None.
gui::Key key_of_pugl(std::uint32_t pugl_key);
// The key at the place of an X key code on a US keyboard, for servers whose
// key codes are the kernel's input codes plus 8 (evdev and libinput); None
// for a place the editor has no key for.
gui::Key physical_key_of_x11(std::uint32_t keycode);

}  // namespace platform
