// The oscillator and keyboard panels drawn headless in their own windows,
// kept as artefacts: the default panel, every drawer open on a patch away
// from its defaults in both palettes, a three-frame table at morph 0.5, a
// META key overriding the gain, and the keyboard in each of its scopes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <imgui.h>

#include "gui/panel_window_editor.h"
#include "framework/editor.h"
#include "gui/context.h"
#include "gui/keyboard/keyboard_panel.h"
#include "gui/oscillators/osc_panel.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "platform/headless_host.h"
#include "support/recording_param_setter.h"

namespace {

using audio::state::OscParam;

// Draws the oscillator or keyboard panel through a headless host, saves the frames as PNG files
// and measures their pixels. A test changes the state, parameters or size held by the editor and
// then calls shoot, which builds a new host around that same editor, so settings carry over from
// one shot to the next while the host does not. The draw method does not refresh the edit copy of
// the oscillators: whoever changes their settings has to reload it before the next shot.
struct PanelEditor final : gui_test::PanelWindowEditor {
    PanelEditor() : PanelWindowEditor({250, 900}, ImVec2{0.0f, 0.0f}) {}
    void draw(gui::Context& context) override {
        const bool fixed = params->fixed_mode.is_on();
        // FIXED wins over META. The last keyboard frame depends on this: both switches are on
        // there, and the panel gets fixed = true and meta = false.
        const bool meta = params->meta_mode.is_on() && !fixed;
        if (keyboard) {
            gui::render_keyboard_panel(context, setter, *state, *params, ring, fixed, meta);
        } else {
            const gui::Rect area{{0.0f, 0.0f}, context.screen_size()};
            gui::render_left_panel(context, area, setter, *state, params, {}, ring, fixed, meta);
        }
    }

    bool keyboard = false;
    // Null until SetUp fills it, and draw dereferences it, so no host may run this editor earlier.
    std::unique_ptr<gui::GuiState> state;
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
};

class PanelFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // Made here and not in PanelEditor, so that `home`, declared before the editor, already
        // exists when the state is constructed.
        editor.state = std::make_unique<gui::GuiState>();
        // One bit per drawer; 0 closes them all, and 0x7F below sets the seven lowest bits.
        editor.state->prefs.drawers_open = 0;
        editor.state->reload_osc_edit(false);
    }
    // Draws a few passes and keeps the last one as `name`.
    gui::ImageRgba shoot(const std::string& name, std::optional<ImVec2> pointer = std::nullopt) {
        // The size is read at this moment, so a test has to set editor.size before it calls shoot.
        auto host = platform::HeadlessHost::create(
            editor, {static_cast<float>(editor.size.width), static_cast<float>(editor.size.height), 1.0f});
        // ASSERT macros need a function returning void, so the failure is recorded by hand and an
        // empty image goes back.
        if (!host) {
            ADD_FAILURE() << host.error();
            return {};
        }
        // Repeated passes with the clock moving on let anything that depends on an earlier pass or
        // on elapsed time settle. The pointer is sent again before each tick.
        for (int i = 0; i < 4; ++i) {
            if (pointer) (*host)->pointer_move(pointer->x, pointer->y);
            (*host)->advance_clock(1.0);
            (*host)->tick();
        }
        const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(folder);
        // An empty name means the caller wants only the pixels, for a comparison, and no artefact.
        if (name.empty()) return (*host)->read_pixels();
        if (auto saved = (*host)->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
        return (*host)->read_pixels();
    }
    // Changes QUICK's settings for one oscillator and reloads the edit copy at once, so a test can
    // chain several changes and shoot straight away.
    void set_quick(std::size_t osc, const OscParam& change) {
        change.apply(editor.state->engine.quick[osc]);
        editor.state->reload_osc_edit(false);
    }
    // Nothing here switches the mode off again: it stays on until the test ends, and the next test
    // gets fresh parameters with its own fixture.
    void meta_on() { editor.params->meta_mode.set_normalized(1.0f); }
    void fixed_on() { editor.params->fixed_mode.set_normalized(1.0f); }

    gui_test::EditorHome home;
    PanelEditor editor;
};

// The summed channels of rows y0..y1.
double brightness(const gui::ImageRgba& image, std::uint32_t y0, std::uint32_t y1, std::uint32_t x0 = 0,
                  std::uint32_t x1 = UINT32_MAX) {
    // Alpha is left out, so a pixel adds at most 765. Both ranges exclude their upper end and are
    // cut at the image's edge, which is how the default x1 means the full width.
    double sum = 0.0;
    for (std::uint32_t y = y0; y < y1 && y < image.height; ++y) {
        for (std::uint32_t x = x0; x < x1 && x < image.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
        }
    }
    return sum;
}

TEST_F(PanelFrames, OscillatorPanelDefaultAndOpen) {
    const auto closed = shoot("osc_panel_default.png");
    editor.state->prefs.drawers_open = 0x7F;
    set_quick(0, OscParam::Gain{0.8f});
    set_quick(0, OscParam::WavetableIdx{2});
    set_quick(0, OscParam::DelayLinked{false});
    set_quick(0, OscParam::UnisonVoices{3});
    set_quick(0, OscParam::OscModAmount{1, 0.4f});
    set_quick(0, OscParam::FollowTarget{1});
    set_quick(0, OscParam::FollowMode{follow_engine::FollowMode::Ratio});
    set_quick(0, OscParam::FollowRatio{3, 2});
    // Written straight into the engine state, as the modulation matrix is not part of an
    // oscillator's QUICK settings.
    editor.state->engine.mod_matrix[3] = {1, 1, 0.5f, true, 0};
    // Tall enough for every drawer open at once.
    editor.size = {250, 1750};
    // The active theme is global, not part of the fixture, so it is set before each shot and ends
    // at 0 for the tests that follow.
    gui_theme::THEME_ACTIVE.store(1);
    const auto open = shoot("osc_panel_open_navy.png");
    gui_theme::THEME_ACTIVE.store(0);
    shoot("osc_panel_open_aureo.png");
    // Both images are 250 wide and contain these 300 rows, so the plain sums compare without
    // dividing by the area.
    EXPECT_GT(brightness(open, 450, 750), brightness(closed, 450, 750) * 1.5)
        << "open drawers fill the scroll area below the closed headers";
}

// The mean row of the gold pixels (the morph trace's colour) of `image` in
// rows [y0, y1) that differ from `other`, and how many there are.
std::pair<double, std::size_t> gold_row_where_changed(const gui::ImageRgba& image, const gui::ImageRgba& other,
                                                      std::uint32_t y0, std::uint32_t y1) {
    double rows = 0.0;
    std::size_t n = 0;
    for (std::uint32_t y = y0; y < y1 && y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
            // Gold is red above green above blue, by ratio. With r = 200, g must lie in 121..199
            // and b below 120, so (200, 160, 80) counts while white and grey fail because g is not
            // below r.
            const bool gold = r > 120 && g > r * 6 / 10 && g < r && b < r * 6 / 10;
            // The offset comes from `image`, so `other` must have the same size.
            const bool changed = r != other.pixels[i] || g != other.pixels[i + 1] || b != other.pixels[i + 2];
            if (gold && changed) {
                rows += y;
                ++n;
            }
        }
    }
    // Without a match the mean is given as row 0 instead of dividing by zero; callers check the
    // count before they use the row.
    return {n == 0 ? 0.0 : rows / static_cast<double>(n), n};
}

// Compares colour only, not alpha, and stops at the end of the shorter buffer.
std::size_t changed_pixels(const gui::ImageRgba& a, const gui::ImageRgba& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4) {
        if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2]) ++n;
    }
    return n;
}

TEST_F(PanelFrames, MorphStackAndMetaKey) {
    editor.state->prefs.drawers_open = 1;
    audio::state::SampleBuffer table(3 * 2048);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Frame k holds k + 1 whole sine cycles, so the three frames look different. Sample 2304
        // is 256 into frame 1: an eighth of a turn times 2 is a quarter turn, which gives 1.
        table[i] = std::sin(static_cast<float>(i % 2048) / 2048.0f * 6.2831853f * static_cast<float>(1 + i / 2048));
    }
    editor.state->engine.custom_wavetables[0] = table;
    editor.state->engine.custom_wavetable_names[0] = "harmonics";
    set_quick(0, OscParam::WavetableIdx{4});
    set_quick(0, OscParam::WtPos{0.0f});
    const auto first = shoot("");
    set_quick(0, OscParam::WtPos{1.0f});
    const auto last = shoot("");
    set_quick(0, OscParam::WtPos{0.5f});
    const auto middle = shoot("osc_drawer_morph.png");
    // The morph trace rides the stack of frames: at the first frame's row at
    // 0, the last's at 1 (higher), halfway between them at 0.5. Only the
    // preview's rows count: the MORPH knob above it turns gold too.
    constexpr std::uint32_t PREVIEW_TOP = 280, PREVIEW_BOTTOM = 370;
    // Comparing the two ends with each other cancels gold that stands still and leaves the trace
    // that moved. Rows count downwards, so the lower trace has the larger number.
    const auto [bottom, at_first] = gold_row_where_changed(first, last, PREVIEW_TOP, PREVIEW_BOTTOM);
    const auto [top, at_last] = gold_row_where_changed(last, first, PREVIEW_TOP, PREVIEW_BOTTOM);
    const auto [half, at_middle] = gold_row_where_changed(middle, first, PREVIEW_TOP, PREVIEW_BOTTOM);
    // These counts come first, as a mean over no pixels would be 0 and make the row checks
    // meaningless.
    ASSERT_GT(at_first, 40u) << "the morph trace at the first frame";
    ASSERT_GT(at_last, 40u) << "the morph trace at the last frame";
    ASSERT_GT(at_middle, 40u) << "the morph trace at 0.5";
    EXPECT_GT(bottom - top, 20.0) << "the stack rises from the first frame to the last";
    // With ends at rows 350 and 310, for example, the middle trace has to lie within 328..332.
    EXPECT_NEAR(half, (top + bottom) * 0.5, 2.0) << "0.5 draws halfway up the stack";

    // META: key 60 has a gain of its own, key 61 none.
    editor.state->prefs.drawers_open = 4 | 8;
    meta_on();
    // A copy of QUICK, so the new gain reaches key 60 alone.
    auto own = editor.state->engine.quick;
    own[0].gain = 0.9f;
    editor.state->engine.custom_keys[60] = own;
    // The reload comes last because it fills the edit copy from the key and gain just set; its
    // true argument selects the META scope.
    const auto shot = [&](std::uint8_t key, float quick_gain, const std::string& name) {
        editor.state->engine.quick[0].gain = quick_gain;
        editor.state->selected_meta_key = key;
        editor.state->reload_osc_edit(true);
        return shoot(name);
    };
    const auto own_under_low = shot(60, 0.2f, "");
    const auto own_under_high = shot(60, 0.6f, "osc_panel_meta.png");
    // The key's own gain is 0.9 in both shots while QUICK's goes from 0.2 to 0.6, so not one pixel
    // may differ.
    EXPECT_EQ(changed_pixels(own_under_low, own_under_high), 0u) << "QUICK's gain does not show on a key of its own";
    editor.state->engine.custom_keys[60][0].gain = 0.6f;
    // QUICK's gain stays at 0.6, so the only change from the earlier image is the key's gain going
    // from 0.9 to 0.6.
    EXPECT_GT(changed_pixels(shot(60, 0.6f, ""), own_under_high), 50u) << "the key's own gain shows";
    // The two shots may run in either order: each sets everything it depends on, and the count is
    // the same both ways round.
    EXPECT_GT(changed_pixels(shot(61, 0.2f, ""), shot(61, 0.6f, "")), 50u)
        << "a key without settings of its own shows QUICK's gain";
}

TEST_F(PanelFrames, KeyboardScopes) {
    editor.keyboard = true;
    editor.size = {1136, 88};
    const auto quick = shoot("keyboard_quick.png");
    EXPECT_GT(brightness(quick, 30, 80), brightness(quick, 0, 10) * 2.0) << "light keys under the band";

    meta_on();
    editor.size = {1136, 148};
    // Key 60 gets settings equal to QUICK's and key 64 a set with the second oscillator enabled,
    // so the frame has two keys with settings of their own.
    editor.state->engine.custom_keys[60] = editor.state->engine.quick;
    auto set = editor.state->engine.quick;
    set[1].enabled = true;
    editor.state->engine.custom_keys[64] = set;
    // The pointer over key 62 shows its read-out in the band.
    const auto still = shoot("", ImVec2{62.0f * 13.0f + 6.0f, 146.0f});
    const auto meta = shoot("keyboard_meta.png", ImVec2{62.0f * 13.0f + 6.0f, 70.0f});
    // Both shots keep the pointer at x = 62 * 13 + 6 = 812, inside the measured columns 760..880,
    // and differ only in its height. The sums are of whole numbers, so comparing doubles exactly
    // is sound.
    EXPECT_NE(brightness(meta, 0, 20, 760, 880), brightness(still, 0, 20, 760, 880)) << "the read-out over the band";

    editor.state->pick_key_armed = true;
    shoot("keyboard_detect.png");
    // Disarmed again so that the FIXED frame does not show the detecting state.
    editor.state->pick_key_armed = false;

    fixed_on();
    editor.size = {1136, 88};
    shoot("keyboard_fixed.png");
}

}  // namespace
