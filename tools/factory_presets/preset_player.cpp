/*
 * Loads a saved preset into its own plugin instance and plays it offline in blocks of fixed size.
 * open does the whole setup in a set order: file, parameters, initialize and reset, then the
 * wavetable messages. After that the note and wheel calls only queue events, and nothing sounds
 * until render or run drives block, which hands the queue to the plugin and empties it. Events
 * queued between two blocks therefore reach the engine together, in call order.
 */
#include "preset_player.h"

#include <algorithm>
#include <mutex>

#include "audio/dsp/bandlimit.h"
#include "framework/param_setter.h"
#include "gui/shell/frame.h"
#include "gui/state/gui_state.h"

namespace factory_presets {

record::Result<std::unique_ptr<PresetPlayer>> PresetPlayer::open(const std::filesystem::path& path,
                                                                 const preset::ContentPlaces& places,
                                                                 bool limiter_on) {
    auto loaded = preset::load(path, places);
    if (!loaded) return std::unexpected(loaded.error());
    if (!loaded->warnings.empty()) return std::unexpected("loads with a warning: " + loaded->warnings.front());
    if (!loaded->missing.empty()) return std::unexpected("table not found: " + loaded->missing.front().name);
    // The constructor is private, which std::make_unique could not reach, so the object is made
    // with new here.
    std::unique_ptr<PresetPlayer> player(new PresetPlayer());
    // The player keeps the loaded preset: the parameters get a clone of the engine state, and the
    // original still serves the table messages below and loaded().
    player->loaded_ = std::move(*loaded);
    params::TesseluneParams& params = *player->plugin_.param_set;
    // As the editor applies a preset: the engine state and the look, then
    // the host values, one gesture each.
    params.state.replace(player->loaded_.engine.clone());
    if (player->loaded_.visual) params.visual_settings.replace(*player->loaded_.visual);
    if (player->loaded_.host) {
        framework::DirectParamSetter setter;
        // The editor state syncs the packages of the home when it is made:
        // one at a time.
        static std::mutex made_one_at_a_time;
        // The mutex is static, so it is shared by players opened on different threads, as the
        // workers in pictures.cpp do. The lock lasts to the end of this scope and covers the host
        // write too.
        const std::lock_guard lock(made_one_at_a_time);
        gui::GuiState view;
        gui::write_host_snapshot(setter, params, view, *player->loaded_.host);
    }
    // Set after the host values, so the caller's argument has the last word.
    params.out_limiter.set_normalized(limiter_on ? 1.0f : 0.0f);
    framework::InitContext init;
    const framework::BufferConfig config{RATE_HZ, 1, BLOCK, framework::ProcessMode::Offline};
    if (!player->plugin_.initialize({0, 2}, config, init)) return std::unexpected(std::string("initialize failed"));
    player->plugin_.reset();
    // The imported tables reach the engine only through their own messages,
    // band-limited off the audio thread, as the editor sends them after a load.
    using Msg = audio::state::MetaTuningMessage;
    audio::state::MetaTuningQueue& ring = *player->plugin_.engine().meta_queue();
    const audio::state::TesseluneState& e = player->loaded_.engine;
    // A table must be a whole number of frames. Size 0 would pass the remainder test, so emptiness
    // is checked on its own; a table that fails is skipped without an error.
    const auto sendable = [](const std::optional<audio::state::SampleBuffer>& t) {
        return t && !t->empty() && t->size() % audio::state::TABLE_FRAME_SAMPLES == 0;
    };
    for (std::size_t i = 0; i < e.custom_wavetables.size(); ++i) {
        if (sendable(e.custom_wavetables[i])) {
            // The id is the one make_preset stores in wavetable_idx: slot 1 goes out as wave 5.
            ring.push(Msg{Msg::SetOscWavetable{4 + i, audio::dsp::build_frame_set(*e.custom_wavetables[i])}});
        }
    }
    for (std::size_t i = 0; i < e.lfo_wavetables.size(); ++i) {
        if (sendable(e.lfo_wavetables[i])) {
            // LFO tables are addressed by their plain slot, without the offset of 4.
            ring.push(Msg{Msg::SetLfoWavetable{i, audio::dsp::build_frame_set(*e.lfo_wavetables[i])}});
        }
    }
    return player;
}

void PresetPlayer::note_on(std::uint8_t key, float velocity) {
    framework::NoteEvent e;
    e.kind = framework::NoteEvent::Kind::NoteOn;
    e.number = key;
    e.value = velocity;
    pending_.push_back(e);
}

void PresetPlayer::note_off(std::uint8_t key) {
    framework::NoteEvent e;
    e.kind = framework::NoteEvent::Kind::NoteOff;
    e.number = key;
    pending_.push_back(e);
}

void PresetPlayer::mod_wheel(float value) {
    framework::NoteEvent e;
    e.kind = framework::NoteEvent::Kind::ControlChange;
    // Controller 1 is the modulation wheel in MIDI.
    e.number = 1;
    e.value = value;
    pending_.push_back(e);
}

void PresetPlayer::block(float* left, float* right) {
    float* const channels[] = {left, right};
    framework::ProcessContext context;
    context.events = pending_;
    context.process_mode = framework::ProcessMode::Offline;
    plugin_.process(channels, BLOCK, context);
    // Cleared only after process has run, so the events are still there while the plugin reads
    // them, and each is delivered once.
    pending_.clear();
}

// The count is rounded up to whole blocks: 1000 frames append 1024 samples to each side. With 0 no
// block runs and queued events stay queued.
void PresetPlayer::render(std::size_t frames, Stereo& out) {
    for (std::size_t done = 0; done < frames; done += BLOCK) {
        block(scratch_left_.data(), scratch_right_.data());
        out.left.insert(out.left.end(), scratch_left_.begin(), scratch_left_.end());
        out.right.insert(out.right.end(), scratch_right_.begin(), scratch_right_.end());
    }
}

// Rounds up as render does, and the instance advances just the same; the scratch buffers are
// simply overwritten by the next block.
void PresetPlayer::run(std::size_t frames) {
    for (std::size_t done = 0; done < frames; done += BLOCK) block(scratch_left_.data(), scratch_right_.data());
}

}  // namespace factory_presets
