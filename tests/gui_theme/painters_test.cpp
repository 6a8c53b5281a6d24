// The theme painters read back from ImGui's draw lists, without GL: the
// vignette's alphas, the header's rules, the tab's colours, the plaque's
// layers and the notes and motes in the view's margins.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "draw_probe.h"
#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/painter.h"
#include "gui/state/brand_textures.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"

namespace {

using gui::Color32;
using gui::Rect;
using theme_test::Extent;
using theme_test::extent_of;
using theme_test::vertices_added;
using theme_test::with_color;

// Fonts are baked between passes; the third pass draws with the real ones.
constexpr int WARM_UP_PASSES = 2;

// Runs the theme's painters in headless passes and checks the vertices they leave by exact colour,
// position and texture coordinate. The fixture holds one context per test and the AUREO palette
// that the expected colours come from; the tab and notes fixtures derive from it. The vignette,
// plaque and notes go through foreground, while the header and the tab are drawn inside an ImGui
// window. Either way, results count only from a pass after the warm-up, because earlier ones lack
// the real fonts.
class ThemePainters : public ::testing::Test {
protected:
    // Byte 0 selects AUREO, which `p` refers to. The guard member is built before SetUp runs, so
    // it has already saved the earlier value.
    void SetUp() override { gui_theme::THEME_ACTIVE = 0; }

    // `draw` runs on the foreground layer of a settled pass.
    std::vector<ImDrawVert> foreground(const std::function<void(gui::Painter&)>& draw) {
        // Each pass overwrites `out`, so of the three passes, 0 to 2, only the last one's vertices
        // are returned. `draw` itself runs three times and must reset any state it gathers.
        std::vector<ImDrawVert> out;
        for (int pass = 0; pass <= WARM_UP_PASSES; ++pass) {
            context.run(theme_test::input_at(pass / 60.0), [&](gui::Context& c) {
                gui_theme::apply_style(c);
                gui::Painter painter = gui::Painter::foreground(c);
                out = vertices_added(painter.draw_list(), [&] { draw(painter); });
            });
        }
        return out;
    }

    const gui_theme::ThemePalette& p = gui_theme::AUREO;
    theme_test::ThemeGuard guard;
    gui::Context context;
};

// Returns the first vertex within 0.01 of `pos` on both axes, or null when there is none. The
// pointer goes into `vertices`, so it is valid only while the caller keeps that vector.
const ImDrawVert* vertex_at(const std::vector<ImDrawVert>& vertices, ImVec2 pos) {
    for (const ImDrawVert& v : vertices) {
        if (std::fabs(v.pos.x - pos.x) < 0.01f && std::fabs(v.pos.y - pos.y) < 0.01f) return &v;
    }
    return nullptr;
}

// --- Vignette -----------------------------------------------------------

// 240 points square: the 25 × 25 grid has a vertex every 10 points.
const Rect VIEW{{100.0f, 100.0f}, {340.0f, 340.0f}};

TEST_F(ThemePainters, ViewVignetteReachesTheHandWorkedAlphas) {
    const auto vertices =
        foreground([](gui::Painter& painter) { gui_theme::vignette(painter, VIEW, 255, 0.66f, 0.4f, 0.31f); });
    ASSERT_EQ(vertices.size(), 625u);
    // Corner: d = 1, t = 0.85, smoothstep 0.93925 → 239.5. Edge middle:
    // d = 1 − 0.31·(1 − 1/√2) = 0.90920, t = 0.62300 → 173.6.
    const struct {
        const char* name;
        ImVec2 pos;
        // The fraction is cut off, not rounded: 239.5 gives 239 and 173.6 gives 173. Halfway to
        // the corner d is 0.5, below the start of 0.66, so the alpha there is 0.
        unsigned alpha;
    } cases[] = {
        {"top-left corner", {100, 100}, 239},   {"top-right corner", {340, 100}, 239},
        {"bottom-left corner", {100, 340}, 239}, {"bottom-right corner", {340, 340}, 239},
        {"top middle", {220, 100}, 173},        {"bottom middle", {220, 340}, 173},
        {"left middle", {100, 220}, 173},       {"right middle", {340, 220}, 173},
        {"centre", {220, 220}, 0},              {"halfway to the corner", {160, 160}, 0},
    };
    for (const auto& c : cases) {
        const ImDrawVert* v = vertex_at(vertices, c.pos);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(theme_test::alpha_of(*v), c.alpha) << c.name;
    }
    // The darkening is the warm black (6, 4, 2), premultiplied: never lighter
    // than its alpha allows.
    const ImDrawVert* corner = vertex_at(vertices, {100, 100});
    // The low byte is red in ImGui's default packing: 6 · 239 / 255 is about 5.6, so 6 is the most
    // it can be. The loop above has already asserted that this corner vertex exists.
    EXPECT_LE(corner->col & 0xFFu, 6u);
}

// d is at most 1, so a start of 1 or more leaves nothing to darken. With roundness 0 the whole
// edge has d = 1, not just the corners; a width of 0 leaves the ramp no length, and strength 0
// must cancel a ramp that starts at the centre.
TEST_F(ThemePainters, VignetteStartingAtTheEdgeDarkensNothing) {
    const struct {
        const char* name;
        std::uint8_t strength;
        float start;
        float width;
        float roundness;
    } cases[] = {
        {"start 1, box", 255, 1.0f, 0.4f, 0.0f},
        {"start 1, round", 255, 1.0f, 0.4f, 1.0f},
        {"start 1.5, narrow", 255, 1.5f, 0.0f, 0.31f},
        {"strength 0", 0, 0.0f, 0.4f, 0.31f},
    };
    for (const auto& c : cases) {
        const auto vertices = foreground([&](gui::Painter& painter) {
            gui_theme::vignette(painter, VIEW, c.strength, c.start, c.width, c.roundness);
        });
        for (const ImDrawVert& v : vertices) {
            ASSERT_EQ(theme_test::alpha_of(v), 0u) << c.name << " at " << v.pos.x << "," << v.pos.y;
        }
    }
}

TEST_F(ThemePainters, VignetteNeverDarkensItsCentreForAnyStart) {
    // A start of 0 is the tight case: the ramp begins at the centre itself, where d = 0 still
    // gives t = 0.
    for (float start : {0.0f, 0.2f, 0.66f}) {
        for (float roundness : {0.0f, 0.5f, 1.0f}) {
            const auto vertices = foreground(
                [&](gui::Painter& painter) { gui_theme::vignette(painter, VIEW, 255, start, 0.4f, roundness); });
            // The centre (220, 220) is a grid vertex, 12 steps of 10 points from the edge at 100;
            // an even number of vertices per side would leave none there.
            const ImDrawVert* centre = vertex_at(vertices, VIEW.center());
            ASSERT_NE(centre, nullptr);
            EXPECT_EQ(theme_test::alpha_of(*centre), 0u) << "start " << start << " roundness " << roundness;
        }
    }
}

// --- Plaque -------------------------------------------------------------

TEST_F(ThemePainters, PlaqueShowsItsLayersWithAndWithoutMetalTexture) {
    const Rect PLAQUE{{40.0f, 50.0f}, {300.0f, 400.0f}};
    constexpr gui::TextureId METAL = 42;
    const Color32 highlight = Color32::from_hex(0x2E2E2E07);
    for (bool has_metal : {false, true}) {
        const char* name = has_metal ? "with metal" : "without metal";
        // Both rounds share one context, so the key is set or cleared explicitly and neither round
        // depends on what the other left behind.
        if (has_metal) {
            context.memory().insert_temp<gui::TextureId>(gui::brushed_metal_key(), METAL);
        } else {
            context.memory().remove<gui::TextureId>(gui::brushed_metal_key());
        }
        bool drew_metal = false;
        const auto vertices = foreground([&](gui::Painter& painter) {
            gui_theme::draw_plaque(painter, PLAQUE);
            // Reset here because foreground calls this lambda three times; the flag then describes
            // the same last pass as `vertices`.
            drew_metal = false;
            for (const ImDrawCmd& cmd : painter.draw_list()->CmdBuffer) {
                drew_metal = drew_metal || cmd.TextureId == gui::to_imgui(METAL);
            }
        });
        EXPECT_EQ(drew_metal, has_metal) << name;
        EXPECT_FALSE(with_color(vertices, Color32::from_black_alpha(90)).empty()) << name << ": shadow";
        EXPECT_FALSE(with_color(vertices, p.bg_panel).empty()) << name << ": fill";
        EXPECT_FALSE(with_color(vertices, p.gold.linear_multiply(0.3f)).empty()) << name << ": border";

        // A stroked line has vertices on both sides of its axis, so the mean of the vertical
        // bounds gives the line's own height, here 51. Across, it runs from 47 to 293.
        const Extent line = extent_of(with_color(vertices, highlight));
        ASSERT_FALSE(line.empty) << name << ": highlight";
        EXPECT_NEAR(line.min.x, PLAQUE.left() + 7.0f, 1.5f) << name;
        EXPECT_NEAR(line.max.x, PLAQUE.right() - 7.0f, 1.5f) << name;
        EXPECT_NEAR((line.min.y + line.max.y) * 0.5f, PLAQUE.top() + 1.0f, 0.6f) << name;
    }
}

// --- Panel header -------------------------------------------------------

constexpr gui::FontId HEADER_FONT{12.5f, gui_theme::LAPIDARY};

// The rules need (width/2 − hw) > 37: 16 of margin, 21 to the title.
TEST_F(ThemePainters, HeaderDropsItsRulesWhenTheTitleLeavesNoRoom) {
    // width/2 − hw is half of `spare`, so the limit of 37 falls at 74: a spare of 80 gives 40 and
    // keeps the rules, 70 gives 35 and drops them. The negative case makes the window narrower
    // than its title.
    const struct {
        const char* name;
        float spare;  // window width − title width
        bool rules;
    } cases[] = {
        {"roomy", 300.0f, true},
        {"just wide enough", 80.0f, true},
        {"just too narrow", 70.0f, false},
        {"title wider than the row", -20.0f, false},
    };
    const Color32 title = p.orange;
    const Color32 rule = title.linear_multiply(0.3f);
    const Color32 rule_shade = rule.linear_multiply(0.5f);
    const Color32 diamond = p.gold.linear_multiply(0.75f);
    for (const auto& c : cases) {
        std::vector<ImDrawVert> vertices;
        float hw = 0.0f;
        float width = 0.0f;
        for (int pass = 0; pass <= WARM_UP_PASSES; ++pass) {
            context.run(theme_test::input_at(pass / 60.0), [&](gui::Context& ctx) {
                gui_theme::apply_style(ctx);
                // Measured in each pass, so that the width left over belongs to the same pass, and
                // the same fonts, as the vertices kept. The title goes in as "Codex" but is
                // measured in capitals, and the positions expected below rest on that width.
                hw = ctx.fonts().text_size(HEADER_FONT, "CODEX").x * 0.5f;
                width = 2.0f * hw + c.spare;
                ImGui::SetNextWindowPos({10.0f, 20.0f});
                // ImGui takes a size of 0 as a request to fit the contents, so the width is held
                // at 1 or more.
                ImGui::SetNextWindowSize({std::fmax(width, 1.0f), 100.0f});
                ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
                // Without this ImGui could widen a narrow window to the style's minimum size, and
                // `width` would no longer give its centre.
                ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
                ImGui::Begin("header", nullptr,
                             ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoSavedSettings);
                ImGui::PopStyleVar(2);
                vertices = vertices_added(ImGui::GetWindowDrawList(),
                                          [&] { gui_theme::panel_header(ctx, "Codex", title); });
                ImGui::End();
            });
        }
        ASSERT_GT(hw, 0.0f) << c.name;
        const float cx = 10.0f + width * 0.5f;
        const float cy = 20.0f + 15.0f + 1.0f;
        EXPECT_FALSE(with_color(vertices, title).empty()) << c.name << ": title";
        const Extent diamonds = extent_of(with_color(vertices, diamond));
        ASSERT_FALSE(diamonds.empty) << c.name << ": diamonds";
        // The extent covers both diamonds, so its ends are the outer tips: a centre 13 points
        // beyond the title, then 2.5 to the tip. They are expected in every case, even where the
        // rules are gone.
        EXPECT_NEAR(diamonds.min.x, cx - hw - 13.0f - 2.5f, 1.5f) << c.name;
        EXPECT_NEAR(diamonds.max.x, cx + hw + 13.0f + 2.5f, 1.5f) << c.name;

        const Extent rules = extent_of(with_color(vertices, rule));
        const Extent shades = extent_of(with_color(vertices, rule_shade));
        EXPECT_EQ(!rules.empty, c.rules) << c.name << ": upper rules";
        EXPECT_EQ(!shades.empty, c.rules) << c.name << ": lower rules";
        // EXPECT does not stop the test, so emptiness is checked again; an empty extent would only
        // compare zeros.
        if (c.rules && !rules.empty && !shades.empty) {
            EXPECT_NEAR(rules.min.x, 10.0f + 16.0f, 1.5f) << c.name;
            EXPECT_NEAR(rules.max.x, 10.0f + width - 16.0f, 1.5f) << c.name;
            EXPECT_NEAR((rules.min.y + rules.max.y) * 0.5f, cy, 0.6f) << c.name;
            EXPECT_NEAR((shades.min.y + shades.max.y) * 0.5f, cy + 2.5f, 0.6f) << c.name;
        }
    }
}

// --- Codex tab ----------------------------------------------------------

constexpr gui::FontId TAB_FONT{10.0f, gui_theme::LAPIDARY};

// What one pass of the tab gives. `size` is worked out by the test from the measured label and, as
// the window sits at the origin, it is also the tab's lower right corner.
struct TabPass {
    bool clicked = false;
    std::vector<ImDrawVert> vertices;
    ImVec2 size{};
};

class CodexTab : public ThemePainters {
protected:
    // Runs one pass only, unlike foreground, so the caller warms up first. Each call moves time on
    // by a sixtieth of a second, which lets a press and its release arrive in separate passes.
    TabPass pass(bool selected, std::vector<gui::InputEvent> events = {}) {
        TabPass out;
        theme_test::run_in_window(context, theme_test::input_at(++passes / 60.0, std::move(events)), [&] {
            const ImVec2 text = context.fonts().text_size(TAB_FONT, "MOD");
            out.size = {text.x + 14.0f, text.y + 12.0f};
            out.vertices = vertices_added(ImGui::GetWindowDrawList(),
                                          [&] { out.clicked = gui_theme::codex_tab(context, "Mod", selected); });
        });
        return out;
    }
    int passes = 0;
};

TEST_F(CodexTab, LabelColourAndUnderlineFollowSelectionAndHover) {
    const ImVec2 over{5.0f, 5.0f};
    const ImVec2 away{600.0f, 500.0f};
    const Color32 dim_gold = p.gold.linear_multiply(0.75f);
    const struct {
        const char* name;
        bool selected;
        ImVec2 pointer;
        Color32 label;
        bool underline;
    } cases[] = {
        {"at rest", false, away, p.ink_dim, false},
        {"hovered", false, over, dim_gold, false},
        {"selected", true, away, p.gold, true},
        {"selected and hovered", true, over, p.gold, true},
    };
    for (const auto& c : cases) {
        TabPass last;
        // Hover needs the warm-up as well: ImGui finds the window under the pointer among those of
        // earlier passes, and the context still holds the previous case's state.
        for (int i = 0; i <= WARM_UP_PASSES; ++i) last = pass(c.selected, {theme_test::pointer_moved(c.pointer)});
        ASSERT_GT(last.size.x, 14.0f) << c.name;
        const float bottom = last.size.y;

        EXPECT_FALSE(with_color(last.vertices, c.label).empty()) << c.name << ": label colour";
        for (Color32 other : {p.ink_dim, dim_gold, p.gold}) {
            if (other == c.label || (c.underline && other == p.gold)) continue;
            EXPECT_TRUE(with_color(last.vertices, other).empty()) << c.name << ": stray colour";
        }
        // The label sits at least 6 points above the bottom; the underline and
        // its diamond lie within 3 of bottom − 1.
        std::vector<ImDrawVert> underline;
        for (const ImDrawVert& v : with_color(last.vertices, p.gold)) {
            // With a label 10 high, `bottom` is 22: the label ends by 16, the underline runs at 21
            // with its diamond's tip at 23, and the cut at 18 separates them.
            if (v.pos.y > bottom - 4.0f) underline.push_back(v);
        }
        EXPECT_EQ(!underline.empty(), c.underline) << c.name << ": underline";
        if (c.underline && !underline.empty()) {
            const Extent e = extent_of(underline);
            EXPECT_NEAR(e.min.x, 4.0f, 1.5f) << c.name;
            EXPECT_NEAR(e.max.x, last.size.x - 4.0f, 1.5f) << c.name;
            EXPECT_NEAR(e.max.y, bottom - 1.0f + 2.0f, 0.6f) << c.name << ": diamond's lower tip";
        }
    }
}

TEST_F(CodexTab, ClickOnTheTabIsReportedOnce) {
    const ImVec2 over{5.0f, 5.0f};
    for (int i = 0; i < WARM_UP_PASSES; ++i) pass(false, {theme_test::pointer_moved(over)});
    // The steps share one context and depend on their order. The click is reported in the pass of
    // the release and is gone in the next one, and a press begun off the tab gives none.
    const struct {
        const char* name;
        std::vector<gui::InputEvent> events;
        bool clicked;
    } steps[] = {
        {"press", {theme_test::pointer_button(over, true)}, false},
        {"release", {theme_test::pointer_button(over, false)}, true},
        {"idle after", {}, false},
        {"press away", {theme_test::pointer_moved({600, 500}), theme_test::pointer_button({600, 500}, true)}, false},
        {"release away", {theme_test::pointer_button({600, 500}, false)}, false},
    };
    for (const auto& s : steps) EXPECT_EQ(pass(false, s.events).clicked, s.clicked) << s.name;
}

// --- Researcher's notes -------------------------------------------------

const Rect OUTER{{100.0f, 50.0f}, {700.0f, 550.0f}};

// Only the side margins vary: OUTER runs from 100 to 700, so margins of 120 and 120 give an inner
// rect from 220 to 580, with top and bottom fixed.
Rect inner_with_margins(float left, float right) {
    return {{OUTER.left() + left, 100.0f}, {OUTER.right() - right, 450.0f}};
}

struct Margins {
    std::vector<ImDrawVert> glyphs;  // text and the sketch (textured)
    std::vector<ImDrawVert> discs;   // untextured: the motes
};

class ResearcherNotes : public ThemePainters {
protected:
    Margins draw(const Rect& inner, double time_s) {
        ImVec2 white{};
        const auto vertices = foreground([&](gui::Painter& painter) {
            // Read inside the pass, as baking fonts can move the white pixel in the atlas; the
            // value kept then matches the vertices of the last pass.
            white = ImGui::GetFontTexUvWhitePixel();
            gui_theme::researcher_notes(painter, OUTER, inner, time_s);
        });
        Margins m;
        for (const ImDrawVert& v : vertices) {
            const bool untextured = v.uv.x == white.x && v.uv.y == white.y;
            (untextured ? m.discs : m.glyphs).push_back(v);
        }
        return m;
    }
};

TEST_F(ResearcherNotes, NotesNeedMarginsWiderThan78AndMotesWiderThan30) {
    enum class Side { Any, Left, Right };
    // Each limit is tested on both sides: 78 gives no notes and 79 does, 30 gives no motes and 31
    // does. Where only one margin is wide enough, `motes_side` names the one that must hold them
    // all; Any leaves positions unchecked.
    const struct {
        const char* name;
        float left;
        float right;
        bool left_notes;
        bool right_notes;
        bool motes;
        Side motes_side;
    } cases[] = {
        {"both wide", 120, 120, true, true, true, Side::Any},
        {"left 79, right 78", 79, 78, true, false, true, Side::Any},
        {"left 78, right 79", 78, 79, false, true, true, Side::Any},
        {"both 78", 78, 78, false, false, true, Side::Any},
        {"left 31 only", 31, 10, false, false, true, Side::Left},
        {"right 31 only", 10, 31, false, false, true, Side::Right},
        {"both 30", 30, 30, false, false, false, Side::Any},
    };
    for (const auto& c : cases) {
        const Rect inner = inner_with_margins(c.left, c.right);
        const Margins m = draw(inner, 3.0);
        bool left_notes = false;
        bool right_notes = false;
        for (const ImDrawVert& v : m.glyphs) {
            left_notes = left_notes || v.pos.x < inner.left();
            right_notes = right_notes || v.pos.x > inner.right();
        }
        EXPECT_EQ(left_notes, c.left_notes) << c.name << ": left column";
        EXPECT_EQ(right_notes, c.right_notes) << c.name << ": right column";
        EXPECT_EQ(!m.discs.empty(), c.motes) << c.name << ": motes";
        // A mote's disc (radius under 1.5, plus its soft edge) stays within
        // its margin, drift included.
        for (const ImDrawVert& v : m.discs) {
            // With a left margin of 31 the inner rect starts at 131, so the discs must lie between
            // 98 and 133; on the right the same margin gives 667 to 702.
            if (c.motes_side == Side::Left) {
                EXPECT_GE(v.pos.x, OUTER.left() - 2.0f) << c.name;
                EXPECT_LE(v.pos.x, inner.left() + 2.0f) << c.name;
            } else if (c.motes_side == Side::Right) {
                EXPECT_GE(v.pos.x, inner.right() - 2.0f) << c.name;
                EXPECT_LE(v.pos.x, OUTER.right() + 2.0f) << c.name;
            }
        }
    }
}

TEST_F(ResearcherNotes, NotesUseTheFaintGoldInk) {
    const Margins m = draw(inner_with_margins(120, 120), 0.0);
    ASSERT_FALSE(m.glyphs.empty());
    const ImU32 ink = theme_test::packed(p.gold.linear_multiply(0.085f));
    for (const ImDrawVert& v : m.glyphs) ASSERT_EQ(v.col, ink) << "at " << v.pos.x << "," << v.pos.y;
}

TEST_F(ResearcherNotes, MotesDriftWithTimeWhileNotesStayPut) {
    const Rect inner = inner_with_margins(120, 120);
    const Margins early = draw(inner, 0.0);
    const Margins later = draw(inner, 20.0);
    // The loop indexes both lists by the same i, so equal length has to be settled first.
    ASSERT_EQ(early.glyphs.size(), later.glyphs.size());
    for (std::size_t i = 0; i < early.glyphs.size(); ++i) {
        ASSERT_EQ(early.glyphs[i].pos.x, later.glyphs[i].pos.x) << "note vertex " << i;
        ASSERT_EQ(early.glyphs[i].pos.y, later.glyphs[i].pos.y) << "note vertex " << i;
    }
    ASSERT_FALSE(early.discs.empty());
    // Only the bounds around all motes together are compared, and a shift of one edge is enough to
    // count as movement.
    const Extent a = extent_of(early.discs);
    const Extent b = extent_of(later.discs);
    EXPECT_TRUE(a.min.x != b.min.x || a.min.y != b.min.y || a.max.x != b.max.x || a.max.y != b.max.y)
        << "the motes did not move in 20 s";
}

}  // namespace
