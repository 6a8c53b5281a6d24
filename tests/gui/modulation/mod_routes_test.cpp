// The source table, the one routing change every panel uses, and the drop
// target's arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "gui/modulation/drop_target.h"
#include "gui/modulation/mod_routes.h"
#include "gui/modulation/routing_menu.h"
#include "gui/state/editor_home.h"
#include "support/recording_ring.h"

namespace {

using audio::state::MetaTuningMessage;
using modulation::ModRouting;

// Each test builds its own, so the table and the ring start fresh. `home` comes first so that it
// exists before the GuiState and outlives it.
struct Routes {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    audio::state::MetaTuningQueue ring;
    // Every SetModMatrix sent, as the tables they carried.
    std::vector<modulation::ModMatrix> sent() {
        std::vector<modulation::ModMatrix> out;
        // Draining empties the ring, so each call returns just what was sent since the last one,
        // and a second call with nothing in between gives an empty list.
        for (auto& m : test_support::drain(ring)) {
            if (auto* set = std::get_if<MetaTuningMessage::SetModMatrix>(&m.payload)) out.push_back(set->routes);
            else ADD_FAILURE() << "unexpected message kind " << int(m.kind());
        }
        return out;
    }
};

TEST(ModSources, NamesAndColoursById) {
    struct Case {
        std::uint8_t id;
        const char* name;
        std::uint32_t rgb;  // 0: no colour
    };
    // Ids 0 and 14 stand at either side of the named sources, and both must give the dash and no
    // colour.
    const std::array<Case, 7> cases{{{0, "\u2014", 0},
                                     {1, "LFO 1", 0xE4BC5C},
                                     {4, "ENV 2", 0x8CC676},
                                     {7, "ENV 1", 0xCEAC64},
                                     {8, "VELOCITY", 0x78CDAA},
                                     {13, "EXPRESSION", 0x84D6C4},
                                     {14, "\u2014", 0}}};
    for (const auto& c : cases) {
        EXPECT_EQ(gui::mod_source_name(c.id), c.name) << int(c.id);
        const auto colour = gui::mod_source_colour(c.id);
        ASSERT_EQ(colour.has_value(), c.rgb != 0) << int(c.id);
        if (colour) {
            // The packed number is split into bytes: 0xE4BC5C gives 0xE4, 0xBC and 0x5C, that is
            // 228, 188 and 92.
            EXPECT_EQ(*colour, gui::Color32::from_rgb(c.rgb >> 16, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF)) << int(c.id);
        }
    }
}

TEST(ModRoutes, DropMakesOneRouteAndOneMessage) {
    Routes r;
    r.state->engine.mod_matrix[0] = {8, 5, 0.3f, true, 0};  // slot 0 taken by another route
    // The destination comes before the source in this call: 82 is the target and 1 the source.
    // Slot 0 is in use, so the route lands in slot 1.
    EXPECT_EQ(gui::drop_route(*r.state, r.ring, 82, 1, 1.0), gui::DropResult::Added);
    const ModRouting made{1, 82, 0.5f, true, modulation::POL_NATIVE};
    EXPECT_EQ(r.state->engine.mod_matrix[1], made);
    EXPECT_TRUE(r.state->sync_pending);
    EXPECT_TRUE(r.state->preset_modified);
    const auto sent = r.sent();
    ASSERT_EQ(sent.size(), 1u);
    // The message carries the whole table as it stands after the change, not just the new route.
    EXPECT_EQ(sent[0], r.state->engine.mod_matrix);

    // The same source again, even bypassed, changes nothing; another
    // destination takes the next free slot.
    r.state->engine.mod_matrix[1].enabled = false;
    // Both flags were set by the first drop, so they are cleared here to show that the refused one
    // leaves them alone.
    r.state->sync_pending = r.state->preset_modified = false;
    EXPECT_EQ(gui::drop_route(*r.state, r.ring, 82, 1, 2.0), gui::DropResult::AlreadyRouted);
    EXPECT_FALSE(r.state->sync_pending);
    EXPECT_FALSE(r.state->preset_modified);
    EXPECT_TRUE(r.sent().empty());
    EXPECT_EQ(gui::drop_route(*r.state, r.ring, 48, 1, 3.0), gui::DropResult::Added);
    // The bypassed route still occupies slot 1, so slot 2 is the next free one.
    EXPECT_EQ(r.state->engine.mod_matrix[2].dest, 48);
    EXPECT_EQ(r.sent().size(), 1u);
}

TEST(ModRoutes, FullTablePostsTheToastAndChangesNothing) {
    Routes r;
    for (std::size_t i = 0; i < modulation::ROUTE_COUNT; ++i) {
        // The source must not be 0, since a slot with source 0 counts as empty and the table would
        // not be full.
        r.state->engine.mod_matrix[i] = {2, static_cast<std::uint16_t>(i), 0.1f, true, 0};
    }
    const auto before = r.state->engine.mod_matrix;
    EXPECT_EQ(gui::drop_route(*r.state, r.ring, 90, 3, 4.5), gui::DropResult::Full);
    EXPECT_EQ(r.state->engine.mod_matrix, before);
    EXPECT_TRUE(r.sent().empty());
    ASSERT_TRUE(r.state->toast);
    // The time passed to `drop_route` comes back as the first half of the toast.
    EXPECT_EQ(r.state->toast->first, 4.5);
    EXPECT_EQ(r.state->toast->second, "Modulation matrix full (64 slots) \u2014 remove a connection first");
}

TEST(ModRoutes, RoutesByDestinationAndSourceAndRemoval) {
    Routes r;
    auto& m = r.state->engine.mod_matrix;
    m[3] = {1, 10, 0.2f, true, 0};
    m[7] = {2, 10, -0.2f, false, 0};
    m[9] = {1, 11, 0.4f, true, 1};
    m[12] = {0, 10, 0.0f, true, 0};  // empty slot, stale destination
    // Slots come back in ascending order. The bypassed route in slot 7 is included, while slot 12
    // is left out because its source is 0.
    EXPECT_EQ(gui::routes_to(m, 10), (std::vector<std::size_t>{3, 7}));
    EXPECT_EQ(gui::routes_from(m, 1), (std::vector<std::size_t>{3, 9}));
    // Source 0 marks an empty slot, so asking for it gives nothing although nearly the whole table
    // holds it.
    EXPECT_TRUE(gui::routes_from(m, 0).empty());

    const std::array<std::size_t, 2> both{3, 7};
    // Both slots are reset to the default route and reported in a single message; the empty list
    // further down sends none.
    gui::remove_routes(*r.state, r.ring, both);
    EXPECT_EQ(m[3], ModRouting{});
    EXPECT_EQ(m[7], ModRouting{});
    EXPECT_EQ(r.sent().size(), 1u);
    gui::remove_routes(*r.state, r.ring, std::span<const std::size_t>{});
    EXPECT_TRUE(r.sent().empty());
}

TEST(ModRoutes, PolarityCyclesAndShowsItsText) {
    EXPECT_EQ(gui::next_polarity(0), 1);
    EXPECT_EQ(gui::next_polarity(1), 2);
    EXPECT_EQ(gui::next_polarity(2), 0);
    // A value outside 0 to 2 steps to 0, not to 1, although it shows the dot and the hover text of
    // 0.
    EXPECT_EQ(gui::next_polarity(5), 0);
    EXPECT_EQ(gui::polarity_symbol(0), "\u00b7");
    EXPECT_EQ(gui::polarity_symbol(1), "\u00b1");
    EXPECT_EQ(gui::polarity_symbol(2), "+");
    EXPECT_EQ(gui::polarity_symbol(5), "\u00b7");
    EXPECT_EQ(gui::polarity_hover(5), gui::polarity_hover(0));
    EXPECT_EQ(gui::polarity_hover(2), "UNI: bipolar source pushes one way only (0..1)");
}

TEST(DropTargetMath, RingPickTiesGoToTheLowerRing) {
    struct Case {
        float distance;
        std::size_t n;
        std::size_t ring;
    };
    // Radii 19, 22.2, 25.4.
    const std::array<Case, 6> cases{{{19.0f, 3, 0}, {22.0f, 3, 1}, {20.6f, 3, 0}, {30.0f, 3, 2}, {0.0f, 3, 0},
                                     {40.0f, 1, 0}}};
    // The distance 20.6 is halfway between 19 and 22.2, so the lower ring wins. Distances inside
    // the first ring or beyond the last one pick the nearest end, as 0 and 30 show.
    for (const auto& c : cases) EXPECT_EQ(gui::pick_knob_ring(c.distance, c.n), c.ring) << c.distance;
    // Bars at top − 2.5, − 5.9, − 9.3; halfway between the first two ties.
    EXPECT_EQ(gui::pick_slider_bar(100.0f - 4.2f, 100.0f, 3), 0u);
    // An offset of 6.0 is 0.1 from the second bar at 5.9 and 3.3 from the third at 9.3, so the
    // second is picked.
    EXPECT_EQ(gui::pick_slider_bar(100.0f - 6.0f, 100.0f, 3), 1u);
    EXPECT_EQ(gui::pick_slider_bar(80.0f, 100.0f, 3), 2u);
}

TEST(DropTargetMath, EndsClampAndTinyRoutesShowOnlyTheBase) {
    // The pair is the base and the base plus the depth, each held to 0..1: 0.8 + 0.5 = 1.3 ends at
    // 1.0. The next case shows that a base of 1.3 is clamped too.
    const auto over = gui::knob_arc_ends(0.8f, 0.5f);
    EXPECT_FLOAT_EQ(over.first, 0.8f);
    EXPECT_FLOAT_EQ(over.second, 1.0f);
    const auto under = gui::knob_arc_ends(1.3f, -2.0f);
    EXPECT_FLOAT_EQ(under.first, 1.0f);
    EXPECT_FLOAT_EQ(under.second, 0.0f);
    // The limit for showing an arc lies between 0.0039 and 0.0041. It applies to the clamped ends,
    // so a base of 1.0 with depth 0.3 has no length left and is hidden.
    EXPECT_FALSE(gui::knob_arc_shown(gui::knob_arc_ends(0.5f, 0.0039f)));
    EXPECT_TRUE(gui::knob_arc_shown(gui::knob_arc_ends(0.5f, 0.0041f)));
    EXPECT_FALSE(gui::knob_arc_shown(gui::knob_arc_ends(1.0f, 0.3f)));  // pinned at the end

    // A 100-point track: 1 point is a depth of 0.01.
    const auto bar = gui::slider_bar_ends(4.0f, 104.0f, 0.25f, 1.0f);
    // The base sits at 4 + 0.25 * 100 = 29. The far end would be at 1.25, so it stops at the
    // track's end, 104.
    EXPECT_FLOAT_EQ(bar.first, 29.0f);
    EXPECT_FLOAT_EQ(bar.second, 104.0f);
    // A depth of 0.0099 makes a bar 0.99 points long, which is hidden; 0.0102 makes 1.02 points,
    // which is shown.
    EXPECT_FALSE(gui::slider_bar_shown(gui::slider_bar_ends(4.0f, 104.0f, 0.5f, 0.0099f)));
    EXPECT_TRUE(gui::slider_bar_shown(gui::slider_bar_ends(4.0f, 104.0f, 0.5f, 0.0102f)));

    // The dial: 0 at lower left, 1 at lower right (y down).
    EXPECT_NEAR(std::cos(gui::dial_angle(0.0f)), std::cos(0.7 * M_PI), 1e-6);
    EXPECT_GT(std::sin(gui::dial_angle(0.0f)), 0.0f);
    // With y pointing down, a sine of -1 is straight up, so the value 0.5 sits at the top of the
    // dial.
    EXPECT_NEAR(std::sin(gui::dial_angle(0.5f)), -1.0f, 1e-6);
    EXPECT_GT(std::sin(gui::dial_angle(1.0f)), 0.0f);
    EXPECT_GT(std::cos(gui::dial_angle(1.0f)), 0.0f);
}

TEST(DropTargetMath, DepthDragAndTexts) {
    // Moving up is negative and raises the depth, by 0.008 a point: 100 points give 0.8. With the
    // flag set the same move gives 0.096, or 0.12 times as much.
    EXPECT_NEAR(gui::depth_change(-100.0f, false), 0.8f, 1e-6);
    EXPECT_NEAR(gui::depth_change(-100.0f, true), 0.096f, 1e-6);
    EXPECT_NEAR(gui::depth_change(50.0f, false), -0.4f, 1e-6);
    EXPECT_EQ(gui::depth_label(1, 0.5f), "LFO 1 +0.50");
    EXPECT_EQ(gui::depth_label(4, -0.25f), "ENV 2 -0.25");
    // An id outside the source table gets the dash for a name, and a depth of zero still carries a
    // plus sign.
    EXPECT_EQ(gui::depth_label(20, 0.0f), "\u2014 +0.00");

    modulation::ModMatrix m{};
    m[2] = {1, 10, 0.5f, true, 0};
    m[5] = {4, 10, -0.25f, false, 0};
    // These are slot numbers in the table, not routes; the text names the sources in this order
    // and marks the bypassed one inside its brackets.
    const std::array<std::size_t, 2> routes{2, 5};
    EXPECT_EQ(gui::routes_hover_text(m, routes),
              "Modulated by: LFO 1 (+0.50), ENV 2 (-0.25 \u00b7 bypassed) \u2014 Alt+drag for depth and sign, "
              "right-click to manage");
}

}  // namespace
