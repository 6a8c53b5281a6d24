#include "scala/scale.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "scala/tuning_text.h"

namespace scala {
namespace {

using audio::state::KEY_COUNT;
using audio::state::TuningTable;

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// Fixed-point text with the given decimals, independent of the C locale.
std::string fixed(double value, int decimals) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "nan";
    return std::string(buf, end);
}

record::Result<Degree> parse_degree(std::string_view token) {
    if (token.find('.') != std::string_view::npos) {
        const auto cents = parse_decimal(token);
        if (!cents) return std::unexpected("bad cents value: " + shown(token));
        // Beyond about a million cents the factor overflows (or reaches 0 Hz).
        const double factor = std::exp2(*cents / 1200.0);
        if (!std::isfinite(factor) || factor <= 0.0) {
            return std::unexpected("cents value out of range: " + shown(token));
        }
        return Cents{*cents};
    }
    if (const std::size_t slash = token.find('/'); slash != std::string_view::npos) {
        const auto num = parse_unsigned(token.substr(0, slash));
        const auto den = parse_unsigned(token.substr(slash + 1));
        if (!num || !den) return std::unexpected("bad ratio: " + shown(token));
        // A zero degree would put keys at 0 Hz and make a zero period.
        if (*num == 0) return std::unexpected("zero ratio: " + shown(token));
        return Ratio{*num, *den};
    }
    const auto n = parse_unsigned(token);
    if (!n) return std::unexpected("bad value: " + shown(token));
    if (*n == 0) return std::unexpected("zero ratio: " + shown(token));
    return Ratio{*n, 1};
}

// The next line that does not begin with "!", trimmed; an empty line counts.
std::optional<std::string_view> next_non_comment(Lines& lines) {
    while (auto line = lines.next()) {
        const std::string_view t = trim(*line);
        if (!t.starts_with('!')) return t;
    }
    return std::nullopt;
}

std::string too_many_degrees() { return "too many degrees (more than " + decimal(MAX_SCL_DEGREES) + ")"; }

// Follows the lines of a file as they arrive, as parse_scl will read them:
// a count past any use refuses the file before the rest is read, and once
// the counted degrees have come (or a line the parse refuses), nothing
// after is of use and the reading stops.
struct DeclaredCount {
    bool is_first = true;
    int head_lines = 0;             // of the description and the count
    std::uint64_t count = 0;
    std::uint64_t degrees_seen = 0;

    record::Result<LineVerdict> operator()(std::string_view line) {
        if (is_first) line = without_bom(line);
        is_first = false;
        if (!is_valid_utf8(line)) return LineVerdict::Stop;
        const std::string_view t = trim(line);
        if (head_lines < 2) {
            if (t.starts_with('!') || ++head_lines < 2) return LineVerdict::More;
            const auto n = parse_unsigned(first_token(t));
            if (n && *n > MAX_SCL_DEGREES) return std::unexpected(too_many_degrees());
            if (!n || *n == 0) return LineVerdict::Stop;
            count = *n;
            return LineVerdict::More;
        }
        if (t.empty() || t.starts_with('!')) return LineVerdict::More;
        return ++degrees_seen < count ? LineVerdict::More : LineVerdict::Stop;
    }
};

// The description line must stay one line that is not a comment, and trimming
// on reading must not change it.
std::string safe_description(std::string_view name) {
    const std::string one_line = one_line_text(name);
    std::string out(trim(one_line));
    if (out.starts_with('!')) out.insert(0, "_");
    return out;
}

}  // namespace

double frequency_ratio(const Degree& degree) {
    if (const auto* c = std::get_if<Cents>(&degree)) return std::exp2(c->value / 1200.0);
    const auto& r = std::get<Ratio>(degree);
    return static_cast<double>(r.numerator) / static_cast<double>(r.denominator == 0 ? 1 : r.denominator);
}

double cents_of(const Degree& degree) {
    if (const auto* c = std::get_if<Cents>(&degree)) return c->value;
    return 1200.0 * std::log2(frequency_ratio(degree));
}

TuningTable Scale::to_tuning_table(std::uint8_t root_key, double root_hz) const {
    const double period = degrees.empty() ? 2.0 : frequency_ratio(degrees.back());
    const auto steps = static_cast<long long>(degrees.empty() ? 1 : degrees.size());
    TuningTable table;
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const long long d = static_cast<long long>(k) - root_key;
        long long q = d / steps;
        if (d % steps != 0 && d < 0) --q;  // floor division, so keys below the root wrap upwards
        const long long r = d - q * steps;
        const double step = r == 0 ? 1.0 : frequency_ratio(degrees[static_cast<std::size_t>(r - 1)]);
        table.hz[k] = root_hz * step * std::pow(period, static_cast<double>(q));
    }
    return table;
}

record::Result<Scale> parse_scl(std::string_view text, std::string_view fallback_name) {
    if (!is_valid_utf8(text)) return std::unexpected(std::string(NOT_UTF8_ERROR));
    Lines lines(without_bom(text));

    const auto description = next_non_comment(lines);
    if (!description) return std::unexpected(std::string("empty .scl file"));
    const auto count_line = next_non_comment(lines);
    if (!count_line) return std::unexpected(std::string("missing degree count"));
    const auto count = parse_unsigned(first_token(*count_line));
    if (!count) return std::unexpected(std::string("degree count is not a number"));
    if (*count > MAX_SCL_DEGREES) return std::unexpected(too_many_degrees());

    Scale scale;
    scale.description = std::string(*description);
    // A description of control or invisible characters alone names nothing a
    // list can show.
    scale.name = shows_nothing(*description) ? std::string(fallback_name) : scale.description;
    // The count is not trusted for sizing: degrees grow as lines are read.
    while (scale.degrees.size() < *count) {
        const auto line = lines.next();
        if (!line) break;
        const std::string_view t = trim(*line);
        if (t.empty() || t.starts_with('!')) continue;
        auto degree = parse_degree(first_token(t));
        if (!degree) return std::unexpected(degree.error());
        scale.degrees.push_back(*degree);
    }
    if (scale.degrees.size() < *count) {
        return std::unexpected("expected " + decimal(*count) + " degrees, found " + decimal(scale.degrees.size()));
    }
    return scale;
}

record::Result<std::string> read_scl_text(const std::filesystem::path& path) {
    return read_text_file(path, DeclaredCount{});
}

record::Result<Scale> load_scl(const std::filesystem::path& path) {
    auto text = read_scl_text(path);
    if (!text) return std::unexpected(text.error());
    return parse_scl(*text, fallback_name_of(path));
}

std::string write_scl(const Scale& scale) {
    std::string out = "! Exported by Tesselune V2 (Orvenmark)\n!\n";
    out += safe_description(scale.name);
    out += "\n " + decimal(scale.degrees.size()) + "\n!\n";
    for (const Degree& degree : scale.degrees) {
        out += ' ';
        if (const auto* r = std::get_if<Ratio>(&degree)) {
            out += decimal(r->numerator) + "/" + decimal(r->denominator);
        } else {
            out += fixed(std::get<Cents>(degree).value, 5);
        }
        out += '\n';
    }
    return out;
}

}  // namespace scala
