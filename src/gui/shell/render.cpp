// The foundation's frame: the active palette's fill and the theme painters
// placed where the main layout puts its regions, until the frame driver
// takes over.
#include "gui/shell/render.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include <imgui.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/painter.h"
#include "gui/state/brand_textures.h"
#include "gui/state/gui_state.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"

namespace gui {

namespace {

// The main layout's fixed strips, points.
constexpr float RAIL_WIDTH = 22.0f;
constexpr float TOP_BAR_HEIGHT = 40.0f;
constexpr float KEYBOARD_HEIGHT = 88.0f;
constexpr float LEFT_PANEL_WIDTH = 260.0f;
constexpr float RIGHT_PANEL_WIDTH = 300.0f;
// The view inside the central panel leaves margins wide enough for the
// notes (more than 78 once the view is grown by 16) and room for the motto.
constexpr float VIEW_INSET_X = 100.0f;
constexpr float VIEW_INSET_TOP = 40.0f;
constexpr float VIEW_INSET_BOTTOM = 60.0f;

constexpr std::array<std::string_view, 4> LEFT_TABS{"OSC 1", "OSC 2", "OSC 3", "OSC 4"};
constexpr std::array<std::string_view, 5> RIGHT_TABS{"Zerez", "Mod", "Fx", "Bibliotheca", "Tabulæ"};

// A side panel's content: a borderless child area inside `rect` with a
// header, a tab row (the selection kept in the context's memory) and a
// hairline under it.
template <std::size_t N>
void side_panel(Context& context, const char* id, const Rect& rect, std::string_view title,
                const std::array<std::string_view, N>& tabs) {
    const gui_theme::ThemePalette& p = gui_theme::palette();
    std::size_t& selected = context.memory().get_or_insert<std::size_t>(make_id(id), 0);
    ImGui::SetCursorScreenPos(rect.min);
    if (ImGui::BeginChild(id, rect.size(), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse)) {
        gui_theme::panel_header(context, title, p.orange);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 2.0f));
        ImGui::Dummy({0.0f, 0.0f});
        for (std::size_t i = 0; i < N; ++i) {
            ImGui::SameLine(0.0f, 2.0f);
            if (gui_theme::codex_tab(context, tabs[i], selected == i)) selected = i;
        }
        ImGui::PopStyleVar();
        gui_theme::hairline(context);
    }
    ImGui::EndChild();
}

}  // namespace

// At the 1180 × 760 window (for pixel probes): the left plaque is
// (20, 38)–(284, 674), the right one (856, 38)–(1160, 674). Each plaque's
// highlight line (#2E2E2E07) is centred on y = 39, from x = plaque left + 7
// to right − 7, so it lights pixel rows 38 and 39 by half each; row 38 also
// holds the plaque's gold border, so row 39 against row 41 (bg_panel fill
// and the faint metal) shows the added light. The view well is
// (382, 80)–(758, 612) inside the central panel (282, 40)–(858, 672); the
// rails, and the keyboard strip below y = 672, are bare bg_deep.
void render(Context& context, GuiState& state) {
    // What the top bar will do at its start.
    gui_theme::THEME_ACTIVE.store(state.prefs.theme_navy ? 1 : 0, std::memory_order_relaxed);
    ensure_brand_textures(context, state);
    gui_theme::apply_style(context);
    const gui_theme::ThemePalette& p = gui_theme::palette();

    const ImVec2 screen = context.screen_size();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(screen);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##tesselune_frame", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);

    Painter painter = Painter::current(context);
    const float w = screen.x;
    const float h = screen.y;
    painter.rect_filled({{0.0f, 0.0f}, screen}, 0.0f, p.bg_deep);

    const Color32 rail_line = p.gold.linear_multiply(0.18f);
    painter.line_segment({RAIL_WIDTH - 1.0f, 0.0f}, {RAIL_WIDTH - 1.0f, h}, {1.0f, rail_line});
    painter.line_segment({w - RAIL_WIDTH, 0.0f}, {w - RAIL_WIDTH, h}, {1.0f, rail_line});
    painter.rect_filled({{RAIL_WIDTH, 0.0f}, {w - RAIL_WIDTH, TOP_BAR_HEIGHT}}, 0.0f, p.bg_panel);

    const float body_bottom = h - KEYBOARD_HEIGHT;
    const Rect left{{RAIL_WIDTH, TOP_BAR_HEIGHT}, {RAIL_WIDTH + LEFT_PANEL_WIDTH, body_bottom}};
    const Rect right{{w - RAIL_WIDTH - RIGHT_PANEL_WIDTH, TOP_BAR_HEIGHT}, {w - RAIL_WIDTH, body_bottom}};
    const Rect centre{{left.right(), TOP_BAR_HEIGHT}, {right.left(), body_bottom}};

    gui_theme::draw_plaque(painter, left.expand(2.0f));
    gui_theme::draw_plaque(painter, right.expand(2.0f));
    side_panel(context, "##left_panel",
               {{left.left() + 5.0f, left.top() + 4.0f}, {left.right() - 5.0f, left.bottom() - 4.0f}},
               "Vororav · Synthesis", LEFT_TABS);
    // The right panel's inner frame adds 7 points at the sides.
    side_panel(context, "##right_panel",
               {{right.left() + 12.0f, right.top() + 4.0f}, {right.right() - 12.0f, right.bottom() - 4.0f}}, "Codex",
               RIGHT_TABS);

    const Rect view{{centre.left() + VIEW_INSET_X, centre.top() + VIEW_INSET_TOP},
                    {std::max(centre.left() + VIEW_INSET_X, centre.right() - VIEW_INSET_X),
                     std::max(centre.top() + VIEW_INSET_TOP, centre.bottom() - VIEW_INSET_BOTTOM)}};
    painter.rect_filled(view, 3.0f, Color32::BLACK());
    gui_theme::vignette(painter, view, 255, 0.66f, 0.4f, 0.31f);
    gui_theme::inner_shadow(painter, view);
    gui_theme::engraved_motto(painter, view.center().x, view.bottom() + 25.0f);
    gui_theme::researcher_notes(painter, centre, view.expand(16.0f), context.time());

    ImGui::End();
    ++state.passes_drawn;
}

}  // namespace gui
