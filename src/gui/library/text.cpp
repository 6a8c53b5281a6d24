/*
 * Maps case, cuts names and compares paths for the library browsers, keeping no state between
 * calls. Full case mapping first makes the text valid UTF-8 and then runs through ICU, while
 * lower_full hands pure ASCII to lower_ascii. has_extension and same_path look at the path's text
 * alone and read nothing from disk.
 */
#include "gui/library/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "record/utf8.h"

#include <algorithm>

namespace gui {

namespace {

icu::UnicodeString to_icu(std::string_view text) {
    const std::string valid = record::to_utf8_lossy(text);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
}

}  // namespace

std::string lower_full(std::string_view text) {
    // Plain ASCII lower-cases byte by byte; most names are, every frame.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return lower_ascii(text);
    }
    icu::UnicodeString u = to_icu(text);
    // The root locale gives the same result on every system; a Turkish one would turn "I" into a
    // dotless "ı".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string upper_full(std::string_view text) {
    icu::UnicodeString u = to_icu(text);
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string shorten_name(std::string_view name, std::size_t max_chars) {
    const std::size_t whole = record::prefix_bytes(name, max_chars);
    if (whole == name.size()) return std::string(name);
    // `max_chars` must be at least 1, since the subtraction is unsigned. With 5, "Bassline"
    // becomes "Bass…".
    return std::string(name.substr(0, record::prefix_bytes(name, max_chars - 1))) + "\u2026";
}

std::string slash_text(const std::filesystem::path& path) {
    std::string text = record::to_utf8_lossy(path.string());
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

bool has_extension(const std::filesystem::path& path, std::string_view ext) {
    const std::string e = path.extension().string();
    // The size test runs first, so substr(1) never meets an empty extension, where it would throw.
    // `ext` comes lower-cased and without its dot.
    return e.size() == ext.size() + 1 && lower_ascii(e.substr(1)) == ext;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace gui
