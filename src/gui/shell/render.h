// The editor's frame function: one GUI pass over the whole window.
#pragma once

namespace gui {

class Context;
class GuiState;

// The frame of the editor's foundation: the look's painters composed into
// the instrument's main layout (panels, headers, tabs, the view's vignette,
// motto and notes). The frame driver takes its place.
void render(Context& context, GuiState& state);

}  // namespace gui
