// Standard Base64 (RFC 4648 alphabet, "=" fill, one line, no prefix) for the
// samples and thumbnails that preset files carry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/json_value.h"

namespace preset {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: the fill is required where the standard puts it, nothing outside the
// alphabet (no line breaks or blanks), and no set bits left in the last symbol,
// so every text has one decoding and garbage never passes as samples.
record::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace preset
