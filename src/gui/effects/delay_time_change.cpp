/*
 * Draws a two-position lever, TAPE above CLEAN, with a title over it and the resulting glide or
 * fade time under it, and reports which half was newly clicked. The module reserves its area,
 * computes a layout, reads the clicks and then paints; fitting, layout, click choice and duration
 * are separate functions that draw nothing. The parameter is not written here: the caller acts on
 * the result, so the pass that sees a click still paints the old position. The thumb's position is
 * the one thing kept between passes, in the context's animation memory.
 */
#include "gui/effects/delay_time_change.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/widgets/draw.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {
namespace {

// Below this width nothing is drawn or clickable, though the area is still allocated.
constexpr float MIN_W = 58.0f;
// The painting code has literals derived from this height: centres at 11.5 and 34.5, and a lower
// edge of 21 for the 2-point inset. Change them together.
constexpr float HALF_H = 23.0f;
constexpr float LABEL_SIZE = 9.5f;
constexpr float READOUT_SIZE = 8.5f;
constexpr std::string_view TITLE = "TIME CHANGE";
constexpr char TAPE_HOVER[] =
    "TAPE  \u00b7  changing the time slides the tape head: the echoes bend in pitch until it settles. INERTIA is how "
    "slowly it glides.";
constexpr char CLEAN_HOVER[] =
    "CLEAN  \u00b7  changing the time never bends the pitch: the echoes wait for the time to settle, then crossfade "
    "to it. INERTIA is the crossfade length. Also for tempo changes in SYNC and for a modulated TIME.";

// Text with extra space after every character but the last (the title is ASCII).
float spaced_width(Context& context, FontId font, std::string_view text, float spacing) {
    // Unspaced text is measured whole, just as spaced_text draws it in one call. The empty test
    // also keeps size() - 1 from wrapping round below. For the 11 characters of the title, a
    // spacing of 1.1 adds 10 gaps, or 11 points.
    if (spacing == 0.0f || text.empty()) return context.fonts().text_size(font, text).x;
    float w = 0.0f;
    for (const char& c : text) w += context.fonts().text_size(font, std::string_view(&c, 1)).x;
    return w + spacing * static_cast<float>(text.size() - 1);
}

void spaced_text(Context& context, Painter& p, ImVec2 top_left, FontId font, std::string_view text, float spacing,
                 Color32 colour) {
    if (spacing == 0.0f) {
        p.text(top_left, Align2::LEFT_TOP(), text, font, colour);
        return;
    }
    float x = top_left.x;
    // Each byte is drawn as a string of its own, so a multi-byte UTF-8 character would be split.
    // The advance must stay the same as in spaced_width, or the centred title drifts.
    for (const char& c : text) {
        const std::string_view one(&c, 1);
        p.text({x, top_left.y}, Align2::LEFT_TOP(), one, font, colour);
        x += context.fonts().text_size(font, one).x + spacing;
    }
}

// A smoothstep over the middle 60 % of the icon, rising or falling.
void draw_curve(Painter& p, const Rect& icon, bool rising, Color32 colour) {
    std::array<ImVec2, 13> points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float u = static_cast<float>(i) / 12.0f;
        // The first three and last three points clamp to 0 or 1 and give the curve flat ends.
        // Point 4 has u = 0.333, s = 0.222 and e = 0.126; point 6 lies exactly halfway.
        const float s = std::clamp((u - 0.2f) / 0.6f, 0.0f, 1.0f);
        const float e = s * s * (3.0f - 2.0f * s);
        // Screen y grows downwards, so a rising curve needs 1 - e.
        const float y = rising ? (1.0f - e) : e;
        points[i] = {icon.left() + u * icon.width(), icon.top() + y * icon.height()};
    }
    polyline(p, points, {1.3f, colour});
}

}  // namespace

// Gives up letter spacing first and font size last. If the unspaced text measures 58 and the width
// is 65, spacing 1.1 needs 69 and fails, while 0.5 needs 63 and is taken. The 6.5 fallback is
// returned unmeasured and may still be too wide, which the caller handles when it places the
// title.
TimeChangeTitleFit time_change_title_fit(float width, const std::function<float(float, float)>& measure) {
    for (const float spacing : {1.1f, 0.5f, 0.0f}) {
        if (measure(7.5f, spacing) <= width) return {7.5f, spacing};
    }
    return {6.5f, 0.0f};
}

std::optional<TimeChangeLayout> time_change_layout(const Rect& rect, float label_w_max) {
    const float w = rect.width();
    if (w < MIN_W) return std::nullopt;
    // fmax returns the other argument when one is NaN, so a NaN or negative label width counts as
    // 0.
    const float wmax = std::fmax(label_w_max, 0.0f);
    const float inner = w - 4.0f;
    TimeChangeLayout l;
    // Beside the label, 36 covers the 14-point icon, its 6-point gap and 16 of padding; without
    // icons only the 16 remains. For a label of 30, width 100 leaves 96 inside and takes the wide
    // form at 66, while width 60 leaves 56 and takes the narrow form at 46.
    l.wide = wmax + 36.0f <= inner;
    l.lever_w = l.wide ? wmax + 36.0f : wmax + 16.0f;
    if (l.lever_w > inner) return std::nullopt;
    const float box_w = std::min(inner, l.lever_w + 8.0f);
    l.box_right = rect.right() - 2.0f;
    l.box_left = l.box_right - box_w;
    // Puts the title 39 above the middle of the area, so a rect from 100 to 200 has its title at
    // 111 and its box at 126. In an area less than 78 high the title stays at the top edge and the
    // rest runs on downwards.
    l.title_top = std::max(rect.top(), (rect.top() + rect.bottom()) * 0.5f - 39.0f);
    l.box_top = l.title_top + 15.0f;
    return l;
}

TimeChangeResult time_change_click(bool tape, bool tape_clicked, bool clean_clicked) {
    if (tape_clicked && !tape) return TimeChangeResult::SetTape;
    if (clean_clicked && tape) return TimeChangeResult::SetClean;
    return TimeChangeResult::NoChange;
}

float time_change_duration_ms(bool tape, float inertia) {
    // std::clamp would let NaN through, so NaN is turned into 0 first, which gives the shortest
    // time.
    const float v = std::isnan(inertia) ? 0.0f : std::clamp(inertia, 0.0f, 1.0f);
    // Exponential, so equal knob steps multiply the time equally. TAPE runs from 3 to 1200 ms and
    // CLEAN from 10 to 400 ms; at 0.5 they give 60 and about 63 ms.
    return tape ? 3.0f * std::pow(400.0f, v) : 10.0f * std::pow(40.0f, v);
}

TimeChangeReadout time_change_readout(bool tape, float inertia) {
    const float ms = time_change_duration_ms(tape, inertia);
    char text[32];
    // TAPE at full inertia is 1200 ms and reads "1.2 s"; at half it reads "60 ms".
    if (ms < 1000.0f) std::snprintf(text, sizeof text, "%.0f ms", static_cast<double>(ms));
    else std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return {tape ? "glide" : "fade", text};
}

TimeChangeResult delay_time_change_module(Context& context, bool tape, float width, float height, float inertia) {
    // Several editors share a process, and the ImGui calls below act on whichever context is
    // current.
    context.make_current();
    const Response area = allocate_hover(context, {std::fmax(width, 0.0f), std::fmax(height, 0.0f)});
    const Rect r = area.rect;
    if (r.width() < MIN_W) return TimeChangeResult::NoChange;
    const FontId label_font{LABEL_SIZE, PROPORTIONAL};
    // Both halves use the wider label, so the box keeps its size and the icons line up whichever
    // half is chosen.
    const float wmax = std::fmax(std::fmax(context.fonts().text_size(label_font, "TAPE").x,
                                           context.fonts().text_size(label_font, "CLEAN").x),
                                 0.0f);
    const std::optional<TimeChangeLayout> layout = time_change_layout(r, wmax);
    if (!layout) return TimeChangeResult::NoChange;
    const TimeChangeLayout& l = *layout;
    const float cx = l.centre_x();

    // Both halves are decided before anything is painted.
    const ImGuiID base = ImGui::GetID("delay_time_change");
    const std::array<Rect, 2> halves{
        Rect{{l.box_left, l.box_top}, {l.box_right, l.box_top + HALF_H}},
        Rect{{l.box_left, l.box_top + HALF_H}, {l.box_right, l.box_bottom()}},
    };
    // The two halves need distinct ids derived from one base, or ImGui could not tell their clicks
    // apart.
    const Response tape_half = interact_rect(context, id_with(base, 0), halves[0]);
    hover_text(context, tape_half, TAPE_HOVER);
    const Response clean_half = interact_rect(context, id_with(base, 1), halves[1]);
    hover_text(context, clean_half, CLEAN_HOVER);
    const TimeChangeResult result = time_change_click(tape, tape_half.clicked, clean_half.clicked);

    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(context);

    // Title, letter-spaced while it fits.
    const TimeChangeTitleFit fit = time_change_title_fit(r.width(), [&](float size, float spacing) {
        return spaced_width(context, {size, PROPORTIONAL}, TITLE, spacing);
    });
    const FontId title_font{fit.size, PROPORTIONAL};
    const float title_w = spaced_width(context, title_font, TITLE, fit.spacing);
    // The left limit is applied last, so a title wider than the area starts at the left edge
    // instead of running over the knobs beside it.
    const float title_x = std::max(r.left(), std::min(cx - title_w * 0.5f, r.right() - title_w));
    spaced_text(context, p, {title_x, l.title_top}, title_font, TITLE, fit.spacing, pal.ink_dim);

    // Lever box and thumb.
    const Rect box{{l.box_left, l.box_top}, {l.box_right, l.box_bottom()}};
    p.rect_filled(box, 5.0f, Color32::from_rgba_premultiplied(0, 0, 0, 70));
    p.rect_stroke(box, 5.0f, {1.0f, pal.border});
    // 0 puts the thumb on TAPE and 1 on CLEAN, hence the negation. It slides over 0.14 s, and
    // animate_bool asks for the passes that it needs to finish.
    const float t = context.animate_bool(ImGui::GetID("delay_time_change_pos"), !tape, 0.14f);
    p.rect_filled({{l.box_left + 2.0f, l.box_top + HALF_H * t + 2.0f}, {l.box_right - 2.0f, l.box_top + HALF_H * t + 21.0f}},
                  4.0f, pal.bronze);

    const float x0 = l.group_left(wmax);
    for (int half = 0; half < 2; ++half) {
        const bool is_tape = half == 0;
        // The label colour follows the moving thumb and not the parameter, so dark ink appears
        // only once the thumb is more than halfway onto that half. At exactly 0.5 neither half
        // counts as covered.
        const bool under_thumb = is_tape ? t < 0.5f : t > 0.5f;
        const bool hovered = is_tape ? tape_half.hovered : clean_half.hovered;
        const Rect& h = halves[static_cast<std::size_t>(half)];
        Color32 colour = pal.ink_dim;
        if (under_thumb) {
            colour = gui_theme::DARK_INK;
        } else if (hovered) {
            colour = pal.ink;
            p.rect_filled({{h.left() + 2.0f, h.top() + 2.0f}, {h.right() - 2.0f, h.top() + 21.0f}}, 4.0f,
                          Color32::from_rgba_premultiplied(56, 56, 56, 10));
        }
        const float cy = l.box_top + (is_tape ? 11.5f : 34.5f);
        if (l.wide) {
            const Rect icon{{x0, cy - 4.5f}, {x0 + 14.0f, cy + 4.5f}};
            draw_curve(p, icon, true, colour);
            // TAPE shows one rising curve, the sliding head. CLEAN adds the falling one, and the
            // two cross like a crossfade.
            if (!is_tape) draw_curve(p, icon, false, colour);
        }
        p.text({l.wide ? x0 + 20.0f : x0, cy}, Align2::LEFT_CENTER(), is_tape ? "TAPE" : "CLEAN", label_font, colour);
    }

    // Readout under the lever, and the leader back to the INERTIA knob.
    const TimeChangeReadout readout = time_change_readout(tape, inertia);
    const FontId small{READOUT_SIZE, PROPORTIONAL};
    const ImVec2 word_size = context.fonts().text_size(small, readout.word);
    const ImVec2 value_size = context.fonts().text_size(small, readout.value);
    const float line_w = word_size.x + 4.0f + value_size.x;
    const float line_h = std::max(word_size.y, value_size.y);
    // Shifted 4 right of the lever's centre to leave room for the leader, which starts 5 to the
    // left of the text.
    const ImVec2 at{cx - line_w * 0.5f + 4.0f, l.box_bottom() + 8.0f};
    p.text(at, Align2::LEFT_TOP(), readout.word, small, pal.ink_dim);
    p.text({at.x + word_size.x + 4.0f, at.y}, Align2::LEFT_TOP(), readout.value, small, pal.bronze);
    const float y = at.y + line_h * 0.5f;
    p.line_segment({at.x - 5.0f, y}, {r.left() + 1.0f, y}, {1.0f, pal.bronze.linear_multiply(0.55f)});
    // The dot sits on the area's left edge, the side where the caller has placed INERTIA.
    p.circle_filled({r.left(), y}, 1.6f, pal.bronze.linear_multiply(0.8f));

    return result;
}

}  // namespace gui
