// Small drawing helpers the widgets share.
#pragma once

#include <span>

#include <imgui.h>

#include "gui/painter.h"

namespace gui {

// With `closed` the last point is joined to the first, so it need not be repeated.
void polyline(Painter& painter, std::span<const ImVec2> points, Stroke stroke, bool closed = false);

// ImVec2 is a global type, so code outside namespace gui does not find these operators by itself.
inline ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
inline ImVec2 operator-(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }
inline ImVec2 operator*(ImVec2 a, float k) { return {a.x * k, a.y * k}; }
inline ImVec2 operator*(float k, ImVec2 a) { return {a.x * k, a.y * k}; }

}  // namespace gui
