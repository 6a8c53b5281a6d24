/*
 * Each call draws and plays one frame of a 128-key strip in a child window that scrolls sideways.
 * The pointer is turned into a key number, and the notes to send come from comparing the key under
 * a held button with the keys_struck flags left by earlier frames. Notes leave through a ring that
 * may refuse them, so a refused release stays in note_off_owed until strip_upkeep gets it through.
 * Painting runs back to front: band, marks, keys, read-out, veil. Keys are painted before the
 * notes are worked out, so a new press colours its key on the next frame at the earliest.
 */
#include "gui/keyboard/key_strip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/codex/link_graph.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/draw.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

using Msg = audio::state::MetaTuningMessage;

// The swing of each strand in points, and its wave number in radians per point. With the band's
// middle 10 points below the top, the strands stay between 4.4 and 15.6, inside the 22 points
// above the keys. One full wave is 2 pi / 0.055, about 114 points.
constexpr float BAND_AMP = 5.6f;
constexpr float BAND_K = 0.055f;

// Moves each channel, alpha included, by the fraction t from c to d: 100 toward 200 at 0.5 gives
// 150. The clamp keeps the value in range for the 8-bit cast, which drops the fraction.
Color32 mix_toward(Color32 c, Color32 d, float t) {
    const auto m = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(a) + (static_cast<float>(b) - a) * t, 0.0f, 255.0f));
    };
    return {m(c.r, d.r), m(c.g, d.g), m(c.b, d.b), m(c.a, d.a)};
}

// Colour and alpha shrink by the same factor, so the result fades as a whole.
Color32 scaled(Color32 c, float f) {
    const auto s = [f](std::uint8_t a) { return static_cast<std::uint8_t>(std::clamp(a * f, 0.0f, 255.0f)); };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// Both flags are cleared whether or not the push succeeds, so strip_transitions will not report
// this release a second time. After a refusal, note_off_owed is what carries it on to
// strip_upkeep.
void send_note_off(GuiState& state, audio::state::MetaTuningQueue& ring, std::uint8_t k) {
    state.keys_struck[k] = false;
    state.keys_down[k] = false;
    if (!ring.push(Msg{Msg::PreviewNote{k, false, 0.0f}})) state.note_off_owed[k] = true;
}

}  // namespace

// From 1664 points up, the keys exactly fill the width. Below that the floor holds: a strip of
// 1000 points still gets keys of 13, 1664 in all, and has to scroll.
float strip_key_width(float w) { return std::max(w / 128.0f, 13.0f); }

// Lower on the key is louder: with h = 100, a press 50 points down gives 0.05 + 0.95 * 0.5 =
// 0.525. The 0.05 keeps a press at the top edge from having velocity zero, and the inner max keeps
// the division defined when h is 0.
float strip_velocity(std::optional<float> pointer_y, float y_top, float h) {
    if (!pointer_y) return 1.0f;
    return 0.05f + 0.95f * std::clamp((*pointer_y - y_top) / std::max(h, 1.0f), 0.0f, 1.0f);
}

// A pure comparison that leaves `struck` alone; the caller updates the flags as it sends the
// notes. Sliding from 60 to 61 gives 60 off, 61 on; sliding back gives 60 on, 61 off, because the
// order follows the key number and not the kind of note.
std::vector<StripNote> strip_transitions(const std::array<bool, 128>& struck, bool held_on,
                                         std::optional<std::uint8_t> under) {
    std::vector<StripNote> out;
    for (std::size_t k = 0; k < 128; ++k) {
        // With the button up or the pointer off the keys, no key counts as pressed, so whatever is
        // struck gets released. A key that is both pressed and struck yields nothing, which keeps
        // a held key from sounding again each frame.
        const bool pressed = held_on && under && *under == k;
        if (pressed && !struck[k]) out.push_back({static_cast<std::uint8_t>(k), true});
        else if (!pressed && struck[k]) out.push_back({static_cast<std::uint8_t>(k), false});
    }
    return out;
}

// The first enabled oscillator goes to line1 with two decimals and later ones are appended to
// line2 with one. With only oscillators 2 and 3 enabled, line1 shows oscillator 2 without its
// number and line2 starts with osc3.
HoverReadout hover_readout(const audio::state::TesseluneState& engine, std::uint8_t key) {
    HoverReadout r;
    // The clamp keeps the index into the 128-entry frequency tables valid for any 8-bit input.
    const std::uint8_t k = std::min<std::uint8_t>(key, 127);
    const auto it = engine.custom_keys.find(k);
    r.has_override = it != engine.custom_keys.end();
    const audio::state::OscSet& set = r.has_override ? it->second : engine.quick;
    bool first = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const audio::state::OscConfig& c = set[i];
        if (!c.enabled) continue;
        double hz = engine.tuning[i].hz[k];
        // A stored frequency replaces the tuned one for a key with its own set. In the shared
        // quick set it counts only while that oscillator is `fixed`; otherwise the tuning table
        // still decides.
        if (c.frequency_override && (r.has_override || c.fixed)) hz = *c.frequency_override;
        if (first) {
            r.line1 = key_name(k) + format_text(" \u00b7 %.2f Hz", hz);
            first = false;
        } else {
            r.line2 += format_text("  osc%zu %.1f", i + 1, hz);
        }
    }
    // `first` is still true only when the loop skipped all four oscillators, so line1 never stays
    // empty.
    if (first) r.line1 = key_name(k) + " \u00b7 no oscillator enabled";
    if (r.has_override) r.line2 += "  \u00b7  META mutation";
    return r;
}

void release_strip_keys(GuiState& state, audio::state::MetaTuningQueue& ring) {
    for (std::size_t k = 0; k < 128; ++k) {
        if (state.keys_struck[k]) send_note_off(state, ring, static_cast<std::uint8_t>(k));
    }
}

// Debts are retried before new releases are made, so a note-off refused during this call waits for
// the next one instead of meeting the same full ring twice.
void strip_upkeep(GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode) {
    for (std::size_t k = 0; k < 128; ++k) {
        if (!state.note_off_owed[k]) continue;
        if (ring.push(Msg{Msg::PreviewNote{static_cast<std::uint8_t>(k), false, 0.0f}})) state.note_off_owed[k] = false;
    }
    if (fixed_mode) release_strip_keys(state, ring);
}

namespace {

// Shared body of both popups. The mark menu passes with_edit false and gets the META title and the
// clear button; the key menu also offers editing and says so when the key has nothing to clear.
void meta_menu_body(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, std::uint8_t key,
                    bool fixed_mode, bool meta_scope, bool with_edit) {
    const auto& pal = gui_theme::palette();
    ImGui::PushFont(context.fonts().font({9.0f, PROPORTIONAL}));
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(pal.violet.to_imgui()), "%s",
                       with_edit ? key_name(key).c_str() : ("META \u00b7 " + key_name(key)).c_str());
    ImGui::PopFont();
    // Looked up anew each frame the popup is open, so the clear button goes away once the key has
    // lost its entry.
    if (state.engine.custom_keys.contains(key)) {
        if (ImGui::Button("\u2715 Clear META \u2014 all osc back to QUICK")) {
            state.clear_key_meta(key, ring, fixed_mode, meta_scope);
            ImGui::CloseCurrentPopup();
        }
    } else if (with_edit) {
        ImGui::PushFont(context.fonts().font({8.5f, PROPORTIONAL}));
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(pal.ink_dim.to_imgui()), "no META mutation on this key");
        ImGui::PopFont();
    }
    if (with_edit && ImGui::Button("Edit this key (META)")) {
        state.select_key(key, fixed_mode, meta_scope);
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace

void keyboard_key_strip(Context& context, float w, float h, GuiState& state, audio::state::MetaTuningQueue& ring,
                        bool fixed_mode, bool meta_scope, bool hover_info) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    const float kw = strip_key_width(w);
    const float W = 128.0f * kw;
    // The half point absorbs rounding in 128 * (w / 128), which could otherwise exceed w by a hair
    // and bring up a scroll bar. When the strip does scroll, the child grows by the 8 points the
    // bar takes.
    const bool scrolls = W > w + 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 8.0f);
    const ImVec2 child_size{w, h + 22.0f + (scrolls ? 8.0f : 0.0f)};
    // ImGui requires EndChild even when BeginChild returns false, and the pushed style has to be
    // popped on this path too.
    if (!ImGui::BeginChild("##kb_scroll", child_size, false,
                           ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                               ImGuiWindowFlags_NoBackground)) {
        ImGui::EndChild();
        ImGui::PopStyleVar();
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui's own wheel scrolling is switched off for this child, so both wheel axes are added
    // here and move the strip sideways. A plain vertical wheel can therefore reach all the keys.
    if (ImGui::IsWindowHovered() && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)) {
        ImGui::SetScrollX(ImGui::GetScrollX() - (io.MouseWheel + io.MouseWheelH) * POINTS_PER_WHEEL_STEP);
    }
    const Response area = allocate_hover(context, {W, h + 22.0f});
    const Rect R = area.rect;
    Painter p = Painter::current(context);
    const ImVec2 clip_min = p.draw_list()->GetClipRectMin();
    const ImVec2 clip_max = p.draw_list()->GetClipRectMax();
    // The part of the strip that is really visible, in screen coordinates. The band is sampled
    // only between x0 and x1, and marks outside it are skipped.
    const float x0 = std::max(R.min.x, clip_min.x);
    const float x1 = std::min(R.max.x, clip_max.x);
    const float y_mid = R.min.y + 10.0f;
    const float y_top = R.min.y + 22.0f;
    const float y_bot = y_top + h;
    const auto t = static_cast<float>(context.time());
    const float phi = meta_scope ? 0.9f * t : 0.0f;
    // The two signs give mirrored strands that cross where the sine is zero. The wave depends on
    // screen x, not on the position within the strip, so marks and strands must both use screen x
    // to meet.
    const auto band_y = [&](float x, float sign) { return y_mid + sign * BAND_AMP * std::sin(BAND_K * x + phi); };

    // 1. The string band.
    if (x1 > x0) {
        // One sample every 4 points plus the end point. A visible width of 10 gives ceil(2.5) + 1
        // = 4 samples at 0, 4, 8 and 10, the last one clamped to x1.
        const auto n = static_cast<std::size_t>(std::ceil((x1 - x0) / 4.0f)) + 1;
        std::vector<ImVec2> upper(n);
        std::vector<ImVec2> lower(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float x = std::min(x0 + 4.0f * static_cast<float>(i), x1);
            upper[i] = {x, band_y(x, 1.0f)};
            lower[i] = {x, band_y(x, -1.0f)};
        }
        for (const auto* strand : {&upper, &lower}) {
            if (meta_scope) {
                polyline(p, *strand, {3.4f, pal.violet.linear_multiply(0.14f)});
                polyline(p, *strand, {1.2f, pal.violet.linear_multiply(0.6f)});
            } else {
                polyline(p, *strand, {1.2f, pal.bronze.linear_multiply(0.22f)});
            }
        }
        if (meta_scope) {
            // Cross threads stand on multiples of 10 in screen x, so they keep their places while
            // the wave drifts through them. Near a crossing, where the sine is below 0.35, the
            // strands almost touch and the thread is left out.
            for (float x = std::ceil(x0 / 10.0f) * 10.0f; x <= x1; x += 10.0f) {
                const float s = std::sin(BAND_K * x + phi);
                if (std::fabs(s) < 0.35f) continue;
                p.line_segment({x, y_mid + BAND_AMP * s}, {x, y_mid}, {1.0f, pal.violet.linear_multiply(0.2f * std::fabs(s))});
                p.line_segment({x, y_mid}, {x, y_mid - BAND_AMP * s}, {1.0f, pal.violet.linear_multiply(0.128f * std::fabs(s))});
            }
            // The fractional part of 0.04 * t runs from 0 to 1, so the glow crosses the visible
            // width in 25 seconds and then starts again at the left.
            const float xc = x0 + (0.04f * t - std::floor(0.04f * t)) * (x1 - x0);
            const float start = std::max(xc - 180.0f, x0);
            const float end = std::min(xc + 180.0f, x1);
            if (end > start) {
                const auto steps = static_cast<int>(std::ceil((end - start) / 4.0f));
                for (const float sigma : {1.0f, -1.0f}) {
                    for (int j = 0; j < steps; ++j) {
                        const float a = start + 4.0f * static_cast<float>(j);
                        const float b = std::min(a + 4.0f, end);
                        const float u = ((a + b) * 0.5f - xc) / 90.0f;
                        // Brightness falls off as a bell curve around xc. It drops under the 0.02
                        // cut-off about 126 points out, so the 180-point window on either side
                        // loses nothing that would be drawn.
                        const float g = std::exp(-2.0f * u * u);
                        if (g < 0.02f) continue;
                        p.line_segment({a, band_y(a, sigma)}, {b, band_y(b, sigma)},
                                       {1.6f, pal.violet.linear_multiply(0.085f * g)});
                    }
                }
            }
        }
    }
    // The META band drifts on frames drawn for other reasons: an idle editor
    // asks for none.

    // 2. The META marks.
    Memory& memory = context.memory();
    for (const auto& [k, set] : state.engine.custom_keys) {
        const float x = R.min.x + (static_cast<float>(k) + 0.5f) * kw;
        // The 8-point margin keeps a mark whose centre has just left the view, so its diamond and
        // glow do not vanish at the edge.
        if (x < x0 - 8.0f || x > x1 + 8.0f) continue;
        const float s = std::sin(BAND_K * x + phi);
        const float yp = y_mid + BAND_AMP * s;
        const float ym = y_mid - BAND_AMP * s;
        float a = 0.5f;
        if (meta_scope) {
            p.line_segment({x, yp}, {x, ym},
                           {4.5f, pal.violet.linear_multiply(0.22f * (0.8f + 0.2f * std::sin(2.0f * t + 0.7f * k)))});
            a = 1.0f;
        }
        p.line_segment({x, yp}, {x, ym}, {2.0f, pal.violet.linear_multiply(a)});
        const std::array<ImVec2, 4> diamond{ImVec2{x, y_mid - 2.2f}, ImVec2{x + 2.2f, y_mid}, ImVec2{x, y_mid + 2.2f},
                                            ImVec2{x - 2.2f, y_mid}};
        p.convex_polygon(diamond, pal.gold_bright.linear_multiply(0.45f * a), {0.6f, pal.violet.linear_multiply(a)});
        const float half = std::max(kw, 8.0f) * 0.5f;
        const Response mark =
            interact_rect(context, make_id("kb_meta_mark", k), {{x - half, y_mid - 10.0f}, {x + half, y_mid + 10.0f}});
        if (mark.hovered) {
            context.set_cursor(CursorIcon::PointingHand);
            const std::string tip = "META mutation \u00b7 " + key_name(k) + " \u2014 right-click to clear";
            hover_text(context, mark, tip.c_str());
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                // The popup outlives this click and the pointer moves off the mark, so the key is
                // stored for the menu to read on later frames.
                memory.insert_temp<std::uint8_t>(make_id("kb_mark_key"), k);
                ImGui::OpenPopup("kb_mark_menu");
            }
        }
        if (mark.clicked) state.select_key(k, fixed_mode, meta_scope);
    }

    // 3. The keys.
    const float d = fixed_mode ? 0.42f : 1.0f;
    const Rect keys{{R.min.x, y_top}, {R.min.x + W, y_bot}};
    const Response play = interact_rect(context, make_id("kb_play"), keys);
    // Left empty when ImGui reports no usable mouse position, so the tests below need not handle
    // its sentinel coordinates.
    std::optional<ImVec2> pointer;
    if (ImGui::IsMousePosValid()) pointer = io.MousePos;
    const auto inside_clip = [&](ImVec2 q) { return q.x >= clip_min.x && q.x < clip_max.x && q.y >= clip_min.y && q.y < clip_max.y; };
    std::optional<std::uint8_t> under;
    // Both the clip and the key area are tested half-open. The clip test matters when the strip
    // scrolls, since keys outside the view still have coordinates but must not be played.
    if (pointer && inside_clip(*pointer) && pointer->x >= keys.min.x && pointer->x < keys.max.x &&
        pointer->y >= keys.min.y && pointer->y < keys.max.y) {
        // The clamp guards the right edge, where rounding in the division could give 128. The
        // window's hover state is not asked here, so a held note can go on while a popup covers
        // the strip.
        under = static_cast<std::uint8_t>(std::clamp(static_cast<int>((pointer->x - R.min.x) / kw), 0, 127));
    }
    const std::optional<std::uint8_t> hovered =
        hover_info && under && ImGui::IsWindowHovered() ? under : std::nullopt;
    // Copied before playing starts: a key selected by a note further down gets its outline on the
    // next frame.
    const std::uint8_t selected = state.selected_meta_key;
    for (std::uint32_t k = 0; k < 128; ++k) {
        const float kx = R.min.x + static_cast<float>(k) * kw;
        if (kx + kw < clip_min.x - 1.0f || kx > clip_max.x + 1.0f) continue;
        const Rect key{{kx, y_top}, {kx + kw, y_bot}};
        const bool dark = is_dark_key(k);
        const bool has_override = state.engine.custom_keys.contains(static_cast<std::uint8_t>(k));
        Color32 c = dark ? Color32::from_rgb(26, 21, 14) : Color32::from_rgb(238, 229, 206);
        // The tints are laid over one another in this order: override, then sounding, then
        // selection. Each mixes into the result of the one before, so a key can show all three.
        if (has_override) c = mix_toward(c, pal.violet, 0.4f);
        if (state.keys_down[k] || state.keys_sounding[k]) c = mix_toward(c, pal.cyan, 0.35f);
        if (k == selected) c = mix_toward(c, meta_scope ? pal.violet : pal.cyan, 0.15f);
        p.rect_filled(key, 2.0f, c.linear_multiply(d));
        if (!dark && !fixed_mode) {
            p.rect_filled({key.min, {key.max.x, y_top + 0.42f * h}}, 2.0f, Color32::from_rgba_premultiplied(66, 66, 66, 14));
        }
        if (k == selected) {
            p.rect_stroke(key, 2.0f, {2.0f, (meta_scope ? pal.violet : pal.cyan).linear_multiply(d)});
            if (meta_scope) {
                const Rect ring_rect = key.expand(2.0f);
                p.rect_stroke(ring_rect.expand(0.6f), 3.0f, {1.2f, pal.violet.linear_multiply(0.4f)});
            }
        } else {
            p.rect_stroke(key, 2.0f, {1.0f, pal.border.linear_multiply(d)});
        }
        // Names need keys taller than 88 points. Every twelfth key from 0 has one, and so does
        // each key with an override, which also gets four small bars.
        if (h > 88.0f && (k % 12 == 0 || has_override)) {
            const FontId font{6.8f, PROPORTIONAL};
            const std::string name = key_name(k);
            const ImVec2 ts = context.fonts().text_size(font, name);
            Color32 lc = dark ? pal.ink_dim.linear_multiply(0.9f)
                              : (has_override ? Color32::from_rgb(96, 62, 138) : Color32::from_rgb(128, 112, 78));
            // Turned a quarter circle, the text's height becomes its width on screen, so half of
            // ts.y centres it on the key.
            p.text_rotated({key.center().x - ts.y * 0.5f, y_bot - 5.0f}, name, font, lc.linear_multiply(d),
                           -std::numbers::pi_v<float> / 2.0f);
            if (has_override) {
                const audio::state::OscSet& set = state.engine.custom_keys.at(static_cast<std::uint8_t>(k));
                const float bw = std::min(kw / 2.0f, 7.0f);
                for (std::size_t i = 0; i < 4; ++i) {
                    // One bar per oscillator, centred 9, 16.5, 24 and 31.5 points below the key's
                    // top: filled when enabled, outlined when not.
                    const Rect bar = Rect::from_center_size({key.center().x, y_top + 9.0f + 7.5f * static_cast<float>(i)},
                                                            {bw, 4.6f});
                    if (set[i].enabled) p.rect_filled(bar, 2.0f, pal.violet.linear_multiply(0.85f * d));
                    else p.rect_stroke_inside(bar, 2.0f, {0.8f, pal.violet.linear_multiply(0.3f * d)});
                }
            }
        }
    }

    // 4. Playing: one strip key sounds at a time, while any button pressed
    // on the keys is down.
    bool& other_held = memory.get_or_insert<bool>(make_id("kb_play_other"), false);
    // The right and middle buttons count only if pressed on the keys. The flag lives in memory
    // across frames, so the note lasts while the pointer slides, until both buttons are up.
    if (pointer && ImGui::IsWindowHovered() && keys.contains(*pointer) &&
        (ImGui::IsMouseClicked(ImGuiMouseButton_Right) || ImGui::IsMouseClicked(ImGuiMouseButton_Middle))) {
        other_held = true;
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Right) && !ImGui::IsMouseDown(ImGuiMouseButton_Middle)) other_held = false;
    const bool held_on = play.dragged || other_held;
    if (!fixed_mode) {
        for (const StripNote& n : strip_transitions(state.keys_struck, held_on, under)) {
            if (!n.on) {
                send_note_off(state, ring, n.key);
                continue;
            }
            state.keys_struck[n.key] = true;
            state.keys_down[n.key] = true;
            // An armed KEY DETECT is used up by the first key struck, in either scope. Otherwise
            // only META scope lets playing move the selection. The new key is stored before the
            // reload runs.
            if (state.pick_key_armed) {
                state.selected_meta_key = n.key;
                state.reload_osc_edit(meta_scope);
                state.pick_key_armed = false;
            } else if (meta_scope) {
                state.selected_meta_key = n.key;
                state.reload_osc_edit(true);
            }
            // A note-on needs `under`, which needs a pointer, so the velocity here comes from the
            // height of the press.
            const float v = strip_velocity(pointer ? std::optional<float>(pointer->y) : std::nullopt, y_top, h);
            ring.push(Msg{Msg::PreviewNote{n.key, true, v}});
        }
    }

    // 5. Menus.
    if (pointer && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && ImGui::IsWindowHovered() && keys.contains(*pointer)) {
        const int k = std::clamp(static_cast<int>(std::floor((pointer->x - R.min.x) / kw)), 0, 127);
        memory.insert_temp<std::uint8_t>(make_id("kb_ctx_key"), static_cast<std::uint8_t>(k));
        ImGui::OpenPopup("kb_key_menu");
    }
    if (ImGui::BeginPopup("kb_mark_menu")) {
        const std::uint8_t k = memory.get<std::uint8_t>(make_id("kb_mark_key")).value_or(selected);
        meta_menu_body(context, state, ring, k, fixed_mode, meta_scope, false);
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup("kb_key_menu")) {
        const std::uint8_t k = memory.get<std::uint8_t>(make_id("kb_ctx_key")).value_or(selected);
        meta_menu_body(context, state, ring, k, fixed_mode, meta_scope, true);
        ImGui::EndPopup();
    }

    // 6. The hover read-out.
    if (hovered) {
        const HoverReadout r = hover_readout(state.engine, *hovered);
        const FontId f1{9.5f, PROPORTIONAL};
        const FontId f2{8.0f, PROPORTIONAL};
        const float w1 = context.fonts().text_size(f1, r.line1).x;
        const float w2 = r.line2.empty() ? 0.0f : context.fonts().text_size(f2, r.line2).x;
        const float total = w1 + (r.line2.empty() ? 0.0f : 8.0f + w2);
        const float lo = std::max(R.min.x, clip_min.x) + 6.0f;
        // The outer max keeps hi from falling below lo, which std::clamp requires, when the text
        // is wider than the view. In a view from 0 to 600 with 100 points of text the limits are 6
        // and 494, so a key centred at 20 puts the text at 6 instead of -30.
        const float hi = std::max(std::min(R.max.x, clip_max.x) - total - 6.0f, lo);
        const float x = std::clamp(R.min.x + (static_cast<float>(*hovered) + 0.5f) * kw - total / 2.0f, lo, hi);
        p.rect_filled({{x - 6.0f, R.min.y}, {x + total + 6.0f, R.min.y + 20.0f}}, 5.0f, scaled(pal.bg_widget, 0.92f));
        p.text({x, y_mid}, Align2::LEFT_CENTER(), r.line1, f1, pal.gold_bright);
        if (!r.line2.empty()) {
            p.text({x + w1 + 8.0f, y_mid}, Align2::LEFT_CENTER(), r.line2, f2, r.has_override ? pal.violet : pal.ink_dim);
        }
    }

    // 7. The KEY DETECT veil.
    if (state.pick_key_armed) {
        // The veil is only painted and takes no input, so the keys beneath can still be pressed. A
        // press handled above has already disarmed detection, so the veil is gone in that same
        // frame.
        p.rect_filled(R, 4.0f, Color32::from_rgba_premultiplied(0, 0, 0, 110));
        // The message is centred on the visible part, not on the whole strip, whose middle may be
        // scrolled out of view. An empty intersection falls back to the full area.
        Rect visible{{std::max(R.min.x, clip_min.x), std::max(R.min.y, clip_min.y)},
                     {std::min(R.max.x, clip_max.x), std::min(R.max.y, clip_max.y)}};
        if (visible.width() <= 0.0f || visible.height() <= 0.0f) visible = R;
        const FontId f1{16.0f, PROPORTIONAL};
        const FontId f2{10.5f, PROPORTIONAL};
        const char* l1 = "Press the key you want to edit";
        const char* l2 = "MIDI keyboard \u00b7 computer keyboard \u00b7 on-screen keys";
        const ImVec2 s1 = context.fonts().text_size(f1, l1);
        const ImVec2 s2 = context.fonts().text_size(f2, l2);
        const Rect box = Rect::from_center_size(visible.center(), {std::max(s1.x, s2.x) + 36.0f, s1.y + 4.0f + s2.y + 18.0f});
        p.rect_filled(box, 6.0f, pal.bg_deep.linear_multiply(0.94f));
        p.rect_stroke_inside(box, 6.0f, {1.0f, pal.cyan});
        p.text({box.center().x, box.min.y + 9.0f}, {0.5f, 0.0f}, l1, f1, pal.gold_bright);
        p.text({box.center().x, box.min.y + 9.0f + s1.y + 4.0f}, {0.5f, 0.0f}, l2, f2, pal.ink_dim);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace gui
