#include "gui/widgets/knob.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/param.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/brand_textures.h"
#include "gui/widgets/draw.h"
#include "gui_theme/theme.h"

namespace gui {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr int TRACK_POINTS = 41;
constexpr float READOUT_H = 15.0f;

float track_angle(float frac) { return 0.7f * PI + frac * 1.6f * PI; }
// The marker's own scale: 135° at the minimum clockwise to 45° at the maximum.
float marker_angle(float frac) { return (270.0f * std::clamp(frac, 0.0f, 1.0f) - 225.0f) * PI / 180.0f; }
ImVec2 unit(float a) { return {std::cos(a), std::sin(a)}; }

void draw_body(Context& context, Painter& p, ImVec2 c, float r, float t, Color32 accent_shown, bool active,
               bool master_bay_look) {
    Memory& memory = context.memory();
    const auto tex = memory.get<TextureId>(make_id(master_bay_look ? "knob_strip_tex_mb" : "knob_strip_tex"));
    const auto layout =
        memory.get<StripLayout>(make_id(master_bay_look ? "knob_strip_layout_mb" : "knob_strip_layout"));
    const auto& pal = gui_theme::palette();
    if (tex && layout) {
        const std::size_t frames = std::max<std::size_t>(layout->frames, 1);
        const auto index = static_cast<std::size_t>(std::round(t * static_cast<float>(frames - 1)));
        const float a = static_cast<float>(index) / static_cast<float>(frames);
        const float b = static_cast<float>(index + 1) / static_cast<float>(frames);
        const Rect uv = layout->horizontal ? Rect{{a, 0.0f}, {b, 1.0f}} : Rect{{0.0f, a}, {1.0f, b}};
        p.image(*tex, Rect::from_center_size(c, {2.375f * r, 2.375f * r}), uv, Color32::WHITE());
        if (active) p.circle_stroke(c, r + 2.5f, {1.0f, accent_shown.linear_multiply(0.8f)});
        return;
    }
    p.circle_filled(c, r, pal.bg_widget);
    p.circle_stroke(c, r, {1.0f, pal.border});
    std::array<ImVec2, TRACK_POINTS> track;
    for (int i = 0; i < TRACK_POINTS; ++i)
        track[i] = c + unit(track_angle(static_cast<float>(i) / 40.0f)) * (r - 3.0f);
    polyline(p, track, {3.0f, pal.border});
    const int n = static_cast<int>(t * 40.0f);
    if (n >= 2) polyline(p, std::span<const ImVec2>(track.data(), static_cast<std::size_t>(n) + 1), {3.0f, accent_shown});
    const ImVec2 u = unit(track_angle(t));
    p.line_segment(c + u * (0.4f * r), c + u * (r - 2.0f), {2.0f, pal.ink});
}

void draw_default_marker(Painter& p, ImVec2 c, float r, float t_value, float t_default) {
    const auto& pal = gui_theme::palette();
    const float a_v = marker_angle(t_value);
    const float a_d = marker_angle(t_default);
    const ImVec2 u_d = unit(a_d);
    p.line_segment(c + u_d * (r + 1.5f), c + u_d * (r + 4.0f), {1.0f, pal.bronze.linear_multiply(0.55f)});
    if (std::fabs(a_v - a_d) <= 0.02f) return;
    const float lo = std::min(a_v, a_d);
    const float hi = std::max(a_v, a_d);
    const int m = std::clamp(static_cast<int>(std::ceil((hi - lo) / 0.12f)), 2, 48);
    std::array<ImVec2, 49> pts;
    for (int k = 0; k <= m; ++k) pts[k] = c + unit(lo + (hi - lo) * static_cast<float>(k) / static_cast<float>(m)) * (r + 3.0f);
    polyline(p, std::span<const ImVec2>(pts.data(), static_cast<std::size_t>(m) + 1),
             {1.6f, pal.gold_bright.linear_multiply(0.75f)});
}

struct ReadoutResult {
    bool changed = false;
    bool activated = false;
    bool active = false;
    bool deactivated = false;
    bool hovered = false;
};

// The readout: a numeric drag field (Ctrl-click or double-click to type)
// over the bottom 15 points of the knob's rectangle. Its id is made from the
// knob's, so knobs drawn side by side in one scope keep their fields apart.
// Without `takes_input` its text is drawn over an item that does nothing:
// the field, left unsubmitted, loses a press it held, so its drag ends too.
ReadoutResult readout(Context& context, ImGuiID knob_id, const Rect& r, float& value, float min, float max,
                      unsigned decimals, bool takes_input) {
    const std::string text = framework::text::fixed(value, static_cast<int>(decimals));
    const std::size_t len = text.size();
    Rect box{{r.min.x, r.max.y - READOUT_H}, r.max};
    if (len >= 9) box = {{box.min.x - 3.0f, box.min.y}, {box.max.x + 3.0f, box.max.y}};
    const float speed = std::max((max - min) / 300.0f, 0.001f);
    const std::string format = "%." + std::to_string(decimals) + "f";
    const FontId font{len >= 7 ? 9.0f : 10.5f, PROPORTIONAL};
    ImGui::PushFont(context.fonts().font(font));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, 1.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(box.min);
    ImGui::SetNextItemWidth(box.width());
    ImGui::PushOverrideID(knob_id);
    ImGui::PushID("readout");
    ReadoutResult out;
    if (takes_input) {
        out.changed = ImGui::DragFloat("##v", &value, speed, min, max, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
        out.activated = ImGui::IsItemActivated();
        out.active = ImGui::IsItemActive();
        out.deactivated = ImGui::IsItemDeactivated();
        out.hovered = ImGui::IsItemHovered();
        // The wheel over the readout turns the knob, not the column under it.
        if (out.hovered) ImGui::SetItemUsingMouseWheel();
    } else {
        // An inert item in its place, so a press there is no press on the
        // window itself and the overlay above sees it as on the dial.
        const ImRect bb(box.min, box.max);
        const ImGuiID inert = ImGui::GetID("##claimed");
        if (ImGui::ItemAdd(bb, inert)) {
            bool hovered = false;
            bool held = false;
            ImGui::ButtonBehavior(bb, inert, &hovered, &held);
        }
        ImGui::RenderTextClipped(box.min, box.max, text.c_str(), text.c_str() + text.size(), nullptr, {0.5f, 0.5f});
    }
    ImGui::PopID();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(cursor);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    return out;
}

}  // namespace

unsigned knob_decimals(float span, std::optional<unsigned> decimals) {
    if (decimals) return *decimals;
    if (span <= 2.0f) return 2;
    if (span <= 50.0f) return 1;
    return 0;
}

Response knob_widget_dr(Context& context, std::string_view label, float& value, float min, float max,
                        float default_value, float r, Color32 accent, bool resettable, bool master_bay_look,
                        std::optional<unsigned> decimals) {
    context.make_current();
    const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    const ImVec2 size{2.0f * r + 12.0f, 2.0f * r + 30.0f};
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(size);
    const Rect R = Rect::from_min_size(origin, size);
    // ImGui gives overlapping items to the first one, so the knob senses all
    // but the readout's strip, which its field takes.
    Response resp = interact_rect(context, id, {R.min, {R.max.x, R.max.y - READOUT_H}});
    resp.rect = R;
    // The wheel over the dial is the knob's, not the scrolling column's.
    if (resp.hovered) ImGui::SetItemUsingMouseWheel();
    // The Alt overlay of a routed knob takes the whole control, readout too.
    const bool claimed = mod_overlay_claims(context, id);
    if (claimed) {
        // A gesture already open still ends on release.
        resp.clicked = resp.double_clicked = resp.drag_started = resp.dragged = false;
    }
    const ImVec2 c{R.center().x, R.top() + r + 1.0f};
    const float span = max - min;

    Memory& memory = context.memory();
    const ImGuiID acc_id = id_with(id, "knob_acc");
    if (resp.double_clicked && resettable && std::fabs(value - default_value) > FLT_EPSILON) {
        value = std::clamp(default_value, min, max);
        resp.changed = true;
    }
    if (resp.drag_started) memory.insert_temp<float>(acc_id, value);
    if (resp.dragged && !context.modifiers().alt) {
        const float d = drag_amount();
        const float step = span / 200.0f * modifier_factor(context);
        float& acc = memory.get_or_insert<float>(acc_id, value);
        acc = std::clamp(acc + d * step, min, max);
        value = acc;
        resp.changed = true;
    }
    if (resp.drag_stopped) memory.remove<float>(acc_id);
    if (resp.hovered) context.set_cursor(CursorIcon::ResizeVertical);

    const bool active = resp.hovered || resp.dragged;
    const Color32 shown = active ? accent.linear_multiply(1.3f) : accent;
    const float t = std::clamp((value - min) / span, 0.0f, 1.0f);
    Painter p = Painter::current(context);
    draw_body(context, p, c, r, t, shown, active, master_bay_look);
    if (resettable) draw_default_marker(p, c, r, t, (default_value - min) / span);

    const auto& pal = gui_theme::palette();
    const FontId label_font{std::clamp(0.53f * r, 6.5f, 8.5f), PROPORTIONAL};
    p.text({R.center().x, R.top() + 2.0f * r + 13.0f}, {0.5f, 1.0f}, label, label_font,
           resp.hovered ? pal.ink : pal.ink_dim);

    // A drag or an entry in the readout counts as a press on the knob, so
    // the wrappers keep one gesture for it too.
    const ReadoutResult field = readout(context, id, R, value, min, max, knob_decimals(span, decimals), !claimed);
    if (field.changed) resp.changed = true;
    // A notch moves a fiftieth of the range, Ctrl a tenth of that.
    const float wheel = ImGui::GetIO().MouseWheel * POINTS_PER_WHEEL_STEP;
    if ((resp.hovered || field.hovered) && !resp.dragged && !field.active && !claimed && std::fabs(wheel) > 0.2f) {
        const float step = span * (context.modifiers().command ? 0.002f : 0.02f);
        value = std::clamp(value + std::copysign(step, wheel), min, max);
        resp.changed = true;
    }
    resp.drag_started = resp.drag_started || field.activated;
    resp.dragged = resp.dragged || field.active;
    resp.drag_stopped = resp.drag_stopped || field.deactivated;
    return resp;
}

namespace {

// One gesture per press: the gesture opened on press stays open (kept in
// memory under the knob's id) until the release.
void send(Context& context, const Response& resp, framework::Param& param, framework::ParamSetter& setter,
          float normalized) {
    Memory& memory = context.memory();
    const ImGuiID open_id = id_with(resp.id, "gesture_open");
    if (resp.drag_started && !memory.get<bool>(open_id)) {
        setter.begin_set_parameter(param);
        memory.insert_temp<bool>(open_id, true);
    }
    const bool open = memory.get<bool>(open_id).value_or(false);
    if (resp.changed && normalized != param.normalized()) {
        if (!open) setter.begin_set_parameter(param);
        setter.set_parameter_normalized(param, normalized);
        if (!open) setter.end_set_parameter(param);
    }
    if (open && !resp.dragged) {
        setter.end_set_parameter(param);
        memory.remove<bool>(open_id);
    }
}

}  // namespace

Response param_knob(Context& context, std::string_view label, framework::Param& param, float min, float max,
                    framework::ParamSetter& setter, Color32 accent) {
    // Host modulation is not stored in the parameter here, so the shown value
    // and the edited base value are the same plain value.
    float value = param.plain();
    Response resp = knob_widget_dr(context, label, value, min, max, param.default_plain(), 16.0f, accent, true,
                                   false, std::nullopt);
    send(context, resp, param, setter, param.range().normalize(value));
    return resp;
}

Response param_knob_norm(Context& context, std::string_view label, framework::Param& param,
                         framework::ParamSetter& setter, Color32 accent) {
    float value = param.normalized();
    Response resp = knob_widget_dr(context, label, value, 0.0f, 1.0f, param.default_normalized(), 12.5f, accent,
                                   true, true, std::nullopt);
    send(context, resp, param, setter, value);
    return resp;
}

}  // namespace gui
