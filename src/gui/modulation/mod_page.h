// The modulation page of the right panel: the thirteen sources as tabs and
// drag chips, the VEL→GAIN ALL shortcut, and below a hairline the selected
// LFO's or envelope's panel with its drag handle and connections.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/param.h"
#include "gui/state/gui_state.h"
#include "gui/state/mod_readings.h"
#include "lib/modulation/mod_routing.h"

namespace params {
class TesseluneParams;
}

namespace gui {

class Context;

struct ModSourceTab {
    std::string_view label;
    std::uint8_t source;
    std::uint16_t depth_dest;  // 0: takes no drop
};
inline constexpr std::array<ModSourceTab, 7> MOD_SOURCE_TABS{{{"LFO 1", 1, 81},
                                                             {"LFO 2", 2, 82},
                                                             {"LFO 3", 3, 83},
                                                             {"ENV 1", 7, 0},
                                                             {"ENV 2", 4, 84},
                                                             {"ENV 3", 5, 85},
                                                             {"ENV 4", 6, 86}}};

void render_mod_panel(Context& context, GuiState& state, framework::ParamSetter& setter,
                      const std::shared_ptr<params::TesseluneParams>& params, const ModReadings& readings, MetaTuningQueue& ring);
void mod_source_tab(Context& context, GuiState& state, const ModReadings& readings, MetaTuningQueue& ring,
                    std::uint8_t tab);
void mod_source_panel(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                      framework::ParamSetter& setter, const ModReadings& readings, MetaTuningQueue& ring);
void mod_source_power_row(Context& context, bool on, Color32 colour, framework::ParamSetter& setter,
                          framework::Param& param);

// A source's live value in the readings (sources 1 to 7), 0 for others.
float reading_of_source(const ModReadings& readings, std::uint8_t source);

// VEL→GAIN ALL: lit when the four oscillator gains each hold an enabled
// VELOCITY route; a click removes the four when lit, else adds the missing
// ones (never re-enabling a bypassed one), one table message per change.
inline constexpr std::array<std::uint16_t, 4> OSC_GAIN_DESTS{0, 12, 24, 36};
bool vel_gain_all_routed(const modulation::ModMatrix& matrix);
void vel_gain_all_click(GuiState& state, MetaTuningQueue& ring, double now);

}  // namespace gui
