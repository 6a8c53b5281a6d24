// The bounce toast drawn headless: its faces, what retires a bounce, and its
// buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "framework/editor.h"
#include "gui/shell/overlays.h"
#include "gui/state/editor_home.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"

namespace {

namespace fs = std::filesystem;
using Kind = bounce::BounceState::Kind;

// Draws just the toast, under the plug-in's style, so nothing else in the window can take the
// clicks. The GuiState is a plain public member: tests plant a job, a take or a toast request in
// it between ticks, and update hands the same object to the toast.
struct ToastEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        gui::bounce_toast(context, state);
    }
    void window_closed() override {}
    gui::GuiState state;
};

// Joins the editor to a headless host with its own clock, so six seconds of toast life pass
// without waiting. The host is created on the editor and declared after it, so it is destroyed
// first; keep that order.
struct ToastRig {
    gui_test::EditorHome home;
    ToastEditor editor;
    std::unique_ptr<platform::HeadlessHost> host;
    double now = 0.0;

    ToastRig() {
        auto made = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, 1.0f});
        // An ASSERT would not compile here, since it returns from the function and a constructor
        // cannot return a value.
        EXPECT_TRUE(made) << made.error();
        host = std::move(*made);
        tick(2);
    }
    gui::GuiState& state() { return editor.state; }
    // The clock moves before the frame runs, so the frame already sees the new time. A test skips
    // ahead with a larger step: 21 frames of 0.3 s make 6.3 s.
    void tick(int n, double step = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) {
            host->advance_clock(step);
            now += step;
            host->tick();
        }
    }
    // Move, press and release are separated by frames, so the button is already hovered when the
    // press arrives and the two edges never fall into one pass. The modifiers go with both edges.
    void click(float x, float y, gui::Modifiers modifiers = {}) {
        host->pointer_move(x, y);
        tick(2);
        host->pointer_button(x, y, gui::PointerButton::Primary, true, modifiers);
        tick(2);
        host->pointer_button(x, y, gui::PointerButton::Primary, false, modifiers);
        tick(2);
    }
    // The ASSERT in here returns from save alone; the calling test records the failure and carries
    // on.
    void save(const std::string& name) {
        const fs::path folder = TSL2_ARTEFACT_DIR;
        fs::create_directories(folder);
        const auto saved = host->save_png((folder / name).string());
        ASSERT_TRUE(saved) << saved.error();
    }
    // A job the test plays the bounce thread of.
    std::shared_ptr<bounce::BounceShared> fake_job(std::uint32_t size) {
        // The state and the caller share ownership of the same BounceShared. The returned handle
        // therefore stays valid after the toast has dropped the job from the state.
        bounce::BounceJob job{std::make_shared<bounce::BounceShared>(size), size};
        state().bounce = job;
        return job.shared;
    }
    std::string toast_text() { return state().toast ? state().toast->second : std::string(); }
};

TEST(BounceToast, AFinishedBounceBecomesItsNoticeAndTheJobGoes) {
    // The job always asks for 2048; actual is the size the bounce ended up with. Equal sizes give
    // the short notice, while 1024 against 2048 adds the sentence about the refused size.
    struct Case {
        const char* name;
        bounce::BounceState outcome;
        std::uint32_t actual;
        std::string text;
    } cases[] = {
        {"done", {Kind::Done, "/s/tesselune_5_2048.mp4", {}}, 2048, "BOUNCE complete ✓  ·  tesselune_5_2048.mp4"},
        {"fell back", {Kind::Done, "/s/tesselune_5_1024.mp4", {}}, 1024,
         "BOUNCE complete ✓  ·  tesselune_5_1024.mp4  ·  1024²: this computer's video encoder refused 2048²"},
        {"failed", {Kind::Failed, {}, "render failed mid-bounce"}, 2048, "BOUNCE failed — render failed mid-bounce"},
        {"cancelled", {Kind::Cancelled, {}, {}}, 2048, "BOUNCE cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToastRig rig;
        auto job = rig.fake_job(2048);
        rig.tick(3);
        EXPECT_TRUE(rig.state().bounce) << "running: kept";
        ASSERT_TRUE(rig.host->repaint_after_s());
        // A running bounce must ask for another frame within 0.2 s, or its progress would stand
        // still when no input arrives. The 1e-9 only absorbs floating-point rounding.
        EXPECT_LE(*rig.host->repaint_after_s(), 0.2 + 1e-9);
        // The size goes in before the outcome, with no tick between them, so the frame that first
        // sees the end of the job also reads the right size.
        job->actual_size = c.actual;
        job->set_state(c.outcome);
        rig.tick(1);
        EXPECT_FALSE(rig.state().bounce);
        EXPECT_EQ(rig.toast_text(), c.text);
        // 21 frames of 0.3 s are 6.3 s, just past the notice's life.
        rig.tick(21, 0.3);  // frames as the toast asks for them
        EXPECT_FALSE(rig.state().toast) << "gone after 6 s";
    }
}

// The notice's time runs from the moment it is stored, not from the moment it could be seen. The
// job stays running for the whole 6.3 s, so the text expires unseen and cannot pop up after the
// bounce ends.
TEST(BounceToast, ANoticeLeftDuringABounceIsNeverShownIfTheBounceOutlastsIt) {
    ToastRig rig;
    auto job = rig.fake_job(1024);
    rig.state().toast_request = "No free wavetable slot";
    rig.tick(1);
    EXPECT_EQ(rig.toast_text(), "No free wavetable slot") << "stored, under the progress face";
    rig.tick(21, 0.3);
    EXPECT_FALSE(rig.state().toast) << "expired on its own schedule";
    job->set_state({Kind::Cancelled, {}, {}});
    rig.tick(1);
    EXPECT_EQ(rig.toast_text(), "BOUNCE cancelled");
}

// Where the faces put their buttons on the 1180-point window.
constexpr float CANCEL_X = 655.0f, TOAST_Y = 59.0f;
// The positions are in points at scale 1. They follow from the toast's layout, so a change of its
// texts, font or padding can move the buttons and make the clicks below miss.
constexpr float PROMPT_BOUNCE_X = 685.0f, PROMPT_LATER_X = 734.0f;

TEST(BounceToast, ProgressFaceCancelsWithItsCross) {
    ToastRig rig;
    auto job = rig.fake_job(1024);
    job->progress = 427;
    job->eta_secs = 75;
    rig.tick(2);
    rig.save("bounce_toast_progress.png");
    rig.click(CANCEL_X, TOAST_Y);
    // The click raises a flag and nothing more. The job stays until its own side reports
    // Cancelled, which the test does next.
    EXPECT_TRUE(job->cancel.load()) << "the ✕ asks the bounce to stop";
    job->set_state({Kind::Cancelled, {}, {}});
    rig.tick(1);
    EXPECT_EQ(rig.toast_text(), "BOUNCE cancelled");
}

TEST(BounceToast, PromptLaterLeavesTheTakeForTheExportPage) {
    ToastRig rig;
    rig.state().prefs.video_size = 2048;
    rig.state().last_take = std::make_pair(fs::path("/nowhere/tesselune_7.take"), 12.4);
    rig.tick(2);
    rig.save("bounce_toast_prompt.png");
    rig.click(PROMPT_LATER_X, TOAST_Y);
    // Answering the prompt clears last_take, which is what keeps it from coming back once the
    // notice has gone.
    EXPECT_FALSE(rig.state().last_take);
    EXPECT_FALSE(rig.state().bounce);
    EXPECT_EQ(rig.toast_text(), "The take waits in OPTIONS → EXPORT · Takes");
    rig.tick(21, 0.3);
    EXPECT_FALSE(rig.state().toast);
    EXPECT_FALSE(rig.state().last_take) << "the prompt does not come back";
}

TEST(BounceToast, PromptBounceStartsTheTakeAtTheSizeChosenNow) {
    for (const bool alt : {false, true}) {
        SCOPED_TRACE(alt ? "Alt-click" : "click");
        ToastRig rig;
        rig.state().prefs.video_size = 1024;
        const fs::path take = rig.home.path / "missing.take";
        rig.state().last_take = std::make_pair(take, 3.0);
        // The prompt is drawn with 1024 first, so a size remembered from that moment would show up
        // as a wrong job size below.
        rig.tick(2);
        // The size changed before the answer: the bounce takes the new one.
        rig.state().prefs.video_size = 2048;
        rig.tick(2);
        rig.click(PROMPT_BOUNCE_X, TOAST_Y, {.alt = alt});
        // A real worker runs here and may fail before the click's last ticks are done. By then the
        // job can already have turned into its notice, so either one proves that the bounce
        // started.
        ASSERT_TRUE(rig.state().bounce || rig.state().toast);
        EXPECT_FALSE(rig.state().last_take);
        if (rig.state().bounce) {
            EXPECT_EQ(rig.state().bounce->size, 2048u);
        }
        // The take has no files: the bounce fails and says why.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The worker runs in real time, while the rig's clock moves 1/60 s per turn, hence the
        // short sleep. The loop ends with the frame that retires the job, so the notice is still
        // fresh when it is compared. After 30 s it gives up and the text check fails instead of
        // hanging.
        while (rig.state().bounce && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            rig.tick(1);
        }
        EXPECT_EQ(rig.toast_text(), "BOUNCE failed — No such file or directory");
    }
}

}  // namespace
