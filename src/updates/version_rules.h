// Version texts as the update service and the program write them: three
// numbers, then an optional lower-case revision ("2.2.4b", "2.2.4+b").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "version/version.h"

namespace updates {

inline constexpr std::string_view APP_VERSION = version::APP_VERSION;  // compared with the newest release

// (major, minor, patch), or nothing for a text that is not a version.
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_version(std::string_view text);
// The lower-case letter suffix of a version text, possibly empty.
std::string revision(std::string_view text);
// True when `candidate` is strictly newer than `current`; false unless both parse.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace updates
