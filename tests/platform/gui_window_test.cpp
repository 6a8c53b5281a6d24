// The window's tick handler: pacing by the frame divider, the view-size
// poll and its trace lines (those run in a child process, because the trace
// switch is read once per process).
#include "platform/gui_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gui/context.h"
#include "support/spawned_program.h"

namespace {

// Counts the calls the window makes and notes the scale and size seen in the latest pass. Its
// public fields are the levers of the tests: each gives the window one reason to run a pass or
// changes what is drawn.
struct RecordingEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize size) override { resized.push_back(size); }
    void window_opened(gui::Context&) override { ++opened; }
    void update(gui::Context& context) override {
        ++updates;
        last_pixels_per_point = context.pixels_per_point();
        last_screen_size = context.screen_size();
        if (animating) context.request_repaint();
        // The exchange empties the field while reading it, so the delayed repaint is asked for in
        // one pass only; asking again in each pass would keep the window from going idle.
        if (ask_after_s) context.request_repaint_after(*std::exchange(ask_after_s, std::nullopt));
        ImGui::GetWindowDrawList()->AddRectFilled({0, 0}, {mark, mark}, 0xff00ffff);
        // Catching up here makes needs_pass() false again, so one change of `moving` calls for one
        // pass and not for an endless run.
        shown = moving;
    }
    bool needs_pass() override { return moving != shown; }
    void window_closed() override { ++closed; }

    std::vector<framework::WindowSize> resized;
    int opened = 0;
    int closed = 0;
    int updates = 0;
    float last_pixels_per_point = 0.0f;
    ImVec2 last_screen_size{};
    bool animating = false;               // asks for the next pass on every pass
    std::optional<double> ask_after_s;    // asked once, on the next pass
    float mark = 10.0f;                   // the size of the square drawn
    int moving = 0;                       // a live value the editor shows
    int shown = 0;
};

// Stands in for the native view: it answers with whatever `current` holds and records what the
// window asks of it.
struct FakeView final : platform::NativeView {
    std::optional<Measure> measure(bool use_superview) override {
        superview_asks.push_back(use_superview);
        return current;
    }
    void request_resize(double w, double h) override { resize_requests.push_back({w, h}); }

    // Empty means the view has nothing to measure, and the window then keeps its size.
    std::optional<Measure> current;
    std::vector<bool> superview_asks;
    struct Request {
        double w;
        double h;
    };
    std::vector<Request> resize_requests;
};

// Sets the process-wide divider for one test and puts it back.
struct DividerScope {
    explicit DividerScope(std::uint32_t divider) : saved(window::FRAME_DIVIDER.load()) {
        window::FRAME_DIVIDER.store(divider);
    }
    // Runs also when a failed ASSERT leaves the test early, so the divider does not carry over
    // into later tests.
    ~DividerScope() { window::FRAME_DIVIDER.store(saved); }
    std::uint32_t saved;
};

// A divider of 0 behaves like 1. With 2, passes fall on the even ticks 2, 4 and 6, so six ticks
// give three updates, while tick_count() still counts all six.
TEST(FrameDivider, WindowSkipsPassesOnTicksTheDividerLeavesOut) {
    for (const std::uint32_t divider : {0u, 1u, 2u}) {
        DividerScope scope(divider);
        RecordingEditor editor;
        // Gives every tick a reason for a pass, so the divider alone decides which ones are left
        // out.
        editor.animating = true;
        platform::GuiWindow window(editor, nullptr, std::nullopt, 200, 100, 1.0f);
        std::vector<bool> ran;
        for (int tick = 0; tick < 6; ++tick) ran.push_back(window.on_frame({}).has_value());
        const std::vector<bool> expected = divider == 2 ? std::vector<bool>{false, true, false, true, false, true}
                                                        : std::vector<bool>(6, true);
        EXPECT_EQ(ran, expected) << "divider " << divider;
        EXPECT_EQ(editor.updates, divider == 2 ? 3 : 6) << "divider " << divider;
        EXPECT_EQ(window.tick_count(), 6u) << "divider " << divider;
    }
}

// The tick count runs on when the divider changes: tick 2 is even and still runs, tick 3 is left
// out. A count that restarted with the change would skip tick 2 instead.
TEST(FrameDivider, ChangeTakesEffectOnTheNextTick) {
    DividerScope scope(1);
    RecordingEditor editor;
    editor.animating = true;
    platform::GuiWindow window(editor, nullptr, std::nullopt, 200, 100, 1.0f);
    EXPECT_TRUE(window.on_frame({}).has_value());  // tick 1
    window::FRAME_DIVIDER.store(2);
    EXPECT_TRUE(window.on_frame({}).has_value());   // tick 2
    EXPECT_FALSE(window.on_frame({}).has_value());  // tick 3
}

// Ticks of an idle window run no pass; each reason for one runs exactly
// the passes it calls for. Input brings a second pass (the toolkit settles
// what the input changed), then the window is idle again.
TEST(Pacing, PassesRunOnlyWhenSomethingIsDue) {
    DividerScope scope(1);
    RecordingEditor editor;
    FakeView view;
    // Matches the window's own size and scale, so the poll finds no change and adds no pass of its
    // own.
    view.current = platform::NativeView::Measure{300.0, 200.0, 1.0};
    platform::GuiWindow window(editor, &view, std::nullopt, 300, 200, 1.0f);
    // Time is fed in by hand through time_s, so the delayed repaint below does not depend on how
    // fast the test runs.
    double now = 0.0;
    // Passes run over `ticks` display ticks 1/60 s apart, with `input` on the first.
    const auto ticks = [&](int count, gui::RawInput input = {}) {
        const std::uint64_t before = window.pass_count();
        for (int i = 0; i < count; ++i) {
            now += 1.0 / 60.0;
            // Held modifiers and a drag stay; events come once.
            gui::RawInput quiet;
            quiet.modifiers = input.modifiers;
            quiet.hovered_files = input.hovered_files;
            // Only the first tick carries the events. Sending them on every tick would count as
            // new input each time and hide whether the window goes idle.
            gui::RawInput given = i == 0 ? input : quiet;
            given.time_s = now;
            window.on_frame(std::move(given));
        }
        return window.pass_count() - before;
    };
    gui::RawInput pointer;
    gui::InputEvent move;
    move.type = gui::InputEvent::Type::PointerMoved;
    move.pos = {40.0f, 30.0f};
    pointer.events.push_back(move);
    gui::RawInput hover;
    hover.hovered_files = {"/tmp/a.wav"};
    gui::RawInput shift;
    shift.modifiers.shift = true;

    EXPECT_EQ(ticks(60), 1u) << "the first tick draws, then nothing";
    EXPECT_EQ(ticks(60), 0u) << "an idle second";
    EXPECT_EQ(ticks(60, pointer), 2u) << "a pointer move";
    // One pass and not two: a change in the dragged files or the held modifiers calls for a single
    // pass, unlike the pointer event above, which brings a settling pass as well.
    EXPECT_EQ(ticks(60, hover), 1u) << "a drag comes over the window";
    EXPECT_EQ(ticks(60, hover), 0u) << "the same drag stays";
    // Called without input, so the file list is empty again, and that change is itself a reason
    // for a pass.
    EXPECT_EQ(ticks(60), 1u) << "the drag left";
    EXPECT_EQ(ticks(60, shift), 1u) << "a modifier went down";

    editor.ask_after_s = 0.5;
    // The pass run here picks up ask_after_s, so the half second counts from this tick. The input
    // also lets go of shift, which shares the same pass.
    EXPECT_EQ(ticks(1, pointer), 1u);
    EXPECT_EQ(ticks(20), 1u) << "the pass that settles the input";
    EXPECT_EQ(ticks(8), 0u) << "0.48 s: the asked frame is not due yet";
    // These four ticks end 20 + 8 + 4 = 32 ticks after the asking pass, or 32/60 = 0.53 s, so the
    // request falls due among them.
    EXPECT_EQ(ticks(4), 1u) << "0.5 s: it runs once";
    EXPECT_EQ(ticks(60), 0u);

    editor.animating = true;
    EXPECT_EQ(ticks(1, pointer), 1u);
    EXPECT_EQ(ticks(30), 30u) << "a frame that asks for the next one on every pass";
    editor.animating = false;
    // The flag is already off, but the last animated pass had asked for one more. That pass does
    // not ask again, and the other 29 ticks stay idle.
    EXPECT_EQ(ticks(30), 1u) << "the last pass asked for this one";

    ++editor.moving;
    EXPECT_EQ(ticks(30), 1u) << "a value the editor shows moved";
    view.current = platform::NativeView::Measure{320.0, 200.0, 1.0};
    EXPECT_EQ(ticks(30), 1u) << "the view changed size";
    // Seven runs of 60 ticks plus the shorter ones make 634. Ticks are counted whether or not they
    // run a pass; only 43 of these did.
    EXPECT_EQ(window.tick_count(), 60u * 7 + 1 + 20 + 8 + 4 + 60 + 1 + 30 + 30 + 30 + 30);
}

// A pass drew something new when its drawing differs from the last one's:
// the first pass, a change of what is drawn, a new size; the same drawing
// again is nothing new and is not painted.
TEST(Pacing, DrewNewOnlyWhenTheDrawingChanged) {
    RecordingEditor editor;
    FakeView view;
    view.current = platform::NativeView::Measure{300.0, 200.0, 1.0};
    platform::GuiWindow window(editor, &view, std::nullopt, 300, 200, 1.0f);
    const auto pass = [&] {
        // EveryTick runs the pass even when nothing is due. At the normal pace the repeated ticks
        // would be skipped as idle, and there would be no second drawing to compare.
        EXPECT_TRUE(window.on_frame({}, platform::GuiWindow::Pace::EveryTick).has_value());
        return window.drew_new();
    };
    EXPECT_TRUE(pass()) << "the first pass";
    EXPECT_FALSE(pass()) << "the same square";
    editor.mark = 20.0f;
    EXPECT_TRUE(pass()) << "a bigger square";
    EXPECT_FALSE(pass());
    view.current = platform::NativeView::Measure{300.0, 260.0, 1.0};
    EXPECT_TRUE(pass()) << "a taller window";
    EXPECT_FALSE(pass());
}

TEST(ViewSizePoll, ResizesWindowAndGuiWhenTheViewChanged) {
    RecordingEditor editor;
    FakeView view;
    // The fractions tell the roundings apart: 800.4 × 2 = 1600.8 gives 1601 pixels and 600.6 × 2 =
    // 1201.2 gives 1201, while the editor is told the size in points, rounded to 800 × 601.
    view.current = platform::NativeView::Measure{800.4, 600.6, 2.0};
    platform::GuiWindow window(editor, &view, std::nullopt, 1180, 760, 1.0f);

    ASSERT_TRUE(window.on_frame({}).has_value());
    EXPECT_EQ(window.physical_width(), 1601u);
    EXPECT_EQ(window.physical_height(), 1201u);
    EXPECT_EQ(window.pixels_per_point(), 2.0f);
    // The view gets its own size back unrounded, not one worked back from pixels, which would be
    // 800.5 and not 800.4.
    ASSERT_EQ(view.resize_requests.size(), 1u);
    EXPECT_EQ(view.resize_requests[0].w, 800.4);
    EXPECT_EQ(view.resize_requests[0].h, 600.6);
    ASSERT_EQ(editor.resized.size(), 1u);
    EXPECT_EQ(editor.resized[0], (framework::WindowSize{800, 601}));
    // The pass already ran at the new size: 1601 / 2 by 1201 / 2 points.
    EXPECT_EQ(editor.last_pixels_per_point, 2.0f);
    EXPECT_FLOAT_EQ(editor.last_screen_size.x, 800.5f);
    EXPECT_FLOAT_EQ(editor.last_screen_size.y, 600.5f);

    // The same size again changes nothing.
    window.on_frame({});
    EXPECT_EQ(view.resize_requests.size(), 1u);
    EXPECT_EQ(editor.resized.size(), 1u);
    // One entry per tick: the view is measured on both ticks, even though the second finds nothing
    // changed.
    EXPECT_EQ(view.superview_asks, (std::vector<bool>{false, false})) << "TSL2_STANDALONE is unset in this process";
}

TEST(ViewSizePoll, ScaleOverrideReplacesTheBackingScaleOfTheGui) {
    RecordingEditor editor;
    FakeView view;
    view.current = platform::NativeView::Measure{400.0, 300.0, 2.0};
    // The third argument is the override. 400 × 2 = 800 pixels shows that the view's scale sets
    // the pixel size; the override would have given 600.
    platform::GuiWindow window(editor, &view, 1.5, 100, 100, 1.5f);
    window.on_frame({});
    // The pixel size follows the view's scale; the GUI scale stays the override.
    EXPECT_EQ(window.physical_width(), 800u);
    EXPECT_EQ(window.physical_height(), 600u);
    EXPECT_EQ(window.pixels_per_point(), 1.5f);
}

// Both ways of having no measurement end the same: the window keeps the size it was built with,
// tells neither view nor editor of a resize, and still runs its pass.
TEST(ViewSizePoll, IsSkippedWithoutAWindowOrView) {
    struct Case {
        const char* name;
        bool has_view;
    };
    for (const Case c : {Case{"view without a window", true}, Case{"headless, no view", false}}) {
        RecordingEditor editor;
        FakeView view;  // measures nothing
        platform::GuiWindow window(editor, c.has_view ? &view : nullptr, std::nullopt, 300, 200, 1.0f);
        EXPECT_TRUE(window.on_frame({}).has_value()) << c.name;
        EXPECT_EQ(window.physical_width(), 300u) << c.name;
        EXPECT_EQ(window.physical_height(), 200u) << c.name;
        EXPECT_TRUE(view.resize_requests.empty()) << c.name;
        EXPECT_TRUE(editor.resized.empty()) << c.name;
        EXPECT_EQ(editor.updates, 1) << c.name;
    }
}

TEST(ViewSizePoll, ZeroOrNegativeViewGivesOnePixel) {
    RecordingEditor editor;
    FakeView view;
    // 0 × 2 and −20 × 2 are both below one pixel, and each side is raised to 1 on its own, so the
    // window never gets an empty or negative size here.
    view.current = platform::NativeView::Measure{0.0, -20.0, 2.0};
    platform::GuiWindow window(editor, &view, std::nullopt, 300, 200, 1.0f);
    window.on_frame({});
    EXPECT_EQ(window.physical_width(), 1u);
    EXPECT_EQ(window.physical_height(), 1u);
}

TEST(ViewSizePoll, RunsAlsoOnTicksWithoutAPass) {
    // With a divider of 2 the first tick is left out, yet the new size is already taken over and
    // requested from the view. The poll therefore comes before the decision about the pass.
    DividerScope scope(2);
    RecordingEditor editor;
    FakeView view;
    view.current = platform::NativeView::Measure{320.0, 240.0, 1.0};
    platform::GuiWindow window(editor, &view, std::nullopt, 100, 100, 1.0f);
    EXPECT_FALSE(window.on_frame({}).has_value());
    EXPECT_EQ(window.physical_width(), 320u);
    EXPECT_EQ(view.resize_requests.size(), 1u);
    EXPECT_EQ(editor.updates, 0);
}

TEST(WindowLifecycle, OpensAndClosesTheEditorOnce) {
    RecordingEditor editor;
    {
        // Construction alone opens the editor, before any tick; the end of the block destroys the
        // window and closes it.
        platform::GuiWindow window(editor, nullptr, std::nullopt, 100, 100, 1.0f);
        EXPECT_EQ(editor.opened, 1);
        EXPECT_EQ(editor.closed, 0);
    }
    EXPECT_EQ(editor.opened, 1);
    EXPECT_EQ(editor.closed, 1);
}

// The child process of the trace tests: one scenario per run, chosen by
// TSL2_TRACE_SCENARIO; the parent reads its standard error.
TEST(ResizeTraceChild, DISABLED_Scenario) {
    const char* scenario_env = std::getenv("TSL2_TRACE_SCENARIO");
    // The DISABLED_ prefix keeps this test out of normal runs. Started by hand without the
    // variable, it fails here.
    ASSERT_NE(scenario_env, nullptr);
    const std::string scenario = scenario_env;
    RecordingEditor editor;
    FakeView view;
    view.current = platform::NativeView::Measure{800.4, 600.6, 2.0};
    platform::GuiWindow window(editor, &view, std::nullopt, 100, 100, 1.0f);

    // The first poll reads the switch while it is unset. The 61 polls after it contain a size
    // change and reach the count at which bounds are traced again, so a switch read later would
    // produce lines.
    if (scenario == "late") {
        window.poll_view_size();
        setenv("TSL2_DEBUG_RESIZE", "1", 1);
        view.current = platform::NativeView::Measure{640.0, 480.0, 1.5};
        for (int poll = 0; poll < 61; ++poll) window.poll_view_size();
        return;
    }
    if (scenario == "superview") {
        window.poll_view_size();
        // A mismatch makes the child exit with a non-zero code, which is how the parent learns of
        // it.
        EXPECT_EQ(view.superview_asks, std::vector<bool>{true});
        return;
    }
    // 121 polls: the view changes on polls 1 and 51.
    for (int poll = 1; poll <= 121; ++poll) {
        if (poll == 51) view.current = platform::NativeView::Measure{640.0, 480.0, 1.5};
        window.poll_view_size();
    }
}

// The exit code starts at −1, so a child that never started cannot pass for a successful one.
struct TraceRun {
    int exit_code = -1;
    std::vector<std::string> lines;  // the "[resize-poll]" lines only
};

TraceRun run_trace_child(const std::string& scenario, const std::vector<std::string>& env) {
    std::vector<std::string> extra = {"TSL2_TRACE_SCENARIO=" + scenario};
    extra.insert(extra.end(), env.begin(), env.end());
    // Starts this same test program again, since /proc/self/exe on Linux names the running
    // executable, and the filter picks the one scenario test.
    support::SpawnedProgram child("/proc/self/exe",
                                  {"--gtest_filter=ResizeTraceChild.DISABLED_Scenario",
                                   "--gtest_also_run_disabled_tests"},
                                  extra);
    TraceRun run;
    if (!child.started()) return run;
    // A child that gives no exit code within 60 seconds counts as failed with −1, so it cannot
    // hang the parent.
    run.exit_code = child.wait_exit(std::chrono::seconds(60)).value_or(-1);
    std::istringstream text(child.err());
    for (std::string line; std::getline(text, line);)
        if (line.starts_with("[resize-poll]")) run.lines.push_back(line);
    return run;
}

TEST(ResizeTrace, BoundsOnFirstPollAndEverySixtiethChangeOnEveryChange) {
    const TraceRun run = run_trace_child("trace", {"TSL2_DEBUG_RESIZE=1"});
    ASSERT_EQ(run.exit_code, 0);
    // Within a poll the bounds line comes first and still shows the old known size, here 100x100.
    // Poll 51 gives only a CHANGE line, as bounds appear on polls 1, 61 and 121; its pixels are
    // 640 × 1.5 = 960 and 480 × 1.5 = 720.
    const std::vector<std::string> expected = {
        "[resize-poll] bounds 800x601 scale 2 phys 1601x1201 known 100x100",      // poll 1
        "[resize-poll] CHANGE 100x100 -> 1601x1201 (logical 800x601)",            // poll 1
        "[resize-poll] CHANGE 1601x1201 -> 960x720 (logical 640x480)",            // poll 51
        "[resize-poll] bounds 640x480 scale 1.5 phys 960x720 known 960x720",      // poll 61
        "[resize-poll] bounds 640x480 scale 1.5 phys 960x720 known 960x720",      // poll 121
    };
    EXPECT_EQ(run.lines, expected);
}

TEST(ResizeTrace, SwitchIsReadOnceAtTheFirstPoll) {
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<std::string> env;
    };
    // A value that is not valid UTF-8 counts as unset, so the second case must stay as silent as
    // the third.
    const Case cases[] = {
        {"set after the first poll", "late", {}},
        {"set to invalid UTF-8", "trace", {"TSL2_DEBUG_RESIZE=\xff\xfe"}},
        {"unset", "trace", {}},
    };
    // The parent's own environment must not leak the switch into the child.
    ASSERT_EQ(std::getenv("TSL2_DEBUG_RESIZE"), nullptr);
    for (const Case& c : cases) {
        const TraceRun run = run_trace_child(c.scenario, c.env);
        // Checked along with the output, because a child that failed to run would leave no lines
        // either.
        EXPECT_EQ(run.exit_code, 0) << c.name;
        EXPECT_TRUE(run.lines.empty()) << c.name << ": " << (run.lines.empty() ? "" : run.lines[0]);
    }
}

TEST(ResizeTrace, StandaloneSwitchMeasuresTheEnclosingView) {
    // The check itself is made in the child, where the switch is set; here only its exit code
    // counts.
    const TraceRun run = run_trace_child("superview", {"TSL2_STANDALONE=1"});
    EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
