// The plate-only presentation's overlay: the bar at the top left and the
// panels that come out of the edges while the pointer is near them.
#include <algorithm>
#include <numbers>

#include <imgui.h>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"
#include "gui/view/view_panel.h"
#include "gui/view/view_parts.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/vector_icons.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

using framework::Param;

// Leaving out focus-on-appearing matters because the panels come and go as the pointer moves: one
// that pops up must not take focus from whatever has it. NoSavedSettings keeps their positions out
// of ImGui's ini file, since the caller gives them again on each pass.
constexpr ImGuiWindowFlags FLOATING = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoFocusOnAppearing;

// A floating panel anchored at `pivot` of the window, framed like the
// drawers, `width` wide (0: as its contents).
template <class Body>
void floating(const char* id, ImVec2 pos, ImVec2 pivot, float width, ImVec2 margin, bool framed, Body&& body) {
    const auto& pal = gui_theme::palette();
    // ImGuiCond_Always sets the anchor anew on each pass, so the panel follows a resized window
    // and stays aligned to its pivot when its contents change size.
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
    // A height of 0 tells ImGui to fit that axis to the contents, so only the width is fixed.
    if (width > 0.0f) ImGui::SetNextWindowSize({width, 0.0f});
    // Begin reads these styles, so they have to be pushed before it. The three variables and two
    // colours are popped after End with matching counts; adding a push means raising the count
    // there.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, framed ? 1.0f : 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, framed ? pal.bg_panel.to_vec4() : ImVec4{0, 0, 0, 0});
    ImGui::PushStyleColor(ImGuiCol_Border, pal.border.to_vec4());
    ImGuiWindowFlags flags = FLOATING;
    // With AlwaysAutoResize left on, ImGui would fit the width to the contents too and override
    // the one set above.
    if (width > 0.0f) flags &= ~ImGuiWindowFlags_AlwaysAutoResize;
    // Begin may return false, and then the body is skipped, but ImGui wants End called in either
    // case.
    if (ImGui::Begin(id, nullptr, flags)) body();
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
}

void small_label(Context& context, const char* text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    Painter::current(context).text(at, Align2::LEFT_TOP(), text, {8.5f, PROPORTIONAL}, gui_theme::palette().ink_dim);
    // Text drawn through the painter takes no room in ImGui's layout. The Dummy reserves it, as
    // wide as the text and 11 high, so that a following item or SameLine lands in the right place.
    ImGui::Dummy({context.fonts().text_size({8.5f, PROPORTIONAL}, text).x, 11.0f});
}

// The label and a slider over the parameter's normalized value; a change is
// one gesture.
void compact_slider_row(ViewPass& pass, const char* label, Param& param) {
    // The slider edits a local copy, and the parameter is written only through the setter and only
    // on a pass where the value changed. The empty format hides the normalized number, which would
    // mean little to the user.
    small_label(pass.context, label);
    float v = param.normalized();
    // Each row's slider is called "##v", so the label is what keeps their IDs apart. Two rows with
    // the same label in one panel would clash.
    ImGui::PushID(label);
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::SliderFloat("##v", &v, 0.0f, 1.0f, "")) pass.shared.setter.set_with_gesture(param, v);
    ImGui::PopID();
}

// The look panel's sliders are bound to the field and clamp it when drawn.
void compact_look_slider(Context& context, const char* label, float& v, float lo, float hi) {
    small_label(context, label);
    // The clamped value goes back into the field even if nobody touches the slider: a stored
    // thickness of 0.1 becomes 0.3 as soon as the panel is drawn.
    v = std::clamp(v, lo, hi);
    ImGui::PushID(label);
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::SliderFloat("##v", &v, lo, hi, "");
    ImGui::PopID();
}

}  // namespace

// The bar is drawn on every pass; which panels join it is worked out afresh from the pointer's
// position, with no open or closed state kept. The side strips stop 60 above the bottom edge and
// the transport strip starts at 56, so a side panel and the transport never show together. In a
// window 800 high the sides end at y = 740 and the transport begins past 744.
void render_compact_overlay(ViewPass& pass) {
    const auto& pal = gui_theme::palette();
    GuiState& state = pass.state;
    auto& params = pass.shared.params;
    framework::ParamSetter& setter = pass.shared.setter;
    const ImVec2 screen = pass.context.screen_size();

    // 1. The bar.
    floating("##compact_bar", {10.0f, 10.0f}, {0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}, false, [&] {
        // This only clears the flag. The rest of the overlay is still drawn in this pass.
        if (icon_button(pass.context, 7, "Leave compact mode (or press Esc)").clicked) state.plate_only = false;
        // The host may leave this callback empty; then there is no button, and no empty function
        // is called.
        if (pass.shared.toggle_fullscreen) {
            ImGui::SameLine();
            // Painted like the bar's other icon: the fonts draw "\u26F6" as a
            // fallback box.
            const Response full = icon_button(pass.context, 14,
                                              "Full screen (Ctrl+Alt+F) \u2014 the projection mode: just sound and geometry");
            if (full.clicked) pass.shared.toggle_fullscreen();
        }
        // Plate and vessel have a shape parameter each, so changing substance swaps the combo
        // without losing the other's choice. The Lissajous view has no shape to pick.
        if (!state.view_lissajous) {
            ImGui::SameLine(0.0f, 4.0f);
            if (pass.liquid) shape_combo(pass.context, "compact_vessel_shape", params.container_shape, setter);
            else shape_combo(pass.context, "compact_plate_shape", params.plate_shape, setter);
        }
    });
    // 2. Escape is the main layout's: it leaves before this pass draws.

    // 3 to 7.
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui marks an absent mouse with huge negative coordinates. Compared as they are, they would
    // pass the left strip's tests (x < 140 and y above the bottom) and hold the material panel
    // open.
    const std::optional<ImVec2> p =
        ImGui::IsMousePosValid(&io.MousePos) ? std::optional<ImVec2>(io.MousePos) : std::nullopt;
    // The panel is 120 wide and ends 8 from the edge, so it covers the last 8 to 128 units of the
    // 140 strip. The pointer can therefore cross its whole width without closing it.
    if (p && p->x > screen.x - 140.0f && p->y < screen.y - 60.0f) {
        floating("##compact_look", {screen.x - 8.0f, screen.y * 0.5f}, {1.0f, 0.5f}, 120.0f, {10.0f, 8.0f}, true, [&] {
            section_label(pass.context, "LOOK", pal.gold);
            if (state.view_lissajous) {
                params.visual_settings.with_write([&](params::VisualSettings& v) {
                    compact_look_slider(pass.context, "THICKNESS", v.lissajous_thickness, 0.3f, 8.0f);
                    compact_look_slider(pass.context, "GLOW", v.lissajous_glow, 0.0f, 1.0f);
                    compact_look_slider(pass.context, "TRAIL", v.lissajous_persistence, 0.0f, 1.0f);
                });
                // Zoom and roll are fields of GuiState, not of the visual settings, so they are
                // edited after the write access has ended.
                compact_look_slider(pass.context, "ZOOM", state.view_zoom, 0.3f, 8.0f);
                compact_look_slider(pass.context, "Z ROTATION", state.view_roll, -std::numbers::pi_v<float>,
                                    std::numbers::pi_v<float>);
            } else {
                params.visual_settings.with_write([&](params::VisualSettings& v) {
                    compact_look_slider(pass.context, "EXPOSURE", v.exposure, 0.2f, 3.0f);
                    compact_look_slider(pass.context, "PLATE LIGHT", v.plate_brightness, 0.0f, 2.0f);
                    compact_look_slider(pass.context, "SPECULAR", v.specular, 0.0f, 2.0f);
                    compact_look_slider(pass.context, "CAUSTICS", v.caustics, 0.0f, 2.0f);
                });
            }
        });
    }
    if (p && p->y < screen.y - 60.0f && p->x < 140.0f && !state.view_lissajous) {
        floating("##compact_material", {8.0f, screen.y * 0.5f}, {0.0f, 0.5f}, 120.0f, {10.0f, 8.0f}, true, [&] {
            section_label(pass.context, "MATERIA", pal.gold);
            if (pass.liquid) {
                small_label(pass.context, "ENGINE");
                ImGui::SameLine();
                // The number beside each name is the parameter index it selects, not its place on
                // screen; the rig selector below lists index 1 first.
                two_variant_selector(pass.context, params.liquid_engine, setter, {"NATVRA", 0}, {"FIGVRA", 1}, 8.0f,
                                     {nullptr, nullptr});
                compact_slider_row(pass, "DENSITY", params.liquid_density);
                compact_slider_row(pass, "VISCOSITY", params.liquid_viscosity);
                compact_slider_row(pass, "SURFACE", params.liquid_surface_tension);
                compact_slider_row(pass, "REFRACTION", params.liquid_refraction_index);
                compact_slider_row(pass, "DEPTH", params.liquid_depth);
                compact_slider_row(pass, "SIZE", params.size_liquid);
            } else {
                const std::size_t shape = params.plate_shape.index();
                // The rig choice is offered for the circle (0) and the square (1), not for the
                // rectangle, hexagon and triangle. materia_rows makes the same test for the
                // drawer, and the two must agree.
                if (shape != 2 && shape != 3 && shape != 4) {
                    small_label(pass.context, "RIG");
                    ImGui::SameLine();
                    two_variant_selector(pass.context, params.plate_rig, setter, {"EXCITATOR", 1}, {"PERNO", 0}, 8.0f,
                                         {nullptr, nullptr});
                }
                compact_slider_row(pass, "DENSITY", params.membrane_density);
                compact_slider_row(pass, "THICKNESS", params.membrane_thickness);
                compact_slider_row(pass, "TENSION", params.membrane_tension);
                compact_slider_row(pass, "ELASTICITY", params.membrane_elasticity);
                compact_slider_row(pass, "SIZE", params.size_scale);
            }
        });
    }
    if (p && p->y > screen.y - 56.0f) {
        floating("##compact_transport", {screen.x * 0.5f, screen.y - 8.0f}, {0.5f, 1.0f}, 0.0f, {10.0f, 6.0f}, true, [&] {
            Param& substance = params.substance_type;
            if (outline_button(pass.context, "EXIT", false, pal.gold).clicked) state.plate_only = false;
            ImGui::SameLine(0.0f, 8.0f);
            // Taken once, before the buttons, so a click on SAND or LIQUID doesn't change which
            // controls the rest of this row lays out. LISSAJOUS reads the state itself and shows
            // the change at once.
            const bool cymatics = !state.view_lissajous;
            const Response sand = outline_button(pass.context, "SAND", !pass.liquid && cymatics, pal.bronze);
            hover_text(pass.context, sand,
                       "Real plate modes: exact Bessel frequencies, 1:1 physical spatial scale \u2014 no lens.");
            if (sand.clicked) {
                state.view_lissajous = false;
                // The setter takes normalized values, so the plain index, 0 for sand and 1 for
                // liquid, goes through the parameter's own range first.
                setter.set_with_gesture(substance, substance.range().normalize(0.0f));
            }
            ImGui::SameLine();
            const Response liquid = outline_button(pass.context, "LIQUID", pass.liquid && cymatics, pal.bronze);
            hover_text(pass.context, liquid,
                       "Faraday cells at audible frequencies are millimetric. A declared macro lens (log compression "
                       "above ~40 cycles) keeps them visible \u2014 monotonic in frequency, size and depth, but not 1:1 "
                       "scale.");
            if (liquid.clicked) {
                state.view_lissajous = false;
                setter.set_with_gesture(substance, substance.range().normalize(1.0f));
            }
            ImGui::SameLine();
            if (outline_button(pass.context, "LISSAJOUS", state.view_lissajous && !state.view_conus, pal.gold).clicked) {
                // From the plate, or from the view_conus variant, a click leads to the plain
                // Lissajous view. Only a click while that view is already showing goes back to the
                // plate.
                if (!state.view_lissajous || state.view_conus) {
                    state.view_lissajous = true;
                    state.view_conus = false;
                } else {
                    state.view_lissajous = false;
                }
            }
            ImGui::SameLine(0.0f, 8.0f);
            if (!pass.liquid && cymatics) {
                if (icon_button(pass.context, 8, "Scatter fresh sand on the plate").clicked) pass.view.scatter_requested = true;
                ImGui::SameLine();
            }
            if (outline_button(pass.context, "SNAPSHOT", state.photo_requested, pal.gold).clicked) request_photo(state);
            ImGui::SameLine();
            // Asked once so that the label and the lit state agree within the pass.
            // toggle_recording asks again for itself when it picks start or stop.
            const bool recording = pass.shared.captures.recording_since(state).has_value();
            if (outline_button(pass.context, recording ? "STOP" : "REC", recording, pal.red).clicked) toggle_recording(pass);
        });
    } else {
        // Outside the bottom strip, or with no valid pointer, a faint handle marks where the
        // transport comes out. It goes on the foreground layer, so the windows don't cover it.
        Painter fg = Painter::foreground(pass.context);
        fg.rect_filled(Rect::from_center_size({screen.x * 0.5f, screen.y - 5.0f}, {72.0f, 3.0f}), 2.0f,
                       pal.gold.gamma_multiply(0.3f));
    }
}

}  // namespace gui
