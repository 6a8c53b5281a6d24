// Toast lifetimes on a fake clock, and the Options and SAVE PRESET windows'
// close rules.
#include "gui/shell/overlays.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <imgui.h>

#include "../widgets/widget_harness.h"

namespace {

using widget_test::Harness;

// The toast holds its posting time and its text, and toast_step moves a pending request into it.
// The clock is set by hand for each frame, so the six seconds can be checked to a hundredth.
TEST(Toast, LivesSixSecondsFromItsPostingAndAsksForFramesMeanwhile) {
    Harness h;
    h.time_s = 10.0;
    gui::Toast toast;
    std::optional<std::string> request = "No free wavetable slot";
    bool shown = false;
    const auto frame_at = [&](double t) {
        h.time_s = t;
        return h.pass([&](gui::Context& c) { shown = gui::toast_step(c, toast, request, false); });
    };
    // Frames as the toast asks for them, 0.3 s apart, the last at `t`.
    const auto frames_until = [&](double t) {
        // The steps in between are needed: a gap counts for at most half a second, so one jump
        // from 10.0 to 16.0 would age the toast by 0.5 s and not by 6.
        for (double at = h.time_s + 0.3; at < t; at += 0.3) frame_at(at);
        return frame_at(t);
    };
    gui::FullOutput out = frame_at(10.0);
    ASSERT_TRUE(toast.has_value());
    EXPECT_DOUBLE_EQ(toast->first, 10.0);
    EXPECT_EQ(toast->second, "No free wavetable slot");
    EXPECT_FALSE(request.has_value()) << "the request is taken out";
    EXPECT_TRUE(shown);
    ASSERT_TRUE(out.repaint_after_s.has_value());
    // The small allowance covers rounding in the time arithmetic.
    EXPECT_LE(*out.repaint_after_s, 0.3 + 1e-9);

    // An age of exactly 6.0 s still counts as alive; the frame at 16.01 is the first one past it.
    frames_until(16.0);
    EXPECT_TRUE(toast.has_value()) << "still shown at 16.0";
    frame_at(16.01);
    EXPECT_FALSE(toast.has_value()) << "gone at the first frame after 16.0";
    EXPECT_FALSE(shown);
    out = frame_at(16.5);
    EXPECT_FALSE(out.repaint_after_s.has_value()) << "once the last 0.3 s timer has run, no more frames";

    // A newer toast restarts the six seconds.
    request = "one";
    frame_at(20.0);
    // Stops at an age of 4.9 s, so the first toast is still up when the second replaces it.
    frames_until(24.9);
    request = "two";
    frame_at(25.0);
    // At 30.5 the second toast is 5.5 s old. Counted from the first posting at 20.0 it would have
    // gone after 26.0.
    frames_until(30.5);
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(toast->second, "two");
    frames_until(31.01);
    EXPECT_FALSE(toast.has_value());
}

// Pictures seconds apart (a busy machine's software renderer, a slow start
// whose first pass took the message): each late pass counts half a second,
// so the message stays for twelve pictures, not one or none.
TEST(Toast, APassThatComesLateAgesItHalfASecondAtMost) {
    Harness h;
    gui::Toast toast;
    std::optional<std::string> request = "Factory presets updated";
    bool shown = false;
    const auto frame_at = [&](double t) {
        h.time_s = t;
        h.pass([&](gui::Context& c) { shown = gui::toast_step(c, toast, request, false); });
    };
    frame_at(2.0);
    for (int late = 1; late <= 12; ++late) {
        // The passes are 3 s apart but count 0.5 s each: after twelve the age is 12 * 0.5 = 6.0 s,
        // still shown, and the thirteenth makes it 6.5 s.
        frame_at(2.0 + 3.0 * late);
        EXPECT_TRUE(shown) << "still shown at the late pass " << late;
    }
    frame_at(2.0 + 3.0 * 13);
    EXPECT_FALSE(toast.has_value()) << "six seconds counted by the thirteenth";

    // A toast its pass has just posted is not aged by the gap before it.
    frame_at(100.0);
    frame_at(100.3);
    // Posted straight into the toast, not through `request`. The gap since the last pass is 9.7 s,
    // but the toast is no older than this pass, so its posting time has to stay at 110.0.
    toast = std::make_pair(110.0, std::string("BOUNCE complete"));
    frame_at(110.0);
    ASSERT_TRUE(toast.has_value());
    EXPECT_DOUBLE_EQ(toast->first, 110.0);
}

TEST(Toast, ABounceOrNoteShowsTheAreaWithoutForcingFrames) {
    Harness h;
    gui::Toast toast;
    std::optional<std::string> request;
    bool shown = false;
    // The last argument stands for other content in the area. It is enough to report the area as
    // shown, but with no toast to time out there is no reason to ask for another frame.
    const gui::FullOutput out = h.pass([&](gui::Context& c) { shown = gui::toast_step(c, toast, request, true); });
    EXPECT_TRUE(shown);
    EXPECT_FALSE(out.repaint_after_s.has_value());
}

// The size achieved comes before the size requested, and both have the same type, so a swap would
// compile: 2048, 4096 means that 2048 came out where 4096 was asked for.
gui::BounceOutcome outcome(gui::BounceOutcome::Kind kind, std::filesystem::path output = {}, std::uint32_t achieved = 0,
                           std::uint32_t requested = 0, std::string error = {}) {
    gui::BounceOutcome o;
    o.kind = kind;
    o.output = std::move(output);
    o.achieved_px = achieved;
    o.requested_px = requested;
    o.error = std::move(error);
    return o;
}

TEST(Toast, BounceOutcomeTexts) {
    using Kind = gui::BounceOutcome::Kind;
    struct Case {
        const char* name;
        gui::BounceOutcome outcome;
        std::optional<std::string> text;
    };
    // A running bounce has no text at all, which differs from an empty one. A finished one names
    // the file without its folder, or says "saved" when the name is empty or not valid UTF-8. The
    // sizes appear only when the one achieved differs from the one asked for.
    const Case cases[] = {
        {"running", outcome(Kind::Running), std::nullopt},
        {"done at the size asked", outcome(Kind::Finished, "/takes/t1/bounce_4096.mp4", 4096, 4096),
         "BOUNCE complete ✓  ·  bounce_4096.mp4"},
        {"the encoder refused the size", outcome(Kind::Finished, "/takes/t1/bounce.mp4", 2048, 4096),
         "BOUNCE complete ✓  ·  bounce.mp4  ·  2048²: this computer's video encoder refused 4096²"},
        {"no file name", outcome(Kind::Finished, "", 1024, 1024), "BOUNCE complete ✓  ·  saved"},
        {"a name that is not UTF-8", outcome(Kind::Finished, "/takes/\xff\xfe.mp4", 1024, 1024),
         "BOUNCE complete ✓  ·  saved"},
        {"failed", outcome(Kind::Failed, {}, 0, 0, "disk full"), "BOUNCE failed — disk full"},
        {"cancelled", outcome(Kind::Cancelled), "BOUNCE cancelled"},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::bounce_toast_text(c.outcome), c.text) << c.name;
}

TEST(OptionsWindow, MarginsOfTheWindowRectangle) {
    const gui::Rect r = gui::options_window_rect({1080.0f, 700.0f});
    // The margins are 14 % of the width and 10 % of the height: 1080 * 0.14 = 151.2 and 700 * 0.1
    // = 70.
    EXPECT_NEAR(r.min.x, 151.2f, 1e-4f);
    // The tolerance is wider than above because subtracting from 1080 brings in more float
    // rounding.
    EXPECT_NEAR(1080.0f - r.max.x, 151.2f, 1e-3f);
    EXPECT_FLOAT_EQ(r.min.y, 70.0f);
    const gui::Rect small = gui::options_window_rect({300.0f, 300.0f});
    // At 300 x 300 the same shares would give 42 and 30; a small window gets the larger margins of
    // 60 and 44 instead.
    EXPECT_FLOAT_EQ(small.min.x, 60.0f);
    EXPECT_FLOAT_EQ(small.min.y, 44.0f);
}

// The content callback ignores the open flag it is given, so only the rules of options_window_step
// itself can close the window here. The counter shows whether the content is still drawn while the
// window fades.
struct WindowsRig {
    Harness h{{1080.0f, 700.0f}};
    bool options_open = false;
    int options_drawn = 0;

    gui::FullOutput frame() {
        return h.pass([&](gui::Context& c) {
            gui::options_window_step(c, options_open, [&](gui::Context&, const gui::Rect&, float, bool&) {
                ++options_drawn;
            });
        });
    }
};

TEST(OptionsWindow, TheOpeningClickOutsideDoesNotCloseItALaterOneDoes) {
    WindowsRig rig;
    // One frame with the window closed, so that the next one is seen as the opening frame.
    rig.frame();
    // The click on a top-bar button opens it in the same frame.
    rig.h.move({20.0f, 20.0f});
    // The point (20, 20) lies outside the window, which begins at (151.2, 70). Press and opening
    // fall in the same frame, and that press must not count as a click outside.
    rig.h.button(true);
    rig.options_open = true;
    rig.frame();
    EXPECT_TRUE(rig.options_open);
    rig.h.button(false);
    rig.frame();
    EXPECT_TRUE(rig.options_open);
    // A click inside leaves it open; one outside closes it.
    rig.h.move({540.0f, 350.0f});
    rig.h.button(true);
    rig.frame();
    rig.h.button(false);
    rig.frame();
    EXPECT_TRUE(rig.options_open);
    // The same point as the opening click, now with the window already open, so this press closes
    // it.
    rig.h.move({20.0f, 20.0f});
    rig.h.button(true);
    rig.frame();
    EXPECT_FALSE(rig.options_open);
    rig.h.button(false);
    // It fades out over 0.18 s, drawn and asking for frames, then stops.
    const int drawn_before = rig.options_drawn;
    rig.frame();
    EXPECT_GT(rig.options_drawn, drawn_before);
    for (int i = 0; i < 20; ++i) rig.frame();
    // The count is taken after the fade; one more frame must neither draw the content nor ask for
    // another.
    const int drawn_faded = rig.options_drawn;
    const gui::FullOutput idle = rig.frame();
    EXPECT_EQ(rig.options_drawn, drawn_faded);
    EXPECT_FALSE(idle.repaint_after_s.has_value());
}

TEST(OptionsWindow, EscapeClosesIt) {
    WindowsRig rig;
    rig.options_open = true;
    rig.frame();
    // The second frame puts the opening behind, since Escape in the opening frame itself is
    // ignored.
    rig.frame();
    ASSERT_TRUE(rig.options_open);
    rig.h.tap(gui::Key::Escape);
    rig.frame();
    EXPECT_FALSE(rig.options_open);
}

TEST(OptionsWindow, EscapeInTheOpeningFrameIsIgnored) {
    WindowsRig rig;
    rig.frame();
    rig.options_open = true;
    // The key arrives in the frame that opens the window, so it belongs to whatever was there
    // before.
    rig.h.tap(gui::Key::Escape);
    rig.frame();
    EXPECT_TRUE(rig.options_open);
}

}  // namespace
