// Failures a musician meets in the built standalone, told in the window as
// well as on the console: Ctrl+S over a preset whose folder is gone, SNAPSHOT
// into a folder nobody may write, and a file that is not a WAV given to
// IMPORT WAV, dropped on the window or picked for an LFO, and a folder shown
// where no file manager can start. Real input on the private Xvfb; the toast
// is read by its fill. The folders fail for root as for a user: a folder
// replaced by a regular file, a folder that is a link into sysfs (where
// nobody creates files).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gui_theme/theme.h"
#include "paths/paths.h"
#include "preset/save.h"
#include "support/drag_source.h"
#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Capture;
using test_support::changed;
using test_support::toast_fill_width;

// Places in the 1180 x 760 window.
// The top bar's short preset name with its modified mark, right of the die.
constexpr int NAME_X0 = 808, NAME_Y0 = 12, NAME_X1 = 831, NAME_Y1 = 28;
constexpr int SNAPSHOT_X = 845, SNAPSHOT_Y = 97;
constexpr int COLLAPSE_ALL_X = 245, COLLAPSE_ALL_Y = 146;
constexpr int OSCILLATOR_X = 147, OSCILLATOR_Y = 207;
constexpr int IMPORT_WAV_X = 72, IMPORT_WAV_Y = 307;
constexpr int MOD_TAB_X = 995, MOD_TAB_Y = 94;
constexpr int LFO_ON_X0 = 872, LFO_ON_Y0 = 297, LFO_ON_X1 = 896, LFO_ON_Y1 = 309;  // LFO 1's ON, gold
constexpr int LFO_WAVE_X = 986, LFO_WAVE_Y = 382;                                  // its wave's name
constexpr int LFO_LIBRARY_ROW_X = 906, LFO_LIBRARY_ROW_Y = 646;  // the browser's first library file
constexpr int BIBLIOTHECA_X = 945, TABS_Y = 94;
constexpr int ALL_X0 = 868, ALL_Y0 = 196, ALL_X1 = 965, ALL_Y1 = 210;  // the library's "ALL" group
constexpr int OPEN_FOLDER_X = 1134, OPEN_FOLDER_Y = 136;               // its folder icon
constexpr int REST_X = 1100, REST_Y = 700;  // where the pointer waits, over nothing that hovers

// A failure's toast holds its line and reason (a short one: about 150 px).
constexpr int FAILURE_TOAST_WIDTH = 100;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a file can be made in `dir` by this process (root included).
int create_error(const fs::path& dir) {
    const fs::path probe = dir / "tsl2_probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    fs::remove(probe);
    return 0;
}

// A folder nobody may write, root included.
const fs::path CLOSED_FOLDER = "/sys/kernel";

class FailuresStandalone : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(write_prefs());
        // The file dialog answers with what `answer` holds.
        bin_ = home_ / "bin";
        fs::create_directories(bin_);
        std::ofstream(bin_ / "zenity") << "#!/bin/sh\ncat '" << answer().string() << "'\n";
        fs::permissions(bin_ / "zenity", fs::perms::owner_all);
        const gui::Color32 c = gui_theme::AUREO.bg_widget;
        fill_ = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
        // A text file with a WAV's name, as a mistyped export leaves one.
        not_wav_ = home_ / "Noise.wav";
        std::ofstream(not_wav_) << "these are not the bytes of a wave\n";
    }

    fs::path answer() const { return home_ / "answer.txt"; }
    void dialog_answers(const fs::path& picked) const { std::ofstream(answer()) << picked.string() << "\n"; }

    std::unique_ptr<support::SpawnedProgram> start_here() {
        const char* path = std::getenv("PATH");
        return start({"PATH=" + bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    }
    // With nothing but the stand-in dialog on PATH: no file manager.
    std::unique_ptr<support::SpawnedProgram> start_without_opener() { return start({"PATH=" + bin_.string()}); }

    // Waits for a failure's toast; its width (0 when none came).
    int wait_failure_toast() const {
        const Capture c = shot_until([&](const Capture& s) { return toast_fill_width(s, fill_) > FAILURE_TOAST_WIDTH; });
        return toast_fill_width(c, fill_);
    }
    // Waits until no toast shows.
    bool wait_no_toast() const {
        return eventually([&] { return toast_fill_width(shot(), fill_) == 0; });
    }

    fs::path bin_, not_wav_;
    std::uint32_t fill_ = 0;
};

// Ctrl+S over a loaded preset whose folder has been replaced by a file: the
// toast says the save failed and why, the top bar marks the preset unsaved,
// the file stays as it was. With the folder back, Ctrl+S writes the file and
// the mark goes.
TEST_F(FailuresStandalone, QuickSaveThatFailsSaysWhyAndKeepsThePresetUnsaved) {
    fs::path folder;
    {
        const paths::ScopedTestRoots scoped(roots());
        folder = *paths::product("Presets") / "Mine";
    }
    const fs::path preset = folder / "Pad.tsl2";
    fs::create_directories(folder);
    {
        audio::state::TesseluneState s;
        s.base_note = 50;
        preset::PresetMeta meta;
        meta.name = "Pad";
        ASSERT_TRUE(preset::save(s, std::nullopt, std::nullopt, std::nullopt, preset, meta));
    }
    // An hour old, so that a write shows in its time at any clock resolution.
    fs::last_write_time(preset, fs::last_write_time(preset) - 1h);
    dialog_answers(preset);
    const auto p = start_here();
    ASSERT_TRUE(p);
    move(REST_X, REST_Y);
    const Capture empty_bar = shot();
    chord({XK_Control_L}, XK_o);
    const Capture named = shot_until(
        [&](const Capture& c) { return changed(empty_bar, c, NAME_X0, NAME_Y0, NAME_X1, NAME_Y1) > 20; });
    ASSERT_GT(changed(empty_bar, named, NAME_X0, NAME_Y0, NAME_X1, NAME_Y1), 20) << "the top bar names Pad\n"
                                                                                << state_of(*p);
    // The name as it rests: the same in two pictures a moment apart.
    Capture loaded = named;
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(300ms);
        Capture next = shot();
        const bool is_still = changed(loaded, next, NAME_X0, NAME_Y0, NAME_X1, NAME_Y1) == 0;
        loaded = std::move(next);
        return is_still;
    }));

    const fs::path away = folder.parent_path() / "Mine.away";
    fs::rename(folder, away);
    std::ofstream(folder) << "a file where the folder was";
    const std::string bytes = read_all(away / "Pad.tsl2");
    const auto time = fs::last_write_time(away / "Pad.tsl2");
    chord({XK_Control_L}, XK_s);
    move(REST_X, REST_Y);
    EXPECT_TRUE(p->wait_for("Save preset failed: cannot create " + folder.string() + "/", PATIENCE)) << p->err();
    EXPECT_GT(wait_failure_toast(), FAILURE_TOAST_WIDTH) << "the failure and its reason in the window";
    const auto marked = [&](const Capture& c) { return changed(loaded, c, NAME_X0, NAME_Y0, NAME_X1, NAME_Y1) > 10; };
    const Capture failed = shot_until(marked);
    EXPECT_TRUE(marked(failed)) << "the top bar marks the preset unsaved";
    keep(failed, "failure_quick_save.png");
    EXPECT_EQ(read_all(away / "Pad.tsl2"), bytes);
    EXPECT_EQ(fs::last_write_time(away / "Pad.tsl2"), time);
    EXPECT_EQ(read_all(folder), "a file where the folder was");

    // The folder back: the same keys save, and the top bar shows it saved.
    fs::remove(folder);
    fs::rename(away, folder);
    ASSERT_TRUE(wait_no_toast()) << "the toast goes after its time";
    chord({XK_Control_L}, XK_s);
    move(REST_X, REST_Y);
    EXPECT_TRUE(eventually([&] { return fs::last_write_time(preset) != time; })) << "Ctrl+S writes Pad";
    const auto clean = [&](const Capture& c) { return changed(loaded, c, NAME_X0, NAME_Y0, NAME_X1, NAME_Y1) == 0; };
    EXPECT_TRUE(clean(shot_until(clean))) << "the mark goes once the file is written";
    EXPECT_EQ(toast_fill_width(shot(), fill_), 0) << "a save that works says nothing";
    stop(*p);
}

// SNAPSHOT with the Snapshots folder a link into sysfs: no photo, and the
// toast says why.
TEST_F(FailuresStandalone, SnapshotIntoAFolderThatCannotBeWrittenSaysWhy) {
    const int why = create_error(CLOSED_FOLDER);
    ASSERT_NE(why, 0) << CLOSED_FOLDER << " takes new files here: the case needs a folder nobody may write";
    {
        const paths::ScopedTestRoots scoped(roots());
        const fs::path snapshots = *paths::product("Snapshots");
        fs::remove_all(snapshots);
        fs::create_directory_symlink(CLOSED_FOLDER, snapshots);
    }
    const auto p = start_here();
    ASSERT_TRUE(p);
    click(SNAPSHOT_X, SNAPSHOT_Y);
    move(REST_X, REST_Y);
    EXPECT_TRUE(p->wait_for("Snapshot failed: " + std::string(std::strerror(why)), PATIENCE)) << p->err();
    EXPECT_GT(wait_failure_toast(), FAILURE_TOAST_WIDTH) << "the failure and its reason in the window";
    keep(shot(), "failure_snapshot.png");
    stop(*p);
}

// IMPORT WAV, and the picked file is not a WAV: the toast says so.
TEST_F(FailuresStandalone, ImportWavOfAFileThatIsNotAWavSaysSo) {
    dialog_answers(not_wav_);
    const auto p = start_here();
    ASSERT_TRUE(p);
    click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    click(OSCILLATOR_X, OSCILLATOR_Y);
    click(IMPORT_WAV_X, IMPORT_WAV_Y);
    move(REST_X, REST_Y);
    EXPECT_TRUE(p->wait_for("Import wavetable failed: not a WAV file", PATIENCE)) << p->err();
    EXPECT_GT(wait_failure_toast(), FAILURE_TOAST_WIDTH) << "the failure and its reason in the window";
    keep(shot(), "failure_import_wav.png");
    stop(*p);
}

// The same file dragged from a file manager and dropped on the window.
TEST_F(FailuresStandalone, ADroppedFileThatIsNotAWavSaysSo) {
    const auto p = start_here();
    ASSERT_TRUE(p);
    test_support::DragSource source(XDisplayString(display_), "file://" + not_wav_.string() + "\r\n");
    source.enter(window_);
    source.position(window_, wx_ + 560, wy_ + 400);
    EXPECT_TRUE(eventually([&] {
        source.pump();
        return source.statuses > 0;
    })) << "the window answers the drag";
    source.drop(window_);
    EXPECT_TRUE(eventually([&] {
        source.pump();
        return source.finishes > 0;
    })) << "the window takes the drop";
    EXPECT_TRUE(p->wait_for("Import wavetable (drop) failed: not a WAV file", PATIENCE)) << p->err();
    EXPECT_GT(wait_failure_toast(), FAILURE_TOAST_WIDTH) << "the failure and its reason in the window";
    keep(shot(), "failure_drop.png");
    stop(*p);
}

// The same file in the wavetable library, picked for LFO 1 in its wave
// browser on the MOD page.
TEST_F(FailuresStandalone, AnLfoWaveThatIsNotAWavSaysSo) {
    {
        const paths::ScopedTestRoots scoped(roots());
        fs::copy_file(not_wav_, *paths::wavetables_dir() / "Broken.wav");
    }
    const auto p = start_here();
    ASSERT_TRUE(p);
    click(MOD_TAB_X, MOD_TAB_Y);
    wait_shown("mod_page", LFO_ON_X0, LFO_ON_Y0, LFO_ON_X1, LFO_ON_Y1);
    click(LFO_WAVE_X, LFO_WAVE_Y);
    wait_shown("lfo_browser", LFO_LIBRARY_ROW_X - 16, LFO_LIBRARY_ROW_Y - 6, LFO_LIBRARY_ROW_X + 34, LFO_LIBRARY_ROW_Y + 6);
    click(LFO_LIBRARY_ROW_X, LFO_LIBRARY_ROW_Y);
    move(REST_X, REST_Y);
    EXPECT_TRUE(p->wait_for("Import wavetable (LFO) failed: not a WAV file", PATIENCE)) << p->err();
    EXPECT_GT(wait_failure_toast(), FAILURE_TOAST_WIDTH) << "the failure and its reason in the window";
    keep(shot(), "failure_lfo_import.png");
    stop(*p);
}

// The library's folder icon where no file manager can be started: the
// toast says the folder was not opened, and why.
TEST_F(FailuresStandalone, AFolderThatCannotBeShownSaysWhy) {
    const auto p = start_without_opener();
    ASSERT_TRUE(p);
    click(BIBLIOTHECA_X, TABS_Y);
    wait_shown("library_page", ALL_X0, ALL_Y0, ALL_X1, ALL_Y1);
    click(OPEN_FOLDER_X, OPEN_FOLDER_Y);
    move(REST_X, REST_Y);
    EXPECT_TRUE(p->wait_for("Apertura cartella fallita (", PATIENCE)) << p->err();
    EXPECT_GT(wait_failure_toast(), FAILURE_TOAST_WIDTH) << "the failure and its reason in the window";
    keep(shot(), "failure_open_folder.png");
    stop(*p);
}

}  // namespace
