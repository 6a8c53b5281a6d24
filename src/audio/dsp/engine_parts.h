// The parts of the synthesis engine, each a record of its own state with the
// steps that move it: the keys and pedals, the MIDI controllers, the LFO bank,
// the global envelopes, the effect buses and the voices. DspEngine holds one
// of each and runs them in the frame order; everything here belongs to the
// audio thread once the engine is prepared, and nothing here allocates after
// construction or a resize.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "audio/dsp/effect_state.h"
#include "audio/dsp/effects.h"
#include "audio/dsp/envelope.h"
#include "audio/dsp/mod_params.h"
#include "audio/dsp/mod_routes.h"
#include "audio/dsp/voice_state.h"
#include "audio/dsp/wave_reader.h"
#include "audio/dsp/wt_frame_set.h"
#include "audio/state/tesselune_state.h"

namespace audio::dsp {

class DspEngine;

inline constexpr std::size_t KEY_COUNT = state::KEY_COUNT;
inline constexpr std::size_t OSC_COUNT = state::OSC_COUNT;
inline constexpr std::size_t LFO_COUNT = state::LFO_COUNT;
inline constexpr std::size_t ENV_GROUPS = 4;
inline constexpr std::size_t MOD_SOURCES = 13;
inline constexpr std::size_t EFFECT_BUSES = 3;  // main, visual pair, visual Z
inline constexpr std::size_t IMPORTED_WAVE_SLOTS = 4;  // wave ids 4..7
inline constexpr std::size_t FRAME_SET_RETURNS = 16;
inline constexpr std::size_t FRAME_SET_HOLD = 16;
inline constexpr std::uint8_t FIXED_KEY = 69;
inline constexpr std::size_t RUN_FRAMES = 64;  // longest run of frames rendered key by key
inline constexpr float DEFAULT_SAMPLE_RATE_HZ = 44'100.0f;

// Seeds of the three generators: LFO randomness, note-on randomness, drift.
inline constexpr std::uint64_t LFO_RNG_SEED = 0x9e3779b97f4a7c15;
inline constexpr std::uint64_t NOTE_RNG_SEED = 0x9e3779b97f4a7c15;
inline constexpr std::uint64_t DRIFT_RNG_SEED = 0xb5ad4eceda1ce2a9;

using SourceArray = std::array<float, MOD_SOURCES>;  // sources 1..13 in id order

// The five values of one rendered sample.
struct OutputFrame {
    float left = 0.0f;
    float right = 0.0f;
    float visual_x = 0.0f;
    float visual_y = 0.0f;
    float visual_z = 0.0f;
};

// One-pole coefficients that follow the sample rate.
struct RateCoefficients {
    double smooth_15ms = 0.0;      // filter, chorus and tone settings
    float tone_700hz = 0.0f;       // low-pass split of the tone control
    float env_2_5ms = 0.0f;        // instance envelope into its amplitude
    float bend_6ms = 0.0f;         // pitch bend
    float controller_10ms = 0.0f;  // mod wheel, aftertouch, expression
};

// Keys held, the three pedals, key and channel pressure, and the sources a
// note-on sets (notes.cpp, controllers.cpp).
struct NotesAndPedals {
    std::int32_t held_count = 0;  // keys held or pedal-held
    std::array<std::uint32_t, 4> held_mask{};  // key k is bit k mod 32 of word k / 32
    std::array<std::uint32_t, 4> sustained_mask{};  // note-off arrived while a pedal held the key
    std::array<std::uint32_t, 4> sostenuto_mask{};  // keys held when the sostenuto pedal went down
    // VELOCITY, KEYTRACK and RANDOM sources, set by each note-on.
    float last_velocity = 0.0f;
    float last_keytrack = 0.0f;
    float last_random = 0.0f;
    std::uint64_t note_rng = NOTE_RNG_SEED;  // also seeds each new instance's noise
    std::array<float, KEY_COUNT> key_pressure{};  // 0..1
    float channel_pressure = 0.0f;                // 0..1
    bool sustain_on = false;
    bool sostenuto_on = false;
    bool soft_pedal_on = false;

    // The note-on sources of a strike of `key` (0..127) at `velocity`;
    // returns the velocity after the soft pedal, which the instances keep.
    float strike(std::uint8_t key, float velocity);
    // The aftertouch target: the largest of the channel and key pressures
    // (a NaN pressure never wins).
    float pressure_peak() const;
    // Every key, pedal and pressure back to rest (all notes off).
    void clear();
};

// The MIDI controller sources: targets as received, their smoothed values and
// the pitch bend's ratio (controllers.cpp, notes.cpp).
struct MidiControllers {
    float pitch_bend = 0.0f;  // targets as received, -1..1 and 0..1
    float mod_wheel = 0.0f;
    float aftertouch = 0.0f;
    float expression = 0.0f;
    float pitch_bend_smoothed = 0.0f;
    float mod_wheel_smoothed = 0.0f;
    float aftertouch_smoothed = 0.0f;
    float expression_smoothed = 0.0f;
    float bend_range_used = 2.0f;  // semitones
    double bend_ratio = 1.0;       // cache of 2^(bend x range / 12)

    // One frame of the mod wheel, aftertouch and expression followers: a
    // one-pole step that lands exactly on the target once within 1e-4.
    // Followers at their targets stay there: inline, without the call.
    void advance(float controller_coef) {
        if (mod_wheel_smoothed == mod_wheel && aftertouch_smoothed == aftertouch && expression_smoothed == expression) {
            return;
        }
        advance_followers(controller_coef);
    }
    // One frame of the bend smoothing and its ratio, see advance_pitch_bend.
    // A bend at its target with the range in use (an equal range is already
    // within bounds) changes nothing: inline, without the call.
    void advance_bend(float range_semitones, float bend_coef) {
        if (pitch_bend_smoothed == pitch_bend && range_semitones == bend_range_used) return;
        advance_bend_step(range_semitones, bend_coef);
    }
    // Raw bend 0..1 (centre 8192/16383) into the -1..1 target, with a small
    // dead zone at the centre.
    void set_bend(float raw);
    // The four targets back to 0 (reset all controllers, all notes off).
    void reset_targets();

private:
    void advance_followers(float controller_coef);
    void advance_bend_step(float range_semitones, float bend_coef);
};

// One LFO's random sources: stepped random, smooth noise and a Lorenz attractor.
struct ChaosState {
    float step_target = 0.0f;
    float step_value = 0.0f;
    float coarse_prev = 0.0f;
    float coarse_next = 0.0f;
    float fine_prev = 0.0f;
    float fine_next = 0.0f;
    float fine_phase = 0.0f;
    double lorenz_x = 0.0;
    double lorenz_y = 0.0;
    double lorenz_z = 0.0;
};

// The three LFOs: phases, source kinds, chaos states, held values, their
// shared generator and imported tables (render.cpp, modulators.cpp).
struct LfoBank {
    std::array<double, LFO_COUNT> lfo_phase{};        // cycles
    std::array<std::uint8_t, LFO_COUNT> lfo_mode{};   // 0 shape, 1..3 chaos, 4 imported table
    std::array<ChaosState, LFO_COUNT> chaos;
    std::array<float, LFO_COUNT> lfo_hold{};  // sample-and-hold value, redrawn when the phase wraps
    std::uint64_t rng_state = LFO_RNG_SEED;
    // Imported tables, reaching the engine only by message.
    std::array<std::unique_ptr<WtFrameSet>, LFO_COUNT> lfo_wave_sets;
    // A shape value left for settle_values: its inputs as of its frame.
    struct DeferredShape {
        bool pending = false;
        bool invert = false;
        std::uint8_t shape = 0;
        float phase_offset = 0.0f;
        float hold = 0.0f;
        float depth_mod = 0.0f;  // the frame's delayed depth sum
        double old_phase = 0.0;  // before the frame's step
    };
    std::array<DeferredShape, LFO_COUNT> deferred{};

    // Lorenz states start apart, so the three LFOs never move together.
    LfoBank();

    // One frame of LFO 1..3 in order into sources 1..3, with rate and depth
    // modulation from the previous frame's `delayed` sums.
    // With `defer_shapes`, an LFO in shape mode only notes what its value
    // needs (nothing reads it this frame); settle_values writes it later.
    void advance(const ModParams& params, const DelayedDests& delayed, float sample_rate_hz, SourceArray& sources,
                 bool defer_shapes = false);
    // The deferred values of the last frame into sources 1..3.
    void settle_values(SourceArray& sources);
    // Value of LFO `lfo` (0..2) in lfo_mode 1 (stepped random with slew), 2
    // (smooth noise) or any other (Lorenz), with the phase already advanced;
    // `new_cycle` is true on the sample where that phase wrapped. Random draws
    // share rng_state with the sample-and-hold values.
    float chaos_value(std::size_t lfo, bool new_cycle, float rate_hz, float sample_rate_hz, const ModParams& params);
    // Phases back to 0 for the LFOs set to retrigger (note-on, fixed mode on).
    void retrigger(const ModParams& params);
};

// ENV 1..4: their state machines and the timing derived from the parameter
// block (render.cpp, control.cpp, modulators.cpp).
struct GlobalEnvelopes {
    std::array<EnvTiming, ENV_GROUPS> env_timings{};
    std::array<GlobalEnv, ENV_GROUPS> global_envs{};  // index 0 is the global copy of ENV 1

    // Stage lengths in samples (at least 1), sustain clamped to 0..1 and the
    // shape exponents of every group.
    void set_timings(const std::array<EnvParams, ENV_GROUPS>& env, float sample_rate_hz);
    // One frame: ENV 2..4 first, each scaled by its depth destination while
    // on, then ENV 1 unscaled; into sources 4..7.
    void advance(const ModParams& params, const DelayedDests& delayed, SourceArray& sources);
    void start_attack_all();
    void start_release_all();
    // Release length of ENV 1..4 (env_src above 3 counts as ENV 4), at least 1 sample.
    std::uint32_t release_samples_for(std::uint8_t env_src) const;
};

// Zeroes the storage of a T before T's members are built in it, so the
// padding between them is defined: finish_run compares a T as bytes, and
// undefined padding would make every such comparison an uninitialised read.
template <class T>
struct ZeroedPadding {
    ZeroedPadding() { zero(); }
    ZeroedPadding(const ZeroedPadding&) { zero(); }
    ZeroedPadding(ZeroedPadding&&) noexcept { zero(); }
    ZeroedPadding& operator=(const ZeroedPadding&) = default;
    ZeroedPadding& operator=(ZeroedPadding&&) noexcept = default;

private:
    void zero() { std::memset(static_cast<void*>(this), 0, sizeof(T)); }
};

// The global filter, tone and master volume, then the chorus, delay and
// reverb buses, with their smoothed settings (effects.cpp).
struct EffectBuses : ZeroedPadding<EffectBuses> {
    float filter_presence = 0.0f;     // share of the filtered signal, 0..1
    std::uint8_t filter_kind_active = 0;
    float cutoff_smoothed = 2000.0f;  // Hz
    float q_smoothed = 0.7f;
    SvfLanes svf_state{};
    LadderLanes ladder_state{};
    FormantLanes formant_state{};
    bool is_comb_dirty = false;  // comb_lanes hold signal since their last clear
    float tone_smoothed = 0.5f;
    Lanes tone_lowpass{};
    float volume_mod_gain = 1.0f;  // this frame's master-volume factor
    std::array<CombState, LANES> comb_lanes;
    // A was-on flag stays true from a switch-on until the effect has faded
    // out and been bypassed; while bypassed, the delay and reverb buses are
    // wiped a slice per frame.
    float chorus_depth_smoothed = 0.5f;
    float chorus_mix_smoothed = 0.0f;
    float chorus_previs_smoothed = 1.0f;
    bool chorus_was_on = false;
    float delay_mix_smoothed = 0.0f;
    float delay_previs_smoothed = 1.0f;
    bool delay_was_on = false;
    float reverb_mix_smoothed = 0.0f;
    float reverb_previs_smoothed = 1.0f;
    bool reverb_was_on = false;
    float visual_tail_level = 0.0f;  // visual peak after delay and reverb
    ChorusState chorus;
    std::array<DelayState, EFFECT_BUSES> delay_buses;
    std::array<ReverbState, EFFECT_BUSES> reverb_buses;

    // The last two stages of a frame, once per frame after the voices:
    // `lanes` is the voices' sum (left, right, X, Y, Z, see Lanes in
    // effects.h) and `dests` the frame's route sums, of which it reads 48..50
    // (filter, master volume), 56..60 (reverb and delay) and 75..77 (chorus).
    // Runs the filter, tone, master volume, chorus, delay and reverb buses and
    // returns the output frame; also sets volume_mod_gain and
    // visual_tail_level. No allocation.
    OutputFrame finish_frame(const Lanes& lanes, const DestSums& dests, const ModParams& params, float sample_rate_hz,
                             const RateCoefficients& coefficients);
    // Main thread: the delays and reverbs rebuilt empty for a new rate.
    void resize(float sample_rate_hz);
};

// The key slots of 128 keys x 4 oscillators x 3 instances, the list of keys
// with a live instance, and what the voices carry from frame to frame
// (voices.cpp, controllers.cpp).
// One oscillator's frequency override and its glide; NaN means no override.
struct FreqOverride {
    double target_hz = std::numeric_limits<double>::quiet_NaN();
    double target_log2 = std::numeric_limits<double>::quiet_NaN();
    double current_hz = std::numeric_limits<double>::quiet_NaN();
    double current_log2 = std::numeric_limits<double>::quiet_NaN();
    bool voice_fixed = false;
    bool reset = true;
};

// What one frame of a run leaves for the voices (the oscillators' route
// frames, drift ratios and glides) and for the effects (the route sums).
struct RunFrame {
    std::array<OscModFrame, OSC_COUNT> osc_frames{};
    std::array<double, OSC_COUNT> drift_ratio{};
    std::array<FreqOverride, OSC_COUNT> glides{};
    DestSums dests{};
};

// The curved envelope stages' powers of the latest frames, shared by every
// instance: keys struck or released together reach the same shares with the
// same exponents, and the same arguments give the same power.
struct ShapeMemo {
    static constexpr std::size_t SLOTS = 256;  // a run's shares of a few stages, seldom colliding
    std::array<std::uint64_t, SLOTS> args{};  // the share's and the exponent's bits; 0 marks an empty slot
    std::array<float, SLOTS> powers{};
};

struct Voices {
    ShapeMemo shape_memo;
    std::unique_ptr<std::array<KeySlot, KEY_COUNT>> slots = std::make_unique<std::array<KeySlot, KEY_COUNT>>();
    std::array<std::uint8_t, KEY_COUNT> live_keys{};
    std::size_t live_key_count = 0;
    bool live_keys_stale = true;
    // Per key and oscillator the last rendered modulator signal (left, right),
    // kept when the key falls silent.
    std::array<std::array<std::array<float, 2>, OSC_COUNT>, KEY_COUNT> osc_outputs{};
    std::uint64_t noise_rng = NOISE_RNG_SEED;  // xorshift, shared by all noise voices
    VoiceEnvTiming voice_env;

    std::span<KeySlot, KEY_COUNT> key_slots() { return std::span<KeySlot, KEY_COUNT>(*slots); }
    std::span<const KeySlot, KEY_COUNT> key_slots() const { return std::span<const KeySlot, KEY_COUNT>(*slots); }

    // The keys with at least one active instance, in key order.
    void rebuild_live_keys();
    // One frame of every live key's voices, summed into the five lanes. Reads
    // the engine's settings, tuning, glides, route frames and coefficients;
    // changes only this record.
    // No live key (and the list current): silence, inline without the call.
    Lanes render(const DspEngine& e) {
        if (!live_keys_stale && live_key_count == 0) return Lanes{};
        return render_keys(e);
    }
    Lanes render_keys(const DspEngine& e);
    // run.size() frames of every live key's voices, key by key, for a run in
    // which nothing the voices read from the engine moves; frame k's sums
    // into run[k], each in the order render_keys adds them.
    void render_run(const DspEngine& e, std::span<Lanes> run);
    // The same where those inputs move: frame k's are frames[k].
    void render_run(const DspEngine& e, std::span<const RunFrame> frames, std::span<Lanes> run);
    // Some live instance reads or may fade to the noise wave, whose draws
    // all voices share, so the order of frames across keys matters.
    bool may_draw_noise(const DspEngine& e);
};

}  // namespace audio::dsp
