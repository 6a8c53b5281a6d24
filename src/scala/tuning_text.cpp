/*
 * Low-level text handling for tuning files: it reads their bytes under a size cap, cuts text into
 * lines and tokens, turns tokens into numbers, and makes foreign text fit for a message or a list.
 * The bytes from read_text_file can be walked with Lines, and the tokens handed to the number
 * parsers, which accept a token whole or answer with nothing. Lines keeps a read position; the
 * other functions hold no state between calls. Views returned from here point into the caller's
 * text, so that text must outlive them.
 */
#include "scala/tuning_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "paths/file_guards.h"

namespace scala {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view without_bom(std::string_view text) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    return text.starts_with(BOM) ? text.substr(BOM.size()) : text;
}

std::string_view first_token(std::string_view text) {
    // Text that is empty or all white space gives an empty view, not an error.
    std::size_t first = 0;
    while (const std::size_t n = record::white_space_at(text, first)) first += n;
    std::size_t end = first;
    while (end < text.size() && record::white_space_at(text, end) == 0) ++end;
    return text.substr(first, end - first);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the length does
        // not change.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string_view> Lines::next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    const std::string_view line = text_.substr(pos_, end - pos_);
    // Steps over the "\n". After a last line without one, this is one past the size, which the
    // test at the top takes as the end. "a\n\nb" gives "a", "" and "b"; a "\r" stays in its line.
    pos_ = end + 1;
    return line;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view token) {
    // Only one sign is dropped: "+" alone is then empty and "++5" fails the digit test.
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    for (char c : token) {
        if (!is_digit(c)) return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // A value past 64 bits, such as 18446744073709551616, is reported by from_chars and gives
    // nothing instead of a wrapped number.
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

// Checks the grammar by hand first, because from_chars alone would also take words such as "inf"
// and "nan" or stop quietly before trailing text.
std::optional<double> parse_decimal(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < token.size() && is_digit(token[i])) ++i;
        return i - from;
    };
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    const std::size_t mantissa_start = i;
    std::size_t mantissa_digits = digits();
    if (i < token.size() && token[i] == '.') {
        ++i;
        mantissa_digits += digits();
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." and "-" do not.
    if (mantissa_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != token.size()) return std::nullopt;

    // from_chars takes no leading "+"; the grammar above is its subset.
    const std::string_view body = token.starts_with('+') ? token.substr(1) : token;
    double value = 0.0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc() && end == body.data() + body.size()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;

    // Out of range: the decimal order of the leading non-zero digit plus the
    // exponent tells overflow from underflow.
    long long int_digits = 0;
    // Zeros ahead of the first non-zero digit, counted on both sides of the point.
    long long leading_zeros = 0;
    bool seen_point = false;
    bool seen_non_zero = false;
    for (std::size_t k = mantissa_start; k < mantissa_end; ++k) {
        if (token[k] == '.') {
            seen_point = true;
            continue;
        }
        if (!seen_point) ++int_digits;
        if (token[k] != '0') seen_non_zero = true;
        if (!seen_non_zero) ++leading_zeros;
    }
    long long exponent = 0;
    if (mantissa_end < token.size()) {
        std::size_t k = mantissa_end + 1;
        const bool exp_negative = token[k] == '-';
        if (token[k] == '+' || token[k] == '-') ++k;
        for (; k < token.size(); ++k) {
            // The cap keeps a very long exponent from overflowing the sum below.
            exponent = std::min(exponent * 10 + (token[k] - '0'), 1'000'000'000LL);  // saturates
        }
        if (exp_negative) exponent = -exponent;
    }
    // "1e400" has one integer digit and no leading zero, so the order is 400 and the result
    // infinite. "0.001e-400" gives 1 - 1 - 3 - 400 = -403, so zero.
    const long long order = int_digits - 1 - leading_zeros + exponent;
    const double magnitude = order > 0 ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
}

std::string shown(std::string_view token) {
    constexpr std::size_t MAX_SHOWN_BYTES = 48;
    if (token.size() <= MAX_SHOWN_BYTES) return std::string(token);
    // token[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
    // back, so no character is split: with a three-byte character at bytes 47 to 49, 47 bytes are
    // kept.
    std::size_t cut = MAX_SHOWN_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
    return std::string(token.substr(0, cut)) + "\xE2\x80\xA6";  // "…"
}

std::string one_line_text(std::string_view text) {
    std::string out = to_utf8_lossy(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        // Safe to do bytewise, since bytes below 0x80 never occur inside a multi-byte UTF-8
        // sequence.
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return out;
}

// The joiners U+200C and U+200D are not counted here; shows_nothing adds them itself.
bool is_hiding(char32_t c) {
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool shows_nothing(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const record::CodePoint cp = record::decode_utf8(text, at);
        if (cp.length == 0) return false;  // a stray byte shows as a replacement mark
        const char32_t c = cp.value;
        // Joiners (U+200C, U+200D) shape the letters around them, nothing alone.
        const bool is_blank = c < 0x20 || c == 0x7F || is_hiding(c) || c == 0x200C || c == 0x200D ||
                              record::is_white_space(c);
        if (!is_blank) return false;
        at += cp.length;
    }
    return true;
}

record::Result<std::string> read_text_file(const std::filesystem::path& path) {
    // A named pipe dropped into the Scales folder must not hold the editor.
    return paths::read_regular_file(path, MAX_FILE_BYTES, "file is larger than 64 MiB");
}

record::Result<std::string> read_text_file(const std::filesystem::path& path, const LineCheck& check) {
    constexpr std::string_view TOO_LARGE = "file is larger than 64 MiB";
    auto file = paths::open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Refuses an oversized file before any reading, even if `check` would have stopped at its
    // first line. A failed size query is ignored, as the loop applies the same cap to the bytes
    // that really arrive.
    if (!ec && size > MAX_FILE_BYTES) return std::unexpected(std::string(TOO_LARGE));
    std::string bytes;
    bool asking = true;
    std::size_t line_start = 0;  // of the first line not yet handed to `check`
    // Steps small enough that a refusal or a stop comes after little
    // reading; the room is grown as the bytes arrive, never from the size
    // alone.
    constexpr std::size_t STEP = std::size_t{1} << 16;
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + STEP);
        const std::int64_t n = file->read(bytes.data() + at, STEP);
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        bytes.resize(at + static_cast<std::size_t>(n));
        if (bytes.size() > MAX_FILE_BYTES) return std::unexpected(std::string(TOO_LARGE));
        // Only the new bytes are searched: a line of megabytes costs one pass.
        for (std::size_t from = at; asking;) {
            const void* found = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
            if (found == nullptr) break;
            const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
            // The view points into `bytes`, which the next resize may move, so `check` must not
            // keep it. A last line without "\n" is never passed on.
            const auto verdict = check(std::string_view(bytes).substr(line_start, nl - line_start));
            if (!verdict) return std::unexpected(verdict.error());
            line_start = from = nl + 1;
            if (*verdict == LineVerdict::Stop) {
                bytes.resize(line_start);
                return bytes;
            }
            // After Rest the search ends for good, and the loop only reads on under the size cap.
            asking = *verdict == LineVerdict::More;
        }
        // A short read is taken as the end of the file.
        if (static_cast<std::size_t>(n) < STEP) break;
    }
    return bytes;
}

std::string fallback_name_of(const std::filesystem::path& path) {
    // Only the last extension goes: "a.b.scl" gives "a.b".
    return to_utf8_lossy(path.stem().native());
}

}  // namespace scala
