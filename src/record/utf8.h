// UTF-8 checks for text that crosses a file boundary: record texts must be
// valid UTF-8 or their JSON would not read back.
#pragma once

#include <string>
#include <string_view>

namespace record {

bool is_valid_utf8(std::string_view text);
// Each invalid byte sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace record
