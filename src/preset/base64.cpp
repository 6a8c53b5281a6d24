#include "preset/base64.h"

#include <array>
#include <cstdio>

namespace preset {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t NOT_BASE64 = 0xFF;

constexpr std::array<std::uint8_t, 256> decode_table() {
    std::array<std::uint8_t, 256> t{};
    t.fill(NOT_BASE64);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    return t;
}
constexpr std::array<std::uint8_t, 256> DECODE = decode_table();

std::string byte_text(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

record::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Symbols first, so a stray character is named even in a text of the wrong length.
    std::size_t fill = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            ++fill;
            continue;
        }
        if (DECODE[c] == NOT_BASE64 || fill > 0) {
            return std::unexpected("Base64 non valido: byte " + byte_text(c) + " alla posizione " + std::to_string(i));
        }
    }
    if (text.size() % 4 != 0) {
        return std::unexpected("Base64 non valido: lunghezza " + std::to_string(text.size()) + " non multipla di 4");
    }
    if (fill > 2) return std::unexpected("Base64 non valido: riempimento \"=\" errato");

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t pad = last ? fill : 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            n = (n << 6) | (c == '=' ? 0u : DECODE[c]);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
        // Bits below the last whole byte must be zero: otherwise two texts
        // would decode to the same bytes.
        const std::uint32_t spare = pad == 2 ? (n & 0xFFFF) : pad == 1 ? (n & 0xFF) : 0;
        if (spare != 0) {
            const std::size_t at = i + 3 - pad;
            return std::unexpected("Base64 non valido: bit residui nell'ultimo simbolo alla posizione " +
                                   std::to_string(at));
        }
    }
    return out;
}

}  // namespace preset
