// The Options window in a headless editor: drawn behind its veil as the
// frame draws it (or alone), with the preference writes, the update check and
// the device lists recorded instead of done.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../state/editor_home.h"
#include "framework/editor.h"
#include "gui/options/options.h"
#include "gui/shell/overlays.h"
#include "gui_theme/theme.h"
#include "platform/headless_host.h"
#include "window/window.h"

namespace options_test {

struct OptionsEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {1180, 760}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context& context) override { gui_theme::install_fonts(context); }
    void update(gui::Context& context) override {
        gui_theme::apply_style(context);
        if (probe) probe(context);
        if (without_veil) {
            // The window alone, fully faded in, so only its own repaint requests count.
            bool open = state.options_open;
            if (open) {
                gui::options_window(context, state, gui::options_window_rect(context.screen_size()), 1.0f, open,
                                    params, env);
            }
            if (!open) state.options_open = false;
            return;
        }
        // As the frame driver draws it: behind its veil, fading.
        gui::options_window_step(context, state.options_open,
                                 [&](gui::Context& c, const gui::Rect& rect, float t, bool& open) {
                                     ++drawn;
                                     gui::options_window(c, state, rect, t, open, params, env);
                                 });
    }
    void window_closed() override {}

    params::TesseluneParams params;
    gui::GuiState state;
    bool without_veil = false;
    std::function<void(gui::Context&)> probe;  // runs at the start of each pass
    int drawn = 0;
    std::vector<std::pair<prefs::Prefs, std::uint32_t>> saves;  // with the divider at the time
    updates::Snapshot update_snapshot;
    int checks_started = 0;
    gui::DeviceLists devices;
    int enumerations = 0;
    gui::OptionsEnv env{
        .standalone = false,
        .save = [this](const prefs::Prefs& p) { saves.emplace_back(p, window::FRAME_DIVIDER.load()); },
        .update_snapshot = [this] { return update_snapshot; },
        .check_now = [this] { ++checks_started; },
        .enumerate_devices =
            [this] {
                ++enumerations;
                return devices;
            },
    };
};

struct OptionsRig {
    gui_test::EditorHome home;
    OptionsEditor editor;
    std::unique_ptr<platform::HeadlessHost> host;

    explicit OptionsRig(bool standalone, platform::HeadlessOptions size = {1180.0f, 760.0f, 1.0f}) {
        editor.env.standalone = standalone;
        editor.state.options_open = true;
        auto made = platform::HeadlessHost::create(editor, size);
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
    // A click; the links the passes asked to open meanwhile.
    std::vector<std::string> click(float x, float y) {
        std::vector<std::string> opened;
        const auto pass = [&] {
            tick(1);
            for (const gui::OpenRequest& r : host->platform_output().open) opened.push_back(r.target);
        };
        host->pointer_move(x, y);
        for (int i = 0; i < 3; ++i) pass();
        host->pointer_button(x, y, gui::PointerButton::Primary, true);
        for (int i = 0; i < 3; ++i) pass();
        host->pointer_button(x, y, gui::PointerButton::Primary, false);
        for (int i = 0; i < 3; ++i) pass();
        return opened;
    }
    // Ctrl+click on a slider at (x, y), then `text` typed and Enter. Ctrl is
    // let go with the button: text typed with it held is not text.
    void type_into_slider(float x, float y, const char* text) {
        const gui::Modifiers ctrl{.ctrl = true, .command = true};
        host->pointer_move(x, y);
        tick(2);
        host->pointer_button(x, y, gui::PointerButton::Primary, true, ctrl);
        tick(1);
        host->pointer_button(x, y, gui::PointerButton::Primary, false);
        tick(3);
        host->text(text);
        tick(2);
        host->key(gui::Key::Enter, true);
        tick(1);
        host->key(gui::Key::Enter, false);
        tick(3);
    }
    void save(const std::string& name) {
        const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(folder);
        const auto saved = host->save_png((folder / name).string());
        ASSERT_TRUE(saved) << saved.error();
    }
};

}  // namespace options_test
