/*
 * Carries edits from an oscillator's widgets to the edit state and, where there is one, to the
 * matching host parameter. The knob and drag field wrappers let the widget change a local copy,
 * then hand the result to send_control. Whether a host gesture is open is kept in the context's
 * memory under IDs derived from the control, so it outlives the frame. For that reason
 * send_control has to run in every frame a control is drawn, moved or not: the release is noticed
 * there.
 */
#include "gui/oscillators/osc_controls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/widgets/knob.h"
#include "gui_theme/theme.h"
#include "prefs/prefs.h"

namespace gui {

void send_control(OscCtx& x, const Response& control, const OscParam& change, bool moved) {
    Memory& memory = x.context.memory();
    const ImGuiID open_id = id_with(control.id, "osc_gesture");
    // A META edit goes to the selected key's overrides, so it yields no host write. Outside META
    // the result can still be empty, and then just the edit path runs.
    const std::optional<OscHostWrite> host =
        x.meta_edit() ? std::nullopt : osc_host_write(x.params.osc[x.osc], change);
    const bool open = memory.get<bool>(open_id).value_or(false);
    if (moved) {
        x.state.modify(x.osc, change, x.ring, x.fixed_mode, x.meta_mode);
        if (host) {
            // The gesture opens with the first move of a press and closes
            // with its release, so a long drag is one gesture.
            if (!open) x.setter.begin_set_parameter(*host->param);
            x.setter.set_parameter_normalized(*host->param, host->normalized);
            // A change made without a drag opens, writes and closes its gesture in this one frame.
            // If a gesture is already open, the block at the end closes it instead.
            if (control.dragged) {
                memory.insert_temp<bool>(open_id, true);
                // The parameter is remembered because `host` may be empty by the time of release,
                // for example when META editing was switched on during the drag.
                memory.insert_temp<framework::Param*>(id_with(control.id, "osc_gesture_param"), host->param);
            } else if (!open) {
                x.setter.end_set_parameter(*host->param);
            }
        }
    }
    // Stands outside the `moved` branch because the frame of the release often has no change of
    // its own. Both entries are removed so that the next press begins a new gesture.
    if (memory.get<bool>(open_id).value_or(false) && !control.dragged) {
        if (auto p = memory.get<framework::Param*>(id_with(control.id, "osc_gesture_param"))) {
            x.setter.end_set_parameter(**p);
        }
        memory.remove<bool>(open_id);
        memory.remove<framework::Param*>(id_with(control.id, "osc_gesture_param"));
    }
}

Response osc_knob(OscCtx& x, std::string_view label, float current, float min, float max, float default_value,
                  Color32 accent, std::optional<unsigned> decimals, const std::function<OscParam(float)>& make) {
    float value = current;
    Response r = knob_widget_dr(x.context, label, value, min, max, default_value, 16.0f, accent, true, false,
                                decimals);
    // `make` runs in each frame, even without a change, so it should be cheap and free of side
    // effects. A widget that reports a change but returns the old value sends nothing.
    send_control(x, r, make(value), r.changed && !(value == current));
    return r;
}

Response osc_drag_field(OscCtx& x, std::string_view id_text, float current, const DragFieldSettings& settings,
                        const std::function<OscParam(float)>& make) {
    float value = current;
    Response r = drag_field(x.context, id_text, value, settings);
    send_control(x, r, make(value), r.changed && !(value == current));
    return r;
}

bool small_button(Context& context, std::string_view label, float size, ImVec2 min_size, bool enabled) {
    context.make_current();
    ImGui::PushFont(context.fonts().font({size, PROPORTIONAL}));
    if (!enabled) ImGui::BeginDisabled();
    const std::string text(label);
    // The last argument leaves out text after "##", so the width fits the visible label.
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 button{std::max(min_size.x, text_size.x + 2.0f * pad.x), std::max(min_size.y, text_size.y + 2.0f * pad.y)};
    const bool clicked = ImGui::Button(text.c_str(), button);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopFont();
    return clicked && enabled;
}

void equal_columns(std::size_t n, const std::function<void(std::size_t)>& draw) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 200 px available, a spacing of 8 and three columns, each is (200 - 16) / 3 = 61.3 px
    // wide. The floor of 1 keeps the width positive in a very narrow panel.
    const float w = std::max((avail - spacing * static_cast<float>(n - 1)) / static_cast<float>(n), 1.0f);
    float bottom = start.y;
    for (std::size_t i = 0; i < n; ++i) {
        ImGui::SetCursorScreenPos({start.x + static_cast<float>(i) * (w + spacing), start.y});
        {
            ColumnScope column(start.x + static_cast<float>(i) * (w + spacing), w);
            draw(i);
        }
        // The height is taken from the last item ImGui recorded once the column scope has closed.
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImGui::SetCursorScreenPos({start.x, bottom + ImGui::GetStyle().ItemSpacing.y});
}

}  // namespace gui
