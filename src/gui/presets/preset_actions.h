// The editor's preset actions: applying a preset file, quick save, the load
// dialog and the thumbnail of a just-saved preset. No file work happens on
// the editor thread: each runs on one of the instance's worker threads and
// reports through the instance's mailboxes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/state/gui_state.h"
#include "lib/params/tesselune_params.h"

namespace gui {

// True while a file dialog the editor started is showing (one at a time).
extern std::atomic<bool> DIALOG_OPEN;

// The first match of `name` in PATH.
std::optional<std::string> find_program(std::string_view name);
// Runs a dialog program with an argument vector (no shell), its process id
// in `child` while it shows; the chosen path, or nothing when cancelled or
// failed. Worker threads only: it waits for the dialog.
std::optional<std::filesystem::path> run_dialog(const std::string& program, const std::vector<std::string>& args,
                                                std::atomic<int>& child);
// A yes/no question of the same program (zenity --question): true for yes.
bool run_question(const std::string& program, const std::vector<std::string>& args, std::atomic<int>& child);

inline constexpr const char* NO_DIALOG_TOAST = "No file dialog here  \u00B7  install zenity to open presets";

// Worker threads only: loads the file and applies it to the shared state,
// or holds it back when package content is missing.
void apply_preset_file(params::TesseluneParams& params, Mailboxes& mailboxes, const std::filesystem::path& path);

// Starts the preset-apply worker for `path`.
void start_preset_apply(GuiState& state, std::shared_ptr<params::TesseluneParams> params,
                        std::filesystem::path path);

// Overwrites the loaded preset on a worker thread, keeping its metadata;
// opens the SAVE PRESET window when nothing (or a previous-generation file)
// is loaded.
void quick_save_preset(GuiState& state, std::shared_ptr<params::TesseluneParams> params);

// The system's open dialog (zenity) on a worker thread; the chosen file is
// applied there. Returns at once.
void open_load_dialog(GuiState& state, std::shared_ptr<params::TesseluneParams> params);

// The 64 x 64 RGB thumbnail of a square RGBA canvas of side `n` (64 or
// more): each pixel the truncated mean of its k x k block, k = n / 64.
std::vector<std::uint8_t> thumbnail_rgb(std::span<const std::uint8_t> rgba, std::uint32_t n);
// An 8-bit RGB PNG of `rgb`; empty on failure.
std::vector<std::uint8_t> encode_rgb_png(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                         std::uint32_t height);

// Embeds the thumbnail of the canvas into the preset at `path` on a worker
// thread; posts "THUMB_EMBEDDED" when done.
void save_preset_thumb(GuiState& state, std::vector<std::uint8_t> rgba, std::filesystem::path path,
                       std::uint32_t n);

}  // namespace gui
