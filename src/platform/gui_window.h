// The per-window object every window host drives: on each display tick it
// polls the size of the view it lives in, paces GUI passes by the process's
// frame divider, and runs one pass of its editor into its GUI context when
// one is due: on input, when the last pass asked for another (after its
// delay), when the window changed size, or when the editor says something
// it shows has moved. An idle window runs no pass and paints nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Whether a tick runs a pass only when one is due, or on every tick the
    // frame divider leaves in (a test scripting its passes).
    enum class Pace : std::uint8_t { WhenDue, EveryTick };

    // `view` may be null (a headless window). `scale_override` replaces the
    // backing scale when present.
    GuiWindow(framework::Editor& editor, NativeView* view, std::optional<double> scale_override,
              std::uint32_t physical_width, std::uint32_t physical_height, float pixels_per_point);
    ~GuiWindow();

    // One display tick: the size poll, the pacing, then (when a pass is due)
    // one pass with `input`, whose size and scale fields are filled in
    // here. Returns the pass's output, or none when no pass ran; the host
    // then keeps the input for a later pass.
    std::optional<gui::FullOutput> on_frame(gui::RawInput input, Pace pace = Pace::WhenDue);
    void poll_view_size();

    // Whether the last pass drew anything its previous pass did not (draw
    // lists, textures, size or scale): a host paints only then.
    bool drew_new() const { return drew_new_; }

    gui::Context& context() { return *context_; }
    std::uint64_t tick_count() const { return ticks_; }
    std::uint64_t pass_count() const { return passes_; }
    std::uint32_t physical_width() const { return physical_width_; }
    std::uint32_t physical_height() const { return physical_height_; }
    float pixels_per_point() const { return pixels_per_point_; }

private:
    bool pass_due(const gui::RawInput& input);
    void note_pass(const gui::RawInput& input, const gui::FullOutput& output);

    framework::Editor& editor_;
    NativeView* view_;
    std::optional<double> scale_override_;
    std::unique_ptr<gui::Context> context_;
    std::uint64_t ticks_ = 0;
    std::uint64_t passes_ = 0;
    std::uint32_t physical_width_ = 1;
    std::uint32_t physical_height_ = 1;
    float pixels_per_point_ = 1.0f;

    // What the last pass saw, to tell whether the next tick brings news.
    bool resized_since_pass_ = false;
    std::optional<double> next_pass_at_s_;
    std::vector<std::string> last_hovered_;
    bool last_focus_ = true;
    gui::Modifiers last_modifiers_{};
    // The last pass's drawing, flattened, and the one before (kept for its
    // memory); a pass drew something new when they differ.
    std::vector<unsigned char> drawn_;
    std::vector<unsigned char> drawn_before_;
    bool drew_new_ = false;
};

}  // namespace platform
