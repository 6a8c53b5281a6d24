// The factory library as a new user meets it: the built program, started on
// a fresh data folder, finds the packages the build made beside it; the start's
// synchronisation installs the factory presets, and Bibliotheca, the
// oscillator's wave browser and Tabulæ list the library without a word of it
// missing. The three pages are kept as artefacts (factory_*.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/standalone_rig.h"

namespace {

namespace fs = std::filesystem;
using test_support::Capture;
using test_support::ink;

// Places in the 1180 x 760 window.
constexpr int BIBLIOTHECA_X = 945, TABULAE_X = 1075, TABS_Y = 94;
constexpr int GROUPS_X0 = 868, GROUPS_X1 = 965, ROWS_Y0 = 195, ROWS_Y1 = 500;
constexpr int PANEL_X0 = 860, PANEL_X1 = 1170, PANEL_Y1 = 740;
constexpr int WAVE_BOX_X = 90, WAVE_ROW_Y = 237;
constexpr int POPUP_X0 = 10, POPUP_Y0 = 250, POPUP_X1 = 330, POPUP_Y1 = 700;

// Pixels of the palette's orange, the colour of the line that says the
// factory library is missing.
int orange_in(const Capture& c, int x0, int y0, int x1, int y1) {
    return test_support::pixels_where(c, x0, y0, x1, y1,
                                      [](int r, int g, int b) { return r > 200 && g > 60 && g < 170 && b < 80; });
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
    const fs::path factory_ = fs::path(TSL2_STANDALONE_PROGRAM).parent_path() / "factory";
};

TEST_F(FactoryStandalone, EveryPageListsTheLibraryBesideTheProgram) {
    const fs::path presets_package = factory_ / "orvenmark.presets.factory.ovp" / "content";
    if (!fs::is_directory(presets_package)) GTEST_SKIP() << "the build made no factory library";
    const std::size_t factory_presets = files_below(presets_package, ".tsl2");
    const auto p = start();
    ASSERT_TRUE(p);
    const fs::path presets = home_ / "Orvenmark" / "Tesselune V2" / "Presets";
    EXPECT_TRUE(eventually([&] { return files_below(presets, ".tsl2") == factory_presets; }))
        << files_below(presets, ".tsl2") << " of " << factory_presets << " factory presets installed\n" << state_of(*p);

    click(BIBLIOTHECA_X, TABS_Y);
    wait_shown("library_rows", GROUPS_X0, ROWS_Y0, GROUPS_X1, ROWS_Y1, 400);
    const Capture library = shot();
    keep(library, "factory_bibliotheca.png");
    EXPECT_EQ(orange_in(library, PANEL_X0, ROWS_Y0, PANEL_X1, PANEL_Y1), 0) << "a line says the library is missing";

    const Capture before_popup = shot();
    click(WAVE_BOX_X, WAVE_ROW_Y);
    const auto popup_open = [&](const Capture& c) {
        return test_support::changed(before_popup, c, POPUP_X0, POPUP_Y0, POPUP_X1, POPUP_Y1) > 2000;
    };
    const Capture popup = shot_until(popup_open);
    keep(popup, "factory_wave_browser.png");
    EXPECT_TRUE(popup_open(popup)) << "the wave popup under the name box";
    EXPECT_EQ(orange_in(popup, POPUP_X0, POPUP_Y0, POPUP_X1, POPUP_Y1), 0) << "a line says the tables are missing";
    tap(XK_Escape);
    move(640, 740);

    click(TABULAE_X, TABS_Y);
    wait_shown("tabulae", PANEL_X0, ROWS_Y0, PANEL_X1, PANEL_Y1, 400);
    keep(shot(), "factory_tabulae.png");
    stop(*p);
}

}  // namespace
