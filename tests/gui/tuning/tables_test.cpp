/*
 * Checks how tuning tables are chosen, applied to oscillators, listed, created, exported and
 * deleted, all without drawing a frame. The calls under test change a GuiState and push messages
 * into a ring, which the Tuning fixture drains so that each step can be counted by itself. Files
 * are written into the scales folder and read back, often byte for byte. A user file is selected
 * by its index in a cached list, so a test that adds a file behind that list resets the cache
 * before listing again.
 */
#include "gui/tuning/tables.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../ovp/package_fixture.h"
#include "../state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/composer.h"
#include "paths/paths.h"
#include "support/bounded_child.h"
#include "scala/tun.h"
#include "support/recording_ring.h"

namespace {

namespace fs = std::filesystem;
using audio::state::MetaTuningMessage;
using audio::state::MetaTuningQueue;
using audio::state::TuningTable;
using gui::WriteOutcome;

// Key k holds start + k Hz. Tests give each table another start, so a table that lands on the
// wrong oscillator or arrives in the wrong order is noticed.
TuningTable ramp(double start) {
    TuningTable t;
    for (std::size_t k = 0; k < t.hz.size(); ++k) t.hz[k] = start + static_cast<double>(k);
    return t;
}

// Creates the parent folders too, so nested paths work directly. Binary mode keeps NUL bytes and
// line ends as given, which the byte comparisons and the control character cases depend on.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// home is declared first, so it is set up before the state and the ring and torn down after them.
// scales() dereferences its result unchecked and may be called only while there is a user folder.
struct Tuning : ::testing::Test {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    MetaTuningQueue ring;
    fs::path scales() const { return *paths::scales_dir(); }
    std::vector<MetaTuningMessage> sent() { return test_support::drain(ring); }
};

// The octave is key / 12 - 1: key 69 is 5 * 12 + 9, so A in octave 4, and key 0 falls in octave
// -1. The filter ignores case; a filter that matches nothing gives no keys, while an empty one
// gives all 128.
TEST(RootPicker, NamesAndFilter) {
    EXPECT_EQ(gui::root_key_name(0), "C-1");
    EXPECT_EQ(gui::root_key_name(60), "C4");
    EXPECT_EQ(gui::root_key_name(69), "A4");
    EXPECT_EQ(gui::root_key_name(127), "G9");

    struct Case {
        std::string filter;
        std::vector<std::uint8_t> keys;
    };
    std::vector<std::uint8_t> sharps_c;
    // Runs 1, 13, 25 up to 121; the next step, 133, ends the loop and still fits the eight bits of
    // k.
    for (std::uint8_t k = 1; k < 128; k += 12) sharps_c.push_back(k);
    const std::vector<Case> cases{
        {"c#", sharps_c},  // C#-1 .. C#9, eleven keys
        {"C#", sharps_c},
        {"-1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"g9", {127}},
        {"h", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::root_picker_keys(c.filter), c.keys) << c.filter;
    EXPECT_EQ(sharps_c.size(), 11u);
    EXPECT_EQ(gui::root_picker_keys("").size(), 128u);
}

// Bits 0 to 3 of the mask name the oscillators and the upper four are ignored: 0xF2 reaches
// oscillator 1 alone and 0xF0 none. Messages go out in rising order of oscillator.
TEST_F(Tuning, ApplyWritesTheMaskedOscillatorsInOrder) {
    struct Case {
        std::uint8_t mask;
        std::vector<std::size_t> oscs;
    };
    const std::vector<Case> cases{{0, {}}, {5, {0, 2}}, {15, {0, 1, 2, 3}}, {0xF0, {}}, {0xF2, {1}}};
    for (const Case& c : cases) {
        state = std::make_unique<gui::GuiState>();
        const auto before = state->engine.tuning;
        const TuningTable table = ramp(100.0 + c.mask);
        gui::apply_table_to(*state, ring, table, c.mask, "Ramp");
        const auto messages = sent();
        ASSERT_EQ(messages.size(), c.oscs.size()) << int(c.mask);
        for (std::size_t m = 0; m < messages.size(); ++m) {
            const auto* msg = std::get_if<MetaTuningMessage::SetTuningTable>(&messages[m].payload);
            ASSERT_NE(msg, nullptr);
            EXPECT_EQ(msg->osc, c.oscs[m]);
            EXPECT_EQ(msg->hz, table.hz);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const bool hit = std::find(c.oscs.begin(), c.oscs.end(), i) != c.oscs.end();
            EXPECT_EQ(state->engine.tuning[i], hit ? table : before[i]) << int(c.mask) << " osc " << i;
            EXPECT_EQ(state->engine.tuning_label[i], hit ? std::optional<std::string>("Ramp") : std::nullopt);
        }
        // The flags go up even for masks 0 and 0xF0, where no table is sent. A caller that wants
        // an empty mask to leave the state untouched has to test it before the call.
        EXPECT_TRUE(state->sync_pending && state->undo_check_engine && state->preset_modified) << int(c.mask);
    }
}

// One bad key among 128 refuses the whole table: no message, no changed oscillator, no label and
// no pending sync. The toast names the key, here 117, so the user can find it.
TEST_F(Tuning, ANonFiniteKeyIsRefusedWithItsNumber) {
    for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        state = std::make_unique<gui::GuiState>();
        TuningTable table = ramp(10.0);
        table.hz[117] = bad;
        gui::apply_table_to(*state, ring, table, 15, "Overflow");
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(state->engine.tuning, gui::GuiState().engine.tuning);
        EXPECT_FALSE(state->engine.tuning_label[0].has_value());
        EXPECT_FALSE(state->sync_pending);
        EXPECT_EQ(state->toast_request, "Not applied  \u00B7  key 117 has no finite frequency");
    }
}

// The state takes a table at once even if the ring refuses the message; the refused oscillators
// are remembered as owed and sent later by send_owed_tables.
TEST_F(Tuning, ATableTheFullRingDroppedIsSentOnceItDrains) {
    while (ring.push(MetaTuningMessage{MetaTuningMessage::ClearKey{1}})) {
    }
    // Mask 0b0011 leaves oscillators 0 and 1 both owed, as the ring has no room for either.
    gui::apply_table_to(*state, ring, ramp(50.0), 0b0011, "First");
    gui::send_owed_tables(*state, ring);  // still full: stays owed
    EXPECT_EQ(state->engine.tuning[1], ramp(50.0));
    // Throws away the filler messages and so makes room.
    sent();
    // A later table for oscillator 1 goes through; oscillator 0 is still owed.
    gui::apply_table_to(*state, ring, ramp(70.0), 0b0010, "Second");
    // The first call sends oscillator 0's table; the second must find nothing left to send.
    // Oscillator 1's older debt ended when "Second" went through, otherwise ramp(50.0) would
    // arrive after it and undo it in the engine.
    gui::send_owed_tables(*state, ring);
    gui::send_owed_tables(*state, ring);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 2u);
    const auto& second = std::get<MetaTuningMessage::SetTuningTable>(messages[0].payload);
    const auto& owed = std::get<MetaTuningMessage::SetTuningTable>(messages[1].payload);
    EXPECT_EQ(second.osc, 1u);
    EXPECT_EQ(second.hz, ramp(70.0).hz);
    EXPECT_EQ(owed.osc, 0u);
    EXPECT_EQ(owed.hz, ramp(50.0).hz);
}

// An oscillator is released when the mask names it, it has a frequency override, and either its
// own fixed flag or fixed_mode is set. In the third case fixed_mode releases 0 and 1 although only
// 2 and 3 are flagged; in the fourth, oscillator 0 has an override but no flag, so nothing is
// released.
TEST_F(Tuning, ReleaseFollowsTheEnginesLockRule) {
    struct Case {
        std::array<bool, 4> has_override;
        std::array<bool, 4> fixed;
        bool fixed_mode;
        std::uint8_t mask;
        std::vector<std::size_t> released;
    };
    const std::vector<Case> cases{
        {{true, true, true, true}, {true, false, true, false}, false, 15, {0, 2}},
        {{true, true, true, true}, {true, false, true, false}, false, 0b0100, {2}},
        {{true, true, false, false}, {false, false, true, true}, true, 15, {0, 1}},
        {{true, false, false, false}, {false, true, true, true}, false, 15, {}},
        {{false, false, false, false}, {true, true, true, true}, true, 15, {}},
    };
    for (const Case& c : cases) {
        state = std::make_unique<gui::GuiState>();
        for (std::size_t i = 0; i < 4; ++i) {
            if (c.has_override[i]) state->engine.quick[i].frequency_override = 300.0 + i;
            state->engine.quick[i].fixed = c.fixed[i];
        }
        // The edit copy starts equal to the engine's values, so the checks below show that the
        // override is cleared in both places.
        state->osc_edit = state->engine.quick;
        EXPECT_EQ(gui::locked_count(*state, c.mask, c.fixed_mode), c.released.size());
        gui::release_osc_locks(*state, ring, c.mask, c.fixed_mode);
        const auto messages = sent();
        ASSERT_EQ(messages.size(), c.released.size());
        for (std::size_t m = 0; m < messages.size(); ++m) {
            const auto& q = std::get<MetaTuningMessage::SetQuick>(messages[m].payload);
            EXPECT_EQ(q.osc, c.released[m]);
            const auto* change = std::get_if<audio::state::OscParam::FrequencyOverride>(&q.change.change);
            ASSERT_NE(change, nullptr);
            // An empty value in the change is what tells the engine to drop the override.
            EXPECT_FALSE(change->value.has_value());
            EXPECT_FALSE(state->engine.quick[q.osc].frequency_override.has_value());
            EXPECT_FALSE(state->osc_edit[q.osc].frequency_override.has_value());
        }
        // Unlike applying a table, a release that finds nothing to do leaves the flags down, so
        // the preset is not marked as modified.
        EXPECT_EQ(state->sync_pending, !c.released.empty());
        EXPECT_EQ(state->preset_modified, !c.released.empty());
        EXPECT_EQ(gui::locked_count(*state, c.mask, c.fixed_mode), 0u);
    }
}

// With the default root, key 69 at 432 Hz, the table must hit exactly 432 at that key. Recognition
// then works the other way round, from a table back to a built-in name.
TEST_F(Tuning, BuiltInTablesApplyAndAreRecognised) {
    gui::apply_builtin(*state, ring, 4);
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(state->tuning_osc_mask, 15);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(state->engine.tuning_label[i], "Werckmeister III");
        EXPECT_DOUBLE_EQ(state->engine.tuning[i].hz[69], 432.0);
    }

    state->tuning_ref_key = 60;
    state->tuning_ref_hz = 256.0;
    gui::apply_builtin(*state, ring, 11);  // 13 steps to a twelfth
    // The scale repeats at 3:1 after 13 steps, so key 60 + 13 = 73 sounds three times key 60: 768
    // Hz over a root of 256.
    EXPECT_NEAR(state->engine.tuning[0].hz[73], 3.0 * state->engine.tuning[0].hz[60], 1e-9);
    EXPECT_EQ(state->engine.tuning_label[0], "Bohlen-Pierce equal");

    const auto pythagorean = gui::builtin_scale(1)->to_tuning_table(69, 432.0);
    struct Case {
        TuningTable table;
        std::uint8_t root_key;
        double root_hz;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases{
        {TuningTable::standard(), 69, 432.0, "12-TET"},
        // Only the house tuning matches: the root row names key 60.
        {pythagorean, 60, pythagorean.hz[60], "Pythagorean 12"},
        {pythagorean, 69, 432.0, "Pythagorean 12"},
        {gui::builtin_scale(7)->to_tuning_table(62, 300.0), 62, 300.0, "31-EDO"},
        {ramp(20.0), 69, 432.0, std::nullopt},
    };
    // A table is compared with the built-in scales at the given root and at the house root of key
    // 69 and 432 Hz. The 31-EDO table is found through its own root, 62 at 300 Hz; the Pythagorean
    // one given with root 60 is found through the house root. A ramp matches neither.
    for (const Case& c : cases) EXPECT_EQ(gui::detect_scale_name(c.table, c.root_key, c.root_hz), c.name);
    // At the house root only one comparison is made: a table built elsewhere
    // is not recognised there.
    EXPECT_EQ(gui::detect_scale_name(gui::builtin_scale(1)->to_tuning_table(60, 250.0), 69, 432.0), std::nullopt);
}

// Degrees are multiples of 1200 / N cents, and the last is written as 2/1 instead of 1200 cents.
// For 19 the first two are 63.15789 and 126.31579. A field of 1 is raised to 2, the smallest
// division made.
TEST_F(Tuning, CreateWritesTheEqualDivisionAndSelectsIt) {
    struct Case {
        std::uint32_t field;
        std::string file;
        std::string head;  // the text up to the degrees
        std::vector<std::string> degrees;
    };
    const std::string header = "! Exported by Tesselune V2 (Orvenmark)\n!\n";
    const std::vector<Case> cases{
        {2, "2-EDO.scl", header + "2-EDO\n 2\n!\n", {" 600.00000", " 2/1"}},
        {1, "2-EDO.scl", header + "2-EDO\n 2\n!\n", {" 600.00000", " 2/1"}},
        {19, "19-EDO.scl", header + "19-EDO\n 19\n!\n", {" 63.15789", " 126.31579"}},
        {96, "96-EDO.scl", header + "96-EDO\n 96\n!\n", {" 12.50000", " 25.00000"}},
    };
    for (const Case& c : cases) {
        // The case with field 1 meets the 2-EDO.scl left by the case before it. Its bytes are the
        // same, so it counts as written without asking for a replacement.
        EXPECT_EQ(gui::create_edo(*state, c.field, false), WriteOutcome::Written);
        const std::string text = read_file(scales() / c.file);
        // Only the beginning is compared here; the ends of the 96 and 2 step files are checked
        // after the loop.
        std::string expected = c.head;
        for (const auto& d : c.degrees) expected += d + "\n";
        EXPECT_EQ(text.substr(0, expected.size()), expected) << c.field;
        // The index is looked up in the list as it is after the write, so the new file must
        // already be listed. Choosing it has to clear the built-in selection, which would
        // otherwise win.
        ASSERT_TRUE(state->sel_user.has_value());
        EXPECT_EQ(gui::scale_files(*state)[*state->sel_user].second, scales() / c.file);
        EXPECT_FALSE(state->sel_builtin.has_value());
    }
    EXPECT_TRUE(read_file(scales() / "96-EDO.scl").ends_with(" 1175.00000\n 1187.50000\n 2/1\n"));
    EXPECT_EQ(read_file(scales() / "2-EDO.scl"), header + "2-EDO\n 2\n!\n 600.00000\n 2/1\n");
    EXPECT_EQ(gui::scale_files(*state).size(), 3u);  // 2-EDO once
    EXPECT_FALSE(state->toast_request.has_value());
}

// The last argument permits replacing. Without it a file with other contents is left untouched and
// the caller is told to ask; with it the file is overwritten.
TEST_F(Tuning, ADifferingFileIsKeptUntilReplaced) {
    write_file(scales() / "19-EDO.scl", "mine\n");
    EXPECT_EQ(gui::create_edo(*state, 19, false), WriteOutcome::NeedsConfirm);
    EXPECT_EQ(read_file(scales() / "19-EDO.scl"), "mine\n");
    EXPECT_EQ(gui::create_edo(*state, 19, true), WriteOutcome::Written);
    EXPECT_TRUE(read_file(scales() / "19-EDO.scl").ends_with(" 2/1\n"));
    // The same bytes again need no question.
    EXPECT_EQ(gui::create_edo(*state, 19, false), WriteOutcome::Written);
}

// Two ways to fail: the target cannot be replaced, and there is no user folder at all. Both must
// end in Failed with a toast that gives the reason, and with nothing selected.
TEST_F(Tuning, FailedWritesSaySo) {
    // A folder where the file should be: the rename onto it fails.
    fs::create_directories(scales() / "5-EDO.scl");
    EXPECT_EQ(gui::create_edo(*state, 5, true), WriteOutcome::Failed);
    EXPECT_EQ(state->toast_request, "Save failed  \u00B7  Is a directory");
    EXPECT_FALSE(state->sel_user.has_value());

    // From here on there is no user folder, so scales() must not be called in the rest of this
    // test.
    paths::ScopedTestRoots no_home(paths::TestRoots{std::nullopt, home.path / "machine"});
    // Cleared so that the next check cannot pass on the message of the first failure.
    state->toast_request.reset();
    EXPECT_EQ(gui::create_edo(*state, 7, false), WriteOutcome::Failed);
    EXPECT_EQ(state->toast_request, "Save failed  \u00B7  no user folder available");
    // Starts at the opposite value, so Failed can only come from the call.
    WriteOutcome outcome = WriteOutcome::Written;
    EXPECT_FALSE(gui::export_table(*state, *gui::builtin_scale(0), false, false, outcome).has_value());
    EXPECT_EQ(outcome, WriteOutcome::Failed);
}

// The extension decides, in any case: A.TUN is listed, while .txt, .tuning and files in subfolders
// are not. Names are shown without their extension.
TEST_F(Tuning, TheFolderListsScalaAndAnamarkFilesOnly) {
    write_file(scales() / "b.scl", "b\n1\n2/1\n");
    write_file(scales() / "A.TUN", "[Tuning]\n");
    write_file(scales() / "c.txt", "c\n");
    write_file(scales() / "sub" / "d.scl", "d\n1\n2/1\n");
    write_file(scales() / "e.tuning", "e\n1\n2/1\n");
    const auto& list = gui::scale_files(*state);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "A");
    EXPECT_EQ(list[0].second, scales() / "A.TUN");
    EXPECT_EQ(list[1].first, "b");
    EXPECT_TRUE(gui::is_tun_path(list[0].second));
    EXPECT_FALSE(gui::is_tun_path(scales() / "e.tuning"));

    // The selection follows its file across a rescan.
    state->sel_user = 1;
    write_file(scales() / "a0.scl", "a0\n1\n2/1\n");
    state->scale_files_cache.reset();
    EXPECT_EQ(gui::scale_files(*state).size(), 3u);
    EXPECT_EQ(state->sel_user, 2u);
    fs::remove(scales() / "b.scl");
    state->scale_files_cache.reset();
    gui::scale_files(*state);
    EXPECT_FALSE(state->sel_user.has_value());
}

TEST_F(Tuning, PackageFilesListAfterTheUsersAndAreNeverDeleted) {
    const auto& signer = ovp_test::keys().trusted;
    // The test needs a signing key made with openssl; without one it stops here with that message.
    ASSERT_FALSE(signer.public_hex.empty()) << "openssl could not make the test key";
    write_file(scales() / "z.scl", "z\n1\n2/1\n");
    const fs::path pack = *paths::packages_dir() / "gamelan.ovp";
    write_file(pack / "manifest.json", ovp_test::manifest_json("x.gamelan", "scales", "Gamelan"));
    write_file(pack / "content" / "pelog.scl", "Pelog\n1\n2/1\n");
    write_file(pack / "content" / "notes.txt", "-\n");
    // A package's folders by kind are read too; the Scales folder's are not.
    write_file(pack / "content" / "Java" / "Central" / "slendro.scl", "Slendro\n1\n2/1\n");
    write_file(scales() / "kept apart" / "y.scl", "y\n1\n2/1\n");
    fs::create_directories(home.path / "scratch");
    ASSERT_TRUE(ovp_test::sign_package(signer, pack, home.path / "scratch"));
    // This scan is given the test key as a trusted signer, which is why the package's files
    // appear. They follow the user's own file even though "pelog" would sort before "z".
    const auto list = gui::scan_scale_files(ovp::InPlaceSetup{ovp::in_place_roots(), {signer.public_hex}});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].first, "z");
    EXPECT_EQ(list[1].first, "\u27E1Gamelan \u00B7 pelog");
    EXPECT_EQ(list[1].second, pack / "content" / "pelog.scl");
    EXPECT_EQ(list[2].first, "\u27E1Gamelan \u00B7 slendro");
    EXPECT_EQ(list[2].second, pack / "content" / "Java" / "Central" / "slendro.scl");
    // Unsigned by a trusted key, the plain scan passes it over.
    EXPECT_EQ(gui::scan_scale_files().size(), 1u);

    // The list is placed in the cache by hand, so index 1 means the package's pelog.scl in the
    // clicks below.
    state->scale_files_cache = list;
    // Two clicks in a row would arm and then delete a user's file. For a package file even the
    // first must not arm.
    gui::click_delete(*state, 1);
    gui::click_delete(*state, 1);
    EXPECT_FALSE(state->delete_armed.has_value());
    EXPECT_TRUE(fs::exists(pack / "content" / "pelog.scl"));
}

// The first click on a row arms it and the second deletes it. What is armed is the file's path,
// and only one file can be armed: a click on another row moves it there, and disarm_delete forgets
// it.
TEST_F(Tuning, DeleteArmsThenDeletes) {
    write_file(scales() / "a.scl", "a\n1\n2/1\n");
    write_file(scales() / "b.scl", "b\n1\n2/1\n");
    state->sel_user = 1;
    gui::click_delete(*state, 0);
    EXPECT_EQ(state->delete_armed, scales() / "a.scl");
    gui::click_delete(*state, 1);  // arms b instead; nothing deleted
    EXPECT_EQ(state->delete_armed, scales() / "b.scl");
    gui::disarm_delete(*state);
    gui::click_delete(*state, 0);  // armed afresh: a click elsewhere came between
    EXPECT_TRUE(fs::exists(scales() / "a.scl"));
    EXPECT_TRUE(fs::exists(scales() / "b.scl"));
    gui::click_delete(*state, 0);
    EXPECT_FALSE(fs::exists(scales() / "a.scl"));
    EXPECT_FALSE(state->delete_armed.has_value());
    // The selection was on b and the deleted file was a, yet the selection is cleared rather than
    // moved.
    EXPECT_FALSE(state->sel_user.has_value());
    // No cache reset is needed here: the delete itself sees to it that the list is read again.
    ASSERT_EQ(gui::scale_files(*state).size(), 1u);
    EXPECT_EQ(gui::scale_files(*state)[0].first, "b");
}

TEST_F(Tuning, TheApplyBarDescribesTheChosenTable) {
    // Builds steps of 100 cents followed by the period, so a scale has cents_degrees + 1 degrees;
    // 11 steps and 2/1 make the ordinary twelve.
    auto scale_with = [](std::size_t cents_degrees, scala::Degree period) {
        scala::Scale s;
        s.name = "S";
        for (std::size_t k = 1; k <= cents_degrees; ++k) s.degrees.emplace_back(scala::Cents{k * 100.0});
        s.degrees.push_back(period);
        return s;
    };
    struct Case {
        scala::Scale scale;
        std::string first;
        std::string second;
    };
    const std::vector<Case> cases{
        {scale_with(11, scala::Ratio{2, 1}), "S \u2014 12 degrees, formal octave \u00D72.0000",
         "cents: 0 \u00B7 100 \u00B7 200 \u00B7 300 \u00B7 400 \u00B7 500 \u00B7 600 \u00B7 700 \u00B7 800 \u00B7 "
         "900 \u00B7 1000 \u00B7 1100 \u00B7 1200"},
        {scale_with(12, scala::Ratio{3, 1}), "S \u2014 13 degrees, formal octave \u00D73.0000",
         "cents: 0 \u00B7 100 \u00B7 200 \u00B7 300 \u00B7 400 \u00B7 500 \u00B7 600 \u00B7 700 \u00B7 800 \u00B7 "
         "900 \u00B7 1000 \u00B7 1100 \u00B7 1200 \u00B7 \u2026"},
        {scale_with(0, scala::Cents{1900.0}), "S \u2014 1 degrees, formal octave \u00D72.9966", "cents: 0 \u00B7 1900"},
        {scala::Scale{"E", "", {}}, "E \u2014 0 degrees, formal octave \u00D72.0000", "cents: 0 \u00B7 "},
    };
    // At most 13 cents values are shown, the leading 0 included: twelve degrees just fit, thirteen
    // end in an ellipsis. The octave factor is 2^(cents / 1200), so 1900 cents give 2.9966. A
    // scale without degrees falls back to a factor of 2.
    for (const Case& c : cases) {
        const auto lines = gui::apply_bar_lines(gui::ChosenTable{c.scale});
        EXPECT_EQ(lines.first, c.first);
        EXPECT_EQ(lines.second, c.second);
    }
    TuningTable map = TuningTable::standard();
    const auto map_lines = gui::apply_bar_lines(gui::ChosenTable{gui::AnamarkMap{"M", map}});
    EXPECT_EQ(map_lines.first, "M \u2014 AnaMark map, 128 absolute keys");
    EXPECT_EQ(map_lines.second, "A4 = 432.00 Hz \u00B7 the map is absolute: Root does not apply");
}

// A named pipe or a link to an endless device named like a scale: a click
// on its row and its ✎ end at once, with nothing chosen or opened.
TEST_F(Tuning, PlantedScaleFilesNeitherHoldNorFillTheEditor) {
    // Opening a pipe for reading waits until someone writes to it, and /dev/zero never comes to an
    // end, so a plain read of either would hang or grow without limit.
    ASSERT_EQ(::mkfifo((scales() / "x.scl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", scales() / "z.scl");
    // Both are listed, since their names end in .scl; it is choosing or opening them that must
    // give nothing.
    const auto& list = gui::scale_files(*state);
    ASSERT_EQ(list.size(), 2u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const fs::path path = list[i].second;
        // Runs under a limit of ten seconds, so a read that never returns fails the test instead
        // of stopping the whole run. The outcome comes back as text in o.out.
        const auto o = bounded::run(
            [&] {
                state->sel_builtin.reset();
                state->sel_user = i;
                const bool chosen = gui::chosen_table(*state).has_value();
                const bool opened = gui::open_composer_file(*state, path);
                return std::string(chosen ? "chosen" : "none") + (opened ? ", opened" : ", not opened");
            },
            std::chrono::seconds(10), 48);
        EXPECT_EQ(o.end, bounded::End::Exited) << path << ": " << bounded::describe(o);
        EXPECT_EQ(o.out, "none, not opened") << path;
    }
}

TEST_F(Tuning, TheChosenTableAndItsButtons) {
    // The two names test the extension rule: .TUN in capitals is a map, and y.tuning.scl is a
    // Scala file because only the last extension counts.
    write_file(scales() / "x.TUN", scala::write_tun("Ex map", ramp(30.0)));
    write_file(scales() / "y.tuning.scl", "Why\n2\n700.0\n2/1\n");
    const auto& list = gui::scale_files(*state);
    ASSERT_EQ(list.size(), 2u);

    state->sel_user = 0;
    auto chosen = gui::chosen_table(*state);  // the built-in selection wins
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(std::get<scala::Scale>(*chosen).name, "12-TET");
    // With the built-in selection gone, the user's selection takes effect.
    state->sel_builtin.reset();
    chosen = gui::chosen_table(*state);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(std::get<gui::AnamarkMap>(*chosen).name, "Ex map");
    state->sel_user = 1;
    chosen = gui::chosen_table(*state);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(std::get<scala::Scale>(*chosen).name, "Why");
    // The list has two entries, so index 2 lies past its end and must give no table.
    state->sel_user = 2;
    EXPECT_FALSE(gui::chosen_table(*state).has_value());
    state->sel_user.reset();
    EXPECT_FALSE(gui::chosen_table(*state).has_value());

    // SET TVNING: nothing without targets; the map keeps its own values.
    const gui::ChosenTable map{gui::AnamarkMap{"Ex map", ramp(30.0)}};
    state->tuning_osc_mask = 0;
    gui::set_tuning(*state, ring, map);
    EXPECT_TRUE(sent().empty());
    state->tuning_osc_mask = 0b1000;
    gui::set_tuning(*state, ring, map);
    EXPECT_EQ(sent().size(), 1u);
    // The map's values arrive unchanged: the root key and Hz play no part for an absolute map.
    EXPECT_EQ(state->engine.tuning[3], ramp(30.0));
    EXPECT_EQ(state->engine.tuning_label[3], "Ex map");

    // JUST → ROOT with no target retunes all four.
    state->tuning_osc_mask = 0;
    state->tuning_ref_key = 60;
    state->tuning_ref_hz = 256.0;
    gui::just_to_root(*state, ring);
    EXPECT_EQ(sent().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(state->engine.tuning_label[i], "Just 5-limit major");
        // Key 64 is a major third above the root, 5/4 in this scale: 256 * 5 / 4 = 320 Hz.
        EXPECT_NEAR(state->engine.tuning[i].hz[64], 320.0, 1e-9);
    }
}

// A parsed file is reused as long as both its size and its modification time stay the same. Each
// rewrite below sets the time by hand, so that only the property under test differs.
TEST_F(Tuning, TheChosenFileIsReadAgainOnlyWhenItChanged) {
    const fs::path file = scales() / "s.scl";
    write_file(file, "One\n1\n2/1\n");
    state->sel_builtin.reset();
    state->sel_user = 0;
    ASSERT_TRUE(gui::chosen_table(*state).has_value());
    EXPECT_EQ(std::get<scala::Scale>(*gui::chosen_table(*state)).name, "One");
    const auto stamp = fs::last_write_time(file);
    // Same size, same time: the cached table stays.
    write_file(file, "Uno\n1\n2/1\n");
    fs::last_write_time(file, stamp);
    // "One" and "Uno" have the same length, so with the old time restored nothing shows that the
    // contents changed. Moving the time by a second is enough to have the file read again.
    EXPECT_EQ(std::get<scala::Scale>(*gui::chosen_table(*state)).name, "One");
    fs::last_write_time(file, stamp + std::chrono::seconds(1));
    EXPECT_EQ(std::get<scala::Scale>(*gui::chosen_table(*state)).name, "Uno");
    write_file(file, "Three\n1\n2/1\n");
    fs::last_write_time(file, stamp + std::chrono::seconds(1));
    EXPECT_EQ(std::get<scala::Scale>(*gui::chosen_table(*state)).name, "Three") << "a changed size reads again";
    write_file(file, "broken\n");
    // A file that no longer parses gives no table; the last good one must not linger.
    EXPECT_FALSE(gui::chosen_table(*state).has_value());
}

TEST_F(Tuning, ExportsWriteIntoTheScalesFolder) {
    // The slash and the colon are replaced by hyphens, so the name stays a single file name and
    // cannot lead into another folder.
    scala::Scale odd{"A/B:C", "", {scala::Cents{700.0}, scala::Ratio{2, 1}}};
    WriteOutcome outcome = WriteOutcome::Failed;
    auto path = gui::export_table(*state, gui::ChosenTable{odd}, false, false, outcome);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, scales() / "A-B-C.scl");
    EXPECT_EQ(read_file(*path), scala::write_scl(odd));
    EXPECT_EQ(state->toast_request, "Saved  \u00B7  Scales / A-B-C.scl");
    // The export drops the cached list, so that the next listing includes the new file.
    EXPECT_FALSE(state->scale_files_cache.has_value());

    // 12-TET baked at A4 = 432, then at 440.
    path = gui::export_table(*state, *gui::builtin_scale(0), true, false, outcome);
    ASSERT_TRUE(path.has_value());
    // Key 69 at 440 Hz would be 6900 cents. 432 Hz is 31.766654 cents lower, which gives
    // 6868.233346.
    EXPECT_NE(read_file(*path).find("note 69=6868.233346"), std::string::npos);
    state->tuning_ref_hz = 440.0;
    path = gui::export_table(*state, *gui::builtin_scale(0), true, false, outcome);
    // The file name is the same as before but the root Hz has changed the contents, so the export
    // asks first and returns no path.
    EXPECT_EQ(outcome, WriteOutcome::NeedsConfirm);
    EXPECT_FALSE(path.has_value());
    path = gui::export_table(*state, *gui::builtin_scale(0), true, true, outcome);
    ASSERT_TRUE(path.has_value());
    const auto back = scala::load_tun(*path);
    ASSERT_TRUE(back.has_value());
    // Reading the file back allows a small error, as the frequency has passed through cents
    // written with limited digits.
    EXPECT_NEAR(back->frequencies.hz[69], 440.0, 1e-6);

    // A map has no .scl.
    const gui::ChosenTable map{gui::AnamarkMap{"M", ramp(30.0)}};
    EXPECT_FALSE(gui::export_table(*state, map, false, false, outcome).has_value());
}

// Names read out of hostile files: a control character, a NUL above all,
// must not cut or bend the path the export writes.
// The writer keeps names on one line, so the NUL goes in afterwards.
std::string with_nul(std::string text) {
    // Each '@' becomes one NUL byte, so the length stays the same. The text must not use '@' for
    // anything else.
    std::replace(text.begin(), text.end(), '@', '\0');
    return text;
}

TEST_F(Tuning, ExportNamesFromFileContentsDropControlCharacters) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string file;   // in the Scales folder
        std::string bytes;
        bool as_tun;
        std::string written;  // the export's file name
    };
    // Texts with a NUL carry the s suffix, because a plain literal would end at the first NUL when
    // turned into a string. A name made only of invisible characters is already replaced by the
    // file's stem on loading; a name of dots survives loading and is emptied by the export, hence
    // "Untitled".
    const std::vector<Case> cases{
        {"NUL in a .scl description", "hostile.scl", "! hostile\nevil\0 twin\n1\n2/1\n"s, false, "evil twin.scl"},
        {"NUL in a .scl description, as .tun", "hostile.scl", "! hostile\nevil\0 twin\n1\n2/1\n"s, true,
         "evil twin.tun"},
        {"tab and escape", "hostile.scl", "! hostile\nodd\t\x1b[2Jname\n1\n2/1\n"s, false, "odd[2Jname.scl"},
        {"NUL in a .tun name", "hostile.tun", with_nul(scala::write_tun("evil@/../map", ramp(30.0))), true,
         "evil-..-map.tun"},
        // Nothing left of the name: the file's own stem, as the list shows it.
        {"a .scl description of control characters alone", "ctl.scl", "! hostile\n\x01\x02\x1b\x7f\n1\n2/1\n"s, true,
         "ctl.tun"},
        // Invisible or turning characters: as control characters.
        {"a .scl description of a zero-width space", "zw.scl", "! hostile\n\u200B\n1\n2/1\n"s, true, "zw.tun"},
        {"a .scl description of a byte-order mark", "bom.scl", "! hostile\n \uFEFF \n1\n2/1\n"s, true, "bom.tun"},
        {"a right-to-left override", "rlo.scl", "! hostile\nevil\u202Elcs.exe\n1\n2/1\n"s, false, "evillcs.exe.scl"},
        // A leading dot would hide the export.
        {"a .scl description of one dot", "dot.scl", "! hostile\n.\n1\n2/1\n"s, false, "Untitled.scl"},
        {"a .scl description of two dots", "dots.scl", "! hostile\n..\n1\n2/1\n"s, true, "Untitled.tun"},
        {"a .scl description that begins with a dot", "dotted.scl", "! hostile\n.hidden\n1\n2/1\n"s, false,
         "hidden.scl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so the listing at the end can be compared exactly and no earlier
        // export can trigger a question about replacing.
        fs::remove_all(scales());
        write_file(scales() / c.file, c.bytes);
        std::optional<gui::ChosenTable> table;
        if (gui::is_tun_path(c.file)) {
            auto map = scala::load_tun(scales() / c.file);
            ASSERT_TRUE(map);
            table = gui::ChosenTable{gui::AnamarkMap{map->name, map->frequencies}};
        } else {
            auto scale = scala::load_scl(scales() / c.file);
            ASSERT_TRUE(scale);
            table = gui::ChosenTable{*scale};
        }
        WriteOutcome outcome = WriteOutcome::Failed;
        const auto path = gui::export_table(*state, *table, c.as_tun, false, outcome);
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, scales() / c.written);
        EXPECT_TRUE(fs::is_regular_file(scales() / c.written));
        EXPECT_EQ(state->toast_request, "Saved  \u00B7  Scales / " + c.written);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scales())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{c.file, c.written};
        std::sort(expected.begin(), expected.end());
        // Just the source and the export may be there. A path cut at a NUL would have left a file
        // under a shorter name.
        EXPECT_EQ(names, expected) << "nothing written under a cut name";
    }
    // A map named by invisible characters alone takes its file's stem too.
    fs::remove_all(scales());
    write_file(scales() / "marks.tun", scala::write_tun("\u2066\u200F\u2069", ramp(30.0)));
    const auto map = scala::load_tun(scales() / "marks.tun");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->name, "marks");
}

// A name with nothing visible left (a map's or one typed) still gives a file
// the list shows, never a hidden ".scl".
TEST(ExportFileName, ABlankStemFallsBackToAVisibleName) {
    // Separators become hyphens, and control and text direction characters are dropped. Leading
    // dots go but a trailing one stays, so "x." gives "x..scl". A zero-width joiner alone counts
    // as blank, while between two emoji it is kept because it joins them into one sign. If nothing
    // is left, the name is "Untitled".
    struct Case {
        const char* name;
        bool as_tun;
        const char* file;
    } cases[] = {
        {"\x01\x02\x1b", false, "Untitled.scl"},
        {" \t ", true, "Untitled.tun"},
        {"", false, "Untitled.scl"},
        {"A/B", true, "A-B.tun"},
        {".", false, "Untitled.scl"},
        {"..", true, "Untitled.tun"},
        {"\u200B", false, "Untitled.scl"},
        {"\uFEFF\u200D", false, "Untitled.scl"},
        {"\u202Elcs.evil", false, "lcs.evil.scl"},
        {"a\u2067b\u2069c", true, "abc.tun"},
        {"...x", false, "x.scl"},
        {"x.", false, "x..scl"},
        {"\u00E9t\u00E9 \U0001F469\u200D\U0001F4BB", false, "\u00E9t\u00E9 \U0001F469\u200D\U0001F4BB.scl"},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::export_file_name(c.name, c.as_tun), c.file) << c.file;
}

}  // namespace
