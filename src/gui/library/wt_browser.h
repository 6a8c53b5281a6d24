// The wave browser popups of an oscillator and of an LFO: a search field,
// the built-in waves, the library tree and one section per package. A pick
// applies a built-in wave at once or hands the file to the WAV import, and
// the body reports it so the caller closes the popup.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "audio/state/command_ring.h"
#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/color.h"
#include "lib/params/tesselune_params.h"
#include "preset/scan.h"

namespace gui {

class Context;
class GuiState;

inline constexpr float WAVE_POPUP_WIDTH = 240.0f;
inline constexpr float WAVE_POPUP_MAX_HEIGHT = 380.0f;
// Call before opening the popup window: 240 wide, at most 380 high.
void wave_popup_constraints();

// One selectable row at size 9.5; true when clicked.
bool wt_browser_row(Context& context, std::string_view text, bool selected, Color32 accent);
// Some file of the folder or below has a lower-cased name holding `query`.
bool folder_matches_wt(const preset::FolderNode& folder, const std::string& query);

bool wt_browser_ui(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                   audio::state::MetaTuningQueue& ring, std::size_t osc, bool quick_only, bool meta_mode);
bool lfo_wave_browser_ui(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                         framework::ParamSetter& setter, audio::state::MetaTuningQueue& ring, std::size_t lfo,
                         framework::Param& shape);

}  // namespace gui
