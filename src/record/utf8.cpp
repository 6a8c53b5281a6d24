#include "record/utf8.h"

#include <cstddef>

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

}  // namespace record
