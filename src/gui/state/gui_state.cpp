// The editor state's construction and its texture caches.
#include "gui/state/gui_state.h"

#include "window/window.h"

namespace gui {

GuiState::GuiState() : prefs(prefs::load()) {
    // Half-rate drawing runs a pass on every second display tick.
    window::FRAME_DIVIDER.store(prefs.render_half_rate ? 2u : 1u);
}

void GuiState::reset_texture_caches() {
    tex_knob_strip = {};
    tex_knob_strip_mb = {};
    tex_brushed_metal = {};
    tex_border = {};
    tex_border_lissajous = {};
    tex_screws.clear();
    tex_brand_symbol = {};
    tex_brand_wordmark = {};
}

}  // namespace gui
