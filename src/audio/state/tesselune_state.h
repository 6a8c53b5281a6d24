// Everything about the sound that is not a host parameter: persisted by the
// host, stored in presets and undo, and sent whole to the engine.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/state/osc_config.h"
#include "audio/state/tuning_table.h"
#include "lib/modulation/mod_routing.h"
#include "record/field_reader.h"
#include "record/json_writer.h"

namespace audio::state {

inline constexpr std::size_t CUSTOM_WAVE_SLOTS = 4;  // waves 4..7
inline constexpr std::size_t LFO_COUNT = 3;

using SampleBuffer = std::vector<float>;

struct TesseluneState {
    OscSet quick = default_osc_set();
    std::map<std::uint8_t, OscSet> custom_keys;  // per-key (META) settings, ascending keys
    std::array<TuningTable, OSC_COUNT> tuning = standard_tuning();
    double base_freq = 432.0;
    std::uint8_t base_note = 69;
    std::array<std::optional<SampleBuffer>, CUSTOM_WAVE_SLOTS> custom_wavetables;
    std::array<std::optional<std::string>, CUSTOM_WAVE_SLOTS> custom_wavetable_names;
    std::array<std::optional<std::string>, CUSTOM_WAVE_SLOTS> custom_wavetable_paths;
    modulation::ModMatrix mod_matrix{};
    std::array<std::optional<std::string>, OSC_COUNT> tuning_label;
    std::array<std::uint8_t, LFO_COUNT> lfo_mode{0, 0, 0};  // 0 own shape, 1..3 chaos, 4 wavetable
    std::array<std::optional<SampleBuffer>, LFO_COUNT> lfo_wavetables;
    std::array<std::optional<std::string>, LFO_COUNT> lfo_wavetable_names;
    std::array<std::optional<std::string>, LFO_COUNT> lfo_wavetable_paths;

    // A deep copy: the map, buffers and texts are the copy's own (allocates;
    // never on the audio thread).
    TesseluneState clone() const { return *this; }

    bool operator==(const TesseluneState&) const = default;

    static record::Result<TesseluneState> read_json(const record::Value& v);

    static std::array<TuningTable, OSC_COUNT> standard_tuning();
};

void write_json(record::Writer& w, const TesseluneState& s);

}  // namespace audio::state
