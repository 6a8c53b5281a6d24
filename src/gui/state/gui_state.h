// The editor state: one per plug-in instance, made with the instance before
// any window exists and kept across every closing and reopening of the
// window. Editor thread only. This holds what the editor's foundation needs
// (preferences, the embedded textures); the panels add theirs.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/textures.h"
#include "prefs/prefs.h"

namespace gui {

class GuiState {
public:
    // Loads the preferences and sets the window host's frame divider from
    // the half-rate preference.
    GuiState();
    // Drops every texture handle, so the next pass loads the images anew
    // (a new window has a new context and new textures).
    void reset_texture_caches();

    prefs::Prefs prefs;

    TextureHandle tex_knob_strip;
    TextureHandle tex_knob_strip_mb;
    TextureHandle tex_brushed_metal;
    TextureHandle tex_border;
    TextureHandle tex_border_lissajous;
    std::vector<TextureHandle> tex_screws;
    TextureHandle tex_brand_symbol;
    TextureHandle tex_brand_wordmark;

    // GUI passes drawn with this state, over every window it has had.
    std::uint64_t passes_drawn = 0;
};

}  // namespace gui
