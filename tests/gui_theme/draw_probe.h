// Runs GUI passes without any GL and reads back what the theme's painters
// put into ImGui's draw lists: vertex colours, positions and texture coords.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <functional>
#include <vector>

#include <imgui.h>

#include "gui/color.h"
#include "gui/context.h"
#include "gui/painter.h"
#include "gui_theme/theme.h"

namespace theme_test {

// Drives headless GUI passes and turns what they draw into vertex lists that a test can filter by
// colour and measure. A test builds its input with input_at and the pointer events, draws through
// run_in_window or a pass of its own, collects the new vertices with vertices_added, and narrows
// them with with_color before extent_of gives their bounds. ThemeGuard stands beside this path and
// puts the theme byte back when a test ends.
inline const ImVec2 SCREEN{800.0f, 600.0f};

// Restores the process-wide theme byte a test changes.
class ThemeGuard {
public:
    ThemeGuard() : saved_(gui_theme::THEME_ACTIVE.load()) {}
    ~ThemeGuard() { gui_theme::THEME_ACTIVE.store(saved_); }
    ThemeGuard(const ThemeGuard&) = delete;
    ThemeGuard& operator=(const ThemeGuard&) = delete;

private:
    std::uint8_t saved_;
};

inline ImU32 packed(gui::Color32 c) { return c.to_imgui(); }
inline unsigned alpha_of(const ImDrawVert& v) { return (v.col >> IM_COL32_A_SHIFT) & 0xFFu; }

struct Extent {
    ImVec2 min{};
    ImVec2 max{};
    bool empty = true;
};

inline gui::RawInput input_at(double time_s, std::vector<gui::InputEvent> events = {}) {
    gui::RawInput input;
    input.time_s = time_s;
    input.pixels_per_point = 1.0f;
    input.screen_size_points = SCREEN;
    input.events = std::move(events);
    return input;
}

inline gui::InputEvent pointer_moved(ImVec2 pos) {
    gui::InputEvent e;
    e.type = gui::InputEvent::Type::PointerMoved;
    e.pos = pos;
    return e;
}

inline gui::InputEvent pointer_button(ImVec2 pos, bool pressed) {
    gui::InputEvent e;
    e.type = gui::InputEvent::Type::PointerButton;
    e.pos = pos;
    e.button = gui::PointerButton::Primary;
    e.pressed = pressed;
    return e;
}

// `ui` runs inside a borderless, background-less window with no padding, so
// its cursor starts at `window_pos`; the style is applied first.
inline void run_in_window(gui::Context& context, const gui::RawInput& input, const std::function<void()>& ui,
                          ImVec2 window_pos = {0.0f, 0.0f}, ImVec2 window_size = SCREEN) {
    context.run(input, [&](gui::Context& c) {
        gui_theme::apply_style(c);
        ImGui::SetNextWindowPos(window_pos);
        ImGui::SetNextWindowSize(window_size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("probe", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        // Begin has already taken the padding and border size, so both are popped before `ui`
        // draws and it sees the style as applied.
        ImGui::PopStyleVar(2);
        ui();
        ImGui::End();
    });
}

// The vertices `draw` adds to `list`.
inline std::vector<ImDrawVert> vertices_added(ImDrawList* list, const std::function<void()>& draw) {
    // An index rather than a pointer marks the start, since drawing can reallocate the buffer.
    // With 4 vertices before and 10 after, the last 6 are returned as copies.
    const int before = list->VtxBuffer.Size;
    draw();
    return {list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size};
}

inline std::vector<ImDrawVert> with_color(const std::vector<ImDrawVert>& vertices, gui::Color32 color) {
    std::vector<ImDrawVert> out;
    // The match is on the whole packed value, alpha included, so the transparent outer vertices of
    // an anti-aliased shape drop out.
    std::copy_if(vertices.begin(), vertices.end(), std::back_inserter(out),
                 [&](const ImDrawVert& v) { return v.col == packed(color); });
    return out;
}

inline Extent extent_of(const std::vector<ImDrawVert>& vertices) {
    Extent e;
    for (const ImDrawVert& v : vertices) {
        // The first vertex seeds both corners; otherwise the default (0, 0) would count as a
        // point, and a shape from 40 to 300 would measure 0 to 300. With no vertices `empty` stays
        // true.
        if (e.empty) {
            e.min = e.max = v.pos;
            e.empty = false;
        }
        e.min = {std::min(e.min.x, v.pos.x), std::min(e.min.y, v.pos.y)};
        e.max = {std::max(e.max.x, v.pos.x), std::max(e.max.y, v.pos.y)};
    }
    return e;
}

}  // namespace theme_test
