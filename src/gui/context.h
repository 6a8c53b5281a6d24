// One GUI context per editor window: ImGui's context plus what this
// instrument's widgets expect of their toolkit and ImGui lacks (id-keyed
// temporary memory, the toolkit clock and animation, repaint requests, extra
// cursors, key consumption, logical modifiers, clipboard, opening links and
// folders, file drag-hover and drop, textures with filter and wrap, and the
// font cache). Editor thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/memory.h"
#include "gui/textures.h"

namespace gui {

class FontCache;

enum class CursorIcon : std::uint8_t {
    Default,
    Text,
    PointingHand,
    Crosshair,
    NotAllowed,
    ResizeHorizontal,
    ResizeVertical,
    ResizeNwSe,
    ResizeNeSw,
    Move,
    // The four ImGui has no cursor for.
    Help,
    Grab,
    Grabbing,
    ContextMenu,
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

// Logical modifiers: the documents' Command is Ctrl here and their Option is
// Alt, so `command` mirrors `ctrl`.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool command = false;
    bool operator==(const Modifiers&) const = default;
};

// The keys the editor names; letters and digits by their character.
enum class Key : std::uint16_t {
    None = 0,
    Escape, Enter, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown, Space,
    Comma, Semicolon, Period, Minus, Plus,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
};

// ImGui scrolls by wheel steps; a Scroll event's points are divided by this.
inline constexpr float POINTS_PER_WHEEL_STEP = 50.0f;

struct InputEvent {
    enum class Type : std::uint8_t { PointerMoved, PointerButton, PointerGone, Scroll, Key, Text, Paste, Copy, Cut, Focus };
    Type type = Type::PointerMoved;
    ImVec2 pos{};           // PointerMoved, PointerButton: points from the window's top-left
    PointerButton button = PointerButton::Primary;
    bool pressed = false;   // PointerButton, Key; Focus: gained
    ImVec2 delta{};         // Scroll: points, positive = right and down content movement as ImGui takes it
    Key key = Key::None;
    // Key: the key at this place of a US keyboard, when the host knows it.
    Key physical_key = Key::None;
    bool repeat = false;
    Modifiers modifiers{};
    std::string text;       // Text (typed UTF-8), Paste
    // PointerButton: when it happened, in seconds on the host's own event
    // clock (only differences count); negative when the host cannot tell,
    // and the pass's time stands for it.
    double time_s = -1.0;
};

// Everything a window host gives one GUI pass.
struct RawInput {
    double time_s = 0.0;  // the toolkit's clock, seconds since any fixed start
    float pixels_per_point = 1.0f;
    ImVec2 screen_size_points{0.0f, 0.0f};
    Modifiers modifiers{};
    std::vector<InputEvent> events;
    std::vector<std::string> hovered_files;  // a drag over the window now
    std::vector<std::string> dropped_files;  // dropped since the last pass
    bool has_focus = true;
};

// One key event as a pass took it, in input order: presses, auto-repeats
// (a press of a key already down) and releases.
struct KeyEventRecord {
    Key key = Key::None;
    bool pressed = false;
    bool repeat = false;
    Modifiers modifiers{};
    Key physical = Key::None;  // None when the host does not say
};

struct OpenRequest {
    enum class Kind : std::uint8_t { Link, Folder };
    Kind kind = Kind::Link;
    std::string target;  // a URL or a folder path
};

// What the window host must do after a pass.
struct PlatformOutput {
    CursorIcon cursor = CursorIcon::Default;
    std::optional<std::string> copied_text;
    std::vector<OpenRequest> open;
};

struct FullOutput {
    PlatformOutput platform;
    TexturesDelta textures;
    // ImGui's draw data of this pass; owned by the context, valid until its
    // next pass.
    const ImDrawData* draw_data = nullptr;
    float pixels_per_point = 1.0f;
    // When the next pass should run without new input: 0 = at once (the
    // next tick), a positive delay in seconds, or none (wait for input).
    std::optional<double> repaint_after_s;
};

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // One GUI pass: makes this context current, feeds `input`, rebuilds the
    // font atlas first when the last pass asked for new fonts, runs `ui` and
    // collects the output.
    FullOutput run(const RawInput& input, const std::function<void(Context&)>& ui);

    ImGuiContext* imgui() const { return imgui_; }
    // Makes this the current ImGui context (several editors share a process).
    void make_current() const;

    // --- During a pass --------------------------------------------------
    double time() const { return time_s_; }
    // The step since the last pass, clamped to 1/240 .. 1/30 s.
    float frame_step() const { return frame_step_; }
    // The time since the last pass as it was, however long (1/60 s at the
    // first, 0 when the clock went back).
    double pass_gap() const { return pass_gap_s_; }
    float pixels_per_point() const { return pixels_per_point_; }
    ImVec2 screen_size() const { return screen_size_; }

    Memory& memory() { return memory_; }
    FontCache& fonts() { return *fonts_; }
    TextureManager& textures() { return *textures_; }
    const std::shared_ptr<TextureManager>& texture_manager() const { return textures_; }

    // Linear animation of a boolean towards 0 or 1 over `duration_s`, or of
    // a value towards `target`; keyed by `id`, stored in temporary memory.
    // Asks for the next pass while it moves. The first call returns the end
    // value at once.
    float animate_bool(ImGuiID id, bool value, float duration_s);
    float animate_value(ImGuiID id, float target, float duration_s);

    void request_repaint();
    void request_repaint_after(double seconds);
    // A text entry opened in this pass takes the keyboard in a later one:
    // what is typed meanwhile waits for it instead of being dropped.
    void hold_typing();

    void set_cursor(CursorIcon icon);
    void copy_text(std::string text);
    void open_link(std::string url);
    void open_folder(std::string path);

    // True, and the key press is taken out of this pass's input (ImGui's
    // widgets will not see it), when `key` was pressed with exactly
    // `modifiers` (command and ctrl count as one) during this pass.
    bool consume_key(Modifiers modifiers, Key key);
    // The same for a shortcut, matched logically: an Alt or Shift that
    // `modifiers` does not name may be held too (so test the Shift variant
    // of a shortcut before the plain one).
    bool consume_shortcut(Modifiers modifiers, Key key);
    // This pass's key events, in input order.
    const std::vector<KeyEventRecord>& key_events() const;
    bool key_pressed(Key key) const;
    bool key_down(Key key) const;
    const Modifiers& modifiers() const { return modifiers_; }
    // Files being dragged over the window, and files dropped this pass.
    const std::vector<std::string>& hovered_files() const { return hovered_files_; }
    const std::vector<std::string>& dropped_files() const { return dropped_files_; }

    // Passes run so far.
    std::uint64_t pass_count() const { return passes_; }

private:
    bool consume_press(Key key, const std::function<bool(const Modifiers&)>& matches);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    ImGuiContext* imgui_ = nullptr;
    Memory memory_;
    std::shared_ptr<TextureManager> textures_;
    std::unique_ptr<FontCache> fonts_;
    double time_s_ = 0.0;
    double last_time_s_ = -1.0;
    float frame_step_ = 1.0f / 60.0f;
    double pass_gap_s_ = 1.0 / 60.0;
    float pixels_per_point_ = 1.0f;
    ImVec2 screen_size_{};
    Modifiers modifiers_{};
    std::vector<std::string> hovered_files_;
    std::vector<std::string> dropped_files_;
    std::uint64_t passes_ = 0;
};

}  // namespace gui
