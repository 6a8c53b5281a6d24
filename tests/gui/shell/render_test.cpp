// The foundation's frame at the window's opening size, read back from its
// draw data without GL: the theme preference reaches the palette, and the
// painters sit where the frame's layout puts them.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/color.h"
#include "gui/context.h"
#include "gui/shell/render.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"

namespace {

using gui::Color32;

const ImVec2 WINDOW{1180.0f, 760.0f};

// The active theme is one value for the whole process, and drawing a frame changes it. The guard
// puts the old value back even when an ASSERT leaves the test early, so the order of the tests
// does not matter. It cannot be copied, as a second copy would write the value back again.
class ThemeByteGuard {
public:
    ThemeByteGuard() : saved_(gui_theme::THEME_ACTIVE.load()) {}
    ~ThemeByteGuard() { gui_theme::THEME_ACTIVE.store(saved_); }
    ThemeByteGuard(const ThemeByteGuard&) = delete;
    ThemeByteGuard& operator=(const ThemeByteGuard&) = delete;

private:
    std::uint8_t saved_;
};

// Copies the vertices of all draw lists into one vector, in drawing order, so they can be examined
// after the context has moved on.
std::vector<ImDrawVert> all_vertices(const ImDrawData& data) {
    std::vector<ImDrawVert> out;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList* list = data.CmdLists[i];
        out.insert(out.end(), list->VtxBuffer.Data, list->VtxBuffer.Data + list->VtxBuffer.Size);
    }
    return out;
}

struct Frame {
    std::vector<ImDrawVert> vertices;
    std::uint64_t passes_drawn = 0;
};

// Three passes, so the fonts asked for in the first are baked.
Frame draw_frames(gui::Context& context, gui::GuiState& state) {
    Frame frame;
    for (int pass = 0; pass < 3; ++pass) {
        gui::RawInput input;
        input.time_s = pass / 60.0;
        input.screen_size_points = WINDOW;
        const gui::FullOutput out = context.run(input, [&](gui::Context& c) { gui::render(c, state); });
        // Each pass replaces the vertices of the one before, so the result describes the last
        // pass, with the fonts in place.
        if (out.draw_data != nullptr) frame.vertices = all_vertices(*out.draw_data);
    }
    frame.passes_drawn = state.passes_drawn;
    return frame;
}

bool has_vertex(const std::vector<ImDrawVert>& vertices, ImVec2 pos, Color32 color) {
    for (const ImDrawVert& v : vertices) {
        // The colour must match exactly, while the position may be off by up to 0.6 points, enough
        // for a shift of half a point at the edge of a shape.
        if (v.col == color.to_imgui() && std::fabs(v.pos.x - pos.x) < 0.6f && std::fabs(v.pos.y - pos.y) < 0.6f) {
            return true;
        }
    }
    return false;
}

TEST(EditorFrame, ThemePreferenceChoosesThePaletteOfTheFrame) {
    const ThemeByteGuard guard;
    const struct {
        const char* name;
        bool theme_navy;
        std::uint8_t theme_byte;
        const gui_theme::ThemePalette* palette;
    } cases[] = {
        {"navy preference", true, 1, &gui_theme::NAVY},
        {"default preference", false, 0, &gui_theme::AUREO},
    };
    for (const auto& c : cases) {
        // State and context are new for each case, so the second palette cannot be left over from
        // the first.
        gui::GuiState state;
        state.prefs.theme_navy = c.theme_navy;
        gui::Context context;
        const Frame frame = draw_frames(context, state);
        EXPECT_EQ(gui_theme::THEME_ACTIVE.load(), c.theme_byte) << c.name;
        EXPECT_EQ(frame.passes_drawn, 3u) << c.name;
        // The window's fill covers it from corner to corner.
        EXPECT_TRUE(has_vertex(frame.vertices, {0.0f, 0.0f}, c.palette->bg_deep)) << c.name;
        // The far corner is checked as well as the origin, since a fill of the wrong size would
        // still start at (0, 0).
        EXPECT_TRUE(has_vertex(frame.vertices, WINDOW, c.palette->bg_deep)) << c.name;
        // GetStyle() reads whichever ImGui context is current, so this one has to be made current
        // first.
        context.make_current();
        const ImVec4 fill = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        // ImGui keeps style colours as floats from 0 to 1; scaling by 255 and rounding gives back
        // the palette's bytes.
        EXPECT_EQ(std::lround(fill.x * 255.0f), c.palette->bg_deep.r) << c.name;
        EXPECT_EQ(std::lround(fill.z * 255.0f), c.palette->bg_deep.b) << c.name;
    }
}

// The places the frame documents for the pixel probes of the headless host.
TEST(EditorFrame, PaintersSitAtTheDocumentedPlaces) {
    const ThemeByteGuard guard;
    gui::GuiState state;
    state.prefs.theme_navy = false;
    gui::Context context;
    const Frame frame = draw_frames(context, state);
    const gui_theme::ThemePalette& p = gui_theme::AUREO;

    const Color32 highlight = Color32::from_hex(0x2E2E2E07);
    std::vector<ImDrawVert> left_highlight;
    for (const ImDrawVert& v : frame.vertices) {
        // The limit at x = 400 keeps only the vertices on the left side of the window, since the
        // same colour may be drawn further right.
        if (v.col == highlight.to_imgui() && v.pos.x < 400.0f) left_highlight.push_back(v);
    }
    ASSERT_FALSE(left_highlight.empty()) << "left plaque's highlight line";
    float min_x = 1e9f, max_x = -1e9f, sum_y = 0.0f;
    for (const ImDrawVert& v : left_highlight) {
        min_x = std::fmin(min_x, v.pos.x);
        max_x = std::fmax(max_x, v.pos.x);
        sum_y += v.pos.y;
    }
    // The left panel runs from 22, after the rail, to 22 + 260 = 282. The line is inset by 5 at
    // both ends, which gives 27 and 277.
    EXPECT_NEAR(min_x, 27.0f, 1.5f);
    EXPECT_NEAR(max_x, 277.0f, 1.5f);
    // The line has a thickness, so its vertices lie on both sides of it; their mean height is the
    // line itself.
    EXPECT_NEAR(sum_y / static_cast<float>(left_highlight.size()), 39.0f, 0.6f);

    // The view's vignette: its corners at full strength (alpha 239), its
    // centre untouched.
    const struct {
        const char* name;
        ImVec2 pos;
        unsigned alpha;
    } vignette[] = {
        {"top-left", {382.0f, 80.0f}, 239},
        {"bottom-right", {758.0f, 612.0f}, 239},
        {"centre", {570.0f, 346.0f}, 0},
    };
    for (const auto& c : vignette) {
        bool found = false;
        for (const ImDrawVert& v : frame.vertices) {
            const unsigned alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFFu;
            // Red is the lowest byte in ImGui's default packing. The limit of 6 accepts only
            // nearly black vertices, so another shape with the same position and alpha does not
            // pass for the vignette.
            const unsigned red = v.col & 0xFFu;
            if (std::fabs(v.pos.x - c.pos.x) < 0.01f && std::fabs(v.pos.y - c.pos.y) < 0.01f && alpha == c.alpha &&
                red <= 6u) {
                found = true;
            }
        }
        EXPECT_TRUE(found) << "vignette " << c.name;
    }

    // The motto's faint gold around 25 below the view, and the notes in both
    // margins (84 points each, more than 78).
    const Color32 motto = p.gold.linear_multiply(0.18f);
    // The two strengths of the same gold, 0.18 and 0.085, are what tells the motto's vertices from
    // those of the notes.
    const Color32 notes = p.gold.linear_multiply(0.085f);
    bool motto_below = false, notes_left = false, notes_right = false;
    for (const ImDrawVert& v : frame.vertices) {
        // The view ends at y = 612, so 25 below it is 637; 8 points either way leave room for the
        // height of the letters.
        motto_below = motto_below || (v.col == motto.to_imgui() && std::fabs(v.pos.y - 637.0f) < 8.0f);
        // The margins lie between the panels and the view: 282 to 366 on the left and 774 to 858
        // on the right, 84 points each.
        notes_left = notes_left || (v.col == notes.to_imgui() && v.pos.x < 366.0f);
        notes_right = notes_right || (v.col == notes.to_imgui() && v.pos.x > 774.0f);
    }
    EXPECT_TRUE(motto_below);
    EXPECT_TRUE(notes_left);
    EXPECT_TRUE(notes_right);
}

}  // namespace
