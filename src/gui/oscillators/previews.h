// The two drawings of an oscillator's wave as it sounds now, morph and its
// live routes included: the small preview of the live strip and the large
// one closing the OSCILLATOR drawer.
#pragma once

#include <cstddef>
#include <span>

#include "gui/painter.h"
#include "gui/widgets/response.h"

namespace gui {

class Context;
class GuiState;

// The values as a glowing polyline across `rect`, positive values up.
void mini_waveform(Painter& painter, const Rect& rect, std::span<const float> values, Color32 line);
// The live strip's 46 × 32 preview of oscillator `osc`, clickable.
Response live_wave_preview(Context& context, GuiState& state, std::size_t osc);
// The drawer's preview over the available width: one trace, or the stack
// of every frame with the morph trace over it.
void draw_waveform_preview(Context& context, GuiState& state, std::size_t osc);

}  // namespace gui
