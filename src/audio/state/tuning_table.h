// The frequency of each MIDI key for one oscillator.
#pragma once

#include <array>
#include <cstddef>

#include "record/field_reader.h"
#include "record/json_writer.h"

namespace audio::state {

inline constexpr std::size_t KEY_COUNT = 128;

// A frequency a key, a base or a fixed oscillator can have: finite, above 0
// and at most this. Readers replace any other value, as the import of the
// previous generation always did for values at or below 0.
inline constexpr double MAX_KEY_HZ = 100'000.0;
bool is_physical_hz(double hz);

// The key after `a` and `b`, one step of their ratio further (a ratio of at
// least 1e-9); `b` again when that step would leave the usable range.
double next_key_hz(double a, double b);

struct TuningTable {
    std::array<double, KEY_COUNT> hz{};  // entry n: key n in hertz

    // Twelve-tone equal temperament with key 69 at exactly 432 Hz.
    static TuningTable standard();

    bool operator==(const TuningTable&) const = default;

    // Any length: a short table continues geometrically from its last two
    // entries, entries past the 128th are ignored. An entry that is not a
    // usable frequency is read as missing: keys 0 and 1 take the standard
    // table's, later keys continue from the two before.
    static record::Result<TuningTable> read_json(const record::Value& v);
};

void write_json(record::Writer& w, const TuningTable& t);

}  // namespace audio::state
