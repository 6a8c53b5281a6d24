// The libraries in the built standalone program under real XTest input on a
// private Xvfb, with a fixture data folder: the Bibliotheca page's tabs,
// search, row clicks, a double-click load, drags that move files on disk,
// an occupied drop confirmed with OVERWRITE, EDIT then SAVE renaming, the
// grid switch, SAVE opening on a clicked group; the missing-content dialog
// with its link reaching a stand-in `xdg-open`; the oscillator panel's wave
// popup and arrows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "paths/paths.h"
#include "prefs/prefs.h"
#include "preset/save.h"
#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::SpawnedProgram;
using test_support::Capture;
using test_support::ink;
using test_support::red_in;

// Places in the 1180 x 760 window.
constexpr int BIBLIOTHECA_X = 945, TABS_Y = 94;
constexpr int FOLDERS_X = 893, CATEGORIES_X = 953, GRID_X = 1073, PAGE_TABS_Y = 137;
constexpr int SEARCH_X = 960, SEARCH_Y = 170;
constexpr int GROUP_X = 885, GROUPS_X0 = 868, GROUPS_X1 = 965, ALL_Y = 203, BASS_Y = 249, PADS_Y = 272;
constexpr int ENTRY_X = 990, ENTRIES_X0 = 975, ENTRIES_X1 = 1150;
constexpr int row_y(int i) { return 203 + 21 * i; }
constexpr int CARD_X0 = 868, CARD_Y0 = 575, CARD_X1 = 1150, CARD_Y1 = 660;
constexpr int TITLE_X0 = 800, TITLE_Y0 = 10, TITLE_X1 = 845, TITLE_Y1 = 30;
constexpr int OVERWRITE_X = 562, OVERWRITE_Y = 333;
constexpr int EDIT_X = 928, EDIT_Y = 603;
// A card with a picture shows it left of LOAD and EDIT.
constexpr int CARD_PICTURE_W = 62;
constexpr int FILE_FIELD_X = 1040, FILE_FIELD_Y = 619;
constexpr int META_SAVE_X = 886, META_SAVE_Y = 641;
constexpr int CATEGORY_FIELD_Y = 546;
constexpr int EDITOR_Y0 = 520, EDITOR_Y1 = 700;
constexpr int SAVE_X0 = 426, SAVE_Y0 = 232, SAVE_X1 = 754, SAVE_Y1 = 480;
constexpr int WAVE_BACK_X = 46, WAVE_BOX_X = 90, WAVE_ROW_Y = 237;
constexpr int POPUP_SAW_X = 72, POPUP_SAW_Y = 339;
constexpr int SAVE_NAME_X = 616, SAVE_NAME_Y = 281;
constexpr int SAVE_BUTTON_X = 457, SAVE_BUTTON_Y = 451;
constexpr int GET_LINK_X = 410, GET_LINK_Y = 377;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

nlohmann::json read_json(const fs::path& p) { return nlohmann::json::parse(read_all(p)); }

// The ".tsl2" files below `folder`.
std::set<fs::path> presets_in(const fs::path& folder, bool deep = false) {
    std::set<fs::path> out;
    std::error_code ec;
    const auto add = [&](const fs::directory_entry& e) {
        if (e.path().extension() == ".tsl2") out.insert(e.path());
    };
    if (deep) {
        for (const auto& e : fs::recursive_directory_iterator(folder, ec)) add(e);
    } else {
        for (const auto& e : fs::directory_iterator(folder, ec)) add(e);
    }
    return out;
}

// A file of `now` that `before` lacks.
std::optional<fs::path> new_preset(const std::set<fs::path>& before, const std::set<fs::path>& now) {
    for (const fs::path& p : now) {
        if (!before.contains(p)) return p;
    }
    return std::nullopt;
}

class LibraryStandalone : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(write_prefs());
        const paths::ScopedTestRoots scoped(roots());
        presets_ = *paths::product("Presets");
        const fs::path wavetables = *paths::wavetables_dir();
        library_test::touch(wavetables / "Square.wav", library_test::square_wav(2048));
        preset_file("Lead.tsl2", "Lead", 50);
        preset_file("Bass/Deep.tsl2", "Deep", 40, "Bass");
        preset_file("Bass/Soft.tsl2", "Soft", 41);
        preset_file("Pads/Soft.tsl2", "Soft", 42);
        {
            // OSC 1 on a table of a package that is not installed.
            audio::state::TesseluneState s;
            s.base_note = 44;
            s.custom_wavetables[0] = std::vector<float>(2048, 0.25f);
            s.custom_wavetable_paths[0] = std::string(GLASS_REF);
            s.quick[0].wavetable_idx = 4;
            preset::PresetMeta meta;
            meta.name = "Glass";
            ASSERT_TRUE(preset::save(s, std::nullopt, std::nullopt, std::nullopt, presets_ / "Glass.tsl2", meta));
        }
        // A stand-in link handler that logs what it is asked to open.
        bin_ = home_ / "bin";
        link_log_ = home_ / "links.txt";
        library_test::touch(bin_ / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + link_log_.string() + "'\n");
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
    }

    void preset_file(const std::string& rel, const std::string& name, std::uint8_t base_note,
                     const std::string& category = "") {
        audio::state::TesseluneState s;
        s.base_note = base_note;
        preset::PresetMeta meta;
        meta.name = name;
        meta.category = category;
        const fs::path p = presets_ / rel;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(preset::save(s, std::nullopt, std::nullopt, std::nullopt, p, meta));
    }

    // Starts the program and shows the Bibliotheca page.
    std::unique_ptr<SpawnedProgram> start_library() {
        const char* path = std::getenv("PATH");
        auto p = start({"PATH=" + bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
        if (!p) return nullptr;
        click(BIBLIOTHECA_X, TABS_Y);
        wait_shown("library_page", GROUPS_X0, PADS_Y - 8, GROUPS_X1, PADS_Y + 8);
        return p;
    }
    // Light pixels in a box once `holds` is true of their count (or the
    // count when the patience ran out).
    template <class Holds>
    int ink_when(int x0, int y0, int x1, int y1, Holds&& holds) const {
        return ink(shot_until([&](const Capture& c) { return holds(ink(c, x0, y0, x1, y1)); }), x0, y0, x1, y1);
    }
    // Whether a group's row shows the outline of a drop target under the
    // pointer (light where it is not when the row is at rest).
    std::function<bool(const Capture&)> takes_drop(int group_y) const {
        const int at_rest = ink(shot(), GROUPS_X0, group_y - 11, GROUPS_X1, group_y + 12);
        return [=](const Capture& c) { return ink(c, GROUPS_X0, group_y - 11, GROUPS_X1, group_y + 12) > at_rest + 60; };
    }
    // The list's text in rows `first_row` to `last_row` once `holds` is true
    // of it. Without the factory library a warning line follows the last
    // entry; it is not counted as one.
    int entries_when(int first_row, int last_row, const std::function<bool(int)>& holds) const {
        const auto entries = [=](const Capture& c) {
            return test_support::text_ink(c, ENTRIES_X0, row_y(first_row) - 8, ENTRIES_X1, row_y(last_row) + 8);
        };
        return entries(shot_until([&](const Capture& c) { return holds(entries(c)); }));
    }
    // Saves through the SAVE window (Ctrl+Shift+S) under `name`; the new file.
    std::optional<fs::path> save_as(const std::string& name) {
        chord({XK_Control_L, XK_Shift_L}, XK_s);
        wait_shown("save_window", 432, 240, 500, 253, 40);
        const std::set<fs::path> before = presets_in(presets_, true);
        click(SAVE_NAME_X, SAVE_NAME_Y);
        chord({XK_Control_L}, XK_a);
        type(name);
        click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
        std::optional<fs::path> saved;
        if (!eventually([&] { return (saved = new_preset(before, presets_in(presets_, true))).has_value(); })) {
            keep(shot(), "library_standalone_no_" + name + ".png");
        }
        // The window closes after the file is written; until then a click
        // lands on its veil.
        const auto closed = [](const Capture& c) {
            return ink(c, SAVE_BUTTON_X - 20, SAVE_BUTTON_Y - 6, SAVE_BUTTON_X + 20, SAVE_BUTTON_Y + 6) < 40;
        };
        EXPECT_TRUE(closed(shot_until(closed))) << "the SAVE window closes after saving " << name;
        return saved;
    }

    static constexpr std::string_view GLASS_REF = "pack:orvenmark.glass+pads/Glass.wav";
    fs::path presets_, bin_, link_log_;
};

TEST_F(LibraryStandalone, BrowseLoadMoveAndEdit) {
    const auto p = start_library();
    ASSERT_TRUE(p);

    // Tabs: the categories have no Pads row; the folders come back.
    const int pads_row = ink(shot(), GROUPS_X0, PADS_Y - 8, GROUPS_X1, PADS_Y + 8);
    EXPECT_GT(pads_row, 5) << "Pads";
    click(CATEGORIES_X, PAGE_TABS_Y);
    EXPECT_EQ(ink_when(GROUPS_X0, PADS_Y - 8, GROUPS_X1, PADS_Y + 8, [](int n) { return n == 0; }), 0)
        << "categories: ALL, uncategorised, Bass";
    click(FOLDERS_X, PAGE_TABS_Y);
    EXPECT_GT(ink_when(GROUPS_X0, PADS_Y - 8, GROUPS_X1, PADS_Y + 8, [&](int n) { return n > pads_row / 2; }),
              pads_row / 2);

    // Search: "lea" leaves Lead alone in the list.
    const Capture listed = shot();
    const int all_entries = test_support::text_ink(listed, ENTRIES_X0, row_y(1) - 8, ENTRIES_X1, row_y(4) + 8);
    EXPECT_GT(all_entries, 20);
    click(SEARCH_X, SEARCH_Y);
    type("lea");
    const int filtered = entries_when(1, 4, [&](int n) { return n < all_entries / 8; });
    EXPECT_LT(filtered, all_entries / 8);
    if (filtered >= all_entries / 8) keep(shot(), "library_standalone_search.png");
    // The first row names Lead where it named Deep.
    const auto lead_first = [&](const Capture& c) {
        return ink(c, ENTRIES_X0, row_y(0) - 8, ENTRIES_X1, row_y(0) + 8) > 5 &&
               test_support::changed(listed, c, ENTRIES_X0, row_y(0) - 8, ENTRIES_X1, row_y(0) + 8) > 20;
    };
    EXPECT_TRUE(lead_first(shot_until(lead_first))) << "Lead";
    chord({XK_Control_L}, XK_a);
    tap(XK_BackSpace);
    click(640, 740);
    EXPECT_GT(entries_when(1, 4, [&](int n) { return n > all_entries / 2; }), all_entries / 2);

    // A row click: the Bass group, then Deep, whose card shows.
    const int no_card = ink(shot(), CARD_X0, CARD_Y0, CARD_X1, CARD_Y1);
    click(GROUP_X, BASS_Y);
    click(ENTRY_X, row_y(0));
    EXPECT_GT(ink_when(CARD_X0, CARD_Y0, CARD_X1, CARD_Y1, [&](int n) { return n > no_card + 20; }), no_card + 20)
        << "the preview card";

    // A double-click loads Deep: the top bar names it, and Ctrl+S saves into its file.
    const fs::path deep = presets_ / "Bass" / "Deep.tsl2";
    const int bar_before = ink(shot(), TITLE_X0, TITLE_Y0, TITLE_X1, TITLE_Y1);
    // An hour old, so that the save shows in its time at any clock resolution.
    fs::last_write_time(deep, fs::last_write_time(deep) - 1h);
    const auto deep_time = fs::last_write_time(deep);
    double_click(ENTRY_X, row_y(0));
    move(640, 740);
    EXPECT_NE(ink_when(TITLE_X0, TITLE_Y0, TITLE_X1, TITLE_Y1, [&](int n) { return n != bar_before; }), bar_before)
        << "the top bar names it";
    chord({XK_Control_L}, XK_s);
    EXPECT_TRUE(eventually([&] { return fs::last_write_time(deep) != deep_time; })) << "the loaded preset is Deep";

    // A drag of Lead from · ALL · onto Pads moves the file. As a person
    // would, the drag waits for the list it starts in to show.
    click(GROUP_X, ALL_Y);
    ASSERT_GT(entries_when(2, 4, [&](int n) { return n > all_entries / 4; }), all_entries / 4) << "ALL's rows";
    EXPECT_TRUE(drag_until(ENTRY_X, row_y(2), GROUP_X, PADS_Y, takes_drop(PADS_Y))) << "Pads shows it takes the drop";
    EXPECT_TRUE(eventually([&] { return fs::exists(presets_ / "Pads" / "Lead.tsl2"); }));
    EXPECT_FALSE(fs::exists(presets_ / "Lead.tsl2"));

    // Pads' Soft dropped on Bass, which has a Soft: OVERWRITE replaces it.
    click(GROUP_X, PADS_Y);
    ASSERT_LT(entries_when(2, 4, [&](int n) { return n < all_entries / 8; }), all_entries / 8) << "Pads' two rows";
    EXPECT_TRUE(drag_until(ENTRY_X, row_y(1), GROUP_X, BASS_Y, takes_drop(BASS_Y))) << "Bass shows it takes the drop";
    move(640, 740);
    wait_shown("move_confirm", 532, 263, 600, 276, 30);
    EXPECT_TRUE(fs::exists(presets_ / "Pads" / "Soft.tsl2")) << "nothing moves unconfirmed";
    click(OVERWRITE_X, OVERWRITE_Y);
    EXPECT_TRUE(eventually([&] { return !fs::exists(presets_ / "Pads" / "Soft.tsl2"); }));
    EXPECT_EQ(read_json(presets_ / "Bass" / "Soft.tsl2")["engine"]["base_note"], 42) << "the dragged one";

    // EDIT, a new file name, SAVE: the file is renamed to exactly what was typed.
    click(GROUP_X, BASS_Y);
    click(ENTRY_X, row_y(0));
    // Ctrl+S above saved Deep with the view's picture when there was one.
    const auto deep_meta = read_json(deep)["meta"];
    const bool has_picture = deep_meta.contains("thumb") && deep_meta["thumb"].is_string();
    click(has_picture ? EDIT_X + CARD_PICTURE_W : EDIT_X, EDIT_Y);
    wait_shown("meta_editor", 935, 612, 980, 626, 30);
    const std::set<fs::path> bass = presets_in(presets_ / "Bass");
    click(FILE_FIELD_X, FILE_FIELD_Y);
    chord({XK_Control_L}, XK_a);
    type("deeper");
    click(META_SAVE_X, META_SAVE_Y);
    std::optional<fs::path> renamed;
    EXPECT_TRUE(eventually([&] { return (renamed = new_preset(bass, presets_in(presets_ / "Bass"))).has_value(); }))
        << "renamed within Bass (its category)";
    EXPECT_FALSE(fs::exists(deep));
    if (renamed) {
        EXPECT_EQ(renamed->filename(), "deeper.tsl2");
        EXPECT_EQ(read_json(*renamed)["engine"]["base_note"], 40) << "Deep under its new name";
    }

    // The grid switch writes the preferences file.
    click(GRID_X, PAGE_TABS_Y);
    EXPECT_TRUE(eventually([&] { return saved_prefs().library_grid; }));
    click(GRID_X, PAGE_TABS_Y);

    stop(*p);
}

// Saves the file system refuses say so in the window that asked for them,
// which stays open with what was typed; nothing is written. SAVE PRESET with
// a name one byte too long for a file name (the loaded preset's, 251 bytes
// and ".tsl2"); the metadata editor filing a preset into a category whose
// folder cannot be made (a file holds its place, which stops root as well).
TEST_F(LibraryStandalone, RefusedSavesStayOpenAndSayWhy) {
    preset_file("Long.tsl2", std::string(251, 'L'), 45);
    library_test::touch(presets_ / "Locked", "a file where a folder belongs");
    const auto p = start_library();
    ASSERT_TRUE(p);

    // EDIT on Lead, Category "Locked", SAVE: refused in the editor, the file unchanged.
    // "· ALL ·": Deep, Glass, Lead, LLL…, Soft, Soft.
    click(GROUP_X, ALL_Y);
    ASSERT_GT(entries_when(3, 3, [](int n) { return n > 5; }), 5) << "the long name's row";
    const int no_card = ink(shot(), CARD_X0, CARD_Y0, CARD_X1, CARD_Y1);
    click(ENTRY_X, row_y(2));
    ASSERT_GT(ink_when(CARD_X0, CARD_Y0, CARD_X1, CARD_Y1, [&](int n) { return n > no_card + 20; }), no_card + 20)
        << "Lead's card";
    click(EDIT_X, EDIT_Y);
    wait_shown("meta_editor", 935, 612, 980, 626, 30);
    keep(shot(), "library_standalone_meta_editor.png");
    const fs::path lead = presets_ / "Lead.tsl2";
    const std::string lead_bytes = read_all(lead);
    click(FILE_FIELD_X, CATEGORY_FIELD_Y);
    chord({XK_Control_L}, XK_a);
    type("Locked");
    const int editor_red = red_in(shot(), CARD_X0, EDITOR_Y0, CARD_X1, EDITOR_Y1);
    click(META_SAVE_X, META_SAVE_Y);
    move(640, 740);
    const Capture said = shot_until([&](const Capture& c) { return red_in(c, CARD_X0, EDITOR_Y0, CARD_X1, EDITOR_Y1) > editor_red + 40; });
    keep(said, "library_standalone_meta_refused.png");
    EXPECT_GT(red_in(said, CARD_X0, EDITOR_Y0, CARD_X1, EDITOR_Y1), editor_red + 40) << "the reason, in red, in the editor";
    EXPECT_GE(ink(said, 935, 612, 980, 626), 8) << "the editor stays open";
    EXPECT_TRUE(read_all(lead) == lead_bytes) << "the refused edit wrote nothing";
    EXPECT_TRUE(fs::is_regular_file(presets_ / "Locked"));

    // SAVE PRESET on the long one's name (251 bytes and ".tsl2"): refused in the window.
    const int bar_before = ink(shot(), TITLE_X0, TITLE_Y0, TITLE_X1, TITLE_Y1);
    double_click(ENTRY_X, row_y(3));
    move(640, 740);
    EXPECT_NE(ink_when(TITLE_X0, TITLE_Y0, TITLE_X1, TITLE_Y1, [&](int n) { return n != bar_before; }), bar_before)
        << "the top bar names it";
    chord({XK_Control_L, XK_Shift_L}, XK_s);
    wait_shown("save_window", 432, 240, 500, 253, 40);
    const std::set<fs::path> before = presets_in(presets_, true);
    const int red_before = red_in(shot(), SAVE_X0, SAVE_Y0, SAVE_X1, SAVE_Y1);
    click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
    move(640, 740);
    const Capture refused = shot_until([&](const Capture& c) { return red_in(c, SAVE_X0, SAVE_Y0, SAVE_X1, SAVE_Y1) > red_before + 40; });
    keep(refused, "library_standalone_save_refused.png");
    EXPECT_GT(red_in(refused, SAVE_X0, SAVE_Y0, SAVE_X1, SAVE_Y1), red_before + 40) << "the reason, in red, in the window";
    EXPECT_GE(ink(refused, SAVE_BUTTON_X - 20, SAVE_BUTTON_Y - 12, SAVE_BUTTON_X + 20, SAVE_BUTTON_Y), 40)
        << "the window stays open";
    EXPECT_EQ(presets_in(presets_, true), before) << "nothing written";

    stop(*p);
}

TEST_F(LibraryStandalone, WavePopupSaveOnAGroupAndTheMissingDialog) {
    const auto p = start_library();
    ASSERT_TRUE(p);
    // The oscillator's arrows step from SINE back to the library's last
    // file, Square; the name box's popup then picks SAW.
    const Capture sine = shot();
    click(WAVE_BACK_X, WAVE_ROW_Y);
    // The file loads on a worker: its name in the box tells it has landed.
    const auto renamed_box = [&](const Capture& c) {
        return test_support::changed(sine, c, WAVE_BOX_X - 30, WAVE_ROW_Y - 7, WAVE_BOX_X + 30, WAVE_ROW_Y + 7) > 10;
    };
    const Capture square = shot_until(renamed_box);
    EXPECT_TRUE(renamed_box(square)) << "Square in the name box";
    // The popup covers the waveform under the box; the panel's own ink there
    // would pass for SAW's row, so the popup is told by what it changes.
    click(WAVE_BOX_X, WAVE_ROW_Y);
    const auto saw_row_changed = [](const Capture& a, const Capture& b) {
        return test_support::changed(a, b, POPUP_SAW_X - 10, POPUP_SAW_Y - 6, POPUP_SAW_X + 40, POPUP_SAW_Y + 6) > 100;
    };
    const auto popup_open = [&](const Capture& c) { return saw_row_changed(square, c); };
    const Capture popup = shot_until(popup_open);
    keep(popup, "library_standalone_wave_popup.png");
    ASSERT_TRUE(popup_open(popup)) << "the wave popup under the name box";
    click(POPUP_SAW_X, POPUP_SAW_Y);
    // The pick closes the popup and names SAW in the box.
    const auto saw_box = [&](const Capture& c) {
        return saw_row_changed(popup, c) &&
               test_support::changed(square, c, WAVE_BOX_X - 30, WAVE_ROW_Y - 7, WAVE_BOX_X + 30, WAVE_ROW_Y + 7) > 10;
    };
    EXPECT_TRUE(saw_box(shot_until(saw_box))) << "SAW in the name box, the popup closed";

    // A group click, then Ctrl+Shift+S: SAVE proposes that group's folder.
    click(GROUP_X, PADS_Y);
    move(640, 400);
    const std::optional<fs::path> fresh = save_as("fresh");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->filename(), "fresh.tsl2");
    EXPECT_EQ(fresh->parent_path(), presets_ / "Pads") << "SAVE opened on the clicked group";
    const nlohmann::json saved = read_json(*fresh);
    EXPECT_EQ(saved["engine"]["quick"][0]["wavetable_idx"], 1) << "SAW from the popup";
    ASSERT_EQ(saved["wavetables"].size(), 1u);
    EXPECT_EQ(saved["wavetables"][0]["ref"], "Square.wav") << "the arrow imported the library file";

    // The missing-content dialog: the link reaches the handler with the
    // encoded address; Escape changes nothing.
    // "· ALL ·" lists Deep, fresh, Glass, Lead, Soft and Soft by name.
    click(GROUP_X, ALL_Y);
    double_click(ENTRY_X, row_y(2));
    move(640, 740);
    wait_shown("missing_dialog", 376, 314, 496, 328, 40);
    ASSERT_FALSE(HasFailure()) << state_of(*p);
    keep(shot(), "library_standalone_missing.png");
    click(GET_LINK_X, GET_LINK_Y);
    EXPECT_TRUE(eventually([&] { return read_all(link_log_).find("https://orvenmark.example/packs/orvenmark.glass%2Bpads") != std::string::npos; }))
        << read_all(link_log_);
    move(640, 740);
    tap(XK_Escape);
    move(640, 400);
    const std::optional<fs::path> after = save_as("after");
    ASSERT_TRUE(after) << state_of(*p);
    EXPECT_EQ(after->filename(), "after.tsl2");
    EXPECT_EQ(read_json(*after)["engine"], saved["engine"]) << "Escape left the sound as it was";

    stop(*p);
}

}  // namespace
