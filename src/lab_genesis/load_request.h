// A process-wide mailbox through which any thread asks the editor to load a
// preset file; the editor empties it once per frame. At most one request
// waits: a later one replaces an unread one.
#pragma once

#include <filesystem>
#include <optional>

namespace lab_genesis {

void request_preset_load(std::filesystem::path preset);
// The waiting request, leaving the mailbox empty.
std::optional<std::filesystem::path> take_load_request();

}  // namespace lab_genesis
