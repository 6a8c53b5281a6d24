// One oscillator's complete setting; a plain value the audio thread copies freely.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "follow_engine/follow_config.h"
#include "record/field_reader.h"
#include "record/json_writer.h"

namespace audio::state {

// Channel(s) the phase offset applies to.
enum class ChannelTarget : std::uint8_t { Left, Right, Both };
inline constexpr std::array<std::string_view, 3> CHANNEL_TARGET_NAMES{"Left", "Right", "Both"};

// Visual channels an oscillator drives: Mix X and Y, Left X, Right Y, Z depth.
enum class CymaticsSource : std::uint8_t { None, Mix, Left, Right, Z };
inline constexpr std::array<std::string_view, 5> CYMATICS_SOURCE_NAMES{"None", "Mix", "Left", "Right", "Z"};

inline constexpr std::size_t OSC_COUNT = 4;

struct OscConfig {
    bool enabled = true;
    float gain = 0.5f;
    float pan = 0.0f;    // -1 left .. 1 right
    float phase = 0.0f;  // cycles
    ChannelTarget phase_target = ChannelTarget::Left;
    float delay = 0.0f;  // cycles; both channels while delay_linked, else the left one
    float delay_r = 0.0f;
    bool delay_linked = true;
    std::uint32_t wavetable_idx = 0;  // 0 sine, 1 saw, 2 square, 3 triangle, 4..7 custom, 8 noise
    std::int32_t octave = 0;
    float fine_tuning = 0.0f;   // cents
    float pitch_offset = 0.0f;  // cents
    follow_engine::FollowConfig follow;
    CymaticsSource cymatics_source = CymaticsSource::Mix;
    std::optional<double> frequency_override;  // hertz
    bool fixed = false;
    std::uint32_t unison_voices = 1;
    float unison_detune = 12.0f;  // cents, total spread
    float unison_spread = 0.7f;   // stereo width 0..1
    float wt_pos = 0.0f;          // morph position 0..1
    std::array<std::uint8_t, 4> osc_mod_mode{1, 1, 1, 1};  // by source: 0 FM, 1 AM, 2 both, 3 parked
    std::array<float, 4> osc_mod_amount{0.0f, 0.0f, 0.0f, 0.0f};
    bool osc_mod_bypass = false;
    std::uint8_t env_src = 0;  // 0..3 = ENV 1..ENV 4

    // The default setting of oscillator `index` (0..3): only the first is enabled.
    static OscConfig for_oscillator(std::size_t index);

    // Exact: floats as IEEE numbers (NaN never equal), no tolerance.
    bool operator==(const OscConfig&) const = default;

    static record::Result<OscConfig> read_json(const record::Value& v);
};

using OscSet = std::array<OscConfig, OSC_COUNT>;

void write_json(record::Writer& w, const OscConfig& c);

// The quick set of a new engine state: oscillator 1 on, 2 to 4 off.
OscSet default_osc_set();

}  // namespace audio::state
