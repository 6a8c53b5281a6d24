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
// The longest table name, stored path or tuning label read: a name or a
// path is at most a few hundred bytes; a longer text is refused.
inline constexpr std::size_t MAX_TEXT_FIELD_BYTES = 4096;
// An imported table holds 2 to 64 frames' worth of samples; an LFO table
// whole frames of 2048, since its reader and the panels count frames.
inline constexpr std::size_t MIN_TABLE_SAMPLES = 2;
inline constexpr std::size_t TABLE_FRAME_SAMPLES = 2048;
inline constexpr std::size_t MAX_TABLE_SAMPLES = 64 * TABLE_FRAME_SAMPLES;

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

    // Tables of a length no reader takes are left out, each with its slot's
    // name and path, and one warning each in `warnings`: "Wavetable \"{name}\"
    // embedded corrotta: {why}", as for a preset's embedded entries.
    static record::Result<TesseluneState> read_json(const record::Value& v);
    static record::Result<TesseluneState> read_json(const record::Value& v, std::vector<std::string>& warnings);

    static std::array<TuningTable, OSC_COUNT> standard_tuning();
};

void write_json(record::Writer& w, const TesseluneState& s);

// Why a table of this length cannot be used ("meno di 2 campioni", "più di
// 131072 campioni", "non in frame interi da 2048 campioni"); nothing when it can.
std::optional<std::string> table_fault(std::size_t samples, bool whole_frames);

// Why a state cannot be written so that it reads back as it is: the first
// table or text its reader would refuse, named; nothing when it can.
std::optional<std::string> unwritable(const TesseluneState& s);

}  // namespace audio::state
