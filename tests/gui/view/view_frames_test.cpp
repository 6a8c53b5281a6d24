// The view panel of a whole editor drawn headless with the live renderer's
// thread on the GL driver, a chord's partials published in the visual-data
// block: the plate, the liquid, the Lissajous figure, the plate-only
// presentation and both drawer bays, kept as artefacts and probed.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "gui/state/gui_state.h"
#include "gui/text_contrast.h"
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
        // No first-run tour over the panel.
        static_cast<lib::TesseluneEditor&>(*editor_).state().prefs.first_run_done = true;
        static_cast<lib::TesseluneEditor&>(*editor_).state().tour_mode = 2;
        static_cast<lib::TesseluneEditor&>(*editor_).state().prefs.update_notice_shown = true;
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
        // A 3:2 figure in the scope block.
        if (auto block = gpu().scope_free.pop()) {
            for (std::size_t i = 0; i < audio::dsp::SCOPE_FRAMES; ++i) {
                const float t = static_cast<float>(i) / 4096.0f * 6.2831853f * 4.0f;
                (**block)[3 * i] = 0.8f * std::sin(3.0f * t);
                (**block)[3 * i + 1] = 0.8f * std::sin(2.0f * t + 0.5f);
                (**block)[3 * i + 2] = 0.3f * std::cos(t);
            }
            gpu().scope_ready.push(std::move(*block));
        }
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

// The share of the live picture's pixels that are not near black.
double lit_share(const std::vector<std::uint8_t>& rgba) {
    std::size_t lit = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) > 40) ++lit;
    }
    return static_cast<double>(lit) / static_cast<double>(rgba.size() / 4);
}

TEST_F(ViewFrames, EachWorldDrawsItsPictureAndPlateOnlyFillsTheWindow) {
    host_->pointer_move(1170.0f, 300.0f);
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
        settle(2);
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
        const auto& shown = gui::view_panel_state(state()).shown_pixels;
        ASSERT_TRUE(shown) << c.name;
        EXPECT_GT(lit_share(*shown), 0.002) << c.name << ": the picture holds the figure";
        EXPECT_GT(state().view_excitation, 0.0f) << c.name;
    }
    state().plate_only = false;
}

// Light pixels (row labels, values, slider faces) in [x0, x1) x [y0, y1).
int ink(const gui::ImageRgba& image, float x0, float x1, float y0, float y1) {
    int n = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
        for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
            const Pixel p = at(image, static_cast<float>(x), static_cast<float>(y));
            if (p.r + p.g + p.b > 360) ++n;
        }
    }
    return n;
}

// Pixels that differ between two frames in [x0, x1) x [y0, y1).
int changed(const gui::ImageRgba& a, const gui::ImageRgba& b, float x0, float x1, float y0, float y1) {
    int n = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
        for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
            const Pixel p = at(a, static_cast<float>(x), static_cast<float>(y));
            const Pixel q = at(b, static_cast<float>(x), static_cast<float>(y));
            if (p.r != q.r || p.g != q.g || p.b != q.b) ++n;
        }
    }
    return n;
}

// Both drawers opened by clicks on their headers, in the plate world and
// in the liquid world: the rows push the picture down and fill both bays,
// and MATERIA's rows follow the world.
TEST_F(ViewFrames, DrawerBaysOfThePlateAndTheLiquid) {
    state().view_lissajous = false;
    state().plate_only = false;
    set_substance(0.0f);
    settle(1);
    const gui::Rect closed = gui::view_panel_state(state()).canvas;
    click(430.0f, 125.0f);
    click(710.0f, 125.0f);
    host_->pointer_move(1170.0f, 300.0f);
    settle(1);
    const gui::Rect open = gui::view_panel_state(state()).canvas;
    const gui::ImageRgba plate = keep("view_drawers_plate.png");
    EXPECT_GT(open.min.y, closed.min.y + 60.0f) << "the open drawers' rows sit above the picture";
    const gui::Rect panel = state().tour_targets[1].rect;
    const float middle = panel.center().x;
    // The band the rows took from the picture, in each bay.
    const float top = closed.min.y + 4.0f;
    const float bottom = open.min.y - 4.0f;
    EXPECT_GT(ink(plate, panel.min.x, middle, top, bottom), 150) << "MATERIA's rows";
    EXPECT_GT(ink(plate, middle, panel.max.x, top, bottom), 150) << "LVMEN's rows";
    // "Plate" at its default 1.00 rests its grab on the value it prints: the
    // value's strokes show through the grab.
    int lo = 255, hi = 0;
    for (float y = 164.0f; y <= 172.0f; y += 1.0f) {
        for (float x = 687.0f; x <= 692.0f; x += 1.0f) {
            const Pixel p = at(plate, x, y);
            lo = std::min(lo, std::max({p.r, p.g, p.b}));
            hi = std::max(hi, std::max({p.r, p.g, p.b}));
        }
    }
    EXPECT_GE(hi - lo, 60) << "the value's ink against the Plate slider's grab (" << lo << ".." << hi << ")";

    set_substance(1.0f);
    settle(2);
    const gui::ImageRgba liquid = keep("view_drawers_liquid.png");
    const gui::Rect liquid_open = gui::view_panel_state(state()).canvas;
    EXPECT_GT(liquid_open.min.y, closed.min.y + 60.0f) << "the drawers stay open in the liquid world";
    EXPECT_GT(ink(liquid, panel.min.x, middle, top, liquid_open.min.y - 4.0f), 150) << "MATERIA's liquid rows";
    EXPECT_GT(changed(plate, liquid, panel.min.x, middle, top, std::min(bottom, liquid_open.min.y - 4.0f)), 200)
        << "MATERIA shows the liquid's rows, not the membrane's";
    set_substance(0.0f);
    // Shut again: the cases after this one probe the canvas where it lies
    // under closed drawers.
    click(430.0f, 125.0f);
    click(710.0f, 125.0f);
    host_->pointer_move(1170.0f, 300.0f);
    pass();
}

// The header row's record button.
constexpr float RECORD_X = 819.0f, RECORD_Y = 97.0f;

// Reddish pixels in [x0, x1) x [y0, y1): the record red, also where small
// text blends it with the dark behind.
int red_pixels(const gui::ImageRgba& image, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Pixel p = at(image, static_cast<float>(x), static_cast<float>(y));
            n += p.r > p.g + 50 && p.r > p.b + 50;
        }
    }
    return n;
}

// While a recording runs its elapsed time shows in the header row, left of
// COMPACT, and nothing red falls on the drawer headers under the buttons.
TEST_F(ViewFrames, TheRecordingTimerKeepsOffTheDrawerHeaders) {
    state().view_lissajous = false;
    state().plate_only = false;
    set_substance(0.0f);
    sound();
    settle(1);
    click(RECORD_X, RECORD_Y);
    host_->pointer_move(1170.0f, 300.0f);
    settle(2);
    EXPECT_TRUE(state().recorder) << "RECORD started";
    const gui::ImageRgba image = keep("view_recording_timer.png");
    click(RECORD_X, RECORD_Y);
    host_->pointer_move(1170.0f, 300.0f);
    settle(1);
    EXPECT_FALSE(state().recorder) << "the second click stopped it";
    EXPECT_GT(red_pixels(image, 735, 84, 778, 108), 8) << "the time left of COMPACT";
    EXPECT_EQ(red_pixels(image, 575, 112, 852, 140), 0) << "the LVMEN header";
    EXPECT_EQ(red_pixels(image, 290, 112, 568, 140), 0) << "the MATERIA header";
}

// The border image's rosettes in the 1180 x 760 layout (its corners at
// fractions 0.11 and 0.87 of its 629-point side): top right, bottom left,
// bottom right.
struct Rosette {
    const char* name;
    int x, y;
};
constexpr Rosette ROSETTES[] = {{"top right", 804, 168}, {"bottom left", 329, 656}, {"bottom right", 804, 656}};

// Pixels of a rosette's disc (radius 16 of its 21) that differ clearly
// between two frames.
int changed_in_disc(const gui::ImageRgba& a, const gui::ImageRgba& b, int cx, int cy) {
    constexpr int R = 16;
    int n = 0;
    for (int y = cy - R; y <= cy + R; ++y) {
        for (int x = cx - R; x <= cx + R; ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > R * R) continue;
            const Pixel p = at(a, static_cast<float>(x), static_cast<float>(y));
            const Pixel q = at(b, static_cast<float>(x), static_cast<float>(y));
            n += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 24;
        }
    }
    return n;
}

// With the modal ruler on and the canvas buttons shown, the rosettes look
// as they do with neither: the strip keeps between the bottom two and the
// ruler's button beside the top right one.
TEST_F(ViewFrames, TheRulerAndItsButtonKeepOffTheBezelsRosettes) {
    state().view_lissajous = false;
    state().plate_only = false;
    set_substance(0.0f);
    const auto show_ruler = [&](bool on) {
        params().visual_settings.with_write([&](params::VisualSettings& v) { v.show_geometry = on; });
    };
    sound();
    show_ruler(false);
    host_->pointer_move(1170.0f, 305.0f);
    settle(1);
    const gui::ImageRgba bare = keep("view_ruler_off.png");
    show_ruler(true);
    host_->pointer_move(CENTRE_X, 300.0f);
    settle(1);
    for (int i = 0; i < 30; ++i) pass();  // the buttons fade in
    const gui::ImageRgba ruler = keep("view_ruler.png");
    show_ruler(false);
    host_->pointer_move(1170.0f, 300.0f);
    pass();
    // The scatter button's outline grazes the top right rosette's rim (about
    // 10 pixels); the strip or a button on a rosette changes 50 and more.
    for (const Rosette& r : ROSETTES) EXPECT_LE(changed_in_disc(bare, ruler, r.x, r.y), 20) << r.name;
}

// In the LISSAJOUS world the readout of voices and levels lies on the
// scope's dark screen only: what it changes in the frame was dark without
// it, not the bezel's metal round the window's corner.
TEST_F(ViewFrames, TheScopeReadoutLeavesTheBezelCornerBare) {
    state().view_lissajous = true;
    state().plate_only = false;
    const auto show_readout = [&](bool on) {
        params().visual_settings.with_write([&](params::VisualSettings& v) { v.show_readout = on; });
    };
    // The panel reads its look settings with the field's inputs: a
    // sounding chord keeps them coming.
    sound();
    show_readout(false);
    host_->pointer_move(1170.0f, 300.0f);
    settle(1);
    const gui::ImageRgba bare = keep("view_lissajous_no_readout.png");
    show_readout(true);
    host_->pointer_move(1170.0f, 310.0f);
    settle(1);
    const gui::ImageRgba shown = keep("view_lissajous_readout.png");
    state().view_lissajous = false;
    pass();
    // The picture's top left corner, where the bezel rounds its window: its
    // rim is brighter than the screen there (16 to 45 against 5 to 9).
    constexpr int X0 = 320, Y0 = 150, X1 = 366, Y1 = 196;
    int changed = 0, on_metal = 0;
    for (int y = Y0; y < Y1; ++y) {
        for (int x = X0; x < X1; ++x) {
            const Pixel a = at(bare, static_cast<float>(x), static_cast<float>(y));
            const Pixel b = at(shown, static_cast<float>(x), static_cast<float>(y));
            // The readout's backdrop darkens what it covers by about half.
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 9) continue;
            ++changed;
            on_metal += std::max({a.r, a.g, a.b}) > 14;
        }
    }
    EXPECT_GT(changed, 30) << "the readout's first letters are drawn";
    EXPECT_EQ(on_metal, 0) << "pixels of the bezel covered";
    show_readout(true);
}

// The readout of voices and levels over the field, in both palettes, over
// the plate and over the scope: at least 4.5:1 against its backing,
// measured on the frame (the dim ink on half a veil read 2.4:1).
TEST_F(ViewFrames, TheReadoutReadsAtFourAndAHalfToOne) {
    params().visual_settings.with_write([](params::VisualSettings& v) { v.show_readout = true; });
    state().plate_only = false;
    sound();
    host_->pointer_move(1170.0f, 300.0f);
    struct World {
        const char* name;
        bool lissajous;
        int x0, x1, y0, y1;  // the two lines, inside their backing
    };
    const World worlds[] = {{"plate", false, 368, 428, 214, 242}, {"scope", true, 338, 398, 182, 210}};
    for (const bool navy : {false, true}) {
        state().prefs.theme_navy = navy;
        for (const World& w : worlds) {
            state().view_lissajous = w.lissajous;
            settle(1);
            const std::string name = std::string(w.name) + (navy ? " navy" : " aureo");
            const gui::ImageRgba image =
                keep(std::string("contrast_field_readout_") + w.name + (navy ? "_navy" : "_aureo") + ".png");
            const gui_test::TextMeasure m = gui_test::measure_text(image, w.x0, w.x1, w.y0, w.y1);
            ASSERT_GT(m.ink_pixels, 100) << name << ": the readout is drawn";
            EXPECT_GE(m.contrast, 4.5) << name;
        }
    }
    state().prefs.theme_navy = false;
    state().view_lissajous = false;
    pass();
}

// The readout's level line, "L 0.00  R 0.00" against "L 0.80  R 0.80": the
// first decimal is the only glyph that differs, and a zero read as an eight
// when its face dotted its middle.
TEST_F(ViewFrames, TheReadoutsZeroHasAnEmptyMiddleUnlikeItsEight) {
    state().view_lissajous = true;
    state().plate_only = false;
    params().visual_settings.with_write([](params::VisualSettings& v) { v.show_readout = true; });
    sound();
    host_->pointer_move(1170.0f, 300.0f);
    const auto levels = [&](float level, const char* name) {
        gpu().voice_count.store(0);
        gpu().last_out_left.store(level);
        gpu().last_out_right.store(level);
        // The held level falls by 8 % a pass: 0.42 shows as 0.00 after 60.
        for (int i = 0; i < 90; ++i) pass();
        settle(1);
        return keep(name);
    };
    const gui::ImageRgba zeros = levels(0.0f, "view_readout_zeros.png");
    const gui::ImageRgba eights = levels(0.8f, "view_readout_eights.png");
    state().view_lissajous = false;
    pass();

    // In the picture's top left corner, where the readout sits: pixels the
    // eight inks and the zero leaves dark, the eight's waist across the
    // zero's empty middle. A dotted zero inks its middle as the eight does.
    constexpr int X0 = 320, X1 = 520, Y0 = 150, Y1 = 215;
    const auto brightness = [](const gui::ImageRgba& image, int x, int y) {
        const Pixel p = at(image, static_cast<float>(x), static_cast<float>(y));
        return std::max({p.r, p.g, p.b});
    };
    int waist = 0;
    for (int y = Y0; y < Y1; ++y) {
        for (int x = X0; x < X1; ++x) waist += brightness(eights, x, y) - brightness(zeros, x, y) > 30;
    }
    EXPECT_GE(waist, 4) << "pixels inked in the eights and dark in the zeros";
}

}  // namespace
