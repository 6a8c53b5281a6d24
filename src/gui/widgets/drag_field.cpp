/*
 * Works in two modes, chosen each pass by whether an entry text for this id is in the context's
 * memory. Without one the field senses drags and paints the number; a click that did not move
 * stores the text, and from the next pass the field is an ImGui text input until it is confirmed,
 * left or cancelled. Both modes write to the caller's `value` and report through the same
 * response.
 */
#include "gui/widgets/drag_field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

struct DragState {
    // Holds the unrounded value, so slow integer drags add up: at 0.1 per step from 3, the field
    // moves to 4 once the sum rounds up, where rounding each step would stay at 3.
    float acc = 0.0f;
    bool moved = false;
};

using EntryText = std::array<char, 32>;

}  // namespace

std::optional<float> parse_typed(std::string_view text, float min, float max) {
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v)) return std::nullopt;
    while (*end == ' ') ++end;
    // Only spaces may follow the number: "12 " is read as 12, "12a" is refused.
    if (*end != '\0') return std::nullopt;
    return std::clamp(static_cast<float>(v), min, max);
}

Response drag_field(Context& context, std::string_view id_text, float& value, const DragFieldSettings& settings) {
    context.make_current();
    const ImGuiID id = ImGui::GetID(id_text.data(), id_text.data() + id_text.size());
    const ImGuiID entry_id = id_with(id, "entry");
    Memory& memory = context.memory();
    const auto& pal = gui_theme::palette();
    const FontId font{9.0f, PROPORTIONAL};

    if (EntryText* entry = memory.get_temp<EntryText>(entry_id)) {
        // The typed entry: Return (or leaving the field) stores, Escape drops.
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        Response r;
        r.id = id;
        r.rect = Rect::from_min_size(pos, settings.size);
        ImGui::PushFont(context.fonts().font(font));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {3.0f, 1.0f});
        ImGui::SetNextItemWidth(settings.size.x);
        // The input's label is the same for every field, so the field's id has to tell them apart.
        ImGui::PushID(static_cast<int>(id));
        // A one-shot flag: focus is requested in the entry's first pass and must come before
        // InputText, since it applies to the next widget.
        if (memory.get<bool>(id_with(id, "focus")).value_or(false)) {
            memory.remove<bool>(id_with(id, "focus"));
            ImGui::SetKeyboardFocusHere();
        }
        const bool enter = ImGui::InputText("##entry", entry->data(), entry->size(),
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        const bool left = ImGui::IsItemDeactivated();
        ImGui::PopID();
        ImGui::PopStyleVar();
        ImGui::PopFont();
        const bool escape = context.key_pressed(Key::Escape);
        // Escape also deactivates the input, so it is tested to keep that from storing. Unreadable
        // text leaves `value` as it was.
        if (enter || (left && !escape)) {
            if (auto v = parse_typed(entry->data(), settings.min, settings.max)) {
                const float shown = settings.integer ? std::round(*v) : *v;
                r.changed = !(shown == value);
                value = shown;
            }
        }
        if (enter || left || escape) {
            memory.remove<EntryText>(entry_id);
            r.drag_stopped = true;
        } else {
            r.dragged = true;
        }
        return r;
    }

    Response r = interact(context, id, settings.size);
    // `drag_stopped` is left alone, so a drag already begun still has its state removed below.
    if (mod_overlay_claims(context, id)) r.clicked = r.double_clicked = r.drag_started = r.dragged = false;
    const ImGuiID drag_id = id_with(id, "drag");
    if (r.drag_started) memory.insert_temp<DragState>(drag_id, {value, false});
    if (r.dragged) {
        DragState& d = memory.get_or_insert<DragState>(drag_id, {value, false});
        const float amount = drag_amount();
        if (amount != 0.0f) {
            d.moved = true;
            // Clamping the sum itself means a drag past the limit responds at once when it turns
            // back.
            d.acc = std::clamp(d.acc + amount * settings.speed * modifier_factor(context), settings.min, settings.max);
            const float next = settings.integer ? std::round(d.acc) : d.acc;
            if (!(next == value)) {
                value = next;
                r.changed = true;
            }
        }
    }
    // Must run before the drag state is removed below, or a drag that ended in a click would open
    // the entry.
    if (r.clicked && !memory.get<DragState>(drag_id).value_or(DragState{}).moved) {
        EntryText text{};
        std::snprintf(text.data(), text.size(), "%.*f", static_cast<int>(settings.decimals), static_cast<double>(value));
        memory.insert_temp<EntryText>(entry_id, text);
        memory.insert_temp<bool>(id_with(id, "focus"), true);
        context.hold_typing();
    }
    if (r.drag_stopped) memory.remove<DragState>(drag_id);
    if (r.hovered) context.set_cursor(CursorIcon::ResizeHorizontal);

    Painter p = Painter::current(context);
    p.rect_filled(r.rect, 3.0f, r.hovered || r.dragged ? pal.bg_raised : pal.bg_widget);
    p.rect_stroke_inside(r.rect, 3.0f, {1.0f, r.dragged ? pal.gold.linear_multiply(0.6f) : pal.border});
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(settings.decimals), static_cast<double>(value));
    p.text(r.rect.center(), Align2::CENTER_CENTER(), text, font, pal.ink);
    return r;
}

}  // namespace gui
