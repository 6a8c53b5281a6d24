// The editor hook: the editor state is made here, once per instance, and
// outlives every window; each new window installs the fonts and empties the
// texture caches, and every pass draws the editor's frame.
#include "lib/tesselune_editor.h"

#include "gui/context.h"
#include "gui/keyboard/key_strip.h"
#include "gui/state/brand_textures.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/tesselune_plugin.h"
#include "midi_live/standalone_midi.h"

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
      image_prefetch_(std::make_unique<gui::EmbeddedImagePrefetch>()) {}

TesseluneEditor::~TesseluneEditor() = default;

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

void TesseluneEditor::update(gui::Context& context) {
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
}

std::unique_ptr<framework::Editor> make_tesselune_editor(TesselunePlugin& plugin) {
    return std::make_unique<TesseluneEditor>(plugin);
}

}  // namespace lib
