// The editor hook: the editor state is made here, once per instance, and
// outlives every window; each new window installs the fonts and empties the
// texture caches, and every pass draws the editor's frame.
#include "lib/tesselune_editor.h"

#include "gui/context.h"
#include "gui/shell/render.h"
#include "gui/state/brand_textures.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/tesselune_plugin.h"

namespace lib {

TesseluneEditor::TesseluneEditor(TesselunePlugin& plugin)
    : param_set_(plugin.param_set),
      meter_left_(plugin.meter_left),
      meter_right_(plugin.meter_right),
      meter_visual_(plugin.meter_visual),
      has_audio_input_(plugin.has_audio_input),
      gpu_data_(plugin.engine_mut().gpu_data()),
      frame_set_returns_(plugin.engine_mut().frame_set_returns()),
      window_state_(plugin.param_set->editor_state),
      midi_hub_(plugin.midi_hub),
      state_(std::make_unique<gui::GuiState>()),
      image_prefetch_(std::make_unique<gui::EmbeddedImagePrefetch>()) {}

TesseluneEditor::~TesseluneEditor() = default;

framework::WindowSize TesseluneEditor::window_size() const {
    return {window_state_->width(), window_state_->height()};
}

void TesseluneEditor::window_resized(framework::WindowSize size) { window_state_->set_size(size.width, size.height); }

void TesseluneEditor::window_opening() { image_prefetch_->start(); }

void TesseluneEditor::window_opened(gui::Context& context) {
    gui_theme::install_fonts(context);
    state_->reset_texture_caches();
    window_state_->set_open(true);
}

void TesseluneEditor::update(gui::Context& context) { gui::render(context, *state_); }

void TesseluneEditor::window_closed() {
    window_state_->set_open(false);
    // The textures belonged to the closed window's context.
    state_->reset_texture_caches();
}

std::unique_ptr<framework::Editor> make_tesselune_editor(TesselunePlugin& plugin) {
    return std::make_unique<TesseluneEditor>(plugin);
}

}  // namespace lib
