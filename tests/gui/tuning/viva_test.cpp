/*
 * Checks the grouping of the four oscillators' tables and the paths a group can leave by: saved to
 * the library, saved through a file dialog, or opened as a composer draft. Tests write inputs
 * straight into a GuiState, call the gui functions without drawing, then read back groups, toasts,
 * draft fields and the bytes on disk. A save is a VivaSaveState value passed to the writer, which
 * may store a pending question in it that a later call with true confirms. The dialog tests
 * instead run a worker, so they have to wait for the dialog flag before looking at files or the
 * mailbox.
 */
#include "gui/tuning/viva.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "../state/editor_home.h"
#include "gui/presets/preset_actions.h"
#include "gui/state/gui_state.h"
#include "gui/tuning/composer.h"
#include "paths/paths.h"
#include "scala/scale.h"
#include "scala/tun.h"
#include "support/env_guard.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using audio::state::TuningTable;
using gui::VivaGroup;
using gui::WriteOutcome;

// Creates the folders on the way and replaces an existing file. The stream is a temporary, so the
// file is flushed and closed before the function returns and the code under test sees all the
// bytes.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps line ends as written, so the comparisons are byte for byte.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// n equal steps per octave around A4 = 432 Hz.
TuningTable edo(double n, double a4 = 432.0) {
    TuningTable t;
    // Key 69 has exponent 0 and so holds a4 exactly. With n = 12, key 81 gives 432 * 2^(12/12) =
    // 864 Hz; with n = 19 the octave is reached at key 88 instead.
    for (std::size_t k = 0; k < 128; ++k) t.hz[k] = a4 * std::exp2((static_cast<double>(k) - 69.0) / n);
    return t;
}

// The fixture's home is declared before state, so it is set up first and torn down last. groups()
// goes through viva_compute and so returns fresh values on each call; the caching in
// viva_recompute has a test of its own. scales() dereferences its result unchecked and needs a
// user folder to exist.
struct Viva : ::testing::Test {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    fs::path scales() const { return *paths::scales_dir(); }
    std::vector<VivaGroup> groups(bool fixed_mode = false) { return gui::viva_compute(*state, fixed_mode); }
    // Oscillators are counted from 0 here, so osc 0 is the one shown as OSC 1 and is bit 0 in a
    // group's members. A null hz leaves the key without a frequency of its own.
    void set_meta(std::uint8_t key, std::size_t osc, std::optional<double> hz) {
        state->engine.custom_keys[key][osc].frequency_override = hz;
    }
    // With fixed true the override sounds in both modes. With fixed false the frequency is stored
    // but, as the lock test shows, it takes effect only when groups are computed for FIXED mode.
    void lock(std::size_t osc, double hz, bool fixed = true) {
        state->engine.quick[osc].frequency_override = hz;
        state->engine.quick[osc].fixed = fixed;
    }
};

TEST(VivaTexts, RomanNumeralsAndDescriptions) {
    // The numerals stop at 99: 100 and 4000000000 both give XCIX, so the text stays short for any
    // count. Zero has no Roman form and is written as a plain 0.
    const std::vector<std::pair<std::uint32_t, std::string>> roman{
        {0, "0"},   {1, "I"},      {2, "II"},   {3, "III"},  {4, "IV"},     {9, "IX"},
        {14, "XIV"}, {40, "XL"},   {49, "XLIX"}, {90, "XC"}, {99, "XCIX"}, {100, "XCIX"}, {4000000000u, "XCIX"}};
    for (const auto& [n, text] : roman) EXPECT_EQ(gui::viva_roman(n), text) << n;

    EXPECT_EQ(gui::viva_osc_list(0b0101), (std::vector<std::string>{"1", "3"}));
    // 0xF8 is 11111000 in binary: bit 3 names OSC 4, and the four bits above it stand for no
    // oscillator and are dropped.
    EXPECT_EQ(gui::viva_osc_list(0xF8), (std::vector<std::string>{"4"}));
    // Mask 0b0101 has bits 0 and 2 set, hence 1+3. The frequency is printed with three decimals,
    // and a meta count of 0 turns the last part into "without meta" instead of "with 0 meta".
    EXPECT_EQ(gui::viva_desc(0b0101, 69, 432.0, 0), "from OSC 1+3 \u00B7 root 69 @ 432.000 Hz \u00B7 without meta");
    EXPECT_EQ(gui::viva_desc(0b1111, 60, 256.87, 3),
              "from OSC 1+2+3+4 \u00B7 root 60 @ 256.870 Hz \u00B7 with 3 meta");
    EXPECT_EQ(gui::viva_header(1), "TABVLA VIVA \u00B7 I tabvla");
    EXPECT_EQ(gui::viva_header(4), "TABVLA VIVA \u00B7 IV tabvlae");

    EXPECT_EQ(gui::viva_reason(scala::InvalidKey{5}, false),
              "key 5 is degenerate (non-finite or \u2264 0) \u2014 no scale");
    EXPECT_EQ(gui::viva_reason(scala::Constant{}, false), "all keys equal \u2014 no scale");
    // The flag adds a second line with the remedy. It corresponds to a group's
    // periodic_without_meta, the case where META keys alone spoil the period.
    EXPECT_EQ(gui::viva_reason(scala::Aperiodic{70}, true),
              "not periodic \u2014 key 70 breaks the period\nperiodic without meta \u2014 toggle 'with meta' off");
}

// Two tables share a group when they agree on each key within 1e-9 relative. Scaling by 1 + 5e-10
// stays inside that bound, while 1 + 1e-8 on the single key 100 is ten times over it and splits
// OSC 2 off.
TEST_F(Viva, IdenticalTablesShareAGroup) {
    struct Case {
        const char* what;
        std::array<TuningTable, 4> tables;
        std::vector<std::uint8_t> masks;
    };
    const TuningTable a = edo(12);
    TuningTable near = a;  // within 1e-9 relative on every key
    for (double& hz : near.hz) hz *= 1.0 + 5e-10;
    TuningTable one_key = a;
    one_key.hz[100] *= 1.0 + 1e-8;
    // Groups come in the order of their lowest oscillator, and bit 0 of a mask is OSC 1. For a,
    // one_key, a, a the first group therefore holds OSC 1, 3 and 4 (0b1101) and the second holds
    // OSC 2 (0b0010).
    const std::vector<Case> cases{
        {"all alike", {a, a, a, a}, {0b1111}},
        {"all differ", {edo(12), edo(19), edo(31), edo(5)}, {0b0001, 0b0010, 0b0100, 0b1000}},
        {"1 and 3", {a, edo(19), a, edo(19)}, {0b0101, 0b1010}},
        {"within 1e-9", {a, near, a, near}, {0b1111}},
        {"one key apart", {a, one_key, a, a}, {0b1101, 0b0010}},
    };
    for (const Case& c : cases) {
        state->engine.tuning = c.tables;
        std::vector<std::uint8_t> masks;
        for (const VivaGroup& g : groups()) masks.push_back(g.members);
        EXPECT_EQ(masks, c.masks) << c.what;
    }
}

TEST_F(Viva, GroupNamesEtiamAndPeriod) {
    TuningTable bent = edo(12);
    bent.hz[3] *= 1.05;
    state->engine.tuning = {edo(12), edo(12), edo(12), bent};
    // The first three oscillators share a table under the labels A, B, A. The first label names
    // the group, and etiam takes the differing ones once each, so the second A is not listed
    // again. The fourth has neither a label nor a matching scale.
    state->engine.tuning_label = {std::string("A"), std::string("B"), std::string("A"), std::nullopt};
    auto g = groups();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].name, "A");
    EXPECT_EQ(g[0].etiam, (std::vector<std::string>{"B"}));
    EXPECT_EQ(g[0].period, scala::PeriodResult(scala::Period{12}));
    // No name and no built-in scale: Custom.
    EXPECT_EQ(g[1].name, "Custom");
    EXPECT_TRUE(std::holds_alternative<scala::Aperiodic>(g[1].period));

    // An unnamed table a built-in scale gives, at the group's own root value.
    state->engine.tuning_label = {};
    // The page's root value is moved to 440 while the table keeps 432 at key 69. The match with
    // 12-TET still has to succeed, which it could not if the built-in scale were laid out from the
    // page's value.
    state->tuning_ref_hz = 440.0;
    g = groups();
    EXPECT_EQ(g[0].name, "12-TET");
    EXPECT_TRUE(g[0].etiam.empty());

    TuningTable broken = edo(12);
    broken.hz[7] = 0.0;
    state->engine.tuning = {broken, broken, broken, broken};
    // An unusable key is reported ahead of the broken period it also causes, and the result
    // carries that key's number.
    EXPECT_EQ(groups()[0].period, scala::PeriodResult(scala::InvalidKey{7}));
}

TEST_F(Viva, LocksAndMetaKeysFollowTheEnginesRule) {
    const TuningTable a = edo(12);
    state->engine.tuning = {a, a, a, a};
    lock(1, 300.0);          // Osc Fixed on
    lock(2, 500.0, false);   // an override that sounds only in FIXED mode
    struct Case {
        const char* what;
        bool with_meta;
        bool fixed_mode;
        std::vector<std::uint8_t> masks;
        std::optional<double> fixed_hz_of_osc2;  // the group holding OSC 2, "with meta" or not
    };
    // Without meta the locks do not split the groups, yet the group holding OSC 2 still reports
    // its 300 Hz. With meta only OSC 2 separates, because OSC 3's override is not fixed. FIXED
    // mode brings that override in too, leaving OSC 1 and 4 together as 0b1001.
    const std::vector<Case> cases{
        {"plain tables", false, false, {0b1111}, 300.0},
        {"with meta", true, false, {0b1101, 0b0010}, 300.0},
        {"FIXED mode", true, true, {0b1001, 0b0010, 0b0100}, 300.0},
    };
    for (const Case& c : cases) {
        gui::set_viva_with_meta(*state, c.with_meta);
        const auto g = groups(c.fixed_mode);
        std::vector<std::uint8_t> masks;
        for (const VivaGroup& x : g) masks.push_back(x.members);
        EXPECT_EQ(masks, c.masks) << c.what;
        for (const VivaGroup& x : g) {
            if ((x.members & 0b0010) != 0) {
                EXPECT_EQ(x.fixed_hz, c.fixed_hz_of_osc2) << c.what;
            }
        }
    }
    // A locked oscillator sounds one frequency on every key: no scale.
    gui::set_viva_with_meta(*state, true);
    // Computed outside FIXED mode again, so index 1 is the group of OSC 2 alone. Its table is
    // filled with the locked frequency from key 0 to key 127, which is what makes the period
    // Constant.
    const auto g = groups();
    EXPECT_EQ(g[1].period, scala::PeriodResult(scala::Constant{}));
    EXPECT_EQ(g[1].table.hz[0], 300.0);
    EXPECT_EQ(g[1].table.hz[127], 300.0);
}

TEST_F(Viva, MetaKeysChangeTheirKeyOnlyWithMeta) {
    const TuningTable a = edo(12);
    state->engine.tuning = {a, a, a, a};
    set_meta(70, 0, 999.0);
    set_meta(71, 0, std::nullopt);  // a key of its own without a frequency
    EXPECT_TRUE(gui::viva_any_meta_frequency(*state));

    gui::set_viva_with_meta(*state, false);
    auto g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].meta_keys, 1u);  // counted either way
    // The hint is for groups whose META keys break a period. With the switch off those keys are
    // not applied, so there is nothing to advise even though one is counted.
    EXPECT_FALSE(g[0].periodic_without_meta);

    gui::set_viva_with_meta(*state, true);
    g = groups();
    // Key 70 moves OSC 1 into a group of its own. Key 71 has its own set but no frequency, so it
    // keeps the table's value and does not add to meta_keys.
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].members, 0b0001);
    EXPECT_EQ(g[0].table.hz[70], 999.0);
    EXPECT_EQ(g[0].table.hz[71], a.hz[71]);
    EXPECT_EQ(g[0].table.hz[69], a.hz[69]);
    EXPECT_EQ(g[0].meta_keys, 1u);
    EXPECT_TRUE(std::holds_alternative<scala::Aperiodic>(g[0].period));
    EXPECT_TRUE(g[0].periodic_without_meta);
    EXPECT_EQ(g[1].meta_keys, 0u);

    // In FIXED mode the engine plays the quick set on every key.
    EXPECT_EQ(groups(true).size(), 1u);

    state->engine.custom_keys.clear();
    EXPECT_FALSE(gui::viva_any_meta_frequency(*state));
}

TEST_F(Viva, GroupsAreRecomputedOnlyWhenAnInputChanges) {
    // The comparisons here are between the returned pointers, not the contents. Equality means the
    // cached result was handed back; inequality means a new one was made, even where its groups
    // would look the same.
    const auto first = gui::viva_recompute(*state, false);
    EXPECT_EQ(gui::viva_recompute(*state, false), first);
    // Page fields the groups do not read leave the cache alone.
    state->tuning_osc_mask = 3;
    state->sel_builtin = 4;
    EXPECT_EQ(gui::viva_recompute(*state, false), first);

    // One entry per input that has to invalidate the cache. An input added to the grouping needs
    // an entry here as well, or a stale result would go unnoticed.
    std::vector<std::pair<const char*, std::function<void(gui::GuiState&)>>> inputs{
        {"root key", [](gui::GuiState& s) { s.tuning_ref_key = 60; }},
        {"root Hz", [](gui::GuiState& s) { s.tuning_ref_hz = 440.0; }},
        {"with meta", [](gui::GuiState& s) { gui::set_viva_with_meta(s, false); }},
        {"a key", [](gui::GuiState& s) { s.engine.tuning[3].hz[127] += 1.0; }},
        {"a name", [](gui::GuiState& s) { s.engine.tuning_label[2] = "x"; }},
        {"Osc Fixed", [](gui::GuiState& s) { s.engine.quick[1].fixed = true; }},
        {"override", [](gui::GuiState& s) { s.engine.quick[1].frequency_override = 1.0; }},
        {"META key", [](gui::GuiState& s) { s.engine.custom_keys[5][0].frequency_override = 2.0; }},
    };
    auto last = first;
    for (const auto& [what, change] : inputs) {
        // The changes pile up on the same state, so each result is compared with the one just
        // before it. The second call after a change shows that the new result is cached in turn.
        change(*state);
        const auto now = gui::viva_recompute(*state, false);
        EXPECT_NE(now, last) << what;
        EXPECT_EQ(gui::viva_recompute(*state, false), now) << what;
        last = now;
    }
    // The mode is an argument and not a field of the state, so it is tried apart from the list
    // above.
    EXPECT_NE(gui::viva_recompute(*state, true), last) << "FIXED mode";
}

TEST_F(Viva, SaveProposesAFreeName) {
    VivaGroup g;
    g.name = "Custom";
    g.table = edo(12);
    g.period = scala::Period{12};
    g.members = 0b0011;
    g.meta_keys = 2;

    gui::open_viva_save(*state, g, {10.0f, 20.0f});
    ASSERT_TRUE(state->viva_save);
    EXPECT_EQ(state->viva_save->name, "Custom viva");
    EXPECT_TRUE(state->viva_save->write_scl);
    EXPECT_EQ(state->viva_save->meta_count, 2u);
    EXPECT_EQ(state->viva_save->root_key, 69);

    // Either extension takes a name. The .tun blocks the plain name and the .scl alone blocks II,
    // so the next proposal is III.
    write_file(scales() / "Custom viva.tun", "x");
    write_file(scales() / "Custom viva II.scl", "x");
    // Set so that opening the save popup can be seen to close the no-period popup; the two are not
    // open together. Switching meta off also makes the new save count 0 keys although the group
    // has 2.
    state->viva_aper = std::make_shared<gui::VivaAperState>();
    gui::set_viva_with_meta(*state, false);
    gui::open_viva_save(*state, g, {0.0f, 0.0f});
    EXPECT_EQ(state->viva_save->name, "Custom viva III");
    EXPECT_EQ(state->viva_save->meta_count, 0u);
    EXPECT_FALSE(state->viva_aper);

    // II is already taken by its .scl, so this fills the rest of the numbers up to 99. The
    // numerals do not go further, and the proposal falls back to the plain name although it is
    // taken; writing it then runs into the replace question.
    for (std::uint32_t n = 3; n <= 99; ++n) write_file(scales() / ("Custom viva " + gui::viva_roman(n) + ".tun"), "x");
    gui::open_viva_save(*state, g, {0.0f, 0.0f});
    EXPECT_EQ(state->viva_save->name, "Custom viva");

    // The result tests true for a name that is already taken. The check uses the file name a title
    // turns into, so a/b:c collides with a-b-c.scl, while a/b:d would become a name nobody holds.
    EXPECT_TRUE(gui::viva_unique_name(scales(), "Custom viva"));
    write_file(scales() / "a-b-c.scl", "x");
    EXPECT_TRUE(gui::viva_unique_name(scales(), "a/b:c"));
    EXPECT_FALSE(gui::viva_unique_name(scales(), "a/b:d"));
}

TEST(VivaScala, StartKeyDegreesAndRepair) {
    // Finds a key from which one whole period of n keys still ends by key 127. Root 69 with 12
    // ends at 81 and stays. Root 120 with 19 would end at 139, so it steps down one period to 101.
    // Root 10 with 127 would step to -117 and is held at 0, where the period ends exactly on 127.
    const std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> starts{
        {69, 12, 69}, {120, 19, 101}, {127, 12, 115}, {126, 5, 121}, {10, 127, 0}, {100, 64, 36}, {115, 12, 115}};
    for (const auto& [root, n, start] : starts) EXPECT_EQ(gui::viva_scala_start(root, n), start) << root << "/" << n;

    const TuningTable t = edo(19);
    // Measured from key 101, the start found for root 120. The list leaves out the starting note
    // and ends with the period itself, so 19 degrees run from 1200/19, about 63.16 cents, to 1200.
    const auto degrees = gui::viva_degrees(t, 120, 19);
    ASSERT_EQ(degrees.size(), 19u);
    EXPECT_NEAR(scala::cents_of(degrees[0]), 1200.0 / 19.0, 1e-9);
    EXPECT_NEAR(scala::cents_of(degrees[18]), 1200.0, 1e-9);
    EXPECT_TRUE(gui::viva_degrees(t, 60, 0).empty());
    // A period of 128 would need a key 128 steps above the start, and the highest step within 128
    // keys is 127. Zero is refused as well, and both give an empty list.
    EXPECT_TRUE(gui::viva_degrees(t, 60, 128).empty());

    // Covers the four kinds of unusable value: zero, negative, not a number and infinite. Each is
    // replaced by the same fixed frequency whatever its key, neighbours stay untouched, and only
    // the lowest repaired key is reported.
    TuningTable bad = edo(12);
    bad.hz[5] = 0.0;
    bad.hz[9] = -1.0;
    bad.hz[11] = std::numeric_limits<double>::quiet_NaN();
    bad.hz[12] = std::numeric_limits<double>::infinity();
    const gui::RepairedTable r = gui::viva_repair(bad);
    EXPECT_EQ(r.first_repaired, 5u);
    for (std::size_t k : {5, 9, 11, 12}) EXPECT_EQ(r.table.hz[k], 8.1757989156437) << k;
    EXPECT_EQ(r.table.hz[6], bad.hz[6]);
    EXPECT_FALSE(gui::viva_repair(edo(12)).first_repaired);
}

// One save and what it should leave behind. write_scl is what the popup asks for and scl is
// whether the file must exist; stem is the file name without extension, which can differ from the
// name typed.
struct SaveCase {
    const char* what;
    std::string name;
    scala::PeriodResult period;
    bool write_scl;
    std::string stem;
    bool scl;
    std::string report;
};

// Dots alone name no file, and a leading dot would hide it: the names
// inside the files stay as typed.
TEST_F(Viva, ANameOfDotsSavesVisibleFiles) {
    const std::vector<std::pair<std::string, std::string>> dotted{{".", "Untitled"}, {"..", "Untitled"}, {".hid", "hid"}};
    for (const auto& [name, stem] : dotted) {
        // The folder is emptied for each name so that the listing below shows exactly what this
        // save made, including any hidden or stray file. The save has to create the folder again
        // itself.
        fs::remove_all(scales());
        gui::VivaSaveState save;
        save.name = name;
        save.table = edo(12);
        save.period = scala::Period{12};
        save.write_scl = true;
        state->scale_files_cache.emplace();
        EXPECT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::Written) << name;
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(scales())) written.push_back(e.path().filename().string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (std::vector<std::string>{stem + ".scl", stem + ".tun"})) << name;
        EXPECT_EQ(read_file(scales() / (stem + ".tun")), scala::write_tun(name, edo(12))) << name;
    }
}

TEST_F(Viva, ToLibraryWritesTheCheckedFormats) {
    const std::vector<SaveCase> cases{
        {"periodic", "Werck viva", scala::Period{12}, true, "Werck viva", true, "Saved \u00B7 Werck viva (.tun + .scl)"},
        {"scl off", "Off", scala::Period{12}, false, "Off", false, "Saved \u00B7 Off (.tun)"},
        {"flat", "Flat", scala::Constant{}, false, "Flat", false, "Saved \u00B7 Flat (.tun)"},
        {"not periodic", "Aper", scala::Aperiodic{3}, false, "Aper", false, "Saved \u00B7 Aper (.tun)"},
        {"unsafe name", "a/b:c", scala::Period{12}, true, "a-b-c", true, "Saved \u00B7 a/b:c (.tun + .scl)"},
        {"empty name", "  ", scala::Period{12}, true, "Tabvla viva", true, "Saved \u00B7 Tabvla viva (.tun + .scl)"},
    };
    for (const SaveCase& c : cases) {
        gui::VivaSaveState save;
        save.name = c.name;
        save.table = edo(12);
        save.period = c.period;
        save.write_scl = c.write_scl;
        save.members = 0b0101;
        // The cache is filled beforehand so that finding it empty afterwards shows that the write
        // dropped it. Otherwise the page would go on listing the folder without the new files.
        state->scale_files_cache.emplace();
        EXPECT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::Written) << c.what;
        EXPECT_EQ(state->toast_request, c.report) << c.what;
        EXPECT_FALSE(state->scale_files_cache) << c.what;
        // The characters that cannot stand in a file name are changed only on disk. The .tun
        // carries the title as typed, so the a-b-c case expects a/b:c inside. A blank name is
        // replaced in both places.
        const std::string display = c.stem == "a-b-c" ? "a/b:c" : c.stem;
        EXPECT_EQ(read_file(scales() / (c.stem + ".tun")), scala::write_tun(display, edo(12))) << c.what;
        EXPECT_EQ(fs::exists(scales() / (c.stem + ".scl")), c.scl) << c.what;
    }
    // The .scl reproduces the table from the root key's value.
    const auto scale = scala::load_scl(scales() / "Werck viva.scl");
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->name, "Werck viva");
    ASSERT_EQ(scale->degrees.size(), 12u);
    // Laid out from key 69 at 432 Hz, the twelve degrees must give back the table. The allowance
    // of 1e-6 relative leaves room for cents being rounded in the text file.
    const TuningTable back = scale->to_tuning_table(69, 432.0);
    for (std::size_t k = 0; k < 128; ++k) EXPECT_NEAR(back.hz[k], edo(12).hz[k], 1e-6 * edo(12).hz[k]) << k;
}

TEST_F(Viva, ToLibraryRepairsAndAsksBeforeReplacing) {
    gui::VivaSaveState save;
    save.name = "Holes";
    save.table = edo(12);
    save.table.hz[5] = 0.0;
    save.period = scala::InvalidKey{5};
    EXPECT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::Written);
    EXPECT_EQ(state->toast_request, "Saved \u00B7 Holes (.tun) \u00B7 key 5 repaired");
    const auto tun = scala::load_tun(scales() / "Holes.tun");
    // The repair happens on the way to disk and the toast names the key. The table still holds its
    // 0.0 afterwards, and the later calls with the same save repair it again to the same bytes.
    ASSERT_TRUE(tun);
    EXPECT_NEAR(tun->frequencies.hz[5], 8.1757989156437, 1e-6);

    // The same bytes again need no question; other bytes wait for REPLACE.
    state->toast_request.reset();
    EXPECT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::Written);
    write_file(scales() / "Holes.tun", "mine\n");
    // The refused write leaves the file alone and stores the question in save, which is why the
    // save is passed as a variable that lives on. The call with true answers it, and a completed
    // write clears it.
    EXPECT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::NeedsConfirm);
    ASSERT_TRUE(save.confirm);
    EXPECT_EQ(save.confirm->replaced, std::vector<fs::path>{scales() / "Holes.tun"});
    EXPECT_EQ(gui::viva_confirm_text(*save.confirm), "\u201CHoles.tun\u201D already holds another table");
    EXPECT_EQ(read_file(scales() / "Holes.tun"), "mine\n");
    EXPECT_EQ(gui::viva_write_library(*state, save, true), WriteOutcome::Written);
    EXPECT_FALSE(save.confirm);
    EXPECT_NE(read_file(scales() / "Holes.tun"), "mine\n");

    // A folder in the file's place: the system's text, and no .scl after it.
    fs::create_directories(scales() / "Dir.tun");
    save.name = "Dir";
    save.period = scala::Period{12};
    save.table = edo(12);
    save.write_scl = true;
    EXPECT_EQ(gui::viva_write_library(*state, save, true), WriteOutcome::Failed);
    EXPECT_EQ(state->toast_request, "Save failed  \u00B7  Is a directory");
    EXPECT_FALSE(fs::exists(scales() / "Dir.scl"));

    // The roots stay replaced until the end of the scope, so this has to be the last step. With no
    // user folder the save fails before it has a place to look for files.
    paths::ScopedTestRoots no_home(paths::TestRoots{std::nullopt, home.path / "machine"});
    EXPECT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::Failed);
    EXPECT_EQ(state->toast_request, "Save failed  \u00B7  no user folder available");
}

// The question names every file REPLACE would replace, and a confirmation
// counts only for the files it named: a name or format changed after it
// asks again instead of replacing files nobody was asked about.
TEST_F(Viva, TheReplaceQuestionBindsTheFilesItNames) {
    gui::VivaSaveState save;
    save.name = "Both";
    save.table = edo(12);
    save.period = scala::Period{12};
    save.write_scl = true;
    write_file(scales() / "Both.tun", "my tun\n");
    write_file(scales() / "Both.scl", "my scl\n");
    write_file(scales() / "Other.tun", "other tun\n");
    ASSERT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::NeedsConfirm);
    ASSERT_TRUE(save.confirm);
    // The order is .tun before .scl, and the sentence shown to the user follows it.
    EXPECT_EQ(save.confirm->replaced, (std::vector<fs::path>{scales() / "Both.tun", scales() / "Both.scl"}));
    EXPECT_EQ(gui::viva_confirm_text(*save.confirm),
              "\u201CBoth.tun\u201D and \u201CBoth.scl\u201D already hold other tables");
    EXPECT_TRUE(gui::viva_confirm_stands(save));

    struct Change {
        const char* what;
        void (*apply)(gui::VivaSaveState&);
    };
    // Switching the .scl off would replace only Both.tun, a file the question did name, and still
    // it must ask again. The confirmation holds for the exact set of files, not for a part of it.
    const Change changes[] = {
        {"a name typed after the question", [](gui::VivaSaveState& s) { s.name = "Other"; }},
        {"the .scl switched off", [](gui::VivaSaveState& s) { s.write_scl = false; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so the second change starts from the question as first asked and not
        // from the one the first change brought up.
        gui::VivaSaveState changed = save;
        c.apply(changed);
        EXPECT_FALSE(gui::viva_confirm_stands(changed));
        EXPECT_EQ(gui::viva_write_library(*state, changed, true), WriteOutcome::NeedsConfirm);
        EXPECT_EQ(read_file(scales() / "Both.tun"), "my tun\n");
        EXPECT_EQ(read_file(scales() / "Both.scl"), "my scl\n");
        EXPECT_EQ(read_file(scales() / "Other.tun"), "other tun\n");
    }

    // A file that came to differ after the question was asked is asked about.
    gui::VivaSaveState one = save;
    fs::remove(scales() / "Both.scl");
    ASSERT_EQ(gui::viva_write_library(*state, one, false), WriteOutcome::NeedsConfirm);
    EXPECT_EQ(one.confirm->replaced, std::vector<fs::path>{scales() / "Both.tun"});
    write_file(scales() / "Both.scl", "appeared\n");
    // The refused REPLACE also renews the question, which now holds both files. That is why the
    // same call succeeds when it is repeated further down.
    EXPECT_EQ(gui::viva_write_library(*state, one, true), WriteOutcome::NeedsConfirm);
    EXPECT_EQ(read_file(scales() / "Both.scl"), "appeared\n");
    EXPECT_EQ(one.confirm->replaced.size(), 2u);

    // Unchanged, REPLACE writes both named files.
    EXPECT_EQ(gui::viva_write_library(*state, one, true), WriteOutcome::Written);
    EXPECT_NE(read_file(scales() / "Both.tun"), "my tun\n");
    EXPECT_NE(read_file(scales() / "Both.scl"), "appeared\n");
    EXPECT_FALSE(one.confirm);
}

// Writes into a Scales folder the writer may not change. Root may write
// anywhere, so then a child process drops to an unprivileged user first.
TEST_F(Viva, ReadOnlyFolderSaysSaveFailedAndRevealsNothing) {
    fs::create_directories(scales());
    // Opens each folder from Scales up to and including the home, so that an unprivileged user can
    // reach it. Scales is closed afterwards, since the loop would otherwise give its write
    // permission back.
    for (fs::path p = scales(); p != home.path.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    ::chmod(scales().c_str(), 0555);
    const auto check = [&] {
        gui::VivaSaveState save;
        save.name = "Locked";
        save.table = edo(12);
        save.period = scala::Period{12};
        save.write_scl = true;
        // The check may run in a child process, where a failed expectation would not reach this
        // one. The findings are therefore packed into bits of the return value: 5, for example,
        // means a wrong outcome (1) and a file left behind (4).
        int faults = 0;
        if (gui::viva_write_library(*state, save, false) != WriteOutcome::Failed) faults |= 1;
        if (state->toast_request != "Save failed  \u00B7  Permission denied") faults |= 2;
        if (fs::exists(scales() / "Locked.tun") || fs::exists(scales() / "Locked.scl")) faults |= 4;
        // The apply bar's export gives no path, so nothing is revealed.
        WriteOutcome outcome = WriteOutcome::Written;
        const auto chosen = gui::builtin_scale(0);
        if (!chosen || gui::export_table(*state, gui::ChosenTable{*chosen}, false, false, outcome) ||
            outcome != WriteOutcome::Failed) {
            faults |= 8;
        }
        return faults;
    };
    EXPECT_EQ(test_support::run_unprivileged(check), 0) << "fault bits";
    ::chmod(scales().c_str(), 0755);
}

// SAVE AS… against a zenity that records its arguments and answers from
// files the test writes.
class VivaSaveAs : public Viva {
protected:
    void SetUp() override {
        bin = home.path / "bin";
        fs::create_directories(bin);
        // The test's folder comes first so that its zenity is found ahead of an installed one. The
        // system folders stay on the path because the script calls cat.
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        {
            // The inner block closes the script before it can be run. Besides leaving text
            // unflushed, a file still open for writing cannot be executed on Linux.
            std::ofstream script(bin / "zenity");
            // Each call appends its arguments as one line, with their quoting lost. A question
            // exits with the number in the answer file, 0 for yes and 1 for no. A file selection
            // prints the pick and exits 0, or exits 1 like a cancelled dialog when no pick was
            // written.
            script << "#!/bin/sh\n"
                      "echo \"$@\" >> '" << (home.path / "zenity.log").string() << "'\n"
                      "case \"$1\" in\n"
                      "  --question) exit $(cat '" << (home.path / "answer").string() << "') ;;\n"
                      "esac\n"
                      "if [ -f '" << (home.path / "pick").string() << "' ]; then cat '" << (home.path / "pick").string()
                   << "'; exit 0; fi\n"
                      "exit 1\n";
        }
        ::chmod((bin / "zenity").c_str(), 0755);
        // The flag is shared by the whole process, so one left set by an earlier test would make
        // the first dialog here be refused.
        gui::DIALOG_OPEN.store(false);
    }
    // Ends in a newline as the real program's output does, so the reader has to strip it. The pick
    // stays in force for later dialogs of the same test until it is written again.
    void pick(const fs::path& path) { write_file(home.path / "pick", path.string() + "\n"); }
    void answer(bool yes) { write_file(home.path / "answer", yes ? "0" : "1"); }
    // Waits until the worker let go of the dialog flag (at most 5 s).
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The tests read the files and the mailbox right after this, so they rely on the worker
        // clearing the flag as its last step. The deadline turns a stuck worker into a failure
        // instead of a hang.
        while (gui::DIALOG_OPEN.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(gui::DIALOG_OPEN.load());
    }
    std::vector<std::string> log() {
        std::vector<std::string> lines;
        std::ifstream in(home.path / "zenity.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    gui::VivaSaveState periodic(std::string name) {
        gui::VivaSaveState save;
        save.name = std::move(name);
        save.table = edo(12);
        save.period = scala::Period{12};
        save.write_scl = true;
        return save;
    }
    fs::path bin;
    test_support::EnvGuard env;
};

TEST_F(VivaSaveAs, APathWritesBothFilesAndReports) {
    fs::create_directories(scales());
    pick(scales() / "Chosen.tun");
    ASSERT_TRUE(gui::viva_write_dialog(*state, periodic("Mine viva")));
    settle();
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    // The proposed path is the Scales folder plus the save's name, and the dialog itself asks
    // about overwriting the picked file.
    EXPECT_EQ(lines[0], "--file-selection --save --confirm-overwrite --title=Save the living tuning "
                        "--file-filter=AnaMark tuning | *.tun --filename=" +
                            (scales() / "Mine viva.tun").string());
    // The picked path decides where the files go, but the title inside stays the one from the
    // popup.
    EXPECT_EQ(read_file(scales() / "Chosen.tun"), scala::write_tun("Mine viva", edo(12)));
    EXPECT_TRUE(fs::exists(scales() / "Chosen.scl"));
    const auto saved = state->mailboxes->viva_saved.take();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, "Saved \u00B7 Mine viva (.tun + .scl)");
    EXPECT_TRUE(saved->rescan);

    // Outside the Scales folder, with another extension typed: the .tun
    // lands beside it and the list need not be scanned again.
    pick(home.path / "elsewhere" / "Other.txt");
    fs::create_directories(home.path / "elsewhere");
    ASSERT_TRUE(gui::viva_write_dialog(*state, periodic("Mine viva")));
    settle();
    EXPECT_TRUE(fs::exists(home.path / "elsewhere" / "Other.tun"));
    EXPECT_FALSE(fs::exists(home.path / "elsewhere" / "Other.txt"));
    const auto outside = state->mailboxes->viva_saved.take();
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->rescan);
}

TEST_F(VivaSaveAs, CancelPostsNothingAndFreesTheDialog) {
    // No pick has been written, so the script exits 1, which counts as a cancel. Nothing may be
    // posted then, yet the flag must still be released.
    ASSERT_TRUE(gui::viva_write_dialog(*state, periodic("Mine viva")));
    settle();
    EXPECT_FALSE(state->mailboxes->viva_saved.has_value());
    EXPECT_TRUE(fs::is_empty(scales()) || !fs::exists(scales()));
    // A second one can start right away.
    EXPECT_TRUE(gui::viva_write_dialog(*state, periodic("Mine viva")));
    settle();
    EXPECT_EQ(log().size(), 2u);

    // While another dialog shows, SAVE AS… refuses and the popup stays.
    gui::DIALOG_OPEN.store(true);
    EXPECT_FALSE(gui::viva_write_dialog(*state, periodic("Mine viva")));
    EXPECT_EQ(state->toast_request, "Another file dialog is already open \u2014 close it first.");
    EXPECT_EQ(log().size(), 2u);
    gui::DIALOG_OPEN.store(false);
}

TEST_F(VivaSaveAs, ANoKeepsTheFileBesideThePick) {
    // The .scl is written beside the pick without the file dialog knowing of it, so it needs a
    // question of its own. Answering no skips just that file: the .tun is still saved and the
    // report lists it alone.
    write_file(scales() / "Chosen.scl", "mine\n");
    pick(scales() / "Chosen.tun");
    answer(false);
    ASSERT_TRUE(gui::viva_write_dialog(*state, periodic("Mine viva")));
    settle();
    EXPECT_EQ(read_file(scales() / "Chosen.scl"), "mine\n");
    EXPECT_TRUE(fs::exists(scales() / "Chosen.tun"));
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "--question --title=Save the living tuning --text=\u201CChosen.scl\u201D already exists. "
                        "Replace it?");
    const auto saved = state->mailboxes->viva_saved.take();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, "Saved \u00B7 Mine viva (.tun)");

    // A yes replaces it.
    answer(true);
    ASSERT_TRUE(gui::viva_write_dialog(*state, periodic("Mine viva")));
    settle();
    EXPECT_NE(read_file(scales() / "Chosen.scl"), "mine\n");
    EXPECT_EQ(state->mailboxes->viva_saved.take()->status, "Saved \u00B7 Mine viva (.tun + .scl)");
}

TEST_F(Viva, PeriodicGroupOpensAsAFreshDraft) {
    // Period 5 keys, opened at root 126: one whole period fits from 121.
    VivaGroup g;
    g.name = "Pent";
    g.table = edo(5, 300.0);
    g.period = scala::Period{5};
    g.members = 0b0110;
    g.meta_keys = 4;
    // A leftover source from an earlier draft. It must be gone after opening, or the new draft
    // would still be tied to that file.
    gui::composer_draft(*state).source = "old.scl";
    state->tuning_ref_key = 126;
    gui::viva_open_scriptorium(*state, g);
    const gui::ComposerDraft& d = gui::composer_draft(*state);
    EXPECT_TRUE(d.open);
    EXPECT_FALSE(d.source);
    EXPECT_EQ(d.name, "Pent viva");
    EXPECT_EQ(d.story, gui::viva_desc(0b0110, 126, g.table.hz[126], 4));
    ASSERT_EQ(d.degrees.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        // From 126 a period would end at 131, so the degrees are measured from 121: the first is
        // key 122 at 240 cents and the last is key 126 at 1200.
        EXPECT_NEAR(scala::cents_of(d.degrees[k]), 1200.0 * std::log2(g.table.hz[121 + k + 1] / g.table.hz[121]), 1e-9);
    }
    // The root stays at 126 although the degrees were read from 121. The two keys lie one period
    // apart, so the same steps hold from either.
    EXPECT_EQ(state->tuning_ref_key, 126);
    EXPECT_EQ(state->tuning_ref_hz, g.table.hz[126]);

    // Without meta the story counts none; other findings open nothing.
    gui::set_viva_with_meta(*state, false);
    gui::viva_open_scriptorium(*state, g);
    EXPECT_TRUE(gui::composer_draft(*state).story.ends_with("without meta"));
    // Closes the draft opened above; otherwise the loop would find it open and could not tell
    // whether the other findings had opened one.
    gui::discard_composer(*state);
    for (const scala::PeriodResult& other :
         {scala::PeriodResult(scala::Constant{}), scala::PeriodResult(scala::Aperiodic{3}),
          scala::PeriodResult(scala::InvalidKey{1})}) {
        g.period = other;
        gui::viva_open_scriptorium(*state, g);
        EXPECT_FALSE(gui::composer_draft(*state).open);
    }
}

TEST_F(Viva, OctaveFromRootIsAPartialDraft) {
    VivaGroup g;
    g.name = "Bent";
    g.table = edo(12);
    g.table.hz[120] *= 1.01;  // no period
    g.period = scala::Aperiodic{120};
    g.members = 0b0001;
    // An octave from 124 would end at 136, so the start is moved down to 115, the highest key with
    // twelve keys above it. Stepping down a whole period, as for a periodic group, is not possible
    // because this table has none.
    state->tuning_ref_key = 124;
    gui::viva_open_scriptorium_octave(*state, g);
    const gui::ComposerDraft& d = gui::composer_draft(*state);
    EXPECT_TRUE(d.open);
    EXPECT_EQ(d.name, "~Bent viva");
    EXPECT_EQ(d.story, "PARTIAL: octave from root, remaining keys dropped \u2014 " +
                           gui::viva_desc(0b0001, 115, g.table.hz[115], 0));
    ASSERT_EQ(d.degrees.size(), 12u);
    for (std::size_t k = 0; k < 12; ++k) {
        // Degrees run from key 116 to key 127, so the bent key 120 is kept as found: 500 + 1200 *
        // log2(1.01), about 517.2 cents.
        EXPECT_NEAR(scala::cents_of(d.degrees[k]), 1200.0 * std::log2(g.table.hz[116 + k] / g.table.hz[115]), 1e-9);
    }
    // Here the root does move, unlike in a periodic draft. Key 115 is not the same note as 124,
    // and the degrees are true only from 115 and its frequency.
    EXPECT_EQ(state->tuning_ref_key, 115);
    EXPECT_EQ(state->tuning_ref_hz, g.table.hz[115]);

    // A root without a usable frequency changes nothing.
    gui::discard_composer(*state);
    state->tuning_ref_key = 60;
    g.table.hz[60] = 0.0;
    gui::viva_open_scriptorium_octave(*state, g);
    EXPECT_FALSE(gui::composer_draft(*state).open);
    EXPECT_EQ(state->tuning_ref_key, 60);
}

TEST_F(Viva, SavedScaleCarriesItsDescriptionAsStoryLines) {
    gui::VivaSaveState save;
    save.name = "Told";
    save.table = edo(12);
    save.period = scala::Period{12};
    save.write_scl = true;
    save.members = 0b0011;
    save.meta_count = 2;
    ASSERT_EQ(gui::viva_write_library(*state, save, false), WriteOutcome::Written);
    const std::string text = read_file(scales() / "Told.scl");
    const std::string story = gui::viva_desc(0b0011, 69, 432.0, 2);
    EXPECT_EQ(gui::story_of_scl(text), story);
    // In a .scl, lines starting with "!" are comments and the first other line is the description.
    // The story therefore goes in a comment line directly above the name, where other readers skip
    // it and story_of_scl can find it.
    EXPECT_NE(text.find("!\n! " + story + "\nTold\n"), std::string::npos) << text;
    // ✎ reads it back into the Story.
    ASSERT_TRUE(gui::open_composer_file(*state, scales() / "Told.scl"));
    EXPECT_EQ(gui::composer_draft(*state).story, story);
}

}  // namespace
