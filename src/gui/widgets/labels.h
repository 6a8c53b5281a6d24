// Section headings, help dots with their pop-up text, the violet META gem
// beside an overridden control with its reset menu, and the combo box of an
// enumerated host parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/color.h"
#include "gui/widgets/response.h"

namespace audio::state {
class MetaTuningQueue;
}

namespace gui {

class Context;
class GuiState;

void section_label(Context& context, std::string_view text, Color32 colour);
void section_label_info(Context& context, std::string_view text, std::string_view help, Color32 colour);
Response info_dot(Context& context, std::string_view help);

// The gem sits 4 right and 4 up of the control's top-left corner; its hit
// square is 13 × 13 around it.
ImVec2 meta_gem_centre(const Rect& control);
void draw_meta_gem(Painter& painter, ImVec2 centre, bool hovered);

// The gem on one control. `shown` is the caller's test: FIXED off, META on
// and the selected key overriding the control's field. A click on the gem,
// or an Alt-click anywhere on the control, toggles the reset menu, whose
// button calls `reset`.
void meta_param_marker(Context& context, const Response& control, bool shown, const std::function<void()>& reset);
// The same for a group of controls given by a rectangle.
void meta_param_marker_rect(Context& context, const Rect& rect, std::string_view id_text, int osc, bool shown,
                            const std::function<void()>& reset);
// Bound to the editor state: shown when FIXED is off, META on and the
// selected key overrides the oscillator's field group; the reset goes
// through the state's edit path to `ring`.
void meta_param_marker(Context& context, const Response& control, std::size_t osc, std::uint8_t field,
                       GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode, bool meta_mode);
void meta_param_marker_rect(Context& context, const Rect& rect, std::string_view id_text, std::size_t osc,
                            std::uint8_t field, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                            bool meta_mode);
// The menu under `anchor`: the "META OVERRIDE" heading and the reset button.
void render_meta_reset_menu(Context& context, ImGuiID menu_id, const Rect& anchor, const std::function<void()>& reset);

// Width available − 10 within 88..148.
float enum_combo_width(float available);
// Choosing an entry (also the current one) is one host gesture.
void enum_param_combo(Context& context, std::string_view id_text, framework::Param& param,
                      framework::ParamSetter& setter);

}  // namespace gui
