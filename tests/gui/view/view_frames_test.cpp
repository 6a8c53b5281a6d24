// The view panel of a whole editor drawn headless with the live renderer's
// thread on the GL driver, a chord's partials published in the visual-data
// block: the plate, the liquid, the Lissajous figure, the plate-only
// presentation and both drawer bays, kept as artefacts and probed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gui/state/gui_state.h"
#include "gui/view/view_panel.h"
#include "gui_theme/theme.h"
#include "gui/state/editor_home.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "platform/headless_host.h"

namespace {

using namespace std::chrono_literals;

struct Pixel {
    int r, g, b, a;
};

Pixel at(const gui::ImageRgba& image, float x, float y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

// The centre region of the 1180 x 760 layout.
constexpr float CENTRE_X = (22.0f + 260.0f + 1180.0f - 22.0f - 300.0f) * 0.5f;

// One editor and one window for every frame of the suite: one GL context
// for the window and one for the live renderer's thread.
class ViewFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new gui_test::EditorHome();
        plugin_ = new lib::TesselunePlugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
        editor_ = plugin_->editor().release();
        auto host = platform::HeadlessHost::create(*editor_, {1180.0f, 760.0f, 1.0f});
        ASSERT_TRUE(host) << host.error();
        host_ = host->release();
    }
    static void TearDownTestSuite() {
        delete host_;
        delete editor_;
        delete plugin_;
        delete home_;
    }

    lib::TesseluneEditor& editor() { return static_cast<lib::TesseluneEditor&>(*editor_); }
    gui::GuiState& state() { return editor().state(); }
    params::TesseluneParams& params() { return *plugin_->param_set; }
    audio::dsp::GpuData& gpu() { return *editor().shared().gpu_data; }

    // A chord's partials, as the audio thread publishes them.
    void sound() {
        const audio::dsp::Partial chord[] = {{220.0f, 0.5f}, {277.2f, 0.35f}, {329.6f, 0.3f}, {440.0f, 0.2f}};
        for (std::size_t i = 0; i < 4; ++i) gpu().partials[i].store(audio::dsp::pack_partial(chord[i]));
        gpu().voice_count.store(3);
        gpu().last_out_left.store(0.42f);
        gpu().last_out_right.store(-0.38f);
    }

    void pass() {
        host_->advance_clock(1.0 / 60.0);
        host_->tick();
    }

    // Passes until `frames` new pictures came back from the thread (the CPU
    // renderer needs a while for each), or the time runs out.
    void settle(int frames) {
        gui::ViewPanelState& view = gui::view_panel_state(state());
        const std::uint64_t first = view.shown_post;
        int seen = 0;
        std::uint64_t last = first;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (seen < frames && std::chrono::steady_clock::now() < deadline) {
            pass();
            if (view.shown_post != last) {
                last = view.shown_post;
                ++seen;
            }
            std::this_thread::sleep_for(5ms);
        }
        pass();
        EXPECT_GE(seen, frames) << "frames from the live renderer";
    }

    gui::ImageRgba keep(const std::string& name) {
        host_->finish();
        const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(folder);
        if (auto saved = host_->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
        return host_->read_pixels();
    }

    void click(float x, float y) {
        host_->pointer_move(x, y);
        pass();
        host_->pointer_button(x, y, gui::PointerButton::Primary, true);
        pass();
        host_->pointer_button(x, y, gui::PointerButton::Primary, false);
        pass();
    }

    void set_substance(float index) {
        params().substance_type.set_plain(index);
    }

    static gui_test::EditorHome* home_;
    static lib::TesselunePlugin* plugin_;
    static framework::Editor* editor_;
    static platform::HeadlessHost* host_;
};

gui_test::EditorHome* ViewFrames::home_ = nullptr;
lib::TesselunePlugin* ViewFrames::plugin_ = nullptr;
framework::Editor* ViewFrames::editor_ = nullptr;
platform::HeadlessHost* ViewFrames::host_ = nullptr;

// The picture's centre is not the panel's background once frames arrive.
bool shows_picture(const gui::ImageRgba& image, float cx, float cy) {
    int lit = 0;
    for (int dy = -60; dy <= 60; dy += 20) {
        for (int dx = -60; dx <= 60; dx += 20) {
            const Pixel p = at(image, cx + static_cast<float>(dx), cy + static_cast<float>(dy));
            const gui::Color32 bg = gui_theme::palette().bg_deep;
            if (std::abs(p.r - bg.r) + std::abs(p.g - bg.g) + std::abs(p.b - bg.b) > 30) ++lit;
        }
    }
    return lit > 10;
}

TEST_F(ViewFrames, EachWorldDrawsItsPictureAndPlateOnlyFillsTheWindow) {
    host_->pointer_move(-1.0f, -1.0f);
    sound();
    params().excite_focus.set_plain(0.5f);
    params().excite_x.set_plain(0.3f);
    struct Case {
        const char* name;
        bool lissajous;
        float substance;
        bool plate_only;
    };
    const Case cases[] = {
        {"view_plate.png", false, 0.0f, false},
        {"view_liquid.png", false, 1.0f, false},
        {"view_lissajous.png", true, 0.0f, false},
        {"view_compact.png", false, 0.0f, true},
    };
    for (const Case& c : cases) {
        state().view_lissajous = c.lissajous;
        state().plate_only = c.plate_only;
        set_substance(c.substance);
        settle(3);
        const gui::ImageRgba image = keep(c.name);
        ASSERT_EQ(image.width, 1180u);
        const gui::Rect& target = state().tour_targets[1].rect;
        EXPECT_TRUE(state().tour_targets[1].present);
        if (c.plate_only) {
            EXPECT_EQ(target.width(), 1180.0f) << "the panel has the whole window";
        } else {
            EXPECT_NEAR(target.center().x, CENTRE_X, 1.0f) << c.name;
        }
        EXPECT_TRUE(state().view_texture) << c.name;
        const gui::Rect& image_square = target;
        EXPECT_TRUE(shows_picture(image, image_square.center().x, image_square.center().y + (c.plate_only ? 0.0f : 60.0f)))
            << c.name;
        EXPECT_GT(state().view_excitation, 0.0f) << c.name;
    }
    state().plate_only = false;
}

}  // namespace
