/*
 * Turns pointer, wheel and keyboard input on a parameter row into begin, set and end calls on the
 * setter, then draws the row from the parameter. The slider maps the pointer's position straight
 * to a value, while the box adds up movement or hands over to a text entry. What must survive
 * between passes (open gesture, drag sum, draft text, time of a refusal) lives in the context's
 * memory under ids derived from the widget's id. A drag's gesture is also registered with
 * hold_gesture, so it can be ended if the widget stops being drawn; the release takes it off that
 * list.
 */
#include "gui/widgets/drawer_slider.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/widgets/held_gestures.h"
#include "gui_theme/theme.h"

namespace gui {
namespace {

constexpr float BOX_W = 58.0f;
constexpr float BOX_H = 16.0f;
constexpr char HOVER_TEXT[] = "Drag or scroll to adjust (Ctrl fine, Shift fast) · click to type";

// A complete gesture for a one-off edit, used for typed text and wheel notches. Call it only while
// no drag gesture is open on the parameter, or the begin and end calls would nest.
void gesture(framework::ParamSetter& setter, framework::Param& param, float normalized) {
    setter.begin_set_parameter(param);
    setter.set_parameter_normalized(param, normalized);
    setter.end_set_parameter(param);
}

// Typing mode: a text entry over the box; Escape drops the text, Enter or
// leaving the entry commits it when the parameter reads it.
void typing(Context& context, const Rect& box, ImGuiID id, framework::Param& param, framework::ParamSetter& setter,
            std::string draft) {
    Memory& memory = context.memory();
    const ImGuiID draft_id = id_with(id, "draft");
    const ImGuiID select_id = id_with(id, "select_all");
    const ImGuiID refused_id = id_with(id, "refused");

    // The buffer starts zeroed and at most 127 characters are copied, so the text stays
    // terminated.
    std::array<char, 128> buffer{};
    draft.copy(buffer.data(), buffer.size() - 1);
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(box.min);
    ImGui::SetNextItemWidth(box.width());
    ImGui::PushFont(context.fonts().font({9.0f, PROPORTIONAL}));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, 2.0f});
    ImGui::PushID(static_cast<int>(id));
    const ImGuiID was_active_id = id_with(id, "was_active");
    // The click that opened the entry left this flag. It is used up once: the stale activity
    // record goes, and the focus request applies to the next item submitted, so it has to stand
    // directly before InputText.
    if (memory.get<bool>(select_id).value_or(false)) {
        memory.remove<bool>(select_id);
        memory.remove<bool>(was_active_id);
        ImGui::SetKeyboardFocusHere();
    }
    // The entry selects its whole text when it takes the focus.
    ImGui::InputText("##edit", buffer.data(), buffer.size(), ImGuiInputTextFlags_AutoSelectAll);
    const bool is_active = ImGui::IsItemActive();
    // Focus counts as lost only after the entry was seen active. Without that record, a pass drawn
    // before the focus arrives would commit at once.
    const bool lost_focus = !is_active && memory.get<bool>(was_active_id).value_or(false);
    if (is_active) memory.insert_temp<bool>(was_active_id, true);
    context.request_repaint();
    ImGui::PopID();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(cursor);

    const std::string edited(buffer.data());
    // Tested before the lost focus, because Escape also deactivates the entry and would otherwise
    // commit the text it should drop.
    if (context.key_pressed(Key::Escape)) {
        memory.remove<std::string>(draft_id);
        memory.remove<bool>(was_active_id);
        return;
    }
    if (context.key_pressed(Key::Enter) || lost_focus) {
        memory.remove<std::string>(draft_id);
        memory.remove<bool>(was_active_id);
        if (const std::optional<float> plain = param.parse(framework::text::trim(edited))) {
            gesture(setter, param, param.range().normalize(*plain));
        } else {
            memory.insert_temp<double>(refused_id, context.time());
            // Asks for a pass when the message expires, so that "refused" disappears without
            // further input.
            context.request_repaint_after(VALUE_BOX_REFUSED_S);
        }
        return;
    }
    // The stored draft is what keeps the box in typing mode; the next pass starts from this text.
    memory.insert_temp<std::string>(draft_id, edited);
}

}  // namespace

// For example, 200 gives 128 and is cut to 112, 150 gives 78, and 100 gives 28 and is raised to
// 44.
float drawer_slider_width(float available) { return std::clamp(available - 14.0f - BOX_W, 44.0f, 112.0f); }

Response param_slider(Context& context, framework::Param& param, framework::ParamSetter& setter, float width,
                      bool reset_on_double_click) {
    context.make_current();
    const ImGuiID id = ImGui::GetID(param.name().c_str());
    const float height = BOX_H;
    Response resp = interact(context, id, {width, height});
    // Alt over a slider with routes belongs to the depth overlay.
    if (mod_overlay_claims(context, id)) resp.clicked = resp.double_clicked = resp.drag_started = resp.dragged = false;
    const Rect& r = resp.rect;
    Memory& memory = context.memory();
    // After a double-click the value stays at the default until the release.
    const ImGuiID reset_hold_id = id_with(id, "reset_hold");
    // The gesture opened on press; one opened before an Alt claim still ends.
    const ImGuiID open_id = id_with(id, "gesture_open");
    if (resp.drag_started) {
        setter.begin_set_parameter(param);
        memory.insert_temp<bool>(open_id, true);
    }
    // Read before the release branch removes the flag, so the reset and the release below agree on
    // whether this widget owns a gesture.
    const bool open = memory.get<bool>(open_id).value_or(false);
    if (resp.double_clicked && reset_on_double_click) {
        // A press that already opened a gesture carries the reset inside it; otherwise the reset
        // brings its own begin and end.
        if (!open) setter.begin_set_parameter(param);
        setter.set_parameter_normalized(param, param.default_normalized());
        if (!open) setter.end_set_parameter(param);
        memory.insert_temp<bool>(reset_hold_id, true);
        resp.changed = true;
    } else if (resp.dragged && !memory.get<bool>(reset_hold_id)) {
        const float mx = ImGui::GetIO().MousePos.x;
        // The position is absolute: 25 points into a slider 100 wide gives 0.25. The lower bound
        // on the width avoids a division by zero.
        const float norm = std::clamp((mx - r.min.x) / std::max(r.width(), 1.0f), 0.0f, 1.0f);
        if (norm != param.normalized()) {
            setter.set_parameter_normalized(param, norm);
            resp.changed = true;
        }
    }
    if (resp.drag_stopped) {
        if (open) setter.end_set_parameter(param);
        memory.remove<bool>(open_id);
        memory.remove<bool>(reset_hold_id);
        let_go_gesture(context, id);
    } else if (memory.get<bool>(open_id).value_or(false)) {
        hold_gesture(context, id, param, open_id);
    }

    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(context);
    const float cy = r.center().y;
    const Rect rail{{r.min.x, cy - 2.0f}, {r.max.x, cy + 2.0f}};
    p.rect_filled(rail, 2.0f, pal.bg_widget);
    // The inverse of the drag's mapping, so the grab's centre lies where a press would set the
    // same value.
    const float x = r.min.x + param.normalized() * r.width();
    p.rect_filled({rail.min, {x, rail.max.y}}, 2.0f, resp.hovered || resp.dragged ? pal.gold : pal.bronze);
    p.circle_filled({x, cy}, 5.0f, pal.gold_bright);
    return resp;
}

Response param_value_field(Context& context, framework::Param& param, framework::ParamSetter& setter) {
    context.make_current();
    // The suffix gives the box an id apart from the slider's, which hashes the bare name in the
    // same scope.
    const ImGuiID id = ImGui::GetID((param.name() + "##value").c_str());
    Memory& memory = context.memory();
    const ImGuiID draft_id = id_with(id, "draft");
    const ImGuiID acc_id = id_with(id, "acc");
    const ImGuiID refused_id = id_with(id, "refused");

    if (const std::string* draft = memory.get_temp<std::string>(draft_id)) {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        // Reserves the same space as the normal box, so the row does not shift. The response
        // carries only rectangle and id, hence no click or drag is reported while typing.
        ImGui::ItemSize({BOX_W, BOX_H});
        Response resp;
        resp.rect = Rect::from_min_size(pos, {BOX_W, BOX_H});
        resp.id = id;
        typing(context, resp.rect, id, param, setter, *draft);
        return resp;
    }

    Response resp = interact(context, id, {BOX_W, BOX_H});
    // The box's wheel is its own, not the scrolling column's.
    if (resp.hovered) ImGui::SetItemUsingMouseWheel();
    const Rect& box = resp.rect;
    const auto& pal = gui_theme::palette();
    const bool lit = resp.hovered || resp.dragged;

    if (resp.drag_started) {
        setter.begin_set_parameter(param);
        memory.insert_temp<float>(acc_id, param.normalized());
    }
    bool moved = false;
    if (resp.dragged) {
        const float d = drag_amount();
        float& acc = memory.get_or_insert<float>(acc_id, 0.5f);
        // At factor 1, 25 points of movement add 0.1 and 250 cross the whole range. Clamping the
        // sum itself means a drag past an end responds as soon as it turns back.
        acc = std::clamp(acc + d * 0.004f * modifier_factor(context), 0.0f, 1.0f);
        if (d != 0.0f) moved = true;
        // Only a real movement is sent; a press held still sends no set.
        if (acc != param.normalized()) setter.set_parameter_normalized(param, acc);
    }
    if (resp.drag_stopped) {
        setter.end_set_parameter(param);
        memory.remove<float>(acc_id);
        let_go_gesture(context, id);
    } else if (resp.dragged) {
        hold_gesture(context, id, param, acc_id);
    }
    if (resp.hovered && !resp.dragged) {
        const float s = ImGui::GetIO().MouseWheel * POINTS_PER_WHEEL_STEP;
        // Only the wheel's direction sets the step, not its strength: from 0.5 a notch up gives
        // 0.52, or 0.502 with Ctrl.
        if (std::fabs(s) > 0.2f) {
            const float step = context.modifiers().command ? 0.002f : 0.02f;
            gesture(setter, param, std::clamp(param.normalized() + std::copysign(step, s), 0.0f, 1.0f));
            resp.changed = true;
        }
    }
    // A press and release without motion is a click: offer the value's text.
    if (resp.clicked && !moved && ImGui::GetIO().MouseDragMaxDistanceSqr[0] < 1.0f) {
        // Storing the draft switches the box to typing from the next pass; this one still draws
        // the value.
        memory.insert_temp<std::string>(draft_id, param.text(param.plain(), false));
        memory.insert_temp<bool>(id_with(id, "select_all"), true);
        memory.remove<double>(refused_id);
        context.hold_typing();
    }

    const std::optional<double> refused_at = memory.get<double>(refused_id);
    // A refusal at 10.0 s shows until 12.0 s, after which its record is dropped.
    const bool refused = refused_at && context.time() - *refused_at < VALUE_BOX_REFUSED_S;
    if (refused_at && !refused) memory.remove<double>(refused_id);

    Painter p = Painter::current(context);
    p.rect_filled(box, 3.0f, pal.bg_widget);
    const Color32 outline = refused ? pal.red : lit ? pal.gold.linear_multiply(0.5f) : pal.border;
    p.rect_stroke_inside(box, 3.0f, {1.0f, outline});
    const std::string shown = refused ? std::string("refused") : param.text(param.plain(), true);
    const Color32 ink = refused ? pal.red : lit ? pal.ink : pal.ink_dim;
    const Rect clip = box.shrink(1.0f);
    p.draw_list()->PushClipRect(clip.min, clip.max, true);
    p.text(box.center(), Align2::CENTER_CENTER(), shown, {9.0f, PROPORTIONAL}, ink);
    p.draw_list()->PopClipRect();
    if (lit) context.set_cursor(CursorIcon::ResizeVertical);
    if (!resp.dragged) hover_text(context, resp, HOVER_TEXT);
    return resp;
}

Response drawer_param_slider_r(Context& context, framework::Param& param, framework::ParamSetter& setter) {
    context.make_current();
    // Measured before the slider is submitted, while the box's share of the row is still free. The
    // response returned is the slider's alone.
    const float w = drawer_slider_width(ImGui::GetContentRegionAvail().x);
    Response resp = param_slider(context, param, setter, w, true);
    ImGui::SameLine(0.0f, 14.0f);
    param_value_field(context, param, setter);
    return resp;
}

// Fades whatever colours are current, so nested scopes multiply: 0.35 twice leaves about 0.12.
SeeThroughGrab::SeeThroughGrab() {
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const ImGuiCol c : {ImGuiCol_SliderGrab, ImGuiCol_SliderGrabActive}) {
        // Colours are premultiplied: all four channels fade.
        const ImVec4 grab = style.Colors[c];
        ImGui::PushStyleColor(c, ImVec4{grab.x * 0.35f, grab.y * 0.35f, grab.z * 0.35f, grab.w * 0.35f});
    }
}

// Pops the two colours the constructor pushed; colours pushed inside the scope must be popped
// before it ends.
SeeThroughGrab::~SeeThroughGrab() { ImGui::PopStyleColor(2); }

}  // namespace gui
