// Row layouts over plain rectangles; the centred row remembers its widths.
#include "gui/layout.h"

#include <cmath>
#include <numeric>

#include "gui/context.h"

namespace gui {
namespace {

struct RowWidths {
    std::vector<float> widths;
};

// An empty row returns early because `size() - 1` on an unsigned zero would wrap to a huge count.
// Widths 10, 20 and 30 with spacing 4 give 60 + 2 * 4 = 68.
float row_width(const std::vector<float>& widths, float spacing) {
    if (widths.empty()) return 0.0f;
    return std::accumulate(widths.begin(), widths.end(), 0.0f) + spacing * static_cast<float>(widths.size() - 1);
}

}  // namespace

Rect available_row(float height) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    return Rect::from_min_size(min, {std::fmax(avail.x, 0.0f), height});
}

Rect RightToLeftRow::next(float width) {
    width = std::fmax(width, 0.0f);
    const Rect r{{right_ - width, area_.min.y}, {right_, area_.max.y}};
    right_ -= width + spacing_;
    return r;
}

CenteredRow::CenteredRow(Context& context, ImGuiID id, const Rect& area, float spacing)
    : context_(&context), id_(id), area_(area), spacing_(spacing) {
    // With nothing stored under `id` the total is 0, so the first item starts at the centre line
    // and the row hangs to its right until `end` has stored the widths.
    const RowWidths* previous = context.memory().get_temp<RowWidths>(id);
    const float total = previous ? row_width(previous->widths, spacing) : 0.0f;
    x_ = area.center().x - total * 0.5f;
}

CenteredRow::~CenteredRow() { end(); }

Rect CenteredRow::next(float width) {
    width = std::fmax(width, 0.0f);
    const Rect r{{x_, area_.min.y}, {x_ + width, area_.max.y}};
    x_ += width + spacing_;
    widths_.push_back(width);
    return r;
}

void CenteredRow::end() {
    if (ended_) return;
    ended_ = true;
    RowWidths& stored = context_->memory().get_or_insert(id_, RowWidths{});
    // Only a changed list asks for another pass; without the comparison the row would request a
    // repaint on every pass and never settle.
    if (stored.widths != widths_) {
        stored.widths = widths_;
        context_->request_repaint();
    }
}

}  // namespace gui
