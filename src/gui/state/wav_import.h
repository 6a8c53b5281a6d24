// Importing a WAV file into a wavetable slot, shared by the dropped file and
// the IMPORT WAV button: the worker's part, and where the file sits in the
// user's library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/state/mailboxes.h"
#include "lib/params/tesselune_params.h"

namespace gui {

// The file's path inside the user's wavetable library, with "/" between
// levels; nothing for a file outside it.
std::optional<std::string> wavetable_library_rel_path(const std::filesystem::path& file);

// Worker threads only: reads `file` and stores it into slot 4..7 of the
// shared state, then raises the revision; a file that cannot be read leaves
// a line on standard error, starting with `failure`, and the slot's failed
// bit. Either way the slot's done bit follows.
void store_wav_import(params::TesseluneParams& params, Mailboxes& boxes, const std::filesystem::path& file,
                      std::uint32_t slot, std::string_view failure);

}  // namespace gui
