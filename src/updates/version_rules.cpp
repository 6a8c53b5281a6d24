/*
 * Reads version texts and orders them. One function cuts a text down to its three numbers, another
 * to its letter suffix. The comparison reads the numbers of both texts first and turns to the
 * letters only on a tie. Nothing is kept between calls.
 */
#include "updates/version_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "record/utf8.h"

namespace updates {

namespace {

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_version(std::string_view text) {
    std::string_view s = record::trim(text);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    // Drops everything from the first - or +, so "v2.2.4-rc1" and "2.2.4+b" both leave "2.2.4".
    s = s.substr(0, s.find_first_of("-+"));
    while (!s.empty() && is_lower_letter(s.back())) s.remove_suffix(1);

    std::array<std::uint64_t, 3> parts{};
    std::size_t count = 0;
    for (std::size_t at = 0;; ++count) {
        const std::size_t dot = s.find('.', at);
        const std::string_view part = s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (count >= parts.size() || part.empty()) return std::nullopt;
        if (!std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        // A part made of digits alone can still exceed 64 bits; from_chars reports that in ec and
        // the text is refused.
        if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    // The break leaves count at the index of the last part, so 2 means three parts; "2.2" stops at
    // 1.
    if (count != 2) return std::nullopt;
    return std::tuple{parts[0], parts[1], parts[2]};
}

std::string revision(std::string_view text) {
    const std::string_view s = record::trim(text);
    if (const std::size_t plus = s.find('+'); plus != std::string_view::npos) {
        const std::string_view after = s.substr(plus + 1);
        return std::all_of(after.begin(), after.end(), is_lower_letter) ? std::string(after) : std::string();
    }
    // Tested before the letter scan, or "2.2.4-rc" would yield "rc" as a revision.
    if (s.find('-') != std::string_view::npos) return {};
    std::size_t begin = s.size();
    while (begin > 0 && is_lower_letter(s[begin - 1])) --begin;
    return std::string(s.substr(begin));
}

bool is_newer(std::string_view candidate, std::string_view current) {
    const auto a = parse_version(candidate);
    const auto b = parse_version(current);
    if (!a || !b) return false;
    if (*a != *b) return *a > *b;
    // Byte order; a proper prefix, the empty revision included, is smaller.
    return revision(candidate) > revision(current);
}

}  // namespace updates
