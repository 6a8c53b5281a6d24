/*
 * Draws the body of an envelope's or LFO's panel and returns the response of its drag handle. The
 * envelope body gives the ADSR editor copies of the values and turns what changed into host
 * gestures. The LFO body first reads mode, wave table and sync, then draws preview, wave picker,
 * rate or division, phase, morph and switches from them. Since those readings are taken at the
 * top, a change made further down can show in the dependent rows only on the next pass. Both
 * bodies index fixed tables without a check, so callers must pass a valid `env` or `lfo`.
 */
#include "gui/modulation/source_bodies.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <span>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/memory.h"
#include "gui/library/wt_browser.h"
#include "gui/library/wt_library.h"
#include "gui/modulation/adsr_editor.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/drop_target.h"
#include "gui/modulation/lfo_preview.h"
#include "gui/modulation/mod_routes.h"
#include "gui/modulation/param_row.h"
#include "gui/options/options.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drag_field.h"
#include "gui/widgets/drawer_slider.h"
#include "gui/widgets/labels.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"

namespace gui {

namespace {

void gap(float h) { ImGui::Dummy({0.0f, h}); }

void dim_label(Context& context, std::string_view text, float size) {
    const FontId font{size, PROPORTIONAL};
    // Laid out as an item first, because the text is then drawn at the rectangle that the item was
    // given.
    const Response r = allocate_hover(context, context.fonts().text_size(font, text));
    Painter::current(context).text(r.rect.min, Align2::LEFT_TOP(), text, font, gui_theme::palette().ink_dim);
}

// An envelope value must move by more than this in one pass to count as changed.
constexpr float CHANGE_EPS = 1.1920929e-7f;

}  // namespace

// --- Envelope ---------------------------------------------------------------

Response env_source_body(Context& context, std::size_t env, params::TesseluneParams& params,
                         framework::ParamSetter& setter, float live_position) {
    // `env` runs from 0 to 3; it also indexes the four id texts below.
    const auto& group = params::ENVELOPES[env].param;
    // The order matters in three places: it is the editor's argument order, the index is the bit
    // number in the gesture mask, and the first four match the slider labels.
    const std::array<framework::Param*, 7> ps{&(params.*group.attack),  &(params.*group.decay),
                                              &(params.*group.sustain), &(params.*group.release),
                                              &(params.*group.curve_a), &(params.*group.curve_d),
                                              &(params.*group.curve_r)};
    std::array<float, 7> old{};
    for (std::size_t i = 0; i < ps.size(); ++i) old[i] = ps[i]->plain();
    // The editor changes this copy. The parameters themselves are written only through the setter,
    // so the host sees each change.
    std::array<float, 7> now = old;
    const std::array<std::string_view, 4> ids{"env1", "env2", "env3", "env4"};
    // Envelope 0 is source 7, and envelopes 1 to 3 are sources 4 to 6, matching the ids in
    // `MOD_SOURCE_TABS`.
    const std::uint8_t source = env == 0 ? 7 : static_cast<std::uint8_t>(env + 3);
    const Color32 colour = mod_source_colour_or_dim(source);
    ImGui::PushID(ids[env].data(), ids[env].data() + ids[env].size());
    const bool dragging = adsr_editor(context, ids[env], now[0], now[1], now[2], now[3], now[4], now[5], now[6],
                                      colour, live_position);
    // One gesture per parameter and drag: begun at its first change, ended
    // on the release; a drag that changes nothing writes nothing.
    Memory& memory = context.memory();
    // Taken inside the envelope's id scope, so each envelope keeps its own mask.
    const ImGuiID open_id = ImGui::GetID("adsr_gestures");
    // Bit i stands for an open gesture on `ps[i]`. A drag that has changed decay (1) and the decay
    // curve (5) holds 2 + 32 = 34.
    std::uint8_t open = memory.get<std::uint8_t>(open_id).value_or(0);
    if (dragging) {
        for (std::size_t i = 0; i < ps.size(); ++i) {
            // Written as a negated "greater than" so that a NaN difference is skipped as well and
            // is never sent to the host.
            if (!(std::fabs(now[i] - old[i]) > CHANGE_EPS)) continue;
            const auto bit = static_cast<std::uint8_t>(1u << i);
            // The bit is set right after, so later changes in the same drag only set the value and
            // do not begin a second gesture.
            if ((open & bit) == 0) setter.begin_set_parameter(*ps[i]);
            open |= bit;
            setter.set_parameter_normalized(*ps[i], ps[i]->range().normalize(now[i]));
        }
    } else if (open != 0) {
        // The first pass without a drag ends just the gestures that were begun, so each begin gets
        // one end.
        for (std::size_t i = 0; i < ps.size(); ++i) {
            if ((open & (1u << i)) != 0) setter.end_set_parameter(*ps[i]);
        }
        open = 0;
    }
    // The mask must last until the release; losing it midway would leave gestures without their
    // end.
    if (open != 0) memory.insert_temp<std::uint8_t>(open_id, open);
    else memory.remove<std::uint8_t>(open_id);

    gap(4.0f);
    constexpr std::array<std::string_view, 4> labels{"ATTACK", "DECAY", "SUSTAIN", "RELEASE"};
    // Covers the first four parameters only. The three curves have no slider and are changed in
    // the editor above.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        physical_param_row(context, labels[i], [&] { drawer_param_slider_r(context, *ps[i], setter); });
    }
    gap(6.0f);
    if (env == 0) dim_label(context, "Hard-wired to the oscillator volume (fixed).", 8.5f);
    // Drawn inside the id scope, with the source id that a drop will write into the route.
    const Response handle = mod_drag_handle(context, source);
    ImGui::PopID();
    return handle;
}

// --- LFO --------------------------------------------------------------------

std::string lfo_wave_name(std::uint8_t mode, float shape_value, const std::optional<std::string>& table_name) {
    static constexpr std::array<std::string_view, 5> SHAPES{"SINE", "TRIANGLE", "SAW", "SQUARE", "S&H"};
    switch (mode) {
        case 1: return "DRUNK";
        case 2: return "PERLIN";
        case 3: return "LORENZ";
        case 4: return table_name ? *table_name : "WAVE";
        default: {
            // The cast cuts off the fraction, so 2.9 gives SAW. Negative values are raised to 0,
            // and an index past the last name falls back to SINE.
            const auto shape = static_cast<std::size_t>(std::max(shape_value, 0.0f));
            return std::string(SHAPES[shape < SHAPES.size() ? shape : 0]);
        }
    }
}

bool lfo_morph_applies(std::uint8_t mode, std::size_t table_samples) {
    // A wave table needs at least two whole frames to have anything to morph between. Mode 0, the
    // plain shapes, never morphs.
    return (mode >= 1 && mode <= 3) || (mode == 4 && table_samples >= 2 * LFO_FRAME);
}

std::string_view lfo_morph_hint(std::uint8_t mode, std::size_t table_samples) {
    switch (mode) {
        case 1: return "morph = slew: steps \u2192 walk";
        case 2: return "morph = roughness (octaves)";
        case 3: return "morph = time scale of the chaos";
        case 4:
            // The same threshold as in `lfo_morph_applies`. The two must change together, or the
            // hint would contradict whether the slider is enabled.
            return table_samples >= 2 * LFO_FRAME ? "morph = frame position of the wave"
                                                  : "single-cycle wave: nothing to morph";
        default: return "morph wakes up on CHAOS and multi-frame waves";
    }
}

// Leaves 40 points for the arrows: two at their least width of 14 and two gaps of 3 take 34. A
// width of 300 is capped at 200, 200 gives 160, and 100 gives 80 rather than 60.
float lfo_name_button_width(float available) { return std::clamp(available - 40.0f, 80.0f, 200.0f); }

namespace {

Response wave_button(Context& context, std::string_view id_text, std::string_view text, float text_size,
                     ImVec2 min_size, Color32 ink) {
    const auto& pal = gui_theme::palette();
    const FontId font{text_size, PROPORTIONAL};
    const ImVec2 t = context.fonts().text_size(font, text);
    // `min_size` is a lower bound: a long wave name widens the button beyond the width asked for.
    const ImVec2 size{std::max(min_size.x, t.x + 8.0f), std::max(min_size.y, t.y + 4.0f)};
    const Response r = interact(context, ImGui::GetID(id_text.data(), id_text.data() + id_text.size()), size);
    // Stays lit while the button is held, even when the pointer has moved off it.
    const bool lit = r.hovered || r.dragged;
    Painter p = Painter::current(context);
    p.rect_filled(r.rect, 3.0f, lit ? pal.bg_raised : pal.bg_widget);
    p.rect_stroke_inside(r.rect, 3.0f, {1.0f, lit ? ink.linear_multiply(0.6f) : pal.border});
    const Rect clip = r.rect.shrink(2.0f);
    p.draw_list()->PushClipRect(clip.min, clip.max, true);
    p.text(r.rect.center(), Align2::CENTER_CENTER(), text, font, ink);
    p.draw_list()->PopClipRect();
    if (r.hovered) context.set_cursor(CursorIcon::PointingHand);
    return r;
}

// The wave browser's popup under its name button, in the browsers' bounds.
bool begin_wave_popup_under(Context& context, ImGuiID id, const Rect& anchor) {
    // A false result on any path means no popup was begun, so the caller must call `EndPopup` only
    // after true.
    if (!ImGui::IsPopupOpen(id, 0)) return false;
    if (context.key_pressed(Key::Escape)) {
        ImGui::ClosePopupToLevel(0, true);
        return false;
    }
    // The popup's top left corner sits at the button's bottom left, and is set on each pass so
    // that it follows the button.
    ImGui::SetNextWindowPos({anchor.min.x, anchor.max.y});
    wave_popup_constraints();
    return ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings);
}

void toggle_popup(ImGuiID id) {
    // Read before closing, since closing clears it. Otherwise a click on the button of an open
    // popup would close it and open it again at once.
    const bool was_open = ImGui::IsPopupOpen(id, 0);
    // ImGui asserts that the level to close lies within the stack, so an empty stack is skipped.
    // Level 0 closes any other open popup as well.
    if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, true);
    if (!was_open) ImGui::OpenPopupEx(id);
}

void toggle_param(framework::ParamSetter& setter, framework::Param& param, bool on) {
    setter.begin_set_parameter(param);
    // `on` is the state before the click, so the opposite is written: 0 when on, 1 when off.
    setter.set_parameter_normalized(param, on ? 0.0f : 1.0f);
    setter.end_set_parameter(param);
}

}  // namespace

Response lfo_wave_row(Context& context, std::optional<std::int32_t>& step, std::string_view name, Color32 colour,
                      float name_width) {
    const auto& pal = gui_theme::palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {3.0f, ImGui::GetStyle().ItemSpacing.y});
    const Response prev = wave_button(context, "##wave_prev", "<", 11.0f, {14.0f, 20.0f}, pal.ink);
    hover_text(context, prev, "Previous wave (crosses categories)");
    // `step` is written only on a click, so the caller's empty value means that neither arrow was
    // used.
    if (prev.clicked) step = -1;
    ImGui::SameLine();
    const std::string text = std::string(name) + "  \u25be";
    const Response named = wave_button(context, "##wave_name", text, 9.5f, {name_width, 20.0f}, colour);
    ImGui::SameLine();
    const Response next = wave_button(context, "##wave_next", ">", 11.0f, {14.0f, 20.0f}, pal.ink);
    hover_text(context, next, "Next wave (crosses categories)");
    if (next.clicked) step = 1;
    ImGui::PopStyleVar();
    // The name button's response also serves the caller as popup anchor and as the base of the
    // popup's id.
    return named;
}

void lfo_switch_row(Context& context, bool sync_on, Color32 colour, framework::ParamSetter& setter,
                    framework::Param& sync, framework::Param& retrig, framework::Param& invert) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {3.0f, ImGui::GetStyle().ItemSpacing.y});
    // Both states are read before any button is drawn, so a click in this row does not alter how
    // the others are drawn in the same pass.
    const bool retrig_on = retrig.is_on();
    const bool invert_on = invert.is_on();
    const Response s = outline_button(context, "SYNC", sync_on, colour);
    hover_text(context, s, "Rate locked to the song tempo");
    if (s.clicked) toggle_param(setter, sync, sync_on);
    ImGui::SameLine();
    const Response r = outline_button(context, "RETRIG", retrig_on, colour);
    hover_text(context, r, "Restarts from the beginning on every note");
    if (r.clicked) toggle_param(setter, retrig, retrig_on);
    ImGui::SameLine();
    const Response i = outline_button(context, "INV", invert_on, colour);
    hover_text(context, i, "Inverts the output");
    if (i.clicked) toggle_param(setter, invert, invert_on);
    ImGui::PopStyleVar();
}

void lfo_morph_row(Context& context, bool applies, framework::Param& morph, framework::ParamSetter& setter) {
    // Begin and end depend on the same flag, so they pair up. The row is drawn either way, which
    // keeps the layout still when the mode changes.
    if (!applies) ImGui::BeginDisabled();
    physical_param_row(context, "MORPH", [&] { drawer_param_slider_r(context, morph, setter); });
    if (!applies) ImGui::EndDisabled();
}

Response lfo_source_body(Context& context, bool enabled, GuiState& state, std::size_t lfo,
                         const std::shared_ptr<params::TesseluneParams>& params, framework::ParamSetter& setter,
                         MetaTuningQueue& ring, float live_value, float live_phase, Color32 colour) {
    // `lfo` counts from 0 here; source ids and the note combo's id count from 1.
    const auto& group = params::LFOS[lfo].param;
    params::TesseluneParams& ps = *params;
    framework::Param& shape = ps.*group.shape;
    framework::Param& sync = ps.*group.sync;
    framework::Param& morph = ps.*group.morph;
    const std::uint8_t mode = state.engine.lfo_mode[lfo];
    const auto& table = state.engine.lfo_wavetables[lfo];
    // A missing table counts as 0 samples, which turns morph off for mode 4.
    const std::size_t table_samples = table ? table->size() : 0;
    const float shape_value = shape.plain();
    // The range is checked before the cast because converting a float that does not fit the
    // integer type is undefined in C++. Negative values, 5 and above, and NaN all become shape 0.
    const auto preview_shape = static_cast<std::uint8_t>(shape_value >= 0.0f && shape_value < 5.0f ? shape_value : 0.0f);
    const bool sync_on = sync.is_on();

    // Covers everything down to the handle, so the body of a source that is off is drawn but takes
    // no input.
    if (!enabled) ImGui::BeginDisabled();
    ImGui::PushID(static_cast<int>(lfo));
    // Declared outside the branch because the span below points into it and must stay valid until
    // the preview is drawn.
    std::array<float, 128> history{};
    std::optional<std::span<const float>> history_view;
    if (mode >= 1 && mode <= 3) {
        history = lfo_history_in_order(state.lfo_trace[lfo]);
        history_view = std::span<const float>(history);
    }
    std::optional<std::span<const float>> table_view;
    if (table) table_view = std::span<const float>(*table);
    lfo_preview(context, preview_shape, (ps.*group.invert).is_on(), colour, mode, table_view, live_phase, live_value,
                morph.plain(), history_view);
    gap(4.0f);

    std::optional<std::int32_t> step;
    const Response name = lfo_wave_row(context, step, lfo_wave_name(mode, shape_value, state.engine.lfo_wavetable_names[lfo]),
                                       colour, lfo_name_button_width(ImGui::GetContentRegionAvail().x));
    // Runs after the row is complete and after the preview has used its view of the table. `mode`
    // and `table_samples` keep their earlier values for the morph row below.
    if (step) lfo_wave_track_step(state, params, setter, ring, lfo, *step, shape);
    // Built from the name button's id, which lies in this LFO's id scope, so each LFO has its own
    // popup.
    const ImGuiID popup = id_with(name.id, "lfo_wave_browser");
    // Comes before the begin below, so a click that opens the popup also shows it in the same
    // pass.
    if (name.clicked) toggle_popup(popup);
    if (begin_wave_popup_under(context, popup, name.rect)) {
        // A true result closes the popup, but `EndPopup` is still owed because the begin
        // succeeded.
        if (lfo_wave_browser_ui(context, state, params, setter, ring, lfo, shape)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    gap(4.0f);

    // With sync on, the division and note replace the rate slider, and with it the rate's drop
    // target.
    if (sync_on) {
        lfo_division_row(context, "DIVISION", ps.*group.num, ps.*group.den, setter);
        lfo_note_row(context, "NOTE", ps.*group.note, setter, lfo + 1);
    } else {
        framework::Param& rate = ps.*group.rate;
        physical_param_row(context, "RATE", [&] {
            const Response r = drawer_param_slider_r(context, rate, setter);
            // The rate destinations are 78 to 80 for LFO index 0 to 2, just below the 81 to 83
            // that `MOD_SOURCE_TABS` lists for the same LFOs.
            mod_drop_target(context, r, static_cast<std::uint16_t>(78 + lfo), ModArcStyle::slider(rate.normalized()),
                            state, ring);
        });
    }
    physical_param_row(context, "PHASE", [&] { drawer_param_slider_r(context, ps.*group.phase, setter); });
    lfo_morph_row(context, lfo_morph_applies(mode, table_samples), morph, setter);
    dim_label(context, lfo_morph_hint(mode, table_samples), 8.0f);
    gap(3.0f);
    // Uses the `sync_on` read at the top, so the button agrees with the rate or division rows
    // drawn above it.
    lfo_switch_row(context, sync_on, colour, setter, sync, ps.*group.retrig, ps.*group.invert);
    gap(8.0f);
    // LFO index 0 to 2 becomes source id 1 to 3.
    const Response handle = mod_drag_handle(context, static_cast<std::uint8_t>(lfo + 1));
    ImGui::PopID();
    if (!enabled) ImGui::EndDisabled();
    return handle;
}

}  // namespace gui
