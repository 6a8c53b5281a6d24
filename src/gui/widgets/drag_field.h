// The kit's numeric drag field for plain numbers: dragging moves the value
// at the caller's speed (right and up count positive) times the modifier
// factor, a click without movement opens a typed entry, and every value,
// typed or dragged, stays inside the range.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>

#include "gui/widgets/response.h"

namespace gui {

class Context;

struct DragFieldSettings {
    float min = 0.0f;
    float max = 1.0f;
    float speed = 0.01f;  // value per point of drag
    unsigned decimals = 2;
    ImVec2 size{42.0f, 16.0f};
    bool integer = false;  // rounds the dragged value to whole numbers
};

// `id_text` forms the field's id within the current ImGui id scope.
// `changed` is set in the passes where `value` moved; `dragged` holds while
// the button is down on the field or its typed entry is open.
Response drag_field(Context& context, std::string_view id_text, float& value, const DragFieldSettings& settings);

// The entry's text read as a number, clamped; none when it is not one.
std::optional<float> parse_typed(std::string_view text, float min, float max);

}  // namespace gui
