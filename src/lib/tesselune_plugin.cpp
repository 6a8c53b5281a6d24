#include "lib/tesselune_plugin.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <span>
#include <utility>

#include "audio/dsp/denormal_guard.h"
#include "midi_live/standalone_midi.h"
#include "prefs/prefs.h"
#include "updates/updates.h"

namespace lib {
namespace {

using audio::dsp::ModParams;
using framework::Param;

constexpr float METER_FLOOR = -100.0f;

// Values below 2 become 1: a division of 0 or a negative one means "whole".
std::uint32_t division(const Param& p) {
    const std::int32_t v = p.int_value();
    return v < 2 ? 1u : static_cast<std::uint32_t>(v);
}

float note_factor(const Param& p) {
    switch (p.int_value()) {
        case 1: return 1.5f;
        case 2: return 0.6666667f;
        default: return 1.0f;
    }
}

static_assert(params::ENVELOPES.size() == std::tuple_size_v<decltype(ModParams::env)>);
static_assert(params::LFOS.size() == std::tuple_size_v<decltype(ModParams::lfo)>);

void fill_env(audio::dsp::EnvParams& e, const params::TesseluneParams& p, const params::EnvelopeGroup& g) {
    const auto& m = g.param;
    e.attack_ms = (p.*m.attack).plain();
    e.decay_ms = (p.*m.decay).plain();
    e.sustain = (p.*m.sustain).plain();
    e.release_ms = (p.*m.release).plain();
    e.curve_a = (p.*m.curve_a).plain();
    e.curve_d = (p.*m.curve_d).plain();
    e.curve_r = (p.*m.curve_r).plain();
    e.on = m.on == nullptr || (p.*m.on).is_on();
}

void fill_lfo(audio::dsp::LfoParams& l, const params::TesseluneParams& p, const params::LfoGroup& g) {
    const auto& m = g.param;
    l.rate_hz = (p.*m.rate).plain();
    l.num = division(p.*m.num);
    l.den = division(p.*m.den);
    l.note_factor = note_factor(p.*m.note);
    l.phase = (p.*m.phase).plain();
    l.morph = (p.*m.morph).plain();
    const std::int32_t s = (p.*m.shape).int_value();
    l.shape = s >= 0 && s <= 4 ? static_cast<std::uint8_t>(s) : 0;
    l.on = (p.*m.on).is_on();
    l.sync = (p.*m.sync).is_on();
    l.retrig = (p.*m.retrig).is_on();
    l.invert = (p.*m.invert).is_on();
}

// The meter follows a rising peak at once and falls by `coef` per sample.
void update_meter(std::atomic<float>& meter, float magnitude, float coef) {
    const float a = std::isnan(magnitude) ? 0.0f : magnitude;
    const float m = meter.load(std::memory_order_relaxed);
    meter.store(m < a ? a : coef * m + (1.0f - coef) * a, std::memory_order_relaxed);
}

// Largest of three magnitudes; a NaN is passed over.
float peak_of(float x, float y, float z) {
    float a = 0.0f;
    for (const float v : {std::fabs(x), std::fabs(y), std::fabs(z)}) {
        if (v > a) a = v;
    }
    return a;
}

}  // namespace

framework::PluginDescriptor plugin_descriptor() {
    framework::PluginDescriptor d;
    d.id = "com.orvenmark.tesselune-v2";
    d.name = PLUGIN_NAME;
    d.vendor = PLUGIN_VENDOR;
    d.url = "https://www.orvenmark.example";
    d.manual_url = d.url;
    d.support_url = d.url;
    d.version = PLUGIN_VERSION;
    d.description = "Tesselune V2 wavetable synthesizer with cymatics visualization";
    d.features = {"instrument", "synthesizer", "stereo"};
    d.layout = {0, 2};
    d.accepts_notes = true;
    return d;
}

float plugin_tempo(std::optional<double> host_tempo_bpm) {
    if (!host_tempo_bpm) return 120.0f;
    const auto t = static_cast<float>(*host_tempo_bpm);
    return t > 1.0f ? t : 120.0f;
}

ModParams mod_params_from(const params::TesseluneParams& p, float tempo_bpm) {
    ModParams m;
    const bool bypass = p.fx_bypass.is_on();
    m.tempo_bpm = tempo_bpm;
    m.reverb = {p.reverb_size.plain(),     p.reverb_damp.plain(), p.reverb_width.plain(), p.reverb_mix.plain(),
                p.reverb_predelay.plain(), p.reverb_move.plain(), p.reverb_lowcut.plain()};
    m.chorus_rate = p.chorus_rate.plain();
    m.chorus_depth = p.chorus_depth.plain();
    m.chorus_mix = p.chorus_mix.plain();
    m.filter_cutoff_hz = p.filter_cutoff.plain();
    m.filter_res = p.filter_res.plain();
    m.tone = p.tone_on.is_on() && !bypass ? p.tone.plain() : 0.5f;
    const bool viva = p.viva_on.is_on();
    m.viva_amount = viva ? p.viva_amount.plain() : 0.0f;
    m.viva_drift = viva ? p.viva_drift.plain() : 0.0f;

    for (std::size_t k = 0; k < m.env.size(); ++k) fill_env(m.env[k], p, params::ENVELOPES[k]);
    for (std::size_t k = 0; k < m.lfo.size(); ++k) fill_lfo(m.lfo[k], p, params::LFOS[k]);

    auto& d = m.delay;
    d.mix = p.delay_mix.plain();
    d.time_ms = p.delay_time.plain();
    d.den = division(p.delay_den);
    d.feedback = p.delay_feedback.plain();
    d.width = p.delay_width.plain();
    d.offset = p.delay_offset.plain();
    d.color = p.delay_color.plain();
    d.diffusion = p.delay_diffusion.plain();
    d.duck = p.delay_duck.plain();
    d.mod_rate = p.delay_mod_rate.plain();
    d.mod_depth = p.delay_mod_depth.plain();
    d.inertia = p.delay_inertia.plain();
    const std::int32_t note = p.delay_note.int_value();
    d.note = note == 1 || note == 2 ? static_cast<std::uint8_t>(note) : 0;
    d.sync = p.delay_sync.is_on();
    d.pingpong = p.delay_pingpong.is_on();
    d.freeze = p.delay_freeze.is_on();
    d.repitch = p.delay_repitch.is_on();

    const std::int32_t kind = p.filter_kind.int_value();
    m.filter_kind = kind >= 1 && kind <= 11 ? static_cast<std::uint8_t>(kind) : 0;
    m.reverb_on = p.reverb_on.is_on() && !bypass;
    m.reverb_previs = p.reverb_previs.is_on();
    m.delay_on = p.delay_on.is_on() && !bypass;
    m.delay_previs = p.delay_previs.is_on();
    m.chorus_on = p.chorus_on.is_on() && !bypass;
    m.chorus_previs = p.chorus_previs.is_on();
    m.filter_on = p.filter_on.is_on() && !bypass;
    return m;
}

TesselunePlugin::TesselunePlugin(Deliverable deliverable, EditorMaker editor_maker)
    : param_set(std::make_shared<params::TesseluneParams>()),
      meter_left(std::make_shared<std::atomic<float>>(METER_FLOOR)),
      meter_right(std::make_shared<std::atomic<float>>(METER_FLOOR)),
      meter_visual(std::make_shared<std::atomic<float>>(METER_FLOOR)),
      has_audio_input(std::make_shared<std::atomic<bool>>(false)),
      deliverable_(deliverable),
      editor_maker_(editor_maker),
      engine_(std::make_unique<audio::dsp::DspEngine>()) {
    // The live input exists only in the standalone; it opens nothing until
    // the first initialisation.
    if (deliverable_ == Deliverable::Standalone) {
        midi_live::LiveMidi live = midi_live::new_live_midi(midi_live::make_system_backend());
        midi_hub = std::move(live.hub);
        midi_receiver_ = std::move(live.receiver);
    }
}

TesselunePlugin::~TesselunePlugin() = default;

bool TesselunePlugin::initialize(const framework::AudioLayout& layout, const framework::BufferConfig& config,
                                 framework::InitContext& context) {
    const float sr = config.sample_rate;
    const double srd = static_cast<double>(sr);
    has_audio_input->store(layout.has_main_input(), std::memory_order_relaxed);
    // A meter 12 dB above the signal closes that gap in 150 ms.
    meter_coef_ = static_cast<float>(std::exp2(-2.0 / (150.0 * srd / 1000.0)));
    engine_->set_sample_rate(sr);
    mute_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.003 * srd)));
    limiter_.prepare(sr);
    realtime_ = config.process_mode == framework::ProcessMode::Realtime;
    sample_rate_ = sr;
    context.set_latency_samples(static_cast<std::uint32_t>(limiter_.lookahead() - 1));

    const prefs::Prefs p = prefs::load();
    updates::start_if_due(p);
    engine_->gpu_data()->bend_range.store(static_cast<float>(p.bend_range), std::memory_order_relaxed);

    send_persisted_state();
    // The host values as they stand now go with the state just sent, so a
    // restored state is not applied again on top of itself; what the host
    // changes from here on, a value set at the first block's time 0
    // included, reaches the engine.
    last_osc_host_values_ = osc_host_values();
    restore_pending_.store(false, std::memory_order_relaxed);
    // Only the standalone program switches the live input on; an instance
    // loaded by a host never drains one. The hub opens its input on the
    // first initialisation only.
    live_midi_ = midi_receiver_ && midi_live::standalone_midi_enabled();
    if (live_midi_) {
        const std::string name = midi_live::initial_input_override().value_or(p.midi_input);
        const std::lock_guard lock(midi_hub->mutex);
        midi_hub->hub.ensure_connected(name);
    }
    return true;
}

void TesselunePlugin::reset() { limiter_.reset(); }

void TesselunePlugin::send_persisted_state() {
    // States the engine is done with come back here and are freed on this
    // thread, never on the audio thread.
    while (engine_->state_returns()->pop()) {
    }
    auto copy = std::make_unique<audio::state::TesseluneState>(param_set->state.read());
    if (!engine_->meta_queue()->push(audio::state::MetaTuningMessage::ReloadFullState{std::move(copy)})) {
        // The ring was full: the state waits beside it rather than being lost.
        engine_->hold_unsent_state(std::make_unique<audio::state::TesseluneState>(param_set->state.read()));
    }
}

// A state restored while blocks keep coming. The parameters and the
// persisted fields are already in place (atomics and locked records the
// audio path never locks). What a re-initialisation would do for the audio
// path happens without stopping it: the restored engine state goes to the
// engine as one whole-state message through the command ring (pushed here,
// on the main thread, under the ring's producer lock like every other
// push), and the next block, seeing `restore_pending_`, resets the limiter
// and forgets the last oscillator host values, so the restored ones are
// recorded rather than applied as changes. Nothing here allocates on, locks
// or waits for the audio thread; the sample rate is unchanged, so nothing
// needs resizing.
std::uint64_t TesselunePlugin::saved_state_revision() {
    params::VisualSettings look = param_set->visual_settings.read();
    if (seen_look_ && !(*seen_look_ == look)) ++look_changes_;
    seen_look_ = std::move(look);
    return param_set->state.writes() + look_changes_;
}

void TesselunePlugin::state_restored(const framework::AudioLayout&, const framework::BufferConfig&,
                                     framework::HostRequests&) {
    send_persisted_state();
    restore_pending_.store(true, std::memory_order_release);
}

std::array<params::OscQuickHostValues, 4> TesselunePlugin::osc_host_values() const {
    std::array<params::OscQuickHostValues, 4> now;
    for (std::size_t i = 0; i < now.size(); ++i) now[i] = param_set->osc[i].values();
    return now;
}

void TesselunePlugin::apply_host_osc_values() {
    std::array<params::OscQuickHostValues, 4> now = osc_host_values();
    if (!last_osc_host_values_) {
        last_osc_host_values_ = now;
        return;
    }
    // While a whole state waits for its fade-out, host changes wait too and
    // land on the new state.
    if (engine_->has_pending_state()) return;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == (*last_osc_host_values_)[i]) continue;
        now[i].for_each_changed((*last_osc_host_values_)[i],
                                [&](const audio::state::OscParam& change) { engine_->apply_quick_param(i, change); });
    }
    last_osc_host_values_ = now;
}

framework::ProcessStatus TesselunePlugin::process(std::span<float* const> outputs, std::uint32_t frames,
                                                  const framework::ProcessContext& context) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const audio::dsp::DenormalGuard denormals;
    audio::dsp::DspEngine& engine = *engine_;
    params::TesseluneParams& p = *param_set;
    audio::dsp::GpuData& gpu = *engine.gpu_data();

    if (restore_pending_.exchange(false, std::memory_order_acquire)) {
        limiter_.reset();
        last_osc_host_values_.reset();
    }

    // Notes from the editor's keyboard and the live input sound from the
    // block's first frame, the host's from their own.
    const std::uint32_t changes_before = engine.note_changes;
    engine.drain_updates();
    engine.begin_block();
    // Only on a change: each call also has the live key list rebuilt, a walk
    // over every key's instances, and every start and end of an instance
    // marks that list stale anyway.
    if (p.fixed_mode.is_on() != engine.fixed_mode) engine.set_fixed_mode(p.fixed_mode.is_on());

    engine.set_glide_ms(gpu.glide_ms.load(std::memory_order_relaxed));

    apply_host_osc_values();

    const float tempo = deliverable_ == Deliverable::Standalone ? engine.manual_bpm() : plugin_tempo(context.tempo_bpm);
    engine.set_mod_params(mod_params_from(p, tempo));

    // With the program's own live input selected the host's notes are ignored.
    const bool own_input_selected = live_midi_ && midi_receiver_->drain(engine);
    const std::span<const framework::NoteEvent> events =
        own_input_selected ? std::span<const framework::NoteEvent>{} : context.events;
    std::size_t next_event = 0;

    const float mute_target = p.audio_mute.is_on() ? 0.0f : 1.0f;
    limiter_.enabled = p.out_limiter.is_on();
    const bool meters_on = p.editor_state->is_open();
    const bool capture_stereo = gpu.capture_audio.load(std::memory_order_relaxed);
    if (!capture_stereo && stereo_chunk_) {
        // A full free queue cannot happen (it holds every box there is), but
        // a chunk that finds it so is kept rather than freed here.
        if (gpu.audio_capture_free.push(std::move(stereo_chunk_))) stereo_chunk_.reset();
        stereo_frames_ = 0;
    }
    if (!capture_stereo) take_frames_ = 0;
    // The take frame of this block's latest note change, plus one; 0 none.
    std::uint64_t changed_at = engine.note_changes != changes_before ? take_frames_ + stereo_frames_ + 1 : 0;

    float* const left_out = outputs.size() > 0 ? outputs[0] : nullptr;
    float* const right_out = outputs.size() > 1 ? outputs[1] : nullptr;
    audio::limiter::Frame out{};

    std::array<audio::dsp::OutputFrame, audio::dsp::RUN_FRAMES> run_frames;
    std::array<float, audio::dsp::RUN_FRAMES> run_mix;
    std::size_t run_length = 0;
    std::size_t run_at = 0;
    for (std::uint32_t s = 0; s < frames; ++s) {
        if (next_event < events.size() && events[next_event].timing == s) {
            const std::uint32_t changes = engine.note_changes;
            while (next_event < events.size() && events[next_event].timing == s) {
                engine.process_midi_event(events[next_event]);
                ++next_event;
            }
            if (engine.note_changes != changes) changed_at = take_frames_ + stereo_frames_ + 1;
        }
        if (run_at == run_length) {
            // Frames up to the next event (one that is already behind is never taken).
            std::uint32_t until = frames;
            if (next_event < events.size() && events[next_event].timing > s) {
                until = std::min(until, events[next_event].timing);
            }
            const std::size_t n = std::min<std::size_t>(until - s, audio::dsp::RUN_FRAMES);
            run_length = engine.render_run(std::span(run_frames).first(n), std::span(run_mix).first(n));
            run_at = 0;
        }
        const audio::dsp::OutputFrame frame = run_frames[run_at];
        const float v = p.volume.next_smoothed();
        const float x = p.mix.next_smoothed() + run_mix[run_at];
        const float e = p.excite.next_smoothed();
        ++run_at;

        const float f = engine.advance_state_fade();

        mute_gain_ += (mute_target - mute_gain_) * mute_coef_;
        const float mix = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
        const float gain = f * mix * v * mute_gain_;
        out = limiter_.process(frame.left * gain, frame.right * gain);
        if (left_out) left_out[s] = out.left;
        if (right_out) right_out[s] = out.right;

        const float vx = frame.visual_x * f * e;
        const float vy = frame.visual_y * f * e;
        const float vz = frame.visual_z * f * e;
        engine.push_scope_sample(vx, vy, vz);

        if (capture_stereo) {
            if (!stereo_chunk_) {
                if (auto box = gpu.audio_capture_free.pop()) {
                    stereo_chunk_ = std::move(*box);
                    stereo_frames_ = 0;
                }
            }
            if (stereo_chunk_) {
                (*stereo_chunk_)[2 * stereo_frames_] = out.left;
                (*stereo_chunk_)[2 * stereo_frames_ + 1] = out.right;
                if (++stereo_frames_ == audio::dsp::AUDIO_CHUNK_FRAMES) {
                    audio::dsp::FilledChunk filled{std::move(stereo_chunk_), stereo_frames_};
                    // A recorder that stopped emptying its queue loses these
                    // frames; the box is reused, never freed here.
                    if (gpu.audio_capture_full.push(std::move(filled))) {
                        take_frames_ += audio::dsp::AUDIO_CHUNK_FRAMES;
                    } else {
                        stereo_chunk_ = std::move(filled.chunk);
                    }
                    stereo_frames_ = 0;
                }
            }
        }

        if (meters_on) {
            update_meter(*meter_visual, peak_of(vx, vy, vz), meter_coef_);
            update_meter(*meter_left, std::fabs(out.left), meter_coef_);
            update_meter(*meter_right, std::fabs(out.right), meter_coef_);
        }
    }

    limiter_.update_gain_reduction(frames);
    gpu.gain_reduction_db.store(limiter_.gain_reduction_db, std::memory_order_relaxed);

    // An offline render never sheds: it has all the time it needs. The mode
    // can change per block (a host starting a bounce), so both count.
    if (frames > 0 && realtime_ && context.process_mode == framework::ProcessMode::Realtime) {
        const double elapsed_s = std::chrono::duration<double>(clock::now() - start).count();
        const double load = elapsed_s * static_cast<double>(sample_rate_) / static_cast<double>(frames);
        if (load > 0.7) engine.shed_tails();
    }

    engine.excite_level = p.excite.plain();
    engine.publish_gpu_data(frames > 0 ? out.left : 0.0f, frames > 0 ? out.right : 0.0f);
    if (!capture_stereo) {
        unpublished_change_ = 0;
        gpu.note_change_frame.store(0, std::memory_order_relaxed);
    } else {
        if (changed_at != 0) unpublished_change_ = changed_at;
        // Published at a block's end once the attack has run (a video frame
        // at most): earlier, a pass could stamp the note's frame on inputs
        // that do not show it yet, and the inputs that do would then go at
        // that later pass.
        const std::uint64_t attack = std::min<std::uint64_t>(
            engine.voices.voice_env.attack_samples, static_cast<std::uint64_t>(sample_rate_ / 30.0f));
        const std::uint64_t block_end = take_frames_ + stereo_frames_;
        if (unpublished_change_ != 0 && block_end + 1 >= unpublished_change_ + attack) {
            gpu.note_change_frame.store(std::exchange(unpublished_change_, 0), std::memory_order_release);
        }
    }
    return framework::ProcessStatus::Normal;
}

}  // namespace lib
