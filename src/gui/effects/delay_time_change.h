// The DELAY drawer's TIME CHANGE lever: TAPE (the echoes glide in pitch) or
// CLEAN (they wait and crossfade), with a readout of how long the glide or
// the fade lasts at the current inertia. The caller writes the choice.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/painter.h"

namespace gui {

class Context;

enum class TimeChangeResult { NoChange, SetTape, SetClean };

// Where the lever lies in an allocated rectangle, given the wider of the two
// labels' widths; empty when the rectangle is too narrow for any lever.
struct TimeChangeLayout {
    bool wide = false;  // room for the curve icons
    float lever_w = 0.0f;
    float box_left = 0.0f;
    float box_right = 0.0f;
    float box_top = 0.0f;
    float title_top = 0.0f;
    float centre_x() const { return box_right - (box_right - box_left) * 0.5f; }
    float box_bottom() const { return box_top + 46.0f; }
    // Where the icon-and-label group starts in each half.
    float group_left(float label_w_max) const { return centre_x() - (wide ? label_w_max + 20.0f : label_w_max) * 0.5f; }
};
std::optional<TimeChangeLayout> time_change_layout(const Rect& rect, float label_w_max);

// The title's size and letter spacing: 7.5 points spaced 1.1, 0.5 or 0 as
// the width allows, else 6.5 without spacing (it may then overflow).
// `measure(size, spacing)` is the title's width.
struct TimeChangeTitleFit {
    float size = 7.5f;
    float spacing = 1.1f;
    bool operator==(const TimeChangeTitleFit&) const = default;
};
TimeChangeTitleFit time_change_title_fit(float width, const std::function<float(float, float)>& measure);

// A click on a half that is not the current mode switches to it.
TimeChangeResult time_change_click(bool tape, bool tape_clicked, bool clean_clicked);

// "glide" over 3 .. 1200 ms in TAPE, "fade" over 10 .. 400 ms in CLEAN, for
// inertia clamped to 0..1; "3 ms", "1.2 s".
struct TimeChangeReadout {
    std::string_view word;
    std::string value;
    bool operator==(const TimeChangeReadout&) const = default;
};
float time_change_duration_ms(bool tape, float inertia);
TimeChangeReadout time_change_readout(bool tape, float inertia);

// Allocates exactly width × height at the cursor (hover only) and draws the
// lever in it. `tape` is "delay-repitch", `inertia` "delay-inertia".
TimeChangeResult delay_time_change_module(Context& context, bool tape, float width, float height, float inertia);

}  // namespace gui
