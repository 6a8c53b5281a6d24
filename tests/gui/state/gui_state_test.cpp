// The editor state's construction: preferences loaded, the window hosts'
// frame divider following the half-rate preference, the environment
// switches, the MIDI input override, and the content packages synchronised
// on a worker (with their one standard-error line) when the state is made.
#include "gui/state/gui_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "midi_live/standalone_midi.h"
#include "ovp/package_fixture.h"
#include "paths/paths.h"
#include "window/window.h"
#include "support/bounded_child.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// These names are unset around a case through clear(), so a switch set by a case below must be
// listed here as well. Left out, its value would stay in the process and reach the states built by
// later cases.
const char* const SWITCHES[] = {"TSL2_NEXUS_DEMO", "TSL2_RECORD", "TSL2_SNAPSHOT", "TSL2_VIEW", "TSL2_TAB",
                                "TSL2_TOUR",       "TSL2_DRAWER", "TSL2_QWERTY",   "TSL2_COMPACT", "TSL2_MODTAB"};

// Clears every switch the construction reads, before and after a case.
class CleanSwitches {
public:
    CleanSwitches() { clear(); }
    // The switches end up unset rather than put back to what the shell had given them. Doing this
    // in a destructor also covers a case that leaves early through an ASSERT.
    ~CleanSwitches() { clear(); }
    // A copy would unset the switches when it went, while the case still relied on them.
    CleanSwitches(const CleanSwitches&) = delete;
    CleanSwitches& operator=(const CleanSwitches&) = delete;

private:
    static void clear() {
        for (const char* name : SWITCHES) ::unsetenv(name);
    }
};

// A home of its own, so neither preferences nor packages of the machine count.
class TempHome {
public:
    TempHome() {
        std::string folder = (test_support::run_temp_root() / "tsl2_gui_state_XXXXXX").string();
        // mkdtemp creates the folder and writes its final name over the six X's in place. The
        // template must therefore be a writable string, and path may be taken from it only
        // afterwards.
        EXPECT_NE(::mkdtemp(folder.data()), nullptr);
        path = folder;
    }
    // The cases declare the home before their test roots and states, so those are destroyed first
    // and the folder is removed last. The error_code form reports a failed removal as a test
    // failure, where an exception leaving a destructor would end the program.
    ~TempHome() {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) ADD_FAILURE() << "the home " << path << " could not be removed: " << ec.message();
    }
    // Two objects with the same path would both remove the folder, the first of them while the
    // other was still in use.
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    fs::path path;
};

// Each case saves preferences, makes a state and reads back the process-wide divider. A saved half
// rate must give 2, a full rate 1, and no home folder the defaults.
TEST(EditorState, FrameDividerFollowsTheHalfRatePreference) {
    const TempHome home;
    struct Case {
        const char* name;
        bool has_home;
        bool saved_half_rate;
        std::uint32_t divider;
    };
    const Case cases[] = {
        {"half rate saved", true, true, 2},
        {"full rate saved", true, false, 1},
        {"no home folder: default preferences", false, false, 1},
    };
    for (const Case& c : cases) {
        // The roots live for one pass of the loop and must be in place before prefs::save, so that
        // saving and loading both use the temporary home. The state is declared later in the pass
        // and so is gone before they are.
        const paths::ScopedTestRoots roots{
            paths::TestRoots{c.has_home ? std::optional<paths::Path>(home.path) : std::nullopt, home.path / "machine"}};
        if (c.has_home) {
            prefs::Prefs saved;
            saved.render_half_rate = c.saved_half_rate;
            saved.bpm = 93.0f;  // shows that the file was read
            prefs::save(saved);
        }
        // 7 is none of the expected dividers, so the construction has to write the value itself.
        // Without this the third case, which expects 1, would pass on the 1 left by the second.
        window::FRAME_DIVIDER.store(7);
        const gui::GuiState state;
        EXPECT_EQ(window::FRAME_DIVIDER.load(), c.divider) << c.name;
        EXPECT_EQ(state.prefs.render_half_rate, c.saved_half_rate) << c.name;
        // In the case without a home the expected tempo is the default one, although the two cases
        // before it saved 93 while a home was set.
        EXPECT_EQ(state.prefs.bpm, c.has_home ? 93.0f : prefs::Prefs{}.bpm) << c.name;
        EXPECT_FALSE(state.tex_knob_strip) << c.name;
        EXPECT_TRUE(state.tex_screws.empty()) << c.name;
    }
    // The divider outlives the states, so later tests in this process get 1 back even if a case
    // above left something else.
    window::FRAME_DIVIDER.store(1);
}

// Each case sets at most one switch and compares the fields with a full set of expected values. A
// switch that also changed a field belonging to another one would fail here too.
TEST(EditorState, EnvironmentSwitchesSetTheirFields) {
    const TempHome home;
    const paths::ScopedTestRoots roots{paths::TestRoots{home.path, home.path / "machine"}};
    // The initial values are what a state must show when no switch is set. The helpers below start
    // from them and change only what their switch should change.
    struct Expect {
        std::uint8_t right_tab = 0;
        bool options_open = false;
        bool save_open = false;
        std::uint8_t tour_mode = 2;
        std::uint8_t tour_step = 0;
        std::uint8_t mod_subtab = 0;
        std::uint32_t drawer_force = 0;
        bool view_lissajous = false;
        bool qwerty_on = false;
        bool plate_only = false;
        std::optional<float> record_stop_after;
        std::optional<double> photo_at;
    };
    struct Case {
        const char* name;
        const char* value;  // null: unset
        Expect expect;
    };
    const auto tab = [](std::uint8_t t) { Expect e; e.right_tab = t; return e; };
    // A tour changes two fields: the mode goes from its default 2 to 0, and the step is the one
    // read from the switch.
    const auto tour = [](std::uint8_t step) { Expect e; e.tour_mode = 0; e.tour_step = step; return e; };
    const auto modtab = [](std::uint8_t m) { Expect e; e.mod_subtab = m; return e; };
    const auto drawer = [](std::uint32_t d) { Expect e; e.drawer_force = d; return e; };
    Expect options;
    options.options_open = true;
    Expect save;
    save.save_open = true;
    Expect liss;
    liss.view_lissajous = true;
    Expect qwerty;
    qwerty.qwerty_on = true;
    Expect compact;
    compact.plate_only = true;
    Expect record;
    record.record_stop_after = 12.5f;
    Expect snapshot;
    snapshot.photo_at = 3.25;
    // Tab names match by exact case, so "Lib" leaves tab 0. A tour step of 9 is brought down to 4,
    // while 300, which does not fit the eight bits of tour_step, gives 0 like text that is no
    // number. For TSL2_QWERTY and TSL2_COMPACT being set is enough, even to an empty string or
    // "0". An unreadable time leaves its field empty.
    const Case cases[] = {
        {"TSL2_TAB", "lib", tab(1)},
        {"TSL2_TAB", "Lib", tab(0)},
        {"TSL2_TAB", "mod", tab(2)},
        {"TSL2_TAB", "fx", tab(3)},
        {"TSL2_TAB", "tab", tab(4)},
        {"TSL2_TAB", "opzioni", options},
        {"TSL2_TAB", "salva", save},
        {"TSL2_TOUR", "9", tour(4)},
        {"TSL2_TOUR", "+2", tour(2)},
        {"TSL2_TOUR", "-1", tour(0)},
        {"TSL2_TOUR", "abc", tour(0)},
        {"TSL2_TOUR", "300", tour(0)},
        {"TSL2_TOUR", "", tour(0)},
        {"TSL2_TOUR", nullptr, Expect{}},
        {"TSL2_MODTAB", "7", modtab(7)},
        {"TSL2_MODTAB", "x", modtab(0)},
        {"TSL2_DRAWER", "delay-clean", drawer(2048)},
        {"TSL2_DRAWER", "delay", drawer(2048)},
        {"TSL2_DRAWER", "Delay", drawer(0)},
        {"TSL2_DRAWER", "viva", drawer(8192)},
        {"TSL2_DRAWER", "modosc", drawer(16)},
        {"TSL2_VIEW", "liss", liss},
        {"TSL2_VIEW", "lissajous", Expect{}},
        {"TSL2_QWERTY", "", qwerty},
        {"TSL2_COMPACT", "0", compact},
        {"TSL2_RECORD", "12.5", record},
        {"TSL2_RECORD", "soon", Expect{}},
        {"TSL2_SNAPSHOT", "3.25", snapshot},
        {"TSL2_TAB", "\xC0\xAF", tab(0)},  // not UTF-8: unset
    };
    for (const Case& c : cases) {
        // Declared before the state, so it is destroyed after it: the environment is cleared again
        // only once the state is gone.
        const CleanSwitches clean;
        // The switch has to be in the environment before the next line, because the construction
        // reads it. A null value leaves it unset, which differs from setting it to an empty
        // string.
        if (c.value != nullptr) ::setenv(c.name, c.value, 1);
        const gui::GuiState s;
        const std::string label = std::string(c.name) + "=" + (c.value ? c.value : "(unset)");
        EXPECT_EQ(s.right_tab, c.expect.right_tab) << label;
        EXPECT_EQ(s.options_open, c.expect.options_open) << label;
        EXPECT_EQ(s.save_open, c.expect.save_open) << label;
        EXPECT_EQ(s.tour_mode, c.expect.tour_mode) << label;
        // The step is compared only when a tour is expected; without one, its value is left open.
        if (c.expect.tour_mode == 0) {
            EXPECT_EQ(s.tour_step, c.expect.tour_step) << label;
        }
        EXPECT_EQ(s.mod_subtab, c.expect.mod_subtab) << label;
        EXPECT_EQ(s.drawer_force, c.expect.drawer_force) << label;
        EXPECT_EQ(s.view_lissajous, c.expect.view_lissajous) << label;
        EXPECT_EQ(s.qwerty_on, c.expect.qwerty_on) << label;
        EXPECT_EQ(s.plate_only, c.expect.plate_only) << label;
        // Optionals are compared whole: an expected empty one fails against any time, and 12.5 and
        // 3.25 are exact in binary, so plain equality will do.
        EXPECT_EQ(s.record_stop_after, c.expect.record_stop_after) << label;
        EXPECT_EQ(s.photo_at, c.expect.photo_at) << label;
    }
}

// Two states are made in turn, the first without switches and the second with the demonstration
// on. The inner block ends the first before the environment changes.
TEST(EditorState, DefaultsAndTheDemonstrationFollowSettings) {
    const TempHome home;
    const paths::ScopedTestRoots roots{paths::TestRoots{home.path, home.path / "machine"}};
    const CleanSwitches clean;
    {
        const gui::GuiState s;
        EXPECT_EQ(s.last_state_revision, UINT64_MAX);
        EXPECT_EQ(s.selected_meta_key, 60);
        EXPECT_EQ(s.graft_meta, 2);
        EXPECT_EQ(s.view_zoom, 1.0f);
        EXPECT_TRUE(s.dev_switches_pending);
        EXPECT_FALSE(s.applied_host_values.has_value());
        EXPECT_TRUE(s.undo_history.empty());
        for (const auto& c : s.osc_edit) {
            EXPECT_FALSE(c.enabled);
            EXPECT_EQ(c.unison_detune, 12.0f);
            EXPECT_EQ(c.follow.mode, follow_engine::FollowMode::None);
        }
        EXPECT_FALSE(s.nexus_demo);
    }
    ::setenv("TSL2_NEXUS_DEMO", "", 1);
    // The variable was set to an empty string, so its presence alone must turn the demonstration
    // on. Oscillator 3 then follows 1, which follows 0 at a ratio of 3 to 2, and 0 follows none.
    const gui::GuiState s;
    EXPECT_TRUE(s.nexus_demo);
    EXPECT_EQ(s.osc_edit[1].follow.mode, follow_engine::FollowMode::Ratio);
    EXPECT_EQ(s.osc_edit[1].follow.target, 0);
    EXPECT_EQ(s.osc_edit[1].follow.ratio_num, 3u);
    EXPECT_EQ(s.osc_edit[1].follow.ratio_den, 2u);
    EXPECT_EQ(s.osc_edit[3].follow.mode, follow_engine::FollowMode::Bwe);
    EXPECT_EQ(s.osc_edit[3].follow.target, 1);
    EXPECT_EQ(s.osc_edit[3].follow.bwe_delta_hz, 7.83f);
    EXPECT_EQ(s.osc_edit[0].follow.mode, follow_engine::FollowMode::None);
}

// The standalone's own MIDI input name wins over the preferences file's,
// an empty one too (process-wide, so this case runs in a process of its own).
TEST(EditorState, MidiInputOverrideReplacesThePreference) {
    const TempHome home;
    const paths::ScopedTestRoots roots{paths::TestRoots{home.path, home.path / "machine"}};
    prefs::Prefs saved;
    saved.midi_input = "Keystation";
    prefs::save(saved);
    // This check has to come before the override is enabled, since the case has no step that takes
    // the override back. Each GuiState{} is a temporary that is gone at the end of its statement.
    EXPECT_EQ(gui::GuiState{}.prefs.midi_input, "Keystation");
    midi_live::enable_standalone_midi(std::string("Launchkey"));
    EXPECT_EQ(gui::GuiState{}.prefs.midi_input, "Launchkey");
}

// The synchronisation's outcome, waited for (bounded): it runs on a worker.
std::optional<std::optional<std::string>> synced(const gui::GuiState& state) {
    // The outer optional tells whether the worker reported within 20 seconds, the inner one
    // whether it had a message. The steady clock keeps the limit unaffected by changes of the
    // system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        // An outcome with no message still counts as true here, because only the outer optional is
        // tested. "Nothing to say" therefore ends the wait at once instead of looking like a
        // timeout.
        if (auto outcome = state.mailboxes->packages_synced.take()) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// The first state finds no packages and must stay silent; the second finds one unsigned package
// and must report it on standard error and in its mailbox. Capturing starts before each state is
// made, because the worker starts with it.
TEST(EditorState, PackagesAreSynchronisedWhenTheStateIsMade) {
    const TempHome home;
    const paths::ScopedTestRoots roots{paths::TestRoots{home.path / "data", home.path / "system"}};
    {
        ::testing::internal::CaptureStderr();
        const gui::GuiState quiet;
        const auto outcome = synced(quiet);
        ASSERT_TRUE(outcome.has_value()) << "the synchronisation ended";
        EXPECT_EQ(*outcome, std::nullopt) << "nothing to say";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no package change, nothing printed";
    }
    const fs::path packages = home.path / "data" / "Orvenmark" / "Packages";
    ovp_test::write_package(packages / "p.unsigned.ovp",
                            ovp_test::PackageDraft{"p.unsigned", "Loose", "1.0.0", "presets", {"tesselune-v2"},
                                                   {{"one.tsl2", "{}"}}});
    ::testing::internal::CaptureStderr();
    const gui::GuiState state;
    const auto outcome = synced(state);
    const std::string line =
        "OVP sync: installati [] \u00B7 ritirati [] \u00B7 manomessi [] \u00B7 non firmati [\"p.unsigned\"]";
    // The captured text is read after synced() has waited for the worker and before the ASSERT,
    // which could otherwise leave the test with the capture still running.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n");
    ASSERT_TRUE(outcome.has_value()) << "the synchronisation ended";
    EXPECT_EQ(*outcome, "The package \u201cp.unsigned\u201d was refused because it carries no signature; nothing of it "
                        "was installed, and a signed copy from its maker would be installed.")
        << "a refused package is told in the window, in words";
    // The legacy scale folder's move and the Presets folder happened too.
    EXPECT_TRUE(fs::is_directory(home.path / "data" / "Orvenmark" / "Scales"));
    EXPECT_TRUE(fs::is_directory(home.path / "data" / "Orvenmark" / "Tesselune V2" / "Presets"));
    // The receipts file is written even though the package was refused, and its empty list shows
    // that nothing was recorded as installed.
    EXPECT_EQ(ovp_test::read_file(packages / ".ovp-receipts.json"), "{\n  \"packs\": {}\n}");
}

// Another process holding the synchronisation's lock does not hold up the
// state's creation: it is made at once, and the worker gives up when the
// state goes.
TEST(EditorState, HeldLockNeverHoldsUpTheCreation) {
    const TempHome home;
    const paths::ScopedTestRoots roots{paths::TestRoots{home.path / "data", home.path / "system"}};
    const fs::path packages = home.path / "data" / "Orvenmark" / "Packages";
    fs::create_directories(packages);
    // An flock lock belongs to this one opening of the file, so another opening of the same file
    // has to wait for it, even in a related process. The folder is created first because O_CREAT
    // makes only the file.
    const int holder = ::open((packages / ".ovp-sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The state is made and destroyed inside the callable, so the ten seconds cover both the
    // creation and the end of a worker that finds the lock taken.
    const bounded::Outcome o = bounded::run(
        [] {
            const gui::GuiState state;
            return std::string("made");
        },
        std::chrono::seconds(10), 512);
    ::close(holder);
    // Checked only after the descriptor is closed, so a failure here does not leave the lock held
    // for the rest of the run.
    ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
}

}  // namespace
