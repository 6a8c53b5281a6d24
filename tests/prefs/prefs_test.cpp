// The preferences file under a temporary maker folder: defaults, the lenient
// reading rules, normalisation, the exact saved text and safe replacement.
#include "prefs/prefs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/bounded_child.h"
#include "support/planted_file.h"
#include "support/scratch.h"

namespace prefs {
namespace {

namespace fs = std::filesystem;

// A file that is missing and one that is empty both read as an empty string, so tests that care
// about the difference ask fs::exists as well.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is closed at the end of the statement and the text is complete
// before the caller's next step. An existing file is cut to nothing first.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The compact form serves two ends: it is the message of a failed comparison, and it is how a
// record read in a child process comes back to the test as text.
std::string shown(const Prefs& p) { return record::to_json(p, record::Style::Compact); }

// Every test gets its own folder and has the path lookup pointed into it. UNITS_IMPERIAL belongs
// to the whole process, so it is cleared on both sides of a test; otherwise a value left by one
// could satisfy a check in the next.
class PreferencesFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (test_support::run_temp_root() / "tsl2_prefs_XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, hence the writable string. If it fails,
        // the fatal assertion keeps the test body from running.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        roots_.emplace(paths::TestRoots{root_ / "data", root_ / "machine"});
        UNITS_IMPERIAL = false;
    }
    void TearDown() override {
        // The path override ends before the folder it points to is removed.
        roots_.reset();
        UNITS_IMPERIAL = false;
        std::error_code ec;
        // The error code form does not throw when something cannot be removed, so cleaning up
        // cannot break the test run.
        fs::remove_all(root_, ec);
    }

    fs::path product_folder() const { return root_ / "data" / "Orvenmark" / "Tesselune V2"; }
    fs::path file() const { return product_folder() / "preferences.json"; }

    fs::path root_;
    std::optional<paths::ScopedTestRoots> roots_;
};

// The defaults column, written out from the table rather than taken from Prefs{}.
Prefs table_defaults() {
    // Because every value is repeated by hand, a default changed in Prefs alone fails a test
    // instead of changing both sides of the comparison. A deliberate change has to be made here
    // and in DEFAULTS_TEXT too.
    Prefs p;
    p.show_v1_presets = false;
    p.preset_thumbnails = true;
    p.theme_navy = false;
    p.library_grid = false;
    p.bench_pulse = true;
    p.render_half_rate = false;
    p.snapshot_size = 1024;
    p.video_quality = 2;
    p.photo_size = 512;
    p.video_size = 512;
    p.video_fps = 30;
    p.keep_bounce_data = true;
    p.first_run_done = false;
    p.units_imperial = false;
    p.freq_decimals = 2;
    p.note_stack = true;
    p.note_choke = false;
    p.bend_range = 2;
    p.dice_forge = true;
    p.key_hover_info = true;
    p.audio_sample_rate = 0;
    p.audio_period = 0;
    p.audio_output = "";
    p.audio_input = "";
    p.midi_input = "";
    p.bpm = 120.0f;
    p.preset_fade_ms = 100.0f;
    p.drawers_open = 257;
    p.update_check = true;
    p.update_notice_shown = false;
    p.update_dismissed = "";
    p.author = "";
    return p;
}

// The saved text is compared character by character, so the order of the keys, the two-space
// indent, the ".0" on whole floats and the missing newline after the last brace are all part of
// the format.
const char* const DEFAULTS_TEXT = R"({
  "show_v1_presets": false,
  "preset_thumbnails": true,
  "theme_navy": false,
  "library_grid": false,
  "bench_pulse": true,
  "render_half_rate": false,
  "snapshot_size": 1024,
  "video_quality": 2,
  "photo_size": 512,
  "video_size": 512,
  "video_fps": 30,
  "keep_bounce_data": true,
  "first_run_done": false,
  "units_imperial": false,
  "freq_decimals": 2,
  "note_stack": true,
  "note_choke": false,
  "bend_range": 2,
  "dice_forge": true,
  "key_hover_info": true,
  "audio_sample_rate": 0,
  "audio_period": 0,
  "audio_output": "",
  "audio_input": "",
  "midi_input": "",
  "bpm": 120.0,
  "preset_fade_ms": 100.0,
  "drawers_open": 257,
  "update_check": true,
  "update_notice_shown": false,
  "update_dismissed": "",
  "author": ""
})";

TEST_F(PreferencesFile, NoFileGivesTheDefaults) {
    // The built-in defaults are checked against the table first, since saving Prefs{} is later
    // expected to give the table's text.
    EXPECT_TRUE(Prefs{} == table_defaults()) << shown(Prefs{});
    const Prefs p = load();
    EXPECT_TRUE(p == table_defaults()) << shown(p);
    EXPECT_FALSE(fs::exists(root_ / "data")) << "loading creates nothing";

    // emplace destroys the override in place before it builds the new one, so the two never
    // overlap. The empty first root stands for a user without a data folder: there is no path, and
    // load() still has to return the defaults.
    roots_.emplace(paths::TestRoots{std::nullopt, root_ / "machine"});
    EXPECT_EQ(prefs_path(), std::nullopt);
    EXPECT_TRUE(load() == table_defaults());
}

TEST_F(PreferencesFile, PathIsInTheProductFolder) { EXPECT_EQ(prefs_path(), file()); }

// The name is only for the failure message. Each case states just what differs from the defaults,
// so a field that changes without being mentioned fails the comparison too.
struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(Prefs&)> expect;  // applied to the defaults; empty = the defaults
};

// No file gives the table's photo size of 512, but a record that was read and lacks the key takes
// its size from the snapshot size. Even "{}" therefore gives 1024, and cases that set neither size
// start from this.
void missing_sizes(Prefs& p) { p.photo_size = 1024; }  // max(snapshot_size 1024, 512)

TEST_F(PreferencesFile, ReadingFollowsTheMissingKeyAndNormalisationRules) {
    // A missing or zero photo size becomes the larger of the snapshot size and 512: 300 gives 512
    // and 2048 gives 2048. The result is held to 4096, so a snapshot size of 4294967295 stays as
    // stored while the photo size becomes 4096. A stored photo size of 7 gives 512, not the 1024
    // that the default snapshot size would lead to. The decimals are held between 1 and 3, while
    // video_quality 9 and bend_range 200 pass through unchanged.
    const ReadCase cases[] = {
        {"empty object", "{}", missing_sizes},
        {"snapshot 300 gives photo 512", R"({"snapshot_size": 300})",
         [](Prefs& p) { p.snapshot_size = 300; p.photo_size = 512; }},
        {"snapshot 2048 gives photo 2048", R"({"snapshot_size": 2048})",
         [](Prefs& p) { p.snapshot_size = 2048; p.photo_size = 2048; }},
        {"stored photo wins over snapshot", R"({"snapshot_size": 2048, "photo_size": 640})",
         [](Prefs& p) { p.snapshot_size = 2048; p.photo_size = 640; }},
        {"freq_decimals 0 becomes 1", R"({"freq_decimals": 0})",
         [](Prefs& p) { missing_sizes(p); p.freq_decimals = 1; }},
        {"freq_decimals 9 becomes 3", R"({"freq_decimals": 9})",
         [](Prefs& p) { missing_sizes(p); p.freq_decimals = 3; }},
        {"freq_decimals 3 stays", R"({"freq_decimals": 3})",
         [](Prefs& p) { missing_sizes(p); p.freq_decimals = 3; }},
        {"zero sizes and rate", R"({"photo_size": 0, "video_size": 0, "video_fps": 0, "snapshot_size": 100})",
         [](Prefs& p) { p.snapshot_size = 100; p.photo_size = 512; p.video_size = 512; p.video_fps = 30; }},
        {"other values are used as stored",
         R"({"photo_size": 640, "video_size": 4096, "video_quality": 9, "bend_range": 200, "audio_period": 3})",
         [](Prefs& p) { p.photo_size = 640; p.video_size = 4096; p.video_quality = 9; p.bend_range = 200; p.audio_period = 3; }},
        {"a hand-edited photo size is held to the largest offered", R"({"photo_size": 100000})",
         [](Prefs& p) { p.photo_size = 4096; }},
        {"and a huge snapshot size too", R"({"snapshot_size": 4294967295})",
         [](Prefs& p) { p.snapshot_size = 4294967295u; p.photo_size = 4096; }},
        {"a photo size below the smallest offered is the live frame's", R"({"photo_size": 7})",
         [](Prefs& p) { p.photo_size = 512; }},
        {"integer bpm", R"({"bpm": 90, "preset_fade_ms": 0.25})",
         [](Prefs& p) { missing_sizes(p); p.bpm = 90.0f; p.preset_fade_ms = 0.25f; }},
        {"largest u32", R"({"drawers_open": 4294967295, "audio_sample_rate": 96000})",
         [](Prefs& p) { missing_sizes(p); p.drawers_open = 4294967295u; p.audio_sample_rate = 96000; }},
        {"unknown keys are skipped", R"({"colour": {"r": [1, null]}, "theme_navy": true, "zz": null})",
         [](Prefs& p) { missing_sizes(p); p.theme_navy = true; }},
        {"texts", R"({"midi_input": "Keys \u00fc \"2\"", "update_dismissed": "2.2.5a", "author": "Ada"})",
         [](Prefs& p) {
             missing_sizes(p);
             p.midi_input = "Keys \xc3\xbc \"2\"";
             p.update_dismissed = "2.2.5a";
             p.author = "Ada";
         }},
        {"null number reads as the default", R"({"bpm": null, "drawers_open": null, "theme_navy": true})",
         [](Prefs& p) { missing_sizes(p); p.theme_navy = true; }},
        {"surrounding whitespace", " \n{\"library_grid\": true}\n\n",
         [](Prefs& p) { missing_sizes(p); p.library_grid = true; }},
    };
    for (const ReadCase& c : cases) {
        write_text(file(), c.text);
        Prefs expected = table_defaults();
        // Calling an empty std::function throws, so a case that expects the plain defaults may
        // leave it out only because of this check.
        if (c.expect) c.expect(expected);
        const Prefs got = load();
        EXPECT_TRUE(got == expected) << c.name << "\n got      " << shown(got) << "\n expected " << shown(expected);
    }
}

// The line between this test and the one before is whether the value fits its type. freq_decimals
// 9 fits in eight bits and is brought to 3, whereas 300 does not fit and costs the whole file.
// Likewise null is accepted for a number but not for a text or a boolean, and a repeated key is
// refused even when both values agree.
TEST_F(PreferencesFile, AnyBadValueGivesTheDefaults) {
    // Each file also sets theme_navy, so a partly read file would show.
    const char* const cases[][2] = {
        {"repeated key", R"({"theme_navy": true, "bend_range": 7, "bend_range": 7})"},
        {"fraction form for an integer", R"({"theme_navy": true, "snapshot_size": 1024.0})"},
        {"u8 out of range", R"({"theme_navy": true, "freq_decimals": 300})"},
        {"u8 one past the end", R"({"theme_navy": true, "bend_range": 256})"},
        {"u32 out of range", R"({"theme_navy": true, "drawers_open": 4294967296})"},
        {"negative integer", R"({"theme_navy": true, "video_fps": -1})"},
        {"float too large", R"({"theme_navy": true, "bpm": 1e39})"},
        {"string for a boolean", R"({"theme_navy": "true"})"},
        {"integer for a boolean", R"({"theme_navy": true, "note_stack": 1})"},
        {"null for a text", R"({"theme_navy": true, "midi_input": null})"},
        {"null for a boolean", R"({"theme_navy": true, "note_choke": null})"},
        {"number for a text", R"({"theme_navy": true, "audio_output": 5})"},
        {"string for a float", R"({"theme_navy": true, "bpm": "90"})"},
        {"trailing comma", R"({"theme_navy": true,})"},
        {"text after the brace", R"({"theme_navy": true} x)"},
        {"second object", R"({"theme_navy": true}{})"},
        {"array form", "[false, true, true]"},
        {"not an object", "5"},
        {"empty file", ""},
        {"invalid UTF-8", "{\"theme_navy\": true, \"midi_input\": \"\xff\xfe\"}"},
    };
    for (const auto& c : cases) {
        write_text(file(), c[1]);
        const Prefs got = load();
        EXPECT_TRUE(got == table_defaults()) << c[0] << ": " << shown(got);
        // Reading must not write: the bad text has to be on disk unchanged after the load.
        EXPECT_EQ(read_text(file()), c[1]) << c[0] << ": the file is not repaired";
    }
}

// Things planted where the file belongs, as the program meets them at
// launch, when the editor opens and at the plug-in's activation: each gives
// the defaults at once, with one line on standard error saying why. A load
// runs in a child, so one that hangs, swells or aborts fails the case only.
TEST_F(PreferencesFile, PlantedFilesGiveTheDefaultsAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* why;
    };
    // Links are followed, so a link to a folder gives the same reason as the folder itself. The
    // white space case is 2u << 20 = 2097152 bytes against a limit of 1048576, and the record
    // behind it is valid, so only the size can be what refuses it.
    const Case cases[] = {
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "Is a directory"},
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "not a regular file"},
        {"a link to a folder", [](const fs::path& f) { fs::create_directory_symlink(f.parent_path(), f); }, "Is a directory"},
        {"2 MiB of white space before a valid record",
         [](const fs::path& f) { write_text(f, std::string(2u << 20, ' ') + R"({"theme_navy": true})"); },
         "larger than 1 MiB"},
        {"a link that leads nowhere", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone", f); },
         "No such file or directory"},
        {"a broken record", [](const fs::path& f) { write_text(f, R"({"theme_navy": true,})"); }, ""},
    };
    const std::string defaults = shown(table_defaults());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not what it leads to, so the case before this one
        // leaves nothing behind. The folder is then made again because mkfifo and the symlink
        // calls do not create parents.
        fs::remove_all(product_folder());
        fs::create_directories(product_folder());
        c.plant(file());
        // The captured text lies outside the product folder, so emptying that folder between cases
        // does not touch it.
        const fs::path err = root_ / "stderr.txt";
        // The string returned by the lambda arrives as o.out. The child's memory is gone when it
        // ends, so whatever the test wants to know must come back through that string or through
        // the error file.
        const bounded::Outcome o = bounded::run(
            [&] {
                // Only the child's standard error is redirected. O_TRUNC empties the file each
                // time, so the single line counted below belongs to the current case.
                const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, STDERR_FILENO);
                const Prefs p = load();
                return shown(p);
            },
            std::chrono::seconds(5), 64);
        // A child that was stopped has no complete output, so the comparisons after this would
        // only add noise.
        ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
        EXPECT_EQ(o.out, defaults);
        const std::string said = read_text(err);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // The fixed wording, the path and the reason are looked for separately, which leaves the
        // rest of the sentence free to change.
        EXPECT_NE(said.find("using the defaults"), std::string::npos) << said;
        EXPECT_NE(said.find(file().string()), std::string::npos) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
    // No file yet is the first launch, not a fault: nothing is said.
    fs::remove_all(product_folder());
    ::testing::internal::CaptureStderr();
    // This load runs in the test process itself, where the capture can see it. The earlier loads
    // ran in children, so none of them can have used up a message that is given only once.
    EXPECT_TRUE(load() == table_defaults());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// What the program refused to read at launch is not replaced by the
// defaults it runs on: every reader at launch (the program, the editor, the
// plug-in's activation) loads, the first frame saves, and the planted thing
// is still there, told of once. A regular file that does not parse is kept
// beside the new one.
TEST_F(PreferencesFile, RefusedFilesAreLeftAsTheyAreAndToldOnce) {
    using test_support::Plant;
    const std::string record = R"({"theme_navy": true})";
    // The broken record is left out of this list because it is treated differently: these five
    // must survive a save in place, while a regular file that does not parse is moved aside.
    const Plant refused[] = {
        {"a named pipe", test_support::plant_fifo, "not a regular file"},
        {"a link to /dev/zero", test_support::plant_dev_zero_link, "not a regular file"},
        {"a folder", test_support::plant_folder, "Is a directory"},
        {"2 MiB", [&](const fs::path& f) { test_support::plant_large(f, 2u << 20, record); }, "larger than 1 MiB"},
        {"a link that leads nowhere", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone", f); },
         "No such file or directory"},
    };
    const fs::path err = root_ / "stderr.txt";
    // Three loads and a save, as at a standalone launch; the lines said.
    const auto launch = [&] {
        // Each launch is a new child, so anything load() and save() remember about a refusal
        // starts afresh, while the calls inside one launch share it. That is what makes "told
        // once" testable for each case.
        return bounded::run(
            [&] {
                const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, STDERR_FILENO);
                Prefs p = load();
                load();
                load();
                // This field marks the save. It is false in the defaults, so the final load shows
                // whether the record reached the disk.
                p.first_run_done = true;
                save(p);
                // The record is read from disk again instead of returning p, which would look
                // saved even if nothing had been written.
                return shown(load());
            },
            std::chrono::seconds(5), 64);
    };
    for (const Plant& c : refused) {
        SCOPED_TRACE(c.name);
        fs::remove_all(product_folder());
        fs::create_directories(product_folder());
        c.plant(file());
        // The planted thing is described before the launch and again after it; equal descriptions
        // mean that neither the loads nor the save replaced it.
        const std::string before = test_support::what_stands_at(file());
        const bounded::Outcome o = launch();
        ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
        EXPECT_EQ(o.out, shown(table_defaults())) << "the save went nowhere";
        EXPECT_EQ(test_support::what_stands_at(file()), before);
        EXPECT_FALSE(fs::exists(fs::path(file().string() + ".bad")));
        // The whole error text is compared, not a part of it, so four loads and a save together
        // may say this one line and nothing more.
        EXPECT_EQ(read_text(err), "Preferences not read, using the defaults: " + file().string() + ": " + c.why +
                                      "; the file is left as it is\n");
    }

    fs::remove_all(product_folder());
    // The trailing comma makes the record invalid, yet it is a regular file of ordinary size. It
    // is therefore the one kind that the save may replace.
    const std::string broken = R"({"theme_navy": true,})";
    write_text(file(), broken);
    const bounded::Outcome o = launch();
    ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
    Prefs saved = table_defaults();
    saved.first_run_done = true;
    // Here first_run_done comes back true, unlike in the refused cases: the save went through and
    // the last load read the new file.
    EXPECT_EQ(o.out, shown(saved));
    // The kept copy must hold the user's text as it was, since the new file carries nothing over
    // from it: theme_navy is false there.
    EXPECT_EQ(read_text(fs::path(file().string() + ".bad")), broken);
    const std::string said = read_text(err);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.starts_with("Preferences not read, using the defaults: " + file().string() + ": ")) << said;
    // The beginning and the end are fixed, but the parser's own reason in between is not. The line
    // says "will be kept" because it is written at the load, before any save has moved the file.
    EXPECT_TRUE(said.ends_with("; the file will be kept as preferences.json.bad\n")) << said;
}

TEST_F(PreferencesFile, LoadMirrorsUnitsIntoTheProcessFlag) {
    write_text(file(), R"({"units_imperial": true})");
    EXPECT_TRUE(load().units_imperial);
    EXPECT_TRUE(UNITS_IMPERIAL);

    // The flag is still true from the load above, and the repeated key turns this file down. A
    // false flag therefore shows that the fallback to the defaults writes it as well, not only a
    // successful read.
    write_text(file(), R"({"units_imperial": true, "units_imperial": true})");
    EXPECT_FALSE(load().units_imperial);
    EXPECT_FALSE(UNITS_IMPERIAL) << "the default record also sets the flag";
}

TEST_F(PreferencesFile, SavingTheDefaultsWritesTheFullTextAndCreatesTheFolder) {
    // The folder must be absent at the start, or the test would not show that save() creates it.
    EXPECT_FALSE(fs::exists(product_folder()));
    save(Prefs{});
    EXPECT_EQ(read_text(file()), DEFAULTS_TEXT);
}

TEST_F(PreferencesFile, SavedFileIsTheExpectedTextAndLoadsBack) {
    // The record must come back equal after loading, so its values are ones that reading leaves
    // alone: photo size 640 lies between 512 and 4096, and 3 decimals is the upper bound. 92.5 is
    // exact in binary, so its text is short and loses nothing.
    Prefs p = table_defaults();
    p.show_v1_presets = true;
    p.theme_navy = true;
    p.render_half_rate = true;
    p.snapshot_size = 2048;
    p.video_quality = 0;
    p.photo_size = 640;
    p.video_size = 1024;
    p.video_fps = 60;
    p.keep_bounce_data = false;
    p.first_run_done = true;
    p.units_imperial = true;
    p.freq_decimals = 3;
    p.note_choke = true;
    p.bend_range = 24;
    p.audio_sample_rate = 48000;
    p.audio_period = 256;
    p.audio_output = "Out \"A\"\\B";
    p.midi_input = "Keys \xc3\xbc";
    p.bpm = 92.5f;
    p.preset_fade_ms = 0.0f;
    p.drawers_open = 1;
    p.update_notice_shown = true;
    p.update_dismissed = "2.2.5a";
    p.author = "Ada \"Q\"";
    const std::string expected = "{\n"
                                 "  \"show_v1_presets\": true,\n"
                                 "  \"preset_thumbnails\": true,\n"
                                 "  \"theme_navy\": true,\n"
                                 "  \"library_grid\": false,\n"
                                 "  \"bench_pulse\": true,\n"
                                 "  \"render_half_rate\": true,\n"
                                 "  \"snapshot_size\": 2048,\n"
                                 "  \"video_quality\": 0,\n"
                                 "  \"photo_size\": 640,\n"
                                 "  \"video_size\": 1024,\n"
                                 "  \"video_fps\": 60,\n"
                                 "  \"keep_bounce_data\": false,\n"
                                 "  \"first_run_done\": true,\n"
                                 "  \"units_imperial\": true,\n"
                                 "  \"freq_decimals\": 3,\n"
                                 "  \"note_stack\": true,\n"
                                 "  \"note_choke\": true,\n"
                                 "  \"bend_range\": 24,\n"
                                 "  \"dice_forge\": true,\n"
                                 "  \"key_hover_info\": true,\n"
                                 "  \"audio_sample_rate\": 48000,\n"
                                 "  \"audio_period\": 256,\n"
                                 "  \"audio_output\": \"Out \\\"A\\\"\\\\B\",\n"
                                 "  \"audio_input\": \"\",\n"
                                 "  \"midi_input\": \"Keys \xc3\xbc\",\n"
                                 "  \"bpm\": 92.5,\n"
                                 "  \"preset_fade_ms\": 0.0,\n"
                                 "  \"drawers_open\": 1,\n"
                                 "  \"update_check\": true,\n"
                                 "  \"update_notice_shown\": true,\n"
                                 "  \"update_dismissed\": \"2.2.5a\",\n"
                                 "  \"author\": \"Ada \\\"Q\\\"\"\n"
                                 "}";
    // No load comes before this save, so save() itself has to notice that the file in its way does
    // not parse and keep it.
    write_text(file(), "broken");
    save(p);
    EXPECT_EQ(read_text(file()), expected);
    EXPECT_TRUE(UNITS_IMPERIAL);
    // The file that did not parse is kept beside it; no temporary file is left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(product_folder())) names.push_back(entry.path().filename().string());
    // A directory iterator gives no particular order, so the names are sorted before they are
    // compared with the list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"preferences.json", "preferences.json.bad"}));
    EXPECT_EQ(read_text(fs::path(file().string() + ".bad")), "broken");

    // save() has just set the flag to true. Without this reset, the last check would pass even if
    // load() never touched it.
    UNITS_IMPERIAL = false;
    const Prefs back = load();
    EXPECT_TRUE(back == p) << shown(back);
    EXPECT_TRUE(UNITS_IMPERIAL);
}

TEST_F(PreferencesFile, SaveWithoutHomeOnlySetsTheFlag) {
    // Without a data root there is nowhere to write. The setting must still take effect for the
    // running process, and the machine folder must not be used in its place.
    roots_.emplace(paths::TestRoots{std::nullopt, root_ / "machine"});
    Prefs p;
    p.units_imperial = true;
    save(p);
    EXPECT_TRUE(UNITS_IMPERIAL);
    EXPECT_FALSE(fs::exists(root_ / "data"));
    EXPECT_FALSE(fs::exists(root_ / "machine"));
}

TEST_F(PreferencesFile, FailedSaveLeavesTheOldFileWhole) {
    const std::string old_text = R"({"theme_navy": true})";
    write_text(file(), old_text);
    Prefs p;
    // The units differ from the default so that the flag can show the setting was applied although
    // the save failed.
    p.units_imperial = true;
    {
        // A cap on file size makes the write fail for any user, root included.
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with EFBIG instead, whose text is the "File too large"
        // expected below.
        const sighandler_t old_handler = ::signal(SIGXFSZ, SIG_IGN);
        // Starting from the old limits keeps the hard limit as it was. Only the soft one is
        // lowered, so an ordinary user can raise it again afterwards.
        rlimit cap = old_limit;
        // Room for the line the capture of standard error keeps, not for
        // the record (about 900 bytes).
        cap.rlim_cur = 512;
        ::setrlimit(RLIMIT_FSIZE, &cap);
        ::testing::internal::CaptureStderr();
        save(p);
        // The captured text is collected while the cap still holds; the limit and the signal
        // handler are put back before any check on it runs.
        const std::string said = ::testing::internal::GetCapturedStderr();
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
        // The text stops at "cannot " because the failing step is not fixed, only the path before
        // it and the system's reason at the end.
        EXPECT_TRUE(said.starts_with("Preferences not saved: " + file().string() + ": cannot ")) << said;
        EXPECT_TRUE(said.ends_with(": File too large\n")) << said;
    }
    EXPECT_TRUE(UNITS_IMPERIAL);
    EXPECT_EQ(read_text(file()), old_text);
    // One entry means that neither a half-written temporary file nor a ".bad" copy stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(product_folder()), fs::directory_iterator()), 1);

    // A file where the product folder belongs: nothing can be written,
    // nothing breaks, and the reason is told once, not at every change.
    fs::remove_all(product_folder());
    // write_text creates the folder above and then puts a regular file under the product folder's
    // own name, so the preferences path now leads through something that is not a folder.
    write_text(product_folder(), "in the way");
    ::testing::internal::CaptureStderr();
    // Two failing saves must give one line between them. The capped save has already reported in
    // this process, so the test also asks that this later failure is still told.
    save(p);
    save(p);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(product_folder()), "in the way");
    EXPECT_TRUE(said.starts_with("Preferences not saved: " + file().string() + ": ")) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace prefs
