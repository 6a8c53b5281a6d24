/*
 * Draws the effects page: a fixed strip with BYPASS and the jump chips, then a scrolling column of
 * drawers. One snapshot of the flags is taken per frame and handed to both parts, so they agree
 * even when a click writes a parameter in between. The strip has to come before the column: a chip
 * click records its drawer in `fx_jump`, the column passes that request to the matching drawer in
 * the same frame, and the request is cleared at the end. Which drawers are open is read from two
 * bit masks in the GUI state.
 */
#include "gui/effects/fx_page.h"

#include <algorithm>
#include <array>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/effects/delay_drawer.h"
#include "gui/effects/fx_drawers.h"
#include "gui/effects/fx_tables.h"
#include "gui/effects/reverb_drawer.h"
#include "gui/memory.h"
#include "gui/painter.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drawer.h"
#include "gui/widgets/response.h"
#include "gui/widgets/scroll_ease.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "prefs/prefs.h"

namespace gui {

namespace {

constexpr const char* BYPASS_HOVER =
    "Silences the whole insert chain in one gesture \u2014 filter, tone, chorus, delay and reverb \u2014 without "
    "touching a single knob. It is a host parameter, so it automates like the delay FREEZE, and it fades through "
    "the same crossfades as the individual ON switches: never a click. VIVA stays on \u2014 it is not an insert but "
    "the per-voice variance, upstream of the whole chain.";

// A bit set in either mask counts as open. With `drawer_force` 0 and `drawers_open` 8448 (8192 +
// 256), VIVA and FILTER are open and CHORUS (512) is not.
bool drawer_open(const GuiState& state, std::uint32_t bit) {
    return ((state.drawer_force | state.prefs.drawers_open) & bit) != 0;
}

void chip_separator(Context& context) {
    // The width of 5 is counted in fx_chip_width; change both together or the row no longer fills
    // its width.
    const Response r = allocate_hover(context, {5.0f, 20.0f});
    const ImVec2 c = r.rect.center();
    const std::array<ImVec2, 3> tri{ImVec2{c.x - 1.5f, c.y - 3.0f}, ImVec2{c.x + 2.0f, c.y},
                                    ImVec2{c.x - 1.5f, c.y + 3.0f}};
    Painter::current(context).convex_polygon(tri, gui_theme::palette().border, {});
}

// Draws one chip and handles its click. The look is settled before the click is handled, so a
// drawer opened here shows its chip as open from the next frame.
void jump_chip(Context& context, GuiState& state, const FxFlags& flags, std::size_t i, float width) {
    const FxDrawer& d = FX_DRAWERS[i];
    const Response r = interact(context, fx_chip_id(d.bit), {width, 20.0f});
    const bool open = drawer_open(state, d.bit);
    const ChipLook look = fx_chip_look(gui_theme::palette(), open, r.hovered, flags.chip_flag(i));
    Painter p = Painter::current(context);
    if (look.fill) p.rect_filled(r.rect, 4.0f, *look.fill);
    p.rect_stroke_inside(r.rect, 4.0f, {1.0f, look.outline});
    const ImVec2 c = r.rect.center();
    // The label sits 2 left of centre to leave room for the dot in the top right corner.
    p.text({c.x - 2.0f, c.y}, Align2::CENTER_CENTER(), d.chip, {9.0f, gui_theme::LAPIDARY}, look.text);
    const ImVec2 dot{r.rect.max.x - 5.0f, r.rect.min.y + 5.0f};
    if (look.dot_filled) p.circle_filled(dot, 2.0f, look.dot);
    else p.circle_stroke(dot, 2.0f, {0.9f, look.dot});
    if (!r.clicked) return;
    // A chip never closes its drawer; the column opens it and scrolls to it.
    if ((state.drawer_force & d.bit) == 0 && (state.prefs.drawers_open & d.bit) == 0) {
        // Reached only when the bit is clear in both masks, so clicking the chip of an open drawer
        // saves nothing, and a drawer that is merely forced open is not written into the
        // preference.
        state.prefs.drawers_open |= d.bit;
        prefs::save(state.prefs);
    }
    // Set for drawers that were already open too, so the click still scrolls to them.
    state.fx_jump = d.bit;
}

void top_strip(Context& context, framework::ParamSetter& setter, GuiState& state, params::TesseluneParams& p,
               const FxFlags& flags) {
    const auto& pal = gui_theme::palette();
    // First row: expand and collapse all, BYPASS at the right end.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right = start.x + ImGui::GetContentRegionAvail().x;
    const FontId font{10.5f, PROPORTIONAL};
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // BYPASS is right-aligned, so its size is needed before it is drawn. A 40 × 12 text with a
    // padding of 6 × 4 gives a 52 × 20 button and a row 20 high.
    const ImVec2 text = context.fonts().text_size(font, "BYPASS");
    const ImVec2 bypass_size{text.x + 2.0f * pad.x, text.y + 2.0f * pad.y};
    const float row_h = std::max(16.0f, bypass_size.y);
    // The expand and collapse buttons are centred as 16 high: in a row of 20 they start 2 lower.
    ImGui::SetCursorScreenPos({start.x, start.y + (row_h - 16.0f) * 0.5f});
    // The mask is the sum of the six drawers' bits, 256 to 8192, and leaves out the other bits of
    // the shared word.
    drawer_all_buttons(context, state, FX_PAGE_MASK);
    ImGui::SameLine();
    // When the strip is too narrow, BYPASS follows the buttons on its left and overflows to the
    // right rather than overlapping them.
    ImGui::SetCursorScreenPos({std::max(ImGui::GetCursorScreenPos().x, right - bypass_size.x),
                               start.y + (row_h - bypass_size.y) * 0.5f});
    const Response bypass = outline_button(context, "BYPASS", flags.bypass, pal.orange);
    hover_text(context, bypass, BYPASS_HOVER);
    if (bypass.clicked) write_toggle(setter, p.fx_bypass, flags.bypass);
    // The parts were placed by hand, so the row's full height is claimed from its origin.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({0.0f, row_h});
    fx_gap(2.0f);

    // Second row: the jump chips with their separators.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {1.0f, ImGui::GetStyle().ItemSpacing.y});
    // The width assumes the horizontal spacing of 1 pushed just above; the vertical spacing is
    // left as it was.
    const float w = fx_chip_width(ImGui::GetContentRegionAvail().x);
    for (std::size_t i = 0; i < FX_COUNT; ++i) {
        if (i > 0) {
            ImGui::SameLine();
            chip_separator(context);
            ImGui::SameLine();
        }
        jump_chip(context, state, flags, i, w);
    }
    ImGui::PopStyleVar();
    fx_gap(2.0f);
    gui_theme::hairline(context);
}

void drawer_body(Context& context, std::size_t i, const FxFlags& flags, framework::ParamSetter& setter,
                 params::TesseluneParams& p, GuiState& state, audio::state::MetaTuningQueue& ring) {
    switch (i) {
        case FX_VIVA: viva_drawer_ui(context, flags.on[i], setter, p); break;
        case FX_FILTER: filter_drawer_ui(context, flags.on[i], flags.active(i), setter, p, state, ring); break;
        case FX_TONE: tone_drawer_ui(context, flags.on[i], setter, p, state, ring); break;
        case FX_CHORUS: chorus_drawer_ui(context, flags.on[i], flags.active(i), setter, p, state, ring); break;
        case FX_DELAY: delay_drawer_ui(context, flags.on[i], flags.active(i), setter, p, state, ring); break;
        // Takes FX_REVERB and any index without a case, so a new drawer needs a case of its own
        // here.
        default: reverb_drawer_ui(context, flags.on[i], flags.active(i), setter, p, state, ring); break;
    }
}

void drawer_column(Context& context, framework::ParamSetter& setter, GuiState& state, params::TesseluneParams& p,
                   audio::state::MetaTuningQueue& ring, const FxFlags& flags) {
    // Pushed before the gaps because fx_gap reads the current spacing: at 2, the gap of 4 below is
    // a dummy 2 high.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 2.0f});
    fx_gap(4.0f);
    for (std::size_t i = 0; i < FX_COUNT; ++i) {
        const FxDrawer& d = FX_DRAWERS[i];
        // Built before the body runs, so a value edited in the body reaches the summary on the
        // next frame.
        const std::string summary = fx_summary(i, p, flags);
        // An empty `fx_jump` compares unequal to every bit, so without a chip click no drawer is
        // asked to scroll.
        const DrawerSwitch on_switch{flags.on[i], state.fx_jump == d.bit};
        const bool switched = drawer(context, state, d.title, d.bit, summary, on_switch,
                                     [&] { drawer_body(context, i, flags, setter, p, state, ring); });
        // After the body, which still saw the value the frame read.
        if (switched) write_toggle(setter, fx_on_param(p, i), flags.on[i]);
    }
    fx_gap(8.0f);
    ImGui::PopStyleVar();
}

}  // namespace

// The drawers' bits differ, which keeps the ids of the six chips apart.
ImGuiID fx_chip_id(std::uint32_t bit) { return id_with(make_id("fx_chip"), bit); }

void render_fx_panel(Context& context, framework::ParamSetter& setter, GuiState& state,
                     params::TesseluneParams& params, audio::state::MetaTuningQueue& ring) {
    // ImGui calls act on the current context, so this comes before the first of them.
    context.make_current();
    const FxFlags flags = read_fx_flags(params);
    top_strip(context, setter, state, params, flags);

    // The scroll bar: no track, the handle shown only while the pointer is
    // over the area, in the foreground colour.
    const auto& pal = gui_theme::palette();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Measured after the strip, so it covers what is left of the panel. ImGui reads a zero or
    // negative child size as "fill the rest"; the minimum of 64 keeps the size explicit in a tiny
    // panel.
    const ImVec2 size{std::max(ImGui::GetContentRegionAvail().x, 64.0f), std::max(ImGui::GetContentRegionAvail().y, 64.0f)};
    // Tested before the child begins, because the handle's colour must be pushed by then. The
    // `false` keeps the test from being cut to the current clip rectangle.
    const bool over = ImGui::IsMouseHoveringRect(at, {at.x + size.x, at.y + size.y}, false);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, pal.ink.linear_multiply(0.0f).to_vec4());
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, pal.ink.linear_multiply(over ? 0.6f : 0.0f).to_vec4());
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, pal.ink.linear_multiply(0.6f).to_vec4());
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, pal.ink.to_vec4());
    // The return value is ignored: the drawers are laid out even when the child is clipped, and
    // EndChild is due in either case.
    ImGui::BeginChild(FX_SCROLL_ID, size, false, ImGuiWindowFlags_NoBackground);
    // The bar is drawn by then; popups inside keep the kit's style.
    ImGui::PopStyleColor(4);
    // The counts must match the four colours and three variables pushed above.
    ImGui::PopStyleVar(3);
    // Has to run inside the child, which is now the current window.
    step_window_scroll(context);
    drawer_column(context, setter, state, params, ring, flags);
    ImGui::EndChild();
    // Cleared only after every drawer has had the chance to see it. Left set, it would repeat the
    // scroll request on each later frame.
    state.fx_jump.reset();
}

}  // namespace gui
