// One headless frame (no window, no pictures) in the instrument's look: a
// window at the origin without padding holding what the test draws, with
// scripted pointer and key input. The rigs of the panel and widget tests
// derive from it and draw their panel against a recording setter and ring.
#pragma once

#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui_theme/theme.h"

namespace gui_test {

struct WindowRig {
    // `screen`: the context's screen where it is larger than the window.
    explicit WindowRig(ImVec2 window_size, std::optional<ImVec2> screen_size = std::nullopt)
        : size(window_size), screen(screen_size) {
        gui_theme::install_fonts(context);
    }
    virtual ~WindowRig() = default;
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // The window's contents.
    virtual void draw(gui::Context& context) = 0;
    // What the pass does after the window.
    virtual void after(gui::Context&) {}

    void frame(std::vector<gui::InputEvent> events = {}) {
        time += 1.0 / 60.0;
        gui::RawInput input;
        input.time_s = time;
        input.screen_size_points = screen.value_or(size);
        input.modifiers = modifiers;
        input.events = std::move(events);
        last = context.run(input, [&](gui::Context& c) {
            gui_theme::apply_style(c);
            ImGui::SetNextWindowPos({0.0f, 0.0f});
            ImGui::SetNextWindowSize(size);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
            ImGui::Begin(WINDOW, nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
            ImGui::PopStyleVar();
            draw(c);
            ImGui::End();
            after(c);
        });
    }
    void move(ImVec2 p) {
        pointer = p;
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::PointerMoved;
        e.pos = p;
        e.modifiers = modifiers;
        frame({e});
    }
    void button(bool pressed, gui::PointerButton which = gui::PointerButton::Primary) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::PointerButton;
        e.pos = pointer;
        e.button = which;
        e.pressed = pressed;
        e.modifiers = modifiers;
        frame({e});
    }
    void click(ImVec2 p) {
        move(p);
        button(true);
        button(false);
    }
    // A press and a release, each in its own pass.
    void key(gui::Key k) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::Key;
        e.key = k;
        e.pressed = true;
        e.modifiers = modifiers;
        frame({e});
        e.pressed = false;
        frame({e});
    }
    // Press at `from`, `steps` moves by `by` in all, release, one more pass.
    void drag_by(ImVec2 from, ImVec2 by, int steps) {
        move(from);
        button(true);
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            move({from.x + by.x * t, from.y + by.y * t});
        }
        button(false);
        frame();
    }
    void drag_to(ImVec2 from, ImVec2 to, int steps = 5) { drag_by(from, {to.x - from.x, to.y - from.y}, steps); }
    ImGuiID hovered_id() {
        context.make_current();
        return GImGui->HoveredId;
    }
    ImGuiWindow* window() {
        context.make_current();
        return ImGui::FindWindowByName(WINDOW);
    }

    static constexpr const char* WINDOW = "##rig";

    gui::Context context;
    ImVec2 size;
    std::optional<ImVec2> screen;
    double time = 0.0;
    ImVec2 pointer{-100.0f, -100.0f};
    gui::Modifiers modifiers{};
    gui::FullOutput last;
};

}  // namespace gui_test
