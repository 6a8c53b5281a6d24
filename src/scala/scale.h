// Scala scales: the scale record, reading and writing .scl text, and laying a
// scale out over the 128 MIDI keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/state/tuning_table.h"
#include "record/json_value.h"

namespace scala {

struct Cents {
    double value = 0.0;  // cents above the root
    bool operator==(const Cents&) const = default;
};

struct Ratio {
    std::uint64_t numerator = 1;
    std::uint64_t denominator = 1;  // a stored 0 acts as 1
    bool operator==(const Ratio&) const = default;
};

// One scale degree; the integer degree "2" of a file is the ratio 2/1.
using Degree = std::variant<Cents, Ratio>;

// The degree as a frequency factor above the root.
double frequency_ratio(const Degree& degree);
// The degree in cents above the root: 1200 * log2 of the ratio for a Ratio.
double cents_of(const Degree& degree);

// More degrees than any tuning can use: a file past this is refused before it
// costs the editor seconds and hundreds of megabytes.
inline constexpr std::size_t MAX_SCL_DEGREES = 65536;

struct Scale {
    std::string name;         // the description line, or the caller's fallback when it is blank
    std::string description;  // the description line as read (trimmed), possibly empty
    std::vector<Degree> degrees;  // file order; the last is the period, none means 2/1

    // Key k sounds root_hz * (degree r) * period^q where k - root_key = q * n + r.
    audio::state::TuningTable to_tuning_table(std::uint8_t root_key, double root_hz) const;

    bool operator==(const Scale&) const = default;
};

// Reads .scl text. Errors are the texts the tuning rooms show, e.g.
// "bad ratio: -3/2" or "expected 12 degrees, found 11".
record::Result<Scale> parse_scl(std::string_view text, std::string_view fallback_name);

// A .scl file's bytes up to the line of its last counted degree: what
// follows is ignored by the parse, so it is not read (tens of megabytes of
// comments cost nothing). A degree count past MAX_SCL_DEGREES refuses the
// file from its head.
record::Result<std::string> read_scl_text(const std::filesystem::path& path);

// Reads a file as read_scl_text does and parses it with the file stem as
// fallback name.
record::Result<Scale> load_scl(const std::filesystem::path& path);

// The complete .scl text. The name is made safe for the description line, so
// what is written reads back as the same scale.
std::string write_scl(const Scale& scale);

}  // namespace scala
