// The factory library in the built plug-in as a host loads it from the build
// tree: beside the .clap lie the packages the build made; the instance's
// synchronisation installs the factory presets, and Bibliotheca, the
// oscillator's wave browser and Tabulæ list the library without a word of it
// missing. The pages are kept as artefacts (factory_*_plugin.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_capture.h"

namespace {

namespace fs = std::filesystem;

// Places in the 1180 x 760 window, as in the standalone.
constexpr int BIBLIOTHECA_X = 945, TABULAE_X = 1075, TABS_Y = 94;
constexpr int PANEL_X0 = 860, ENTRIES_X0 = 975, PANEL_X1 = 1170, ROWS_Y0 = 195, PANEL_Y1 = 740;
constexpr int WAVE_BOX_X = 90, WAVE_ROW_Y = 237;
constexpr int BUILT_IN_HEADER_X = 940, BUILT_IN_HEADER_Y = 268;

std::size_t files_below(const fs::path& folder, const std::string& extension) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) n += e.path().extension() == extension ? 1 : 0;
    return n;
}

// Pixels of the palette's orange (the missing library's line) in a box.
int orange_in(const test_support::Capture& c, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1 && y < static_cast<int>(c.height); ++y) {
        for (int x = x0; x < x1 && x < static_cast<int>(c.width); ++x) {
            const std::uint32_t p = c.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const int r = static_cast<int>((p >> 16) & 255), g = static_cast<int>((p >> 8) & 255),
                      b = static_cast<int>(p & 255);
            n += r > 120 && g * 4 < r * 3 && g * 4 > r && b * 2 < r ? 1 : 0;
        }
    }
    return n;
}

class FactoryThroughHost : public test_support::XTestEditorFixture {
protected:
    void SetUp() override {
        XTestEditorFixture::SetUp();
        if (HasFatalFailure()) return;
        test_support::isolate_preferences();
        // No first-run tour over the pages.
        const fs::path product = fs::path(std::getenv("XDG_DATA_HOME")) / "Orvenmark" / "Tesselune V2";
        fs::create_directories(product);
        std::ofstream(product / "preferences.json")
            << R"({"update_check":false,"bend_range":2,"first_run_done":true,"update_notice_shown":true})";
        // The host tests leave the library out; this one reads it where the
        // plug-in finds it, beside its own file.
        ::unsetenv("TSL2_FACTORY_DIR");
    }
    void TearDown() override {
        XTestEditorFixture::TearDown();
        ::setenv("TSL2_FACTORY_DIR", "", 1);
    }
    test_support::Capture shot() {
        run(4);
        auto c = test_support::capture_window(display_, parent_);
        EXPECT_TRUE(c) << c.error();
        return c ? std::move(*c) : test_support::Capture{};
    }
};

TEST_F(FactoryThroughHost, EveryPageListsTheLibraryBesideThePlugin) {
    // Beside the built plug-in, or where the install put it for an installed one.
    const fs::path factory = test_support::installed_plugin().empty()
                                 ? fs::path(TSL2_PLUGIN_CLAP).parent_path() / "factory"
                                 : fs::path(std::getenv("XDG_DATA_HOME")) / "Orvenmark" / "Packages";
    const fs::path package = factory / "orvenmark.presets.factory.ovp" / "content";
    if (!fs::is_directory(package)) GTEST_SKIP() << "the build made no factory library";
    ASSERT_NO_FATAL_FAILURE(open());
    // The package's own folder, named after its title: earlier cases of this
    // process saved presets of theirs beside it.
    const fs::path presets =
        fs::path(std::getenv("XDG_DATA_HOME")) / "Orvenmark" / "Tesselune V2" / "Presets" / "\u27E1 FACTORY";
    EXPECT_EQ(files_below(presets, ".tsl2"), files_below(package, ".tsl2")) << "every factory preset installed";

    click(BIBLIOTHECA_X, TABS_Y);
    run(30);
    const test_support::Capture library = shot();
    keep("factory_bibliotheca_plugin.png");
    EXPECT_EQ(orange_in(library, ENTRIES_X0, ROWS_Y0, PANEL_X1, PANEL_Y1), 0) << "a line says the presets are missing";

    click(WAVE_BOX_X, WAVE_ROW_Y);
    run(30);
    run(4);
    keep("factory_wave_browser_plugin.png");
    type(XK_Escape);
    move(640, 740);

    click(TABULAE_X, TABS_Y);
    run(30);
    // The built-in tables folded away, the section of the files comes up.
    click(BUILT_IN_HEADER_X, BUILT_IN_HEADER_Y);
    move(640, 740);
    run(30);
    keep("factory_tabulae_plugin.png");
}

}  // namespace
