// Where the update check goes and which web addresses a reply may hand to the
// editor. Placeholders under the reserved ".example" domain until a real
// service exists; nothing else in the program names these hosts.
#pragma once

#include <array>
#include <string_view>

namespace updates {

// Scheme and host of the update service; the request path is appended.
inline constexpr std::string_view SERVICE_ORIGIN = "https://updates.orvenmark.example";

// Hosts a release address may point at, compared exactly after lower-casing.
inline constexpr std::array<std::string_view, 5> ALLOWED_HOSTS = {
    "orvenmark.example",
    "www.orvenmark.example",
    "updates.orvenmark.example",
    "downloads.orvenmark.example",
    "cdn.orvenmark.example",
};

}  // namespace updates
