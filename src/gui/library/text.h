// Text rules of the library browsers: full Unicode case mapping, the sort
// key order (bytes after lower-casing, a prefix first) and the name cut.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gui {

std::string lower_full(std::string_view text);
std::string upper_full(std::string_view text);
std::string lower_ascii(std::string_view text);

// At most `max_chars` characters, else the first `max_chars` - 1 and "…".
std::string shorten_name(std::string_view name, std::size_t max_chars);

// A path's text with invalid UTF-8 replaced and "\" written as "/".
std::string slash_text(const std::filesystem::path& path);

// True when the extension (after the last dot) is `ext` in any ASCII case.
bool has_extension(const std::filesystem::path& path, std::string_view ext);

// Paths equal component by component ("a//b" equals "a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace gui
