// The synthesis engine's state: built once on the main thread with the
// plug-in object, prepared for a sample rate at initialisation, and from then
// on owned by the audio thread. Everything the renderer needs is allocated
// here or in set_sample_rate, never while rendering.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "audio/dsp/bounded_queue.h"
#include "audio/dsp/effect_state.h"
#include "audio/dsp/effects.h"
#include "audio/dsp/engine_parts.h"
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

// Replaced frame sets travel back to the editor thread to be freed there.
using FrameSetReturnQueue = BoundedQueue<std::unique_ptr<WtFrameSet>, FRAME_SET_RETURNS>;

// Engine states the audio thread is done with (installed, or replaced while
// waiting) travel back the same way, so that the audio thread never frees.
inline constexpr std::size_t STATE_RETURNS = 8;
using StateReturnQueue = BoundedQueue<std::unique_ptr<state::TesseluneState>, STATE_RETURNS>;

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
    std::uint32_t release_samples_for(std::uint8_t env_src) const { return envelopes.release_samples_for(env_src); }
    // The state every new instance starts from: not-computed caches (the
    // default member values), golden-ratio phases, attack from 0, no random
    // offsets, noise seed 1. The note-on adds its own random draws.
    static void start_instance(VoiceState& v, float velocity);
    void all_notes_off();
    void release_key(unsigned key);
    void process_midi_cc(std::uint8_t controller, float value);
    void refresh_aftertouch();
    void rebuild_live_keys() { voices.rebuild_live_keys(); }
    void shed_tails();

    // ---- Chaos sources of the LFOs (modulators.cpp). ----
    // LfoBank::chaos_value with the morph of the last parameter block.
    float chaos_value(std::size_t lfo, bool new_cycle, float rate_hz, float sample_rate_hz) {
        return lfos.chaos_value(lfo, new_cycle, rate_hz, sample_rate_hz, params);
    }

    // ---- Filter, tone and effect buses (effects.cpp). ----
    // EffectBuses::finish_frame with the last parameter block and this
    // engine's rate and coefficients.
    OutputFrame finish_frame(const Lanes& lanes, const DestSums& dests) {
        return effects.finish_frame(lanes, dests, params, sample_rate_, coefficients_);
    }

    // ---- Rendering (render.cpp, voices.cpp, summary.cpp). ----
    // Audio thread, once per block after drain_updates: notes whether any
    // route is live, so the block's frames need not look through the matrix
    // again (apply_full_state and the drain note it anew when they replace
    // it). An engine that never begins a block looks every frame.
    void begin_block();
    // After the matrix was replaced: notes it anew if a block has begun.
    void routes_replaced() {
        if (routes_known_) begin_block();
    }
    // One frame: glides, LFOs, envelopes and performance sources, the routes,
    // every live key's voices, then finish_frame. Audio thread, no allocation.
    OutputFrame render_sample();
    // Up to `out.size()` frames (at most RUN_FRAMES) with no event between
    // them, the same as that many render_sample calls: frame k into out[k],
    // and into mix_before[k] the mix_mod that stood before it. The sources
    // of every frame step first; then each key's instances render the whole
    // run one after another, which keeps an instance's state close at hand,
    // and the effects finish each frame. A state fade in progress, or a
    // noise wave (whose draws all keys share in frame order), makes it one
    // frame. Returns the frames rendered, at least 1 when `out` is not empty.
    std::size_t render_run(std::span<OutputFrame> out, std::span<float> mix_before);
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

    // Main thread: a whole state that found the command ring full (the audio
    // thread has stopped taking messages) waits here instead of being lost;
    // the next block takes it once the ring is drained, after every message
    // sent before it. A newer one replaces it.
    void hold_unsent_state(std::unique_ptr<state::TesseluneState> s) {
        delete unsent_state_->state.exchange(s.release(), std::memory_order_acq_rel);
    }

    // Whether a whole state waits for the end of its fade-out; host changes
    // of the oscillators wait with it.
    bool has_pending_state() const { return pending_state != nullptr; }
    // Audio thread, once per frame after render_sample: moves the whole-state
    // crossfade one step and returns the frame's gain, the square of
    // fade_level. At level 0 the waiting state is installed and handed back.
    float advance_state_fade() {
        // Nothing waiting and fully faded in: inline, without the call.
        if (!pending_state && !(fade_level < 1.0f)) return 1.0f;
        return step_state_fade();
    }

    // Audio thread, once per output frame: the visual triple into the scope
    // ring and, while a take records, the capture stream.
    void push_scope_sample(float x, float y, float z) { scope_.push(x, y, z, *gpu_); }

    const WavetableSet& waves() const { return *waves_; }

    // One contiguous block of 128 keys x 4 oscillators x 3 instances.
    std::span<KeySlot, KEY_COUNT> key_slots() { return voices.key_slots(); }
    std::span<const KeySlot, KEY_COUNT> key_slots() const { return voices.key_slots(); }

    // Oscillator settings: the quick set, and per key either its own set
    // (flag true) or a copy of the quick set.
    state::OscSet quick = state::default_osc_set();
    std::array<state::OscSet, KEY_COUNT> key_configs;
    std::array<bool, KEY_COUNT> key_has_own{};
    modulation::ModMatrix mod_matrix{};
    std::array<state::TuningTable, OSC_COUNT> tuning = state::TesseluneState::standard_tuning();

    // Imported tables, reaching the engine only by message.
    std::array<std::unique_ptr<WtFrameSet>, IMPORTED_WAVE_SLOTS> wave_slot_sets;
    // Replaced sets that found the return queue full wait here for a later
    // drain, so the audio thread neither frees nor loses them; a wavetable
    // message that finds this full too waits in `deferred_message`.
    std::array<std::unique_ptr<WtFrameSet>, FRAME_SET_HOLD> frame_sets_on_hold;
    std::optional<state::MetaTuningMessage> deferred_message;

    ModParams params;  // the last parameter block

    // The engine's parts, each with its own state and steps.
    NotesAndPedals notes;
    MidiControllers controllers;
    LfoBank lfos;
    GlobalEnvelopes envelopes;
    EffectBuses effects;
    Voices voices;

    std::uint64_t drift_rng = DRIFT_RNG_SEED;

    std::array<float, MOD_SOURCES> source_values{};  // sources 1..13 in id order
    // This frame's route sums and what the voices read from them (render.cpp).
    DestSums dest_sums{};
    DelayedDests delayed_dests{};  // LFO rate and depth, ENV 2..4 depth: read one frame later
    CrossRouteFlags cross_route_flags{};
    std::array<OscModFrame, OSC_COUNT> osc_frames{};
    std::array<float, OSC_COUNT> osc_gain_scale{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<double, OSC_COUNT> osc_pitch_ratio{1.0, 1.0, 1.0, 1.0};
    OscDrift drift;

    std::array<FreqOverride, OSC_COUNT> freq_overrides;

    float glide_ms = 20.0f;
    double glide_coef = 0.0;  // set for 44.1 kHz by the constructor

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
    // Notes begun or released so far, wrapping: the block compares it around
    // its events to learn where the sound changed.
    std::uint32_t note_changes = 0;

private:
    float step_state_fade();
    void set_rate_constants(float sample_rate_hz);

    // Stages of render_sample (render.cpp).
    void advance_sources(float bend_range);
    bool inputs_at_rest(float bend_range) const;
    void keep_run_frame(RunFrame& frame) const;
    void finish_run(std::span<const Lanes> lanes, std::span<OutputFrame> out);
    void advance_fixed_glides();
    void advance_performance_sources();
    void evaluate_modulation(bool is_any_live, float bend_range);

    float sample_rate_ = DEFAULT_SAMPLE_RATE_HZ;
    RateCoefficients coefficients_;
    // The last frame had no live route, so its sums are all 0; and the bend
    // ratio the oscillator frames were last made with from such sums (NaN
    // when they came from live routes).
    bool routes_idle_ = false;
    // Set by begin_block: routes_live_ then says whether any route is live.
    bool routes_known_ = false;
    bool routes_live_ = false;
    bool any_route_live() const;
    double frames_idle_bend_ = std::numeric_limits<double>::quiet_NaN();
    // The matrix and source values the live sums were last worked out from:
    // the same again give the same sums, which then stand. And the bend the
    // oscillator frames were last made with from such sums (NaN otherwise).
    bool live_sums_known_ = false;
    modulation::ModMatrix summed_matrix_{};
    SourceArray summed_sources_{};
    // What each oscillator's frame in osc_frames was worked out from.
    std::array<OscFrameInputs, OSC_COUNT> osc_frame_inputs_{};
    // The slots the matrix last summed reads; with cross_route_flags, they
    // follow the matrix alone.
    LiveSlots live_slots_{};
    double frames_live_bend_ = std::numeric_limits<double>::quiet_NaN();
    bool summed_matrix_stands() const;
    bool summed_sources_stand() const;
    std::shared_ptr<GpuData> gpu_;
    std::shared_ptr<state::MetaTuningQueue> meta_queue_;
    std::shared_ptr<FrameSetReturnQueue> frame_set_returns_;
    std::shared_ptr<StateReturnQueue> state_returns_ = std::make_shared<StateReturnQueue>();
    struct UnsentState {
        std::atomic<state::TesseluneState*> state{nullptr};
        UnsentState() = default;
        UnsentState(const UnsentState&) = delete;
        UnsentState& operator=(const UnsentState&) = delete;
        ~UnsentState() { delete state.load(); }
    };
    std::shared_ptr<UnsentState> unsent_state_ = std::make_shared<UnsentState>();
    std::shared_ptr<const WavetableSet> waves_;
    ScopeFeed scope_;
    // What each frame of a run leaves for its voices and effects.
    std::unique_ptr<std::array<RunFrame, RUN_FRAMES>> run_frames_ = std::make_unique<std::array<RunFrame, RUN_FRAMES>>();
};

// The one-pole coefficient 1 - exp(-1 / (glide_ms x 0.001 x rate)), with the
// glide at least 0.1 ms and the rate at least 1 Hz; set_glide_ms uses it again
// whenever the glide time changes.
double glide_coefficient(float glide_ms, float sample_rate_hz);

}  // namespace audio::dsp
