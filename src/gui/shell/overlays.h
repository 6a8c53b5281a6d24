// What the frame draws over the whole window: the drop overlay, the toast
// and its lifetime, and the veils and close rules of the Options and SAVE
// PRESET windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gui/painter.h"

namespace gui {

class Context;
class GuiState;

inline constexpr double TOAST_LIFETIME_S = 6.0;
inline constexpr double TOAST_REPAINT_S = 0.3;
// The most of the time between two passes a toast's age takes in.
inline constexpr double TOAST_COUNTED_GAP_S = 0.5;
inline constexpr float OPTIONS_FADE_S = 0.18f;

// While files hover the window: the dimmed window and the hint.
void drop_overlay(Context& context);

using Toast = std::optional<std::pair<double, std::string>>;
// How long a toast shows: 6 s, and a second more for every 18 characters
// past 108, so a long message can be read to its end.
double toast_lifetime_s(std::string_view text);
// A posted request becomes the toast (a newer one replaces it); a toast
// older than its lifetime goes; while one shows, a frame is asked for within 0.3 s.
// A pass that comes late (a window drawn seconds apart on a busy machine,
// the first picture of a slow start) ages the toast by 0.5 s at most, so
// its lifetime is spent on pictures that reach the screen.
// True when the toast area should be shown.
bool toast_step(Context& context, Toast& toast, std::optional<std::string>& toast_request, bool has_note_or_bounce);
// A bounce job's state as the toast step reads it (under the job's mutex).
struct BounceOutcome {
    enum class Kind : std::uint8_t { Running, Finished, Failed, Cancelled };
    Kind kind = Kind::Running;
    std::filesystem::path output;     // Finished
    std::uint32_t achieved_px = 0;    // Finished
    std::uint32_t requested_px = 0;   // Finished
    std::string error;                // Failed
};
// The toast for a finished, failed or cancelled bounce; none while it runs.
std::optional<std::string> bounce_toast_text(const BounceOutcome& outcome);

// A finished bounce's outcome becomes the toast and the job is dropped; a
// running one stays. True when the job was retired.
bool retire_bounce(double now, GuiState& state);
// "measuring…" before the first estimate, seconds below 90, then whole
// minutes rounded up.
std::string eta_text(std::uint32_t eta_secs);
// The progress face's label.
std::string bounce_progress_text(std::uint32_t actual_size, std::uint32_t progress, std::uint32_t eta_secs);
// The prompt after a recording: the size the bounce would render now.
std::string bounce_prompt_text(std::uint32_t video_size, double duration);

// Once per frame: retires a finished bounce, takes a waiting toast request,
// ages the toast, and draws the face that shows: the bounce's progress with
// its cancel button, the toast's text, or the prompt to bounce the last take.
void bounce_toast(Context& context, GuiState& state);
// Puts the toast drawn in this pass above the windows drawn after it (the
// Options, SAVE PRESET and about windows).
void raise_bounce_toast(Context& context);

// The Options window's rectangle: the window less 14 % / 60 points at the
// sides and 10 % / 44 points at top and bottom, whichever is larger.
Rect options_window_rect(ImVec2 window);

// The veil and the Options window: `content` draws it in its rectangle at
// the veil's fade value t (0..1) and may clear the flag it is given (its
// close control). A click outside or Escape closes it, except in the frame
// it opened; it is drawn while t is above 0.01, also while fading out.
void options_window_step(Context& context, bool& options_open,
                         const std::function<void(Context&, const Rect&, float t, bool& open)>& content);

}  // namespace gui
