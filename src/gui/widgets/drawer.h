// The collapsible drawer shared by the oscillator panel and the effects
// page: a 26-point header with arrow, title and one-line summary that
// toggles a framed body, its open state kept in the preference
// "drawers_open" (or forced open by `drawer_force`) and saved at once.
// The oscillator flavour carries the non-default marker; the effects
// flavour an ON switch and a jump that scrolls its header to the top.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/fonts.h"
#include "gui/painter.h"

namespace gui {

class Context;
class GuiState;

// The effects flavour's additions to the header.
struct DrawerSwitch {
    bool on = false;    // the effect's ON parameter as the frame read it
    bool jump = false;  // scroll the header to the top of the visible area this frame
};

// The switch's geometry on a header: the 26 × 14 track 34 points left of
// the right edge, and the hit area (the track grown by 4 on every side).
Rect drawer_switch_track(const Rect& header);
Rect drawer_switch_hit(const Rect& header);
// The header's ids: the drawer's own, and its switch's.
ImGuiID drawer_header_id(std::uint32_t bit, bool effects);
ImGuiID drawer_switch_id(std::uint32_t bit);

// Oscillator flavour.
void drawer(Context& context, GuiState& state, std::string_view title, std::uint32_t bit, std::string_view summary,
            bool non_default, const std::function<void()>& body);
// Effects flavour: true when the switch was clicked this frame (the caller
// writes the ON parameter; the header itself never does).
bool drawer(Context& context, GuiState& state, std::string_view title, std::uint32_t bit, std::string_view summary,
            const DrawerSwitch& on_switch, const std::function<void()>& body);

// The new value of "drawers_open" after a drawer with `bit` ends the frame
// `open`; none when nothing is to be stored (forced drawers, no change).
std::optional<std::uint32_t> drawer_persist(std::uint32_t drawers_open, std::uint32_t forced, std::uint32_t bit,
                                            bool open);

// Narrows the available width to [x, x + width) from the cursor's row
// while it lives; the cursor starts at x.
class ColumnScope {
public:
    ColumnScope(float x, float width);
    ~ColumnScope();
    ColumnScope(const ColumnScope&) = delete;
    ColumnScope& operator=(const ColumnScope&) = delete;
    float bottom() const;

private:
    float saved_content_max_;
    float saved_work_max_;
};

// The header's summary face. Not the monospace family: its built-in face
// draws a dotted zero that reads as an eight at this size ("2000 Hz").
inline constexpr FontId DRAWER_SUMMARY_FONT{9.5f, PROPORTIONAL};

// The text cut with "…" to fit `max_width` at `font`; `cut` tells whether it was.
std::string fit_text(Context& context, std::string_view text, FontId font, float max_width, bool* cut = nullptr);

}  // namespace gui
