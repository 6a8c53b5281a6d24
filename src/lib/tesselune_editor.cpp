// The editor hook: the editor state is made here, once per instance, and
// outlives every window; each new window installs the fonts and empties the
// texture caches, and every pass draws the editor's frame.
#include "lib/tesselune_editor.h"

#include <bit>
#include <chrono>
#include <cmath>

#include "gui/context.h"
#include "gui/keyboard/key_strip.h"
#include "gui/options/options.h"
#include "gui/state/brand_textures.h"
#include "gui/state/gui_state.h"
#include "gui/state/worker_failure.h"
#include "gui/view/captures.h"
#include "gui/view/recording.h"
#include "gui_theme/theme.h"
#include "lib/tesselune_plugin.h"
#include "midi_live/standalone_midi.h"
#include "updates/updates.h"

namespace lib {

TesseluneEditor::TesseluneEditor(TesselunePlugin& plugin)
    : shared_{plugin.param_set,
              plugin.meter_left,
              plugin.meter_right,
              plugin.meter_visual,
              plugin.has_audio_input,
              plugin.engine_mut().gpu_data(),
              plugin.engine_mut().meta_queue(),
              plugin.engine_mut().frame_set_returns(),
              plugin.param_set->editor_state},
      midi_hub_(plugin.midi_hub),
      state_(std::make_unique<gui::GuiState>()),
      image_prefetch_(std::make_unique<gui::EmbeddedImagePrefetch>()) {
    for (const framework::ParamEntry& entry : plugin.param_set->param_map()) params_.push_back(entry.param);
    shared_.view_captures = std::make_shared<gui::EditorCaptures>(shared_.gpu_data, state_->mailboxes);
}

TesseluneEditor::~TesseluneEditor() {
    // A recording still running is finished (a playable MP4, its take
    // described) before the instance goes; nothing is opened for the user.
    shared_.view_captures->stop_recording(*state_);
    // An open file dialog ends here: its worker is joined next.
    state_->end_dialog();
    state_->join_workers();
    gui::take_recording_outcomes(*state_, false);
}

framework::WindowSize TesseluneEditor::window_size() const {
    return {shared_.window_state->width(), shared_.window_state->height()};
}

void TesseluneEditor::window_resized(framework::WindowSize size) {
    shared_.window_state->set_size(size.width, size.height);
}

void TesseluneEditor::window_opening() { image_prefetch_->start(); }

void TesseluneEditor::window_opened(gui::Context& context) {
    gui_theme::install_fonts(context);
    state_->reset_texture_caches();
    shared_.window_state->set_open(true);
}

namespace {

void push_float(std::vector<std::uint32_t>& out, float v) { out.push_back(std::bit_cast<std::uint32_t>(v)); }

void push_u64(std::vector<std::uint32_t>& out, std::uint64_t v) {
    out.push_back(static_cast<std::uint32_t>(v));
    out.push_back(static_cast<std::uint32_t>(v >> 32));
}

// The smoothed roughness lamp still moving towards the published value.
constexpr float LAMP_SETTLED = 1e-3f;
// Sources 1 to 3, the first of the published source values.
constexpr std::size_t LFO_SOURCES = 3;

}  // namespace

void TesseluneEditor::read_live(std::vector<std::uint32_t>& out) const {
    constexpr auto RELAXED = std::memory_order_relaxed;
    out.clear();
    push_float(out, shared_.meter_left->load(RELAXED));
    push_float(out, shared_.meter_right->load(RELAXED));
    push_float(out, shared_.meter_visual->load(RELAXED));
    out.push_back(shared_.has_audio_input->load(RELAXED) ? 1 : 0);
    const audio::dsp::GpuData& gpu = *shared_.gpu_data;
    for (const auto& word : gpu.partials) push_u64(out, word.load(RELAXED));
    for (const auto& v : gpu.env_positions) push_float(out, v.load(RELAXED));
    for (const auto& word : gpu.held_keys) out.push_back(word.load(RELAXED));
    push_u64(out, gpu.voice_count.load(RELAXED));
    // The three LFOs run whether or not anything sounds, so their values
    // and phases are left out: what shows them asks for its own frames.
    for (std::size_t i = LFO_SOURCES; i < gpu.source_values.size(); ++i) {
        push_float(out, gpu.source_values[i].load(RELAXED));
    }
    push_float(out, gpu.roughness.load(RELAXED));
    push_float(out, gpu.tempo_bpm.load(RELAXED));
    out.push_back(gpu.last_note_on.load(RELAXED));
    push_float(out, gpu.gain_reduction_db.load(RELAXED));
    for (const framework::Param* param : params_) push_float(out, param->plain());
    push_u64(out, shared_.params->state_revision.load(std::memory_order_acquire));
    push_u64(out, state_->workers.finished());
    push_u64(out, state_->mailboxes->failures_told.load(std::memory_order_acquire));
    const updates::Snapshot update = updates::snapshot();
    out.push_back(static_cast<std::uint32_t>(update.phase));
    push_u64(out, update.last_check_ms);
}

bool TesseluneEditor::needs_pass() {
    // The live MIDI input is rescanned about once a second while the window
    // is idle as well, so a device plugged in later still connects; the
    // port list is news only when it changed.
    if (state_->midi_hub != nullptr && midi_live::standalone_midi_enabled()) {
        const auto now = std::chrono::steady_clock::now();
        const auto& last = state_->midi_last_refresh;
        if (!last || now - *last >= std::chrono::seconds(1)) {
            auto& lists = state_->midi_device_lists;
            std::optional<std::vector<std::string>> ports_before;
            if (lists) ports_before = std::get<2>(*lists);
            gui::refresh_live_midi_at(*state_, false, now);
            if (lists && (!ports_before || *ports_before != std::get<2>(*lists))) return true;
        }
    }
    read_live(live_now_);
    if (live_now_ != seen_live_) return true;
    // The lamp eases towards the published roughness pass by pass.
    const float roughness = shared_.gpu_data->roughness.load(std::memory_order_relaxed);
    return std::fabs(roughness - state_->roughness_lamp) > LAMP_SETTLED;
}

void TesseluneEditor::open_failed(std::string why) { gui::tell_failure(*state_->mailboxes, std::move(why)); }

std::optional<framework::WindowSize> TesseluneEditor::take_size_request() {
    if (!shared_.window_state->take_size_request()) return std::nullopt;
    return window_size();
}

void TesseluneEditor::update(gui::Context& context) {
    // Read before the pass, so that whatever moves while it runs brings the
    // next one.
    read_live(seen_live_);
    if (state_->midi_hub == nullptr && midi_hub_ != nullptr && midi_live::standalone_midi_enabled()) {
        state_->midi_hub = midi_hub_;
    }
    gui::render(context, *setter_, *state_, shared_);
}

void TesseluneEditor::window_closed() {
    shared_.window_state->set_open(false);
    // No preview note outlives the window that plays it.
    gui::release_strip_keys(*state_, *shared_.ring);
    // The textures belonged to the closed window's context.
    state_->reset_texture_caches();
    // A file dialog has no window left to belong to.
    state_->end_dialog();
}

std::unique_ptr<framework::Editor> make_tesselune_editor(TesselunePlugin& plugin) {
    return std::make_unique<TesseluneEditor>(plugin);
}

}  // namespace lib
