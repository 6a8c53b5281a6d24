#include "record/utf8.h"

#include <cstdint>
#include <cstring>

namespace record {
namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the valid sequence at pos, or 0 with `bad` set to the length of
// its longest valid prefix (at least 1), the unit U+FFFD replaces.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& bad) {
    const auto at = [&](std::size_t i) -> unsigned char {
        return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0;
    };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2, lo = 0xA0;
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
        need = 2;
    } else if (lead == 0xED) {
        need = 2, hi = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        need = 3, lo = 0x90;
    } else if (in(lead, 0xF1, 0xF3)) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3, hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char c = at(i);
        const bool ok = pos + i < s.size() && (i == 1 ? in(c, lo, hi) : in(c, 0x80, 0xBF));
        if (!ok) {
            bad = i;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII, the bulk of most texts, eight bytes at a time: a
        // file of tens of megabytes is checked in milliseconds.
        while (pos + 8 <= text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            pos += 8;
        }
        if (pos >= text.size()) break;
        std::size_t bad = 0;
        const std::size_t n = sequence_length(text, pos, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t bad = 0;
        const std::size_t n = sequence_length(text, pos, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

CodePoint decode_utf8(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {};
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, pos, bad);
    if (n == 0) return {};
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
    static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = byte(0) & LEAD_BITS[n];
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return {c, n};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t white_space_at(std::string_view text, std::size_t pos) {
    const CodePoint cp = decode_utf8(text, pos);
    return cp.length != 0 && is_white_space(cp.value) ? cp.length : 0;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto first = static_cast<unsigned char>(text[begin]);
        if (first < 0x80 && !is_white_space(first)) break;
        const std::size_t n = first < 0x80 ? 1 : white_space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    // From the end: a white-space character ends exactly at `end` when its
    // bytes, read up to `end` only, decode to it. A lead byte never sits
    // inside another sequence, so this finds what reading forward would.
    std::size_t end = text.size();
    while (end > begin) {
        // An ASCII byte ends no longer sequence, so it alone decides.
        if (const auto last = static_cast<unsigned char>(text[end - 1]); last < 0x80) {
            if (!is_white_space(last)) break;
            --end;
            continue;
        }
        std::size_t n = 0;
        for (std::size_t len = 1; len <= 4 && len <= end - begin && n == 0; ++len) {
            if (white_space_at(text.substr(0, end), end - len) == len) n = len;
        }
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        const std::size_t length = decode_utf8(text, at).length;
        at += length == 0 ? 1 : length;
    }
    return at;
}

}  // namespace record
