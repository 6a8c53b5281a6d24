// The guided tour: five spotlight steps over the lever, the visual field,
// the lever again, the keyboard's QUICK/META lever and the preset controls.
// A lever step waits for the FIXED mode's flip, a timed one for 12 seconds.
#pragma once

#include <cstdint>
#include <optional>

#include "gui/painter.h"

namespace framework {
class Param;
class ParamSetter;
}

namespace gui {

class Context;
class GuiState;

inline constexpr double TOUR_STEP_S = 12.0;

struct TourStepData {
    const char* title;
    const char* text;
    std::uint8_t target;
    bool lever;
    bool wants_fixed;  // lever steps: the state that ends the step
};
// Step V for 4 and above.
const TourStepData& tour_step_data(std::uint8_t step);

// The clock: paused, the elapsed time holds still.
void tour_clock(GuiState& state, double now);

// What the user did this frame on the card.
struct TourInput {
    bool escape = false;
    bool exit = false;
    bool pause = false;
    bool next = false;
};
// The outcome step; writes the FIXED parameter for NEXT on a lever step.
void tour_outcome(GuiState& state, const TourInput& input, bool was_running, framework::ParamSetter& setter,
                  framework::Param& fixed_param);

// The card's top-left corner for a target's rectangle (none: never drawn).
ImVec2 tour_card_position(const Rect& screen, const std::optional<Rect>& target);

// One frame of the tour while it is not closed.
void render_tour(Context& context, GuiState& state, framework::ParamSetter& setter, framework::Param& fixed_param);

}  // namespace gui
