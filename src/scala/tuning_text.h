// Text rules the .scl and .tun formats share: UTF-8 checks, white space,
// number tokens, line splitting, file reading and names made safe for a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "record/json_value.h"
#include "record/utf8.h"

namespace scala {

inline constexpr std::string_view NOT_UTF8_ERROR = "not valid UTF-8 text";
// Tuning files are a few kilobytes; the cap keeps a wrong path (a device, a
// huge binary) from being read whole.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 64u << 20;

using record::is_valid_utf8;
using record::to_utf8_lossy;
// Drops one leading U+FEFF, which some editors put before the first line.
std::string_view without_bom(std::string_view text);

// White space is every Unicode White_Space character.
using record::trim;
std::string_view first_token(std::string_view text);
std::string ascii_lower(std::string_view text);

// Splits at "\n"; text after the last "\n" is a line only when it is not empty.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Decimal digits with an optional leading "+"; nothing else, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view token);
// [sign] digits [. digits] [e|E [sign] digits], at least one mantissa digit.
// Overflow gives an infinity, underflow zero; callers decide what is finite enough.
std::optional<double> parse_decimal(std::string_view token);

// A token as quoted in an error text: long ones are cut, so a megabyte line
// does not become a megabyte message.
std::string shown(std::string_view token);

// Valid UTF-8 with no control character, so it stays on one line.
std::string one_line_text(std::string_view text);

// Characters that show nothing or turn the text after them around (U+200B,
// U+FEFF, U+202E and their kin): in a file name they hide it or make the
// rest of it, extension included, read backwards.
bool is_hiding(char32_t c);
// Whether `text` shows nothing a list could show: white space, control and
// hiding characters and joiners only (or nothing at all).
bool shows_nothing(std::string_view text);

// The file's bytes; the error is the system's text for the failure.
record::Result<std::string> read_text_file(const std::filesystem::path& path);

// What a reader makes of one more line of a file as it arrives: ask about
// the next one, read the rest unasked, or stop after this one (nothing past
// it is of use, so it is not read).
enum class LineVerdict : std::uint8_t { More, Rest, Stop };
using LineCheck = std::function<record::Result<LineVerdict>(std::string_view line)>;
// The file's bytes up to where `check` stops the read (its line's "\n"
// included), or all of them. Each line ended by "\n", without it, goes to
// `check` in order until it answers Rest or Stop; an error ends the read
// with it (a count far past any use refuses the file before the rest is
// read). A line is looked for once, however many steps its bytes take.
record::Result<std::string> read_text_file(const std::filesystem::path& path, const LineCheck& check);
// The file name without its extension, as UTF-8; empty when there is none.
std::string fallback_name_of(const std::filesystem::path& path);

}  // namespace scala
