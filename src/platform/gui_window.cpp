// The per-window tick handler: the view-size poll, then pacing by the frame
// divider and by what is due, then one GUI pass of the editor.
#include "platform/gui_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <imgui.h>

#include "record/utf8.h"

namespace platform {

namespace {

// Set (to valid UTF-8) in the environment.
bool env_switch(const char* name) {
    // Beyond being valid text the value does not matter, so setting the variable to 0 turns the
    // switch on too.
    const char* value = std::getenv(name);
    return value != nullptr && record::is_valid_utf8(value);
}

// Both switches are read at the first poll of the process and then kept.
bool uses_superview() {
    static const bool IS_SET = env_switch("TSL2_STANDALONE");
    return IS_SET;
}

bool traces_resize() {
    static const bool IS_SET = env_switch("TSL2_DEBUG_RESIZE");
    return IS_SET;
}

// Counts polls across all windows, and only while tracing is on, so the periodic line is limited
// for the process and not per window.
std::atomic<std::uint32_t> TRACE_TICK{0};

void write_trace(const std::string& line) {
    // One write per line, so lines of several windows do not interleave.
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Rounds to the nearest whole point and clamps to the range of the result: 799.6 gives 800, while
// negatives and NaN give 0. The clamps come before the cast, which is undefined for values out of
// range.
std::uint32_t saturating_points(double v) {
    const double rounded = std::round(v);
    if (!(rounded > 0.0)) return 0;
    constexpr double MAX = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    if (rounded >= MAX) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

// Appends the object's raw memory, so it suits plain values without pointers to owned data or
// padding, whose bytes could differ between equal values.
template <class T>
void put(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void put_bytes(std::vector<unsigned char>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Everything a paint of `output` at this size depends on, as bytes: two
// passes with equal bytes paint the same picture.
void flatten_drawing(const gui::FullOutput& output, std::uint32_t width, std::uint32_t height,
                     std::vector<unsigned char>& out) {
    // clear() keeps the capacity, so a steady GUI flattens into memory it already has.
    out.clear();
    put(out, width);
    put(out, height);
    put(out, output.pixels_per_point);
    const ImDrawData* data = output.draw_data;
    if (data == nullptr) return;
    put(out, data->DisplayPos);
    put(out, data->DisplaySize);
    put(out, data->FramebufferScale);
    put(out, data->CmdListsCount);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList& list = *data->CmdLists[i];
        // The three sizes go ahead of the contents, so that bytes moving from one buffer to the
        // next cannot make two different lists look alike.
        put(out, list.VtxBuffer.Size);
        put(out, list.IdxBuffer.Size);
        put(out, list.CmdBuffer.Size);
        put_bytes(out, list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        put_bytes(out, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            put(out, cmd.ClipRect);
            put(out, cmd.TextureId);
            put(out, cmd.VtxOffset);
            put(out, cmd.IdxOffset);
            put(out, cmd.ElemCount);
            put(out, cmd.UserCallback != nullptr);
        }
    }
}

}  // namespace

// Size and scale are forced to usable values because on_frame divides by the scale: a width of 0
// becomes 1, and a zero, negative, infinite or NaN scale becomes 1.
GuiWindow::GuiWindow(framework::Editor& editor, NativeView* view, std::optional<double> scale_override,
                     std::uint32_t physical_width, std::uint32_t physical_height, float pixels_per_point)
    : editor_(editor),
      view_(view),
      scale_override_(scale_override),
      context_(std::make_unique<gui::Context>()),
      physical_width_(std::max<std::uint32_t>(physical_width, 1)),
      physical_height_(std::max<std::uint32_t>(physical_height, 1)),
      pixels_per_point_(pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f) {
    editor_.window_opened(*context_);
}

// The editor is told while the context it was given still exists; members are destroyed after this
// body.
GuiWindow::~GuiWindow() { editor_.window_closed(); }

// Compares the view's size in physical pixels with the stored one and, on a change, updates size
// and scale, asks the view to follow and informs the editor. Without a view or a measurement the
// last known size stays.
void GuiWindow::poll_view_size() {
    if (view_ == nullptr) return;
    const bool is_tracing = traces_resize();
    const std::optional<NativeView::Measure> measured = view_->measure(uses_superview());
    if (!measured) return;
    const auto [pw, ph] = window::physical_size(measured->width, measured->height, measured->scale);

    // One line in 60 polls, beginning with the first, since the counter starts at 0.
    if (is_tracing && TRACE_TICK.fetch_add(1, std::memory_order_relaxed) % 60 == 0) {
        write_trace(window::resize_poll_bounds_line(measured->width, measured->height, measured->scale, pw, ph,
                                                    physical_width_, physical_height_));
    }
    if (pw == physical_width_ && ph == physical_height_) return;
    if (is_tracing) {
        write_trace(window::resize_poll_change_line(physical_width_, physical_height_, pw, ph, measured->width,
                                                    measured->height));
    }
    const auto ppp = static_cast<float>(scale_override_.value_or(measured->scale));
    // A scale of zero or NaN would make the GUI's screen infinite; the last good one stays.
    if (ppp > 0.0f && std::isfinite(ppp)) pixels_per_point_ = ppp;
    physical_width_ = pw;
    physical_height_ = ph;
    // Makes pass_due answer yes until a pass has run, even if the frame divider skips this tick.
    resized_since_pass_ = true;
    view_->request_resize(measured->width, measured->height);
    // The editor's size is in its own points: with a scale override those
    // are not the view's.
    const double to_gui_points = measured->scale / static_cast<double>(pixels_per_point_);
    // Converts through the scale now in force. With a backing scale of 2 overridden by 1, a view
    // 400 points wide gives 400 * 2 / 1 = 800 GUI points.
    editor_.window_resized({saturating_points(measured->width * to_gui_points),
                            saturating_points(measured->height * to_gui_points)});
}

// Compares the input with what note_pass kept from the last pass. The cheap tests come first, and
// the editor is asked only when none of them calls for a pass.
bool GuiWindow::pass_due(const gui::RawInput& input) {
    if (passes_ == 0 || resized_since_pass_) return true;
    if (!input.events.empty() || !input.dropped_files.empty()) return true;
    if (input.hovered_files != last_hovered_ || input.has_focus != last_focus_ ||
        input.modifiers != last_modifiers_) {
        return true;
    }
    // A pass is due at the exact time as well as after it; the negated test also lets a NaN time
    // through instead of stalling.
    if (next_pass_at_s_ && !(input.time_s < *next_pass_at_s_)) return true;
    return editor_.needs_pass();
}

// Must follow each pass, since pass_due and drew_new() rest on what it stores.
void GuiWindow::note_pass(const gui::RawInput& input, const gui::FullOutput& output) {
    ++passes_;
    resized_since_pass_ = false;
    next_pass_at_s_.reset();
    // fmax turns a negative or NaN delay into 0. A pass at 10.0 s asking for 0.5 s is due again at
    // 10.5 s; without a request no time is set.
    if (output.repaint_after_s) next_pass_at_s_ = input.time_s + std::fmax(*output.repaint_after_s, 0.0);
    last_hovered_ = input.hovered_files;
    last_focus_ = input.has_focus;
    last_modifiers_ = input.modifiers;
    // The swap makes the last drawing the previous one and hands the older buffer over to be
    // overwritten, so no copy is made.
    std::swap(drawn_, drawn_before_);
    flatten_drawing(output, physical_width_, physical_height_, drawn_);
    // Texture changes count by themselves, because the flattened bytes hold texture ids and not
    // pixels.
    drew_new_ = passes_ == 1 || !output.textures.empty() || drawn_ != drawn_before_;
}

// The size poll and the tick count run on every tick, including those that end without a pass, so
// a resize is noticed at once and the divider sees an unbroken count.
std::optional<gui::FullOutput> GuiWindow::on_frame(gui::RawInput input, Pace pace) {
    poll_view_size();
    ++ticks_;
    if (!window::runs_pass(ticks_, window::FRAME_DIVIDER.load(std::memory_order_relaxed))) return std::nullopt;
    if (pace == Pace::WhenDue && !pass_due(input)) return std::nullopt;

    // The host's values for scale and screen size are overwritten here: 1600 pixels at a scale of
    // 2 make a screen 800 points wide.
    input.pixels_per_point = pixels_per_point_;
    input.screen_size_points = {static_cast<float>(physical_width_) / pixels_per_point_,
                                static_cast<float>(physical_height_) / pixels_per_point_};
    gui::FullOutput output = context_->run(input, [this](gui::Context& context) { editor_.update(context); });
    note_pass(input, output);
    return output;
}

}  // namespace platform
