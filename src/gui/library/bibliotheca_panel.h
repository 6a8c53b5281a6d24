// The preset library page ("Bibliotheca"): tabs, search, group rows and
// entries as a list or a grid, the preview card or the metadata editor,
// drops onto folder rows and the move confirmation window.
#pragma once

#include <filesystem>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/library/library_jobs.h"
#include "gui/library/preset_library.h"
#include "gui/painter.h"
#include "gui/textures.h"
#include "lib/params/tesselune_params.h"

namespace gui {

class Context;
class GuiState;

// Selects the preset and applies it on a worker.
void load_library_preset(GuiState& state, const std::shared_ptr<params::TesseluneParams>& params,
                         const std::filesystem::path& path);

// Asks a worker for one missing thumbnail of `path` when `budget` allows
// (decrements it); collect_thumbnails brings it into the cache.
void fetch_thumbnail(GuiState& state, const std::filesystem::path& path, int& budget);

void render_bibliotheca_panel(Context& context, const Rect& area, GuiState& state,
                              const std::shared_ptr<params::TesseluneParams>& params);

// The "MOVE PRESET" window while a move waits for its answer.
void render_move_confirmation(Context& context, GuiState& state);

}  // namespace gui
