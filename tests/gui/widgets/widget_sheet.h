// One page with every widget of the kit, for the headless sheet artefact and
// for the real-input test under Xvfb. Positions are fixed so the tests can
// aim at the controls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "framework/editor.h"
#include "framework/param.h"
#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/brand_textures.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drawer_slider.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/meter.h"
#include "gui/widgets/vector_icons.h"
#include "gui_theme/dial.h"
#include "gui_theme/theme.h"
#include "widget_harness.h"

namespace widget_sheet {

// Draws one page of widgets at positions given by the constants here, which the tests also use to
// work out where to click or probe. Sheet::draw runs once per pass and keeps the edited knob, the
// live lever, the power button and the slider's parameter in Sheet, while the showcase controls
// get the same values again in every pass. Twice it takes cached texture ids out of the context's
// memory to show how a widget looks without them, then puts them back. SheetEditor lets a window
// host run the page and owns the state that lasts between passes.
inline constexpr float WIDTH = 1100.0f;
inline constexpr float HEIGHT = 760.0f;

// The ids have gaps, so the drawing loop takes the column from the position in this array and the
// picture from the entry.
inline constexpr std::array<std::uint8_t, 12> ICONS{0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13};
inline const ImVec2 ICON_ROW{20.0f, 20.0f};
inline constexpr float ICON_STEP = 34.0f;
inline const ImVec2 GLYPH_ROW{470.0f, 30.0f};
inline constexpr float GLYPH_STEP = 30.0f;

inline const ImVec2 LEVER_ROW{20.0f, 64.0f};
inline const ImVec2 EDIT_LEVER{20.0f, 100.0f};  // the one the real-input test clicks
inline const ImVec2 POWER_ROW{20.0f, 140.0f};

// The real-input test aims KNOB_R + 6 right and KNOB_R + 1 down of a knob's corner, which is 22
// and 17 here, so its target follows this value.
inline constexpr float KNOB_R = 16.0f;
inline const ImVec2 KNOB_ROW{20.0f, 190.0f};
inline constexpr float KNOB_STEP = 60.0f;
inline const ImVec2 EDIT_KNOB{440.0f, 190.0f};  // the one the real-input tests drag
inline const ImVec2 GEM_KNOB{520.0f, 200.0f};

inline const ImVec2 SLIDER_ROW{20.0f, 270.0f};
inline const ImVec2 LABEL_ROW{20.0f, 300.0f};

inline const ImVec2 METER_ROW{20.0f, 360.0f};
inline constexpr float METER_STEP = 24.0f;
// The sheet test takes 3 off this for the bar's travel of 117, of which 0 dB fills 60/66, about
// 106 points.
inline constexpr float METER_H = 120.0f;
// Levels of the meter table: silence, −40, −20 dB, just under and just over
// the red line at 0.85 of the travel, 0 dB, +6 dB, and a dimmed one at 0 dB.
inline constexpr std::array<float, 8> METER_LEVELS{0.0f, 0.01f, 0.1f, 0.63f, 0.645f, 1.0f, 2.0f, 1.0f};

inline constexpr float DIAL_R = 70.0f;
inline const ImVec2 DIAL_ROW{330.0f, 440.0f};  // centre of the first dial
// Two radii are 140, so neighbouring dials stand 20 points apart.
inline constexpr float DIAL_STEP = 160.0f;
inline constexpr std::array<float, 3> REVEALS{0.0f, 0.5f, 1.0f};
inline const ImVec2 POLY_ROW{60.0f, 630.0f};
inline constexpr float POLY_STEP = 110.0f;
inline const gui::Rect BEZEL_WITH{{580.0f, 600.0f}, {700.0f, 720.0f}};
inline const gui::Rect BEZEL_WITHOUT{{760.0f, 600.0f}, {880.0f, 720.0f}};

struct Sheet {
    float knob = 0.25f;  // the edited knob's value, 0..1
    bool lever_right = false;
    bool power = true;
    framework::Param slider_param = widget_test::float_param("Spread", 0.0f, 100.0f, 50.0f, " %");
    // Kept between passes because a drag begins in one pass and ends in a later one, and
    // well_formed has to see both ends.
    widget_test::RecordingSetter setter;
    // Written by draw, so it means nothing until a pass has run. The sheet test locates the gem
    // from it.
    gui::Rect gem_control;

    void draw(gui::Context& c, gui::GuiState& state);
};

inline void Sheet::draw(gui::Context& c, gui::GuiState& state) {
    gui_theme::apply_style(c);
    gui::ensure_brand_textures(c, state);
    const auto& pal = gui_theme::palette();
    gui::Painter bg = gui::Painter::current(c);
    // Filled first: a draw list paints in the order it is written, and a later fill would cover
    // the widgets.
    bg.rect_filled({{0.0f, 0.0f}, {WIDTH, HEIGHT}}, 0.0f, pal.bg_panel);

    for (std::size_t i = 0; i < ICONS.size(); ++i) {
        ImGui::SetCursorScreenPos({ICON_ROW.x + ICON_STEP * static_cast<float>(i), ICON_ROW.y});
        // The buttons all pass the same label, so the index is what keeps their ids apart.
        ImGui::PushID(static_cast<int>(i));
        gui::icon_button(c, ICONS[i], "icon");
        ImGui::PopID();
    }
    gui::Painter p = gui::Painter::current(c);
    for (std::uint8_t g = 0; g < 6; ++g)
        gui::draw_mode_glyph(p, g, pal.gold, GLYPH_ROW.x + GLYPH_STEP * static_cast<float>(g), GLYPH_ROW.y);
    // A gold slab for the dark glyphs. It spans x 655 to 835 and the glyphs run from 670 to 820,
    // which leaves 15 points at either end.
    p.rect_filled({{GLYPH_ROW.x + 185.0f, GLYPH_ROW.y - 10.0f}, {GLYPH_ROW.x + 365.0f, GLYPH_ROW.y + 10.0f}}, 4.0f, pal.gold);
    for (std::uint8_t g = 0; g < 6; ++g)
        gui::draw_mode_glyph(p, g, gui_theme::DARK_INK, GLYPH_ROW.x + 200.0f + GLYPH_STEP * static_cast<float>(g),
                             GLYPH_ROW.y);

    // Levers: the three of the system, QUICK/META locked with QUICK and
    // with META selected.
    const gui::LeverSide keys{"KEYS", 0, pal.gold}, fixed{"FIXED", 1, pal.orange};
    const gui::LeverSide quick{"QUICK", 2, pal.bronze}, meta{"META", 3, pal.violet};
    const gui::LeverSide cym{"CYMATICS", 4, pal.gold}, lis{"LISSAJOUS", 5, pal.gold};
    ImGui::SetCursorScreenPos(LEVER_ROW);
    // The returned choice is dropped for these four levers, so a click on one does not move it for
    // good.
    gui::lever_switch(c, "engine_mode", keys, fixed, false, false);
    ImGui::SameLine(0.0f, 16.0f);
    gui::lever_switch(c, "scope_locked_quick", quick, meta, false, true);
    ImGui::SameLine(0.0f, 16.0f);
    gui::lever_switch(c, "scope_locked_meta", quick, meta, true, true);
    ImGui::SameLine(0.0f, 16.0f);
    gui::lever_switch(c, "world_switch", cym, lis, true, false);
    ImGui::SetCursorScreenPos(EDIT_LEVER);
    // The result is empty in a pass without a choice, so the stored side changes only when there
    // is one; true stands for the right side, META.
    if (const auto chosen = gui::lever_switch(c, "scope_mode_cheek", quick, meta, lever_right, false)) lever_right = *chosen;

    ImGui::SetCursorScreenPos(POWER_ROW);
    // Stays off beside the live button so that the sheet test can compare their glow. That test
    // expects the centres 42 points apart, which includes the 12-point gap below.
    gui::power_button(c, "power_off", false);
    ImGui::SameLine(0.0f, 12.0f);
    if (gui::power_button(c, "osc_power", power).clicked) power = !power;
    ImGui::SameLine(0.0f, 12.0f);
    gui::link_toggle(c, true, pal.gold);
    ImGui::SameLine(0.0f, 12.0f);
    // link_toggle takes no label, so the second one needs an id scope of its own.
    ImGui::PushID("unlinked");
    gui::link_toggle(c, false, pal.gold);
    ImGui::PopID();
    ImGui::SameLine(0.0f, 12.0f);
    gui::remove_icon_button(c);
    ImGui::SameLine(0.0f, 12.0f);
    gui::outline_button(c, "ACTIVE", true, pal.gold);
    ImGui::SameLine(0.0f, 12.0f);
    gui::outline_button(c, "Plain", false, pal.gold);
    ImGui::SameLine(0.0f, 12.0f);
    std::uint32_t open = 0x0F;
    gui::drawer_all_buttons(c, open, 0x3F00u, [] {});

    // Knobs: vector bodies at 0, ½ and 1, then the film strips.
    gui::Memory& memory = c.memory();
    // Both ids are copied out before they are removed. With no strip in memory the first three
    // knobs fall back to their vector bodies.
    const auto strip_tex = memory.get<gui::TextureId>(gui::make_id("knob_strip_tex"));
    const auto strip_mb = memory.get<gui::TextureId>(gui::make_id("knob_strip_tex_mb"));
    memory.remove<gui::TextureId>(gui::make_id("knob_strip_tex"));
    memory.remove<gui::TextureId>(gui::make_id("knob_strip_tex_mb"));
    const std::array<float, 3> vector_values{0.0f, 0.5f, 1.0f};
    for (std::size_t i = 0; i < 3; ++i) {
        // A local copy, so dragging a showcase knob changes nothing that lasts and the next pass
        // draws 0, 0.5 or 1 again.
        float v = vector_values[i];
        ImGui::SetCursorScreenPos({KNOB_ROW.x + KNOB_STEP * static_cast<float>(i), KNOB_ROW.y});
        ImGui::PushID(static_cast<int>(i));
        gui::knob_widget_dr(c, "Vector", v, 0.0f, 1.0f, 0.3f, KNOB_R, pal.bronze, true, false, std::nullopt);
        ImGui::PopID();
    }
    // Has to happen before the next loop, whose knobs are meant to use the strips. An id that was
    // missing at the start stays missing.
    if (strip_tex) memory.insert_temp<gui::TextureId>(gui::make_id("knob_strip_tex"), *strip_tex);
    if (strip_mb) memory.insert_temp<gui::TextureId>(gui::make_id("knob_strip_tex_mb"), *strip_mb);
    for (std::size_t i = 0; i < 3; ++i) {
        float v = vector_values[i];
        // Counts on from the three vector knobs: the first strip knob stands at x 200 and the last
        // at 320, short of EDIT_KNOB at 440.
        ImGui::SetCursorScreenPos({KNOB_ROW.x + KNOB_STEP * static_cast<float>(3 + i), KNOB_ROW.y});
        ImGui::PushID(static_cast<int>(10 + i));
        gui::knob_widget_dr(c, "Strip", v, 0.0f, 1.0f, 0.3f, KNOB_R, pal.bronze, true, i == 2, std::nullopt);
        ImGui::PopID();
    }
    ImGui::SetCursorScreenPos(EDIT_KNOB);
    gui::knob_widget_dr(c, "Edit", knob, 0.0f, 1.0f, 0.5f, KNOB_R, pal.cyan, true, false, std::nullopt);
    ImGui::SetCursorScreenPos(GEM_KNOB);
    float gem_value = 0.7f;
    const gui::Response gem = gui::knob_widget_dr(c, "Gem", gem_value, 0.0f, 1.0f, 0.5f, KNOB_R, pal.violet, true,
                                                  false, std::nullopt);
    // Taken from the response and not from GEM_KNOB, because the gem is placed relative to the
    // rectangle the widget reports.
    gem_control = gem.rect;
    gui::meta_param_marker(c, gem, true, [] {});

    ImGui::SetCursorScreenPos(SLIDER_ROW);
    // The real-input test clicks the value box 112 + 14 + 29 = 155 points right of SLIDER_ROW.
    // Check that distance again if this width changes.
    ImGui::PushItemWidth(200.0f);
    ImGui::BeginGroup();
    gui::drawer_param_slider_r(c, slider_param, setter);
    ImGui::EndGroup();
    ImGui::PopItemWidth();

    ImGui::SetCursorScreenPos(LABEL_ROW);
    // The child limits the label's room to 300 by 40 points. Its result is not tested because
    // EndChild is due either way.
    ImGui::BeginChild("labels", {300.0f, 40.0f});
    gui::section_label_info(c, "Resonance", "How long the body rings.", pal.gold);
    ImGui::EndChild();

    for (std::size_t i = 0; i < METER_LEVELS.size(); ++i) {
        ImGui::SetCursorScreenPos({METER_ROW.x + METER_STEP * static_cast<float>(i), METER_ROW.y});
        ImGui::PushID(static_cast<int>(i));
        // The last entry of METER_LEVELS is the dimmed one. The sheet test probes it as index 7,
        // so a level added at the end would shift the dimming away from there.
        gui::vmeter(c, i % 2 == 0 ? "L" : "R", METER_LEVELS[i], i + 1 == METER_LEVELS.size(), METER_H);
        ImGui::PopID();
    }

    for (std::size_t i = 0; i < REVEALS.size(); ++i) {
        const float cx = DIAL_ROW.x + DIAL_STEP * static_cast<float>(i);
        p.rect_filled(gui::Rect::from_center_size({cx, DIAL_ROW.y}, {2.0f * DIAL_R, 2.0f * DIAL_R}), 0.0f, pal.bg_deep);
        gui_theme::golden_dial(p, 0, cx, DIAL_ROW.y, DIAL_R, 0.6f, 0.75f, 0.0f, 1.0f, REVEALS[i]);
    }
    // Shapes count from 1 and columns from 0, hence the shape - 1 below: the centres run from x 60
    // to 390.
    for (std::uint8_t shape = 1; shape <= 4; ++shape) {
        const float cx = POLY_ROW.x + POLY_STEP * static_cast<float>(shape - 1);
        p.rect_filled(gui::Rect::from_center_size({cx, POLY_ROW.y}, {90.0f, 90.0f}), 0.0f, pal.bg_deep);
        gui_theme::golden_dial(p, shape, cx, POLY_ROW.y, 45.0f, 0.6f, 0.75f, shape == 1 ? 0.3f : 0.0f,
                               shape == 1 ? 1.3f : 0.85f, 1.0f);
    }
    gui_theme::instrument_bezel(p, BEZEL_WITH, 0.5f);
    std::array<std::optional<gui::TextureId>, 4> screws;
    // Runs between the two bezels: the first is drawn with the screw textures still in memory, the
    // second after they are gone. Each id is saved before it is removed.
    for (std::uint64_t n = 0; n < 4; ++n) {
        screws[n] = memory.get<gui::TextureId>(gui::make_id("screw_tex", n));
        memory.remove<gui::TextureId>(gui::make_id("screw_tex", n));
    }
    gui_theme::instrument_bezel(p, BEZEL_WITHOUT, 0.5f);
    // Gives the next pass the same ids, so that BEZEL_WITH keeps its screws. Slots that were empty
    // are skipped.
    for (std::uint64_t n = 0; n < 4; ++n)
        if (screws[n]) memory.insert_temp<gui::TextureId>(gui::make_id("screw_tex", n), *screws[n]);
}

// The sheet as an editor, for the window hosts.
struct SheetEditor final : framework::Editor {
    framework::WindowSize window_size() const override {
        return {static_cast<std::uint32_t>(WIDTH), static_cast<std::uint32_t>(HEIGHT)};
    }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override {
        // The state can outlive a window, and texture ids belong to the graphics context that made
        // them. Dropping the caches here lets the next draw load the textures for the new window.
        state.reset_texture_caches();
        gui_theme::install_fonts(context);
    }
    void update(gui::Context& context) override { sheet.draw(context, state); }
    void window_closed() override {}

    gui::GuiState state;
    Sheet sheet;
};

}  // namespace widget_sheet
