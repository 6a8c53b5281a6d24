/*
 * Draws the bodies of the VIVA, FILTER, TONE and CHORUS drawers, plus the layout helpers they
 * share. A body first lays out its header row, which toggles the effect's ON parameter, and then
 * hands its sliders as a callback to the enabled scope. The frame's `on` value picks the button's
 * label, the value a click writes and whether the sliders respond; `active` or `on` decides only
 * how the button is lit. The callbacks run before the helper returns, so they may capture locals
 * by reference.
 */
#include "gui/effects/fx_drawers.h"

#include <algorithm>

#include <imgui.h>

#include "gui/context.h"
#include "gui/effects/fx_tables.h"
#include "gui/modulation/param_row.h"
#include "gui/painter.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"

namespace gui {

namespace {

constexpr float INFO_DOT = 18.0f;  // the kit's info dot is 18 × 18

// The height of an outline button, as the kit sizes it.
float outline_button_height(Context& context) {
    // Has to agree with the font and padding the button itself uses, since the header row centres
    // the button by this height.
    return context.fonts().text_size({10.5f, PROPORTIONAL}, "ON").y + 2.0f * ImGui::GetStyle().FramePadding.y;
}

// Moves the cursor beside the previous item so that an item of `size`
// ends at `right` and is centred on the row from `top` of height `row_h`.
void at_row_right(float right, float top, float row_h, ImVec2 size) {
    ImGui::SameLine();
    // With `right` at 300 and an 18 wide item, x is 282. If the previous item already reaches past
    // that, the cursor wins, so in a narrow row the item runs over the right edge instead of
    // covering its neighbour.
    const float x = std::max(ImGui::GetCursorScreenPos().x, right - size.x);
    ImGui::SetCursorScreenPos({x, top + (row_h - size.y) * 0.5f});
}

}  // namespace

// The dummy's own trailing item spacing counts towards `points`: with a spacing of 2, a gap of 8
// is a dummy 6 high. A gap smaller than the spacing clamps to a zero-height dummy, which still
// advances by one spacing.
void fx_gap(float points) { ImGui::Dummy({0.0f, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f)}); }

// Places the parts by absolute position and claims the row's space only at the end. `on` and `lit`
// are separate so that a bypassed insert can still read ON while its button is unlit.
void fx_header_row(Context& context, framework::ParamSetter& setter, framework::Param& param, bool on, bool lit,
                   std::string_view help, const std::function<void()>& middle) {
    const auto& pal = gui_theme::palette();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right = start.x + ImGui::GetContentRegionAvail().x;
    const float row_h = std::max(outline_button_height(context), INFO_DOT);
    // The row is as tall as the taller of button and dot, so a 14 high button in an 18 high row
    // starts 2 lower.
    ImGui::SetCursorScreenPos({start.x, start.y + (row_h - outline_button_height(context)) * 0.5f});
    if (outline_button(context, on ? "ON" : "OFF", lit, pal.gold).clicked) write_toggle(setter, param, on);
    // Calling an empty std::function throws, hence the test. The callback must call SameLine
    // itself to stay on the button's row.
    if (middle) middle();
    at_row_right(right, start.y, row_h, {INFO_DOT, INFO_DOT});
    info_dot(context, help);
    // Back to the row's origin, so that one dummy of the full height sets where the next item
    // starts, whatever heights and offsets the parts above had.
    ImGui::SetCursorScreenPos({start.x, start.y});
    ImGui::Dummy({0.0f, row_h});
}

void fx_enabled_scope(Context& context, bool enabled, const std::function<void()>& rows) {
    (void)context;
    // Disabled, the kit's painter fades with the style's alpha: greyed and inert.
    if (!enabled) ImGui::BeginDisabled();
    // Runs in both states, so the rows keep their place and height when the effect is off.
    // `enabled` is a copy, so the begin and end calls stay paired even if a row changes the
    // parameter.
    rows();
    if (!enabled) ImGui::EndDisabled();
}

// Passes `on` as the lit flag too, because BYPASS does not reach VIVA.
void viva_drawer_ui(Context& context, bool on, framework::ParamSetter& setter, params::TesseluneParams& p) {
    fx_header_row(context, setter, p.viva_on, on, on,
                  "No voice is an exact copy: fixed per-voice offsets (detune, gain, envelope times) scaled by SLOP, "
                  "plus a slow tuning walk per oscillator (DRIFT). The plate drifts with the sound.");
    fx_enabled_scope(context, on, [&] {
        param_row_slider(context, "SLOP", p.viva_amount, setter);
        param_row_slider(context, "DRIFT", p.viva_drift, setter);
    });
}

// `active` only lights the button. The sliders are gated by `on`, so they stay editable while the
// page is bypassed.
void filter_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                      params::TesseluneParams& p, GuiState& state, audio::state::MetaTuningQueue& ring) {
    // The kind stays editable while the filter is off: it sits outside the scope.
    fx_header_row(context, setter, p.filter_on, on, active, "Cutoff and resonance accept modulations.", [&] {
        ImGui::SameLine(0.0f, 4.0f);
        enum_param_combo(context, "filter_kind", p.filter_kind, setter);
    });
    fx_gap(4.0f);
    fx_enabled_scope(context, on, [&] {
        param_row_slider(context, "CUTOFF", p.filter_cutoff, setter, {48, state, ring});
        param_row_slider(context, "RES", p.filter_res, setter, {49, state, ring});
    });
}

void tone_drawer_ui(Context& context, bool on, framework::ParamSetter& setter, params::TesseluneParams& p,
                    GuiState& state, audio::state::MetaTuningQueue& ring) {
    (void)state, (void)ring;  // TILT is no modulation destination
    // Not dimmed by BYPASS: the button follows the ON parameter alone.
    fx_header_row(context, setter, p.tone_on, on, on,
                  "Spectral tilt at the output stage: dark \u2194 bright around ~700 Hz (\u00b16 dB). Center = "
                  "untouched. The plate follows the same curve.");
    fx_enabled_scope(context, on, [&] { param_row_slider(context, "TILT", p.tone, setter); });
}

void chorus_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                      params::TesseluneParams& p, GuiState& state, audio::state::MetaTuningQueue& ring) {
    const auto& pal = gui_theme::palette();
    // Not one of the page flags, so it is read here once; the button's look and the value a click
    // writes both come from this one reading.
    const bool previs = p.chorus_previs.is_on();
    fx_header_row(context, setter, p.chorus_on, on, active,
                  "Three voices in quadrature \u2014 analog ensemble width. Rate, depth and mix accept modulations.",
                  [&] {
                      ImGui::SameLine(0.0f, 6.0f);
                      const Response r = outline_button(context, "PRE-VISUALS", previs, pal.cyan);
                      hover_text(context, r,
                                 "ON: the ensemble also feeds the visual buses \u2014 the plate and the Lissajous "
                                 "shimmer with the chorus. OFF: audio only.");
                      if (r.clicked) write_toggle(setter, p.chorus_previs, previs);
                  });
    fx_gap(3.0f);
    fx_enabled_scope(context, on, [&] {
        param_row_slider(context, "RATE", p.chorus_rate, setter, {75, state, ring});
        param_row_slider(context, "DEPTH", p.chorus_depth, setter, {76, state, ring});
        param_row_slider(context, "MIX", p.chorus_mix, setter, {77, state, ring});
    });
}

}  // namespace gui
