// The per-window object every window host drives: on each display tick it
// polls the size of the view it lives in, paces GUI passes by the process's
// frame divider, and runs one pass of its editor into its GUI context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "framework/editor.h"
#include "gui/context.h"
#include "window/window.h"

namespace platform {

// The native view a window lives in, as the size poll sees it.
class NativeView {
public:
    struct Measure {
        double width = 0.0;   // points
        double height = 0.0;
        double scale = 1.0;   // the backing scale
    };
    virtual ~NativeView() = default;
    // The measured view's bounds and scale; none when the view has no
    // window. `use_superview` measures the enclosing view when there is one.
    virtual std::optional<Measure> measure(bool use_superview) = 0;
    // Asks the window host to resize its window to w × h points.
    virtual void request_resize(double w, double h) = 0;
};

class GuiWindow {
public:
    // `view` may be null (a headless window). `scale_override` replaces the
    // backing scale when present.
    GuiWindow(framework::Editor& editor, NativeView* view, std::optional<double> scale_override,
              std::uint32_t physical_width, std::uint32_t physical_height, float pixels_per_point);
    ~GuiWindow();

    // One display tick: the size poll, the pacing, then (when the pass
    // runs) one pass with `input`, whose size and scale fields are filled
    // in here. Returns the pass's output, or none when the tick was skipped.
    std::optional<gui::FullOutput> on_frame(gui::RawInput input);
    void poll_view_size();

    gui::Context& context() { return *context_; }
    std::uint64_t tick_count() const { return ticks_; }
    std::uint32_t physical_width() const { return physical_width_; }
    std::uint32_t physical_height() const { return physical_height_; }
    float pixels_per_point() const { return pixels_per_point_; }

private:
    framework::Editor& editor_;
    NativeView* view_;
    std::optional<double> scale_override_;
    std::unique_ptr<gui::Context> context_;
    std::uint64_t ticks_ = 0;
    std::uint32_t physical_width_ = 1;
    std::uint32_t physical_height_ = 1;
    float pixels_per_point_ = 1.0f;
};

}  // namespace platform
