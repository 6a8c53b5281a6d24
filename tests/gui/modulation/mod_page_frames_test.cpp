// The modulation page and the drop targets drawn headless and kept as
// artefacts: an LFO panel and an envelope panel with routes and live
// readings, a drag in progress over knobs and sliders that hold routes, and
// the routing menu open on a knob.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/drop_target.h"
#include "gui/modulation/mod_page.h"
#include "gui/panel_window_editor.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/drawer_slider.h"
#include "gui/widgets/knob.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "platform/headless_host.h"
#include "support/recording_param_setter.h"

namespace {

// The two knobs and two sliders of the drop-target sheet, and where.
const ImVec2 CHIP_AT{28.0f, 10.0f};  // the chip's centre
// These four are cursor positions from which a widget is laid out, not centres like the chip's, so
// a test has to add an offset to reach a dial.
const ImVec2 KNOB_A{20.0f, 60.0f};
const ImVec2 KNOB_B{110.0f, 60.0f};
const ImVec2 SLIDER_A{10.0f, 150.0f};
const ImVec2 SLIDER_B{10.0f, 190.0f};

// One editor serves both tests: with `sheet` false it draws the whole modulation panel, and with
// it true a hand-placed sheet of one chip, two knobs and two sliders. Its fields are public and
// read again on each draw, so a change made between passes shows in the next one.
struct ModEditor final : gui_test::PanelWindowEditor {
    ModEditor() : PanelWindowEditor({260, 640}, ImVec2{6.0f, 6.0f}) {}
    void draw(gui::Context& context) override {
        if (!sheet) {
            gui::render_mod_panel(context, *state, setter, params, readings, ring);
            return;
        }
        gui::mod_drag_chip(context, "VEL", 8);
        // The knob is drawn first because the drop target works on the response it returns. The
        // arc style takes the parameter's current normalized value.
        const auto knob = [&](ImVec2 at, const char* label, framework::Param& p, std::uint16_t dest) {
            ImGui::SetCursorScreenPos(at);
            const gui::Response r = gui::param_knob_norm(context, label, p, setter, gui_theme::palette().gold);
            gui::mod_drop_target(context, r, dest, gui::ModArcStyle::knob(p.normalized()), *state, ring);
        };
        // The destination numbers here and on the sliders must match those the drag test routes
        // to: 48 and 49 hold three routes each, 77 and 56 one each.
        knob(KNOB_A, "CUTOFF", params->filter_cutoff, 48);
        knob(KNOB_B, "RES", params->filter_res, 49);
        const auto slider = [&](ImVec2 at, framework::Param& p, std::uint16_t dest) {
            ImGui::SetCursorScreenPos(at);
            const gui::Response r = gui::drawer_param_slider_r(context, p, setter);
            gui::mod_drop_target(context, r, dest, gui::ModArcStyle::slider(p.normalized()), *state, ring);
        };
        slider(SLIDER_A, params->chorus_mix, 77);
        slider(SLIDER_B, params->reverb_mix, 56);
    }

    bool sheet = false;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    gui::ModReadings readings{};
};

class ModPageFrames : public ::testing::Test {
protected:
    // The window takes its size from `editor.size` at this moment, so a test sets the size before
    // calling. A failure is recorded but does not stop the test, which is why callers assert on
    // the returned pointer.
    std::unique_ptr<platform::HeadlessHost> open() {
        auto host = platform::HeadlessHost::create(
            editor, {static_cast<float>(editor.size.width), static_cast<float>(editor.size.height), 1.0f});
        if (!host) {
            ADD_FAILURE() << host.error();
            return nullptr;
        }
        return std::move(*host);
    }
    // The clock moves before each tick, so a pass runs at the new time: four passes at the default
    // step advance it by 0.4.
    void passes(platform::HeadlessHost& host, int n, double step = 0.1) {
        for (int i = 0; i < n; ++i) {
            host.advance_clock(step);
            host.tick();
        }
    }
    // A PNG that can't be written is recorded as a failure, yet the pixels are still returned so
    // that the checks on them can run.
    gui::ImageRgba save(platform::HeadlessHost& host, const std::string& name) {
        const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(folder);
        if (auto saved = host.save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
        return host.read_pixels();
    }
    // Writes the slot directly, without `drop_route`, so this puts no message in the ring.
    void route(std::size_t slot, std::uint8_t source, std::uint16_t dest, float depth, bool on = true) {
        editor.state->engine.mod_matrix[slot] = {source, dest, depth, on, 0};
    }

    // `home` is declared ahead of `editor`, so it is built before the editor's GuiState and
    // destroyed after it.
    gui_test::EditorHome home;
    ModEditor editor;
};

// Pixels of `image` inside the rectangle that differ from the background
// read at `bg`.
std::size_t inked(const gui::ImageRgba& image, ImVec2 bg, int x0, int y0, int x1, int y1) {
    std::size_t n = 0;
    const auto at = [&](int x, int y) { return (static_cast<std::size_t>(y) * image.width + x) * 4; };
    // This reference pixel is not bounds-checked, so `bg` must lie inside the image. With a width
    // of 260, the point (130, 620) starts at byte (620 * 260 + 130) * 4 = 645320.
    const std::size_t ref = at(static_cast<int>(bg.x), static_cast<int>(bg.y));
    for (int y = y0; y < y1 && y < static_cast<int>(image.height); ++y) {
        for (int x = x0; x < x1 && x < static_cast<int>(image.width); ++x) {
            const std::size_t i = at(x, y);
            // The comparison is exact on red, green and blue, so a difference of one step counts
            // as ink; alpha is ignored.
            if (image.pixels[i] != image.pixels[ref] || image.pixels[i + 1] != image.pixels[ref + 1] ||
                image.pixels[i + 2] != image.pixels[ref + 2]) {
                ++n;
            }
        }
    }
    return n;
}

TEST_F(ModPageFrames, LfoAndEnvelopePanels) {
    // Slots 0 to 2 give LFO 1 a positive, a negative and a bypassed route; slot 3 is the one that
    // starts at ENV 2.
    route(0, 1, 48, 0.6f);
    route(1, 1, 0, -0.3f);
    route(2, 1, 77, 0.25f, false);
    route(3, 4, 49, 0.5f);
    route(4, 8, 82, 0.4f);
    editor.readings[4] = 0.62f;   // LFO 1's value
    editor.readings[11] = 0.3f;   // LFO 1's phase
    editor.readings[1] = 1.45f;   // ENV 2 in its decay
    editor.readings[7] = 0.8f;    // ENV 2's value
    editor.state->mod_subtab = 0;
    auto host = open();
    ASSERT_TRUE(host);
    passes(*host, 4);
    const auto lfo = save(*host, "mod_page_lfo.png");
    // The tab is switched in the state rather than by a click, and the same host goes on to draw
    // the second panel.
    editor.state->mod_subtab = 4;
    editor.params->env2_on.set_normalized(1.0f);
    editor.params->env2_curve_a.set_normalized(0.3f);
    passes(*host, 4);
    const auto env = save(*host, "mod_page_env.png");
    // Each panel fills the scroll area below the chips.
    EXPECT_GT(inked(lfo, {130.0f, 620.0f}, 0, 150, 260, 400), 8000u);
    // The area is 260 by 250, or 65000 pixels, so 8000 asks for roughly an eighth of it to be
    // drawn on.
    EXPECT_GT(inked(env, {130.0f, 620.0f}, 0, 150, 260, 400), 8000u);
}

TEST_F(ModPageFrames, DropArcsDuringADragAndTheRoutingMenu) {
    editor.sheet = true;
    editor.size = {260, 240};
    route(0, 1, 48, 0.6f);
    route(1, 4, 48, -0.4f);
    route(2, 2, 48, 0.9f);
    route(3, 3, 49, 0.5f);
    route(4, 5, 49, -0.7f);
    route(5, 8, 49, 0.3f);
    route(6, 2, 77, 0.5f);
    route(7, 6, 56, -0.35f);
    auto host = open();
    ASSERT_TRUE(host);
    passes(*host, 2);
    // Taken before the pointer moves, this is the baseline for both the drag and the menu picture.
    const auto still = host->read_pixels();
    // A drag of the chip, held over empty space: every target pulses.
    host->pointer_move(CHIP_AT.x, CHIP_AT.y);
    passes(*host, 1, 0.02);
    // The pass before this press lets the sheet see the pointer over the chip while the button is
    // still up.
    host->pointer_button(CHIP_AT.x, CHIP_AT.y, gui::PointerButton::Primary, true);
    passes(*host, 1, 0.02);
    for (int i = 1; i <= 4; ++i) {
        // The pointer goes through x = 68, 108, 148 and 188 at y 120, between the knobs and the
        // sliders, with a pass after each step.
        host->pointer_move(CHIP_AT.x + 40.0f * static_cast<float>(i), 120.0f);
        passes(*host, 1, 0.05);
    }
    const auto pulsing = save(*host, "mod_drop_arcs.png");
    // The picture was saved with the button still held. The counted area starts at y 40, which
    // leaves out the chip centred at y 10.
    EXPECT_GT(inked(pulsing, {240.0f, 120.0f}, 0, 40, 230, 240), inked(still, {240.0f, 120.0f}, 0, 40, 230, 240) + 500) << "the drag outlines every target";
    host->pointer_button(200.0f, 120.0f, gui::PointerButton::Primary, false);
    passes(*host, 2);

    // The routing menu, opened by a right-click on the first knob.
    editor.size = {260, 420};
    // The old host is destroyed first; assigning straight from `open()` would create the second
    // while the first still lived. The editor and its routes carry over to the new host.
    host.reset();
    host = open();
    ASSERT_TRUE(host);
    passes(*host, 2);
    const ImVec2 dial{KNOB_A.x + 18.0f, KNOB_A.y + gui::KNOB_DIAL_DROP};
    host->pointer_move(dial.x, dial.y);
    passes(*host, 1);
    // Press and release fall in separate passes, and three more follow so that the menu is drawn
    // before the picture is taken.
    host->pointer_button(dial.x, dial.y, gui::PointerButton::Secondary, true);
    passes(*host, 1);
    host->pointer_button(dial.x, dial.y, gui::PointerButton::Secondary, false);
    passes(*host, 3);
    const auto menu = save(*host, "routing_menu.png");
    EXPECT_GT(inked(menu, {130.0f, 400.0f}, 0, 40, 260, 300), inked(still, {240.0f, 120.0f}, 0, 40, 260, 240) + 2000) << "the menu opens below the knob";

    // Each route row: the source's name ends well before its depth box,
    // and the three boxes start at one x.
    const auto pixel = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * menu.width + static_cast<std::size_t>(x)) * 4;
        return std::array<int, 3>{menu.pixels[i], menu.pixels[i + 1], menu.pixels[i + 2]};
    };
    // A sample of the menu's own background, against which the text of the names is told apart
    // below.
    const std::array<int, 3> popup = pixel(100, 110);
    const gui::Color32 box_fill = gui_theme::palette().bg_widget;
    std::vector<int> box_lefts;
    // One row for each of the three routes to 48, set 21 pixels apart.
    for (const int row_y : {127, 148, 169}) {
        // The box: the first run of its fill ten columns long, right of the
        // power switch, above the box's text.
        int box_left = -1;
        for (int x = 60, run = 0; x < 200 && box_left < 0; ++x) {
            const auto p = pixel(x, row_y - 5);
            run = p == std::array<int, 3>{box_fill.r, box_fill.g, box_fill.b} ? run + 1 : 0;
            // The tenth matching column is x, so the run began at x - 9 and `box_left` is the
            // column just before it: a fill starting at 100 gives 99. Without such a run it stays
            // -1 and the assertion below ends the test.
            if (run == 10) box_left = x - 10;
        }
        ASSERT_GT(box_left, 0) << "row at " << row_y;
        int name_right = -1;
        for (int y = row_y - 5; y <= row_y + 5; ++y) {
            for (int x = 60; x < box_left - 2; ++x) {
                const auto p = pixel(x, y);
                const int d = std::abs(p[0] - popup[0]) + std::abs(p[1] - popup[1]) + std::abs(p[2] - popup[2]);
                // The three channel differences are added up, and a sum of 40 or less is taken as
                // background, so faint edge pixels don't extend the name.
                if (d > 40) name_right = std::max(name_right, x);
            }
        }
        EXPECT_GE(box_left - name_right, 14) << "row at " << row_y << ": the name against its depth box";
        box_lefts.push_back(box_left);
    }
    EXPECT_EQ(box_lefts[0], box_lefts[1]);
    EXPECT_EQ(box_lefts[1], box_lefts[2]);
}

}  // namespace
