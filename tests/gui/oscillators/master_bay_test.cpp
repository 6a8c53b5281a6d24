// The MASTER bay: the LIMIT button's looks and hover texts by gain
// reduction, its toggles and the VOL knob's drop target through scripted
// pointer input, and the bay drawn headless as an artefact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <imgui.h>

#include "framework/editor.h"
#include "gui/context.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/mod_routes.h"
#include "gui/oscillators/master_bay.h"
#include "gui/panel_window_editor.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/window_rig.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "platform/headless_host.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace {

using audio::state::MetaTuningMessage;
using test_support::RecordingParamSetter;

// Up to and including 0.5 dB the button keeps its resting gold look; above that it turns orange
// and the hover text gives the reduction to one decimal. Switched off, it ignores the reduction.
TEST(MasterBay, LimitButtonFollowsTheGainReduction) {
    const auto& pal = gui_theme::palette();
    const char* const gold_text =
        "Output limiter ON: keeps the output under 0 dBFS when oscillators and notes pile up. Transparent until the "
        "peaks reach the ceiling; adds 2 ms of latency, compensated by the DAW.";
    const char* const off_text =
        "Output limiter OFF: the raw output can go over 0 dBFS when oscillators and notes pile up.";
    struct Case {
        const char* name;
        bool on;
        float gr_db;
        gui::BayButtonLook look;
        std::string hover;
    };
    // The third colour is the fill. The orange rows fit 0.1 + 0.25 * dB / 6, held at 6 dB: 0.6
    // gives 0.125, 3 gives 0.225, and 6 and 14 both give 0.35.
    const Case cases[] = {
        {"idle", true, 0.0f, {pal.gold, pal.gold.linear_multiply(0.6f), pal.bg_widget}, gold_text},
        {"0.5 dB stays gold", true, 0.5f, {pal.gold, pal.gold.linear_multiply(0.6f), pal.bg_widget}, gold_text},
        {"0.6 dB turns orange", true, 0.6f, {pal.orange, pal.orange, pal.orange.linear_multiply(0.125f)},
         "Output limiter ON \u2014 reducing peaks by 0.6 dB to keep the output under 0 dBFS."},
        {"3 dB", true, 3.0f, {pal.orange, pal.orange, pal.orange.linear_multiply(0.225f)},
         "Output limiter ON \u2014 reducing peaks by 3.0 dB to keep the output under 0 dBFS."},
        {"fill full from 6 dB", true, 6.0f, {pal.orange, pal.orange, pal.orange.linear_multiply(0.35f)},
         "Output limiter ON \u2014 reducing peaks by 6.0 dB to keep the output under 0 dBFS."},
        {"and beyond", true, 14.0f, {pal.orange, pal.orange, pal.orange.linear_multiply(0.35f)},
         "Output limiter ON \u2014 reducing peaks by 14.0 dB to keep the output under 0 dBFS."},
        {"off whatever the reduction", false, 3.0f, {pal.ink_dim, pal.border, pal.bg_widget}, off_text},
        {"off at rest", false, 0.0f, {pal.ink_dim, pal.border, pal.bg_widget}, off_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gui::limit_button_look(c.on, c.gr_db), c.look);
        EXPECT_EQ(gui::limit_hover_text(c.on, c.gr_db), c.hover);
    }
    // MUTE has no level to show, so its orange fill has the one strength 0.18.
    EXPECT_EQ(gui::mute_button_look(true), (gui::BayButtonLook{pal.orange, pal.orange, pal.orange.linear_multiply(0.18f)}));
    EXPECT_EQ(gui::mute_button_look(false), (gui::BayButtonLook{pal.ink_dim, pal.border, pal.bg_widget}));
}

// Where the bay's parts land with the bay's origin at BAY: the meters take
// 27, the separator 10 + 1 + 10, then two 52-point columns 6 apart, each a
// 20-point button over a knob 8 points below it.
const ImVec2 BAY{20.0f, 40.0f};
const ImVec2 CHIP{28.0f, 10.0f};
// The first column starts at 27 + 21 = 48 and its centre is 26 further, half of 52; 10 is half the
// button's height. With BAY at (20, 40) this is (94, 50).
const ImVec2 MUTE{BAY.x + 48.0f + 26.0f, BAY.y + 10.0f};
// The second column starts at 48 + 52 + 6 = 106, which puts this point at (152, 50).
const ImVec2 LIMIT{BAY.x + 106.0f + 26.0f, BAY.y + 10.0f};
// The knob starts at 20 + 8 = 28 below the bay's top, and 13 more lands inside it, at (94, 81). A
// change in the bay's layout must be followed here, or the pointer misses.
const ImVec2 VOL{BAY.x + 48.0f + 26.0f, BAY.y + 28.0f + 13.0f};
const ImVec2 EXCITE{BAY.x + 106.0f + 26.0f, BAY.y + 28.0f + 13.0f};

// Draws a drag source and the bay in one window, so a test can click, turn or drop a route.
// Parameter writes are recorded by setter, while matrix changes go through ring.
struct Rig : gui_test::WindowRig {
    // Declared before state, so it is set up before the GuiState is built and is still there when
    // that is destroyed.
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    float gain_reduction_db = 0.0f;

    Rig() : WindowRig({260.0f, 160.0f}) {}

    void draw(gui::Context& c) override {
        // The 8 is the source number that a route dropped from this chip carries.
        gui::mod_drag_chip(c, "VEL", 8);
        ImGui::SetCursorScreenPos(BAY);
        gui::master_bay_ui(c, setter, *params, 0.5f, 0.5f, gain_reduction_db, *state, ring);
    }
    // Empties the ring, so the count covers what was sent since the last call. Any other kind of
    // message is a failure, which makes a result of 0 mean that nothing at all was sent.
    std::size_t matrices_sent() {
        std::size_t n = 0;
        for (auto& m : test_support::drain(ring)) {
            if (std::holds_alternative<MetaTuningMessage::SetModMatrix>(m.payload)) ++n;
            else ADD_FAILURE() << "unexpected message kind " << int(m.kind());
        }
        return n;
    }
};

TEST(MasterBay, ButtonsToggleInOneGestureEach) {
    Rig rig;
    rig.frame();
    // The values expected below follow from these starting states: MUTE goes to 1 first and LIMIT
    // to 0.
    ASSERT_FALSE(rig.params->audio_mute.is_on());
    ASSERT_TRUE(rig.params->out_limiter.is_on());
    rig.click(MUTE);
    rig.click(LIMIT);
    // This works because the first click's write has reached the parameter; otherwise the button
    // would send 1 again.
    rig.click(MUTE);  // now reads "MUTED" and unmutes
    using W = RecordingParamSetter::Write;
    EXPECT_EQ(rig.setter.gestures(), (std::vector<W>{{&rig.params->audio_mute, 1.0f},
                                                     {&rig.params->out_limiter, 0.0f},
                                                     {&rig.params->audio_mute, 0.0f}}));
    EXPECT_EQ(rig.matrices_sent(), 0u);
}

TEST(MasterBay, VolumeTakesRoutesAndStillTurnsWhileMuted) {
    Rig rig;
    // Set on the parameter itself and not through setter, so the recorded calls stay empty until
    // the pointer acts.
    rig.params->audio_mute.set_normalized(1.0f);
    rig.frame();
    // EXCITE is no destination.
    rig.drag_to(CHIP, EXCITE);
    EXPECT_EQ(rig.matrices_sent(), 0u);
    EXPECT_TRUE(gui::routes_to(rig.state->engine.mod_matrix, gui::MASTER_VOLUME_DEST).empty());
    rig.drag_to(CHIP, VOL);
    EXPECT_EQ(rig.matrices_sent(), 1u);
    // Holds the chip's source 8 and goes into entry 0, as the matrix had no route before.
    const modulation::ModRouting made{8, gui::MASTER_VOLUME_DEST, 0.5f, true, modulation::POL_NATIVE};
    EXPECT_EQ(rig.state->engine.mod_matrix[0], made);
    // Dropping a route on the knob must not count as turning it.
    EXPECT_TRUE(rig.setter.calls.empty());

    // A drag on VOL is one gesture, muted or not.
    const float before = rig.params->volume.normalized();
    rig.drag_to(VOL, {VOL.x, VOL.y - 40.0f}, 8);
    const auto& calls = rig.setter.calls;
    // Begin, at least one value and End make three. The check is fatal because front() and back()
    // need a list that is not empty.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().op, RecordingParamSetter::Op::Begin);
    EXPECT_EQ(calls.back().op, RecordingParamSetter::Op::End);
    for (const auto& call : calls) EXPECT_EQ(call.param, &rig.params->volume);
    // Matching first and last calls would also fit several gestures in a row; counting Begin rules
    // that out.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& c) { return c.op == RecordingParamSetter::Op::Begin; }),
              1);
    EXPECT_GT(rig.params->volume.normalized(), before + 0.1f);
}

// The bay alone in a small window, for the artefact and its pixels.
struct BayEditor final : gui_test::PanelWindowEditor {
    BayEditor() : PanelWindowEditor({200, 100}, ImVec2{0.0f, 0.0f}) {}
    void draw(gui::Context& context) override {
        // The pixel positions in the test below are worked out from this origin, so both must
        // change together.
        ImGui::SetCursorScreenPos({10.0f, 8.0f});
        gui::master_bay_ui(context, setter, *params, left, right, gain_reduction_db, *state, ring);
    }
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    // The test sets these between shots, and the next draw reads them.
    float left = 0.0f;
    float right = 0.0f;
    float gain_reduction_db = 0.0f;
};

// Plain ints, so that differences and doubled values can be compared without wrapping.
struct Rgb {
    int r, g, b;
};

TEST(MasterBay, FramesShowLevelsMuteAndReduction) {
    // Comes before the editor, whose GuiState is built with it.
    gui_test::EditorHome home;
    BayEditor editor;
    // Gives each shot a new host over the same editor: window state starts afresh, while levels,
    // routes and parameters carry over from what the test has set.
    auto shoot = [&](const char* name) -> gui::ImageRgba {
        // At scale 1 a point is a pixel, so layout positions can be used directly to index the
        // image.
        auto host = platform::HeadlessHost::create(editor, {200.0f, 100.0f, 1.0f});
        if (!host) {
            ADD_FAILURE() << host.error();
            return {};
        }
        // The pixels read are those of the third frame, with the clock moved on by three seconds.
        for (int i = 0; i < 3; ++i) {
            (*host)->advance_clock(1.0);
            (*host)->tick();
        }
        // A null name takes the pixels without leaving a picture on disk.
        if (name != nullptr) {
            const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
            std::filesystem::create_directories(folder);
            if (auto saved = (*host)->save_png((folder / name).string()); !saved) ADD_FAILURE() << saved.error();
        }
        return (*host)->read_pixels();
    };
    auto at = [](const gui::ImageRgba& image, int x, int y) {
        // Four bytes a pixel, row by row: in an image 200 wide, (16, 75) starts at byte (75 * 200
        // + 16) * 4 = 60064.
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
        return Rgb{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
    };
    // Bay origin (10, 8): the L bar's foot at x 16, the LIMIT button's fill
    // at its column's centre 3 points below its top.
    const int meter_x = 16, meter_y = 8 + 71 - 4;
    // This comes to (142, 11), inside the LIMIT button's fill.
    const int limit_x = 10 + 106 + 26, limit_y = 8 + 3;

    // One level below 1 and one above it, so the saved picture shows both. The left bar is the one
    // sampled.
    editor.left = 0.5f;
    editor.right = 1.5f;
    editor.gain_reduction_db = 1.0f;
    editor.state->engine.mod_matrix[0] = {1, gui::MASTER_VOLUME_DEST, 0.4f, true, 0};
    const auto lit = shoot(nullptr);
    // Just the reduction changes between these two shots, so a difference at the LIMIT point comes
    // from it.
    editor.gain_reduction_db = 6.0f;
    const auto reducing = shoot("master_bay.png");
    // Levels and reduction stay as they were, so the meter can differ from the shot before through
    // the mute alone.
    editor.params->audio_mute.set_normalized(1.0f);
    const auto muted = shoot("master_bay_muted.png");
    ASSERT_FALSE(lit.pixels.empty());
    ASSERT_FALSE(muted.pixels.empty());

    const Rgb fill_1db = at(lit, limit_x, limit_y);
    const Rgb fill_6db = at(reducing, limit_x, limit_y);
    // By the fill rule the orange goes from about 0.14 strength at 1 dB to 0.35 at 6 dB; the
    // margin of 15 keeps a rounding difference from passing.
    EXPECT_GT(fill_6db.r, fill_1db.r + 15) << "the LIMIT fill brightens towards 6 dB";
    const Rgb live = at(reducing, meter_x, meter_y);
    const Rgb dim = at(muted, meter_x, meter_y);
    // Cyan has far more blue than red, so their gap tells a coloured bar from a grey one at any
    // brightness that leaves room for 40 steps.
    EXPECT_GT(live.b, live.r + 40) << "a live bar is cyan";
    EXPECT_LT(dim.b * 2, live.b) << "a muted bar is dimmed";
    EXPECT_LT(std::abs(dim.b - dim.r), 40) << "and without the cyan";
}

}  // namespace
