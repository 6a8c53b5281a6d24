// The Options window: sizes shown and typed in centimetres and inches, the
// tabs of each deliverable, preference writes (one per change, the frame
// divider set before the write) and the GENERAL page's frame.
#include "gui/shell/options.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../state/editor_home.h"
#include "framework/editor.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"
#include "window/window.h"

namespace {

TEST(OptionsSizes, ShownAndTypedInBothUnits) {
    EXPECT_EQ(gui::size_text(40.0f, true), "15.7");
    EXPECT_EQ(gui::size_text(40.0f, false), "40");
    EXPECT_EQ(gui::size_text(37.5f, false), "37.5");
    EXPECT_EQ(gui::parse_size_text(" 16 ", true), std::optional<float>(static_cast<float>(16.0 * 2.5399999618530273)));
    EXPECT_EQ(gui::parse_size_text("37.5", false), std::optional<float>(37.5f));
    for (const char* bad : {"", "abc", "12cm", "1,5", " "}) EXPECT_FALSE(gui::parse_size_text(bad, false)) << bad;
}

struct OptionsEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        gui::options_window(context, state, params, env);
    }
    void window_closed() override {}

    params::TesseluneParams params;
    gui::GuiState state;
    std::vector<std::pair<prefs::Prefs, std::uint32_t>> saves;  // with the divider at the time
    gui::OptionsEnv env{false, [this](const prefs::Prefs& p) {
                            saves.emplace_back(p, window::FRAME_DIVIDER.load());
                        }};
};

struct OptionsRig {
    gui_test::EditorHome home;
    OptionsEditor editor;
    std::unique_ptr<platform::HeadlessHost> host;

    explicit OptionsRig(bool standalone) {
        editor.env.standalone = standalone;
        editor.state.options_open = true;
        auto made = platform::HeadlessHost::create(editor, {1180.0f, 760.0f, 1.0f});
        EXPECT_TRUE(made) << made.error();
        host = std::move(*made);
        tick(6);
    }
    void tick(int n) {
        for (int i = 0; i < n; ++i) {
            host->advance_clock(1.0 / 60.0);
            host->tick();
        }
    }
    void click(float x, float y) {
        host->pointer_move(x, y);
        tick(3);
        host->pointer_button(x, y, gui::PointerButton::Primary, true);
        tick(3);
        host->pointer_button(x, y, gui::PointerButton::Primary, false);
        tick(3);
    }
    void save(const std::string& name) {
        const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(folder);
        const auto saved = host->save_png((folder / name).string());
        ASSERT_TRUE(saved) << saved.error();
    }
};

TEST(OptionsWindow, GeneralPageFrame) {
    OptionsRig rig(true);
    rig.save("options_general.png");
    EXPECT_TRUE(rig.editor.saves.empty()) << "drawing alone writes nothing";
}

TEST(OptionsWindow, AudioAndMidiPageInTheStandalone) {
    OptionsRig rig(true);
    rig.click(273.0f, 217.0f);  // the AUDIO & MIDI tab
    EXPECT_EQ(rig.editor.state.options_tab, 1);
    rig.save("options_audio_midi.png");
    EXPECT_TRUE(rig.editor.saves.empty());
}

// Button centres at 1180 x 760, as the frame above shows them.
TEST(OptionsWindow, EachChoiceWritesThePreferencesOnceAndTheDividerComesFirst) {
    OptionsRig rig(false);
    auto& saves = rig.editor.saves;
    rig.click(813.0f, 456.0f);  // 30 FPS
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].first.render_half_rate);
    EXPECT_EQ(saves[0].second, 2u) << "the divider is set before the write";
    rig.click(765.0f, 456.0f);  // 60 FPS
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[1].first.render_half_rate);
    EXPECT_EQ(saves[1].second, 1u);
    rig.click(765.0f, 156.0f);  // AUREO, already chosen: written again, nothing else
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(saves[2].first, saves[1].first);
    rig.click(808.0f, 177.0f);  // 3 decimals
    ASSERT_EQ(saves.size(), 4u);
    EXPECT_EQ(saves[3].first.freq_decimals, 3);
    rig.tick(10);
    EXPECT_EQ(saves.size(), 4u) << "hovering and drawing write nothing";
}

// Lit pixels of the third tab's place: its outline and text.
int third_tab_ink(const gui::ImageRgba& image) {
    int n = 0;
    for (std::uint32_t y = 205; y < 230; ++y) {
        for (std::uint32_t x = 228; x < 320; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            if (image.pixels[i] > 60) ++n;
        }
    }
    return n;
}

TEST(OptionsWindow, ThePluginShowsOnlyItsTwoTabs) {
    OptionsRig standalone(true);
    OptionsRig plugin(false);
    EXPECT_GT(third_tab_ink(standalone.host->read_pixels()), 50);
    EXPECT_EQ(third_tab_ink(plugin.host->read_pixels()), 0);
    plugin.save("options_plugin.png");
}

TEST(OptionsWindow, EscapeClosesItWithoutWriting) {
    OptionsRig rig(false);
    ASSERT_TRUE(rig.editor.state.options_open);
    rig.host->key(gui::Key::Escape, true);
    rig.tick(2);
    rig.host->key(gui::Key::Escape, false);
    rig.tick(2);
    EXPECT_FALSE(rig.editor.state.options_open);
    EXPECT_TRUE(rig.editor.saves.empty());
}

}  // namespace
