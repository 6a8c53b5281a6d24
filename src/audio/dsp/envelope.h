// Envelope state and timing records: the four global envelopes and the
// per-block timing derived from the host parameters.
#pragma once

#include <cstdint>

namespace audio::dsp {

inline constexpr std::uint8_t ENV_IDLE = 0;
inline constexpr std::uint8_t ENV_ATTACK = 1;
inline constexpr std::uint8_t ENV_DECAY = 2;
inline constexpr std::uint8_t ENV_SUSTAIN = 3;
inline constexpr std::uint8_t ENV_RELEASE = 4;

// One of ENV 1..ENV 4 (engine index 0 is ENV 1).
struct GlobalEnv {
    std::uint32_t counter = 0;  // samples spent in the current stage
    float level = 0.0f;
    float attack_start = 0.0f;   // level the current attack rises from
    float release_start = 0.0f;  // level the current release falls from
    std::uint8_t state = ENV_IDLE;
};

// One envelope group's stage lengths and shapes. The neutral values stand
// until the first parameter block.
struct EnvTiming {
    std::uint32_t attack_samples = 1;
    std::uint32_t decay_samples = 1;
    std::uint32_t release_samples = 1;
    float sustain = 1.0f;
    float curve_a = 0.0f;  // host values, kept beside the exponents
    float curve_d = 0.0f;
    float curve_r = 0.0f;
    float exp_a = 1.0f;  // 2^(2.5 x curve clamped to -1..1)
    float exp_d = 1.0f;
    float exp_r = 1.0f;
};

// ENV 1's lengths as the per-voice amplitude envelope uses them. The start
// values are 5 ms, 1 ms and 80 ms at 44.1 kHz.
struct VoiceEnvTiming {
    std::uint32_t attack_samples = 220;
    std::uint32_t decay_samples = 44;
    std::uint32_t release_samples = 3528;
    float sustain = 1.0f;
};

}  // namespace audio::dsp
