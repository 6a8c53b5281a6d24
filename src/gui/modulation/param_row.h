// The controls of the labelled parameter row (`physical_param_row`, the
// 54 × 16 label cell then the control) that the effects drawers and the
// modulation page's source panels use. Each function draws one whole row;
// every write is one host gesture (begin, set the normalised value, end).
//
//   slider                   param_row_slider(context, label, param, setter)
//   slider with destination  param_row_slider(context, label, param, setter, {dest, state, ring})
//   delay division           delay_division_row(context, label, den, note, setter)
//   LFO division             lfo_division_row(context, label, num, den, setter)
//   LFO note                 lfo_note_row(context, label, note, setter, lfo)
//
// The rows hold nothing between frames: a disabled scope around a row (an
// effect that is off) leaves it drawn but inert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/state/command_ring.h"
#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/widgets/drag_field.h"
#include "gui/widgets/response.h"

namespace gui {

class Context;
class GuiState;

// A row's modulation destination (ids 48..86) and what its drop target
// needs to change the routing table.
struct RowDest {
    std::uint16_t dest;
    GuiState& state;
    audio::state::MetaTuningQueue& ring;
};

// The division rows' integer field: 30 × 16, 1..32, 0.05 per point.
inline const DragFieldSettings DIVISION_FIELD{1.0f, 32.0f, 0.05f, 0, {30.0f, 16.0f}, true};

// The kit's drawer slider and value box on `param`; the slider's response.
Response param_row_slider(Context& context, std::string_view label, framework::Param& param,
                          framework::ParamSetter& setter);
// The same, wrapped as the modulation destination `dest` (a slider arc
// style with the parameter's normalised value).
Response param_row_slider(Context& context, std::string_view label, framework::Param& param,
                          framework::ParamSetter& setter, const RowDest& dest);
// "1 /", the field on "delay-den", then the note-kind combo "delay_note".
void delay_division_row(Context& context, std::string_view label, framework::Param& den, framework::Param& note,
                        framework::ParamSetter& setter);
// The numerator field, "/", the denominator field, "of a bar".
void lfo_division_row(Context& context, std::string_view label, framework::Param& num, framework::Param& den,
                      framework::ParamSetter& setter);
// The note-kind combo alone, its id text "lfo<n>_note" for LFO `lfo` (1..3).
void lfo_note_row(Context& context, std::string_view label, framework::Param& note, framework::ParamSetter& setter,
                  std::size_t lfo);

// One division field on an integer parameter: the field works on a copy of
// the current value and writes the parameter only in a frame where the
// field changed its whole value, all of one drag as one gesture (begun at
// the first change, ended on release). True when it wrote.
bool division_field(Context& context, std::string_view id_text, framework::Param& param,
                    framework::ParamSetter& setter);

}  // namespace gui
