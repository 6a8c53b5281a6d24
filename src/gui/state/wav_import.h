// Importing a WAV file into a wavetable slot, shared by the dropped file,
// the library's browsers and the IMPORT WAV button: the worker's part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/state/mailboxes.h"
#include "lib/params/tesselune_params.h"

namespace gui {

// Worker threads only: reads `file` and stores it into slot 4..7 of the
// shared state with `reference` (where it sits in a library, or nothing),
// then raises the revision; a file that cannot be read is reported (a line
// starting with `failure`, and the toast) and leaves the slot's failed bit.
// Either way the slot's done bit follows.
void store_wav_import(params::TesseluneParams& params, Mailboxes& boxes, const std::filesystem::path& file,
                      std::uint32_t slot, std::optional<std::string> reference, std::string_view failure);

}  // namespace gui
