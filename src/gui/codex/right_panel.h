// The right panel: the "Codex" heading, the five page tabs (switched by a
// click, or by resting a dragged modulation source on "Zerez", "Mod" or
// "Fx"), and the "Zerez" page around the link graph.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/state/command_ring.h"
#include "gui/modulation/drag_sources.h"
#include "gui/painter.h"
#include "gui/state/mod_readings.h"

namespace framework {
class ParamSetter;
}
namespace params {
class TesseluneParams;
}

namespace gui {

class Context;
class GuiState;
class Memory;

inline constexpr double TAB_HOVER_S = 0.25;

inline constexpr std::array<const char*, 5> RIGHT_TABS{"Zerez", "Bibliotheca", "Mod", "Fx", "Tabul\u00e6"};

// The hover rule of one tab: true when a modulation drag has rested on it
// for more than a quarter second. `repaint` is asked for while it waits.
bool tab_hover_step(Memory& memory, ImGuiID tab_id, double now, bool mod_drag, bool pointer_over, bool& repaint);
bool tab_hover_switch(Context& context, ImGuiID tab_id, const Rect& tab_rect);

// A tab strip click: selects the page; "Bibliotheca" also empties the
// library's caches so it scans the Presets folder again.
void select_right_tab(GuiState& state, std::uint8_t tab);

// The consonance bar's fill: length fraction and colour for a roughness.
struct ConsonanceFill {
    float fraction;
    Color32 colour;
};
ConsonanceFill consonance_fill(float roughness);
bool schumann_line(float delta_hz);

// The main layout's right-panel region filled by `render_right_panel`.
std::function<void(Context&, const Rect&, const ModReadings&)> right_panel_slot(
    framework::ParamSetter& setter, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
    audio::state::MetaTuningQueue& ring, bool fixed_mode, bool meta_scope);

void render_right_panel(Context& context, const Rect& area, framework::ParamSetter& setter, GuiState& state,
                        const std::shared_ptr<params::TesseluneParams>& params, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                        bool meta_scope, const ModReadings& readings);

}  // namespace gui
