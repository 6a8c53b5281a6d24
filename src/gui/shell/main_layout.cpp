#include "gui/shell/main_layout.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <imgui.h>

#include "audio/dsp/gpu_data.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/widgets/meter.h"
#include "gui/widgets/response.h"
#include "gui_theme/dial.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"

namespace gui {
namespace {

// Brace-initialised by position, so the order matters: {10, 10, 4, 4} takes 10 off the left and
// right and 4 off the top and bottom.
struct Margins {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

// Margins wider than the region collapse it to zero size at the inset corner instead of turning it
// inside out: a width of 15 with 10 on each side gives a width of 0.
Rect inset(const Rect& r, Margins m) {
    return {{r.min.x + m.left, r.min.y + m.top}, {std::max(r.min.x + m.left, r.max.x - m.right), std::max(r.min.y + m.top, r.max.y - m.bottom)}};
}

// A region's content in a child area, so panels lay out from its corner.
template <class Draw>
void in_child(const char* id, const Rect& r, Draw&& draw) {
    ImGui::SetCursorScreenPos(r.min);
    // ImGui reads a child size of zero or less as relative to the space left, so a collapsed
    // region is raised to 1 to stay tiny. The background is off so that fills painted beforehand
    // in the parent show through.
    if (ImGui::BeginChild(id, {std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)}, false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse)) {
        draw();
    }
    // ImGui needs EndChild even when BeginChild returns false, so it stays outside the condition.
    ImGui::EndChild();
}

void placeholder(Context& context, const Rect& r, std::string_view name) {
    Painter p = Painter::current(context);
    const auto& pal = gui_theme::palette();
    p.rect_stroke(r.shrink(0.5f), 3.0f, {1.0f, pal.gold.linear_multiply(0.25f)});
    p.text(r.center(), Align2::CENTER_CENTER(), name, {9.5f, gui_theme::LAPIDARY}, pal.ink_dim);
}

void centre_placeholder(Context& context, const Rect& r) {
    Painter p = Painter::current(context);
    // Leaves 40 clear on each side of the shorter dimension: a 600 by 400 region gives a square of
    // 320. Once either dimension falls below 120 the side stays at 40.
    const float side = std::max(std::min(r.width() - 80.0f, r.height() - 80.0f), 40.0f);
    const Rect view = Rect::from_center_size(r.center(), {side, side});
    gui_theme::instrument_bezel(p, view, 0.4f);
    p.rect_filled(view, 0.0f, Color32::BLACK());
    const ImVec2 c = view.center();
    gui_theme::golden_dial(p, 0, c.x, c.y, side * 0.5f, 0.5f, 0.75f, 0.0f, 1.0f, 1.0f);
    p.text(c, Align2::CENTER_CENTER(), "VISUAL FIELD", {9.5f, gui_theme::LAPIDARY}, gui_theme::palette().ink_dim);
}

}  // namespace

// The rails take the full height, the top bar and keyboard span the gap between them, and the
// centre gets what the fixed-width side panels leave. Nothing is clamped here, so the centre has a
// positive size only while the window exceeds the fixed widths, and the top bar plus kb in height.
LayoutRects layout_rects(const Rect& w, float kb) {
    LayoutRects r;
    r.left_rail = {w.min, {w.min.x + LAYOUT_RAIL_W, w.max.y}};
    r.right_rail = {{w.max.x - LAYOUT_RAIL_W, w.min.y}, w.max};
    const float x0 = r.left_rail.max.x;
    const float x1 = r.right_rail.min.x;
    r.top_bar = {{x0, w.min.y}, {x1, w.min.y + LAYOUT_TOP_BAR_H}};
    r.keyboard = {{x0, w.max.y - kb}, {x1, w.max.y}};
    const float y0 = r.top_bar.max.y;
    const float y1 = r.keyboard.min.y;
    r.left_panel = {{x0, y0}, {x0 + LAYOUT_LEFT_W, y1}};
    r.right_panel = {{x1 - LAYOUT_RIGHT_W, y0}, {x1, y1}};
    r.centre = {{r.left_panel.max.x, y0}, {r.right_panel.min.x, y1}};
    return r;
}

// The meta height needs both conditions; fixed mode gives the quick height whatever the scope.
float keyboard_target_height(bool meta_scope, bool fixed_mode) {
    return meta_scope && !fixed_mode ? KEYBOARD_H_META : KEYBOARD_H_QUICK;
}

framework::WindowSize corner_request(const Rect& content, ImVec2 pointer) {
    const auto axis = [](float wanted, std::uint32_t lo, std::uint32_t hi) {
        // Clamping comes before the unsigned conversion, so a pointer left of or above the window
        // cannot produce a negative value there. The limits are whole numbers, so rounding stays
        // within them.
        const float clamped = std::clamp(wanted, static_cast<float>(lo), static_cast<float>(hi));
        return static_cast<std::uint32_t>(std::round(clamped));
    };
    // Treats the pointer as holding the middle of the corner. If the corner were 16 wide, a
    // pointer at x 992 would ask for a width of 1000, within the limits.
    const float half = RESIZE_CORNER * 0.5f;
    return {axis(pointer.x - content.min.x + half, WINDOW_MIN.width, WINDOW_MAX.width),
            axis(pointer.y - content.min.y + half, WINDOW_MIN.height, WINDOW_MAX.height)};
}

void render_main_layout(Context& context, bool& plate_only, const LayoutInputs& inputs, const LayoutPanels& panels,
                        std::optional<framework::WindowSize>& requested_size) {
    context.make_current();
    const Rect window{{0.0f, 0.0f}, context.screen_size()};
    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(context);

    // The height follows its target in every mode, so leaving the
    // plate-only view shows the current one.
    const float kb = context.animate_value(make_id("main_layout_keyboard_h"),
                                           keyboard_target_height(inputs.meta_scope, inputs.fixed_mode), KEYBOARD_ANIM_S);

    if (plate_only) {
        // Only the flag changes here; the rest of this pass still draws the plate-only view, and
        // the full layout returns on the next call.
        if (context.key_pressed(Key::Escape)) plate_only = false;
        p.rect_filled(window, 0.0f, pal.bg_deep);
        in_child("##plate_only_view", window, [&] {
            if (panels.centre) panels.centre(context, window, true);
            else centre_placeholder(context, window);
        });
    } else {
        const LayoutRects r = layout_rects(window, kb);
        const Color32 hairline = pal.gold.linear_multiply(0.18f);
        p.rect_filled(r.left_rail, 0.0f, pal.bg_deep);
        draw_marginalia_rail(p, r.left_rail, 11);
        // Half a unit inside the rail's edge, so the one-unit line covers the rail's last column
        // and does not straddle the border.
        p.line_segment({r.left_rail.max.x - 0.5f, r.left_rail.min.y}, {r.left_rail.max.x - 0.5f, r.left_rail.max.y}, {1.0f, hairline});
        p.rect_filled(r.right_rail, 0.0f, pal.bg_deep);
        draw_marginalia_rail(p, r.right_rail, 97);
        p.line_segment({r.right_rail.min.x + 0.5f, r.right_rail.min.y}, {r.right_rail.min.x + 0.5f, r.right_rail.max.y}, {1.0f, hairline});

        p.rect_filled(r.top_bar, 0.0f, pal.bg_panel);
        const Rect top_inner = inset(r.top_bar, {10, 10, 4, 4});
        in_child("##top_bar", top_inner, [&] {
            if (panels.top_bar) panels.top_bar(context, top_inner);
            else placeholder(context, top_inner, "TOP BAR");
        });

        p.rect_filled(r.keyboard, 0.0f, pal.bg_deep);
        in_child("##keyboard_panel", r.keyboard, [&] {
            if (panels.keyboard) panels.keyboard(context, r.keyboard);
            else placeholder(context, r.keyboard, "KEYBOARD");
        });

        p.rect_filled(r.left_panel, 0.0f, pal.bg_deep);
        gui_theme::draw_plaque(p, r.left_panel.expand(2.0f));
        const Rect left_inner = inset(r.left_panel, {5, 5, 4, 4});
        in_child("##left_panel", left_inner, [&] {
            if (panels.left_panel) panels.left_panel(context, left_inner);
            else placeholder(context, left_inner, "OSCILLATORS");
        });

        p.rect_filled(r.right_panel, 0.0f, pal.bg_deep);
        gui_theme::draw_plaque(p, r.right_panel.expand(2.0f));
        // The right panel's own transparent frame adds 7, 7, 4, 4.
        const Rect right_inner = inset(inset(r.right_panel, {5, 5, 4, 4}), {7, 7, 4, 4});
        // Without GPU data the panel gets default readings, so it is called the same way in either
        // case.
        const ModReadings readings = inputs.gpu_data != nullptr ? modulation_readings(*inputs.gpu_data) : ModReadings{};
        in_child("##right_panel", right_inner, [&] {
            if (panels.right_panel) panels.right_panel(context, right_inner, readings);
            else placeholder(context, right_inner, "PAGES");
        });

        // Filled after both side panels, so it covers any part of their expanded plaques that
        // reaches into the centre.
        p.rect_filled(r.centre, 0.0f, pal.bg_deep);
        in_child("##centre_panel", r.centre, [&] {
            if (panels.centre) panels.centre(context, r.centre, false);
            else centre_placeholder(context, r.centre);
        });
    }

    // The corner, in both views, in a window of its own above the panels'
    // child areas so that it gets the pointer.
    const Rect corner{{window.max.x - RESIZE_CORNER, window.max.y - RESIZE_CORNER}, window.max};
    // Position and size apply to the next Begin, so they must be set on each pass before it.
    ImGui::SetNextWindowPos(corner.min);
    ImGui::SetNextWindowSize(corner.size());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // ImGui's default minimum window size could make this window larger than the corner and take
    // pointer input from the panels beneath.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {0.0f, 0.0f});
    ImGui::Begin("##main_layout_corner", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
    // Begin has already read these values. The count must match the three pushes above, or the
    // style leaks into later windows.
    ImGui::PopStyleVar(3);
    const Response grip = interact_rect(context, id_with(make_id("main_layout_window"), "corner"), corner);
    // ImGui marks a missing mouse with a huge negative position, which would otherwise clamp to
    // the minimum window size. With no drag, the caller's value is left untouched.
    if (grip.dragged && ImGui::IsMousePosValid()) requested_size = corner_request(window, ImGui::GetIO().MousePos);
    if (grip.hovered) context.set_cursor(CursorIcon::ResizeNwSe);
    Painter fg = Painter::current(context);
    // Dragging counts as well as hovering, so the grip stays lit when the pointer leaves the
    // corner during a resize.
    const Color32 grip_colour = grip.hovered || grip.dragged ? pal.gold : pal.ink_dim;
    // Three parallel diagonals from the bottom edge to the right edge. With a corner of 16, the
    // first runs from 4 left and 1 up to 1 left and 4 up, measured from the window's bottom right.
    for (const float k : {0.25f, 0.5f, 0.75f}) {
        fg.line_segment({corner.max.x - RESIZE_CORNER * k, corner.max.y - 1.0f},
                        {corner.max.x - 1.0f, corner.max.y - RESIZE_CORNER * k}, {1.0f, grip_colour});
    }
    ImGui::End();
}

}  // namespace gui
