// The view panel's parts drawn around the canvas: the header and drawer
// bay, the compact overlay, and the two plate controls they share; with the
// row tables the drawers are built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/param.h"
#include "gui/painter.h"
#include "gui/view/view_state.h"
#include "gui/widgets/response.h"

namespace gui {

class Context;
class GuiState;

// What every part of one pass reads.
struct ViewPass {
    Context& context;
    GuiState& state;
    const ViewShared& shared;
    ViewPanelState& view;
    bool compact = false;
    bool liquid = false;
    double now = 0.0;
};

// The framed block under the title: world lever, SAND/LIQUID, capture
// buttons, then MATERIA and LVMEN side by side.
void render_view_header_and_drawers(ViewPass& pass);
// The plate-only bar and the floating panels.
void render_compact_overlay(ViewPass& pass);

// Starts or stops a recording through the seam (the header, the compact
// panels and the canvas buttons).
void toggle_recording(ViewPass& pass);
// COMPACT pressed: the first time also starts the dial's reveal.
void enter_compact(ViewPass& pass);

// The outline chooser of a shape parameter; every click is one gesture.
void shape_combo(Context& context, std::string_view id_text, framework::Param& param, framework::ParamSetter& setter);
// The size slider within a limit (cm); the response and the track width
// plus 14.
std::pair<Response, float> limited_size_slider(Context& context, framework::Param& param,
                                               framework::ParamSetter& setter, float limit_cm);
// A two-variant selector; a click on the selected label sends nothing.
void two_variant_selector(Context& context, framework::Param& param, framework::ParamSetter& setter,
                          std::pair<const char*, std::uint32_t> first, std::pair<const char*, std::uint32_t> second,
                          float text_size, std::pair<const char*, const char*> hovers);

// A drawer row as the tables give it.
enum class ViewRowKind : std::uint8_t { Slider, Shape, Selector, Size, Colour, Toggle, Checks };
struct ViewRow {
    const char* label;
    ViewRowKind kind;
    const char* field;  // the host parameter's id, or the look field
    std::optional<std::uint16_t> destination;
};
std::vector<ViewRow> materia_rows(bool lissajous, bool liquid, std::uint32_t plate_shape);
std::vector<ViewRow> lumen_rows(bool lissajous, bool liquid);
// The drop position of a look row's value.
float lumen_drop_position(std::uint16_t destination, float value);
// The title of the left drawer.
const char* materia_title(bool lissajous, bool liquid);

}  // namespace gui
