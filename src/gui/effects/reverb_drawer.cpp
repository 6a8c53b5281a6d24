/*
 * Draws the controls of the reverb effect: a header row with an extra toggle, two rows of three
 * knobs, and a mix slider below a hairline. It keeps no state between calls; the toggle's value is
 * read from the parameters at the start and used both to draw the button and to write the click.
 * Knobs, toggle and slider all take the same setter, while the slider row is also handed the GUI
 * state and the ring.
 */
#include "gui/effects/reverb_drawer.h"

#include <string_view>

#include <imgui.h>

#include "gui/context.h"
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

// Every knob shows its parameter's own range, skewed ones included.
void knob(Context& context, std::string_view label, framework::Param& param, framework::ParamSetter& setter) {
    // A group, so the next knob sits beside the whole knob and not its readout.
    ImGui::BeginGroup();
    param_knob(context, label, param, param.range().min, param.range().max, setter, gui_theme::palette().bronze);
    ImGui::EndGroup();
}

}  // namespace

void reverb_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                      params::TesseluneParams& p, GuiState& state, audio::state::MetaTuningQueue& ring) {
    const auto& pal = gui_theme::palette();
    const bool previs = p.reverb_previs.is_on();
    fx_header_row(context, setter, p.reverb_on, on, active,
                  "Freeverb\u207a \u2014 pre-delay, diffusion, a moving tail. MIX accepts modulations.", [&] {
                      // The gap is given outright, because the item spacing pushed for the knob
                      // rows is not in force in the header.
                      ImGui::SameLine(0.0f, 6.0f);
                      const Response r = outline_button(context, "PRE-VISUALS", previs, pal.cyan);
                      hover_text(context, r,
                                 "ON: the reverb also feeds the visual buses \u2014 Lissajous and cymatics see the "
                                 "tail. OFF: audio output only.");
                      if (r.clicked) write_toggle(setter, p.reverb_previs, previs);
                  });
    fx_gap(6.0f);
    fx_enabled_scope(context, on, [&] {
        // Only the horizontal part changes; the vertical spacing is read back from the current
        // style. SameLine without arguments uses this value, so the knobs stand 6 units apart.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, ImGui::GetStyle().ItemSpacing.y});
        knob(context, "ROOM", p.reverb_size, setter);
        ImGui::SameLine();
        knob(context, "DAMP", p.reverb_damp, setter);
        ImGui::SameLine();
        knob(context, "WIDTH", p.reverb_width, setter);
        // Popped before the gap, so that the usual spacing applies between the rows; the second
        // row pushes it again.
        ImGui::PopStyleVar();
        fx_gap(2.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, ImGui::GetStyle().ItemSpacing.y});
        knob(context, "MOTION", p.reverb_move, setter);
        ImGui::SameLine();
        knob(context, "PRE-DLY", p.reverb_predelay, setter);
        ImGui::SameLine();
        knob(context, "LOW CUT", p.reverb_lowcut, setter);
        ImGui::PopStyleVar();
        fx_gap(4.0f);
        gui_theme::hairline(context);
        fx_gap(4.0f);
        param_row_slider(context, "MIX", p.reverb_mix, setter, {56, state, ring});
    });
}

}  // namespace gui
