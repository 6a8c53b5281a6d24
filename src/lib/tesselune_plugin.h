// The plug-in object both deliverables drive: it owns the host parameters,
// the engine, the output limiter and the meters of one instrument instance.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/dsp/engine.h"
#include "audio/dsp/mod_params.h"
#include "audio/limiter/output_limiter.h"
#include "framework/plugin.h"
#include "lib/params/tesselune_params.h"
#include "midi_live/live_midi.h"
#include "version/version.h"

namespace lib {

inline constexpr const char* PLUGIN_NAME = "Tesselune V2";
inline constexpr const char* PLUGIN_VENDOR = "Orvenmark";
inline constexpr const char* PLUGIN_VERSION = version::APP_VERSION.data();  // a literal, so NUL-terminated

// The two programs differ only in where the tempo comes from and in the
// live MIDI path of the standalone.
enum class Deliverable : std::uint8_t { Plugin, Standalone };

// The identity a host sees.
framework::PluginDescriptor plugin_descriptor();

// The engine's per-block record from the current host values. `host_tempo`
// is the transport's tempo; the standalone passes the editor's manual tempo.
audio::dsp::ModParams mod_params_from(const params::TesseluneParams& p, float tempo_bpm);

// The transport tempo when it is a usable one (above 1 bpm as f32), else 120.
float plugin_tempo(std::optional<double> host_tempo_bpm);

class TesselunePlugin final : public framework::Plugin {
public:
    // Makes the editor when the framework asks for it; the engine's own
    // tests build the object without one.
    using EditorMaker = std::unique_ptr<framework::Editor> (*)(TesselunePlugin&);

    explicit TesselunePlugin(Deliverable deliverable = Deliverable::Plugin, EditorMaker editor_maker = nullptr);
    ~TesselunePlugin() override;
    TesselunePlugin(const TesselunePlugin&) = delete;
    TesselunePlugin& operator=(const TesselunePlugin&) = delete;

    // framework::Persistable: the parameter set's.
    std::vector<framework::ParamEntry> param_map() override { return param_set->param_map(); }
    framework::PersistedFields serialize_fields() const override { return param_set->serialize_fields(); }
    // A restore replaces the shared engine state behind the editor's back:
    // the revision moves, so an open editor reloads instead of writing its
    // stale working copy over the restored project.
    void deserialize_fields(const framework::PersistedFields& fields) override {
        param_set->deserialize_fields(fields);
        param_set->state_revision.fetch_add(1, std::memory_order_acq_rel);
    }

    bool initialize(const framework::AudioLayout& layout, const framework::BufferConfig& config,
                    framework::InitContext& context) override;
    void reset() override;
    framework::ProcessStatus process(std::span<float* const> outputs, std::uint32_t frames,
                                     const framework::ProcessContext& context) override;
    void state_restored(const framework::AudioLayout& layout, const framework::BufferConfig& config,
                        framework::HostRequests& host) override;
    std::uint64_t saved_state_revision() override;
    std::unique_ptr<framework::Editor> editor() override { return editor_maker_ ? editor_maker_(*this) : nullptr; }
    Deliverable deliverable() const { return deliverable_; }
    // The engine, for the editor's references to what it shares.
    audio::dsp::DspEngine& engine_mut() { return *engine_; }

    std::shared_ptr<params::TesseluneParams> param_set;
    std::shared_ptr<std::atomic<float>> meter_left;
    std::shared_ptr<std::atomic<float>> meter_right;
    std::shared_ptr<std::atomic<float>> meter_visual;
    std::shared_ptr<std::atomic<bool>> has_audio_input;
    // Standalone only (null in the plug-in): the program's own live MIDI
    // input, shared with the editor.
    std::shared_ptr<midi_live::SharedMidiHub> midi_hub;

    const audio::dsp::DspEngine& engine() const { return *engine_; }
    float meter_coef() const { return meter_coef_; }
    float mute_coef() const { return mute_coef_; }

private:
    // Sends a copy of the persisted engine state to the engine as one
    // whole-state message. Producer side of the command ring.
    void send_persisted_state();
    std::array<params::OscQuickHostValues, 4> osc_host_values() const;
    void apply_host_osc_values();

    Deliverable deliverable_;
    EditorMaker editor_maker_ = nullptr;
    audio::limiter::OutputLimiter limiter_;
    std::unique_ptr<audio::dsp::DspEngine> engine_;
    std::optional<std::array<params::OscQuickHostValues, 4>> last_osc_host_values_;
    std::unique_ptr<audio::dsp::CaptureChunk> stereo_chunk_;
    std::uint32_t stereo_frames_ = 0;
    // Stereo frames of the running take handed to the recorder: where the
    // frame being filled lies in its audio.f32.
    std::uint64_t take_frames_ = 0;
    // The latest note change not yet published (take frame + 1; 0 none):
    // it waits until the note's attack has sounded, so the editor pass that
    // first sees it also finds the note's level in the field's inputs.
    std::uint64_t unpublished_change_ = 0;
    float meter_coef_ = 1.0f;
    float mute_gain_ = 1.0f;
    float mute_coef_ = 0.008f;
    float sample_rate_ = 44'100.0f;
    bool realtime_ = true;
    bool live_midi_ = false;
    // Standalone only: the audio thread's end of the live MIDI ring.
    std::unique_ptr<midi_live::MidiReceiver> midi_receiver_;
    // Set on the main thread after a state restore while active; the audio
    // thread takes it at the start of the next block (see state_restored).
    std::atomic<bool> restore_pending_{false};
    // The look as the last revision check saw it: its drawers write the
    // record every frame they are open, changed or not, so only a
    // difference counts. Main thread.
    std::optional<params::VisualSettings> seen_look_;
    std::uint64_t look_changes_ = 0;
};

}  // namespace lib
