// The 40-point strip across the top of the editor: the maker's symbol, the
// title, the engine-mode lever, the keyboard button (standalone) and, from
// the right edge, tempo, options, update notice, reset, undo/redo, save,
// the preset's name, the die and load. Also the about window it opens.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/param_setter.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"
#include "preset/scan.h"

namespace audio::dsp {
struct GpuData;
}

namespace gui {

class Context;

inline constexpr std::string_view PROGRAM_VERSION = "2.2.4b";
// Deployment settings: where a newer version is offered when the update
// record names no page, and the maker's site behind the wordmark.
inline constexpr std::string_view RELEASE_PAGE = "https://orvenmark.example/tesselune/releases";
inline constexpr std::string_view MAKER_SITE = "https://orvenmark.example";

struct TopBarShared {
    std::shared_ptr<params::TesseluneParams> params;
    audio::dsp::GpuData* gpu_data = nullptr;
    bool standalone = false;
};

// Draws the bar inside `area` (the main layout's top bar less its margins).
void render_top_bar(Context& context, const Rect& area, framework::ParamSetter& setter, GuiState& state,
                    const TopBarShared& shared);

// The about window while `about_open` is set; its close control clears it.
void render_about_window(Context& context, GuiState& state);

// The symbol's turn at GUI time `t` seconds: once every 240 s, clockwise.
float sigillum_angle(double t);

// Reset: everything back to the defaults (host parameters through the
// setter, one gesture each, only those that differ), or with
// `oscillators_only` just the four quick oscillators.
void reset_to_defaults(framework::ParamSetter& setter, params::TesseluneParams& params, GuiState& state,
                       bool oscillators_only);

// The die's PICK: a library folder counts as a collection when it starts
// with "★" or is one of the signed names, letter case aside.
bool is_collection(std::string_view folder_name);
// The node's own files, then each child's, depth first.
void collect_all(const preset::FolderNode& node, std::vector<std::filesystem::path>& out);
// The paths PICK chooses from: the collections' files, else every file.
std::vector<std::filesystem::path> pick_candidates(const preset::FolderNode& root);
// Picks and starts loading a random library preset; posts a toast when the
// library is empty.
void pick_random_preset(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params, double now);

// Only https addresses go to the system's link opener.
bool open_https_link(Context& context, std::string_view url);

}  // namespace gui
