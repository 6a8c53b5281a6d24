// UTF-8 rules for text that crosses a file or network boundary: checks,
// repair, code point reading and Unicode white space. Record texts must be
// valid UTF-8 or their JSON would not read back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace record {

bool is_valid_utf8(std::string_view text);
// Each invalid byte sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// One code point read at a byte offset. `length` 0 means the bytes there are
// not a well-formed sequence (overlong, surrogate, above U+10FFFF, cut short
// or a stray byte); callers decide whether to skip one byte or give up.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};
CodePoint decode_utf8(std::string_view text, std::size_t pos);
// `c` must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);
// Byte length of the white-space character starting at `pos`, else 0.
std::size_t white_space_at(std::string_view text, std::size_t pos);
// Without white space at either end. Bytes that are not well-formed UTF-8
// are never white space, so they stay, and so does what lies between them.
std::string_view trim(std::string_view text);
// Byte length of the first `count` characters of `text` (all of it when it
// has fewer); a byte that is not well-formed UTF-8 counts as one character.
std::size_t prefix_bytes(std::string_view text, std::size_t count);

}  // namespace record
