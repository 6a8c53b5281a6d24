// The effects page painted headless: the default page and every drawer open
// kept as artefacts, and the jump chips' fills and dots read back from the
// pixels with BYPASS off and on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "framework/editor.h"
#include "gui/codex/right_panel.h"
#include "gui/context.h"
#include "gui/effects/fx_page.h"
#include "gui/effects/fx_tables.h"
#include "gui/panel_window_editor.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "platform/headless_host.h"
#include "support/recording_param_setter.h"

namespace {

struct FxEditor final : gui_test::PanelWindowEditor {
    FxEditor() : PanelWindowEditor({276, 760}, ImVec2{0.0f, 0.0f}) {}
    void draw(gui::Context& context) override {
        // Draws only the effects panel, which puts the chips at the window's left edge where the
        // pixel test expects them. Otherwise the whole right panel is drawn around it.
        if (page_only) {
            gui::render_fx_panel(context, setter, *state, *params, ring);
        } else {
            const gui::Rect area{{0.0f, 0.0f}, context.screen_size()};
            gui::render_right_panel(context, area, setter, *state, params, ring, false, false, {});
        }
    }

    bool page_only = false;
    // Null until SetUp() fills it. draw() dereferences it, so no host may tick this editor before
    // then.
    std::unique_ptr<gui::GuiState> state;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
};

class FxFrames : public ::testing::Test {
protected:
    void SetUp() override {
        editor.state = std::make_unique<gui::GuiState>();
        editor.state->right_tab = 3;
        // Contains 256, the FILTER drawer's bit, which is the open chip that the pixel test looks
        // for.
        editor.state->prefs.drawers_open = 257;
    }
    // Three ticks a sixtieth of a second apart, so that values set just before have been drawn by
    // the time the picture is read or saved.
    void settle(platform::HeadlessHost& host) {
        for (int i = 0; i < 3; ++i) {
            host.advance_clock(1.0 / 60.0);
            host.tick();
        }
    }
    gui_test::EditorHome home;
    FxEditor editor;
};

struct Rgb {
    int r, g, b;
};
Rgb pixel(const gui::ImageRgba& image, float x, float y) {
    // Rows are stored top to bottom with four bytes per pixel, and fractions of x and y are cut
    // off. In a 276 wide image, x 3 and y 2 give (2 * 276 + 3) * 4 = 2220. There is no range
    // check, so callers must stay inside the image.
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}
// Each colour channel may differ by the tolerance on its own; alpha is not compared.
bool near(Rgb a, gui::Color32 b, int tolerance = 24) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

TEST_F(FxFrames, DefaultAndAllOpenArtefacts) {
    auto host = platform::HeadlessHost::create(editor, {276.0f, 760.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
    std::filesystem::create_directories(folder);
    settle(**host);
    // A failed save is reported without ending the test, so the second picture is still attempted.
    if (auto saved = (*host)->save_png((folder / "fx_page_default.png").string()); !saved) ADD_FAILURE() << saved.error();
    editor.state->prefs.drawers_open = gui::FX_PAGE_MASK;
    editor.params->filter_on.set_plain(1.0f);
    editor.params->chorus_on.set_plain(1.0f);
    editor.params->delay_on.set_plain(1.0f);
    editor.params->reverb_on.set_plain(1.0f);
    // Tall enough for all six bodies without scrolling.
    host->reset();
    editor.size = {276, 1400};
    auto tall = platform::HeadlessHost::create(editor, {276.0f, 1400.0f, 1.0f});
    ASSERT_TRUE(tall) << tall.error();
    settle(**tall);
    if (auto saved = (*tall)->save_png((folder / "fx_page_all_open.png").string()); !saved) ADD_FAILURE() << saved.error();
}

// The open FILTER chip is filled gold and its dot follows the active flag:
// a dark disc with BYPASS off, a hollow ring (the gold fill shows through
// its centre) with BYPASS on. VIVA, closed, keeps its filled orange dot.
TEST_F(FxFrames, ChipDotsWithBypassOffAndOn) {
    editor.page_only = true;
    editor.params->filter_on.set_plain(1.0f);
    auto host = platform::HeadlessHost::create(editor, {276.0f, 300.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    const auto& pal = gui_theme::palette();
    const float w = gui::fx_chip_width(276.0f);
    // VIVA's chip comes first and FILTER's follows after a 7 point gap. Six chips and five gaps
    // share the page width.
    const float flt_left = w + 7.0f;
    for (const bool bypass : {false, true}) {
        editor.params->fx_bypass.set_plain(bypass ? 1.0f : 0.0f);
        settle(**host);
        const auto image = (*host)->read_pixels();
        ASSERT_EQ(image.width, 276u);
        std::optional<float> top;
        // Looks down a column 3 points inside the FILTER chip for the first gold pixel. That row
        // is the chip's top, and the checks below measure from it, so the test does not depend on
        // what stands above the chips.
        for (float y = 0.0f; y < 120.0f && !top; y += 1.0f) {
            if (near(pixel(image, flt_left + 3.0f, y), pal.gold)) top = y;
        }
        ASSERT_TRUE(top) << "the open FILTER chip is filled gold";
        EXPECT_FALSE(near(pixel(image, 3.0f, *top + 3.0f), pal.gold)) << "the closed VIVA chip has no fill";
        // The dot's centre lies 5 points in from the chip's right edge and 5 below its top. A ring
        // and a disc differ just there: the ring leaves the fill visible.
        const Rgb flt_dot = pixel(image, flt_left + w - 5.0f, *top + 5.0f);
        if (bypass) {
            EXPECT_TRUE(near(flt_dot, pal.gold)) << "a ring: the fill shows through";
        } else {
            EXPECT_TRUE(near(flt_dot, gui_theme::DARK_INK)) << "a filled disc in the dark ink";
        }
        // Checked in both passes, since VIVA's dot must look the same with BYPASS on. Its
        // tolerance is 40, wider than for the other samples.
        EXPECT_TRUE(near(pixel(image, w - 5.0f, *top + 5.0f), pal.orange, 40)) << "VIVA's dot ignores BYPASS";
    }
}

}  // namespace
