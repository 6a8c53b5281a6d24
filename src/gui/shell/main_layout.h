// The editor window's regions: the two marginalia rails, the top bar, the
// keyboard panel (its height animated between 88 and 148), the oscillator
// panel, the right panel and the central view; or the view alone in the
// plate-only mode. Then the resize corner.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "framework/editor.h"
#include "gui/painter.h"
#include "gui/state/mod_readings.h"

namespace audio::dsp {
struct GpuData;
}

namespace gui {

class Context;

inline constexpr float LAYOUT_RAIL_W = 22.0f;
inline constexpr float LAYOUT_TOP_BAR_H = 40.0f;
inline constexpr float LAYOUT_LEFT_W = 260.0f;
inline constexpr float LAYOUT_RIGHT_W = 300.0f;
inline constexpr float KEYBOARD_H_QUICK = 88.0f;
inline constexpr float KEYBOARD_H_META = 148.0f;
inline constexpr float KEYBOARD_ANIM_S = 0.22f;
inline constexpr float RESIZE_CORNER = 12.0f;
inline constexpr framework::WindowSize WINDOW_MIN{1080, 700};
inline constexpr framework::WindowSize WINDOW_MAX{2400, 1600};

struct LayoutRects {
    Rect left_rail;
    Rect right_rail;
    Rect top_bar;
    Rect keyboard;
    Rect left_panel;
    Rect right_panel;
    Rect centre;
};

// Each region takes its strip from what the earlier ones left.
LayoutRects layout_rects(const Rect& window, float keyboard_height);
float keyboard_target_height(bool meta_scope, bool fixed_mode);
// The size the corner asks for with the pointer at `pointer`.
framework::WindowSize corner_request(const Rect& content, ImVec2 pointer);

// What fills a region; an empty function draws the region's placeholder
// (these panels are built elsewhere). Each is called with the region's
// rectangle less its inner margins, inside a child area of that size.
struct LayoutPanels {
    std::function<void(Context&, const Rect&)> top_bar;
    std::function<void(Context&, const Rect&)> keyboard;
    std::function<void(Context&, const Rect&)> left_panel;
    std::function<void(Context&, const Rect&, const ModReadings&)> right_panel;
    std::function<void(Context&, const Rect&, bool plate_only)> centre;
};

struct LayoutInputs {
    bool fixed_mode = false;
    bool meta_scope = false;  // QUICK/META at META and FIXED off
    const audio::dsp::GpuData* gpu_data = nullptr;  // none: readings of zero
};

// One pass of the layout over the whole window. Escape leaves the
// plate-only mode; a drag of the corner writes `requested_size`.
void render_main_layout(Context& context, bool& plate_only, const LayoutInputs& inputs, const LayoutPanels& panels,
                        std::optional<framework::WindowSize>& requested_size);

}  // namespace gui
