// Levers, the power button's glow and repaint, the drawer pair, the meter's
// scale and colours, the rail's determinism, the dial's geometry.
#include "gui/widgets/buttons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <imgui.h>

#include "gui/widgets/meter.h"
#include "gui_theme/dial.h"
#include "gui_theme/theme.h"
#include "widget_harness.h"

namespace {

using widget_test::Harness;

// Runs the button widgets, the meter and rail helpers and the dial geometry, partly through
// scripted passes and partly by calling plain functions. Input set on the harness between two
// passes is read by the next pass, so a click is spread over a hover, a press and a release pass.
// The small rigs keep the state a widget is drawn from, and the tests compare what it returned,
// wrote or asked for. Scale, easing and geometry functions are called directly with numbers whose
// results can be worked out by hand. Rail painting is compared through the vertices it adds to the
// draw list.
const gui::LeverSide QUICK{"QUICK", 2, gui::Color32::from_rgb(180, 120, 60)};
const gui::LeverSide META{"META", 3, gui::Color32::from_rgb(140, 90, 220)};

// Holds the lever's inputs and the outcome of the latest pass. The result is overwritten by each
// frame(), so it must be read before another pass runs. The rect pairs the fixed cursor position
// with the item's lower right corner, which is known once the lever has been drawn.
struct LeverRig {
    Harness h;
    bool right = false;
    bool locked = false;
    std::optional<bool> result;
    gui::Rect rect;

    void frame() {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos({100.0f, 100.0f});
            result = gui::lever_switch(c, "scope_mode_cheek", QUICK, META, right, locked);
            rect = {{100.0f, 100.0f}, {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
        });
    }
    std::optional<bool> click(bool on_right) {
        // This first pass is needed to fill the rect; without it the click position would come
        // from an empty one.
        frame();
        const float x = on_right ? rect.max.x - 10.0f : rect.min.x + 10.0f;
        // The target lies 10 points inside the outer edge of the chosen half, clear of the middle
        // where the halves meet. The pointer rests there for a pass before the button goes down.
        h.move({x, rect.center().y});
        frame();
        h.button(true);
        frame();
        h.button(false);
        frame();
        // This is what the release pass gave; a choice reported on the press pass would already be
        // overwritten here.
        return result;
    }
};

TEST(Lever, ClickChoosesTheOtherSideUnlessLocked) {
    struct Case {
        const char* name;
        bool right_selected;
        bool locked;
        bool click_right;
        std::optional<bool> expected;
    };
    // Lock refuses the move to the right but not the move back to the left, hence the two locked
    // cases with opposite outcomes. An empty optional means no choice was made, which differs from
    // false, the choice of the left side.
    const Case cases[] = {
        {"left to right", false, false, true, true},
        {"right to left", true, false, false, false},
        {"the selected half gives nothing", false, false, false, std::nullopt},
        {"a locked right side refuses", false, true, true, std::nullopt},
        {"leaving a locked right side works", true, true, false, false},
    };
    for (const Case& c : cases) {
        LeverRig rig;
        rig.right = c.right_selected;
        rig.locked = c.locked;
        EXPECT_EQ(rig.click(c.click_right), c.expected) << c.name;
    }
}

TEST(Lever, HalvesAreSizedByTheWiderLabelAndTheThumbOvershoots) {
    LeverRig rig;
    rig.frame();
    rig.frame();
    gui::Context& c = rig.h.context;
    // The text is measured outside a pass, so the harness's context has to be made current first.
    c.make_current();
    const float wide = c.fonts().text_size({9.5f, gui::PROPORTIONAL}, "QUICK").x;
    // Both halves take the width of the wider label plus 32, and 6 more are added once for the
    // whole lever.
    EXPECT_NEAR(rig.rect.width(), 2.0f * (wide + 32.0f) + 6.0f, 0.01f);

    float peak = 0.0f;
    // Samples the curve at 1001 points from 0 to 1, since the peak lies somewhere between the
    // ends.
    for (int i = 0; i <= 1000; ++i) peak = std::max(peak, gui::lever_eased(static_cast<float>(i) / 1000.0f, true));
    EXPECT_NEAR(peak, 1.1f, 0.01f) << "about 10 % of the half width";
    EXPECT_FLOAT_EQ(gui::lever_eased(1.0f, true), 1.0f);
    EXPECT_FLOAT_EQ(gui::lever_eased(0.0f, false), 0.0f);
    // The first argument is the thumb's linear position, 0 for left and 1 for right. A move to the
    // left runs from 1 down to 0, so 0.1 is close to its end, where the overshoot shows.
    EXPECT_LT(gui::lever_eased(0.1f, false), 0.0f) << "moving left overshoots below 0";
}

TEST(PowerButton, GlowFadesOverAQuarterSecondThenRepaintingStops) {
    Harness h;
    bool on = false;
    const auto frame = [&] {
        return h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos({20.0f, 20.0f});
            gui::power_button(c, "osc_power", on);
        });
    };
    // One pass with the button off gives the fade a dark state to start from.
    frame();
    on = true;
    EXPECT_EQ(frame().repaint_after_s, std::optional<double>(0.0)) << "the glow fades in";
    // Counts the further passes that still ask for a repaint; the pass checked above is not
    // included. The cap of 100 ends the loop if the requests never stop, and the upper bound below
    // then fails.
    int rising = 0;
    while (frame().repaint_after_s && rising < 100) ++rising;
    EXPECT_GE(rising, 13);
    EXPECT_LE(rising, 16) << "a glow at full strength asks for no frames; its pulse moves on other frames";
    on = false;
    int frames = 0;
    while (frame().repaint_after_s && frames < 100) ++frames;
    // 0.25 s at 1/60 s a pass: the glow is gone (t ≤ 0.01) after 15 passes.
    EXPECT_GE(frames, 14);
    // The bounds leave a pass or so on either side of the computed 15, so rounding in the clock
    // does not decide the test.
    EXPECT_LE(frames, 16);
    EXPECT_FALSE(frame().repaint_after_s.has_value()) << "an idle button asks for nothing";
}

TEST(DrawerAllButtons, WriteOnlyRealChanges) {
    struct Case {
        const char* name;
        std::uint32_t before;
        bool expand;
        std::uint32_t after;
        int saves;
    };
    // The mask 0x3F00 covers bits 8 to 13, and bit 0 stands for a drawer outside it that must
    // survive. Collapsing 0x3F01 leaves 0x0001, and expanding 0x0001 gives 0x3F01 again. When the
    // bits already have the wanted state, the save callback must not run.
    const Case cases[] = {
        {"collapse clears the mask's bits", 0x3F01u, false, 0x0001u, 1},
        {"expand sets them", 0x0001u, true, 0x3F01u, 1},
        {"already collapsed writes nothing", 0x0001u, false, 0x0001u, 0},
        {"already expanded writes nothing", 0x3F00u, true, 0x3F00u, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        std::uint32_t open = c.before;
        int saves = 0;
        const auto frame = [&] {
            h.pass([&](gui::Context& ctx) {
                ImGui::SetCursorScreenPos({40.0f, 40.0f});
                gui::drawer_all_buttons(ctx, open, 0x3F00u, [&] { ++saves; });
            });
        };
        // The pair is drawn at 40, 40, with collapse on the left and expand on its right, so
        // offsets of 8 and 24 land on one or the other.
        h.move({40.0f + (c.expand ? 24.0f : 8.0f), 48.0f});
        frame();
        h.button(true);
        frame();
        h.button(false);
        frame();
        EXPECT_EQ(open, c.after) << c.name;
        EXPECT_EQ(saves, c.saves) << c.name;
    }
}

TEST(Meter, ScaleAndColours) {
    const auto& pal = gui_theme::palette();
    EXPECT_FLOAT_EQ(gui::meter_fraction(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(gui::meter_fraction(0.000001f), 0.0f);
    // The scale runs from -60 dB to +6 dB, 66 dB in all. Full level is 0 dB and sits 60 of 66 up,
    // about 0.909. The tiny level above is -120 dB, below the scale, and stays at 0.
    EXPECT_NEAR(gui::meter_fraction(1.0f), 60.0f / 66.0f, 1e-6f);
    EXPECT_FLOAT_EQ(gui::meter_fraction(2.0f), 1.0f) << "+6 dB fills it";
    EXPECT_FLOAT_EQ(gui::meter_fraction(-1.0f), 0.0f);
    EXPECT_EQ(gui::meter_colour(0.85f, false), pal.cyan) << "red only strictly above 0.85";
    EXPECT_EQ(gui::meter_colour(0.8501f, false), pal.red);
    // With the flag set the dim colour wins even at a level that would otherwise be red.
    EXPECT_EQ(gui::meter_colour(1.0f, true), pal.ink_dim.linear_multiply(0.5f));
}

// The segments a rail paints, as the vertices it adds.
std::vector<ImDrawVert> rail_vertices(const gui::Rect& rect, std::uint32_t seed) {
    // A new harness for each call keeps one painting from influencing the next, so equal output
    // has to come from the rect and seed alone.
    Harness h;
    std::vector<ImDrawVert> out;
    h.pass([&](gui::Context& c) {
        gui::Painter p = gui::Painter::current(c);
        // The list may already hold vertices, so the size before painting marks where the rail's
        // own begin. They are copied inside the pass, while the list still holds this frame.
        const int before = p.draw_list()->VtxBuffer.Size;
        gui::draw_marginalia_rail(p, rect, seed);
        out.assign(p.draw_list()->VtxBuffer.Data + before, p.draw_list()->VtxBuffer.Data + p.draw_list()->VtxBuffer.Size);
    });
    return out;
}

// Compares positions and colours exactly, without a tolerance, because the same seed must repeat
// the same arithmetic. Texture coordinates are left out. The size check comes first so the loop
// cannot index past the shorter list.
bool same(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].pos.x != b[i].pos.x || a[i].pos.y != b[i].pos.y || a[i].col != b[i].col) return false;
    return true;
}

TEST(MarginaliaRail, DeterministicSeedZeroIsOneAndShortRailsAreEmpty) {
    const gui::Rect rail{{0.0f, 0.0f}, {22.0f, 600.0f}};
    EXPECT_FALSE(rail_vertices(rail, 11).empty());
    EXPECT_TRUE(same(rail_vertices(rail, 11), rail_vertices(rail, 11)));
    EXPECT_TRUE(same(rail_vertices(rail, 0), rail_vertices(rail, 1)));
    EXPECT_FALSE(same(rail_vertices(rail, 11), rail_vertices(rail, 97)));
    // The limit is pinned from both sides: a height of 56 paints nothing and 57 already paints
    // something.
    EXPECT_TRUE(rail_vertices({{0.0f, 0.0f}, {22.0f, 56.0f}}, 11).empty());
    EXPECT_FALSE(rail_vertices({{0.0f, 0.0f}, {22.0f, 57.0f}}, 11).empty());
}

TEST(Dial, PerimeterPointsAndClipping) {
    const float cx = 200.0f;
    const float cy = 200.0f;
    const float R = 100.0f;
    // The top of a circle for t = 0, 1 and 2; −0.25 is 0.75.
    for (const float t : {0.0f, 1.0f, 2.0f}) {
        const ImVec2 p = gui_theme::dial_perimeter_point(0, cx, cy, R, 0.75f, 0.0f, 1.0f, t);
        EXPECT_NEAR(p.x, cx, 1e-3f);
        // Screen y grows downwards, so the top is at the centre minus the radius. The path runs 2
        // points inside the circle, here 98 from the centre.
        EXPECT_NEAR(p.y, cy - (R - 2.0f), 1e-3f);
    }
    const ImVec2 a = gui_theme::dial_perimeter_point(3, cx, cy, R, 0.75f, 0.0f, 0.8f, -0.25f);
    const ImVec2 b = gui_theme::dial_perimeter_point(3, cx, cy, R, 0.75f, 0.0f, 0.8f, 0.75f);
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
    // A hexagon at rotation 0 starts at its right-hand vertex; a triangle points up.
    const ImVec2 hex0 = gui_theme::dial_perimeter_point(3, cx, cy, R, 0.75f, 0.0f, 0.8f, 0.0f);
    // With these numbers the vertex is 100 × 0.8 × 0.96 = 76.8 to the right of the centre, at x =
    // 276.8.
    EXPECT_NEAR(hex0.x, cx + R * 0.8f * 0.96f, 1e-3f);
    EXPECT_NEAR(hex0.y, cy, 1e-3f);
    const ImVec2 tri0 = gui_theme::dial_perimeter_point(4, cx, cy, R, 0.75f, 0.0f, 0.8f, 0.0f);
    EXPECT_NEAR(tri0.x, cx, 1e-3f);
    EXPECT_LT(tri0.y, cy);

    // A square scaled beyond the view is cut at the clip square.
    const auto clipped = gui_theme::clip_poly_to_square({{-2, -2}, {2, -2}, {2, 2}, {-2, 2}}, 0.98f);
    ASSERT_EQ(clipped.size(), 4u);
    for (const ImVec2& p : clipped) {
        EXPECT_NEAR(std::fabs(p.x), 0.98f, 1e-6f);
        EXPECT_NEAR(std::fabs(p.y), 0.98f, 1e-6f);
    }
    // A triangle half outside keeps the inside part with the cut edge.
    const auto cut = gui_theme::clip_poly_to_square({{0, -2}, {1, 0}, {-1, 0}}, 1.0f);
    for (const ImVec2& p : cut) EXPECT_GE(p.y, -1.0f - 1e-6f);
    // The apex at y = -2 is cut off at y = -1, where the two sides are at x = 0.5 and -0.5. Those
    // two points and the two base corners, which lie exactly on the clip edge and are kept, make
    // four.
    EXPECT_EQ(cut.size(), 4u);
}

TEST(Dial, RingTextPresence) {
    // Whatever its place in the ring, a character is absent at 0, full at 1, and stays at 1 when
    // the progress runs past the end.
    for (std::uint32_t i = 0; i < 44; ++i) {
        EXPECT_FLOAT_EQ(gui_theme::dial_char_presence(i, 0.0f), 0.0f) << i;
        EXPECT_FLOAT_EQ(gui_theme::dial_char_presence(i, 1.0f), 1.0f) << i;
        EXPECT_FLOAT_EQ(gui_theme::dial_char_presence(i, 3.0f), 1.0f) << i;
    }
    // Character 0 has u = 0: it leads the reveal.
    EXPECT_NEAR(gui_theme::dial_char_presence(0, 0.275f), 0.5f, 1e-6f);
}

TEST(Bezel, ScrewVariantsAndSlotsFollowThePosition) {
    EXPECT_EQ(gui_theme::screw_variant({-10.0f, -10.0f}), 0) << "a negative sum is variant 0";
    EXPECT_EQ(gui_theme::screw_variant({1.0f, 1.0f}), 21 % 4);
    // The two positions differ in x alone, so the angle must depend on it.
    EXPECT_NE(gui_theme::screw_slot_angle({10.0f, 10.0f}), gui_theme::screw_slot_angle({500.0f, 10.0f}));
}

}  // namespace
