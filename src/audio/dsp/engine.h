// The synthesis engine's state: built once on the main thread with the
// plug-in object, prepared for a sample rate at initialisation, and from then
// on owned by the audio thread. Everything the renderer needs is allocated
// here or in set_sample_rate, never while rendering.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "audio/dsp/bounded_queue.h"
#include "audio/dsp/effect_state.h"
#include "audio/dsp/effects.h"
#include "audio/dsp/envelope.h"
#include "audio/dsp/gpu_data.h"
#include "audio/dsp/mod_params.h"
#include "audio/dsp/mod_routes.h"
#include "audio/dsp/scope_feed.h"
#include "audio/dsp/voice_state.h"
#include "audio/dsp/wave_reader.h"
#include "audio/dsp/wavetable_set.h"
#include "audio/dsp/wt_frame_set.h"
#include "audio/state/command_ring.h"
#include "audio/state/osc_config.h"
#include "audio/state/tesselune_state.h"
#include "audio/state/tuning_table.h"
#include "framework/note_event.h"
#include "lib/modulation/mod_routing.h"

namespace audio::dsp {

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
inline constexpr float DEFAULT_SAMPLE_RATE_HZ = 44'100.0f;

// Seeds of the three generators: LFO randomness, note-on randomness, drift.
inline constexpr std::uint64_t LFO_RNG_SEED = 0x9e3779b97f4a7c15;
inline constexpr std::uint64_t NOTE_RNG_SEED = 0x9e3779b97f4a7c15;
inline constexpr std::uint64_t DRIFT_RNG_SEED = 0xb5ad4eceda1ce2a9;

// Replaced frame sets travel back to the editor thread to be freed there.
using FrameSetReturnQueue = BoundedQueue<std::unique_ptr<WtFrameSet>, FRAME_SET_RETURNS>;

// Engine states the audio thread is done with (installed, or replaced while
// waiting) travel back the same way, so that the audio thread never frees.
inline constexpr std::size_t STATE_RETURNS = 8;
using StateReturnQueue = BoundedQueue<std::unique_ptr<state::TesseluneState>, STATE_RETURNS>;

// The five values of one rendered sample.
struct OutputFrame {
    float left = 0.0f;
    float right = 0.0f;
    float visual_x = 0.0f;
    float visual_y = 0.0f;
    float visual_z = 0.0f;
};

// One oscillator's frequency override and its glide; NaN means no override.
struct FreqOverride {
    double target_hz = std::numeric_limits<double>::quiet_NaN();
    double target_log2 = std::numeric_limits<double>::quiet_NaN();
    double current_hz = std::numeric_limits<double>::quiet_NaN();
    double current_log2 = std::numeric_limits<double>::quiet_NaN();
    bool voice_fixed = false;
    bool reset = true;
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

// One-pole coefficients that follow the sample rate.
struct RateCoefficients {
    double smooth_15ms = 0.0;      // filter, chorus and tone settings
    float tone_700hz = 0.0f;       // low-pass split of the tone control
    float env_2_5ms = 0.0f;        // instance envelope into its amplitude
    float bend_6ms = 0.0f;         // pitch bend
    float controller_10ms = 0.0f;  // mod wheel, aftertouch, expression
};

class DspEngine {
public:
    // Everything at its start value, the built-in waves band-limited, effects
    // sized and coefficients set for 44.1 kHz, and the shared handles made.
    // Main thread; running out of memory ends the process.
    DspEngine();

    DspEngine(DspEngine&&) = default;
    DspEngine& operator=(DspEngine&&) = default;
    DspEngine(const DspEngine&) = delete;
    DspEngine& operator=(const DspEngine&) = delete;

    // Main thread, while no audio runs: stores the rate here and in GpuData,
    // recomputes the coefficients and the per-voice envelope defaults, and
    // rebuilds the delays and reverbs empty (their tails are lost). Rates
    // below 8000 Hz size the effects as for 8000 Hz.
    void set_sample_rate(float sample_rate_hz);

    // ---- Per-block control (control.cpp). Audio thread, no allocation. ----
    void set_mod_params(const ModParams& block);
    void set_fixed_mode(bool on);
    void apply_full_state(const state::TesseluneState& s);
    float manual_bpm() const;
    bool osc_is_mod_source(std::uint8_t key, std::size_t osc) const;
    void retrigger_enabled_osc(std::size_t osc);

    // ---- Command drain (drain.cpp). ----
    void drain_updates();

    // ---- Notes and controllers (notes.cpp, controllers.cpp). ----
    void process_midi_event(const framework::NoteEvent& event);
    void note_on(std::uint8_t key, float velocity);  // velocity 0..1, before the soft pedal
    void note_off(std::uint8_t key);
    void apply_quick_param(std::size_t osc, const state::OscParam& change);
    void maybe_activate_fixed_voice(std::size_t osc, const state::OscParam& change);
    // The settings a key plays: its own set when it has one, else the quick set.
    const state::OscSet& key_config(std::size_t key) const { return key_has_own[key] ? key_configs[key] : quick; }
    // Release length of ENV 1..4 (env_src above 3 counts as ENV 4), at least 1 sample.
    std::uint32_t release_samples_for(std::uint8_t env_src) const;
    // The state every new instance starts from: not-computed caches (the
    // default member values), golden-ratio phases, attack from 0, no random
    // offsets, noise seed 1. The note-on adds its own random draws.
    static void start_instance(VoiceState& v, float velocity);
    void all_notes_off();
    void release_key(unsigned key);
    void process_midi_cc(std::uint8_t controller, float value);
    void refresh_aftertouch();
    void rebuild_live_keys();
    void shed_tails();

    // ---- Global envelopes, comb and chaos sources (modulators.cpp). ----
    // The envelope and comb steps are free functions in modulators.h.
    // Value of LFO `lfo` (0..2) in lfo_mode 1 (stepped random with slew), 2
    // (smooth noise) or any other (Lorenz), with the phase already advanced;
    // `new_cycle` is true on the sample where that phase wrapped. Random draws
    // share rng_state with the sample-and-hold values. Audio thread.
    float chaos_value(std::size_t lfo, bool new_cycle, float rate_hz, float sample_rate_hz);

    // ---- Filter, tone and effect buses (effects.cpp). ----
    // The last two stages of a frame, called once per frame by render_sample
    // after the voices: `lanes` is the voices' sum (left, right, X, Y, Z, see
    // Lanes in effects.h) and `dests` the frame's route sums, of which it reads
    // 48..50 (filter, master volume), 56..60 (reverb and delay) and 75..77
    // (chorus). Runs the filter, tone, master volume, chorus, delay and reverb
    // buses and returns the output frame; also sets volume_mod_gain and
    // visual_tail_level. Reads `params` and the rate coefficients. Audio
    // thread, no allocation.
    OutputFrame finish_frame(const Lanes& lanes, const DestSums& dests);

    // ---- Rendering (render.cpp, voices.cpp, summary.cpp). ----
    // One frame: glides, LFOs, envelopes and performance sources, the routes,
    // every live key's voices, then finish_frame. Audio thread, no allocation.
    OutputFrame render_sample();
    // Once per block, after the samples: the synthesis summary into GpuData.
    void publish_gpu_data(float last_left, float last_right);

    float sample_rate() const { return sample_rate_; }
    const RateCoefficients& coefficients() const { return coefficients_; }

    // The handles the plug-in object clones for the editor.
    const std::shared_ptr<GpuData>& gpu_data() const { return gpu_; }
    const std::shared_ptr<state::MetaTuningQueue>& meta_queue() const { return meta_queue_; }
    const std::shared_ptr<FrameSetReturnQueue>& frame_set_returns() const { return frame_set_returns_; }
    const std::shared_ptr<StateReturnQueue>& state_returns() const { return state_returns_; }
    // Audio thread: hands a state it no longer needs back to the main
    // thread; only when that queue is full is it freed here.
    void retire_state(std::unique_ptr<state::TesseluneState> s) {
        if (s && !state_returns_->push(std::move(s))) s.reset();
    }

    // Audio thread, once per block: the editor's glide time in milliseconds.
    // A non-finite time, or one within 0.001 ms of the time in use, changes
    // nothing; otherwise glide_ms takes it clamped to 0.1..2000 and
    // glide_coef follows.
    void set_glide_ms(float ms);

    // Whether a whole state waits for the end of its fade-out; host changes
    // of the oscillators wait with it.
    bool has_pending_state() const { return pending_state != nullptr; }
    // Audio thread, once per frame after render_sample: moves the whole-state
    // crossfade one step and returns the frame's gain, the square of
    // fade_level. At level 0 the waiting state is installed and handed back.
    float advance_state_fade();

    // Audio thread, once per output frame: the visual triple into the scope
    // ring and, while a take records, the capture stream.
    void push_scope_sample(float x, float y, float z) { scope_.push(x, y, z, *gpu_); }

    const WavetableSet& waves() const { return *waves_; }

    // One contiguous block of 128 keys x 4 oscillators x 3 instances.
    std::span<KeySlot, KEY_COUNT> key_slots() { return std::span<KeySlot, KEY_COUNT>(*key_slots_); }
    std::span<const KeySlot, KEY_COUNT> key_slots() const {
        return std::span<const KeySlot, KEY_COUNT>(*key_slots_);
    }

    // Oscillator settings: the quick set, and per key either its own set
    // (flag true) or a copy of the quick set.
    state::OscSet quick = state::default_osc_set();
    std::array<state::OscSet, KEY_COUNT> key_configs;
    std::array<bool, KEY_COUNT> key_has_own{};
    modulation::ModMatrix mod_matrix{};
    std::array<state::TuningTable, OSC_COUNT> tuning = state::TesseluneState::standard_tuning();

    // Imported tables, reaching the engine only by message.
    std::array<std::unique_ptr<WtFrameSet>, IMPORTED_WAVE_SLOTS> wave_slot_sets;
    std::array<std::unique_ptr<WtFrameSet>, LFO_COUNT> lfo_wave_sets;
    // Replaced sets that found the return queue full wait here for a later
    // drain, so the audio thread neither frees nor loses them; a wavetable
    // message that finds this full too waits in `deferred_message`.
    std::array<std::unique_ptr<WtFrameSet>, FRAME_SET_HOLD> frame_sets_on_hold;
    std::optional<state::MetaTuningMessage> deferred_message;

    ModParams params;  // the last parameter block
    std::array<EnvTiming, ENV_GROUPS> env_timings{};
    VoiceEnvTiming voice_env;

    std::array<GlobalEnv, ENV_GROUPS> global_envs{};  // index 0 is the global copy of ENV 1
    std::int32_t held_count = 0;

    std::array<double, LFO_COUNT> lfo_phase{};        // cycles
    std::array<std::uint8_t, LFO_COUNT> lfo_mode{};   // 0 shape, 1..3 chaos, 4 imported table
    std::array<ChaosState, LFO_COUNT> chaos;
    std::array<float, LFO_COUNT> lfo_hold{};  // sample-and-hold value, redrawn when the phase wraps

    std::uint64_t rng_state = LFO_RNG_SEED;
    std::uint64_t note_rng = NOTE_RNG_SEED;  // also seeds each new instance's noise
    std::uint64_t drift_rng = DRIFT_RNG_SEED;
    std::uint64_t noise_rng = NOISE_RNG_SEED;  // xorshift, shared by all noise voices

    std::array<float, MOD_SOURCES> source_values{};  // sources 1..13 in id order
    // This frame's route sums and what the voices read from them (render.cpp).
    DestSums dest_sums{};
    DelayedDests delayed_dests{};  // LFO rate and depth, ENV 2..4 depth: read one frame later
    CrossRouteFlags cross_route_flags{};
    std::array<OscModFrame, OSC_COUNT> osc_frames{};
    std::array<float, OSC_COUNT> osc_gain_scale{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<double, OSC_COUNT> osc_pitch_ratio{1.0, 1.0, 1.0, 1.0};
    OscDrift drift;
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

    std::array<FreqOverride, OSC_COUNT> freq_overrides;

    float glide_ms = 20.0f;
    double glide_coef = 0.0;  // set for 44.1 kHz by the constructor

    std::array<std::uint32_t, 4> held_mask{};  // key k is bit k mod 32 of word k / 32
    std::array<std::uint32_t, 4> sustained_mask{};  // note-off arrived while a pedal held the key
    // VELOCITY, KEYTRACK and RANDOM sources, set by each note-on.
    float last_velocity = 0.0f;
    float last_keytrack = 0.0f;
    float last_random = 0.0f;
    std::array<std::uint32_t, 4> sostenuto_mask{};  // keys held when the sostenuto pedal went down
    std::array<float, KEY_COUNT> key_pressure{};     // 0..1
    float channel_pressure = 0.0f;                   // 0..1
    bool sustain_on = false;
    bool sostenuto_on = false;
    bool soft_pedal_on = false;
    std::array<std::uint8_t, KEY_COUNT> live_keys{};
    std::size_t live_key_count = 0;
    bool live_keys_stale = true;
    // Per key and oscillator the last rendered modulator signal (left, right),
    // kept when the key falls silent.
    std::array<std::array<std::array<float, 2>, OSC_COUNT>, KEY_COUNT> osc_outputs{};

    // Global filter and tone (effects.cpp).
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
    // Effect buses (effects.cpp). A was-on flag stays true from a switch-on
    // until the effect has faded out and been bypassed; while bypassed, the
    // delay and reverb buses are wiped a slice per frame.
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

    // Synthesis summary carried between blocks.
    std::array<Partial, PARTIAL_SLOTS> saved_partials{};
    float summary_level = 0.0f;  // normalising level
    float hold_reference = 0.0001f;

    // Whole-state crossfade: the state waits until the level reaches 0.
    std::unique_ptr<state::TesseluneState> pending_state;
    float fade_level = 1.0f;
    float fade_step = 1.0f / 2400.0f;

    bool fixed_mode = false;
    std::uint8_t fixed_key = FIXED_KEY;

    float mix_mod = 0.0f;       // destination 51 of the latest frame
    float excite_level = 0.0f;  // host "excite", for the summary

private:
    void set_rate_constants(float sample_rate_hz);

    // Stages of render_sample (render.cpp, voices.cpp).
    void advance_fixed_glides();
    void advance_lfos();
    void advance_global_envs();
    void advance_performance_sources();
    void evaluate_modulation();
    Lanes render_voices();

    float sample_rate_ = DEFAULT_SAMPLE_RATE_HZ;
    RateCoefficients coefficients_;
    std::shared_ptr<GpuData> gpu_;
    std::shared_ptr<state::MetaTuningQueue> meta_queue_;
    std::shared_ptr<FrameSetReturnQueue> frame_set_returns_;
    std::shared_ptr<StateReturnQueue> state_returns_ = std::make_shared<StateReturnQueue>();
    std::shared_ptr<const WavetableSet> waves_;
    std::unique_ptr<std::array<KeySlot, KEY_COUNT>> key_slots_;
    ScopeFeed scope_;
};

// The one-pole coefficient 1 - exp(-1 / (glide_ms x 0.001 x rate)), with the
// glide at least 0.1 ms and the rate at least 1 Hz; set_glide_ms uses it again
// whenever the glide time changes.
double glide_coefficient(float glide_ms, float sample_rate_hz);

}  // namespace audio::dsp
