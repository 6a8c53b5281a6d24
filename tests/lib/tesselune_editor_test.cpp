// The plug-in's editor across windows: one editor state per instance that
// survives closing and reopening, with its textures loaded anew into each
// window's context, and the instance's open flag following the window. An
// open editor nobody touches runs no passes. A file dialog ends with the
// window or the instance.
#include "lib/tesselune_editor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "../gui/state/editor_home.h"
#include "gui/presets/preset_actions.h"
#include "gui/state/gui_state.h"
#include "renderer/gpu_renderer.h"
#include "lib/tesselune_plugin.h"
#include "platform/headless_host.h"
#include "support/env_guard.h"
#include "support/spawned_program.h"

namespace {

// Ticks until `passes` GUI passes ran (the half-rate preference may skip ticks).
void run_passes(platform::HeadlessHost& host, int passes) {
    for (int ran = 0, ticks = 0; ran < passes && ticks < passes * 4; ++ticks) {
        host.advance_clock(1.0 / 60.0);
        if (host.tick()) ++ran;
    }
}

TEST(TesseluneEditor, StateSurvivesClosingAndReopeningTheWindow) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    auto& tesselune_editor = static_cast<lib::TesseluneEditor&>(*editor);
    gui::GuiState* const state = &tesselune_editor.state();
    const renderer::LiveRenderer* const live_renderer = tesselune_editor.shared().renderer.get();
    const auto& window_state = *plugin.param_set->editor_state;
    EXPECT_FALSE(window_state.is_open()) << "before any window";

    {
        auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
        ASSERT_TRUE(host) << host.error();
        EXPECT_TRUE(window_state.is_open()) << "first window";
        run_passes(**host, 3);
        EXPECT_EQ(state->passes_drawn, 3u);
        EXPECT_EQ(state->tex_screws.size(), 4u) << "first window";
        EXPECT_TRUE(state->tex_brushed_metal) << "first window";
    }
    EXPECT_FALSE(window_state.is_open()) << "after closing";
    // The closed window's textures went with its context.
    EXPECT_TRUE(state->tex_screws.empty());
    EXPECT_FALSE(state->tex_brushed_metal);

    auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE(window_state.is_open()) << "second window";
    run_passes(**host, 1);
    EXPECT_EQ(&tesselune_editor.state(), state) << "the same editor state";
    EXPECT_EQ(state->passes_drawn, 4u) << "the count goes on across windows";
    EXPECT_EQ(state->tex_screws.size(), 4u) << "second window";
    EXPECT_TRUE(state->tex_brushed_metal) << "second window";
    // One live renderer for the instance, kept across its windows; the view
    // panel's first pass started its thread.
    ASSERT_NE(tesselune_editor.shared().renderer, nullptr);
    EXPECT_EQ(tesselune_editor.shared().renderer.get(), live_renderer);
    EXPECT_TRUE(tesselune_editor.shared().renderer->started());
    // The new window's renderer holds every texture its context made.
    EXPECT_EQ((*host)->renderer().texture_count(), (*host)->context().textures().live_count());
}

// An open editor nobody touches settles: its passes stop, nothing more is
// painted and it asks for no frame. Input wakes it; a toast, which asks for
// a frame every 0.3 s while it shows, gets its passes at that pace; gone
// again, the editor settles again.
TEST(TesseluneEditor, IdleWindowStopsPassingAndInputOrAnAskedFrameWakesIt) {
    gui_test::EditorHome home;
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    gui::GuiState& state = static_cast<lib::TesseluneEditor&>(*editor).state();
    // No guided tour, notice or update check: a second start of the program.
    state.prefs.first_run_done = true;
    state.prefs.update_notice_shown = true;
    state.prefs.update_check = false;
    auto created = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(created) << created.error();
    platform::HeadlessHost& host = **created;
    // Display ticks 1/60 s apart over `seconds` of the clock; the passes run.
    const auto run = [&](double seconds) {
        const std::uint64_t before = host.pass_count();
        for (int tick = 0; tick < static_cast<int>(seconds * 60.0); ++tick) {
            host.advance_clock(1.0 / 60.0);
            host.display_tick();
        }
        return host.pass_count() - before;
    };

    // Starting: fonts baked, images loaded, and the view panel's first
    // pictures, which it draws for 3 s after the field's inputs change.
    EXPECT_LT(run(4.0), 240u) << "starting";
    std::uint64_t painted = host.painted_count();
    EXPECT_EQ(run(3.0), 0u) << "settled";
    EXPECT_EQ(host.painted_count(), painted);
    EXPECT_FALSE(host.repaint_after_s().has_value());

    host.pointer_move(600.0f, 400.0f);
    const std::uint64_t woken = run(1.0);
    EXPECT_GE(woken, 1u) << "a pointer move";
    EXPECT_LE(woken, 3u) << "a pointer move";
    EXPECT_EQ(run(2.0), 0u);

    // A toast asks for a frame every 0.3 s while it shows, for 6 s.
    state.toast_request = "Saved";
    host.pointer_move(610.0f, 400.0f);
    const std::uint64_t toast_start = run(1.0 / 60.0);
    EXPECT_EQ(toast_start, 1u);
    ASSERT_TRUE(state.toast.has_value());
    const std::uint64_t paced = run(3.0);
    EXPECT_GE(paced, 10u) << "a frame every 0.3 s";
    EXPECT_LE(paced, 12u) << "a frame every 0.3 s";
    run(3.5);
    ASSERT_FALSE(state.toast.has_value()) << "gone after 6 s";
    painted = host.painted_count();
    EXPECT_EQ(run(3.0), 0u) << "settled again";
    EXPECT_EQ(host.painted_count(), painted);
}

// The resize corner: a drag asks for the size under the pointer, within
// 1080 x 700 and 2400 x 1600; the editor size state holds it and the window
// takes it on the next tick.
TEST(TesseluneEditor, CornerDragResizesTheWindowWithinItsBounds) {
    gui_test::EditorHome home;
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    gui::GuiState& state = static_cast<lib::TesseluneEditor&>(*editor).state();
    state.prefs.first_run_done = true;
    state.prefs.update_notice_shown = true;
    state.prefs.update_check = false;
    auto created = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(created) << created.error();
    platform::HeadlessHost& host = **created;
    const params::EditorWindowState& size = *plugin.param_set->editor_state;
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            host.advance_clock(1.0 / 60.0);
            host.tick();
        }
    };
    ticks(4);
    // The grip is the 12-point square in the bottom-right corner.
    host.pointer_move(1174.0f, 754.0f);
    ticks(2);
    host.pointer_button(1174.0f, 754.0f, gui::PointerButton::Primary, true);
    ticks(2);

    struct Step {
        const char* name;
        float x, y;
        std::uint32_t width, height;
    };
    const Step steps[] = {
        {"out and down", 1300.0f, 900.0f, 1306, 906},
        {"towards the top-left", 200.0f, 100.0f, 1080, 700},
        {"far out", 5000.0f, 4000.0f, 2400, 1600},
        {"back within", 1499.0f, 1000.0f, 1505, 1006},
    };
    for (const Step& step : steps) {
        host.pointer_move(step.x, step.y);
        ticks(1);
        EXPECT_EQ(size.width(), step.width) << step.name << ": the editor size state";
        EXPECT_EQ(size.height(), step.height) << step.name << ": the editor size state";
        ticks(1);
        EXPECT_EQ(host.width_px(), step.width) << step.name << ": the window";
        EXPECT_EQ(host.height_px(), step.height) << step.name << ": the window";
        EXPECT_EQ(host.context().screen_size().x, static_cast<float>(step.width)) << step.name << ": the GUI";
    }
    host.pointer_button(1499.0f, 1000.0f, gui::PointerButton::Primary, false);
    ticks(2);
    EXPECT_EQ(host.width_px(), 1505u);
    EXPECT_EQ(editor->window_size(), (framework::WindowSize{1505, 1006})) << "the size a new window opens at";
}

}  // namespace

namespace {

TEST(TesseluneEditor, ClosingTheWindowReleasesTheStripsKeys) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    auto& tesselune_editor = static_cast<lib::TesseluneEditor&>(*editor);
    auto& ring = *tesselune_editor.shared().ring;
    {
        auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
        ASSERT_TRUE(host) << host.error();
        run_passes(**host, 2);
        while (ring.pop()) {
        }
        // A key held on the on-screen strip when the window goes.
        tesselune_editor.state().keys_struck[64] = true;
        tesselune_editor.state().keys_down[64] = true;
    }
    std::vector<std::pair<std::uint8_t, bool>> notes;
    while (auto m = ring.pop()) {
        if (const auto* n = std::get_if<audio::state::MetaTuningMessage::PreviewNote>(&m->payload)) {
            notes.emplace_back(n->key, n->on);
        }
    }
    EXPECT_EQ(notes, (std::vector<std::pair<std::uint8_t, bool>>{{64, false}}));
    EXPECT_FALSE(tesselune_editor.state().keys_struck[64]);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using support::has_process_ended;

// Polls `done` for at most `limit`; its last answer.
template <class Done>
bool holds_within(std::chrono::milliseconds limit, Done&& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The load dialog, open while the plug-in's window closes or the plug-in
// goes: a stand-in that waits ten minutes, with a child of its own that
// holds its output open. Either end closes both, and the instance goes
// without waiting for them.
TEST(TesseluneEditor, AnOpenFileDialogEndsWithTheWindowAndWithTheInstance) {
    gui_test::EditorHome home;
    const fs::path bin = home.path / "bin";
    fs::create_directories(bin);
    const auto pid_file = [&](const char* name) { return home.path / name; };
    {
        std::ofstream script(bin / "zenity");
        script << "#!/bin/sh\nsleep 600 &\necho $! > '" << pid_file("helper.tmp").string() << "'\n"
               << "mv '" << pid_file("helper.tmp").string() << "' '" << pid_file("helper.pid").string() << "'\n"
               << "echo $$ > '" << pid_file("dialog.tmp").string() << "'\n"
               << "mv '" << pid_file("dialog.tmp").string() << "' '" << pid_file("dialog.pid").string() << "'\n"
               << "wait\n";
    }
    ::chmod((bin / "zenity").c_str(), 0755);
    test_support::EnvGuard env;
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    const auto read_pid = [&](const char* name) {
        std::ifstream in(pid_file(name));
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    };
    // A generous bound for a loaded machine: the dialog waits far longer.
    constexpr std::chrono::seconds BOUND{20};

    const auto dialog_shown = [&] {
        EXPECT_TRUE(holds_within(BOUND, [&] { return fs::exists(pid_file("dialog.pid")); })) << "no dialog came";
        return std::pair{read_pid("dialog.pid"), read_pid("helper.pid")};
    };
    const auto clear_pids = [&] {
        fs::remove(pid_file("dialog.pid"));
        fs::remove(pid_file("helper.pid"));
    };
    const auto kill_left = [](std::pair<pid_t, pid_t> d) {
        for (const pid_t pid : {d.second, d.first}) {
            if (pid > 0 && !has_process_ended(pid)) ::kill(pid, SIGKILL);
        }
    };

    auto plugin = std::make_unique<lib::TesselunePlugin>(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin->editor();
    auto& tesselune_editor = static_cast<lib::TesseluneEditor&>(*editor);
    const auto params = tesselune_editor.shared().params;

    // The window closes: the dialog and its child go, the instance lives on.
    clear_pids();
    {
        auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
        ASSERT_TRUE(host) << host.error();
        run_passes(**host, 1);
        gui::open_load_dialog(tesselune_editor.state(), params);
        const auto first = dialog_shown();
        ASSERT_GT(first.first, 0);
        ASSERT_GT(first.second, 0);
        host->reset();
        EXPECT_TRUE(holds_within(BOUND, [&] { return has_process_ended(first.first) && has_process_ended(first.second); }))
            << "the dialog or what it started outlived its window";
        kill_left(first);
    }
    ASSERT_TRUE(holds_within(BOUND, [] { return !gui::DIALOG_OPEN.load(); }));

    // The next dialog of the living instance shows and is not ended at once.
    clear_pids();
    gui::open_load_dialog(tesselune_editor.state(), params);
    const auto second = dialog_shown();
    ASSERT_GT(second.first, 0);
    EXPECT_FALSE(holds_within(std::chrono::milliseconds(300), [&] { return has_process_ended(second.first); }))
        << "the next dialog was ended with the closed window's";

    // The instance goes with it open: at once, and the dialog with it.
    std::atomic<bool> is_done{false};
    std::thread ending([&] {
        editor.reset();
        plugin.reset();
        is_done = true;
    });
    EXPECT_TRUE(holds_within(BOUND, [&] { return is_done.load(); })) << "the instance waited for its dialog";
    EXPECT_TRUE(holds_within(BOUND, [&] { return has_process_ended(second.first) && has_process_ended(second.second); }))
        << "the dialog or what it started outlived the instance";
    kill_left(second);
    ending.join();
}

}  // namespace
