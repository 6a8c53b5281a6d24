/*
 * Draws the controls of the delay section once per GUI pass, in the order they appear on screen.
 * Each control reads its parameter and hands changes to the ParamSetter, so nothing is kept here
 * between passes. The header carries FREEZE and PRE-VISUALS; the body below holds the sync row, a
 * time row that depends on SYNC, six knobs beside the TIME CHANGE lever, and four sliders. The
 * lever only reports a choice, and this code turns it into a parameter write.
 */
#include "gui/effects/delay_drawer.h"

#include <algorithm>
#include <string_view>

#include <imgui.h>

#include "gui/context.h"
#include "gui/effects/delay_time_change.h"
#include "gui/effects/fx_drawers.h"
#include "gui/effects/fx_tables.h"
#include "gui/modulation/param_row.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/response.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"

namespace gui {
namespace {

constexpr char HELP[] =
    "Tape-hearted: time changes GLIDE (the head slides \u2014 repitch, never a click); set TIME CHANGE to CLEAN to "
    "keep the pitch still. COLOR darkens or thins the tail on every pass; DIFFUSE turns echoes into a cloud; DUCK "
    "makes the delay breathe when you play. Time, feedback, diffusion and mix accept modulations. Feedback past "
    "100% self-oscillates, softly limited.";

// A lit-or-dim button on a bool parameter; a click is one gesture on the
// value read this frame.
void toggle_button(Context& context, framework::ParamSetter& setter, framework::Param& param, std::string_view text,
                   Color32 accent, const char* hover) {
    const bool was_on = param.is_on();
    const Response r = outline_button(context, text, was_on, accent);
    hover_text(context, r, hover);
    if (r.clicked) write_toggle(setter, param, was_on);
}

float outline_button_width(Context& context, std::string_view text) {
    // Predicts the button's width before it is drawn: the text at size 10.5 plus the frame padding
    // on both sides, so text 30 wide with padding 4 gives 38. If outline_button used another font
    // size or padding, the centred row below would sit off centre.
    return context.fonts().text_size({10.5f, PROPORTIONAL}, text).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

void knob(Context& context, std::string_view label, framework::Param& param, framework::ParamSetter& setter) {
    // A group, so the next knob sits beside the whole knob and not its readout.
    ImGui::BeginGroup();
    param_knob(context, label, param, param.range().min, param.range().max, setter, gui_theme::palette().bronze);
    ImGui::EndGroup();
}

}  // namespace

// Calls ImGui directly, so it must run inside a pass, while this context is current. `on` goes to
// both the header and the body's scope, `active` to the header alone.
void delay_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                     params::TesseluneParams& p, GuiState& state, audio::state::MetaTuningQueue& ring) {
    const auto& pal = gui_theme::palette();
    // Read before the SYNC button can write it: a click swaps the rows from the next frame.
    const bool sync = p.delay_sync.is_on();
    // The header's buttons are drawn outside the fx_enabled_scope below, so that scope does not
    // govern them. Both lambdas capture locals by reference and must have finished before this
    // function returns.
    fx_header_row(context, setter, p.delay_on, on, active, HELP, [&] {
        ImGui::SameLine(0.0f, 4.0f);
        toggle_button(context, setter, p.delay_freeze, "FREEZE", pal.violet,
                      "Infinite loop: the ring keeps turning losslessly and the input is muted. Automatable \u2014 a "
                      "performance gesture.");
        ImGui::SameLine();
        toggle_button(context, setter, p.delay_previs, "PRE-VISUALS", pal.cyan,
                      "ON: the echoes also feed the visual buses \u2014 the plate and the Lissajous draw the returns. "
                      "OFF: audio output only.");
    });
    fx_gap(6.0f);
    fx_enabled_scope(context, on, [&] {
        // SYNC and PING-PONG, centred.
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        // The labels measured here must be the same as those drawn below, and the single spacing
        // stands for the gap that SameLine leaves between them.
        const float buttons_w =
            outline_button_width(context, "SYNC") + spacing + outline_button_width(context, "PING-PONG");
        const ImVec2 row = ImGui::GetCursorScreenPos();
        // With 200 available and buttons 120 wide the row moves right by 40. With only 100
        // available the shift would be -10, and the max holds it at 0 so the row never starts left
        // of the content edge.
        ImGui::SetCursorScreenPos({row.x + std::max((ImGui::GetContentRegionAvail().x - buttons_w) * 0.5f, 0.0f), row.y});
        toggle_button(context, setter, p.delay_sync, "SYNC", pal.gold,
                      "The echo follows the song tempo (host BPM \u2014 the architrave BPM in standalone).");
        ImGui::SameLine();
        toggle_button(context, setter, p.delay_pingpong, "PING-PONG", pal.bronze,
                      "The input enters left and every pass crosses the stereo field.");

        if (sync) {
            delay_division_row(context, "DIVISION", p.delay_den, p.delay_note, setter);
        } else {
            // The braced triple goes to the sliders that HELP lists as taking modulation: TIME
            // here, then FEEDBK, DIFFUSE and MIX. Its first number belongs to the parameter and
            // does not follow screen order (58, 60, 59 below), so move it together with its row.
            param_row_slider(context, "TIME", p.delay_time, setter, {57, state, ring});
        }
        fx_gap(2.0f);

        // The tape row: the knob block, then the TIME CHANGE lever in the rest.
        ImGui::BeginGroup();
        // Packs the knobs 3 apart across and 2 apart down. It is popped before the SameLine that
        // places the lever, so the lever keeps the normal gap.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {3.0f, 2.0f});
        knob(context, "COLOR", p.delay_color, setter);
        ImGui::SameLine();
        knob(context, "WIDTH", p.delay_width, setter);
        ImGui::SameLine();
        knob(context, "OFFSET", p.delay_offset, setter);
        // No SameLine comes before this knob, which starts the second row of three. INERTIA then
        // ends that row, next to the lever whose readout points back at it.
        knob(context, "WOBBLE", p.delay_mod_depth, setter);
        ImGui::SameLine();
        knob(context, "RATE", p.delay_mod_rate, setter);
        ImGui::SameLine();
        knob(context, "INERTIA", p.delay_inertia, setter);
        ImGui::PopStyleVar();
        ImGui::EndGroup();
        // EndGroup makes the whole knob block the last item, so this must be read before another
        // item is drawn. The lever gets the same height and centres itself against the knobs.
        const float block_h = ImGui::GetItemRectSize().y;
        ImGui::SameLine();
        const TimeChangeResult change =
            delay_time_change_module(context, p.delay_repitch.is_on(), std::max(ImGui::GetContentRegionAvail().x, 0.0f),
                                     block_h, p.delay_inertia.plain());
        // A click on the half already chosen gives NoChange, so no empty gesture is sent.
        // Otherwise begin, set and end form one complete gesture, with 1 for TAPE and 0 for CLEAN,
        // matching the is_on() passed to the lever above.
        if (change != TimeChangeResult::NoChange) {
            setter.begin_set_parameter(p.delay_repitch);
            setter.set_parameter_normalized(p.delay_repitch, change == TimeChangeResult::SetTape ? 1.0f : 0.0f);
            setter.end_set_parameter(p.delay_repitch);
        }

        fx_gap(4.0f);
        gui_theme::hairline(context);
        fx_gap(4.0f);
        param_row_slider(context, "FEEDBK", p.delay_feedback, setter, {58, state, ring});
        param_row_slider(context, "DIFFUSE", p.delay_diffusion, setter, {60, state, ring});
        param_row_slider(context, "DUCK", p.delay_duck, setter);
        param_row_slider(context, "MIX", p.delay_mix, setter, {59, state, ring});
    });
}

}  // namespace gui
