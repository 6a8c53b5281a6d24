// Right-to-left and centred rows.
#include "gui/layout.h"

#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "gui/context.h"

namespace {

using gui::Rect;

// Checks where two row helpers place items of given widths inside a fixed area. The right-to-left
// row needs no memory: each call moves a cursor leftwards. The centred row needs its total width
// before placing its first item, so it works from the width of the previous pass, and the test
// must keep one context and one id across passes to see it settle.
void expect_span(const Rect& r, float left, float right, const char* name) {
    EXPECT_FLOAT_EQ(r.left(), left) << name;
    EXPECT_FLOAT_EQ(r.right(), right) << name;
}

TEST(Layout, RightToLeftRowStartsAtTheRightEdge) {
    const Rect area{{10.0f, 5.0f}, {210.0f, 25.0f}};
    gui::RightToLeftRow row(area, 6.0f);
    const Rect first = row.next(50.0f);
    const Rect second = row.next(30.0f);
    const Rect third = row.next(-4.0f);  // a negative width counts as none
    expect_span(first, 160.0f, 210.0f, "first");
    expect_span(second, 124.0f, 154.0f, "second");
    expect_span(third, 118.0f, 118.0f, "third");
    EXPECT_FLOAT_EQ(first.top(), 5.0f);
    EXPECT_FLOAT_EQ(first.bottom(), 25.0f);
    // The gap is charged even after the empty third item: 118 - 6 = 112, less the area's left edge
    // at 10, leaves 102.
    EXPECT_FLOAT_EQ(row.remaining_width(), 102.0f);
}

// The row's width is learned in one pass and used in the next.
TEST(Layout, CentredRowSettlesAfterOnePassAndAsksForIt) {
    gui::Context ctx;
    const Rect area{{0.0f, 0.0f}, {300.0f, 20.0f}};
    const ImGuiID id = gui::make_id("preset_actions");
    std::vector<float> widths = {40.0f, 60.0f};
    std::vector<Rect> placed;
    double time_s = 1.0;
    // Each run is one pass, a second later than the last. It clears the old rectangles, reads the
    // current widths by reference and returns the delay until the requested repaint, if there is
    // one.
    const auto run = [&] {
        gui::RawInput input;
        input.time_s = time_s;
        input.screen_size_points = {300.0f, 200.0f};
        time_s += 1.0;
        placed.clear();
        return ctx
            .run(input,
                 [&](gui::Context& c) {
                     gui::CenteredRow row(c, id, area, 10.0f);
                     for (float w : widths) placed.push_back(row.next(w));
                 })
            .repaint_after_s;
    };
    // Let the fonts settle so the repaint only reflects the row.
    for (int i = 0; i < 3; ++i) {
        gui::RawInput input;
        input.time_s = time_s;
        time_s += 1.0;
        (void)ctx.run(input, [](gui::Context&) {});
    }

    // The first pass knows no width, so it starts at 150 and the second item lands at 150 + 40 +
    // 10 = 200. When an item grows to 100, that pass still uses the old 110 and starts at 95; the
    // next uses 150 and starts at 150 - 75 = 75.
    struct Step {
        const char* name;
        std::vector<float> widths;
        float first_left;
        float second_left;
        bool asks_again;
    };
    // 40 + 10 + 60 = 110 wide, centred on 150: from 95.
    const Step steps[] = {
        {"first pass starts at the centre", {40.0f, 60.0f}, 150.0f, 200.0f, true},
        {"second pass is centred", {40.0f, 60.0f}, 95.0f, 145.0f, false},
        {"still centred, no more passes", {40.0f, 60.0f}, 95.0f, 145.0f, false},
        {"a wider item is off once", {40.0f, 100.0f}, 95.0f, 145.0f, true},
        {"then centred again", {40.0f, 100.0f}, 75.0f, 125.0f, false},
    };
    for (const Step& s : steps) {
        widths = s.widths;
        const std::optional<double> repaint = run();
        ASSERT_EQ(placed.size(), 2u) << s.name;
        expect_span(placed[0], s.first_left, s.first_left + s.widths[0], s.name);
        expect_span(placed[1], s.second_left, s.second_left + s.widths[1], s.name);
        // Only a delay of exactly zero counts as asking for another pass; no request, or a later
        // one, does not.
        EXPECT_EQ(repaint == std::optional<double>(0.0), s.asks_again) << s.name;
    }
}

}  // namespace
