// SCRIPTORIVM, the scale composer: a modal window over the editor in which
// a private draft is built degree by degree (pitch strip, degree list with
// drag-and-drop reordering, cents and ratio rows) and saved as a .scl file.
// It sends nothing to the engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "scala/scale.h"

namespace gui {

class Context;
class GuiState;

// The drag-and-drop payload of the degree list.
struct DegreeDrag {
    std::size_t index = 0;
};

// The value editor of one degree row; it edits the degree in place. Gives
// the message of a typed term it refused in this pass.
std::optional<std::string> degree_value_editor(Context& context, scala::Degree& degree);
// The composer's content, drawn inside its window.
void scale_composer_ui(Context& context, GuiState& state);
// The modal host: dimming, the input-catching backdrop, Escape, the window.
// The tuning-tables page calls it at the end of its frame while the
// composer is open.
void scale_composer_modal(Context& context, GuiState& state);

}  // namespace gui
