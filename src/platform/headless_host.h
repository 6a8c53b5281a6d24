// A window host without a display: an EGL surfaceless OpenGL context with an
// offscreen framebuffer (resized when the editor asks for another size), a
// fixed clock and scripted input, for the tests and the benchmarks. Each call makes its own GL context current, so several
// hosts may live in one process (one thread).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/textures.h"
#include "platform/gl_renderer.h"
#include "platform/gui_window.h"

namespace platform {

struct HeadlessOptions {
    float width_pt = 1180.0f;
    float height_pt = 760.0f;
    float pixels_per_point = 1.0f;
};

class HeadlessHost {
public:
    static std::expected<std::unique_ptr<HeadlessHost>, std::string> create(framework::Editor& editor,
                                                                            HeadlessOptions options = {});
    // Deletes the renderer and the framebuffer, closes the window (the
    // editor's `window_closed` runs), then destroys the GL context.
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // The clock starts at 0 and moves only when told.
    void advance_clock(double seconds) { time_s_ += seconds; }
    double time_s() const { return time_s_; }

    // Scripted input, delivered with the next pass; positions in points.
    void pointer_move(float x, float y);
    void pointer_button(float x, float y, gui::PointerButton button, bool pressed, gui::Modifiers modifiers = {});
    void scroll(float dx, float dy);
    void key(gui::Key key, bool pressed, gui::Modifiers modifiers = {});
    void text(std::string typed);
    // A drag over the window, kept until replaced (empty: the drag left).
    void hover_files(std::vector<std::string> paths);
    // Ends any drag and drops `paths` on the next pass.
    void drop_files(std::vector<std::string> paths);

    // A scripted pass: the window's handler with the queued input at the
    // current time, a pass whether or not one is due, then painting into the
    // framebuffer when the pass drew something new. True when a GUI pass
    // ran (the frame divider may skip ticks; input then waits).
    bool tick();
    // What a real window's display tick does: the pass runs only when one
    // is due (input, a frame the last pass asked for once its delay is over,
    // a new size, something the editor shows moved).
    bool display_tick();
    // Passes run and pictures painted so far.
    std::uint64_t pass_count() const { return window_->pass_count(); }
    std::uint64_t painted_count() const { return painted_; }

    // What the last pass asked of the window host.
    const gui::PlatformOutput& platform_output() const { return platform_output_; }
    std::optional<double> repaint_after_s() const { return repaint_after_s_; }

    // The last painted frame, top row first. The bytes are premultiplied as
    // blended (an opaque frame reads the same either way).
    gui::ImageRgba read_pixels();
    // Waits until the painted frame is complete (on llvmpipe: drawn by the CPU).
    void finish();
    std::expected<void, std::string> save_png(const std::string& path);

    GuiWindow& window() { return *window_; }
    gui::Context& context() { return window_->context(); }
    GlRenderer& renderer() { return *renderer_; }
    std::uint32_t width_px() const { return width_px_; }
    std::uint32_t height_px() const { return height_px_; }

private:
    // The window's view: the framebuffer's size, which a size the editor
    // asks for changes.
    struct Screen final : NativeView {
        HeadlessHost* host = nullptr;
        std::optional<Measure> measure(bool use_superview) override;
        void request_resize(double w, double h) override;
    };

    HeadlessHost() = default;
    void make_current() const;
    bool run_tick(GuiWindow::Pace pace);
    bool resize_framebuffer(std::uint32_t width_px, std::uint32_t height_px);

    struct Egl;
    std::unique_ptr<Egl> egl_;
    std::unique_ptr<GlRenderer> renderer_;
    framework::Editor* editor_ = nullptr;
    Screen screen_;
    float pixels_per_point_ = 1.0f;
    std::unique_ptr<GuiWindow> window_;
    std::uint64_t painted_ = 0;
    unsigned int framebuffer_ = 0;
    unsigned int color_texture_ = 0;
    std::uint32_t width_px_ = 1;
    std::uint32_t height_px_ = 1;
    double time_s_ = 0.0;
    gui::RawInput pending_;
    std::vector<std::string> hovered_files_;
    gui::PlatformOutput platform_output_;
    std::optional<double> repaint_after_s_;
};

}  // namespace platform
