/*
 * Draws collapsible sections whose open state is one bit each in the preferences, with a second
 * mask that forces sections open. Both public overloads go through `drawer_frame`: it senses the
 * header, paints it, runs the caller's body inside a narrowed column when open, and stores a
 * changed bit last. The geometry, id and persistence helpers are separate functions, so that
 * sensing and painting use the same rectangles.
 */
#include "gui/widgets/drawer.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/response.h"
#include "gui/widgets/scroll_ease.h"
#include "gui_theme/theme.h"
#include "prefs/prefs.h"

namespace gui {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed: toupper is undefined for negative values, which UTF-8
    // bytes can be where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Both flavours; `on_switch` is the effects flavour's header. True when
// its switch was clicked.
bool drawer_frame(Context& context, GuiState& state, std::string_view title, std::uint32_t bit,
                  std::string_view summary, bool non_default, const DrawerSwitch* on_switch,
                  const std::function<void()>& body) {
    context.make_current();
    const auto& pal = gui_theme::palette();
    // A forced bit opens the drawer whatever the preference says. A click on such a header closes
    // it for this pass alone, as the mask applies again in the next.
    bool open = ((state.drawer_force | state.prefs.drawers_open) & bit) != 0;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const Rect header = Rect::from_min_size(ImGui::GetCursorScreenPos(), {width, 26.0f});

    // The switch senses first so that it, not the header, takes the pointer
    // inside its hit area.
    Response sw;
    if (on_switch != nullptr) {
        sw = interact_rect(context, drawer_switch_id(bit), drawer_switch_hit(header));
        if (sw.hovered) context.set_cursor(CursorIcon::PointingHand);
    }
    const Response h = interact(context, drawer_header_id(bit, on_switch != nullptr), {width, 26.0f});
    // The header's rectangle includes the switch, so a click there is filtered out by position and
    // does not also fold the drawer.
    const bool in_switch = on_switch != nullptr && h.click_pos && drawer_switch_hit(header).contains(*h.click_pos);
    if (h.clicked && !in_switch) open = !open;
    if (non_default && on_switch == nullptr) {
        hover_text(context, h, "This section holds values other than the factory default");
    }
    // Turns the header's screen position into a scroll offset: scrolled by 200, with the window's
    // top at 50 and the header at 350, the target is 500.
    if (on_switch != nullptr && on_switch->jump) scroll_window_to(context, ImGui::GetScrollY() + header.min.y -
                                                                               ImGui::GetWindowPos().y);

    Painter p = Painter::current(context);
    const Rect& r = h.rect;
    const float cy = r.center().y;
    p.rect_filled(r, 6.0f, h.hovered ? pal.bg_raised : pal.bg_widget);
    p.rect_stroke_inside(r, 6.0f, {1.0f, h.hovered ? pal.bronze : pal.border});
    const ImVec2 c{r.min.x + 15.0f, cy};
    if (open) {
        const std::array<ImVec2, 3> tri{ImVec2{c.x - 4.0f, c.y - 2.0f}, ImVec2{c.x + 4.0f, c.y - 2.0f},
                                        ImVec2{c.x, c.y + 3.5f}};
        p.convex_polygon(tri, pal.orange, {});
    } else {
        const std::array<ImVec2, 3> tri{ImVec2{c.x - 2.0f, c.y - 4.0f}, ImVec2{c.x + 3.5f, c.y},
                                        ImVec2{c.x - 2.0f, c.y + 4.0f}};
        p.convex_polygon(tri, pal.orange, {});
    }
    // The rectangle of the drawn title is kept because the summary may use only what is left
    // beside it.
    const Rect t = p.text({r.min.x + 28.0f, cy}, Align2::LEFT_CENTER(), upper(title), {10.0f, gui_theme::LAPIDARY},
                          pal.ink);
    if (non_default && on_switch == nullptr) p.circle_filled({r.max.x - 14.0f, cy}, 3.0f, pal.yellow);
    if (on_switch != nullptr) {
        const Rect track = drawer_switch_track(r);
        const bool on = on_switch->on;
        p.rect_filled(track, 7.0f, on ? pal.gold : pal.bg_deep);
        p.rect_stroke_inside(track, 7.0f, {1.0f, on ? pal.gold : pal.border});
        const float knob_x = on ? track.max.x - 7.0f : track.min.x + 7.0f;
        p.circle_filled({knob_x, track.center().y}, 4.5f, on ? gui_theme::DARK_INK : pal.bronze);
    }
    if (!summary.empty()) {
        const float right = on_switch != nullptr ? drawer_switch_track(r).min.x - 8.0f : r.max.x - 30.0f;
        // In a 300 wide header at x = 0 without a switch, `right` is 270; a title ending at 120
        // leaves 142. At 16 or less the summary is dropped.
        const float room = right - t.max.x - 8.0f;
        if (room > 16.0f) {
            p.text({right, cy}, Align2::RIGHT_CENTER(), fit_text(context, summary, DRAWER_SUMMARY_FONT, room),
                   DRAWER_SUMMARY_FONT, pal.ink_dim);
        }
    }

    if (open) {
        const float x0 = r.min.x + 5.0f;
        const float x1 = r.max.x - 5.0f;
        const float y0 = r.max.y + 2.0f;
        ImDrawList* list = p.draw_list();
        // The frame belongs behind the body, but its height is known only after the body has run.
        // So the body draws into channel 1, the frame afterwards into channel 0, and the merge
        // puts channel 0 underneath.
        ImDrawListSplitter splitter;
        splitter.Split(list, 2);
        splitter.SetCurrentChannel(list, 1);
        ImGui::SetCursorScreenPos({x0 + 8.0f, y0 + 6.0f});
        float bottom = y0 + 6.0f;
        {
            // This inner block has to close before the bottom is read: the destructor ends the
            // group, which makes the whole column the last item.
            ColumnScope column(x0 + 8.0f, std::max(x1 - x0 - 16.0f, 1.0f));
            // Lets different drawers use the same widget labels in their bodies without sharing
            // ids.
            ImGui::PushID(static_cast<int>(bit));
            body();
            ImGui::PopID();
        }
        // The earlier value serves as a floor, so the frame's height never turns negative.
        bottom = std::max(bottom, ImGui::GetItemRectMax().y) + 8.0f;
        splitter.SetCurrentChannel(list, 0);
        const Rect frame{{x0, y0}, {x1, bottom}};
        p.rect_filled(frame, 6.0f, pal.bg_deep);
        p.rect_stroke_inside(frame, 6.0f, {1.0f, pal.border.linear_multiply(0.75f)});
        splitter.Merge(list);
        // Layout knows the group but not the frame's padding, so the cursor is moved below the
        // frame and back to the header's left edge.
        ImGui::SetCursorScreenPos({r.min.x, bottom + ImGui::GetStyle().ItemSpacing.y});
    }

    // The mask is read again after the body, so other drawers' bits that the body changed are
    // kept.
    if (const auto next = drawer_persist(state.prefs.drawers_open, state.drawer_force, bit, open)) {
        state.prefs.drawers_open = *next;
        prefs::save(state.prefs);
    }
    return sw.clicked;
}

}  // namespace

Rect drawer_switch_track(const Rect& header) {
    return Rect::from_min_size({header.max.x - 34.0f, header.center().y - 7.0f}, {26.0f, 14.0f});
}

Rect drawer_switch_hit(const Rect& header) { return drawer_switch_track(header).expand(4.0f); }

// The two flavours use different base names, so equal bits in them do not collide.
ImGuiID drawer_header_id(std::uint32_t bit, bool effects) {
    return id_with(make_id(effects ? "fx_drawer" : "osc_drawer"), bit);
}

ImGuiID drawer_switch_id(std::uint32_t bit) { return id_with(drawer_header_id(bit, true), "switch"); }

void drawer(Context& context, GuiState& state, std::string_view title, std::uint32_t bit, std::string_view summary,
            bool non_default, const std::function<void()>& body) {
    drawer_frame(context, state, title, bit, summary, non_default, nullptr, body);
}

bool drawer(Context& context, GuiState& state, std::string_view title, std::uint32_t bit, std::string_view summary,
            const DrawerSwitch& on_switch, const std::function<void()>& body) {
    return drawer_frame(context, state, title, bit, summary, false, &on_switch, body);
}

// None means there is nothing to store, either because the bit is forced, so that a temporary
// opening never reaches the preferences, or because it already matches. Opening 0010 on 0101 gives
// 0111.
std::optional<std::uint32_t> drawer_persist(std::uint32_t drawers_open, std::uint32_t forced, std::uint32_t bit,
                                            bool open) {
    if ((forced & bit) != 0) return std::nullopt;
    const std::uint32_t next = open ? (drawers_open | bit) : (drawers_open & ~bit);
    if (next == drawers_open) return std::nullopt;
    return next;
}

// Shortens from the end by one code point at a time, measuring each candidate with its ellipsis.
// `cut`, when given, tells whether anything was removed.
std::string fit_text(Context& context, std::string_view text, FontId font, float max_width, bool* cut) {
    if (cut != nullptr) *cut = false;
    if (context.fonts().text_size(font, text).x <= max_width) return std::string(text);
    if (cut != nullptr) *cut = true;
    std::size_t n = text.size();
    while (n > 0) {
        // Back to the start of a code point.
        do {
            --n;
        } while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80);
        std::string candidate = std::string(text.substr(0, n)) + "\u2026";
        if (context.fonts().text_size(font, candidate).x <= max_width) return candidate;
    }
    // Returned even when the ellipsis itself is wider than `max_width`, so callers needing a
    // strict fit must check the room first.
    return "\u2026";
}

// Narrows the current window's right edge so that widgets filling the available width stop at the
// column; the group makes new lines start at `x`.
ColumnScope::ColumnScope(float x, float width) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    saved_content_max_ = w->ContentRegionRect.Max.x;
    saved_work_max_ = w->WorkRect.Max.x;
    ImGui::SetCursorScreenPos({x, ImGui::GetCursorScreenPos().y});
    ImGui::BeginGroup();
    w->ContentRegionRect.Max.x = x + width;
    w->WorkRect.Max.x = x + width;
}

ColumnScope::~ColumnScope() {
    // The same window must be current here as in the constructor, since the saved edges are
    // written back to whichever is current.
    ImGui::EndGroup();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->ContentRegionRect.Max.x = saved_content_max_;
    w->WorkRect.Max.x = saved_work_max_;
}

// Reads the item submitted last, which is the group itself only after the destructor has run.
float ColumnScope::bottom() const { return ImGui::GetItemRectMax().y; }

}  // namespace gui
