/*
 * Strokes a run of points as one line on the painter's draw list, skipping input that would leave
 * no mark.
 */
#include "gui/widgets/draw.h"

namespace gui {

void polyline(Painter& painter, std::span<const ImVec2> points, Stroke stroke, bool closed) {
    if (points.size() < 2 || !(stroke.width > 0.0f) || stroke.color == Color32::TRANSPARENT()) return;
    painter.draw_list()->AddPolyline(points.data(), static_cast<int>(points.size()), painted(stroke.color),
                                     closed ? ImDrawFlags_Closed : ImDrawFlags_None, stroke.width);
}

}  // namespace gui
