/*
 * Draws labelled parameter rows by handing `physical_param_row` a lambda that draws the control.
 * Sliders and combos pass the parameter and setter on to their widgets. `division_field` instead
 * runs the host gesture itself, and keeps a flag in the context's memory from frame to frame while
 * that gesture is open.
 */
#include "gui/modulation/param_row.h"

#include <cmath>
#include <string>

#include <imgui.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/modulation/drop_target.h"
#include "gui/options/options.h"
#include "gui/painter.h"
#include "gui/widgets/drawer_slider.h"
#include "gui/widgets/held_gestures.h"
#include "gui/widgets/labels.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

// A text laid out as an item, vertically centred on the 16-point row.
void row_text(Context& context, std::string_view text, float size) {
    const FontId font{size, PROPORTIONAL};
    // Read before `Dummy`, which reserves the space and moves the cursor on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = context.fonts().text_size(font, text).x;
    ImGui::Dummy({w, 16.0f});
    Painter::current(context).text({at.x, at.y + 8.0f}, Align2::LEFT_CENTER(), text, font,
                                   gui_theme::palette().ink_dim);
}

}  // namespace

Response param_row_slider(Context& context, std::string_view label, framework::Param& param,
                          framework::ParamSetter& setter) {
    // Filled inside the lambda through the reference capture, so that the slider's response, not
    // the row's, reaches the caller.
    Response r;
    physical_param_row(context, label, [&] { r = drawer_param_slider_r(context, param, setter); });
    return r;
}

Response param_row_slider(Context& context, std::string_view label, framework::Param& param,
                          framework::ParamSetter& setter, const RowDest& dest) {
    Response r;
    physical_param_row(context, label, [&] {
        r = drawer_param_slider_r(context, param, setter);
        // The drop target is built on the slider's response, so it has to come after the slider in
        // the same lambda.
        mod_drop_target(context, r, dest.dest, ModArcStyle::slider(param.normalized()), dest.state, dest.ring);
    });
    return r;
}

bool division_field(Context& context, std::string_view id_text, framework::Param& param,
                    framework::ParamSetter& setter) {
    float value = param.plain();
    const Response r = drag_field(context, id_text, value, DIVISION_FIELD);
    // One gesture per drag: begun at the first whole step, ended on release.
    Memory& memory = context.memory();
    // Derived from the field's own id, so the numerator and denominator fields each keep a
    // separate flag.
    const ImGuiID open_id = id_with(r.id, "gesture_open");
    bool open = memory.get<bool>(open_id).value_or(false);
    const float whole = std::round(value);
    bool wrote = false;
    // Compares whole numbers. With the parameter at 4, a field value of 4.3 rounds to 4 and writes
    // nothing, while 4.6 rounds to 5 and writes the normalised value of 5.
    if (r.changed && whole != std::round(param.plain())) {
        if (!open) setter.begin_set_parameter(param);
        open = true;
        setter.set_parameter_normalized(param, param.range().normalize(whole));
        wrote = true;
    }
    // Also true in the same frame when a value changes without a drag: begin, set and end then all
    // happen in this one call.
    if (open && !r.dragged) {
        setter.end_set_parameter(param);
        open = false;
    }
    if (open) {
        memory.insert_temp<bool>(open_id, true);
        // The hold is given the flag's id along with the parameter. Once the gesture is closed,
        // flag and hold are dropped together, so neither outlives the other.
        hold_gesture(context, r.id, param, open_id);
    } else {
        memory.remove<bool>(open_id);
        let_go_gesture(context, r.id);
    }
    return wrote;
}

void delay_division_row(Context& context, std::string_view label, framework::Param& den, framework::Param& note,
                        framework::ParamSetter& setter) {
    physical_param_row(context, label, [&] {
        row_text(context, "1 /", 10.0f);
        ImGui::SameLine();
        division_field(context, "delay_den", den, setter);
        ImGui::SameLine();
        enum_param_combo(context, "delay_note", note, setter);
    });
}

void lfo_division_row(Context& context, std::string_view label, framework::Param& num, framework::Param& den,
                      framework::ParamSetter& setter) {
    physical_param_row(context, label, [&] {
        // Tighter than the kit's spacing, so the row fits the drawer's width.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, ImGui::GetStyle().ItemSpacing.y});
        division_field(context, "##lfo_num", num, setter);
        ImGui::SameLine();
        row_text(context, "/", 10.0f);
        ImGui::SameLine();
        division_field(context, "##lfo_den", den, setter);
        ImGui::SameLine();
        row_text(context, "of a bar", 8.5f);
        ImGui::PopStyleVar();
    });
}

void lfo_note_row(Context& context, std::string_view label, framework::Param& note, framework::ParamSetter& setter,
                  std::size_t lfo) {
    // `lfo` counts from 1 here, while `lfo_source_body` counts from 0 and passes `lfo + 1`; its
    // index 0 gives "lfo1_note".
    physical_param_row(context, label,
                       [&] { enum_param_combo(context, "lfo" + std::to_string(lfo) + "_note", note, setter); });
}

}  // namespace gui
