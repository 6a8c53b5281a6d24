// The editor state's construction: preferences loaded, and the window
// hosts' frame divider following the half-rate preference.
#include "gui/state/gui_state.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "window/window.h"

namespace {

TEST(EditorState, FrameDividerFollowsTheHalfRatePreference) {
    std::string folder = ::testing::TempDir() + "tsl2_gui_state_XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path home = folder;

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
        const paths::ScopedTestRoots roots{
            paths::TestRoots{c.has_home ? std::optional<paths::Path>(home) : std::nullopt, home / "machine"}};
        if (c.has_home) {
            prefs::Prefs saved;
            saved.render_half_rate = c.saved_half_rate;
            saved.bpm = 93.0f;  // shows that the file was read
            prefs::save(saved);
        }
        window::FRAME_DIVIDER.store(7);
        const gui::GuiState state;
        EXPECT_EQ(window::FRAME_DIVIDER.load(), c.divider) << c.name;
        EXPECT_EQ(state.prefs.render_half_rate, c.saved_half_rate) << c.name;
        EXPECT_EQ(state.prefs.bpm, c.has_home ? 93.0f : prefs::Prefs{}.bpm) << c.name;
        EXPECT_FALSE(state.tex_knob_strip) << c.name;
        EXPECT_TRUE(state.tex_screws.empty()) << c.name;
    }
    window::FRAME_DIVIDER.store(1);
    std::filesystem::remove_all(home);
}

}  // namespace
