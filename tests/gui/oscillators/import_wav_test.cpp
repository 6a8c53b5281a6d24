// IMPORT WAV through the frame: a stand-in file dialog on PATH picks a
// two-frame fixture, the table lands and the oscillator takes it; a cancel
// leaves nothing waiting; a file dropped meanwhile takes another slot; an
// instance going away closes its open dialog at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include "gui/library/wt_import.h"
#include "gui/oscillators/drawers.h"
#include "gui/oscillators/osc_tables.h"
#include "gui/presets/preset_actions.h"
#include "gui/shell/frame_rig.h"
#include "support/env_guard.h"

namespace {

namespace fs = std::filesystem;
using audio::state::MetaTuningMessage;
using audio::state::OscParam;
using Msg = MetaTuningMessage;

// Runs imports against a scripted zenity. A test calls dialog() before starting the import,
// settle() to wait for the worker, and frames_until_table() to let the editor pick up the result
// and to collect what it sends.
class ImportWav : public ::testing::Test {
protected:
    void SetUp() override {
        bin = rig.home.path / "bin";
        fs::create_directories(bin);
        // The fixture's bin comes first, so its zenity is found before an installed one; the
        // system folders stay because the scripts call sleep.
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        rig.frame();
        // Drops the messages of the first frame, so later lists hold what the test itself caused.
        rig.sent();
    }
    // The body is shell source: printing a path picks that file, and a non-zero exit is a cancel.
    void dialog(const std::string& body) {
        {
            // The inner block closes the stream before the script is made executable and run;
            // Linux refuses to execute a file that is still open for writing.
            std::ofstream script(bin / "zenity");
            script << "#!/bin/sh\n" << body << "\n";
        }
        ::chmod((bin / "zenity").c_str(), 0755);
    }
    // Frames until every import in flight has reported (at most 5 s).
    void settle() {
        // This polls without drawing a frame, for up to 30 s. Running out of time is not reported
        // here, so the caller's own checks have to catch it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            // One report is enough to end the wait, so with two imports under way a caller may
            // have to settle again.
            if (rig.state->mailboxes->wt_imports_done.load() != 0 || rig.state->wt_slots_in_flight == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Frames until a table message for `slot` arrives; the messages seen.
    std::vector<MetaTuningMessage> frames_until_table(std::size_t slot) {
        std::vector<MetaTuningMessage> all;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            rig.frame();
            for (auto& m : rig.sent()) {
                const auto* t = std::get_if<Msg::SetOscWavetable>(&m.payload);
                // Worked out before the move below, because t points into m.
                const bool done = t != nullptr && t->slot == slot;
                all.push_back(std::move(m));
                // Messages later in the same batch are not returned, so an edit that a test counts
                // must be sent before the table message or ahead of it in the batch.
                if (done) return all;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Not fatal: the caller goes on with the messages gathered so far.
        ADD_FAILURE() << "no table for slot " << slot;
        return all;
    }

    gui_test::FrameRig rig;
    test_support::EnvGuard env;
    fs::path bin;
};

// Counts the edits that set oscillator `osc` to wave `wave`. Tests compare the count with 1, so an
// edit sent twice fails as well as one that is missing.
std::size_t wave_edits(const std::vector<MetaTuningMessage>& messages, std::size_t osc, std::uint32_t wave) {
    std::size_t n = 0;
    for (const auto& m : messages) {
        const auto* q = std::get_if<Msg::SetQuick>(&m.payload);
        if (q == nullptr || q->osc != osc) continue;
        if (const auto* w = std::get_if<OscParam::WavetableIdx>(&q->change.change); w && w->value == wave) ++n;
    }
    return n;
}

TEST_F(ImportWav, ThePickedFileLandsAndTheOscillatorTakesIt) {
    const fs::path wav = rig.home.path / "two frames.wav";
    // At 2048 samples a frame, 4096 gives the two frames that MORPH needs.
    gui_test::write_wav(wav, 4096);
    // The single quotes keep the space in the file name from splitting the path in the shell.
    dialog("printf '%s\\n' '" + wav.string() + "'");
    const std::uint64_t before = rig.params().state_revision.load();
    ASSERT_TRUE(gui::start_import_wav(*rig.state, rig.shared.params, 0, false));
    EXPECT_EQ(rig.state->pending_wt_assign[0], std::optional<std::size_t>(0));
    settle();
    // settle() drew no frame, so this one step of the revision comes from the import itself and
    // not from the editor.
    EXPECT_EQ(rig.params().state_revision.load(), before + 1);
    const auto messages = frames_until_table(4);
    EXPECT_EQ(wave_edits(messages, 0, 4), 1u);
    // Custom tables start at wave index 4: wave 4 is entry 0 of the custom names and bit 0 of the
    // in-flight mask.
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 4u);
    EXPECT_EQ(rig.state->engine.custom_wavetable_names[0], std::optional<std::string>("two frames"));
    EXPECT_TRUE(gui::morph_enabled(4, rig.state->engine.custom_wavetables)) << "two frames: MORPH works";
    EXPECT_FALSE(rig.state->pending_wt_assign[0]);
    EXPECT_EQ(rig.state->wt_slots_in_flight, 0);
    EXPECT_FALSE(gui::DIALOG_OPEN.load());
}

TEST_F(ImportWav, ACancelLeavesNothingWaiting) {
    dialog("exit 1");
    const std::uint64_t before = rig.params().state_revision.load();
    ASSERT_TRUE(gui::start_import_wav(*rig.state, rig.shared.params, 0, false));
    settle();
    // Frames are needed after settle() for the editor to take in the cancel and release the slot.
    rig.frame();
    rig.frame();
    EXPECT_EQ(rig.params().state_revision.load(), before);
    for (const auto& p : rig.state->pending_wt_assign) EXPECT_FALSE(p);
    EXPECT_EQ(rig.state->wt_slots_in_flight, 0);
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 0u);
    EXPECT_FALSE(gui::DIALOG_OPEN.load());
    // A later reload of any cause switches nothing.
    rig.params().state_revision.fetch_add(1);
    // An assignment left waiting would show here as oscillator 0 moving off wave 0.
    rig.frame();
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 0u);
}

TEST_F(ImportWav, AFileDroppedMeanwhileTakesAnotherSlotAndBothLand) {
    const fs::path picked = rig.home.path / "picked.wav";
    const fs::path dropped = rig.home.path / "dropped.wav";
    // This file is the gate for the scripted dialog: the script loops until it exists, which keeps
    // the dialog open while the drop is handled.
    const fs::path go = rig.home.path / "go";
    gui_test::write_wav(picked, 4096);
    gui_test::write_wav(dropped, 2048);
    dialog("while [ ! -f '" + go.string() + "' ]; do sleep 0.01; done\nprintf '%s\\n' '" + picked.string() + "'");
    ASSERT_TRUE(gui::start_import_wav(*rig.state, rig.shared.params, 0, false));
    // The drop goes to the selected oscillator, so choosing 1 keeps its edit apart from the import
    // started for oscillator 0.
    rig.state->selected_osc = 1;
    rig.drop(dropped.string());
    // The dropped file's small import may land within the pass that took
    // the drop; that it took slot 5 shows below.
    EXPECT_NE(rig.state->wt_slots_in_flight & 0b01, 0) << "slot 4 stays claimed while its dialog is open";
    // The temporary stream creates an empty file and closes at once, which lets the dialog print
    // its path.
    std::ofstream{go};
    std::vector<MetaTuningMessage> all = frames_until_table(5);
    // The picked file may land with the dropped one or after it. The rounds run just while
    // oscillator 0's edit is missing, and their messages join the same list, so the counts below
    // cover the whole test.
    for (int i = 0; i < 3 && wave_edits(all, 0, 4) == 0; ++i) {
        settle();
        for (auto& m : frames_until_table(4)) all.push_back(std::move(m));
    }
    EXPECT_EQ(wave_edits(all, 0, 4), 1u);
    EXPECT_EQ(wave_edits(all, 1, 5), 1u);
    EXPECT_EQ(rig.state->engine.quick[0].wavetable_idx, 4u);
    EXPECT_EQ(rig.state->engine.quick[1].wavetable_idx, 5u);
}

// An LFO table import that fails must not leave its mode waiting: the next
// reload (here another WAV's import) would switch the LFO back to its old
// table from the chaos mode the user chose meanwhile.
TEST_F(ImportWav, AFailedLfoImportLeavesTheChosenModeAlone) {
    // Sets up what a stale mode change would bring back: a table named "Old" with mode 4 on the
    // first LFO. The revision step and the frame after it load this into the editor.
    rig.params().state.with_write([](audio::state::TesseluneState& s) {
        s.lfo_wavetables[0] = std::vector<float>(2048, 0.1f);
        s.lfo_wavetable_names[0] = "Old";
        s.lfo_mode[0] = 4;
    });
    rig.params().state_revision.fetch_add(1);
    rig.frame();
    rig.sent();

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The length is passed because a string built from a plain literal stops at its first zero
    // byte. Empty bytes mean that no file is written.
    const std::vector<Case> cases{
        {"a RIFF header with nothing after it", std::string("RIFF\x04\0\0\0WAVE", 12)},
        {"an AIFF under a .wav name", std::string("FORM\0\0\0\x04AIFF", 12)},
        {"no file at all", ""},
    };
    // Runs through 1, 2 and 3, so it differs from the old mode 4 in each case and also gives every
    // good file its own name.
    std::uint8_t chaos = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = rig.home.path / "bad.wav";
        fs::remove(bad);
        if (!c.bytes.empty()) std::ofstream(bad, std::ios::binary) << c.bytes;
        gui::start_lfo_wavetable_import(*rig.state, rig.shared.params, 0, bad, std::nullopt);
        // Waits for the failing import's worker to end, so the next frame sees its outcome before
        // the user's choice is made.
        rig.state->workers.join_all();
        rig.frame();
        // The user picks a chaos mode; the frame passes it on.
        rig.state->engine.lfo_mode[0] = chaos;
        rig.state->sync_pending = true;
        rig.frame();
        // Drops the message for the user's own mode change, which the check below would otherwise
        // take for an unwanted one.
        rig.sent();

        const fs::path good = rig.home.path / ("good " + std::to_string(chaos) + ".wav");
        gui_test::write_wav(good, 2048);
        const std::uint64_t before = rig.params().state_revision.load();
        rig.drop(good.string());
        settle();
        // Fatal, because without a landed import there is no reload and the checks below would
        // prove nothing.
        ASSERT_EQ(rig.params().state_revision.load(), before + 1) << "the good import landed";
        std::vector<MetaTuningMessage> messages;
        // Several frames leave room for a mode change that follows the reload later than its first
        // frame.
        for (int i = 0; i < 3; ++i) {
            rig.frame();
            for (auto& m : rig.sent()) messages.push_back(std::move(m));
        }
        for (const auto& m : messages) {
            const auto* mode = std::get_if<Msg::SetLfoMode>(&m.payload);
            EXPECT_TRUE(mode == nullptr || mode->lfo != 0) << "mode " << int(mode->mode) << " sent for LFO 1";
        }
        EXPECT_EQ(rig.state->engine.lfo_mode[0], chaos);
        rig.frame();
        // The editor's copy and the shared state are checked apart, as a reload could put the old
        // mode back in either.
        EXPECT_EQ(rig.params().state.read().lfo_mode[0], chaos);
        EXPECT_EQ(rig.state->engine.lfo_wavetable_names[0], std::optional<std::string>("Old"));
        ++chaos;
    }
}

TEST_F(ImportWav, TheInstanceGoingAwayClosesItsDialog) {
    // exec replaces the shell with sleep, so the child's process id is that of the sleep itself
    // and no second process is left behind.
    dialog("exec sleep 30");
    ASSERT_TRUE(gui::start_import_wav(*rig.state, rig.shared.params, 0, false));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The worker publishes the child's id some time after the start call returns; resetting
    // earlier would not test closing an open dialog.
    while (rig.state->dialog_child->load() <= 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(rig.state->dialog_child->load(), 0);
    EXPECT_FALSE(gui::start_import_wav(*rig.state, rig.shared.params, 1, false)) << "one dialog at a time";
    const auto start = std::chrono::steady_clock::now();
    rig.state.reset();
    // The script sleeps for 30 s, so a teardown that waited for it to finish would miss this limit
    // by far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The flag is not part of the state just destroyed; left set, it would outlive this instance.
    EXPECT_FALSE(gui::DIALOG_OPEN.load());
}

// The standalone blocks SIGTERM and SIGINT in the threads it starts (it
// takes them with sigtimedwait); the dialog a worker spawns must still end.
TEST_F(ImportWav, TheDialogEndsWithTheInstanceWhenStopSignalsAreBlocked) {
    // A new thread inherits the signal mask of its creator, and a mask survives exec, so blocking
    // here while the import starts carries the block on to the worker and its dialog.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t old;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &old), 0);
    dialog("exec sleep 30");
    const bool started = gui::start_import_wav(*rig.state, rig.shared.params, 0, false);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Checked after the old mask is back, since a failed ASSERT returns at once and would leave
    // the signals blocked for later tests.
    ASSERT_TRUE(started);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig.state->dialog_child->load() <= 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(rig.state->dialog_child->load(), 0);
    const auto start = std::chrono::steady_clock::now();
    rig.state.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace

namespace {

TEST_F(ImportWav, ALandedTableClearsTheSlotsMissingMarkAndTheTabsLightOnApply) {
    const fs::path wav = rig.home.path / "replacement.wav";
    gui_test::write_wav(wav, 2048);
    dialog("printf '%s\\n' '" + wav.string() + "'");
    rig.state->wt_labels[0] = "somepack";
    ASSERT_TRUE(gui::start_import_wav(*rig.state, rig.shared.params, 0, false));
    settle();
    // The messages are not needed; the frames are, because they let the editor take in the landed
    // table.
    frames_until_table(4);
    EXPECT_FALSE(rig.state->wt_labels[0]) << "a table stored into the slot ends its missing mark";

    // The tabs light up on a window's first pass and on a preset applied.
    const auto first = rig.state->tabs_lit_at;
    ASSERT_TRUE(first);
    rig.frame();
    // An ordinary frame must not restart the light, or the time would move with each pass.
    EXPECT_EQ(rig.state->tabs_lit_at, first);
    // The preset is only posted here; the next frame takes it from the mailbox and stamps its own
    // time.
    rig.state->mailboxes->preset_loaded.put(gui::AppliedPreset{rig.home.path / "some.tsl2", {}});
    rig.frame();
    EXPECT_EQ(rig.state->tabs_lit_at, std::optional<double>(rig.time));
}

}  // namespace
