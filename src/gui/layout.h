// Row layouts the widgets share: items placed from the right edge, and a
// row centred in its span whose width is only known once it is drawn.
#pragma once

#include <vector>

#include <imgui.h>

#include "gui/painter.h"

namespace gui {

class Context;

// The span from the current ImGui cursor across the available width,
// `height` tall (nothing is reserved).
Rect available_row(float height);

// Items placed right to left: the first `next` touches the area's right
// edge, each later one sits `spacing` left of the one before.
class RightToLeftRow {
public:
    RightToLeftRow(const Rect& area, float spacing) : area_(area), spacing_(spacing), right_(area.max.x) {}
    Rect next(float width);
    // Width left between the area's left edge and the last item placed.
    float remaining_width() const { return right_ - area_.min.x; }

private:
    Rect area_;
    float spacing_;
    float right_;
};

// Items laid out left to right, the whole row centred in `area`. The row's
// width comes from the previous pass (kept in temporary memory under `id`),
// so a row whose items changed is off for one pass and asks for another.
class CenteredRow {
public:
    CenteredRow(Context& context, ImGuiID id, const Rect& area, float spacing);
    ~CenteredRow();
    CenteredRow(const CenteredRow&) = delete;
    CenteredRow& operator=(const CenteredRow&) = delete;

    Rect next(float width);
    // Stores this pass's widths; the destructor calls it when not called.
    void end();

private:
    Context* context_;
    ImGuiID id_;
    Rect area_;
    float spacing_;
    float x_;
    std::vector<float> widths_;
    bool ended_ = false;
};

}  // namespace gui
