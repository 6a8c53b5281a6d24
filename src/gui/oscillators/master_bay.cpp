/*
 * Places the output meters, a separator and two columns of a text button over a knob by absolute
 * screen positions, each one computed from the piece before it. The look and hover-text functions
 * are pure: they turn a flag and the limiter's gain reduction into colours or words, and the
 * drawing code applies the result. The mute and limiter flags are read once before any drawing,
 * and a click writes the opposite value back through the parameter setter.
 */
#include "gui/oscillators/master_bay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <imgui.h>

#include "gui/context.h"
#include "gui/modulation/drop_target.h"
#include "gui/painter.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/meter.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"

namespace gui {
namespace {

// Equals two METER_W plus METER_SPACING (12 + 12 + 3). The separator is placed from this sum but
// the right meter from the two parts, so the three must change together.
constexpr float METER_PAIR_W = 27.0f;
constexpr float METER_SPACING = 3.0f;
constexpr float METER_W = 12.0f;
constexpr float BUTTON_MIN_H = 20.0f;
constexpr float KNOB_R = 12.5f;  // param_knob_norm's radius

// A toggle is one gesture on the value read at the frame's start.
void toggle(framework::ParamSetter& setter, framework::Param& param, bool was_on) {
    // The host expects the write between begin and end. Closing the gesture in the same call
    // leaves nothing open for a later frame to end.
    setter.begin_set_parameter(param);
    setter.set_parameter_normalized(param, was_on ? 0.0f : 1.0f);
    setter.end_set_parameter(param);
}

// The bay's text button, centred in a column that starts at `column_left`.
Response bay_button(Context& context, std::string_view text, const BayButtonLook& look, float column_left,
                    float top) {
    const FontId font{9.0f, PROPORTIONAL};
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 text_size = context.fonts().text_size(font, text);
    // The padding counts on both sides, and a small font still gives a button of BUTTON_MIN_H.
    const ImVec2 size{text_size.x + 2.0f * pad.x, std::max(text_size.y + 2.0f * pad.y, BUTTON_MIN_H)};
    // Flooring keeps the offset whole: a 33 px button in the 52 px column starts 9 px in, not 9.5.
    // A button wider than the column gets a negative offset and overhangs on both sides.
    ImGui::SetCursorScreenPos({column_left + std::floor((MASTER_BAY_COLUMN_W - size.x) * 0.5f), top});
    // The ID is hashed from the begin and end of the view, which needs no terminating null.
    // Buttons drawn in the same ID scope must therefore differ in text.
    Response resp = interact(context, ImGui::GetID(text.data(), text.data() + text.size()), size);
    Painter p = Painter::current(context);
    p.rect_filled(resp.rect, 4.0f, look.fill);
    p.rect_stroke(resp.rect, 4.0f, {1.0f, look.stroke});
    p.text(resp.rect.center(), Align2::CENTER_CENTER(), text, font, look.text);
    return resp;
}

// Rounds the gap to a multiple of 1/32. The present 8.0 is already on that grid and passes
// unchanged.
float snapped_gap() { return std::round(MASTER_BAY_GAP * 32.0f) / 32.0f; }

}  // namespace

BayButtonLook mute_button_look(bool muted) {
    const auto& pal = gui_theme::palette();
    if (muted) return {pal.orange, pal.orange, pal.orange.linear_multiply(0.18f)};
    return {pal.ink_dim, pal.border, pal.bg_widget};
}

BayButtonLook limit_button_look(bool on, float gain_reduction_db) {
    const auto& pal = gui_theme::palette();
    if (!on) return {pal.ink_dim, pal.border, pal.bg_widget};
    if (gain_reduction_db > 0.5f) {
        // The fill strength runs from about 0.12 just above the threshold to 0.35 at 6 dB and
        // beyond; 3 dB gives 0.1 + 0.25 * 0.5 = 0.225. A NaN reading fails the test above and
        // falls through to the gold look.
        const float k = 0.1f + 0.25f * std::clamp(gain_reduction_db / 6.0f, 0.0f, 1.0f);
        return {pal.orange, pal.orange, pal.orange.linear_multiply(k)};
    }
    return {pal.gold, pal.gold.linear_multiply(0.6f), pal.bg_widget};
}

std::string limit_hover_text(bool on, float gain_reduction_db) {
    if (!on) {
        return "Output limiter OFF: the raw output can go over 0 dBFS when oscillators and notes pile up.";
    }
    // Uses the same 0.5 dB threshold as limit_button_look, so the wording and the orange colour
    // switch together.
    if (gain_reduction_db > 0.5f) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Output limiter ON \u2014 reducing peaks by %.1f dB to keep the output under 0 dBFS.",
                      static_cast<double>(gain_reduction_db));
        return text;
    }
    return "Output limiter ON: keeps the output under 0 dBFS when oscillators and notes pile up. Transparent until "
           "the peaks reach the ceiling; adds 2 ms of latency, compensated by the DAW.";
}

void master_bay_ui(Context& context, framework::ParamSetter& setter, params::TesseluneParams& params,
                   float meter_left, float meter_right, float gain_reduction_db, GuiState& state,
                   MetaTuningQueue& ring) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // One reading serves the label, the colours and the toggle, so a click always flips the state
    // that was on screen.
    const bool muted = params.audio_mute.is_on();
    const bool limiter = params.out_limiter.is_on();
    ImGui::PushID("master_bay");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float bar_h = MASTER_BAY_H - 12.0f;

    // The meter pair.
    ImGui::SetCursorScreenPos(origin);
    vmeter(context, "L", meter_left, muted, bar_h);
    ImGui::SetCursorScreenPos({origin.x + METER_W + METER_SPACING, origin.y});
    vmeter(context, "R", meter_right, muted, bar_h);

    // The separator, centred in the row's height.
    const float sep_x = origin.x + METER_PAIR_W + 10.0f;
    const Rect sep = Rect::from_min_size({sep_x, origin.y + 2.0f}, {1.0f, MASTER_BAY_H - 4.0f});
    Painter::current(context).line_segment({sep.center().x, sep.top()}, {sep.center().x, sep.bottom()},
                                           {1.0f, pal.gold.linear_multiply(0.3f)});

    // Volume column: mute, VOL.
    const float vol_left = sep.right() + 10.0f;
    const Response mute = bay_button(context, muted ? "MUTED" : "MUTE", mute_button_look(muted), vol_left, origin.y);
    hover_text(context, mute, "Silences the audio output \u2014 the visuals keep running.");
    if (mute.clicked) toggle(setter, params.audio_mute, muted);
    // Comes to 37 px, which the centring below turns into an offset of 7 px inside a column.
    const float knob_w = 2.0f * KNOB_R + 12.0f;
    // Hangs the knob from the button's real bottom edge, so a button made taller by its font or
    // padding pushes the knob down instead of overlapping it.
    const float knob_top = mute.rect.bottom() + snapped_gap();
    ImGui::SetCursorScreenPos({vol_left + std::floor((MASTER_BAY_COLUMN_W - knob_w) * 0.5f), knob_top});
    const Response vol = param_knob_norm(context, "VOL", params.volume, setter, pal.bronze);
    // The dial sits r + 1 below the knob's top, as the kit draws it.
    mod_drop_target(context, vol, MASTER_VOLUME_DEST, ModArcStyle::knob_at(params.volume.normalized(), KNOB_R + 1.0f),
                    state, ring);

    // Limiter column: LIMIT, EXCITE.
    const float lim_left = vol_left + MASTER_BAY_COLUMN_W + 6.0f;
    const Response limit =
        bay_button(context, "LIMIT", limit_button_look(limiter, gain_reduction_db), lim_left, origin.y);
    // The string is a temporary that lives until the end of this statement, so its pointer is
    // valid just for the duration of the call.
    hover_text(context, limit, limit_hover_text(limiter, gain_reduction_db).c_str());
    if (limit.clicked) toggle(setter, params.out_limiter, limiter);
    ImGui::SetCursorScreenPos(
        {lim_left + std::floor((MASTER_BAY_COLUMN_W - knob_w) * 0.5f), limit.rect.bottom() + snapped_gap()});
    param_knob_norm(context, "EXCITE", params.excite, setter, pal.cyan);

    // The bay takes its whole row from the layout.
    ImGui::SetCursorScreenPos(origin);
    // Moving the cursor does not reserve space in ImGui, so one item from the origin to the
    // limiter column's right edge, 158 by 83 px, claims it. It comes before the pop so that the
    // zero item spacing still applies.
    ImGui::Dummy({lim_left + MASTER_BAY_COLUMN_W - origin.x, MASTER_BAY_H});
    ImGui::PopStyleVar();
    ImGui::PopID();
}

}  // namespace gui
