// One GUI context: an ImGui context fed from RawInput, the toolkit clock,
// animation, repaint bookkeeping and the platform requests of a pass.
#include "gui/context.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <deque>
#include <utility>

#include <imgui_internal.h>

#include "gui/fonts.h"

namespace gui {
namespace {

constexpr double FIRST_STEP_S = 1.0 / 60.0;
constexpr float MIN_STEP_S = 1.0f / 240.0f;
constexpr float MAX_STEP_S = 1.0f / 30.0f;
// Our Key values are ImGui's KeysDown[] indices; Key::Z is the last one.
constexpr std::size_t KEY_SLOTS = static_cast<std::size_t>(Key::Z) + 1;
constexpr std::size_t BUTTONS = 3;
// Passes typing may wait for a field to take the keyboard.
constexpr int MAX_HELD_TYPING_PASSES = 6;

std::size_t key_slot(Key key) { return static_cast<std::size_t>(key); }

// Keys that type a character: in a text field only their text counts.
bool is_character_key(Key key) {
    return (key >= Key::Num0 && key <= Key::Z) || key == Key::Space ||
           (key >= Key::Comma && key <= Key::Plus);
}

bool has_any(const Modifiers& m) { return m.alt || m.ctrl || m.shift || m.command; }

// Command is Ctrl here: either one sets both.
Modifiers logical(Modifiers m) {
    m.ctrl = m.ctrl || m.command;
    m.command = m.ctrl;
    return m;
}

CursorIcon cursor_from_imgui(ImGuiMouseCursor cursor) {
    switch (cursor) {
        case ImGuiMouseCursor_TextInput: return CursorIcon::Text;
        case ImGuiMouseCursor_ResizeAll: return CursorIcon::Move;
        case ImGuiMouseCursor_ResizeNS: return CursorIcon::ResizeVertical;
        case ImGuiMouseCursor_ResizeEW: return CursorIcon::ResizeHorizontal;
        case ImGuiMouseCursor_ResizeNESW: return CursorIcon::ResizeNeSw;
        case ImGuiMouseCursor_ResizeNWSE: return CursorIcon::ResizeNwSe;
        case ImGuiMouseCursor_Hand: return CursorIcon::PointingHand;
        case ImGuiMouseCursor_NotAllowed: return CursorIcon::NotAllowed;
        default: return CursorIcon::Default;
    }
}

// Linear motion towards 0 or 1 at 1/duration per second.
struct BoolAnimation {
    float value = 0.0f;
    double last_time_s = 0.0;
};

// Linear motion from where the value was when the target last changed,
// reaching the target `duration` later.
struct ValueAnimation {
    float from = 0.0f;
    float to = 0.0f;
    double start_time_s = 0.0;
};

}  // namespace

struct Context::Impl {
    ImFontAtlas atlas;  // must outlive the ImGui context that points at it

    // Events left for the next pass (see take_event).
    std::deque<InputEvent> carried;
    std::array<bool, BUTTONS> mouse_down{};
    std::array<bool, KEY_SLOTS> key_down{};
    // Keys whose press a consume_key took: ImGui sees them up until they
    // are released, or it would take the held key for a fresh press.
    std::array<bool, KEY_SLOTS> key_hidden{};

    // What this pass's intake changed: each button and key changes at
    // most once per pass, because ImGui 1.86 reads only their state at
    // NewFrame and a press and release within one frame would vanish.
    std::array<bool, BUTTONS> mouse_changed{};
    std::array<bool, KEY_SLOTS> key_changed{};
    bool any_button_changed = false;
    bool scrolled = false;
    bool pointer_moved = false;
    // A text field had the keyboard when the pass began: its characters are
    // taken together, as many as the pass holds (see take_key).
    bool is_field_typing = false;
    bool typed = false;          // typing was taken this pass
    bool edit_key_taken = false; // a key that edits or leaves the field was pressed
    bool text_taken = false;     // characters went to the field this pass
    bool focus_changed = false;
    // Typing waits while a text field is about to take the keyboard (see
    // run): ImGui drops what is typed before a field is active and in the
    // pass it becomes active, so a quick typist lost the first letters.
    bool hold_typing = false;
    bool hold_asked = false;  // by a widget during this pass
    int held_passes = 0;
    // The pointer moved this pass with a button held: a release waits for
    // the next pass, or ImGui never sees the button down where a drag ends
    // (a drag made while a slow pass ran would start and drop in one pass
    // and be lost).
    bool moved_while_down = false;

    // Double-clicks are counted on the times the presses happened: ImGui
    // would time them on its pass clock, which an idle editor stops (two
    // clicks a second apart became a double-click) and a slow pass
    // stretches (a quick double-click became two clicks).
    struct Click {
        double time_s = 0.0;
        ImVec2 pos{};
        ImU16 count = 0;
    };
    double pass_time_s = 0.0;
    std::array<Click, BUTTONS> pressed_now{};  // the press this pass took
    std::array<std::optional<Click>, BUTTONS> last_click{};
    void count_clicks(ImGuiIO& io);

    struct Press {
        Key key = Key::None;
        Modifiers modifiers;
    };
    std::vector<Press> presses;
    std::vector<KeyEventRecord> key_events;
    Modifiers io_modifiers;

    bool repaint_now = false;
    // Passes asked for at a time, each with the delay it was asked with.
    struct Deadline {
        double at_s = 0.0;
        double delay_s = 0.0;
    };
    std::vector<Deadline> repaint_deadlines;
    std::optional<CursorIcon> cursor;
    PlatformOutput platform;
    std::string clipboard;  // the text of the latest Paste

    void begin_intake() {
        mouse_changed.fill(false);
        key_changed.fill(false);
        any_button_changed = false;
        scrolled = false;
        pointer_moved = false;
        typed = false;
        edit_key_taken = false;
        text_taken = false;
        focus_changed = false;
        moved_while_down = false;
        presses.clear();
        key_events.clear();
    }

    // Applies one event to ImGui's input; false when it has to wait for
    // the next pass.
    bool take_event(const InputEvent& e, const Modifiers& pass_modifiers, ImGuiIO& io);
    bool take_key(Key key, bool pressed, const Modifiers& modifiers, const Modifiers& pass_modifiers,
                  Key physical = Key::None);
    bool take_pointer_pos(ImVec2 pos, ImGuiIO& io);
};

bool Context::Impl::take_pointer_pos(ImVec2 pos, ImGuiIO& io) {
    // After a button change or a wheel turn the pointer stays put for this
    // pass, so that ImGui records the press, or scrolls, where it happened.
    const bool is_moved = pos.x != io.MousePos.x || pos.y != io.MousePos.y;
    if ((any_button_changed || scrolled) && is_moved) return false;
    // ImGui floors the position it keeps: a fraction alone is no move.
    const bool is_whole_move = std::floor(pos.x) != std::floor(io.MousePos.x) || std::floor(pos.y) != std::floor(io.MousePos.y);
    if (is_whole_move && std::find(mouse_down.begin(), mouse_down.end(), true) != mouse_down.end()) moved_while_down = true;
    if (is_whole_move) pointer_moved = true;
    io.MousePos = pos;
    return true;
}

bool Context::Impl::take_key(Key key, bool pressed, const Modifiers& modifiers, const Modifiers& pass_modifiers,
                             Key physical) {
    const std::size_t slot = key_slot(key);
    if (key == Key::None || slot >= KEY_SLOTS) return true;
    // A host that reports modifiers only per pass leaves them off its events.
    const Modifiers at_press = logical(has_any(modifiers) ? modifiers : pass_modifiers);
    if (pressed && key_down[slot]) {
        presses.push_back({key, at_press});  // auto-repeat: ImGui repeats on its own
        key_events.push_back({key, true, true, at_press, physical});
        return true;
    }
    if (!pressed && !key_down[slot]) {
        key_events.push_back({key, false, false, at_press, physical});
        return true;
    }
    // A field reads a character from its text, not from its key, so a
    // character key may go down and up again within the pass: a quick
    // typist's letters then land together rather than one a pass.
    const bool is_text_key = is_field_typing && is_character_key(key) && !at_press.ctrl && !at_press.alt;
    if (key_changed[slot] && !is_text_key) return false;
    // Return, Tab or Escape after this pass's characters waits: the field's
    // owner reads the field's text (to save it) before the field takes them.
    const bool is_leaving_key = key == Key::Enter || key == Key::Tab || key == Key::Escape;
    if (pressed && is_field_typing && is_leaving_key && text_taken) return false;
    key_events.push_back({key, pressed, false, at_press, physical});
    key_changed[slot] = true;
    key_down[slot] = pressed;
    if (pressed) {
        presses.push_back({key, at_press});
        io_modifiers = at_press;
        if (!is_text_key && is_field_typing) edit_key_taken = true;
    } else {
        key_hidden[slot] = false;
    }
    return true;
}

void Context::Impl::count_clicks(ImGuiIO& io) {
    for (std::size_t b = 0; b < BUTTONS; ++b) {
        if (!io.MouseClicked[b]) continue;
        Click click = pressed_now[b];
        if (const std::optional<Click>& last = last_click[b]) {
            const double apart_s = click.time_s - last->time_s;
            const float dx = click.pos.x - last->pos.x;
            const float dy = click.pos.y - last->pos.y;
            if (apart_s >= 0.0 && apart_s < io.MouseDoubleClickTime &&
                dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist) {
                click.count = static_cast<ImU16>(last->count + 1);
            }
        }
        last_click[b] = click;
        io.MouseClickedCount[b] = click.count;
        io.MouseClickedLastCount[b] = click.count;
        io.MouseDoubleClicked[b] = click.count == 2;
    }
}

bool Context::Impl::take_event(const InputEvent& e, const Modifiers& pass_modifiers, ImGuiIO& io) {
    using Type = InputEvent::Type;
    const bool is_typing = e.type == Type::Key || e.type == Type::Text || e.type == Type::Paste ||
                           e.type == Type::Copy || e.type == Type::Cut;
    // What is typed after a click in the same batch waits for the next
    // pass: the click may open a field for it. After a wheel turn it waits
    // too, so that a key does not change the modifiers the turn was made with.
    // A field takes the characters of a pass before its keys, so what
    // follows a key that moves, edits or leaves the field waits too, as
    // does typing after a focus change. A click or a focus change after
    // typing waits for the next pass: it may take the field away first.
    if (is_typing && (hold_typing || any_button_changed || scrolled || edit_key_taken || focus_changed)) return false;
    const bool is_button_change = e.type == Type::PointerButton && static_cast<std::size_t>(e.button) < BUTTONS &&
                                  e.pressed != mouse_down[static_cast<std::size_t>(e.button)];
    if (typed && (is_button_change || e.type == Type::Focus)) return false;
    if (is_typing && (e.type != Type::Key || e.pressed)) typed = true;
    switch (e.type) {
        case Type::PointerMoved: return take_pointer_pos(e.pos, io);
        case Type::PointerGone: return take_pointer_pos({-FLT_MAX, -FLT_MAX}, io);
        case Type::PointerButton: {
            const auto b = static_cast<std::size_t>(e.button);
            if (b >= BUTTONS) return true;
            if (e.pressed == mouse_down[b]) return take_pointer_pos(e.pos, io);
            if (mouse_changed[b]) return false;
            if (!take_pointer_pos(e.pos, io)) return false;
            if (!e.pressed && moved_while_down) return false;
            mouse_down[b] = e.pressed;
            mouse_changed[b] = true;
            any_button_changed = true;
            if (e.pressed) pressed_now[b] = {e.time_s >= 0.0 ? e.time_s : pass_time_s, e.pos, 1};
            return true;
        }
        case Type::Scroll: {
            // The wheel counts with the modifiers held as it turned, not
            // with those at the end of a busy pass; turns under other
            // modifiers wait for the next pass.
            // A turn right after the pointer arrived waits a pass too: a
            // control claims the wheel only once a pass saw it hovered, or
            // the column under it scrolls instead.
            const Modifiers at_turn = logical(has_any(e.modifiers) ? e.modifiers : pass_modifiers);
            if (pointer_moved || (scrolled && !(at_turn == io_modifiers))) return false;
            io_modifiers = at_turn;
            io.MouseWheelH += e.delta.x / POINTS_PER_WHEEL_STEP;
            io.MouseWheel += e.delta.y / POINTS_PER_WHEEL_STEP;
            scrolled = true;
            return true;
        }
        case Type::Key: return take_key(e.key, e.pressed, e.modifiers, pass_modifiers, e.physical_key);
        case Type::Text:
            io.AddInputCharactersUTF8(e.text.c_str());
            text_taken = true;
            return true;
        // Clipboard events reach ImGui's text fields as the shortcut they
        // stand for; their release follows as a queued Key event.
        case Type::Paste: {
            Modifiers m = e.modifiers;
            m.ctrl = true;
            if (!take_key(Key::V, true, m, pass_modifiers)) return false;
            clipboard = e.text;
            return true;
        }
        case Type::Copy:
        case Type::Cut: {
            Modifiers m = e.modifiers;
            m.ctrl = true;
            return take_key(e.type == Type::Copy ? Key::C : Key::X, true, m, pass_modifiers);
        }
        case Type::Focus:
            focus_changed = true;
            io.AddFocusEvent(e.pressed);
            if (!e.pressed) {
                // Releases that happen elsewhere never arrive.
                key_down.fill(false);
                key_hidden.fill(false);
            }
            return true;
    }
    return true;
}

Context::Context() : impl_(std::make_unique<Impl>()), textures_(TextureManager::create()) {
    fonts_ = std::make_unique<FontCache>();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    imgui_ = ImGui::CreateContext(&impl_->atlas);
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.Fonts->TexID = to_imgui(FONT_TEXTURE_ID);
    // The renderer honours VtxOffset, so meshes may pass 64K vertices.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    io.KeyMap[ImGuiKey_Tab] = static_cast<int>(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = static_cast<int>(Key::ArrowLeft);
    io.KeyMap[ImGuiKey_RightArrow] = static_cast<int>(Key::ArrowRight);
    io.KeyMap[ImGuiKey_UpArrow] = static_cast<int>(Key::ArrowUp);
    io.KeyMap[ImGuiKey_DownArrow] = static_cast<int>(Key::ArrowDown);
    io.KeyMap[ImGuiKey_PageUp] = static_cast<int>(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = static_cast<int>(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = static_cast<int>(Key::Home);
    io.KeyMap[ImGuiKey_End] = static_cast<int>(Key::End);
    io.KeyMap[ImGuiKey_Insert] = static_cast<int>(Key::Insert);
    io.KeyMap[ImGuiKey_Delete] = static_cast<int>(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = static_cast<int>(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = static_cast<int>(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = static_cast<int>(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = static_cast<int>(Key::Escape);
    io.KeyMap[ImGuiKey_KeyPadEnter] = static_cast<int>(Key::Enter);
    io.KeyMap[ImGuiKey_A] = static_cast<int>(Key::A);
    io.KeyMap[ImGuiKey_C] = static_cast<int>(Key::C);
    io.KeyMap[ImGuiKey_V] = static_cast<int>(Key::V);
    io.KeyMap[ImGuiKey_X] = static_cast<int>(Key::X);
    io.KeyMap[ImGuiKey_Y] = static_cast<int>(Key::Y);
    io.KeyMap[ImGuiKey_Z] = static_cast<int>(Key::Z);
    io.ClipboardUserData = impl_.get();
    io.SetClipboardTextFn = [](void* user_data, const char* text) {
        static_cast<Impl*>(user_data)->platform.copied_text = std::string(text ? text : "");
    };
    io.GetClipboardTextFn = [](void* user_data) -> const char* {
        return static_cast<Impl*>(user_data)->clipboard.c_str();
    };
    if (previous != nullptr) ImGui::SetCurrentContext(previous);
}

Context::~Context() {
    // DestroyContext makes the previous context current again when it was
    // another one.
    ImGui::DestroyContext(imgui_);
}

void Context::make_current() const { ImGui::SetCurrentContext(imgui_); }

FullOutput Context::run(const RawInput& input, const std::function<void(Context&)>& ui) {
    make_current();
    ImGuiIO& io = ImGui::GetIO();
    Impl& s = *impl_;

    double step_s = passes_ == 0 ? FIRST_STEP_S : input.time_s - last_time_s_;
    if (!std::isfinite(step_s)) step_s = FIRST_STEP_S;
    pass_gap_s_ = std::fmax(step_s, 0.0);
    frame_step_ = std::clamp(static_cast<float>(step_s), MIN_STEP_S, MAX_STEP_S);
    last_time_s_ = input.time_s;
    time_s_ = input.time_s;
    pixels_per_point_ = input.pixels_per_point > 0.0f && std::isfinite(input.pixels_per_point)
                            ? input.pixels_per_point
                            : 1.0f;
    screen_size_ = {std::fmax(input.screen_size_points.x, 0.0f), std::fmax(input.screen_size_points.y, 0.0f)};
    hovered_files_ = input.hovered_files;
    dropped_files_ = input.dropped_files;

    io.DeltaTime = frame_step_;
    io.DisplaySize = screen_size_;
    io.DisplayFramebufferScale = {pixels_per_point_, pixels_per_point_};

    s.repaint_now = false;
    s.cursor.reset();
    s.platform = {};

    // Input: what the last pass left over first, then this pass's events.
    const Modifiers pass_modifiers = logical(input.modifiers);
    s.io_modifiers = pass_modifiers;
    std::deque<InputEvent> queue = std::move(s.carried);
    s.carried.clear();
    for (const InputEvent& e : input.events) {
        queue.push_back(e);
        const bool is_clipboard_key = e.type == InputEvent::Type::Paste || e.type == InputEvent::Type::Copy ||
                                      e.type == InputEvent::Type::Cut;
        if (is_clipboard_key) {
            InputEvent release;
            release.type = InputEvent::Type::Key;
            release.key = e.type == InputEvent::Type::Paste  ? Key::V
                          : e.type == InputEvent::Type::Copy ? Key::C
                                                              : Key::X;
            release.pressed = false;
            queue.push_back(std::move(release));
        }
    }
    const bool had_events = !queue.empty();
    s.begin_intake();
    {
        const ImGuiContext& g = *imgui_;
        s.is_field_typing = g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID && !s.hold_typing;
    }
    s.pass_time_s = input.time_s;
    while (!queue.empty() && s.take_event(queue.front(), pass_modifiers, io)) queue.pop_front();
    s.carried = std::move(queue);

    for (std::size_t b = 0; b < BUTTONS; ++b) io.MouseDown[b] = s.mouse_down[b];
    for (std::size_t k = 1; k < KEY_SLOTS; ++k) io.KeysDown[k] = s.key_down[k] && !s.key_hidden[k];
    modifiers_ = s.io_modifiers;
    io.KeyCtrl = modifiers_.ctrl;
    io.KeyShift = modifiers_.shift;
    io.KeyAlt = modifiers_.alt;
    io.KeySuper = false;

    // The atlas is rebuilt only between passes; ImGui needs it built.
    fonts_->rebuild_if_needed(*io.Fonts, pixels_per_point_, *textures_);
    io.Fonts->TexID = to_imgui(FONT_TEXTURE_ID);

    ImGui::NewFrame();
    s.count_clicks(io);
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(screen_size_);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {0.0f, 0.0f});
    ImGui::Begin("##tesselune_root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(4);
    ui(*this);
    ImGui::End();

    FullOutput out;
    out.platform = std::move(s.platform);
    s.platform = {};
    out.platform.cursor = s.cursor.value_or(cursor_from_imgui(ImGui::GetMouseCursor()));
    ImGui::Render();
    out.draw_data = ImGui::GetDrawData();
    out.textures = textures_->take_delta();
    out.pixels_per_point = pixels_per_point_;

    // A window that appeared in this pass (a hover text, a popup) was only
    // measured, unseen: the next pass shows it.
    for (const ImGuiWindow* window : imgui_->Windows) {
        if (window->Active && !window->WasActive && window->Hidden) {
            s.repaint_now = true;
            break;
        }
    }

    // Typing waits while a field is still to take the keyboard (an entry
    // opened, a focus request or an activation queued for the next pass) or
    // took it only in this pass. A few passes at most, so a request that
    // never lands cannot keep the keys away.
    const ImGuiContext& g = *imgui_;
    const bool field_coming = std::exchange(s.hold_asked, false) || g.NavMoveSubmitted || g.NavNextActivateId != 0 ||
                              (g.ActiveIdIsJustActivated && g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID);
    s.held_passes = field_coming ? s.held_passes + 1 : 0;
    s.hold_typing = field_coming && s.held_passes <= MAX_HELD_TYPING_PASSES;

    // Deadlines reached by now were served by this pass.
    std::erase_if(s.repaint_deadlines, [this](const Impl::Deadline& d) { return d.at_s <= time_s_; });
    if (s.repaint_now || had_events || !s.carried.empty() || fonts_->has_pending()) {
        out.repaint_after_s = 0.0;
    } else if (!s.repaint_deadlines.empty()) {
        const auto earliest = std::min_element(s.repaint_deadlines.begin(), s.repaint_deadlines.end(),
                                               [](const auto& a, const auto& b) { return a.at_s < b.at_s; });
        out.repaint_after_s = earliest->at_s - time_s_;
    }
    ++passes_;
    return out;
}

float Context::animate_bool(ImGuiID id, bool value, float duration_s) {
    const float target = value ? 1.0f : 0.0f;
    BoolAnimation* anim = memory_.get_temp<BoolAnimation>(id);
    if (anim == nullptr) {
        memory_.insert_temp(id, BoolAnimation{target, time_s_});
        return target;
    }
    const double elapsed_s = std::fmax(time_s_ - anim->last_time_s, 0.0);
    anim->last_time_s = time_s_;
    if (!(duration_s > 0.0f)) {
        anim->value = target;
    } else {
        const auto travel = static_cast<float>(elapsed_s / duration_s);
        anim->value = target > anim->value ? std::fmin(anim->value + travel, target)
                                           : std::fmax(anim->value - travel, target);
    }
    if (anim->value != target) request_repaint();
    return anim->value;
}

float Context::animate_value(ImGuiID id, float target, float duration_s) {
    ValueAnimation* anim = memory_.get_temp<ValueAnimation>(id);
    if (anim == nullptr) {
        memory_.insert_temp(id, ValueAnimation{target, target, time_s_});
        return target;
    }
    const auto at = [&](double now) {
        if (!(duration_s > 0.0f)) return anim->to;
        const double t = std::clamp((now - anim->start_time_s) / duration_s, 0.0, 1.0);
        return static_cast<float>(anim->from + (anim->to - anim->from) * t);
    };
    if (target != anim->to) {
        *anim = {at(time_s_), target, time_s_};
    }
    const float value = at(time_s_);
    if (value != anim->to) request_repaint();
    return value;
}

void Context::request_repaint() { impl_->repaint_now = true; }

void Context::hold_typing() {
    impl_->hold_asked = true;
    request_repaint();
}

void Context::request_repaint_after(double seconds) {
    if (!(seconds > 0.0)) {
        request_repaint();
        return;
    }
    // A pace asked on every pass (the same delay again) moves its deadline
    // instead of adding one: otherwise every pass that came in between,
    // for input say, would start a pace of its own beside it.
    auto& deadlines = impl_->repaint_deadlines;
    std::erase_if(deadlines, [seconds](const Impl::Deadline& d) { return d.delay_s == seconds; });
    deadlines.push_back({time_s_ + seconds, seconds});
}

void Context::set_cursor(CursorIcon icon) { impl_->cursor = icon; }

void Context::copy_text(std::string text) { impl_->platform.copied_text = std::move(text); }

void Context::open_link(std::string url) { impl_->platform.open.push_back({OpenRequest::Kind::Link, std::move(url)}); }

void Context::open_folder(std::string path) {
    impl_->platform.open.push_back({OpenRequest::Kind::Folder, std::move(path)});
}

bool Context::consume_key(Modifiers modifiers, Key key) {
    const Modifiers wanted = logical(modifiers);
    return consume_press(key, [&](const Modifiers& held) { return held == wanted; });
}

bool Context::consume_shortcut(Modifiers modifiers, Key key) {
    const Modifiers wanted = logical(modifiers);
    return consume_press(key, [&](const Modifiers& held) {
        return held.ctrl == wanted.ctrl && (held.alt || !wanted.alt) && (held.shift || !wanted.shift);
    });
}

const std::vector<KeyEventRecord>& Context::key_events() const { return impl_->key_events; }

bool Context::consume_press(Key key, const std::function<bool(const Modifiers&)>& matches) {
    auto& presses = impl_->presses;
    const auto it = std::find_if(presses.begin(), presses.end(),
                                 [&](const Impl::Press& p) { return p.key == key && matches(p.modifiers); });
    if (it == presses.end()) return false;
    presses.erase(it);
    // NewFrame has already turned KeysDown into KeysDownDuration, which is
    // what IsKeyPressed reads: both must say "up" for the widgets after us.
    const std::size_t slot = key_slot(key);
    impl_->key_hidden[slot] = true;
    make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[slot] = false;
    io.KeysDownDuration[slot] = -1.0f;
    io.KeysDownDurationPrev[slot] = -1.0f;
    return true;
}

bool Context::key_pressed(Key key) const {
    return std::any_of(impl_->presses.begin(), impl_->presses.end(), [key](const Impl::Press& p) { return p.key == key; });
}

bool Context::key_down(Key key) const {
    const std::size_t slot = key_slot(key);
    return key != Key::None && slot < KEY_SLOTS && impl_->key_down[slot];
}

}  // namespace gui
