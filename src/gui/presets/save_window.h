// The SAVE PRESET window: name, author, folder (from the list or typed, at
// most two levels under the Presets folder), tags and description; warns
// before overwriting and writes the file on a short-lived worker.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/state/tesselune_state.h"
#include "record/json_value.h"
#include "lib/params/visual_settings.h"
#include "preset/host_snapshot.h"
#include "preset/preset_file.h"
#include "preset/scan.h"

namespace params {
class TesseluneParams;
}

namespace gui {

class Context;
class GuiState;
struct Mailboxes;

// The folder a save goes to: the typed new folder when it holds anything
// but white space (sanitised, two levels at most), else the chosen one.
std::string save_folder_of(const std::string& new_folder, const std::string& chosen);
// The file name's stem: trimmed, "/", "\" and ":" made "-", outer dots dropped.
std::string save_file_stem(const std::string& name);
// Comma-separated tags, trimmed, empty ones dropped.
std::vector<std::string> split_tags(const std::string& tags);
// The last level of a folder ("" for the Presets folder itself).
std::string save_category(const std::string& folder);
std::filesystem::path save_target(const std::filesystem::path& presets, const std::string& folder,
                                  const std::string& stem);
// The folder preselected when the window opens: the loaded preset's, when
// it lies inside the Presets folder, else the Presets folder itself. For a
// preset of an installed package ("⟡ FACTORY/Bass") the user's own folder
// of the same name below it ("Bass").
std::string preselected_save_folder(const std::optional<std::filesystem::path>& loaded,
                                    const std::filesystem::path& presets);
// Whether the loaded preset lies in an installed package's folder.
bool is_package_preset(const std::optional<std::filesystem::path>& loaded, const std::filesystem::path& presets);
// The folder proposed for a group picked in the library: a folder row's key
// names that user folder, a category a folder of that name; the dotted keys,
// and keys that would lead out of the Presets folder, propose the folder itself.
std::string library_save_folder(const std::string& key);
// The list's entries, depth first: "A", "A/B", ...
std::vector<std::string> save_folder_entries(const preset::FolderNode& root);

struct SavePayload {
    audio::state::TesseluneState engine;
    params::VisualSettings visual;
    preset::HostSnapshot host;
    std::filesystem::path folder;
    std::filesystem::path path;
    preset::PresetMeta meta;
    record::Value liquid_lab;  // the liquid settings when the save began
};
// Why a save into `folder` under `stem` cannot be written, asked before the
// window closes: a name or folder name longer than the file system takes,
// or a folder that cannot be made or written. None when it can.
std::optional<std::string> save_refusal(const std::filesystem::path& presets, const std::string& folder,
                                        const std::string& stem);
// Everything a save needs, copied now; none for an empty name.
std::optional<SavePayload> prepare_save(const GuiState& state, const params::TesseluneParams& params,
                                        const std::filesystem::path& presets);
// The worker's part: makes the folder, writes the file, reports the path.
bool write_saved_preset(const SavePayload& payload, Mailboxes& mailboxes);

// The window and its save step, once per frame while `save_open` is set.
void render_save_window(Context& context, GuiState& state, const std::shared_ptr<params::TesseluneParams>& params);

}  // namespace gui
