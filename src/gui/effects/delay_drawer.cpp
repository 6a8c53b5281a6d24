#include "gui/effects/delay_drawer.h"

namespace gui {

// The body is not built yet: the drawer opens onto an empty frame.
void delay_drawer_ui(Context& context, bool on, bool active, framework::ParamSetter& setter,
                     params::TesseluneParams& params, GuiState& state, audio::state::MetaTuningQueue& ring) {
    (void)context, (void)on, (void)active, (void)setter, (void)params, (void)state, (void)ring;
}

}  // namespace gui
