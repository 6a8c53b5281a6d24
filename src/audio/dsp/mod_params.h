// The block of host-parameter values that the plug-in object hands to the
// engine once per block; the initial values are those of a new engine.
#pragma once

#include <array>
#include <cstdint>

namespace audio::dsp {

struct ReverbParams {
    float size = 0.5f;
    float damp = 0.3f;
    float width = 0.7f;
    float mix = 0.25f;
    float predelay_ms = 20.0f;
    float move = 0.35f;
    float lowcut_hz = 80.0f;
};

struct EnvParams {
    float attack_ms = 5.0f;
    float decay_ms = 1.0f;
    float sustain = 1.0f;
    float release_ms = 80.0f;
    float curve_a = 0.0f;
    float curve_d = 0.0f;
    float curve_r = 0.0f;
    bool on = true;  // always true for ENV 1
};

struct LfoParams {
    float rate_hz = 1.0f;
    std::uint32_t num = 1;  // at least 1
    std::uint32_t den = 4;  // at least 1
    float note_factor = 1.0f;  // straight 1.0, triplet 1.5, dotted 0.6666667
    float phase = 0.0f;        // cycles
    float morph = 0.5f;
    std::uint8_t shape = 0;  // 0..4
    bool on = true;
    bool sync = false;
    bool retrig = false;
    bool invert = false;
};

struct DelayParams {
    float mix = 0.3f;
    float time_ms = 350.0f;
    std::uint32_t den = 4;  // at least 1
    float feedback = 0.35f;
    float width = 1.0f;
    float offset = 0.0f;
    float color = 0.42f;
    float diffusion = 0.0f;
    float duck = 0.0f;
    float mod_rate = 0.4f;
    float mod_depth = 0.12f;
    float inertia = 0.5f;
    std::uint8_t note = 0;  // 0 straight, 1 triplet, 2 dotted
    bool sync = true;
    bool pingpong = false;
    bool freeze = false;
    bool repitch = true;
};

struct ModParams {
    float tempo_bpm = 120.0f;
    ReverbParams reverb;
    float chorus_rate = 0.35f;
    float chorus_depth = 0.5f;
    float chorus_mix = 0.5f;
    float filter_cutoff_hz = 2000.0f;
    float filter_res = 0.71f;
    float tone = 0.5f;
    float viva_amount = 0.0f;
    float viva_drift = 0.0f;
    std::array<EnvParams, 4> env{};  // ENV 1..ENV 4
    std::array<LfoParams, 3> lfo{};
    DelayParams delay;
    std::uint8_t filter_kind = 0;  // 0..11
    bool reverb_on = false;
    bool reverb_previs = true;
    bool delay_on = false;
    bool delay_previs = true;
    bool chorus_on = false;
    bool chorus_previs = true;
    bool filter_on = false;
};

}  // namespace audio::dsp
