/*
 * Draws the drawers of an oscillator column and the modulation matrix, anew in each frame. An
 * oscillator drawer copies the config with x.cfg(), draws its controls from that copy and sends
 * changes back as an OscParam, so parts drawn from the copy show a change one frame later. Where a
 * control can be modulated, drop follows it; where it can differ per key, a META marker with its
 * field number follows. The matrix drawer edits whole routes by slot instead. Many steps read
 * ImGui's cursor or last item, so their order relative to the widgets matters.
 */
#include "gui/oscillators/drawers.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "audio/dsp/engine_parts.h"
#include "gui/codex/graft_menu.h"
#include "gui/codex/link_graph.h"
#include "gui/context.h"
#include "gui/library/missing_modal.h"
#include "gui/library/wave_labels.h"
#include "gui/library/wt_browser.h"
#include "gui/library/wt_library.h"
#include "gui/memory.h"
#include "gui/modulation/mod_routes.h"
#include "gui/oscillators/osc_panel.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/oscillators/previews.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/modulation/drop_target.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

using audio::state::MetaTuningMessage;
using follow_engine::FollowMode;

// Field numbers of the META markers.
constexpr std::uint8_t F_GAIN = 1, F_PAN = 2, F_PHASE = 3, F_PHASE_TARGET = 4, F_DELAY = 5, F_OCTAVE = 6,
                       F_FINE = 7, F_OFFSET = 8, F_FREQ = 9, F_TARGET = 10, F_MODE = 11, F_RATIO = 12, F_MATH = 13,
                       F_BWE = 14, F_WAVE = 15;

// A text of `size` as an item of its own.
Rect text_label(Context& context, std::string_view text, float size, Color32 colour) {
    const FontId font{size, PROPORTIONAL};
    const ImVec2 ts = context.fonts().text_size(font, text);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The Dummy makes the text's area ImGui's last item, which SameLine, groups and wrap_next
    // measure from. It also moves the cursor, so the text is painted at the origin read before it.
    ImGui::Dummy(ts);
    Painter::current(context).text(origin, Align2::LEFT_TOP(), text, font, colour);
    return Rect::from_min_size(origin, ts);
}

// A text centred in a cell of `size`.
void cell_label(Context& context, std::string_view text, ImVec2 size, float font_size, Color32 colour) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    // Centred only from top to bottom: the text starts at the left edge of the cell. Nothing
    // shortens it here, so a text that may be too long has to be fitted by the caller, as the
    // matrix drawer does with its destination names.
    Painter::current(context).text({origin.x, origin.y + size.y * 0.5f}, Align2::LEFT_CENTER(), text,
                                   {font_size, PROPORTIONAL}, colour);
}

// A hover-only area over `rect` (it never takes the pointer from the
// controls it covers).
Response hover_area(ImGuiID id, const Rect& rect) {
    // No ImGui item is submitted, so the last item stays the one drawn before. Only id, rect and
    // hovered are filled in, so a caller can't learn of a click from this response.
    // IsWindowHovered keeps the area quiet while another window lies over it.
    Response r;
    r.id = id;
    r.rect = rect;
    r.hovered = ImGui::IsMouseHoveringRect(rect.min, rect.max) && ImGui::IsWindowHovered();
    return r;
}

// Makes a drawn control a target for modulation handles. The name is the key by which control_dest
// finds the destination and the arc value for this oscillator, so it has to stay the control's
// destination name even where the caption on screen differs, as with DEL L, which passes "DELAY".
// `knob` chooses between the two arc styles.
void drop(OscCtx& x, const Response& control, std::string_view name, bool knob) {
    const ControlDest d = control_dest(x.cfg(), x.osc, name);
    mod_drop_target(x.context, control, d.dest, knob ? ModArcStyle::knob(d.arc_value) : ModArcStyle::slider(d.arc_value),
                    x.state, x.ring);
}

// Places the next cell of a wrapping row: beside the last item when
// `width` still fits after `gap`, else on a new line.
void wrap_next(float gap, float width) {
    // The width is the caller's estimate, because the next cell isn't laid out yet. With the last
    // item ending at 100, a gap of 8 and a width of 44, the cell needs 152 and stays on the line
    // only if the content region reaches that far. Otherwise nothing is called, and ImGui's cursor
    // is already on the next line.
    const float right = ImGui::GetItemRectMax().x + gap + width;
    if (right <= ImGui::GetCurrentWindow()->ContentRegionRect.Max.x) ImGui::SameLine(0.0f, gap);
}

// Draws a disabled area dimmed (the kit's widgets paint their own colours).
void dim(Context& context, const Rect& rect) {
    // This paints over what is there, so it has to run after the widgets it dims. The area grows
    // by one point on each side to cover their borders too.
    Painter::current(context).rect_filled(rect.expand(1.0f), 4.0f, gui_theme::palette().bg_deep.linear_multiply(0.55f));
}

// Right edge of the content in screen coordinates. The room left shrinks by as much as the cursor
// moves right, so the sum is the same wherever on the line it is asked.
float content_right() { return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x; }

// A popup under `anchor`; closed by Escape and by a click outside it.
bool begin_popup_under(Context& context, ImGuiID id, const Rect& anchor, float min_width) {
    // True means the popup has begun and the caller must call EndPopup; on false it must not.
    // Leaving here for a closed popup also keeps the position and size limits set below from being
    // prepared without need.
    if (!ImGui::IsPopupOpen(id, 0)) return false;
    if (context.key_pressed(Key::Escape)) {
        // Level 0 closes the whole popup stack, not just this popup, and the second argument gives
        // the focus back to the window underneath.
        ImGui::ClosePopupToLevel(0, true);
        return false;
    }
    // The popup's top left corner meets the anchor's bottom left one. Only the width has a lower
    // limit; the height follows the content.
    ImGui::SetNextWindowPos({anchor.min.x, anchor.max.y});
    ImGui::SetNextWindowSizeConstraints({min_width, 0.0f}, {FLT_MAX, FLT_MAX});
    return ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings);
}

// Opens the popup if it was closed and closes it if it was open; other open popups close in both
// cases.
void toggle_popup(ImGuiID id) {
    // Has to be read before the stack is closed. Asked afterwards, the answer would be closed in
    // each case, and the popup would open again.
    const bool was_open = ImGui::IsPopupOpen(id, 0);
    // The size test is needed because ClosePopupToLevel asserts that the level lies below the
    // stack's size, which level 0 doesn't on an empty stack.
    if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, true);
    if (!was_open) ImGui::OpenPopupEx(id);
}

}  // namespace

// --- OSCILLATOR -----------------------------------------------------------

void oscillator_drawer_ui(OscCtx& x) {
    Context& context = x.context;
    GuiState& st = x.state;
    const std::size_t o = x.osc;
    const auto& pal = gui_theme::palette();
    const std::uint8_t k = st.selected_meta_key;

    // The selected key's row: drop its whole override, or this oscillator's.
    if (x.meta_edit() && st.engine.custom_keys.contains(k)) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float right = content_right();
        const FontId font{8.5f, PROPORTIONAL};
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        // The row is filled from right to left and x_right is the right edge still free. For a
        // label 40 wide with a padding of 4 and x_right at 300, the button takes 48 and starts at
        // 252, and the next one ends at 248. The font measured here must have the size given to
        // small_button, or the buttons would overlap or drift apart.
        float x_right = right;
        const auto place = [&](std::string_view label) {
            const float w = context.fonts().text_size(font, label).x + 2.0f * pad.x;
            x_right -= w;
            ImGui::SetCursorScreenPos({x_right, origin.y});
            x_right -= 4.0f;
        };
        place("\u2715 META");
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(pal.violet.to_imgui()));
        const bool clear_all = small_button(context, "\u2715 META", 8.5f, {0.0f, 18.0f});
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Deletes the WHOLE META mutation on this key: all 4 oscillators back to QUICK, frequency "
                              "back to the loaded tuning table (\u232b does the same)");
        }
        const bool text_focus = ImGui::GetIO().WantTextInput;
        // The text focus is tested first, so while a text field is being edited neither key is
        // consumed and both still reach the field. The keys act only while this row is shown, that
        // is, in META editing on a key with an override.
        const bool key = !text_focus && (context.consume_key({}, Key::Backspace) || context.consume_key({}, Key::Delete));
        const auto it = st.engine.custom_keys.find(k);
        // The key's entry holds a config for each oscillator. The single reset and the META
        // caption show only if this oscillator's config differs from its QUICK one; an equal copy
        // has nothing to go back to.
        if (it != st.engine.custom_keys.end() && !(it->second[o] == st.engine.quick[o])) {
            place("\u2192 QUICK");
            if (small_button(context, "\u2192 QUICK", 8.5f, {0.0f, 18.0f})) {
                st.clear_key_override(x.ring, false, true);
                // The sound changed: a loaded preset no longer holds it.
                st.preset_modified = true;
            }
            if (ImGui::IsItemHovered()) {
                ImGui::SetTooltip("Removes THIS oscillator's META override on this key (back to QUICK) \u2014 the "
                                  "other oscillators keep theirs");
            }
            const float w = context.fonts().text_size(font, "META").x;
            Painter::current(context).text({x_right - w, origin.y + 9.0f}, Align2::LEFT_CENTER(), "META", font,
                                           pal.yellow);
        }
        // The button and the two keys meet here. The clearing waits until the row is drawn,
        // because it removes what the lookup through `it` above still reads.
        if (clear_all || key) st.clear_key_meta(k, x.ring, false, true);
        // The buttons were placed by absolute positions, so the cursor is put back at the left
        // edge, below the row's 18 points and a gap of 4.
        ImGui::SetCursorScreenPos({origin.x, origin.y + 18.0f + 4.0f});
    }

    // Wave selector and morph.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Arrows and wheel only note a direction here, and the step is taken once after the group. So
    // one frame moves the wave by at most one place; the wheel is read last and wins over an
    // arrow.
    int step = 0;
    // Taken after the override row, which may have just dropped this key's settings. It is a copy,
    // so the steps and edits further down don't change what this frame goes on to draw.
    const audio::state::OscConfig cfg = x.cfg();
    ImGui::BeginGroup();
    // The tight spacing and padding are for the two arrows and the box alone. Both are popped
    // before the popup and the caption are laid out, which would otherwise inherit them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {3.0f, 3.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, 1.0f});
    if (small_button(context, "<", 11.0f, {14.0f, 20.0f})) step = -1;
    ImGui::SameLine();
    const Response box = interact(context, make_id("osc_wave_box", o), {66.0f, 20.0f});
    // Its wheel steps the wave; the scrolling column must not take it first.
    if (box.hovered) ImGui::SetItemUsingMouseWheel();
    ImGui::SameLine();
    if (small_button(context, ">", 11.0f, {14.0f, 20.0f})) step = 1;
    ImGui::PopStyleVar(2);
    // Spans from the left arrow to the right one, 20 high, so the WAVE marker belongs to the whole
    // selector and not just to the name box. The last item is still the right arrow at this point.
    const Rect selector{row, {ImGui::GetItemRectMax().x, row.y + 20.0f}};
    {
        Painter p = Painter::current(context);
        p.rect_filled(box.rect, 3.0f, Color32::from_rgb(0x0C, 0x0D, 0x12));
        p.rect_stroke_inside(box.rect, 3.0f, {1.0f, pal.border});
        // Indices 4 to 7 are the imported tables and map to wt_labels 0 to 3, so index 6 reads
        // label 2. The range test has to come before the subtraction, which would otherwise give
        // an index outside the labels. A label that is set names the package whose content is
        // missing.
        const bool imported = cfg.wavetable_idx >= 4 && cfg.wavetable_idx <= 7;
        const std::optional<std::string>& missing =
            imported ? st.wt_labels[cfg.wavetable_idx - 4] : std::optional<std::string>{};
        std::string name = wavetable_display_name(cfg.wavetable_idx, st.engine);
        if (missing) name = "\u26a0 " + name;
        const FontId font{8.5f, PROPORTIONAL};
        bool cut = false;
        // Leaves 3 points free on each side of the box. `cut` records whether the name was
        // shortened; if so, the tooltip below starts with the full name.
        const std::string shown = fit_text(context, name, font, box.rect.width() - 6.0f, &cut);
        p.text(box.rect.center(), Align2::CENTER_CENTER(), shown, font,
               cfg.wavetable_idx == 8 || missing ? pal.orange : pal.gold);
        if (box.hovered) {
            context.set_cursor(CursorIcon::PointingHand);
            // The wheel's movement is scaled to points, and anything beyond 2 in either direction
            // counts as one step, however far it went. Smaller movements are ignored.
            const float wheel = ImGui::GetIO().MouseWheel * POINTS_PER_WHEEL_STEP;
            if (wheel > 2.0f) step = 1;
            if (wheel < -2.0f) step = -1;
        }
        std::string hover;
        if (missing) {
            hover = "\u26a0 Missing content from package " + *missing + "\nGet it: " + pack_page_url(*missing) +
                    "\n\nClick: browse the library to load a replacement";
        } else if (const std::optional<std::string> place = wt_context_label(st, o)) {
            hover = *place + "\nClick: browse the library \u00b7 arrows/scroll: step through the category";
        } else {
            hover = "Click: browse the library";
        }
        if (cut) hover = name + "\n\n" + hover;
        hover_text(context, box, hover.c_str());
    }
    // The browser: every click on the box rescans, so new files show.
    const ImGuiID browser = ImGui::GetID("wt_browser_popup");
    if (box.clicked) {
        drop_wt_caches(st);
        toggle_popup(browser);
    }
    // Opens like begin_popup_under, but takes its size limits from wave_popup_constraints instead
    // of a minimum width. EndPopup stands inside the condition because ImGui wants it only after a
    // begin that returned true.
    if (ImGui::IsPopupOpen(browser, 0)) {
        if (context.key_pressed(Key::Escape)) {
            ImGui::ClosePopupToLevel(0, true);
        } else {
            ImGui::SetNextWindowPos({box.rect.min.x, box.rect.max.y});
            wave_popup_constraints();
            if (ImGui::BeginPopupEx(browser, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                 ImGuiWindowFlags_NoSavedSettings)) {
                if (wt_browser_ui(context, st, x.params_handle, x.ring, o, x.fixed_mode, x.meta_mode)) {
                    ImGui::CloseCurrentPopup();
                }
                ImGui::EndPopup();
            }
        }
    }
    meta_param_marker_rect(context, selector, "wave_meta", o, F_WAVE, st, x.ring, x.fixed_mode, x.meta_mode);
    text_label(context, "WAVE", 8.5f, pal.ink_dim);
    ImGui::EndGroup();
    // Done after the group is closed, with the step gathered above. The name already painted is
    // the old one; the new wave shows in the next frame.
    if (step != 0) osc_wave_track_step(st, x.params_handle, x.ring, o, step, x.fixed_mode, x.meta_mode);

    ImGui::SameLine(0.0f, 6.0f);
    ImGui::BeginGroup();
    // Decided once from the copy, so that BeginDisabled and EndDisabled stay paired even if the
    // wave was changed earlier in this frame.
    const bool morph_on = morph_enabled(cfg.wavetable_idx, st.engine.custom_wavetables);
    if (!morph_on) ImGui::BeginDisabled();
    const Response morph = osc_knob(x, "MORPH", cfg.wt_pos, 0.0f, 1.0f, 0.0f, pal.bronze, std::nullopt,
                                    [](float v) { return OscParam{OscParam::WtPos{v}}; });
    if (!morph_on) {
        ImGui::EndDisabled();
        dim(context, morph.rect);
    }
    drop(x, morph, "MORPH", true);
    ImGui::EndGroup();

    // IMPORT WAV and GRAFT.
    if (outline_button(context, "IMPORT WAV", false, pal.gold).clicked) {
        start_import_wav(st, x.params_handle, o, x.meta_edit());
    }
    ImGui::SameLine(0.0f, 6.0f);
    const FontId graft_font{9.5f, PROPORTIONAL};
    const char* graft_label = "GRAFT \u27f5 OSC";
    const ImVec2 gs = context.fonts().text_size(graft_font, graft_label);
    // The button is as large as its text plus 6 points at each side and 3 above and below, so a
    // longer label widens it by itself.
    const Response graft = interact(context, make_id("osc_graft_button", o), {gs.x + 12.0f, gs.y + 6.0f});
    {
        Painter p = Painter::current(context);
        if (graft.hovered) p.rect_filled(graft.rect, 4.0f, pal.bg_raised);
        p.rect_stroke_inside(graft.rect, 4.0f, {1.0f, pal.border});
        p.text(graft.rect.center(), Align2::CENTER_CENTER(), graft_label, graft_font, pal.gold);
    }
    hover_text(context, graft, "Copy QUICK settings, META overrides, or both from another oscillator into this one");
    const ImGuiID graft_popup = ImGui::GetID("osc_graft");
    if (graft.clicked) {
        toggle_popup(graft_popup);
        // Each click starts the menu afresh, with no source chosen and the part to copy preset by
        // the mode: both while a key's META is edited, else QUICK. This comes before the menu is
        // drawn, so the first frame already shows it.
        st.graft_source.reset();
        st.graft_meta = x.meta_edit() ? GRAFT_BOTH : GRAFT_QUICK;
    }
    if (begin_popup_under(context, graft_popup, graft.rect, 232.0f)) {
        if (graft_menu_ui(context, st, x.ring, o, x.fixed_mode, x.meta_mode)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::Dummy({0.0f, 4.0f});
    draw_waveform_preview(context, st, o);
}

// --- TUNING & PITCH -------------------------------------------------------

std::optional<std::int32_t> octave_stepper(Context& context, std::int32_t value, std::int32_t min, std::int32_t max) {
    // Draws the stepper and returns the new value, or nothing if it wasn't used. It stores nothing
    // itself; the caller sends the change. The value returned is one away from `value`, and both
    // the buttons and the wheel check the limits, so with a `max` of 4 a value of 4 can only go
    // down.
    const auto& pal = gui_theme::palette();
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // The full cell of 74 by 62 is reserved first and the cursor after it is kept. The parts are
    // then placed by absolute positions inside the cell, and the cursor is set back at the end, so
    // they don't disturb the column's layout.
    ImGui::Dummy({74.0f, 62.0f});
    const ImVec2 after = ImGui::GetCursorScreenPos();
    std::optional<std::int32_t> out;
    // The parts add up to 64, which leaves 5 free on each side of the 74. From x0 the left button
    // starts at 2, the box at 20 and the right button at 48, ending at 64. A changed width has to
    // be changed in this sum and in the offsets below.
    const float row_w = 2.0f + 16.0f + 2.0f + 26.0f + 2.0f + 16.0f;
    const float x0 = cell.x + (74.0f - row_w) * 0.5f;
    const float y0 = cell.y + 8.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, 1.0f});
    ImGui::SetCursorScreenPos({x0 + 2.0f, y0});
    // The part after ## isn't shown but counts for the ImGui id, which keeps these arrows apart
    // from those of the wave selector.
    if (small_button(context, "<##oct", 11.0f, {16.0f, 20.0f}, value > min)) out = value - 1;
    const Rect box = Rect::from_min_size({x0 + 20.0f, y0}, {26.0f, 20.0f});
    ImGui::SetCursorScreenPos({box.max.x + 2.0f, y0});
    const bool up_button = small_button(context, ">##oct", 11.0f, {16.0f, 20.0f}, value < max);
    ImGui::PopStyleVar();
    Painter p = Painter::current(context);
    p.rect_filled(box, 3.0f, Color32::from_rgb(12, 13, 18));
    p.rect_stroke_inside(box, 3.0f, {1.0f, pal.border});
    p.text(box.center(), Align2::CENTER_CENTER(), octave_text(value), {11.5f, PROPORTIONAL},
           value != 0 ? pal.gold : pal.ink_dim);
    // An item of its own, so the wheel over it steps the octave rather than
    // scrolling the column.
    const Response wheel_box = interact_rect(context, ImGui::GetID("##oct_box"), box);
    if (wheel_box.hovered) {
        ImGui::SetItemUsingMouseWheel();
        const float wheel = ImGui::GetIO().MouseWheel * POINTS_PER_WHEEL_STEP;
        // One step per frame at most, with the same threshold as the wave box. It is read after
        // the left button and before the right one, so if several act at once the later one
        // decides.
        if (wheel > 2.0f && value < max) out = value + 1;
        else if (wheel < -2.0f && value > min) out = value - 1;
    }
    if (up_button) out = value + 1;
    // 37 is half of the cell's 74, so the caption is centred under the row.
    p.text({cell.x + 37.0f, y0 + 22.0f}, {0.5f, 0.0f}, "OCTAVE", {8.5f, PROPORTIONAL}, pal.ink_dim);
    ImGui::SetCursorScreenPos(after);
    return out;
}

void tuning_pitch_drawer_ui(OscCtx& x) {
    Context& context = x.context;
    GuiState& st = x.state;
    const std::size_t o = x.osc;
    const auto& pal = gui_theme::palette();
    const audio::state::OscConfig cfg = x.cfg();
    // The tuning of this oscillator as frequencies in Hz, indexed by key. It is a reference into
    // the engine state, not a copy like cfg.
    const auto& table = st.engine.tuning[o].hz;
    ImGui::Dummy({0.0f, 2.0f});

    // The lock applies to the played keyboard. In FIXED mode, and while a key has its own META
    // voice, a caption takes the checkbox's place and its height, so the controls below stay near
    // the same spot.
    if (x.fixed_mode || x.meta_edit()) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::Dummy({ImGui::GetContentRegionAvail().x, 18.0f});
        Painter::current(context).text({origin.x + 2.0f, origin.y + 9.0f}, Align2::LEFT_CENTER(),
                                       x.fixed_mode ? "FIXED \u2014 every osc holds its own frequency"
                                                    : "META \u2014 this key has its own voice",
                                       {9.0f, PROPORTIONAL}, pal.ink_dim.linear_multiply(0.8f));
    } else {
        bool locked = cfg.fixed;
        ImGui::PushFont(context.fonts().font({9.5f, PROPORTIONAL}));
        const bool changed = ImGui::Checkbox("Osc Fixed (lock frequency)", &locked);
        ImGui::PopFont();
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Every key plays THIS exact frequency: envelopes and velocity follow the notes, the "
                              "pitch stays put.");
        }
        if (changed) {
            // A lock needs a frequency: the selected key's, unless one is stored.
            if (locked && !cfg.frequency_override) {
                // The frequency is stored before the lock is set, so the lock finds one to hold:
                // if the table has 440 Hz for the selected key, 440 is written first. A frequency
                // stored earlier is kept, and nothing here removes it on unlocking, so locking
                // again returns to it. The two false arguments stand where other calls pass
                // fixed_mode and meta_mode.
                st.modify_h(o, OscParam{OscParam::FrequencyOverride{table[st.selected_meta_key]}}, x.ring, false, false,
                            x.setter, x.params.osc);
            }
            st.modify(o, OscParam{OscParam::Fixed{locked}}, x.ring, false, false);
        }
    }

    // A preference outside 1 to 3 is pulled to the nearest limit, so 0 shows one decimal and 7
    // shows three. Both the FREQ knob and the plain dial use it.
    const unsigned decimals = std::clamp<unsigned>(st.prefs.freq_decimals, 1, 3);
    equal_columns(2, [&](std::size_t col) {
        if (col == 0) {
            // The frequency can be turned only where it belongs to the oscillator or to one key.
            // In the other cases the dial below is painted by hand and only shows the pitch.
            if (x.meta_edit() || cfg.fixed) {
                // FIXED mode has one reference key for its pitch; elsewhere the selected key
                // counts. The table's frequency at that key is shown while no override is stored,
                // and it is also the knob's default.
                const std::size_t ref = x.fixed_mode ? audio::dsp::FIXED_KEY : st.selected_meta_key;
                const double table_hz = table[ref];
                const auto shown = static_cast<float>(cfg.frequency_override.value_or(table_hz));
                const Response freq = osc_knob(x, "FREQ", shown, 20.0f, 20000.0f, static_cast<float>(table_hz), pal.yellow,
                                               decimals, [](float v) {
                                                   return OscParam{OscParam::FrequencyOverride{static_cast<double>(v)}};
                                               });
                meta_param_marker(context, freq, o, F_FREQ, st, x.ring, x.fixed_mode, x.meta_mode);
            } else {
                // The FIXED drone sounds the pin, or its own key's pitch.
                const double hz = x.fixed_mode ? cfg.frequency_override.value_or(table[audio::dsp::FIXED_KEY])
                                               : table[st.selected_meta_key];
                const ImVec2 origin = ImGui::GetCursorScreenPos();
                const Response dial = allocate_hover(context, {44.0f, 62.0f});
                Painter p = Painter::current(context);
                const ImVec2 c{origin.x + 22.0f, origin.y + 18.0f};
                p.circle_stroke(c, 16.0f, {1.0f, pal.border});
                // From 1000 Hz on the decimals are dropped to fit the circle: with two decimals,
                // 440 reads "440.00" and 1234.56 reads "1235".
                const std::string text = hz < 1000.0 ? format_text("%.*f", static_cast<int>(decimals), hz)
                                                     : format_text("%.0f", hz);
                // Seven characters or more get the smaller font, so "440.00" is drawn at 9 and
                // "440.000" at 8.
                p.text(c, Align2::CENTER_CENTER(), text, {text.size() < 7 ? 9.0f : 8.0f, PROPORTIONAL}, pal.ink_dim);
                p.text({c.x, origin.y + 62.0f - 14.0f}, Align2::CENTER_CENTER(), "FREQ", {9.0f, PROPORTIONAL},
                       pal.ink_dim.linear_multiply(0.8f));
                hover_text(context, dial,
                           "In KEYS the keyboard drives the pitch (tuning table). Lock it with Osc Fixed to dial a "
                           "frequency.");
            }
        } else {
            ImGui::Dummy({0.0f, 10.0f});
            // The position is kept because the stepper moves the cursor, and the marker's area has
            // to cover the same 74 by 62 cell afterwards.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            if (const auto v = octave_stepper(context, cfg.octave, -4, 4)) {
                st.modify_h(o, OscParam{OscParam::Octave{*v}}, x.ring, x.fixed_mode, x.meta_mode, x.setter,
                            x.params.osc);
            }
            // A hover-only area, because a real item over the stepper would compete with its
            // buttons and wheel box for the pointer.
            const Response area = hover_area(make_id("oct_meta", o), Rect::from_min_size(at, {74.0f, 62.0f}));
            meta_param_marker(context, area, o, F_OCTAVE, st, x.ring, x.fixed_mode, x.meta_mode);
        }
    });
    ImGui::Dummy({0.0f, 2.0f});
    equal_columns(2, [&](std::size_t col) {
        if (col == 0) {
            const Response fine = osc_knob(x, "FINE", cfg.fine_tuning, -100.0f, 100.0f, 0.0f, pal.bronze, 0u,
                                           [](float v) { return OscParam{OscParam::FineTuning{v}}; });
            drop(x, fine, "FINE", true);
            meta_param_marker(context, fine, o, F_FINE, st, x.ring, x.fixed_mode, x.meta_mode);
        } else {
            const Response offset = osc_knob(x, "OFFSET", cfg.pitch_offset, -2400.0f, 2400.0f, 0.0f, pal.bronze,
                                             std::nullopt, [](float v) { return OscParam{OscParam::PitchOffset{v}}; });
            drop(x, offset, "OFFSET", true);
            meta_param_marker(context, offset, o, F_OFFSET, st, x.ring, x.fixed_mode, x.meta_mode);
        }
    });
    ImGui::Dummy({0.0f, 4.0f});
    section_label(context, "UNISON", pal.ink_dim);
    ImGui::Dummy({0.0f, 3.0f});
    unison_strip(x);
}

// Draws three centred fields with captions beneath them. The caption does triple duty as the
// field's name, the text shown and, for DETUNE and SPREAD, the name passed to drop, so rewording
// one also changes where a modulator is sent.
void unison_strip(OscCtx& x) {
    Context& context = x.context;
    const auto& pal = gui_theme::palette();
    const audio::state::OscConfig cfg = x.cfg();
    // One field of the strip. `value` is filled from this frame's config, so the array is built
    // anew on each call.
    struct Column {
        const char* caption;
        const char* hover;
        float value;
        DragFieldSettings settings;
    };
    // The order is fixed by the index tests in the lambda below: entry 0 is written as voices, 1
    // as detune and 2 as spread. The settings begin with the range; the last flag is true only for
    // the voices, which are a whole number.
    const std::array<Column, 3> columns{{
        {"VOICES", "How many detuned copies of this oscillator sound together (1 = off).",
         static_cast<float>(cfg.unison_voices), {1.0f, 7.0f, 0.05f, 0, {44.0f, 16.0f}, true}},
        {"DETUNE", "Total spread of the unison voices around the note, in cents.", cfg.unison_detune,
         {0.0f, 50.0f, 0.1f, 1, {44.0f, 16.0f}, false}},
        {"SPREAD", "Stereo width of the unison voices (0 = centre, 1 = full).", cfg.unison_spread,
         {0.0f, 1.0f, 0.005f, 2, {44.0f, 16.0f}, false}},
    }};
    equal_columns(3, [&](std::size_t i) {
        const Column& c = columns[i];
        const float w = ImGui::GetContentRegionAvail().x;
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // Centres the field, 44 wide, in its column: a column of 80 gives 18 on the left. In a
        // column narrower than the field the offset stops at 0, so the field doesn't slide into
        // its neighbour on the left.
        ImGui::SetCursorScreenPos({origin.x + std::max((w - 44.0f) * 0.5f, 0.0f), origin.y});
        const Response field = osc_drag_field(x, c.caption, c.value, c.settings, [i](float v) {
            // The lower limit comes before the cast, because turning a negative float into an
            // unsigned number is undefined. The cast cuts the fraction off, so 3.9 gives three
            // voices.
            if (i == 0) return OscParam{OscParam::UnisonVoices{static_cast<std::uint32_t>(std::max(v, 1.0f))}};
            if (i == 1) return OscParam{OscParam::UnisonDetune{v}};
            return OscParam{OscParam::UnisonSpread{v}};
        });
        hover_text(context, field, c.hover);
        // The number of voices is left out as a modulation target; only DETUNE and SPREAD accept a
        // handle.
        if (i > 0) drop(x, field, c.caption, false);
        const FontId font{8.0f, PROPORTIONAL};
        const ImVec2 ts = context.fonts().text_size(font, c.caption);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Takes the column's left edge from `origin` and the height from the cursor after the
        // field, so the caption is centred in the column and not under the field's own offset.
        ImGui::SetCursorScreenPos({origin.x + std::max((w - ts.x) * 0.5f, 0.0f), at.y});
        text_label(context, c.caption, 8.0f, pal.ink_dim);
    });
}

// --- MIX · AMP · ENV ------------------------------------------------------

void mix_amp_env_drawer_ui(OscCtx& x) {
    Context& context = x.context;
    const std::size_t o = x.osc;
    const auto& pal = gui_theme::palette();
    const audio::state::OscConfig cfg = x.cfg();
    equal_columns(2, [&](std::size_t col) {
        if (col == 0) {
            section_label(context, "MIX & AMP", pal.ink_dim);
            ImGui::Dummy({0.0f, 2.0f});
            // The group joins the knob and its marker into one item, so SameLine sets PAN beside
            // both.
            ImGui::BeginGroup();
            const Response gain = osc_knob(x, "GAIN", cfg.gain, 0.0f, 1.0f, 0.5f, pal.bronze, std::nullopt,
                                           [](float v) { return OscParam{OscParam::Gain{v}}; });
            drop(x, gain, "GAIN", true);
            meta_param_marker(context, gain, o, F_GAIN, x.state, x.ring, x.fixed_mode, x.meta_mode);
            ImGui::EndGroup();
            ImGui::SameLine();
            ImGui::BeginGroup();
            const Response pan = osc_knob(x, "PAN", cfg.pan, -1.0f, 1.0f, 0.0f, pal.bronze, std::nullopt,
                                          [](float v) { return OscParam{OscParam::Pan{v}}; });
            drop(x, pan, "PAN", true);
            meta_param_marker(context, pan, o, F_PAN, x.state, x.ring, x.fixed_mode, x.meta_mode);
            ImGui::EndGroup();
            // Leaves only the callback for the left column; equal_columns calls it again for the
            // right one.
            return;
        }
        section_label(context, "ENV \u00b7 ADSR", pal.ink_dim);
        ImGui::Dummy({0.0f, 2.0f});
        // A stored source above 3 is shown as the fourth envelope. The value counts from 0 while
        // the buttons read 1 to 4, so the button "3" writes 2.
        const std::uint8_t current = std::min<std::uint8_t>(cfg.env_src, 3);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
        for (std::uint8_t i = 0; i < 4; ++i) {
            if (i > 0) ImGui::SameLine();
            ImGui::PushID(i);
            const Response b = outline_button(context, format_text("%d", i + 1), i == current, pal.gold);
            ImGui::PopID();
            hover_text(context, b,
                       "ADSR of this oscillator. ENV 1 is the classic amp envelope; ENV 2\u20134 lend their shape "
                       "(their ON switch only concerns the mod bus \u2014 the shape always works here).");
            // A click on the envelope already shown sends nothing.
            if (b.clicked && i != current) {
                x.state.modify(o, OscParam{OscParam::EnvSrc{i}}, x.ring, x.fixed_mode, x.meta_mode);
            }
        }
        ImGui::PopStyleVar();
        ImGui::Dummy({0.0f, 4.0f});
    });
}

// --- PHASE & DELAY --------------------------------------------------------

void phase_delay_drawer_ui(OscCtx& x) {
    Context& context = x.context;
    const std::size_t o = x.osc;
    const auto& pal = gui_theme::palette();
    const audio::state::OscConfig cfg = x.cfg();
    ImGui::Dummy({0.0f, 2.0f});

    ImGui::BeginGroup();
    const Response phase = osc_knob(x, "PHASE", cfg.phase, 0.0f, 1.0f, 0.0f, pal.bronze, std::nullopt,
                                    [](float v) { return OscParam{OscParam::Phase{v}}; });
    drop(x, phase, "PHASE", true);
    meta_param_marker(context, phase, o, F_PHASE, x.state, x.ring, x.fixed_mode, x.meta_mode);
    ImGui::EndGroup();

    // Called after EndGroup, so it measures from the whole PHASE cell. 80 is the width assumed for
    // the three target buttons, and the gap is 12.
    wrap_next(4.0f + 8.0f, 80.0f);
    ImGui::BeginGroup();
    ImGui::Dummy({0.0f, 8.0f});
    // The position is cast straight to ChannelTarget below, so the order has to match the values
    // of that enum.
    static constexpr std::array<const char*, 3> TARGETS{"L", "R", "L+R"};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        const bool on = static_cast<std::size_t>(cfg.phase_target) == i;
        if (outline_button(context, TARGETS[i], on, pal.bronze).clicked) {
            x.state.modify(o, OscParam{OscParam::PhaseTarget{static_cast<audio::state::ChannelTarget>(i)}}, x.ring,
                           x.fixed_mode, x.meta_mode);
        }
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // The rectangle of the group just closed. It has to be taken now, because the marker drawn
    // next may become the last item.
    const Rect target_cell{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    ImGui::BeginGroup();
    meta_param_marker_rect(context, target_cell, "pt_meta", o, F_PHASE_TARGET, x.state, x.ring, x.fixed_mode,
                           x.meta_mode);
    ImGui::EndGroup();
    // Goes back and claims the same area again with a Dummy. This makes the button cell the last
    // item once more, so the next wrap_next places the delay knob beside the buttons and not
    // relative to the marker.
    ImGui::SetCursorScreenPos(target_cell.min);
    ImGui::Dummy(target_cell.size());

    wrap_next(8.0f, 44.0f);
    ImGui::BeginGroup();
    // Only the caption depends on the link. The modulation name stays "DELAY" and the marker's
    // field stays F_DELAY; the right knob shares that field but has a modulation name of its own.
    const Response left = osc_knob(x, cfg.delay_linked ? "DELAY" : "DEL L", cfg.delay, -1.0f, 1.0f, 0.0f, pal.bronze,
                                   std::nullopt, [](float v) { return OscParam{OscParam::Delay{v}}; });
    drop(x, left, "DELAY", true);
    meta_param_marker(context, left, o, F_DELAY, x.state, x.ring, x.fixed_mode, x.meta_mode);
    ImGui::EndGroup();
    if (!cfg.delay_linked) {
        wrap_next(ImGui::GetStyle().ItemSpacing.x, 44.0f);
        ImGui::BeginGroup();
        const Response right = osc_knob(x, "DEL R", cfg.delay_r, -1.0f, 1.0f, 0.0f, pal.bronze, std::nullopt,
                                        [](float v) { return OscParam{OscParam::DelayR{v}}; });
        drop(x, right, "DEL R", true);
        meta_param_marker(context, right, o, F_DELAY, x.state, x.ring, x.fixed_mode, x.meta_mode);
        ImGui::EndGroup();
    }
    wrap_next(8.0f, 30.0f);
    ImGui::BeginGroup();
    ImGui::Dummy({0.0f, 12.0f});
    const Response link = link_toggle(context, cfg.delay_linked, pal.bronze);
    ImGui::EndGroup();
    hover_text(context, link,
               cfg.delay_linked ? "One delay for both channels. Click to unlink L and R."
                                : "Independent L / R delays. Click to re-link them (R follows L).");
    if (link.clicked) {
        if (cfg.delay_linked) {
            // The right channel starts where the shared delay was.
            x.state.modify(o, OscParam{OscParam::DelayR{cfg.delay}}, x.ring, x.fixed_mode, x.meta_mode);
            // Comes after the copy, or the right channel would first be let loose with its old
            // value. With a shared delay of 0.3 and a stored right delay of -0.2, both sides go on
            // at 0.3.
            x.state.modify(o, OscParam{OscParam::DelayLinked{false}}, x.ring, x.fixed_mode, x.meta_mode);
        } else {
            // Only the flag is written. The right value stays stored, and the next unlinking
            // overwrites it with the shared delay.
            x.state.modify(o, OscParam{OscParam::DelayLinked{true}}, x.ring, x.fixed_mode, x.meta_mode);
        }
    }
}

// --- MOD OSC · FM / AM ----------------------------------------------------

void mod_osc_drawer_ui(OscCtx& x) {
    Context& context = x.context;
    const std::size_t o = x.osc;
    const auto& pal = gui_theme::palette();
    const audio::state::OscConfig cfg = x.cfg();
    ImGui::Dummy({0.0f, 2.0f});

    const Response bypass = outline_button(context, "BYPASS", cfg.osc_mod_bypass, pal.orange);
    hover_text(context, bypass, "Instantly mutes FM/AM while keeping the amounts intact");
    // Flips only the flag; modes and amounts keep their values, so leaving the bypass brings back
    // the same sound.
    if (bypass.clicked) x.state.modify(o, OscParam{OscParam::OscModBypass{!cfg.osc_mod_bypass}}, x.ring, x.fixed_mode, x.meta_mode);
    ImGui::SameLine();
    // Looks at all four amounts, as the loop behind CLEAR writes all four. That includes the
    // oscillator's own entry, which has no row below.
    const bool any = std::any_of(cfg.osc_mod_amount.begin(), cfg.osc_mod_amount.end(), [](float a) { return a != 0.0f; });
    if (small_button(context, "CLEAR", 9.5f, {0.0f, 0.0f}, any)) {
        for (std::uint64_t j = 0; j < 4; ++j) {
            x.state.modify(o, OscParam{OscParam::OscModAmount{j, 0.0f}}, x.ring, x.fixed_mode, x.meta_mode);
        }
    }
    // The tooltip is asked for even when the button is disabled, since ImGui otherwise reports a
    // disabled item as not hovered.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Resets every FM/AM amount to zero");

    // The depth chips, AM at the right edge and FM left of it.
    {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float right = content_right();
        ImGui::Dummy({right - origin.x, 18.0f});
        Painter p = Painter::current(context);
        for (std::size_t i = 0; i < 2; ++i) {
            const char* name = i == 0 ? "AM" : "FM";
            // Each chip is 30 wide and the next starts 34 further left. With the right edge at
            // 300, AM covers 270 to 300 and FM 236 to 266, which leaves a gap of 4.
            const float x1 = right - static_cast<float>(i) * 34.0f;
            const Rect chip = Rect::from_min_size({x1 - 30.0f, origin.y + 1.0f}, {30.0f, 16.0f});
            // The id number o * 2 + i differs for each pair of oscillator and chip: oscillator
            // index 2 gives 4 and 5. The chips take no clicks; they serve as targets for a handle.
            const Response r = hover_area(make_id("osc_depth_chip", o * 2 + i), chip);
            p.rect_filled(chip, 3.0f, pal.bg_widget);
            p.rect_stroke_inside(chip, 3.0f, {1.0f, pal.border});
            p.text(chip.center(), Align2::CENTER_CENTER(), name, {8.5f, PROPORTIONAL}, pal.ink_dim);
            const std::string hover = format_text("%s depth of this oscillator \u2014 drop a MOD handle here", name);
            if (r.hovered) ImGui::SetTooltip("%s", hover.c_str());
            drop(x, r, name, false);
        }
        p.text({origin.x, origin.y + 9.0f}, Align2::LEFT_CENTER(), "MATRIX DEPTH", {7.5f, PROPORTIONAL},
               pal.ink_dim.linear_multiply(0.8f));
    }
    ImGui::Dummy({0.0f, 2.0f});

    // Uses the copy, as does the matching EndDisabled below, so a click on BYPASS in this frame
    // can't unbalance the pair.
    if (cfg.osc_mod_bypass) ImGui::BeginDisabled();
    ImGui::BeginGroup();
    for (std::size_t j = 0; j < 4; ++j) {
        // An oscillator doesn't get a row for itself. The loop variable stays the true source
        // index, so for the second oscillator the rows read OSC 1, 3 and 4 and write entries 0, 2
        // and 3.
        if (j == o) continue;
        ImGui::PushID(static_cast<int>(j));
        const std::uint8_t mode = cfg.osc_mod_mode[j];
        const float amount = cfg.osc_mod_amount[j];
        cell_label(context, format_text("OSC %zu", j + 1), {38.0f, 16.0f}, 9.0f, amount != 0.0f ? pal.ink : pal.ink_dim);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
        ImGui::SameLine();
        // Lit only if the mode is on and the amount isn't zero, so a pair that is switched on at
        // amount 0 looks off. The click changes the mode alone and leaves the amount as it is.
        const Response fm = outline_button(context, "FM", fm_on(mode) && amount != 0.0f, pal.orange);
        hover_text(context, fm, "The source pushes the frequency (\u00b13000 Hz). Independent toggle \u2014 both off parks "
                                "the pair, value kept");
        if (fm.clicked) x.state.modify(o, OscParam{OscParam::OscModMode{j, toggle_fm(mode)}}, x.ring, x.fixed_mode, x.meta_mode);
        ImGui::SameLine();
        const Response am = outline_button(context, "AM", am_on(mode) && amount != 0.0f, pal.orange);
        hover_text(context, am, "The source modulates the amplitude. Independent toggle \u2014 both off parks the pair, "
                                "value kept");
        if (am.clicked) x.state.modify(o, OscParam{OscParam::OscModMode{j, toggle_am(mode)}}, x.ring, x.fixed_mode, x.meta_mode);
        ImGui::PopStyleVar();
        ImGui::SameLine(0.0f, 4.0f);
        const Response field = osc_drag_field(x, "amount", amount, {-1.0f, 1.0f, 0.005f, 2, {42.0f, 16.0f}, false},
                                              [j](float v) { return OscParam{OscParam::OscModAmount{j, v}}; });
        hover_text(context, field,
                   "Amount (0 = off; negative allowed) \u2014 drop a modulator here to modulate THIS source's amount "
                   "alone");
        // One destination name per source, picked by the source index, so a handle dropped here
        // acts on this row's amount and not on the shared FM or AM depth.
        static constexpr std::array<std::string_view, 4> AMOUNTS{"AMOUNT 1", "AMOUNT 2", "AMOUNT 3", "AMOUNT 4"};
        drop(x, field, AMOUNTS[j], false);
        ImGui::PopID();
    }
    ImGui::EndGroup();
    if (cfg.osc_mod_bypass) {
        ImGui::EndDisabled();
        // The last item is still the group closed above, because EndDisabled submits none. So the
        // dimming covers all the rows at once.
        dim(context, {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
    }
}

// --- MODULATION MATRIX ----------------------------------------------------

void mod_matrix_drawer_ui(Context& context, GuiState& state, MetaTuningQueue& ring) {
    const auto& pal = gui_theme::palette();
    ImGui::Dummy({0.0f, 2.0f});
    bool any = false;
    for (std::size_t slot = 0; slot < state.engine.mod_matrix.size(); ++slot) {
        // A copy of the slot. Edits go into a second copy and back through set_route as a whole
        // route, so the fields that weren't touched keep their values and the row is drawn from
        // one consistent state.
        const modulation::ModRouting route = state.engine.mod_matrix[slot];
        // Source 0 marks an empty slot. Slots keep their index, so gaps are skipped here and not
        // closed up.
        if (route.source == 0) continue;
        any = true;
        // The rows use the same names for their controls, "power" and "depth"; the slot number
        // keeps their ids apart.
        ImGui::PushID(static_cast<int>(slot));
        const Color32 colour = mod_source_colour(route.source).value_or(pal.ink_dim);
        const Color32 shown = route.enabled ? colour : colour.linear_multiply(0.5f);
        const Response dot = interact(context, ImGui::GetID("power"), {10.0f, 14.0f});
        Painter p = Painter::current(context);
        if (route.enabled) {
            p.circle_filled(dot.rect.center(), 2.6f, colour);
        } else {
            p.circle_stroke(dot.rect.center(), 2.6f, {1.0f, colour.linear_multiply(0.5f)});
        }
        hover_text(context, dot, route.enabled ? "Bypass" : "Re-enable");
        if (dot.clicked) {
            modulation::ModRouting next = route;
            next.enabled = !route.enabled;
            set_route(state, ring, slot, next);
        }
        ImGui::SameLine();
        text_label(context, mod_source_name(route.source), 8.5f, shown);
        ImGui::SameLine();
        text_label(context, "\u2192", 8.5f, pal.ink_dim);
        ImGui::SameLine();
        const FontId dest_font{8.0f, PROPORTIONAL};
        // Shortened to the cell's own width of 74, measured in the font size the cell draws with.
        // The fixed width lines up the depth fields of all rows.
        cell_label(context, fit_text(context, modulation::dest_name(route.dest), dest_font, 74.0f), {74.0f, 14.0f},
                   8.0f, route.enabled ? pal.ink : pal.ink_dim);
        ImGui::SameLine();
        float depth = route.depth;
        const Response field = drag_field(context, "depth", depth, {-1.0f, 1.0f, 0.01f, 2, {42.0f, 16.0f}, false});
        // The comparison keeps a drag or an entry that ends on the same depth from sending a
        // route.
        if (field.changed && !(depth == route.depth)) {
            modulation::ModRouting next = route;
            next.depth = depth;
            set_route(state, ring, slot, next);
        }
        ImGui::PopID();
    }
    if (!any) text_label(context, "Empty \u2014 drag a handle from the MOD panel.", 8.0f, pal.ink_dim);
    const FontId font{8.5f, PROPORTIONAL};
    const char* label = "+ open MOD";
    const ImVec2 ts = context.fonts().text_size(font, label);
    const Response open = interact(context, ImGui::GetID("open_mod"), {ts.x + 12.0f, ts.y + 6.0f});
    Painter p = Painter::current(context);
    if (open.hovered) p.rect_filled(open.rect, 4.0f, pal.bg_raised);
    p.rect_stroke_inside(open.rect, 4.0f, {1.0f, pal.gold.linear_multiply(0.3f)});
    p.text(open.rect.center(), Align2::CENTER_CENTER(), label, font, pal.gold);
    if (open.clicked) state.right_tab = 2;
}

// --- CYMATICS · FOLLOW ----------------------------------------------------

namespace {

// One button of the visual feed, with the value it sends and its tooltip.
struct FeedChoice {
    const char* label;
    audio::state::CymaticsSource value;
    const char* hover;
};
// Each entry carries its own enum value, so, unlike with the phase targets, the order here only
// decides where the buttons stand.
constexpr std::array<FeedChoice, 5> FEEDS{{
    {"XY", audio::state::CymaticsSource::Mix, "Lissajous: both axes (X and Y). The plate shakes."},
    {"X", audio::state::CymaticsSource::Left, "Lissajous: X axis only (horizontal). The plate shakes."},
    {"Y", audio::state::CymaticsSource::Right, "Lissajous: Y axis only (vertical). The plate shakes."},
    {"Z", audio::state::CymaticsSource::Z, "Lissajous: Z axis only (depth). The plate shakes."},
    {"OFF", audio::state::CymaticsSource::None,
     "Out of the visuals altogether: no Lissajous trace AND no excitation of the plate. The oscillator keeps sounding."},
}};

// A ready-made follow ratio, num to den. The button lights when both numbers equal the stored pair
// as they stand, so a stored 4:2 doesn't light a 2:1 entry, while a stored 2:1 lights both entries
// that have it.
struct OrreryPreset {
    const char* label;
    std::uint32_t num;
    std::uint32_t den;
    const char* hover;
};
constexpr std::array<OrreryPreset, 6> ORRERY{{
    {"\u2640:\u2641 13:8", 13, 8,
     "Venus:Earth \u2014 13 Venus orbits in 8 Earth years: the five-petal rose (see 'earth and venus')."},
    {"\u2643:\u2644 5:2", 5, 2,
     "Jupiter:Saturn \u2014 the 'great inequality', two orbits of Saturn to five of Jupiter (near-resonance)."},
    {"\u2646:\u2647 3:2", 3, 2, "Neptune:Pluto \u2014 a TRUE orbital resonance: Pluto is protected by the 3:2 lock."},
    {"\u263f 3:2", 3, 2, "Mercury \u2014 spin:orbit 3:2, a true lock: three rotations every two years of its own."},
    {"Io:Ev 2:1", 2, 1,
     "Io:Europa \u2014 the first step of the Laplace 1:2:4 chain among Jupiter's moons (true resonance)."},
    {"\u2641:\u2642 2:1", 2, 1, "Earth:Mars \u2014 Mars' year is ~1.88 of ours: a DECLARED near-2:1, not an exact lock."},
}};

// Names a mode for the closed combo and its entries. None is covered by the default branch and
// isn't offered in the list.
const char* follow_mode_label(FollowMode m) {
    switch (m) {
        case FollowMode::Math: return "Math";
        case FollowMode::Ratio: return "Ratio";
        case FollowMode::Bwe: return "Bwe";
        default: return "None";
    }
}

// Draws the button with two opposite arrows and swaps the ratio on a click. `f` has to be the
// config the two ratio fields were drawn from, so that the swap matches the numbers on screen.
void swap_icon(OscCtx& x, const follow_engine::FollowConfig& f) {
    const auto& pal = gui_theme::palette();
    const Response r = interact(x.context, ImGui::GetID("ratio_swap"), {18.0f, 16.0f});
    const Color32 c = r.hovered ? pal.gold_bright : pal.bronze;
    if (r.hovered) x.context.set_cursor(CursorIcon::PointingHand);
    Painter p = Painter::current(x.context);
    const ImVec2 m = r.rect.center();
    // The first pass draws the upper arrow, pointing right, and the second the lower one, pointing
    // left. `dir` flips the height, the tip and the side of the head together, so one set of lines
    // serves both.
    for (const float dir : {1.0f, -1.0f}) {
        const float y = m.y - 2.5f * dir;
        p.line_segment({m.x - 6.0f, y}, {m.x + 6.0f, y}, {1.2f, c});
        const float tip = m.x + 6.0f * dir;
        p.line_segment({tip, y}, {tip - 3.0f * dir, y - 1.25f}, {1.2f, c});
        p.line_segment({tip, y}, {tip - 3.0f * dir, y + 1.25f}, {1.2f, c});
    }
    hover_text(x.context, r, "Swap numerator and denominator");
    if (r.clicked) {
        // Both numbers go in one message, so 3:2 becomes 2:3 without passing through 2:2 or 3:3.
        x.state.modify(x.osc, OscParam{OscParam::FollowRatio{f.ratio_den, f.ratio_num}}, x.ring, x.fixed_mode,
                       x.meta_mode);
    }
}

}  // namespace

void cymatics_follow_drawer_ui(OscCtx& x) {
    Context& context = x.context;
    GuiState& st = x.state;
    const std::size_t o = x.osc;
    const auto& pal = gui_theme::palette();
    const audio::state::OscConfig cfg = x.cfg();
    // Refers into the copy above, so target, mode and ratio stay the same for the whole frame,
    // even after a choice in one of the combos.
    const follow_engine::FollowConfig& f = cfg.follow;

    section_label_info(context, "VISUAL FEED",
                       "Where this oscillator goes in the SPECULUM. XY, X, Y and Z choose which axis of the LISSAJOUS "
                       "it draws on \u2014 and all four shake the cymatic plate the same way, because the sand and the "
                       "liquid are excited by the voice itself, not by the axes. OFF is the only setting that changes "
                       "that: it unplugs the oscillator from BOTH \u2014 no trace on the scope, no grain moved on the "
                       "plate. The oscillator keeps sounding either way.",
                       pal.ink_dim);
    ImGui::Dummy({0.0f, 2.0f});
    for (std::size_t i = 0; i < FEEDS.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const Response b = outline_button(context, FEEDS[i].label, cfg.cymatics_source == FEEDS[i].value, pal.bronze);
        hover_text(context, b, FEEDS[i].hover);
        if (b.clicked) st.modify(o, OscParam{OscParam::CymaticsSource{FEEDS[i].value}}, x.ring, x.fixed_mode, x.meta_mode);
    }
    ImGui::Dummy({0.0f, 6.0f});
    gui_theme::hairline(context);
    section_label(context, "FOLLOW MODE", pal.ink_dim);
    ImGui::Dummy({0.0f, 2.0f});

    // Target.
    ImGui::BeginGroup();
    text_label(context, "Target:", 10.0f, pal.ink_dim);
    ImGui::SameLine();
    // Targets count from 0 and a negative one means none, so target 2 reads "OSC 3". Choosing None
    // writes -1.
    const std::string closed = f.target < 0 ? std::string("None") : format_text("OSC %d", f.target + 1);
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 110.0f));
    if (ImGui::BeginCombo("##follow_target", closed.c_str())) {
        if (ImGui::Selectable("None", f.target < 0)) {
            // Leaving a link: the mode goes first, as unlinking in the graph does.
            st.modify(o, OscParam{OscParam::FollowMode{FollowMode::None}}, x.ring, x.fixed_mode, x.meta_mode);
            st.modify(o, OscParam{OscParam::FollowTarget{-1}}, x.ring, x.fixed_mode, x.meta_mode);
        }
        for (std::int32_t j = 0; j < 4; ++j) {
            // The oscillator can't be its own target, so its entry is left out.
            if (static_cast<std::size_t>(j) == o) continue;
            const std::string entry = format_text("OSC %d", j + 1);
            if (ImGui::Selectable(entry.c_str(), f.target == j)) {
                // Only the target is written. The mode keeps its value, and if that is None the
                // mode combo below shows "None" until one is picked.
                st.modify(o, OscParam{OscParam::FollowTarget{j}}, x.ring, x.fixed_mode, x.meta_mode);
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndGroup();
    meta_param_marker_rect(context, {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, "tgt_meta", o, F_TARGET, st,
                           x.ring, x.fixed_mode, x.meta_mode);

    // Without a target there is nothing to follow, so the mode and its settings are hidden.
    if (f.target >= 0) {
        ImGui::Dummy({0.0f, 4.0f});
        ImGui::BeginGroup();
        text_label(context, "Mode:", 10.0f, pal.ink_dim);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 110.0f));
        if (ImGui::BeginCombo("##follow_mode", follow_mode_label(f.mode))) {
            for (const FollowMode m : {FollowMode::Ratio, FollowMode::Math, FollowMode::Bwe}) {
                if (ImGui::Selectable(follow_mode_label(m), f.mode == m)) {
                    st.modify(o, OscParam{OscParam::FollowMode{m}}, x.ring, x.fixed_mode, x.meta_mode);
                }
            }
            ImGui::EndCombo();
        }
        ImGui::EndGroup();
        meta_param_marker_rect(context, {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, "mode_meta", o, F_MODE, st,
                               x.ring, x.fixed_mode, x.meta_mode);
        ImGui::Dummy({0.0f, 6.0f});
        if (f.mode == FollowMode::Math) {
            const auto op = f.math_op;
            // The operation and the constant travel in one message, so the knob sends the current
            // operation along with the new constant and leaves it unchanged.
            const Response k = osc_knob(x, "VALUE", static_cast<float>(f.math_constant), 0.0f, 2000.0f, 0.0f,
                                        pal.bronze, 0u, [op](float v) {
                                            return OscParam{OscParam::FollowMath{op, static_cast<double>(v)}};
                                        });
            meta_param_marker(context, k, o, F_MATH, st, x.ring, x.fixed_mode, x.meta_mode);
        } else if (f.mode == FollowMode::Ratio) {
            ImGui::BeginGroup();
            // Shared by numerator and denominator: whole numbers from 1 to 999. The lower end of 1
            // keeps a zero out of either side of the ratio.
            const DragFieldSettings settings{1.0f, 999.0f, 0.2f, 0, {34.0f, 16.0f}, true};
            const std::uint32_t num = f.ratio_num;
            const std::uint32_t den = f.ratio_den;
            // Each field sends the full pair, with the other half captured from this frame's
            // values; changing 3 to 5 in 3:2 sends 5:2.
            const Response n = osc_drag_field(x, "ratio_num", static_cast<float>(num), settings, [den](float v) {
                return OscParam{OscParam::FollowRatio{static_cast<std::uint32_t>(v), den}};
            });
            hover_text(context, n, "Numerator \u2014 drag or type");
            ImGui::SameLine();
            text_label(context, ":", 12.0f, pal.ink_dim);
            ImGui::SameLine();
            const Response d = osc_drag_field(x, "ratio_den", static_cast<float>(den), settings, [num](float v) {
                return OscParam{OscParam::FollowRatio{num, static_cast<std::uint32_t>(v)}};
            });
            hover_text(context, d, "Denominator \u2014 drag or type");
            ImGui::SameLine();
            swap_icon(x, f);
            ImGui::EndGroup();
            meta_param_marker_rect(context, {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, "ratio_meta", o,
                                   F_RATIO, st, x.ring, x.fixed_mode, x.meta_mode);
            ImGui::Dummy({0.0f, 3.0f});
            text_label(context, "ORRERY \u00b7 caelestia", 7.5f, pal.gold.linear_multiply(0.7f));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {3.0f, 3.0f});
            for (std::size_t i = 0; i < ORRERY.size(); ++i) {
                const OrreryPreset& pr = ORRERY[i];
                // The button's width is estimated from its label at size 10.5 plus 8, and the gap
                // equals the item spacing pushed above. So the presets flow onto further lines in
                // a narrow column.
                if (i > 0) wrap_next(3.0f, context.fonts().text_size({10.5f, PROPORTIONAL}, pr.label).x + 8.0f);
                ImGui::PushID(static_cast<int>(i));
                const Response b = outline_button(context, pr.label, num == pr.num && den == pr.den, pal.bronze);
                ImGui::PopID();
                hover_text(context, b, pr.hover);
                if (b.clicked) {
                    st.modify(o, OscParam{OscParam::FollowRatio{pr.num, pr.den}}, x.ring, x.fixed_mode, x.meta_mode);
                }
            }
            ImGui::PopStyleVar();
            // The caption uses the pair given by reduced_ratio, whereas the preset buttons above
            // compare the stored numbers.
            const auto [a, b] = reduced_ratio(num, den);
            text_label(context, format_text("XY figure: %u \u00d7 %u lobes (oscs on X and Y)", a, b), 7.0f,
                       pal.ink_dim.linear_multiply(0.85f));
        } else if (f.mode == FollowMode::Bwe) {
            const Response k = osc_knob(x, "\u0394 Hz", f.bwe_delta_hz, 0.0f, 50.0f, 0.0f, pal.bronze, 1u,
                                        [](float v) { return OscParam{OscParam::FollowBweDelta{v}}; });
            meta_param_marker(context, k, o, F_BWE, st, x.ring, x.fixed_mode, x.meta_mode);
        }
    }

    ImGui::Dummy({0.0f, 4.0f});
    // Worked out from the engine state rather than from cfg, for the selected key and the scope
    // being edited. `half` is the distance to either side when the pitch is a pair around hz, and
    // 0 or less when there is a single frequency.
    const auto [hz, half] = effective_frequency(st.osc_edit, st.engine.tuning, st.selected_meta_key, o,
                                                edit_freq_scope(st, x.fixed_mode, x.meta_mode));
    text_label(context, "EFFECTIVE FREQ", 8.5f, pal.ink_dim);
    ImGui::SameLine();
    // A spread is tested first and has its own form, such as "200.00 ±4.0 Hz". A single frequency
    // has two decimals below 1000 and one from there on, so 1234.56 reads "1234.6 Hz".
    const std::string value = half > 0.0 ? format_text("%.2f \u00b1%.1f Hz", hz, half)
                              : hz < 1000.0 ? format_text("%.2f Hz", hz)
                                            : format_text("%.1f Hz", hz);
    text_label(context, value, 10.0f, pal.gold);
}

}  // namespace gui
