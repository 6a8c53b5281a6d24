// What the oscillator panel's drawers share: the context each body gets,
// the collapsible drawer, the controls that send an oscillator change
// through the edit path (with one host gesture per press), and a column
// helper that narrows the available width.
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

// The collapsible drawer of the oscillator panel: the 26-point header with
// arrow, title, non-default dot and summary; the framed body when open; a
// change of the open state stored in "drawers_open" and saved at once.
void drawer(Context& context, GuiState& state, std::string_view title, std::uint32_t bit, std::string_view summary,
            bool non_default, const std::function<void()>& body);

// Narrows the available width to [x, x + width) from the cursor's row
// while it lives; the cursor starts at x.
class ColumnScope {
public:
    ColumnScope(float x, float width);
    ~ColumnScope();
    ColumnScope(const ColumnScope&) = delete;
    ColumnScope& operator=(const ColumnScope&) = delete;
    float bottom() const;

private:
    float saved_content_max_;
    float saved_work_max_;
};

// Lays out `n` equal columns across the available width, each drawn by
// `draw(i)`, and moves the cursor below the tallest.
void equal_columns(std::size_t n, const std::function<void(std::size_t)>& draw);

// A ImGui button with text of `size` and at least `min_size`; true on a click.
bool small_button(Context& context, std::string_view label, float size, ImVec2 min_size, bool enabled = true);

// The text cut with "…" to fit `max_width` at `font`; `cut` tells whether it was.
std::string fit_text(Context& context, std::string_view text, FontId font, float max_width, bool* cut = nullptr);

}  // namespace gui
