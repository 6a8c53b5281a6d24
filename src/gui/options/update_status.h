// The update check as the options window words it: one status line made from
// a copy of the check's state.
#pragma once

#include <cstdint>
#include <string>

#include "updates/updates.h"

namespace gui {

// "Checking…", "{} available …  ·  you have {}", "Up to date  ·  v{}  ·  checked
// {}", "Could not check ({})  ·  v{}" or "Not checked yet  ·  v{}", the first
// that applies; `now_ms` dates the last success.
std::string update_status_line(const updates::Snapshot& snapshot, std::uint64_t now_ms);
std::string update_status_line(const updates::Snapshot& snapshot);

}  // namespace gui
