// The 135 top-level host parameters and the one table that describes them:
// ids, display names, ranges, defaults and text conversions in host order,
// and the records of the repeated groups (envelopes, LFOs) that say which
// parameter holds which field of each group.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/param.h"

namespace params {

// Declared in host order: the parameter set builds the n-th member from the
// n-th row of `top_level_rows()`.
struct TopLevelParams {
    framework::Param volume;
    framework::Param env_attack;
    framework::Param env_decay;
    framework::Param env_sustain;
    framework::Param env_release;
    framework::Param env_curve_a;
    framework::Param env_curve_d;
    framework::Param env_curve_r;
    framework::Param env2_on;
    framework::Param env2_attack;
    framework::Param env2_decay;
    framework::Param env2_sustain;
    framework::Param env2_release;
    framework::Param env2_curve_a;
    framework::Param env2_curve_d;
    framework::Param env2_curve_r;
    framework::Param env3_on;
    framework::Param env3_attack;
    framework::Param env3_decay;
    framework::Param env3_sustain;
    framework::Param env3_release;
    framework::Param env3_curve_a;
    framework::Param env3_curve_d;
    framework::Param env3_curve_r;
    framework::Param env4_on;
    framework::Param env4_attack;
    framework::Param env4_decay;
    framework::Param env4_sustain;
    framework::Param env4_release;
    framework::Param env4_curve_a;
    framework::Param env4_curve_d;
    framework::Param env4_curve_r;
    framework::Param lfo1_on;
    framework::Param lfo1_shape;
    framework::Param lfo1_rate;
    framework::Param lfo1_sync;
    framework::Param lfo1_num;
    framework::Param lfo1_den;
    framework::Param lfo1_note;
    framework::Param lfo1_phase;
    framework::Param lfo1_retrig;
    framework::Param lfo1_invert;
    framework::Param lfo2_on;
    framework::Param lfo2_shape;
    framework::Param lfo2_rate;
    framework::Param lfo2_sync;
    framework::Param lfo2_num;
    framework::Param lfo2_den;
    framework::Param lfo2_note;
    framework::Param lfo2_phase;
    framework::Param lfo2_retrig;
    framework::Param lfo2_invert;
    framework::Param lfo3_on;
    framework::Param lfo3_shape;
    framework::Param lfo3_rate;
    framework::Param lfo3_sync;
    framework::Param lfo3_num;
    framework::Param lfo3_den;
    framework::Param lfo3_note;
    framework::Param lfo3_phase;
    framework::Param lfo3_retrig;
    framework::Param lfo3_invert;
    framework::Param fx_bypass;
    framework::Param filter_on;
    framework::Param filter_kind;
    framework::Param filter_cutoff;
    framework::Param filter_res;
    framework::Param chorus_on;
    framework::Param chorus_previs;
    framework::Param chorus_rate;
    framework::Param chorus_depth;
    framework::Param chorus_mix;
    framework::Param reverb_on;
    framework::Param reverb_size;
    framework::Param reverb_damp;
    framework::Param reverb_width;
    framework::Param reverb_mix;
    framework::Param reverb_predelay;
    framework::Param reverb_move;
    framework::Param reverb_lowcut;
    framework::Param reverb_previs;
    framework::Param delay_on;
    framework::Param delay_mix;
    framework::Param delay_time;
    framework::Param delay_sync;
    framework::Param delay_den;
    framework::Param delay_note;
    framework::Param delay_feedback;
    framework::Param delay_pingpong;
    framework::Param delay_width;
    framework::Param delay_offset;
    framework::Param delay_color;
    framework::Param delay_diffusion;
    framework::Param delay_freeze;
    framework::Param delay_duck;
    framework::Param delay_mod_rate;
    framework::Param delay_mod_depth;
    framework::Param delay_inertia;
    framework::Param delay_repitch;
    framework::Param delay_previs;
    framework::Param size_scale;
    framework::Param size_liquid;
    framework::Param plate_shape;
    framework::Param container_shape;
    framework::Param plate_rotation;
    framework::Param excite_x;
    framework::Param excite_y;
    framework::Param excite_focus;
    framework::Param substance_type;
    framework::Param liquid_engine;
    framework::Param liquid_rheology;
    framework::Param plate_rig;
    framework::Param membrane_density;
    framework::Param membrane_thickness;
    framework::Param membrane_tension;
    framework::Param membrane_elasticity;
    framework::Param liquid_density;
    framework::Param liquid_viscosity;
    framework::Param liquid_surface_tension;
    framework::Param liquid_refraction_index;
    framework::Param liquid_depth;
    framework::Param tone_on;
    framework::Param tone;
    framework::Param mix;
    framework::Param excite;
    framework::Param audio_mute;
    framework::Param out_limiter;
    framework::Param fixed_mode;
    framework::Param meta_mode;
    framework::Param lfo1_morph;
    framework::Param lfo2_morph;
    framework::Param lfo3_morph;
    framework::Param viva_amount;
    framework::Param viva_on;
    framework::Param viva_drift;
};

inline constexpr std::size_t TOP_LEVEL_COUNT = 135;
static_assert(sizeof(TopLevelParams) == TOP_LEVEL_COUNT * sizeof(framework::Param));

using Member = framework::Param TopLevelParams::*;

// One envelope. ENVELOPES[k] fills envelope k + 1 of the block record and
// of the host snapshot. Envelope 1 has no on switch and is always on.
struct EnvelopeGroup {
    std::string_view id_stem;       // "env2" gives "env2-attack"
    std::string_view name_prefix;   // before "Attack", "Decay", "Sustain", "Release"
    std::string_view curve_prefix;  // before "Curve A", "Curve D", "Curve R"
    float min_ms;                   // lower end of decay and release
    float default_decay_ms;
    float default_sustain;
    float default_release_ms;
    struct Members {
        Member on;  // null for envelope 1
        Member attack, decay, sustain, release, curve_a, curve_d, curve_r;
    } param;
};

inline constexpr std::array<EnvelopeGroup, 4> ENVELOPES{{
    {"env", "", "ENV 1 ", 1.0f, 1.0f, 1.0f, 80.0f,
     {nullptr, &TopLevelParams::env_attack, &TopLevelParams::env_decay, &TopLevelParams::env_sustain,
      &TopLevelParams::env_release, &TopLevelParams::env_curve_a, &TopLevelParams::env_curve_d,
      &TopLevelParams::env_curve_r}},
    {"env2", "ENV 2 ", "ENV 2 ", 0.5f, 300.0f, 0.6f, 200.0f,
     {&TopLevelParams::env2_on, &TopLevelParams::env2_attack, &TopLevelParams::env2_decay,
      &TopLevelParams::env2_sustain, &TopLevelParams::env2_release, &TopLevelParams::env2_curve_a,
      &TopLevelParams::env2_curve_d, &TopLevelParams::env2_curve_r}},
    {"env3", "ENV 3 ", "ENV 3 ", 0.5f, 300.0f, 0.6f, 200.0f,
     {&TopLevelParams::env3_on, &TopLevelParams::env3_attack, &TopLevelParams::env3_decay,
      &TopLevelParams::env3_sustain, &TopLevelParams::env3_release, &TopLevelParams::env3_curve_a,
      &TopLevelParams::env3_curve_d, &TopLevelParams::env3_curve_r}},
    {"env4", "ENV 4 ", "ENV 4 ", 0.5f, 300.0f, 0.6f, 200.0f,
     {&TopLevelParams::env4_on, &TopLevelParams::env4_attack, &TopLevelParams::env4_decay,
      &TopLevelParams::env4_sustain, &TopLevelParams::env4_release, &TopLevelParams::env4_curve_a,
      &TopLevelParams::env4_curve_d, &TopLevelParams::env4_curve_r}},
}};

// One LFO. LFOS[k] fills LFO k + 1 of the block record and of the host
// snapshot. Its morph stands apart in the host order, after "meta-mode".
struct LfoGroup {
    std::string_view id_stem;      // "lfo1" gives "lfo1-rate"
    std::string_view name_prefix;  // "LFO 1 "
    std::size_t default_shape;     // index into the shape names
    float default_rate_hz;
    struct Members {
        Member on, shape, rate, sync, num, den, note, phase, retrig, invert, morph;
    } param;
};

inline constexpr std::array<LfoGroup, 3> LFOS{{
    {"lfo1", "LFO 1 ", 0, 1.0f,
     {&TopLevelParams::lfo1_on, &TopLevelParams::lfo1_shape, &TopLevelParams::lfo1_rate, &TopLevelParams::lfo1_sync,
      &TopLevelParams::lfo1_num, &TopLevelParams::lfo1_den, &TopLevelParams::lfo1_note, &TopLevelParams::lfo1_phase,
      &TopLevelParams::lfo1_retrig, &TopLevelParams::lfo1_invert, &TopLevelParams::lfo1_morph}},
    {"lfo2", "LFO 2 ", 0, 0.35f,
     {&TopLevelParams::lfo2_on, &TopLevelParams::lfo2_shape, &TopLevelParams::lfo2_rate, &TopLevelParams::lfo2_sync,
      &TopLevelParams::lfo2_num, &TopLevelParams::lfo2_den, &TopLevelParams::lfo2_note, &TopLevelParams::lfo2_phase,
      &TopLevelParams::lfo2_retrig, &TopLevelParams::lfo2_invert, &TopLevelParams::lfo2_morph}},
    {"lfo3", "LFO 3 ", 1, 5.0f,
     {&TopLevelParams::lfo3_on, &TopLevelParams::lfo3_shape, &TopLevelParams::lfo3_rate, &TopLevelParams::lfo3_sync,
      &TopLevelParams::lfo3_num, &TopLevelParams::lfo3_den, &TopLevelParams::lfo3_note, &TopLevelParams::lfo3_phase,
      &TopLevelParams::lfo3_retrig, &TopLevelParams::lfo3_invert, &TopLevelParams::lfo3_morph}},
}};

// The three LFO morph parameters and the sustain of envelopes 2 to 4.
framework::Param::Definition lfo_morph_param(std::string name);
framework::Param::Definition env_sustain_param(std::string name);

// One top-level host parameter: its id, the member that holds it and how it
// is built.
struct TopLevelRow {
    std::string id;
    Member member;
    framework::Param::Definition definition;
};

// All 135 rows in host order, built once.
const std::vector<TopLevelRow>& top_level_rows();

}  // namespace params
