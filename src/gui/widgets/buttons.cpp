/*
 * Immediate-mode controls: a call senses the pointer through `interact` or `interact_rect`, paints
 * from that response in the same pass, and hands back the response or the choice made. The
 * selected state belongs to the caller, who passes it in again next pass; what persists here is
 * the animation progress that the context keeps per id. The drawer pair is the exception, since it
 * edits the caller's bit mask in place and calls `save` after a change.
 */
#include "gui/widgets/buttons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/draw.h"
#include "gui/widgets/vector_icons.h"
#include "gui_theme/theme.h"
#include "prefs/prefs.h"

namespace gui {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Hashed on ImGui's current id stack, so the same text gives different ids under different PushID
// scopes and the same id within one scope.
ImGuiID widget_id(std::string_view text) {
    return ImGui::GetID(text.data(), text.data() + text.size());
}

}  // namespace

// The label is also the id: two buttons with equal text need separate id scopes, and a label that
// changes makes a new widget.
Response outline_button(Context& context, std::string_view text, bool active, Color32 accent) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    const Color32 fill = active ? accent : Color32::TRANSPARENT();
    const Color32 outline = active ? accent : pal.border;
    const Color32 ink = active ? gui_theme::DARK_INK : pal.ink_dim;
    const FontId font{10.5f, PROPORTIONAL};
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 text_size = context.fonts().text_size(font, text);
    const ImVec2 size{text_size.x + 2.0f * pad.x, text_size.y + 2.0f * pad.y};
    Response resp = interact(context, widget_id(text), size);
    Painter p = Painter::current(context);
    Color32 shown_fill = fill;
    // Hover lightens an inactive button alone; an active one keeps its accent fill, which the dark
    // ink is chosen for.
    if (resp.hovered && !active) shown_fill = pal.bg_raised;
    p.rect_filled(resp.rect, 4.0f, shown_fill);
    p.rect_stroke(resp.rect, 4.0f, {1.0f, outline});
    p.text(resp.rect.center(), Align2::CENTER_CENTER(), text, font, ink);
    return resp;
}

Response icon_button(Context& context, std::uint8_t icon, const char* hover) {
    context.make_current();
    // The icon number is part of the id, so different icons can share a scope; the same icon twice
    // in one scope would collide.
    Response resp = interact(context, id_with(widget_id("icon_button"), icon), {24.0f, 20.0f});
    const auto& pal = gui_theme::palette();
    const Color32 c = resp.hovered ? pal.gold : pal.ink_dim;
    Painter p = Painter::current(context);
    p.rect_stroke(resp.rect, 4.0f, {1.0f, c.linear_multiply(0.7f)});
    draw_nav_icon(p, resp.rect, icon, c);
    hover_text(context, resp, hover);
    return resp;
}

Response remove_icon_button(Context& context) {
    context.make_current();
    // The id is fixed, so a list that draws one per row must push an id for each row.
    Response resp = interact(context, widget_id("remove_icon_button"), {14.0f, 14.0f});
    const auto& pal = gui_theme::palette();
    const Color32 c = resp.hovered ? pal.red : pal.ink_dim;
    const ImVec2 m = resp.rect.center();
    Painter p = Painter::current(context);
    p.line_segment(m + ImVec2{-3.4f, -3.4f}, m + ImVec2{3.4f, 3.4f}, {1.4f, c});
    p.line_segment(m + ImVec2{-3.4f, 3.4f}, m + ImVec2{3.4f, -3.4f}, {1.4f, c});
    if (resp.hovered) context.set_cursor(CursorIcon::PointingHand);
    hover_text(context, resp, "Remove the connection");
    return resp;
}

Response link_toggle(Context& context, bool linked, Color32 accent) {
    context.make_current();
    Response resp = interact(context, widget_id("link_toggle"), {30.0f, 18.0f});
    const auto& pal = gui_theme::palette();
    const Color32 outline = linked ? accent : pal.border;
    const Color32 chain = linked ? gui_theme::DARK_INK : pal.ink_dim;
    Painter p = Painter::current(context);
    if (linked) p.rect_filled(resp.rect, 4.0f, accent);
    p.rect_stroke(resp.rect, 4.0f, {1.0f, outline});
    const ImVec2 c = resp.rect.center();
    // The rings are 8.4 wide. Linked, their centres lie 5.2 apart and they overlap by 3.2;
    // unlinked, they lie 8.8 apart and a gap of 0.4 shows.
    const float offset = linked ? 2.6f : 4.4f;
    for (const float side : {-1.0f, 1.0f}) {
        // Twelve segments need 13 points: the last repeats the first at a full turn, so the open
        // polyline still closes the ring.
        std::array<ImVec2, 13> ring;
        for (int k = 0; k <= 12; ++k) {
            const float a = 2.0f * PI * static_cast<float>(k) / 12.0f;
            ring[k] = {c.x + side * offset + 4.2f * std::cos(a), c.y + 2.9f * std::sin(a)};
        }
        polyline(p, ring, {1.3f, chain});
    }
    return resp;
}

Response power_button(Context& context, std::string_view id_text, bool on) {
    context.make_current();
    Response resp = interact(context, id_with(widget_id("power_btn"), id_text), {30.0f, 26.0f});
    const ImGuiID anim_id = id_with(make_id("power_btn"), id_text);
    // `t` is 0 for off and 1 for on, and drives both the glow's strength and the symbol's colour.
    const float t = context.animate_bool(anim_id, on, 0.25f);
    const auto& pal = gui_theme::palette();
    const ImVec2 c = resp.rect.center();
    Painter p = Painter::current(context);
    p.circle_filled(c, 11.0f, pal.bg_deep);
    p.circle_stroke(c, 11.0f, {1.0f, resp.hovered ? pal.gold.linear_multiply(0.6f) : pal.border});
    if (t > 0.01f) {
        // Swings between 0.70 and 1.00 about every three seconds.
        const float pulse = 0.85f + 0.15f * static_cast<float>(std::sin(2.1 * context.time()));
        for (int i = 0; i < 3; ++i) {
            // Fully on and before the pulse, the three rings have strengths 0.30, 0.21 and 0.12 at
            // radii 10, 12.2 and 14.4, fading outwards.
            const float k = (0.3f - 0.09f * static_cast<float>(i)) * t * pulse;
            p.circle_stroke(c, 10.0f + 2.2f * static_cast<float>(i), {1.2f, pal.cyan.linear_multiply(k)});
        }
        // Frames only while the glow fades in or out: a settled editor asks
        // for none, and the pulse moves on frames drawn for other reasons.
        if (t < 0.99f) context.request_repaint();
    }
    // Blends one colour channel. The clamp comes before the cast because converting an
    // out-of-range float to an 8-bit integer is undefined.
    const auto mix = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(a) + (static_cast<float>(b) - a) * t, 0.0f, 255.0f));
    };
    const Color32 symbol{mix(pal.bronze.r, pal.cyan.r), mix(pal.bronze.g, pal.cyan.g), mix(pal.bronze.b, pal.cyan.b), 255};
    std::array<ImVec2, 41> arc;
    for (int k = 0; k <= 40; ++k) {
        // Runs from -55 to 235 degrees. Screen y grows downwards, so the 70 degrees left open are
        // centred on the top, where the stem goes.
        const float a = (290.0f * static_cast<float>(k) / 40.0f - 55.0f) * PI / 180.0f;
        arc[k] = c + ImVec2{std::cos(a), std::sin(a)} * 6.0f;
    }
    polyline(p, arc, {1.6f, symbol});
    p.line_segment(c + ImVec2{0.0f, -7.5f}, c + ImVec2{0.0f, -1.0f}, {1.6f, symbol});
    hover_text(context, resp, on ? "Oscillator ON" : "Oscillator OFF");
    return resp;
}

// Progress is eased from the side being left, so the leftward curve is the rightward one mirrored.
// At `a` = 0.5 the result is about 1.09 moving right and -0.09 moving left, both past the target.
float lever_eased(float a, bool moving_right) {
    const auto back_out = [](float x) {
        const float y = x - 1.0f;
        return 1.0f + 2.70158f * y * y * y + 1.70158f * y * y;
    };
    // The ends come back exactly, so a resting thumb sits on its side without rounding error; a
    // NaN also passes straight through.
    if (!(a > 0.0f && a < 1.0f)) return a;
    return moving_right ? back_out(a) : 1.0f - back_out(1.0f - a);
}

// Reports a choice without applying it: the caller has to store the result and pass it back as
// `right_selected`, which is what starts the thumb moving.
std::optional<bool> lever_switch(Context& context, std::string_view id_text, const LeverSide& left,
                                 const LeverSide& right, bool right_selected, bool right_locked) {
    context.make_current();
    const FontId font{9.5f, PROPORTIONAL};
    const float left_w = context.fonts().text_size(font, left.label).x;
    const float right_w = context.fonts().text_size(font, right.label).x;
    // Both halves take the wider label's width, so the thumb fits either side. The 32 covers 18
    // for glyph and gap plus 7 of margin at each end.
    const float w = std::max(left_w, right_w) + 32.0f;
    Response resp = interact(context, id_with(widget_id("lever"), id_text), {2.0f * w + 6.0f, 22.0f});
    const Rect& R = resp.rect;
    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(context);
    p.rect_filled(R, 5.0f, pal.bg_widget.linear_multiply(0.85f));
    p.rect_stroke_inside(R, 5.0f, {1.0f, pal.gold.linear_multiply(0.3f)});

    // The animation is keyed by `id_text`, so levers that are shown together need different texts
    // or they would share one thumb position.
    const float a = context.animate_bool(id_with(make_id("lever"), id_text), right_selected, 0.16f);
    const float e = lever_eased(a, right_selected);
    const Color32 thumb_colour = right_selected ? right.colour : left.colour;
    // With 3 of margin, the thumb rests at 3 from the left edge for `e` = 0, and ends 3 before the
    // right edge for `e` = 1.
    const float x = R.left() + 3.0f + e * w;
    const Rect thumb{{x, R.top() + 3.0f}, {x + w, R.top() + 19.0f}};
    p.rect_filled(thumb, 4.0f, thumb_colour);
    p.draw_list()->AddRectFilled(thumb.min, {thumb.max.x, thumb.min.y + 7.2f},
                                 Color32::from_rgba_premultiplied(90, 90, 90, 26).to_imgui(), 4.0f);
    p.rect_stroke_inside(thumb, 4.0f, {1.0f, thumb_colour.linear_multiply(1.15f)});

    const float yc = R.center().y;
    for (const bool is_right : {false, true}) {
        const LeverSide& side = is_right ? right : left;
        const bool selected = is_right == right_selected;
        Color32 colour = selected ? gui_theme::DARK_INK : pal.ink_dim;
        if (!selected && is_right && right_locked) colour = colour.linear_multiply(0.5f);
        const float xs = R.left() + 3.0f + (is_right ? w : 0.0f);
        const float tw = is_right ? right_w : left_w;
        // Centres glyph and label as one group. With `tw` = 40 and `w` = 72 the group is 58 wide
        // and starts 7 in, which puts the glyph at 14 and the text at 25.
        const float gx = xs + w / 2.0f - (tw + 18.0f) / 2.0f + 7.0f;
        draw_mode_glyph(p, side.glyph, colour, gx, yc);
        p.text({gx + 11.0f, yc}, Align2::LEFT_CENTER(), side.label, font, colour);
        // The padlock and the dimming show while the locked side is unselected; a right side that
        // is already selected looks normal even when locked.
        if (is_right && right_locked && !selected) {
            const float xl = xs + w - 8.0f;
            const Stroke s{0.9f, pal.ink_dim};
            p.rect_stroke({{xl - 2.5f, R.top() + 5.0f}, {xl + 2.5f, R.top() + 9.0f}}, 1.0f, s);
            p.line_segment({xl - 1.6f, R.top() + 5.0f}, {xl - 1.6f, R.top() + 3.6f}, s);
            p.line_segment({xl - 1.6f, R.top() + 3.6f}, {xl + 1.6f, R.top() + 3.6f}, s);
            p.line_segment({xl + 1.6f, R.top() + 3.6f}, {xl + 1.6f, R.top() + 5.0f}, s);
        }
    }
    if (resp.hovered) context.set_cursor(CursorIcon::PointingHand);
    if (!resp.clicked) return std::nullopt;
    // The half that was hit decides, with the exact centre counting as left. A click that carries
    // no position flips to the other side.
    const bool chosen_right = resp.click_pos ? resp.click_pos->x > R.center().x : !right_selected;
    if (chosen_right == right_selected) return std::nullopt;
    // The lock bars moving to the right; going back to the left stays possible.
    if (chosen_right && right_locked) return std::nullopt;
    return chosen_right;
}

void drawer_all_buttons(Context& context, std::uint32_t& drawers_open, std::uint32_t mask,
                        const std::function<void()>& save) {
    context.make_current();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Space for both squares is reserved once; the loop then senses each half by its own rectangle
    // without moving the layout further.
    ImGui::ItemSize({32.0f, 16.0f});
    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(context);
    const ImGuiID base = ImGui::GetID("drawer_all");
    for (const bool expand : {false, true}) {
        // The mask and the direction are both in the id, so pairs for different panels can share a
        // scope.
        const ImGuiID id = id_with(id_with(base, mask), expand ? 1u : 0u);
        const Rect area = Rect::from_min_size({origin.x + (expand ? 16.0f : 0.0f), origin.y}, {16.0f, 16.0f});
        const Response resp = interact_rect(context, id, area);
        hover_text(context, resp, expand ? "Expand every panel" : "Collapse every panel");
        const Color32 c = resp.hovered ? pal.gold_bright : pal.bronze;
        const Rect square = Rect::from_min_size({area.min.x, area.min.y + 2.0f}, {12.0f, 12.0f});
        p.rect_stroke(square, 2.0f, {1.0f, c});
        const ImVec2 m = square.center();
        p.line_segment({m.x - 2.5f, m.y}, {m.x + 2.5f, m.y}, {1.0f, c});
        if (expand) p.line_segment({m.x, m.y - 2.5f}, {m.x, m.y + 2.5f}, {1.0f, c});
        if (!resp.clicked) continue;
        // Bits outside the mask survive. With 0101 open and mask 0110, expanding gives 0111 and
        // collapsing gives 0001.
        const std::uint32_t next = expand ? (drawers_open | mask) : (drawers_open & ~mask);
        if (next != drawers_open) {
            // Must be written before `save` runs, because the callback may read the same variable,
            // as the overload below does through `state.prefs`.
            drawers_open = next;
            save();
        }
    }
}

void drawer_all_buttons(Context& context, GuiState& state, std::uint32_t mask) {
    drawer_all_buttons(context, state.prefs.drawers_open, mask, [&state] { prefs::save(state.prefs); });
}

}  // namespace gui
