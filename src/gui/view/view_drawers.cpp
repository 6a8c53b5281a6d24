// The header row and the drawer bay of the view panel, and the two plate
// controls the compact panels use too.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "cymatics/field_inputs.h"
#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/memory.h"
#include "gui/modulation/drop_target.h"
#include "gui/options/options.h"
#include "gui/state/gui_state.h"
#include "gui/view/view_geometry.h"
#include "gui/view/view_panel.h"
#include "gui/view/view_parts.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drawer_slider.h"
#include "gui_theme/theme.h"
#include "prefs/units.h"

namespace gui {

namespace {

using framework::Param;
using R = ViewRowKind;

// render_compact_overlay spells out this text and the liquid one again for its own buttons, so a
// change of wording has to be made in both places.
constexpr const char* SAND_HOVER =
    "Real plate modes: exact Bessel frequencies, 1:1 physical spatial scale \u2014 no lens.";
constexpr const char* LIQUID_HOVER =
    "Faraday cells at audible frequencies are millimetric. A declared macro lens (log compression above ~40 "
    "cycles) keeps them visible \u2014 monotonic in frequency, size and depth, but not 1:1 scale.";
// The position in this array is the shape's parameter index: shape_combo writes it back through
// the range, and the rig tests on 2, 3 and 4 count on this order.
constexpr const char* SHAPE_NAMES[5] = {"Circle", "Square", "Rectangle", "Hexagon", "Triangle"};

// Finds a parameter by the id that a ViewRow carries, scanning a table of member pointers applied
// to `p`. The result points into `p` and is not owned. An unknown id gives null; draw_row then
// leaves the row with its label and no control.
Param* param_by_id(params::TesseluneParams& p, std::string_view id) {
    struct Entry {
        std::string_view id;
        Param params::TopLevelParams::*member;
    };
    static constexpr Entry TABLE[] = {
        {"size-scale", &params::TopLevelParams::size_scale},
        {"size-liquid", &params::TopLevelParams::size_liquid},
        {"membrane-density", &params::TopLevelParams::membrane_density},
        {"membrane-thickness", &params::TopLevelParams::membrane_thickness},
        {"membrane-tension", &params::TopLevelParams::membrane_tension},
        {"membrane-elasticity", &params::TopLevelParams::membrane_elasticity},
        {"liquid-density", &params::TopLevelParams::liquid_density},
        {"liquid-viscosity", &params::TopLevelParams::liquid_viscosity},
        {"liquid-surface-tension", &params::TopLevelParams::liquid_surface_tension},
        {"liquid-refraction-index", &params::TopLevelParams::liquid_refraction_index},
        {"liquid-depth", &params::TopLevelParams::liquid_depth},
        {"plate-rotation", &params::TopLevelParams::plate_rotation},
        {"excite-x", &params::TopLevelParams::excite_x},
        {"excite-y", &params::TopLevelParams::excite_y},
        {"excite-focus", &params::TopLevelParams::excite_focus},
        {"plate-shape", &params::TopLevelParams::plate_shape},
        {"container-shape", &params::TopLevelParams::container_shape},
        {"liquid-engine", &params::TopLevelParams::liquid_engine},
        {"plate-rig", &params::TopLevelParams::plate_rig},
    };
    for (const Entry& e : TABLE) {
        if (e.id == id) return &(p.*e.member);
    }
    return nullptr;
}

// `timer_right`: where the elapsed time ends, on the button's centre line.
void record_button(ViewPass& pass, float timer_right) {
    const auto& pal = gui_theme::palette();
    // The click is picked up here but acted on at the very end, so the whole button is drawn from
    // one recording state.
    const Response r = interact(pass.context, make_id("view_record_button"), {26.0f, 22.0f});
    Painter p = Painter::current(pass.context);
    const auto since = pass.shared.captures.recording_since(pass.state);
    if (!since) {
        const Color32 c = r.hovered ? pal.gold : pal.ink_dim;
        p.rect_stroke(r.rect, 4.0f, {1.0f, c.linear_multiply(0.7f)});
        p.circle_stroke(r.rect.center(), 4.5f, {1.4f, c});
        hover_text(pass.context, r, "RECORD \u2014 captures the pattern as an H.264 video (same size as SNAPSHOT)");
    } else {
        const float t = static_cast<float>(pass.now);
        p.rect_stroke(r.rect, 4.0f, {1.0f, pal.red});
        // The brightness swings between 0.55 and 1.0: the inner term runs from 0 to 1 and is
        // scaled by 0.45. At 3.2 radians a second one pulse takes about 2 seconds.
        p.circle_filled(r.rect.center(), 4.5f, pal.red.linear_multiply(0.55f + 0.45f * (0.5f + 0.5f * std::sin(3.2f * t))));
        // Aligned by its right edge, the time grows leftwards as it gets longer and never runs
        // into the button beside it.
        p.text({timer_right, r.rect.center().y}, Align2{1.0f, 0.5f}, record_timer_text(pass.now - *since),
               {9.0f, PROPORTIONAL}, pal.red);
        // Without this the pulse and the clock would stand still until some input caused another
        // pass.
        pass.context.request_repaint();
        hover_text(pass.context, r, "Stop \u2014 finalizes the H.264 video in the Snapshots folder");
    }
    if (r.clicked) toggle_recording(pass);
}

// The left half flows with ImGui's cursor, while the capture buttons are placed by absolute
// position from the right edge. The row's top and right edge are therefore read before anything is
// drawn, and the cursor is put back under the row at the end.
void header_row(ViewPass& pass) {
    const auto& pal = gui_theme::palette();
    GuiState& state = pass.state;
    Param& substance = pass.shared.params.substance_type;
    const float row_y = ImGui::GetCursorScreenPos().y;
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // The switch returns a side only when it has been moved. The state is written straight away,
    // so the rest of the row and the drawers below already follow the new side in this pass.
    if (const auto side = lever_switch(pass.context, "world_switch", {"CYMATICS", 4, pal.gold}, {"LISSAJOUS", 5, pal.gold},
                                       state.view_lissajous, false)) {
        state.view_lissajous = *side;
    }
    float row_bottom = ImGui::GetItemRectMax().y;
    if (!state.view_lissajous) {
        ImGui::SameLine(0.0f, 10.0f);
        const Response sand = outline_button(pass.context, "SAND", !pass.liquid, pal.bronze);
        hover_text(pass.context, sand, SAND_HOVER);
        if (sand.clicked) pass.shared.setter.set_with_gesture(substance, substance.range().normalize(0.0f));
        ImGui::SameLine();
        const Response liq = outline_button(pass.context, "LIQUID", pass.liquid, pal.bronze);
        hover_text(pass.context, liq, LIQUID_HOVER);
        if (liq.clicked) pass.shared.setter.set_with_gesture(substance, substance.range().normalize(1.0f));
        row_bottom = std::max(row_bottom, ImGui::GetItemRectMax().y);
    }
    // The capture buttons from the right edge leftwards.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The row's centre line, half of the record button's height of 22. The icons start 10 above it
    // and the record button 11, which lines up their middles.
    const float cy = row_y + 11.0f;
    ImGui::SetCursorScreenPos({right - 24.0f, cy - 10.0f});
    if (icon_button(pass.context, 3, "SNAPSHOT \u2014 saves the pattern as PNG in the Snapshots folder").clicked) {
        request_photo(state);
    }
    // Counts back over snapshot (24), gap (2), record (26), gap (2) and COMPACT's own 24. With the
    // right edge at 500, snapshot starts at 476, record at 448 and COMPACT at 422, and the elapsed
    // time ends at 418.
    const float compact_x = right - 24.0f - 2.0f - 26.0f - 2.0f - 24.0f;
    ImGui::SetCursorScreenPos({right - 24.0f - 2.0f - 26.0f, cy - 11.0f});
    // The elapsed time sits in the row, left of COMPACT: hung under the
    // button it would lie on the LVMEN drawer's header.
    record_button(pass, compact_x - 4.0f);
    ImGui::SetCursorScreenPos({compact_x, cy - 10.0f});
    if (icon_button(pass.context, 6, "COMPACT \u2014 the pattern alone, full window (Esc to leave)").clicked) {
        enter_compact(pass);
    }
    // Undoes the absolute placement: x returns to where the flow stood, and y goes below the
    // taller of the switch and the substance buttons, so the drawers can't overlap the row.
    ImGui::SetCursorScreenPos({after.x, std::max(after.y, row_bottom + ImGui::GetStyle().ItemSpacing.y)});
}

// ImGui's slider as a modulation destination: while Alt rests on it with
// routes the depth overlay owns the pointer, so the slider takes no input.
Response claimable_slider(Context& context, const char* label, float* v, float lo, float hi, const char* format,
                          ImGuiSliderFlags flags) {
    // Computed before the slider exists, because the claim has to be known before it handles
    // input. SliderFloat derives the same ID from the same label, provided the ID stack isn't
    // changed in between.
    const ImGuiID id = ImGui::GetID(label);
    const bool claimed = mod_overlay_claims(context, id);
    // Pushing the bare item flag blocks input without the fading that BeginDisabled adds.
    // IsItemHovered also reports false for a disabled item, so a claimed slider gives no hover and
    // shows no tooltip.
    if (claimed) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    Response r;
    {
        // The inner braces end this object's life right after the slider, so its effect can't
        // reach later items.
        const SeeThroughGrab see_through;
        r.changed = ImGui::SliderFloat(label, v, lo, hi, format, flags);
    }
    if (claimed) ImGui::PopItemFlag();
    // The item queries here and below refer to the last item submitted, so nothing may be drawn
    // between the slider and these reads. mod_drop_target gets the resulting id and rectangle from
    // its callers.
    r.id = id;
    r.rect = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    r.hovered = ImGui::IsItemHovered();
    r.dragged = ImGui::IsItemActive();
    return r;
}

// One row of the drawers from its table entry.
void draw_row(ViewPass& pass, const ViewRow& row, params::VisualSettings* look) {
    auto& params = pass.shared.params;
    framework::ParamSetter& setter = pass.shared.setter;
    const auto& pal = gui_theme::palette();
    // `look` is the record open for writing when the LVMEN drawer calls, and null for MATERIA. The
    // kinds that edit the record check it and draw nothing without it; the others work on
    // parameters.
    physical_param_row(pass.context, row.label, [&] {
        // Rows reuse inner names such as "##colour", so the row label keeps their IDs apart and
        // has to be unique within a drawer.
        ImGui::PushID(row.label);
        switch (row.kind) {
            case R::Slider:
                if (Param* p = param_by_id(params, row.field)) {
                    const Response r = drawer_param_slider_r(pass.context, *p, setter);
                    // Only rows with a destination can take a modulation route; the others stay
                    // plain sliders.
                    if (row.destination) {
                        mod_drop_target(pass.context, r, *row.destination, ModArcStyle::slider(p->normalized()),
                                        pass.state, pass.shared.ring);
                    }
                }
                break;
            case R::Shape:
                if (Param* p = param_by_id(params, row.field)) {
                    shape_combo(pass.context, std::string(row.field) == "plate-shape" ? "plate_shape_combo"
                                                                                     : "container_shape_combo",
                                *p, setter);
                }
                break;
            // Only "liquid-engine" is compared. A selector row with another field is treated as
            // the plate rig, so a third selector needs its own branch.
            case R::Selector:
                if (std::string_view(row.field) == "liquid-engine") {
                    two_variant_selector(pass.context, params.liquid_engine, setter, {"NATVRA", 0}, {"FIGVRA", 1}, 8.5f,
                                         {"EMERGENT pattern: squares, stripes and hexagons arise from Faraday physics "
                                          "(viscosity, depth, threshold, volume).",
                                          "The historic synthesis: stylised figures at the Faraday wavenumber \u2014 "
                                          "a STYLE, hypnotic and crisp."});
                } else {
                    two_variant_selector(pass.context, params.plate_rig, setter, {"EXCITATOR", 1}, {"PERNO", 0}, 8.5f,
                                         {"The plate from the videos: the centre (or the puck) is DRIVEN by the "
                                          "exciter \u2014 every mode responds to the shape under the rod, and the "
                                          "square's degenerate pairs split into TWO figures at nearby frequencies.",
                                          "Chladni's historic bench: a plate on a fixed support (the pivot pins a node "
                                          "at the centre), diffuse drive \u2014 the classic behaviour."});
                }
                break;
            case R::Size: {
                const bool sand = std::string_view(row.field) == "size-scale";
                // Copies the limit out under a read access to the visual settings. LVMEN's rows
                // are drawn while that same record is open for writing, so Size rows belong in
                // materia_rows, which is drawn outside the write.
                const float limit = params.visual_settings.with_read(
                    [&](const params::VisualSettings& v) { return sand ? v.max_sand_size_cm : v.max_liquid_size_cm; });
                Param& size = sand ? params.size_scale : params.size_liquid;
                const Response r = limited_size_slider(pass.context, size, setter, limit).first;
                if (row.destination) {
                    // The arc is placed with the same capped range the slider uses. A position
                    // taken from the full parameter range would not line up with the handle.
                    mod_drop_target(pass.context, r, *row.destination,
                                    ModArcStyle::slider(size_drop_position(size.plain(), size_limit(limit))), pass.state,
                                    pass.shared.ring);
                }
                break;
            }
            case R::Colour: {
                if (look == nullptr) break;
                const std::string_view f = row.field;
                // The last name is not compared: any field other than the first three edits
                // liquid_light. A new colour row needs its own test here.
                params::Rgb& c = f == "lissajous_color" ? look->lissajous_color
                                 : f == "sand_tint"     ? look->sand_tint
                                 : f == "liquid_tint"   ? look->liquid_tint
                                                        : look->liquid_light;
                ImGui::ColorEdit3("##colour", c.data(), ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_Float);
                break;
            }
            case R::Toggle:
                if (look == nullptr) break;
                // Two buttons over one flag: CLASSIC is lit when photo_mode is off, and clicking
                // the lit one changes nothing.
                if (outline_button(pass.context, "CLASSIC", !look->photo_mode, pal.gold).clicked) look->photo_mode = false;
                ImGui::SameLine();
                if (outline_button(pass.context, "PHOTO", look->photo_mode, pal.gold).clicked) look->photo_mode = true;
                break;
            case R::Checks:
                if (look == nullptr) break;
                ImGui::Checkbox("Dial", &look->show_dial);
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("The golden dial engraved around the plate \u2014 it follows the shape of the membrane or vessel.");
                ImGui::SameLine();
                ImGui::Checkbox("Values", &look->show_readout);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("The readout in the top-left corner (voices, L/R levels).");
                break;
        }
        ImGui::PopID();
    });
}

// A slider over a field of the visual settings rather than a parameter. `field` has to match both
// a ViewRow's field and a name in look_field; `hover` is null where there is no tooltip.
struct LookSlider {
    std::string_view field;
    float lo, hi;
    const char* format;
    const char* hover;
};

// The look sliders; each clamps its field into its range when drawn.
constexpr LookSlider LOOK_SLIDERS[] = {
    {"lissajous_thickness", 0.3f, 8.0f, "%.1f px",
     "From a thin line to a full tube. Thickness is perspective-aware: closer strokes are wider."},
    {"lissajous_glow", 0.0f, 1.0f, "%.2f",
     "0 = tube only, a clean line. Higher: a soft halo grows around the stroke, like a neon tube."},
    {"lissajous_persistence", 0.0f, 0.95f, "%.2f",
     "Phosphor persistence: how slowly the previous trace fades, like an analog oscilloscope."},
    {"caustics", 0.0f, 2.0f, "%.2f", nullptr},
    {"specular", 0.0f, 3.0f, "%.2f", nullptr},
    {"plate_brightness", 0.0f, 2.0f, "%.2f", nullptr},
    {"light_x", -1.0f, 1.0f, "%.2f", nullptr},
    {"light_y", -1.0f, 1.0f, "%.2f", nullptr},
    {"exposure", 0.5f, 1.6f, "%.2f", nullptr},
};

// Turns a row's field name into the address of the value, inside the record the caller holds open,
// so the pointer must not outlive that access. look_row uses the result without a null test, so
// each name in LOOK_SLIDERS needs a line here.
float* look_field(params::VisualSettings& v, std::string_view f) {
    if (f == "lissajous_thickness") return &v.lissajous_thickness;
    if (f == "lissajous_glow") return &v.lissajous_glow;
    if (f == "lissajous_persistence") return &v.lissajous_persistence;
    if (f == "caustics") return &v.caustics;
    if (f == "specular") return &v.specular;
    if (f == "plate_brightness") return &v.plate_brightness;
    if (f == "light_x") return &v.light_pos[0];
    if (f == "light_y") return &v.light_pos[1];
    if (f == "exposure") return &v.exposure;
    return nullptr;
}

// Slider rows are split off because draw_row would look their names up among the parameters, where
// look fields don't exist. Other kinds go to draw_row along with the open record.
void look_row(ViewPass& pass, const ViewRow& row, params::VisualSettings& look) {
    if (row.kind != R::Slider) {
        draw_row(pass, row, &look);
        return;
    }
    physical_param_row(pass.context, row.label, [&] {
        for (const LookSlider& s : LOOK_SLIDERS) {
            // Names in the table are unique, so at most one entry draws. A row whose name is
            // missing from it shows only its label.
            if (s.field != row.field) continue;
            float* v = look_field(look, s.field);
            *v = std::clamp(*v, s.lo, s.hi);
            ImGui::PushID(row.label);
            ImGui::SetNextItemWidth(drawer_slider_width(ImGui::GetContentRegionAvail().x + 54.0f));
            const Response r = claimable_slider(pass.context, "##look", v, s.lo, s.hi, s.format, 0);
            if (s.hover != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.hover);
            if (row.destination) {
                // The slider has edited the field in place by now, so the arc is drawn at this
                // pass's value, not the one before it.
                mod_drop_target(pass.context, r, *row.destination,
                                ModArcStyle::slider(lumen_drop_position(*row.destination, *v)), pass.state,
                                pass.shared.ring);
            }
            ImGui::PopID();
        }
    });
}

}  // namespace

// The Lissajous test comes first, so the substance doesn't matter there. The title changes with
// the mode, which is why the drawer adds a fixed "###" ID to it.
const char* materia_title(bool lissajous, bool liquid) {
    if (lissajous) return "MATERIA";
    return liquid ? "MATERIA \u00B7 LIQVIDO" : "MATERIA \u00B7 MEMBRANA";
}

// Builds the drawer's rows in drawing order: the substance's own, then four for rotation and
// exciter that plate and liquid share. Liquid has 12 rows, a circular plate 11, and a hexagonal
// one 10 because it has no rig row. The Lissajous view gets an empty list, and the drawer shows a
// line of text instead.
std::vector<ViewRow> materia_rows(bool lissajous, bool liquid, std::uint32_t plate_shape) {
    using cymatics::DEST_EXCITER_FOCUS, cymatics::DEST_EXCITER_X, cymatics::DEST_EXCITER_Y,
        cymatics::DEST_PLATE_ROTATION;
    if (lissajous) return {};
    const std::vector<ViewRow> tail = {
        {"Rotation", R::Slider, "plate-rotation", DEST_PLATE_ROTATION},
        {"Exciter", R::Slider, "excite-focus", DEST_EXCITER_FOCUS},
        {"Exciter X", R::Slider, "excite-x", DEST_EXCITER_X},
        {"Exciter Y", R::Slider, "excite-y", DEST_EXCITER_Y},
    };
    std::vector<ViewRow> rows;
    if (liquid) {
        rows = {
            {"Engine", R::Selector, "liquid-engine", std::nullopt},
            {"Vessel", R::Shape, "container-shape", std::nullopt},
            {"Density", R::Slider, "liquid-density", std::nullopt},
            {"Viscosity", R::Slider, "liquid-viscosity", cymatics::DEST_LIQUID_VISCOSITY},
            {"Surface", R::Slider, "liquid-surface-tension", std::nullopt},
            {"Refraction", R::Slider, "liquid-refraction-index", std::nullopt},
            {"Depth", R::Slider, "liquid-depth", cymatics::DEST_LIQUID_DEPTH},
            {"Size", R::Size, "size-liquid", cymatics::DEST_PLATE_SIZE},
        };
    } else {
        rows = {{"Membrane", R::Shape, "plate-shape", std::nullopt}};
        // Keep this in step with the same test in render_compact_overlay. An index outside the
        // five shapes still gets the rig row.
        if (plate_shape != 2 && plate_shape != 3 && plate_shape != 4) {
            rows.push_back({"Rig", R::Selector, "plate-rig", std::nullopt});
        }
        rows.insert(rows.end(), {
                                    {"Density", R::Slider, "membrane-density", std::nullopt},
                                    {"Thickness", R::Slider, "membrane-thickness", std::nullopt},
                                    {"Tension", R::Slider, "membrane-tension", cymatics::DEST_MEMBRANE_TENSION},
                                    {"Elasticity", R::Slider, "membrane-elasticity", cymatics::DEST_PLATE_ELASTICITY},
                                    {"Size", R::Size, "size-scale", cymatics::DEST_PLATE_SIZE},
                                });
    }
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

// Gives the look rows for the current view: 4 for Lissajous, whatever the substance, 9 for liquid
// and 6 for the plate. Slider names must exist in LOOK_SLIDERS and colour names in draw_row. The
// field strings of Style and Overlay are not looked up, as their controls edit the members
// directly.
std::vector<ViewRow> lumen_rows(bool lissajous, bool liquid) {
    using namespace cymatics;
    if (lissajous) {
        return {{"Color", R::Colour, "lissajous_color", std::nullopt},
                {"Thickness", R::Slider, "lissajous_thickness", DEST_THICKNESS},
                {"Glow", R::Slider, "lissajous_glow", DEST_GLOW},
                {"Trail", R::Slider, "lissajous_persistence", DEST_TRAIL}};
    }
    std::vector<ViewRow> rows;
    if (liquid) {
        rows = {{"Style", R::Toggle, "photo_mode", std::nullopt},
                {"Tint", R::Colour, "liquid_tint", std::nullopt},
                {"Caustics", R::Slider, "caustics", DEST_CAUSTICS},
                {"Light", R::Colour, "liquid_light", std::nullopt},
                {"Specular", R::Slider, "specular", DEST_SPECULAR}};
    } else {
        rows = {{"Sand", R::Colour, "sand_tint", std::nullopt}, {"Plate", R::Slider, "plate_brightness", DEST_PLATE_GLOW}};
    }
    // Light, exposure and overlay apply to plate and liquid alike, so they are added once after
    // either list.
    rows.insert(rows.end(), {{"Light X", R::Slider, "light_x", DEST_LIGHT_X},
                             {"Light Y", R::Slider, "light_y", DEST_LIGHT_Y},
                             {"Exposure", R::Slider, "exposure", DEST_EXPOSURE},
                             {"Overlay", R::Checks, "show_dial", std::nullopt}});
    return rows;
}

// Places a look value on its slider as 0 to 1, for the modulation arc. Offsets and spans repeat
// the ranges in LOOK_SLIDERS, so a changed range has to be changed here too. Thickness runs from
// 0.3 to 8.0, a span of 7.7, so 4.15 gives 0.5; exposure 1.05 also gives (1.05 - 0.5) / 1.1 = 0.5.
float lumen_drop_position(std::uint16_t destination, float v) {
    using namespace cymatics;
    float x = v;
    switch (destination) {
        case DEST_THICKNESS: x = (v - 0.3f) / 7.7f; break;
        case DEST_TRAIL: x = v / 0.95f; break;
        case DEST_CAUSTICS:
        case DEST_PLATE_GLOW: x = v / 2.0f; break;
        case DEST_SPECULAR: x = v / 3.0f; break;
        case DEST_LIGHT_X:
        case DEST_LIGHT_Y: x = (v + 1.0f) / 2.0f; break;
        case DEST_EXPOSURE: x = (v - 0.5f) / 1.1f; break;
        // Glow lands here, since its slider already runs from 0 to 1.
        default: break;
    }
    return std::clamp(x, 0.0f, 1.0f);
}

// Keeps no flag of its own: whether a recording runs is asked of the captures at the moment of the
// click. The drawer's button and the compact transport both come through here, so they can't
// disagree.
void toggle_recording(ViewPass& pass) {
    if (pass.shared.captures.recording_since(pass.state)) pass.shared.captures.stop_recording(pass.state);
    else pass.shared.captures.start_recording(pass.state, pass.now);
}

void enter_compact(ViewPass& pass) {
    pass.state.plate_only = true;
    // The dial's reveal is started on the first entry only. Later entries find reveal_once set and
    // leave the start time alone, and the compact overlay's exits clear just plate_only.
    if (!pass.view.reveal_once) {
        pass.view.reveal_once = true;
        pass.view.dial_reveal_start = pass.now;
    }
}

void shape_combo(Context& context, std::string_view id_text, Param& param, framework::ParamSetter& setter) {
    const std::size_t current = param.index();
    // Index 0 and anything above 4 both show "Circle", so a bad index never reads past the array.
    const char* face = current >= 1 && current <= 4 ? SHAPE_NAMES[current] : SHAPE_NAMES[0];
    // A string_view need not end in a null character, which PushID's C string requires, hence the
    // temporary string.
    ImGui::PushID(std::string(id_text).c_str());
    // Leaves 10 free at the right, within 72 to 118: with 100 available the combo is 90 wide, with
    // 60 it stays at 72 and with 300 it stops at 118.
    ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - 10.0f, 72.0f, 118.0f));
    if (ImGui::BeginCombo("##shape", face)) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (ImGui::Selectable(SHAPE_NAMES[i], current == i)) {
                setter.set_with_gesture(param, param.range().normalize(static_cast<float>(i)));
            }
            // Only the hexagon (3) and the triangle (4) carry this note.
            if (i >= 3 && ImGui::IsItemHovered()) {
                ImGui::SetTooltip("True eigenmodes of this shape aren't Bessel functions \u2014 an averaged effective "
                                  "radius places the frequencies plausibly; the boundary shapes the pattern.");
            }
        }
        // ImGui expects EndCombo only when BeginCombo returned true, whereas PopID below has to
        // run in both cases.
        ImGui::EndCombo();
    }
    ImGui::PopID();
    (void)context;
}

std::pair<Response, float> limited_size_slider(Context& context, Param& param, framework::ParamSetter& setter,
                                               float limit_cm) {
    const float limit = size_limit(limit_cm);
    // A size above the limit is shown at the limit but not written back. With a parameter at 80
    // and a limit of 60 the handle sits at 60, and the parameter keeps 80 until the user moves the
    // slider.
    float shown = std::min(param.plain(), limit);
    const float track = std::clamp(ImGui::GetContentRegionAvail().x - 52.0f, 48.0f, 100.0f);
    // The finished text is passed as the slider's format, so it follows the unit preference, and a
    // percent sign in it would be read as a conversion. Relaxed order is enough because the flag
    // only picks the wording.
    const std::string text = view_size_text(shown, prefs::UNITS_IMPERIAL.load(std::memory_order_relaxed));
    ImGui::PushID(param.name().c_str());
    ImGui::SetNextItemWidth(track);
    // AlwaysClamp holds typed values to the range as well; ImGui otherwise limits only dragging.
    const Response r = claimable_slider(context, "##size", &shown, 5.0f, limit, text.c_str(), ImGuiSliderFlags_AlwaysClamp);
    if (r.changed) setter.set_with_gesture(param, param.range().normalize(shown));
    ImGui::PopID();
    // The second value is the track's width plus 14, for callers that lay something out beside it.
    // draw_row takes only the response.
    return {r, track + 14.0f};
}

void two_variant_selector(Context& context, Param& param, framework::ParamSetter& setter,
                          std::pair<const char*, std::uint32_t> first, std::pair<const char*, std::uint32_t> second,
                          float text_size, std::pair<const char*, const char*> hovers) {
    const auto& pal = gui_theme::palette();
    // Draws one choice. `selected` is read from the parameter at each call, so the second choice
    // is judged after any click on the first has been sent.
    const auto one = [&](std::pair<const char*, std::uint32_t> v, const char* hover) {
        const bool selected = param.index() == v.second;
        const FontId font{text_size, PROPORTIONAL};
        const ImVec2 size = context.fonts().text_size(font, v.first);
        // The ID joins the parameter's name and the choice's label, which keeps the two halves
        // apart as well as selectors of different parameters.
        const Response r = interact(context, id_with(make_id(param.name()), v.first), {size.x + 8.0f, 16.0f});
        Painter p = Painter::current(context);
        if (selected) p.rect_filled(r.rect, 3.0f, pal.gold.linear_multiply(0.35f));
        p.text(r.rect.center(), Align2::CENTER_CENTER(), v.first, font,
               selected ? pal.gold_bright : (r.hovered ? pal.ink : pal.ink_dim));
        if (hover != nullptr) hover_text(context, r, hover);
        // Clicking the choice already in force sends nothing, so no gesture is made without a
        // change.
        if (r.clicked && !selected) setter.set_with_gesture(param, param.range().normalize(static_cast<float>(v.second)));
    };
    one(first, hovers.first);
    ImGui::SameLine(0.0f, 4.0f);
    one(second, hovers.second);
}

// Draws the header row, then a two-column table with MATERIA on the left and LVMEN on the right.
// The header comes first because its switch decides which rows both drawers list. Everything sits
// in one group, whose measured height is kept in the context's memory for the next pass's
// background.
void render_view_header_and_drawers(ViewPass& pass) {
    const auto& pal = gui_theme::palette();
    GuiState& state = pass.state;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The frame's fill goes under the block, at the height it had last pass.
    float& height = pass.context.memory().get_or_insert<float>(make_id("view_drawer_block_h"), 0.0f);
    // ImGui paints in the order of submission, so the fill has to go in before the contents whose
    // height it needs. On the first pass the stored height is 0 and nothing is filled.
    Painter::current(pass.context).rect_filled(Rect::from_min_size(start, {width, height}), 4.0f, pal.bg_panel);
    ImGui::SetCursorScreenPos({start.x + 8.0f, start.y + 2.0f});
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 16.0f);
    header_row(pass);
    ImGui::PopItemWidth();
    // EndTable may be called only when BeginTable returned true, so it stays inside this block.
    if (ImGui::BeginTable("view_drawer_bay", 2, ImGuiTableFlags_SizingStretchSame, {width - 16.0f, 0.0f})) {
        ImGui::TableNextColumn();
        // MATERIA; its size rows read the look record before LVMEN writes it.
        const std::string materia = std::string(materia_title(state.view_lissajous, pass.liquid)) + "###materia_drawer";
        // ImGui takes the ID from the "###" part alone, so the drawer stays open or closed when
        // its visible title changes with view or substance.
        if (ImGui::CollapsingHeader(materia.c_str())) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 1.0f});
            if (state.view_lissajous) {
                const ImVec2 at = ImGui::GetCursorScreenPos();
                Painter::current(pass.context)
                    .text(at, Align2::LEFT_TOP(), "MATERIA acts in CYMATICS mode.", {9.0f, PROPORTIONAL}, pal.ink_dim);
                ImGui::Dummy({10.0f, 12.0f});
            }
            const auto shape = static_cast<std::uint32_t>(pass.shared.params.plate_shape.index());
            // Null is right here: none of materia_rows' kinds edits the look record.
            for (const ViewRow& row : materia_rows(state.view_lissajous, pass.liquid, shape)) draw_row(pass, row, nullptr);
            ImGui::PopStyleVar();
        }
        ImGui::TableNextColumn();
        if (ImGui::CollapsingHeader("LVMEN \u00B7 AESTHETICA###lumen_drawer")) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 1.0f});
            // A single write access covers all the rows, so the sliders and colour editors can
            // work on the fields in place. Rows drawn inside must use `look` and not open the
            // record again.
            pass.shared.params.visual_settings.with_write([&](params::VisualSettings& look) {
                for (const ViewRow& row : lumen_rows(state.view_lissajous, pass.liquid)) look_row(pass, row, look);
            });
            ImGui::PopStyleVar();
        }
        ImGui::EndTable();
    }
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so its lower edge takes in whichever drawer
    // is taller.
    const float bottom = ImGui::GetItemRectMax().y + 2.0f;
    height = bottom - start.y;
    ImGui::SetCursorScreenPos({start.x, bottom});
    // Moving the cursor alone doesn't extend ImGui's content area; submitting this empty,
    // full-width item does, so whatever follows starts below the block.
    ImGui::Dummy({width, 0.0f});
}

}  // namespace gui
