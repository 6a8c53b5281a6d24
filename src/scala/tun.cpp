#include "scala/tun.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "scala/tuning_text.h"

namespace scala {
namespace {

using audio::state::KEY_COUNT;
using audio::state::TuningTable;

constexpr std::string_view NO_NOTES_ERROR = "no `note N=cents` lines found \xE2\x80\x94 not a .tun file?";
constexpr std::string_view FORMAT_DESCRIPTION_ADDRESS = "http://www.mark-henning.de/eternity/tuningspecs.html";
constexpr double MIN_WRITTEN_HZ = 1e-9;
// Far enough below the largest double that the written cents, rounded to six
// decimals, still read back to a finite frequency.
constexpr double MAX_WRITTEN_HZ = 1e300;

std::string fixed(double value, int decimals) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// The last entry a key took, kept to name the line when its frequency fails.
struct NoteEntry {
    std::string_view key;
    std::string_view value;
};

std::string bad_cents(std::string_view key, std::string_view value) {
    return "bad cents for " + shown(ascii_lower(key)) + ": " + shown(value);
}

std::string too_many_notes() { return "too many notes (more than " + std::to_string(MAX_TUN_NOTES) + ")"; }

// "note N=…" in any section.
bool is_note_line(std::string_view line) {
    if (line.empty() || line.front() == '[' || line.starts_with(';')) return false;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = trim(line.substr(0, eq));
    return key.size() > 3 && ascii_lower(key.substr(0, 4)) == "note";
}

double written_cents(double hz) {
    const double safe = std::isfinite(hz) && hz > 0.0 ? std::min(hz, MAX_WRITTEN_HZ) : MIN_WRITTEN_HZ;
    return 1200.0 * std::log2(std::max(safe, MIN_WRITTEN_HZ) / TUN_BASE_HZ);
}

}  // namespace

record::Result<TunTable> parse_tun(std::string_view text, std::string_view fallback_name) {
    if (!is_valid_utf8(text)) return std::unexpected(std::string(NOT_UTF8_ERROR));

    std::array<double, KEY_COUNT> cents{};
    for (std::size_t k = 0; k < KEY_COUNT; ++k) cents[k] = 100.0 * static_cast<double>(k);
    std::array<NoteEntry, KEY_COUNT> entries{};
    double base_hz = TUN_BASE_HZ;
    std::string_view base_text;
    TunTable result;
    result.name = std::string(fallback_name);
    std::string section;
    bool seen_exact = false;
    bool found_note = false;
    std::size_t note_lines = 0;

    Lines lines(without_bom(text));
    while (auto raw = lines.next()) {
        const std::string_view line = trim(*raw);
        if (line.empty()) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = ascii_lower(trim(line.substr(1, line.size() - 2)));
            if (section == "exact tuning") seen_exact = true;
            continue;
        }
        if (line.starts_with(';')) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key_text = trim(line.substr(0, eq));
        const std::string key = ascii_lower(key_text);
        const std::string_view value = trim(line.substr(eq + 1));
        if (is_note_line(line) && ++note_lines > MAX_TUN_NOTES) return std::unexpected(too_many_notes());

        // [Tuning] counts only until [Exact Tuning] has been seen.
        if ((section == "tuning" && !seen_exact) || section == "exact tuning") {
            if (key == "basefreq") {
                const auto hz = parse_decimal(value);
                if (!hz || !std::isfinite(*hz) || *hz <= 0.0) {
                    return std::unexpected("bad basefreq: " + shown(value));
                }
                base_hz = *hz;
                base_text = value;
            } else if (key.size() > 3 && key.starts_with("note")) {
                const auto index = parse_unsigned(trim(std::string_view(key).substr(4)));
                if (!index) return std::unexpected("bad note index: " + shown(key));
                if (*index >= KEY_COUNT) continue;
                const auto c = parse_decimal(value);
                if (!c || !std::isfinite(*c)) return std::unexpected(bad_cents(key, value));
                cents[*index] = *c;
                entries[*index] = {key_text, value};
                found_note = true;
            }
        } else if (section == "info" && key == "name") {
            const std::size_t first = value.find_first_not_of('"');
            result.name = first == std::string_view::npos
                              ? std::string()
                              : std::string(value.substr(first, value.find_last_not_of('"') - first + 1));
            // A name of control or invisible characters alone names nothing a
            // list can show.
            if (shows_nothing(result.name)) result.name = std::string(fallback_name);
        }
    }
    if (!found_note) return std::unexpected(std::string(NO_NOTES_ERROR));

    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const double hz = base_hz * std::exp2(cents[k] / 1200.0);
        if (std::isfinite(hz) && hz > 0.0) {
            result.frequencies.hz[k] = hz;
            continue;
        }
        // Each value parsed, but together they leave the range of a frequency.
        if (!entries[k].key.empty()) return std::unexpected(bad_cents(entries[k].key, entries[k].value));
        return std::unexpected("bad basefreq: " + shown(base_text));
    }
    return result;
}

record::Result<TunTable> load_tun(const std::filesystem::path& path) {
    // The note lines are counted as the bytes arrive, so a file of millions
    // is refused after its first few thousand.
    // A note line may come last and overrides what came before, so no line
    // is past use: the whole file is read.
    std::size_t notes = 0;
    const auto count_notes = [&](std::string_view line) -> record::Result<LineVerdict> {
        if (is_note_line(trim(line)) && ++notes > MAX_TUN_NOTES) return std::unexpected(too_many_notes());
        return LineVerdict::More;
    };
    auto text = read_text_file(path, count_notes);
    if (!text) return std::unexpected(text.error());
    return parse_tun(*text, fallback_name_of(path));
}

std::string write_tun(std::string_view name, const TuningTable& frequencies) {
    // Inside the quotes only a line break or a quote could change the name.
    std::string safe_name = one_line_text(name);
    std::replace(safe_name.begin(), safe_name.end(), '"', '\'');

    std::string out;
    out += "; AnaMark tuning map\n";
    out += "; Written by Tesselune V2 (Orvenmark)\n";
    out += ";\n";
    out += "[Scale Begin]\n";
    out += "Format= \"AnaMark-TUN\"\n";
    out += "FormatVersion= 200\n";
    out += "FormatSpecs= \"" + std::string(FORMAT_DESCRIPTION_ADDRESS) + "\"\n";
    out += "\n[Info]\n";
    out += "Name= \"" + safe_name + "\"\n";
    out += "\n[Tuning]\n";
    std::array<double, KEY_COUNT> cents{};
    for (std::size_t k = 0; k < KEY_COUNT; ++k) cents[k] = written_cents(frequencies.hz[k]);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        // |cents| stays below 1.3 million, so the integer cannot overflow.
        const auto whole = static_cast<long long>(std::round(cents[k]));
        out += "note " + std::to_string(k) + "=" + std::to_string(whole) + "\n";
    }
    out += "\n[Exact Tuning]\n";
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        out += "note " + std::to_string(k) + "=" + fixed(cents[k], 6) + "\n";
    }
    out += "\n[Scale End]\n";
    return out;
}

}  // namespace scala
