// What the oscillator panel's drawers share: the context each body gets,
// the controls that send an oscillator change through the edit path (with
// one host gesture per press), and a helper that lays out equal columns.
// The collapsible drawer itself is the kit's (gui/widgets/drawer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/state/command_ring.h"
#include "framework/param_setter.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/drag_field.h"
#include "gui/widgets/drawer.h"
#include "gui/widgets/response.h"
#include "lib/params/tesselune_params.h"

namespace gui {

class Context;

struct OscCtx {
    Context& context;
    GuiState& state;
    std::size_t osc;
    bool fixed_mode;
    bool meta_mode;  // the host's "meta-mode" as the frame reads it
    MetaTuningQueue& ring;
    framework::ParamSetter& setter;
    params::TesseluneParams& params;
    // The same set, for the IMPORT WAV worker.
    std::shared_ptr<params::TesseluneParams> params_handle;

    // The edit reaches the selected key's overrides (META on, FIXED off).
    bool meta_edit() const { return meta_mode && !fixed_mode; }
    const audio::state::OscConfig& cfg() const { return state.osc_edit[osc]; }
};

// Sends `change` when `moved`: one message through the edit path, and, when
// it lands in the quick set and the field has a host parameter, its value
// inside one gesture per press of `control`.
void send_control(OscCtx& x, const Response& control, const OscParam& change, bool moved);

// A knob on an oscillator field; `make` turns the new value into its change.
Response osc_knob(OscCtx& x, std::string_view label, float current, float min, float max, float default_value,
                  Color32 accent, std::optional<unsigned> decimals,
                  const std::function<OscParam(float)>& make);
// A drag field on an oscillator field, likewise.
Response osc_drag_field(OscCtx& x, std::string_view id_text, float current, const DragFieldSettings& settings,
                        const std::function<OscParam(float)>& make);

// Lays out `n` equal columns across the available width, each drawn by
// `draw(i)`, and moves the cursor below the tallest.
void equal_columns(std::size_t n, const std::function<void(std::size_t)>& draw);

// A ImGui button with text of `size` and at least `min_size`; true on a click.
bool small_button(Context& context, std::string_view label, float size, ImVec2 min_size, bool enabled = true);

}  // namespace gui
