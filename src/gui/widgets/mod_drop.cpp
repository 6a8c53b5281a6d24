/*
 * An empty drop target: calling it changes and draws nothing.
 */
#include "gui/widgets/mod_drop.h"

namespace gui {

void mod_drop_target(Context&, const Response&, std::uint16_t, const ModArcStyle&) {}

}  // namespace gui
