// ALSA sequencer port names as the MIDI library gives them: "Client:Port 20:0".
// Users pick a port by its name without the trailing "client:port" address;
// the address is what identifies the port while it exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace framework {

// The position of the " N:M" address at the end of `full`, if there is one.
constexpr std::optional<std::size_t> alsa_address_start(std::string_view full) {
    const std::size_t space = full.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view tail = full.substr(space + 1);
    const std::size_t colon = tail.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == tail.size()) return std::nullopt;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (i != colon && (tail[i] < '0' || tail[i] > '9')) return std::nullopt;
    }
    return space;
}

// The port's name without its address.
constexpr std::string_view alsa_port_display_name(std::string_view full) {
    const auto at = alsa_address_start(full);
    return at ? full.substr(0, *at) : full;
}

// The "client:port" address, or nothing when the name carries none.
constexpr std::optional<std::string_view> alsa_port_address(std::string_view full) {
    const auto at = alsa_address_start(full);
    if (!at) return std::nullopt;
    return full.substr(*at + 1);
}

}  // namespace framework
