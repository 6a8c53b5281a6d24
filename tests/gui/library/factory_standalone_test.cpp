// The factory library as a new user meets it: the built program, started on
// a fresh data folder, finds the packages the build made beside it; the start's
// synchronisation installs the factory presets, and Bibliotheca, the
// oscillator's wave browser and Tabulæ list the library without a word of it
// missing; a double-click on a factory preset loads it and a key sounds it,
// and each Field preset played over MIDI draws its figure; SAVE PRESET files
// the variation in the user's own folder under the user's name. The pages
// are kept as artefacts (factory_*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "preset/load.h"
#include "preset/save.h"
#include "support/jack_test_server.h"
#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using test_support::Capture;
using test_support::ink;

// Places in the 1180 x 760 window.
constexpr int BIBLIOTHECA_X = 945, TABULAE_X = 1075, TABS_Y = 94;
constexpr int GROUPS_X0 = 868, GROUPS_X1 = 965, ROWS_Y0 = 195, ROWS_Y1 = 500;
constexpr int PANEL_X0 = 860, ENTRIES_X0 = 975, PANEL_X1 = 1170, PANEL_Y1 = 740;
constexpr int WAVE_BOX_X = 90, WAVE_ROW_Y = 237;
constexpr int BUILT_IN_HEADER_X = 940, BUILT_IN_HEADER_Y = 268;
// Rows through the built-in tables' header band, above its text, and
// through the band of the next header once they fold.
constexpr int BUILT_IN_BAND_Y = 262, NEXT_BAND_Y = 289;
// The dark track of Tabulæ's scrollbar.
constexpr int SCROLLBAR_X0 = 1134, SCROLLBAR_X1 = 1143;
constexpr int POPUP_X0 = 10, POPUP_Y0 = 250, POPUP_X1 = 330, POPUP_Y1 = 700;
constexpr int ENTRY_X = 1000, FIRST_ENTRY_Y = 203;
constexpr int ROW_STEP = 21;
constexpr int row_y(int i) { return FIRST_ENTRY_Y + ROW_STEP * i; }
constexpr int CATEGORIES_X = 953, GRID_X = 1073, PAGE_TABS_Y = 137, SEARCH_X = 960, SEARCH_Y = 170;
// The right end of an entry's row, where the factory mark sits, and the
// first grid tile: its picture's top-left corner, where the mark sits, and
// the band of its name with the tile's two outer columns.
constexpr int MARK_X0 = 1110, MARK_X1 = 1160;
constexpr int TILE_X0 = 974, TILE_X1 = 1044, TILE_STEP = 78, TILE_MARK_Y0 = 196, TILE_MARK_Y1 = 207;
constexpr int TILE_NAME_Y0 = 264, TILE_NAME_Y1 = 278;
constexpr int TITLE_X0 = 800, TITLE_Y0 = 10, TITLE_X1 = 845, TITLE_Y1 = 30;
constexpr int KEYBOARD_BUTTON_X = 295, KEYBOARD_BUTTON_Y = 20;
// The Field group in Bibliotheca's groups.
constexpr int FIELD_GROUP_X = 880, FIELD_GROUP_Y = 295;
// The field's picture in the view, a square.
constexpr int PICTURE_X0 = 366, PICTURE_Y0 = 210, PICTURE_SIDE = 400;
// "Voices N" over "L 0.00 R 0.00" in the view's corner.
constexpr int LEVELS_X0 = 370, LEVELS_Y0 = 214, LEVELS_X1 = 440, LEVELS_Y1 = 240;
// The SAVE PRESET window: its title, the Name field and the SAVE button.
constexpr int SAVE_TITLE_X0 = 432, SAVE_TITLE_Y0 = 240, SAVE_TITLE_X1 = 500, SAVE_TITLE_Y1 = 253;
constexpr int SAVE_NAME_X = 616, SAVE_NAME_Y = 281;
constexpr int SAVE_BUTTON_X = 457, SAVE_BUTTON_Y = 451;

// Whether a section header's band crosses Tabulæ on row `y`: most of it in
// the band's dark bronze (plain or under the pointer), which neither a
// table's row (the list's darker fill, light text) nor the panel shows.
bool header_band(const Capture& c, int y) {
    const int band = test_support::pixels_where(c, 890, y, 1120, y + 1, [](int r, int g, int b) {
        return r >= 32 && r <= 90 && g >= 26 && b >= 14 && r > g && g > b && r + g + b < 200;
    });
    return band > 180;
}

// Pixels of a box brighter than the panel's fills: text, and the bronze
// outline of a mark.
int lit(const Capture& c, int x0, int y0, int x1, int y1) {
    return test_support::pixels_where(c, x0, y0, x1, y1, [](int r, int g, int b) { return r + g + b > 200; });
}

std::size_t files_below(const fs::path& folder, const std::string& extension) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) n += e.path().extension() == extension ? 1 : 0;
    return n;
}

class FactoryStandalone : public test_support::StandaloneRig {
protected:
    void SetUp() override {
        StandaloneRig::SetUp();
        if (HasFatalFailure()) return;
        sees_factory_library_ = true;
        ASSERT_NO_FATAL_FAILURE(write_prefs());
    }
    // Clicks a tab of the right panel until `shown` holds of the window.
    template <class Shown>
    bool show_page(int tab_x, const Shown& shown) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            move(tab_x, TABS_Y);
            click(tab_x, TABS_Y);
            if (shown(shot_until(shown, std::chrono::milliseconds(10000)))) return true;
        }
        return false;
    }
    // Starts the program and waits until the factory presets are installed
    // and Bibliotheca lists them; null (with a failure) otherwise.
    std::unique_ptr<support::SpawnedProgram> start_on_library(std::size_t& factory_presets,
                                                              std::vector<std::string> extra_env = {},
                                                              std::vector<std::string> arguments = {"--backend",
                                                                                                    "dummy"}) {
        const fs::path presets_package = factory_ / "orvenmark.presets.factory.ovp" / "content";
        factory_presets = files_below(presets_package, ".tsl2");
        auto p = start(std::move(extra_env), "/dev/null", std::move(arguments));
        if (!p) return nullptr;
        EXPECT_TRUE(eventually([&] { return files_below(presets(), ".tsl2") == factory_presets; }))
            << files_below(presets(), ".tsl2") << " of " << factory_presets << " factory presets installed\n"
            << state_of(*p);
        // The first page's orange heading gone, the entries listed in its place.
        const auto library_shown = [](const Capture& c) {
            return orange_in(c, 870, 140, 960, 154) == 0 && ink(c, ENTRIES_X0, ROWS_Y0, PANEL_X1, 560) > 100;
        };
        if (!show_page(BIBLIOTHECA_X, library_shown)) {
            keep(shot(), "FactoryStandalone_no_library.png");
            ADD_FAILURE() << "Bibliotheca did not open\n" << state_of(*p);
            return nullptr;
        }
        wait_shown("library_rows", GROUPS_X0, ROWS_Y0, GROUPS_X1, ROWS_Y1, 40);
        return p;
    }
    // Double-clicks the first factory row and waits for the top bar to name it.
    bool load_first_entry() {
        const Capture idle = shot();
        double_click(ENTRY_X, FIRST_ENTRY_Y);
        move(640, 740);
        const auto title_changed = [&](const Capture& c) {
            return test_support::changed(idle, c, TITLE_X0, TITLE_Y0, TITLE_X1, TITLE_Y1) > 20;
        };
        return title_changed(shot_until(title_changed));
    }
    const fs::path factory_ = fs::path(TSL2_STANDALONE_PROGRAM).parent_path() / "factory";
    fs::path presets() const { return home_ / "Orvenmark" / "Tesselune V2" / "Presets"; }
};

TEST_F(FactoryStandalone, EveryPageListsTheLibraryBesideTheProgram) {
    if (!fs::is_directory(factory_ / "orvenmark.presets.factory.ovp")) GTEST_SKIP() << "the build made no factory library";
    std::size_t factory_presets = 0;
    const auto p = start_on_library(factory_presets);
    ASSERT_TRUE(p);
    const Capture library = shot();
    keep(library, "factory_bibliotheca.png");
    EXPECT_EQ(orange_in(library, ENTRIES_X0, ROWS_Y0, PANEL_X1, PANEL_Y1), 0) << "a line says the library is missing";

    // A double-click on a factory row loads it, and the computer keyboard
    // then sounds it: the view's level readout leaves "L 0.00 R 0.00".
    EXPECT_TRUE(load_first_entry()) << "the top bar names the loaded preset\n" << state_of(*p);
    click(KEYBOARD_BUTTON_X, KEYBOARD_BUTTON_Y);
    move(640, 740);
    const Capture silent = shot();
    key(XK_a, true);
    const auto sounding = [&](const Capture& c) {
        return test_support::changed(silent, c, LEVELS_X0, LEVELS_Y0, LEVELS_X1, LEVELS_Y1) > 10;
    };
    const Capture played = shot_until(sounding);
    key(XK_a, false);
    keep(played, "factory_preset_sounding.png");
    EXPECT_TRUE(sounding(played)) << "the loaded factory preset sounds under the A key\n" << state_of(*p);
    click(KEYBOARD_BUTTON_X, KEYBOARD_BUTTON_Y);
    move(640, 740);

    const Capture before_popup = shot();
    click(WAVE_BOX_X, WAVE_ROW_Y);
    const auto popup_open = [&](const Capture& c) {
        return test_support::changed(before_popup, c, POPUP_X0, POPUP_Y0, POPUP_X1, POPUP_Y1) > 2000;
    };
    const Capture popup = shot_until(popup_open);
    keep(popup, "factory_wave_browser.png");
    EXPECT_TRUE(popup_open(popup)) << "the wave popup under the name box";
    tap(XK_Escape);
    move(640, 740);

    // The first built-in table's row.
    const auto tables_shown = [](const Capture& c) { return ink(c, 875, 288, 1000, 297) > 10; };
    if (!show_page(TABULAE_X, tables_shown)) {
        keep(shot(), "FactoryStandalone_no_tabulae.png");
        FAIL() << "Tabulæ did not open\n" << state_of(*p);
    }
    wait_shown("tabulae", PANEL_X0, ROWS_Y0, PANEL_X1, PANEL_Y1, 400);
    // The built-in tables folded away, the section of the files comes up: a
    // header's band where the first built-in row was. The page is waited on
    // open first, so that a click cannot be judged against a page drawn
    // otherwise.
    // The page settled as a person sees it before clicking: its list's
    // scrollbar drawn (the page's first frames have none yet; a click on a
    // header among them was seen to be lost).
    const auto open_below = [](const Capture& c) {
        return header_band(c, BUILT_IN_BAND_Y) && !header_band(c, NEXT_BAND_Y) &&
               test_support::pixels_where(c, SCROLLBAR_X0, ROWS_Y0, SCROLLBAR_X1, 455,
                                          [](int r, int g, int b) { return r + g + b < 30; }) > 1000;
    };
    const Capture built_in = shot_until(open_below);
    if (!open_below(built_in)) {
        keep(built_in, "FactoryStandalone_built_in_not_open.png");
        FAIL() << "the built-in tables are not shown open under their header\n" << state_of(*p);
    }
    click(BUILT_IN_HEADER_X, BUILT_IN_HEADER_Y);
    move(640, 740);
    const auto folded = [](const Capture& c) {
        return header_band(c, BUILT_IN_BAND_Y) && header_band(c, NEXT_BAND_Y);
    };
    const Capture after = shot_until(folded);
    if (!folded(after)) {
        keep(built_in, "FactoryStandalone_before_fold.png");
        keep(after, "FactoryStandalone_no_fold.png");
    }
    EXPECT_TRUE(folded(after)) << "the built-in tables folded away\n" << state_of(*p);
    keep(shot(), "factory_tabulae.png");
    stop(*p);
}

// A factory preset loaded with a double-click and saved with SAVE PRESET
// under a new name: the file lands in the user's own folder of the preset's
// category, outside the package's folder, under the user's name as the
// preferences hold it, not the maker's.
TEST_F(FactoryStandalone, AVariationOfAFactoryPresetIsSavedAsTheUsers) {
    if (!fs::is_directory(factory_ / "orvenmark.presets.factory.ovp")) GTEST_SKIP() << "the build made no factory library";
    ASSERT_NO_FATAL_FAILURE(write_prefs([](prefs::Prefs& p) { p.author = "Ada Quill"; }));
    std::size_t factory_presets = 0;
    const auto p = start_on_library(factory_presets);
    ASSERT_TRUE(p);
    ASSERT_TRUE(load_first_entry()) << "the top bar names the loaded preset\n" << state_of(*p);

    chord({XK_Control_L, XK_Shift_L}, XK_s);
    wait_shown("save_window", SAVE_TITLE_X0, SAVE_TITLE_Y0, SAVE_TITLE_X1, SAVE_TITLE_Y1, 40);
    keep(shot(), "factory_save_variation.png");
    click(SAVE_NAME_X, SAVE_NAME_Y);
    chord({XK_Control_L}, XK_a);
    type("My Variation");
    click(SAVE_BUTTON_X, SAVE_BUTTON_Y);
    move(640, 740);
    std::optional<fs::path> saved;
    const bool written = eventually([&] {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(presets(), ec)) {
            if (e.path().filename() == "My Variation.tsl2") saved = e.path();
        }
        return saved.has_value();
    });
    if (!written) keep(shot(), "FactoryStandalone_no_variation.png");
    ASSERT_TRUE(written) << "no file saved\n" << state_of(*p);

    const fs::path folder = fs::relative(saved->parent_path(), presets());
    for (const fs::path& level : folder) {
        EXPECT_FALSE(level.string().starts_with("\u27e1")) << "saved inside a package's folder: " << folder;
    }
    const auto meta = preset::peek_meta(*saved);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->author, "Ada Quill") << "the user's name, not the maker's";
    // The factory preset's category, now a folder of the user's own.
    EXPECT_EQ(folder.string(), meta->category);
    EXPECT_TRUE(fs::is_directory(presets() / "\u27e1 FACTORY" / meta->category)) << meta->category;
    EXPECT_EQ(files_below(presets() / "\u27e1 FACTORY", ".tsl2"), factory_presets) << "the package's folder unchanged";
    stop(*p);
}

// A user's own "Bass" folder beside the factory's Bass category, holding a
// user's "Acid Worm" beside the factory's: in Categories the two are listed
// side by side, and only the factory's carries the FACTORY mark, in the list
// and in the grid. In the grid a name wider than its tile ends in "…"
// inside the tile instead of running to both of its edges.
TEST_F(FactoryStandalone, TheFactorysPresetsAreMarkedBesideTheUsersOwn) {
    const fs::path presets_package = factory_ / "orvenmark.presets.factory.ovp" / "content";
    if (!fs::is_directory(presets_package)) GTEST_SKIP() << "the build made no factory library";
    const fs::path presets = home_ / "Orvenmark" / "Tesselune V2" / "Presets";
    const auto user_preset = [&](const std::string& name) {
        preset::PresetMeta meta;
        meta.name = name;
        meta.category = "Bass";
        fs::create_directories(presets / "Bass");
        ASSERT_TRUE(preset::save(audio::state::TesseluneState{}, std::nullopt, std::nullopt, std::nullopt,
                                 presets / "Bass" / (name + ".tsl2"), meta));
    };
    ASSERT_NO_FATAL_FAILURE(user_preset("Acid Worm"));
    ASSERT_NO_FATAL_FAILURE(user_preset("Zz a name far too long for its tile"));
    const std::size_t factory_presets = files_below(presets_package, ".tsl2");
    const auto p = start();
    ASSERT_TRUE(p);
    ASSERT_TRUE(eventually([&] { return files_below(presets, ".tsl2") == factory_presets + 2; }))
        << "the factory presets installed beside the user's\n" << state_of(*p);
    const auto library_shown = [](const Capture& c) { return ink(c, ENTRIES_X0, ROWS_Y0, PANEL_X1, 560) > 100; };
    ASSERT_TRUE(show_page(BIBLIOTHECA_X, library_shown)) << "Bibliotheca did not open\n" << state_of(*p);
    click(CATEGORIES_X, PAGE_TABS_Y);
    click(SEARCH_X, SEARCH_Y);
    type("acid worm");
    move(640, 740);
    // The two entries, and nothing below them.
    const auto two_rows = [](const Capture& c) {
        return ink(c, ENTRIES_X0, row_y(0) - 8, ENTRIES_X0 + 80, row_y(0) + 8) > 8 &&
               ink(c, ENTRIES_X0, row_y(1) - 8, ENTRIES_X0 + 80, row_y(1) + 8) > 8 &&
               ink(c, ENTRIES_X0, row_y(2) - 8, PANEL_X1, row_y(2) + 8) == 0;
    };
    const Capture listed = shot_until(two_rows);
    keep(listed, "factory_marked_list.png");
    ASSERT_TRUE(two_rows(listed)) << "the factory's Acid Worm and the user's: "
                                  << ink(listed, ENTRIES_X0, row_y(0) - 8, ENTRIES_X0 + 80, row_y(0) + 8) << ", "
                                  << ink(listed, ENTRIES_X0, row_y(1) - 8, ENTRIES_X0 + 80, row_y(1) + 8) << ", "
                                  << ink(listed, ENTRIES_X0, row_y(2) - 8, PANEL_X1, row_y(2) + 8);
    const int first_mark = lit(listed, MARK_X0, row_y(0) - 6, MARK_X1, row_y(0) + 6);
    const int second_mark = lit(listed, MARK_X0, row_y(1) - 6, MARK_X1, row_y(1) + 6);
    EXPECT_TRUE((first_mark > 30) != (second_mark > 30))
        << "one row marked, the other bare: " << first_mark << " and " << second_mark;

    // The grid: the factory tile marked, the user's bare.
    click(GRID_X, PAGE_TABS_Y);
    move(640, 740);
    const auto tiles = [](const Capture& c) { return ink(c, TILE_X0, TILE_NAME_Y0, TILE_X1, TILE_NAME_Y1) > 8; };
    const Capture grid = shot_until(tiles);
    keep(grid, "factory_marked_grid.png");
    const int first_tile = lit(grid, TILE_X0 + 6, TILE_MARK_Y0, TILE_X0 + 40, TILE_MARK_Y1);
    const int second_tile = lit(grid, TILE_X0 + TILE_STEP + 6, TILE_MARK_Y0, TILE_X0 + TILE_STEP + 40, TILE_MARK_Y1);
    EXPECT_TRUE((first_tile > 30) != (second_tile > 30))
        << "one tile marked, the other bare: " << first_tile << " and " << second_tile;

    // The long name alone.
    click(SEARCH_X, SEARCH_Y);
    chord({XK_Control_L}, XK_a);
    type("far too long");
    move(640, 740);
    const auto one_tile = [](const Capture& c) {
        return ink(c, TILE_X0, TILE_NAME_Y0, TILE_X1, TILE_NAME_Y1) > 8 &&
               ink(c, TILE_X0 + TILE_STEP, TILE_NAME_Y0, TILE_X1 + TILE_STEP, TILE_NAME_Y1) == 0;
    };
    const Capture long_name = shot_until(one_tile);
    keep(long_name, "factory_grid_long_name.png");
    ASSERT_TRUE(one_tile(long_name)) << "the long name's tile alone";
    // Cut by the tile's edge, the name's letters ran into its last columns;
    // fitted with "…", it ends short of them.
    EXPECT_EQ(lit(long_name, TILE_X1 - 4, TILE_NAME_Y0, TILE_X1, TILE_NAME_Y1), 0)
        << "the name runs into the tile's edge, cut without an ellipsis";
    stop(*p);
}

// The figure as the headless presets test measures it: the middle 60 % of the
// picture reduced to 30 x 30 grey cells (0 black, 1 white), and the standard
// deviation of the cells.
double figure_contrast(const Capture& c) {
    constexpr auto RIGHT = static_cast<std::uint32_t>(PICTURE_X0 + PICTURE_SIDE), BOTTOM = static_cast<std::uint32_t>(PICTURE_Y0 + PICTURE_SIDE);
    if (c.width < RIGHT || c.height < BOTTOM) return 0.0;  // no picture
    constexpr int CELLS = 30, FROM = PICTURE_SIDE / 5, SPAN = PICTURE_SIDE - 2 * (PICTURE_SIDE / 5);
    std::array<double, CELLS * CELLS> sums{}, counts{};
    for (int y = 0; y < SPAN; ++y) {
        for (int x = 0; x < SPAN; ++x) {
            const std::uint32_t p = c.pixel(static_cast<std::uint32_t>(PICTURE_X0 + FROM + x),
                                            static_cast<std::uint32_t>(PICTURE_Y0 + FROM + y));
            const auto k = static_cast<std::size_t>((y * CELLS / SPAN) * CELLS + x * CELLS / SPAN);
            sums[k] += (0.2126 * ((p >> 16) & 255) + 0.7152 * ((p >> 8) & 255) + 0.0722 * (p & 255)) / 255.0;
            counts[k] += 1.0;
        }
    }
    for (std::size_t k = 0; k < sums.size(); ++k) sums[k] /= std::max(counts[k], 1.0);
    double mean = 0.0;
    for (const double v : sums) mean += v;
    mean /= static_cast<double>(sums.size());
    double variance = 0.0;
    for (const double v : sums) variance += (v - mean) * (v - mean);
    return std::sqrt(variance / static_cast<double>(sums.size()));
}

// Copies the box (x0, y0, w, h) of `from` into `to` at (tx, ty), `shrink`
// times smaller, each pixel the mean of its block.
void paste_shrunk(const Capture& from, int x0, int y0, int w, int h, int shrink, Capture& to, int tx, int ty) {
    if (from.width < static_cast<std::uint32_t>(x0 + w) || from.height < static_cast<std::uint32_t>(y0 + h)) return;
    for (int y = 0; y < h / shrink; ++y) {
        for (int x = 0; x < w / shrink; ++x) {
            std::array<int, 3> sum{};
            for (int dy = 0; dy < shrink; ++dy) {
                for (int dx = 0; dx < shrink; ++dx) {
                    const std::uint32_t p = from.pixel(static_cast<std::uint32_t>(x0 + x * shrink + dx),
                                                       static_cast<std::uint32_t>(y0 + y * shrink + dy));
                    sum[0] += static_cast<int>((p >> 16) & 255);
                    sum[1] += static_cast<int>((p >> 8) & 255);
                    sum[2] += static_cast<int>(p & 255);
                }
            }
            std::uint8_t* out =
                to.rgba.data() + (static_cast<std::size_t>(ty + y) * to.width + static_cast<std::size_t>(tx + x)) * 4;
            for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(sum[i] / (shrink * shrink));
            out[3] = 255;
        }
    }
}

// The Field presets in Bibliotheca's order, each with what its design holds
// to show the picture: a chord, or the note it is designed around.
struct FieldPreset {
    const char* name;
    std::vector<std::uint8_t> keys;
};
const std::vector<std::uint8_t> CHORD{60, 64, 67}, LOW_CHORD{48, 52, 55};
const std::array<FieldPreset, 11> FIELD_PRESETS{{
    {"Brass Compass", CHORD},
    {"Chladni Steps", {60}},
    {"Disc Mandala", CHORD},
    {"Exciter Walk", {48}},
    {"Faraday Waves", {36}},
    {"Hexagon Drum", CHORD},
    {"Membrane Bloom", CHORD},
    {"Mercury Lattice", {43}},
    {"Milk Crown", LOW_CHORD},
    {"Oil Rings", LOW_CHORD},
    {"Rotating Glass", CHORD},
}};
// The designs' velocity for the picture, 0.8.
constexpr std::uint8_t SHOWN_VELOCITY = 102;
// Output peaks: a note sounding, and the end of its tail.
constexpr float SOUNDING = 1e-3f, QUIET = 1e-5f;
// A figure the eye reads: the headless measure's bar.
constexpr double READABLE = 0.04;
// How long a figure is waited for: two minutes (120 frames at the software
// renderer's slowest on a quiet machine here, with room for one half as
// fast), and beyond them for as long as the picture still moves, until it
// has changed 240 times (each change at least a frame drawn): on a loaded
// machine that renderer takes seconds a frame, and the field moves on one
// step a frame. A picture that has stood still for half a minute has
// stopped; ten minutes is the end in any case.
constexpr auto FIGURE_PATIENCE = std::chrono::seconds(120);
constexpr int FIGURE_FRAMES = 240;
constexpr auto FIGURE_STANDING = std::chrono::seconds(30);
constexpr auto FIGURE_LIMIT = std::chrono::minutes(10);

// Each Field preset loaded from Bibliotheca with a double-click and played
// over JACK MIDI as its design shows it, its picture photographed 2, 4 and 8 s
// after the notes sound: by 8 s every one draws a readable figure. The
// photographs make one contact sheet (factory_field_sheet.png), a row a
// preset, its name cut from Bibliotheca's list at the left.
TEST_F(FactoryStandalone, EveryFieldPresetDrawsItsFigurePlayedOverMidi) {
    const fs::path field_folder = factory_ / "orvenmark.presets.factory.ovp" / "content" / "Field";
    if (!fs::is_directory(field_folder)) GTEST_SKIP() << "the build made no factory library";
    std::vector<std::string> packaged;
    for (const auto& e : fs::directory_iterator(field_folder)) packaged.push_back(e.path().stem().string());
    std::sort(packaged.begin(), packaged.end());
    std::vector<std::string> played;
    for (const FieldPreset& f : FIELD_PRESETS) played.emplace_back(f.name);
    ASSERT_EQ(packaged, played) << "the Field presets of the package are the ones played here";

    const support::JackLib jack;
    ASSERT_EQ(access("/usr/bin/jackd", X_OK), 0) << "jackd is not installed";
    ASSERT_NE(jack.handle, nullptr) << "libjack.so.0 is not installed";
    support::JackTestServer server("tsl2-field-" + std::to_string(getpid()));
    jack_client_t* keyboard = server.open_client(jack, "tsl2-keyboard", PATIENCE);
    ASSERT_NE(keyboard, nullptr) << server.output();
    support::ChordSender sender(jack, keyboard);

    std::size_t factory_presets = 0;
    const auto p = start_on_library(factory_presets, {"JACK_DEFAULT_SERVER=" + server.name()},
                                    {"--backend", "jack", "--connect-jack-midi-input", "tsl2-keyboard:out"});
    ASSERT_TRUE(p);
    ASSERT_TRUE(eventually([&] { return sender.listen_to("Tesselune V2:out_1", "Tesselune V2:out_2"); }))
        << "the program's outputs never came up\n" << state_of(*p);
    const Capture all_groups = shot();
    click(FIELD_GROUP_X, FIELD_GROUP_Y);
    move(640, 740);
    const auto field_listed = [&](const Capture& c) {
        return test_support::changed(all_groups, c, ENTRIES_X0, ROWS_Y0, PANEL_X1, row_y(11)) > 200 &&
               ink(c, ENTRIES_X0, row_y(10) - 8, PANEL_X1, row_y(10) + 8) > 8 &&
               ink(c, ENTRIES_X0, row_y(11) - 8, PANEL_X1, row_y(11) + 8) == 0;
    };
    const Capture listed = shot_until(field_listed);
    keep(listed, "factory_field_group.png");
    ASSERT_TRUE(field_listed(listed)) << "the Field group lists its eleven presets\n" << state_of(*p);

    constexpr std::array<int, 3> SECONDS{2, 4, 8};
    constexpr int SHRINK = 2, CELL = PICTURE_SIDE / SHRINK, LABEL_W = 130, LABEL_H = 18;
    Capture sheet;
    sheet.width = static_cast<std::uint32_t>(LABEL_W + CELL * static_cast<int>(SECONDS.size()));
    sheet.height = static_cast<std::uint32_t>(CELL * static_cast<int>(FIELD_PRESETS.size()));
    sheet.rgba.resize(std::size_t{sheet.width} * sheet.height * 4);
    for (std::size_t k = 0; k < sheet.rgba.size(); ++k) sheet.rgba[k] = k % 4 == 3 ? 255 : 16;
    std::string table = "preset            2 s    4 s    8 s\n";
    for (std::size_t i = 0; i < FIELD_PRESETS.size(); ++i) {
        const FieldPreset& f = FIELD_PRESETS[i];
        SCOPED_TRACE(f.name);
        const int row = row_y(static_cast<int>(i));
        const Capture before = shot();
        double_click(ENTRY_X, row);
        move(640, 740);
        const auto loaded = [&](const Capture& c) {
            return test_support::changed(before, c, TITLE_X0, TITLE_Y0, TITLE_X1, TITLE_Y1) > 20;
        };
        const Capture shown = shot_until(loaded);
        if (!loaded(shown)) {
            ADD_FAILURE() << "the top bar did not name the preset\n" << state_of(*p);
            break;
        }
        paste_shrunk(shown, ENTRIES_X0, row - LABEL_H / 2, LABEL_W, LABEL_H, 1, sheet, 0, CELL * static_cast<int>(i));

        const std::size_t lost_before = server.xruns();
        if (!sender.hold(f.keys, SHOWN_VELOCITY, PATIENCE)) {
            ADD_FAILURE() << "the keyboard's notes did not go out";
            break;
        }
        bool sounded = eventually([&] { return sender.level() > SOUNDING; });
        // On a loaded machine the server gives up on cycles a client had not
        // finished, and their MIDI with them: a chord lost so is struck
        // again, as a player would; one lost without is the program's.
        for (int again = 0; !sounded && again < 2 && server.xruns() > lost_before; ++again) {
            std::printf("%s: struck again, the server having lost %zu cycles\n", f.name, server.xruns() - lost_before);
            sounded = sender.release(PATIENCE) && sender.hold(f.keys, SHOWN_VELOCITY, PATIENCE) &&
                      eventually([&] { return sender.level() > SOUNDING; });
        }
        EXPECT_TRUE(sounded) << "the program stayed silent under the notes\n"
                             << state_of(*p) << "\nthe JACK server said:\n" << server.output();
        // The photographs are timed from the first sound, as a person
        // watching a clock would take them.
        const auto started = std::chrono::steady_clock::now();
        std::vector<Capture> photos;
        for (const int s : SECONDS) {
            std::this_thread::sleep_until(started + std::chrono::seconds(s));
            photos.push_back(shot());
        }
        // A slow renderer draws fewer frames in those seconds (1.5 to 10 a
        // second on the software renderer here), and the field moves on one
        // step a frame: the figure is waited for, a strike struck again once
        // it has died away, as a player would.
        const Capture* last = &photos.back();
        Capture later;
        double readable_after = SECONDS.back();
        bool held = true;
        int changes = 0;
        if (figure_contrast(*last) < READABLE) {
            const auto from = std::chrono::steady_clock::now();
            auto moved = from;
            Capture seen = photos.back();
            bool drawn = false;
            for (;;) {
                if (sender.level() < QUIET) {
                    held = sender.release(PATIENCE) && sender.hold(f.keys, SHOWN_VELOCITY, PATIENCE);
                    if (!held) break;
                }
                later = shot();
                const auto now = std::chrono::steady_clock::now();
                if (test_support::changed(seen, later, PICTURE_X0, PICTURE_Y0, PICTURE_X0 + PICTURE_SIDE,
                                          PICTURE_Y0 + PICTURE_SIDE) > 0) {
                    ++changes;
                    moved = now;
                    seen = later;
                }
                if (figure_contrast(later) >= READABLE) {
                    drawn = true;
                    break;
                }
                const bool still_drawing =
                    changes < FIGURE_FRAMES && now - moved < FIGURE_STANDING && now - from < FIGURE_LIMIT;
                if (now - from >= FIGURE_PATIENCE && !still_drawing) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            readable_after = drawn ? std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                                   : -1.0;
            last = &later;
        }
        if (!held || !sender.release(PATIENCE)) {
            ADD_FAILURE() << "the keyboard's notes did not go out";
            break;
        }

        char line[96];
        std::snprintf(line, sizeof line, "%-16s", f.name);
        table += line;
        for (std::size_t k = 0; k < photos.size(); ++k) {
            const double contrast = figure_contrast(photos[k]);
            std::snprintf(line, sizeof line, "  %.3f", contrast);
            table += line;
            paste_shrunk(photos[k], PICTURE_X0, PICTURE_Y0, PICTURE_SIDE, PICTURE_SIDE, SHRINK, sheet,
                         LABEL_W + CELL * static_cast<int>(k), CELL * static_cast<int>(i));
        }
        std::snprintf(line, sizeof line, "  readable after %.1f s (%d changes seen after 8 s)\n", readable_after,
                      changes);
        table += line;
        EXPECT_GE(figure_contrast(*last), READABLE)
            << "no readable figure while the notes were held; the picture changed " << changes << " times after 8 s";
        // The next preset starts on a quiet field: the tail ends.
        EXPECT_TRUE(eventually([&] { return sender.level() < QUIET; }, std::chrono::milliseconds(20000)))
            << "still sounding 20 s after the notes were let go: " << sender.level() << "; the server lost "
            << server.xruns() << " cycles in all";
    }
    std::printf("[ figure contrast ]\n%s", table.c_str());
    keep(sheet, "factory_field_sheet.png");
    stop(*p);
}

}  // namespace
