// The frequency of each MIDI key for one oscillator.
#pragma once

#include <array>
#include <cstddef>

#include "record/field_reader.h"
#include "record/json_writer.h"

namespace audio::state {

inline constexpr std::size_t KEY_COUNT = 128;

struct TuningTable {
    std::array<double, KEY_COUNT> hz{};  // entry n: key n in hertz

    // Twelve-tone equal temperament with key 69 at exactly 432 Hz.
    static TuningTable standard();

    bool operator==(const TuningTable&) const = default;

    // Any length: a short table continues geometrically from its last two
    // entries, entries past the 128th are ignored.
    static record::Result<TuningTable> read_json(const record::Value& v);
};

void write_json(record::Writer& w, const TuningTable& t);

}  // namespace audio::state
