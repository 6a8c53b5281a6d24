// The bodies of the effects page's drawers: each draws into its drawer's
// body frame while the drawer is open, shows host parameters and writes
// them through the setter, every change one gesture. `on` and `active`
// are the page flags read at the frame's start (active: on and not
// bypassed), so a toggle's click shows from the next frame.
#pragma once

#include <functional>
#include <string_view>

#include "audio/state/command_ring.h"
#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/color.h"

namespace params {
class TesseluneParams;
}

namespace gui {

class Context;
class GuiState;

void viva_drawer_ui(Context& context, bool on, framework::ParamSetter& setter, params::TesseluneParams& params);
void filter_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                      params::TesseluneParams& params, GuiState& state, audio::state::MetaTuningQueue& ring);
void tone_drawer_ui(Context& context, bool on, framework::ParamSetter& setter, params::TesseluneParams& params,
                    GuiState& state, audio::state::MetaTuningQueue& ring);
void chorus_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                      params::TesseluneParams& params, GuiState& state, audio::state::MetaTuningQueue& ring);

// What the bodies share.
//
// A body's header row: the ON/OFF button (lit in `accent` when `lit`),
// then `middle` (may be empty), then the info dot with `help` at the row's
// right end. A click on the button toggles `param` as one gesture on `on`.
void fx_header_row(Context& context, framework::ParamSetter& setter, framework::Param& param, bool on, bool lit,
                   std::string_view help, const std::function<void()>& middle = {});
// A vertical gap of `points` between two items (the item spacing included).
void fx_gap(float points);
// Draws `rows` enabled only when `enabled`: otherwise drawn greyed and inert.
void fx_enabled_scope(Context& context, bool enabled, const std::function<void()>& rows);

}  // namespace gui
