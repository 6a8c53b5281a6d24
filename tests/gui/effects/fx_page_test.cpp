// The effects page: its summaries and chip looks from the host values, and
// the page driven with scripted pointer input against the recording setter
// and ring (header switches and their hit area, toggles, jump chips, drops
// on the parameter rows).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/effects/fx_page.h"
#include "gui/effects/fx_tables.h"
#include "gui/memory.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/mod_routes.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/drawer.h"
#include "gui/window_rig.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "prefs/prefs.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace {

using test_support::RecordingParamSetter;
using Write = RecordingParamSetter::Write;

TEST(FxTables, SummariesFollowTheValuesAndBypass) {
    params::TesseluneParams p;
    // The odd values show the rounding: 0.254 reads as 25 percent, and a cutoff of 1999.6 reads as
    // 2000 Hz.
    p.viva_amount.set_plain(0.254f);
    p.viva_drift.set_plain(0.5f);
    p.filter_kind.set_plain(10.0f);
    p.filter_cutoff.set_plain(1999.6f);
    p.tone.set_plain(0.5f);
    p.chorus_rate.set_plain(0.35f);
    p.chorus_mix.set_plain(0.5f);
    p.delay_den.set_plain(8.0f);
    p.delay_feedback.set_plain(0.35f);
    p.delay_mix.set_plain(0.2f);
    p.delay_time.set_plain(350.0f);
    p.reverb_size.set_plain(0.5f);
    p.reverb_mix.set_plain(0.25f);

    gui::FxFlags on{};
    on.on.fill(true);
    // A copy of the all-on flags with only BYPASS added, so any difference in the text comes from
    // BYPASS.
    gui::FxFlags bypassed = on;
    bypassed.bypass = true;
    gui::FxFlags off{};

    struct Case {
        std::size_t drawer;
        const gui::FxFlags* flags;
        bool delay_sync;
        std::string text;
    };
    const std::vector<Case> cases{
        {gui::FX_VIVA, &on, true, "slop 25 \u00b7 drift 50"},
        {gui::FX_FILTER, &on, true, "Comb \u2212 \u00b7 2000 Hz \u00b7 on"},
        {gui::FX_FILTER, &bypassed, true, "Comb \u2212 \u00b7 2000 Hz \u00b7 off"},
        {gui::FX_FILTER, &off, true, "Comb \u2212 \u00b7 2000 Hz \u00b7 off"},
        {gui::FX_TONE, &on, true, "tilt 50%"},
        {gui::FX_CHORUS, &on, true, "0.35 Hz \u00b7 mix 50"},
        {gui::FX_DELAY, &on, true, "1/8 \u00b7 fb 35 \u00b7 mix 20"},
        {gui::FX_DELAY, &on, false, "350 ms \u00b7 fb 35 \u00b7 mix 20"},
        {gui::FX_REVERB, &bypassed, true, "room 0.50 \u00b7 mix 25"},
    };
    for (const Case& c : cases) {
        // The summary reads SYNC from the parameters and not from the flags, so it is set anew for
        // each case: on shows the division 1/8, off the time 350 ms.
        p.delay_sync.set_plain(c.delay_sync ? 1.0f : 0.0f);
        EXPECT_EQ(gui::fx_summary(c.drawer, p, *c.flags), c.text) << c.drawer;
    }
    EXPECT_EQ(gui::filter_kind_name(0), "LP 12");
    EXPECT_EQ(gui::filter_kind_name(11), "Formant");
}

TEST(FxTables, ChipDotsWithBypassOnAndOff) {
    params::TesseluneParams p;
    // Every switch is on, so whatever turns a flag off in the loop below is BYPASS.
    for (std::size_t i = 0; i < gui::FX_COUNT; ++i) gui::fx_on_param(p, i).set_plain(1.0f);
    for (const bool bypass : {false, true}) {
        p.fx_bypass.set_plain(bypass ? 1.0f : 0.0f);
        const gui::FxFlags f = gui::read_fx_flags(p);
        EXPECT_TRUE(f.chip_flag(gui::FX_VIVA)) << "BYPASS never touches VIVA";
        // For VIVA the chip flag and active() disagree even without BYPASS, so the two cannot
        // stand in for each other.
        EXPECT_FALSE(f.active(gui::FX_VIVA));
        for (std::size_t i = gui::FX_FILTER; i < gui::FX_COUNT; ++i) {
            // For the other five the chip flag means on and not bypassed, while on[] keeps the
            // bare switch.
            EXPECT_EQ(f.chip_flag(i), !bypass) << i;
            EXPECT_TRUE(f.on[i]) << "the switches show the ON parameter";
        }
    }
    // BYPASS is still on from the last pass; VIVA's flag goes off through its own switch alone.
    p.viva_on.set_plain(0.0f);
    EXPECT_FALSE(gui::read_fx_flags(p).chip_flag(gui::FX_VIVA));

    const auto& pal = gui_theme::NAVY;
    struct Case {
        bool open, hovered, flag;
        // Empty means that the chip is drawn with no fill.
        std::optional<gui::Color32> fill;
        gui::Color32 outline, text;
        bool dot_filled;
        gui::Color32 dot;
    };
    const gui::Color32 ink = gui_theme::DARK_INK;
    // Open wins over hovered, as the second row shows, and hover matters only on a closed chip.
    // The flag changes nothing but the dot.
    const std::vector<Case> cases{
        {true, false, true, pal.gold, pal.gold, ink, true, ink},
        {true, true, false, pal.gold, pal.gold, ink, false, gui::FX_RING},
        {false, true, true, pal.bg_raised, pal.bronze, pal.ink, true, pal.orange},
        {false, false, true, std::nullopt, pal.border, pal.ink_dim, true, pal.orange},
        {false, false, false, std::nullopt, pal.border, pal.ink_dim, false, pal.border},
    };
    for (const Case& c : cases) {
        const gui::ChipLook look = gui::fx_chip_look(pal, c.open, c.hovered, c.flag);
        const std::string label = std::to_string(c.open) + std::to_string(c.hovered) + std::to_string(c.flag);
        EXPECT_EQ(look.fill, c.fill) << label;
        EXPECT_EQ(look.outline, c.outline) << label;
        EXPECT_EQ(look.text, c.text) << label;
        EXPECT_EQ(look.dot_filled, c.dot_filled) << label;
        EXPECT_EQ(look.dot, c.dot) << label;
    }
    // Six chips and five gaps of 7 fill the width: (260 - 35) / 6 = 37.5. For 150 the same sum
    // gives about 19.2, which is raised to 24.
    EXPECT_EQ(gui::fx_chip_width(260.0f), 37.5f);
    EXPECT_EQ(gui::fx_chip_width(150.0f), 24.0f) << "never below 24 points";
}

// The page drawn alone in a window of `size`, its top at y 0; a VELOCITY
// chip waits below it for drags.
struct FxRig : gui_test::WindowRig {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    // Leaves 40 points of the window's 600 for the drag chip. A test that changes this or the
    // window size must do so before its next frame.
    float page_h = 560.0f;
    // What the page body saw: the jump request when the page was done.
    std::optional<std::uint32_t> jump_after;

    // Draws nothing yet, so a test can set sizes and open drawers first and then call frame()
    // itself.
    FxRig() : WindowRig({260.0f, 600.0f}) { state->prefs.drawers_open = 257; }

    void draw(gui::Context& c) override {
        // The child window holds the page to page_h. Longer content then scrolls inside it, and
        // the chip below keeps its place.
        ImGui::BeginChild("##page", {size.x, page_h}, false, ImGuiWindowFlags_NoScrollbar);
        gui::render_fx_panel(c, setter, *state, *params, ring);
        ImGui::EndChild();
        // Taken after the page is drawn and before anything else, to show whether the page cleared
        // the request within its own frame.
        jump_after = state->fx_jump;
        ImGui::SetCursorScreenPos({4.0f, page_h + 10.0f});
        gui::mod_drag_chip(c, "VEL", 8);
    }
    // The first y from y0 on at `x` where `id` is hovered.
    std::optional<float> find(float x, float y0, float y1, ImGuiID id, float step = 2.0f) {
        // Every step moves the pointer, so the result is the first sampled y inside the item and
        // may lie up to one step below its true top.
        for (float y = y0; y <= y1; y += step) {
            move({x, y});
            if (hovered_id() == id) return y;
        }
        return std::nullopt;
    }
    std::optional<float> header_y(std::uint32_t bit) { return find(40.0f, 0.0f, page_h, gui::drawer_header_id(bit, true)); }
    // The chips stand near the page's top, so the scan stops at y 80. The caller supplies the x of
    // the chip it wants.
    std::optional<float> chip_y(std::uint32_t bit, float x) { return find(x, 0.0f, 80.0f, gui::fx_chip_id(bit)); }
    // The drawers' scroll area.
    ImGuiWindow* scroll_area() {
        context.make_current();
        for (ImGuiWindow* w : GImGui->Windows) {
            // ImGui builds a child window's name from its parent's name and its own, so the ID is
            // searched for inside the name and not compared whole. The result is null until the
            // page has been drawn.
            if (std::string_view(w->Name).find(gui::FX_SCROLL_ID) != std::string_view::npos) return w;
        }
        return nullptr;
    }
    // Starts on the chip, 10 points below the place where draw() puts it.
    void drag_vel_to(ImVec2 to) { drag_to({30.0f, page_h + 20.0f}, to, 5); }
};


// A header's top (the first hovered y, within 2 points) in the rig.
constexpr float HEADER_RIGHT = 260.0f;  // no scroll bar at the rig's height

TEST(FxPage, DefaultDrawersAndTheHeaderSwitchHitArea) {
    FxRig rig;
    rig.frame();
    // Page order, only FILTER open: closed headers follow each other 28
    // points apart (26 + the column's 2-point spacing).
    std::vector<float> tops;
    for (const auto& d : gui::FX_DRAWERS) {
        const auto y = rig.header_y(d.bit);
        ASSERT_TRUE(y) << d.title;
        tops.push_back(*y);
    }
    for (std::size_t i = 1; i < tops.size(); ++i) {
        // TONE follows FILTER, so its gap includes FILTER's open body. The closed gaps can be held
        // to 0.01 because 28 is a multiple of the 2 point scan step, which makes the sampling
        // error of both headers cancel.
        if (i == gui::FX_TONE) EXPECT_GT(tops[i] - tops[i - 1], 60.0f) << "FILTER is open";
        else EXPECT_NEAR(tops[i] - tops[i - 1], 28.0f, 0.01f) << gui::FX_DRAWERS[i].title;
    }

    // 3 points left of the VIVA track: inside the switch's hit area, so
    // only "viva-on" changes; 5 points left: the drawer opens, nothing is
    // written.
    const float cy = tops[gui::FX_VIVA] + 12.0f;
    // The track starts at 260 - 34 = 226, so the two clicks land at x 223 and 221, either side of
    // the hit area's edge.
    const float track_left = HEADER_RIGHT - 34.0f;
    rig.click({track_left - 3.0f, cy});
    EXPECT_EQ(rig.setter.gestures(), (std::vector<Write>{{&rig.params->viva_on, 0.0f}}));
    EXPECT_EQ(rig.state->prefs.drawers_open, 257u);
    rig.setter.calls.clear();
    rig.click({track_left - 5.0f, cy});
    EXPECT_TRUE(rig.setter.calls.empty());
    // The wider click adds VIVA's bit, 8192, and leaves the other bits alone.
    EXPECT_EQ(rig.state->prefs.drawers_open, 257u | 8192u);
}

// Every toggle of the page and of the four bodies is one gesture that
// writes the opposite of the value the frame read.
TEST(FxPage, EveryToggleIsOneGestureOnTheFramesValue) {
    FxRig rig;
    // Tall enough for all six bodies open, REVERB's header included.
    rig.size = {260.0f, 1500.0f};
    rig.page_h = 1400.0f;
    // Opens every drawer of the page, so that each body's buttons are on screen at once.
    rig.state->prefs.drawers_open = gui::FX_PAGE_MASK;
    rig.frame();
    auto& p = *rig.params;
    std::vector<float> tops;
    for (const auto& d : gui::FX_DRAWERS) {
        // Each header lies below the one before it.
        const auto top = rig.find(40.0f, tops.empty() ? 0.0f : tops.back() + 20.0f, rig.page_h,
                                  gui::drawer_header_id(d.bit, true));
        ASSERT_TRUE(top) << d.title;
        tops.push_back(*top);
    }
    // A body's first row starts 8 below its header (2 + the frame's 6).
    const auto body_button = [&](std::size_t i, float x) { return ImVec2{x, tops[i] + 26.0f + 8.0f + 8.0f}; };
    struct Case {
        const char* what;
        ImVec2 at;
        framework::Param* param;
    };
    std::vector<Case> cases{{"BYPASS", {HEADER_RIGHT - 10.0f, 9.0f}, &p.fx_bypass}};
    for (std::size_t i = 0; i < gui::FX_COUNT; ++i) {
        // The x lies on the switch's track, and half of the 26 point header height puts the click
        // in its middle.
        cases.push_back({gui::FX_DRAWERS[i].title.data(), {HEADER_RIGHT - 21.0f, tops[i] + 13.0f}, &gui::fx_on_param(p, i)});
    }
    // The ON buttons in the bodies write the same parameters as the header switches above, so both
    // ways in are checked.
    cases.push_back({"VIVA ON", body_button(gui::FX_VIVA, 22.0f), &p.viva_on});
    cases.push_back({"FILTER ON", body_button(gui::FX_FILTER, 22.0f), &p.filter_on});
    cases.push_back({"TONE ON", body_button(gui::FX_TONE, 22.0f), &p.tone_on});
    cases.push_back({"CHORUS ON", body_button(gui::FX_CHORUS, 22.0f), &p.chorus_on});
    cases.push_back({"PRE-VISUALS", body_button(gui::FX_CHORUS, 90.0f), &p.chorus_previs});
    for (const Case& c : cases) {
        // Both starting values are tried, since a toggle that wrote a constant would pass from one
        // of them.
        for (const float start : {0.0f, 1.0f}) {
            c.param->set_plain(start);
            rig.setter.calls.clear();
            rig.click(c.at);
            EXPECT_EQ(rig.setter.gestures(), (std::vector<Write>{{c.param, 1.0f - start}})) << c.what << " from " << start;
            // One gesture is three calls: begin, one value and end. This catches a value written
            // twice, which a list of gestures alone might not show.
            EXPECT_EQ(rig.setter.calls.size(), 3u) << c.what;
        }
    }
    EXPECT_EQ(rig.state->prefs.drawers_open, gui::FX_PAGE_MASK) << "no toggle moved a drawer";
}

TEST(FxPage, AChipOpensItsDrawerSavesOnceAndScrollsItsHeaderToTheTop) {
    FxRig rig;
    // A short page makes the open drawers overflow, otherwise there would be nothing to scroll.
    rig.page_h = 200.0f;
    using B = std::uint32_t;
    rig.state->prefs.drawers_open = B{8192} | 256 | 512;  // VIVA, FILTER, CHORUS
    rig.frame();
    const auto path = prefs::prefs_path();
    ASSERT_TRUE(path);
    // From here on the file's existence stands for a save. It is removed after each expected save,
    // so that a later one would show.
    std::filesystem::remove(*path);
    ImGuiWindow* area = rig.scroll_area();
    ASSERT_NE(area, nullptr);
    // Looks the window up again on each call, so the value read is that of the last frame.
    const auto scroll_y = [&] { return rig.scroll_area()->Scroll.y; };
    // A chip and its gap take 37.5 + 7 = 44.5 points, and 15 lands inside the chip: TONE, at index
    // 2, is clicked at x 104.
    const auto chip_x = [](std::size_t i) { return static_cast<float>(i) * (gui::fx_chip_width(260.0f) + 7.0f) + 15.0f; };
    const auto tone_chip = rig.chip_y(4096, chip_x(gui::FX_TONE));
    ASSERT_TRUE(tone_chip);

    const auto settle_and_check_top = [&](std::uint32_t bit, const char* what) {
        // Half a second of frames lets the smooth scroll finish before the header is looked for.
        for (int i = 0; i < 30; ++i) rig.frame();
        const float top = rig.scroll_area()->InnerRect.Min.y;
        rig.move({40.0f, top + 1.0f});
        EXPECT_EQ(rig.hovered_id(), gui::drawer_header_id(bit, true)) << what;
        // The header is 26 points tall, so it must still be hovered 25 below the area's top and no
        // longer at 27. Together with the check at 1 this shows that it is flush with the top and
        // not cut off.
        rig.move({40.0f, top + 25.0f});
        EXPECT_EQ(rig.hovered_id(), gui::drawer_header_id(bit, true)) << what << ": the header is whole";
        rig.move({40.0f, top + 27.0f});
        EXPECT_NE(rig.hovered_id(), gui::drawer_header_id(bit, true)) << what;
    };

    // Pressed and released step by step, so the checks that follow read the state straight after
    // the release, with the scroll still to come.
    rig.move({chip_x(gui::FX_TONE), *tone_chip});
    rig.button(true);
    rig.button(false);
    EXPECT_EQ(rig.state->prefs.drawers_open, B{8192} | 256 | 512 | 4096) << "opened in the frame of the click";
    EXPECT_FALSE(rig.jump_after) << "the jump ends with its frame";
    EXPECT_TRUE(std::filesystem::exists(*path)) << "saved at once";
    // The file is gone again before the scroll runs, so finding none afterwards proves that the
    // scrolling frames saved nothing more.
    std::filesystem::remove(*path);
    rig.frame();
    EXPECT_GT(scroll_y(), 0.0f) << "the scroll is under way";
    settle_and_check_top(4096, "TONE");
    EXPECT_FALSE(std::filesystem::exists(*path)) << "one save";

    // A chip on an open drawer only scrolls: VIVA back to the top, then TONE again.
    rig.click({chip_x(gui::FX_VIVA), *tone_chip});
    settle_and_check_top(8192, "VIVA");
    rig.click({chip_x(gui::FX_TONE), *tone_chip});
    settle_and_check_top(4096, "TONE again");
    EXPECT_EQ(rig.state->prefs.drawers_open, B{8192} | 256 | 512 | 4096);
    EXPECT_FALSE(std::filesystem::exists(*path)) << "no change, no save";
    EXPECT_TRUE(rig.setter.calls.empty());

    // A forced drawer's chip leaves "drawers_open" alone but still jumps.
    rig.state->drawer_force = 2048;
    // DELAY's bit was not in the mask, so an ordinary click would have added it and saved. An
    // unchanged mask and no file show that forcing prevents both.
    rig.click({chip_x(gui::FX_DELAY), *tone_chip});
    EXPECT_EQ(rig.state->prefs.drawers_open, B{8192} | 256 | 512 | 4096);
    EXPECT_FALSE(std::filesystem::exists(*path));
}

// Sources dropped on the rows: the destinations' rows make routes, TILT
// takes none. CUTOFF takes one while the filter is off (its row disabled).
TEST(FxPage, DropsOnTheParameterRows) {
    FxRig rig;
    rig.state->prefs.drawers_open = 256 | 4096 | 512;
    rig.frame();
    struct Case {
        std::uint32_t bit;
        const char* param_name;
        std::optional<std::uint16_t> dest;
    };
    // An empty destination marks a row that must refuse the drop.
    const std::vector<Case> cases{
        {256, "Filter Cutoff", 48},
        {256, "Filter Resonance", 49},
        {4096, "Tone", std::nullopt},
        {512, "Chorus Rate", 75},
        {512, "Chorus Mix", 77},
    };
    // Guards the CUTOFF and RESONANCE cases, which are meant to run with the filter off.
    ASSERT_FALSE(rig.params->filter_on.is_on());
    for (const Case& c : cases) {
        ImGuiWindow* area = rig.scroll_area();
        ASSERT_NE(area, nullptr);
        const int bit = static_cast<int>(c.bit);
        // Rebuilds the slider's ID as ImGui does: the scroll area's ID seeds a hash of the
        // drawer's bit, and that seeds the hash of the parameter's name. If a drawer pushed its
        // IDs in another order, the search below would find nothing.
        const ImGuiID slider = ImHashStr(c.param_name, 0, ImHashData(&bit, sizeof bit, area->ID));
        const auto y = rig.find(100.0f, 0.0f, rig.page_h, slider);
        ASSERT_TRUE(y) << c.param_name;
        // Cleared for each case, so the route made by this drop is expected in the first slot and
        // nothing is left over from the row before.
        rig.state->engine.mod_matrix = {};
        rig.drag_vel_to({100.0f, *y});
        const auto sent = test_support::drain(rig.ring);
        if (c.dest) {
            // The source is 8, the number the drag chip was drawn with. A new route starts at 0.5,
            // and exactly one message tells the engine about it.
            EXPECT_EQ(rig.state->engine.mod_matrix[0], (modulation::ModRouting{8, *c.dest, 0.5f, true, 0})) << c.param_name;
            EXPECT_EQ(sent.size(), 1u) << c.param_name;
        } else {
            // Source 0 is what the cleared slot holds, so the drop added no route.
            EXPECT_EQ(rig.state->engine.mod_matrix[0].source, 0) << c.param_name;
            EXPECT_TRUE(sent.empty()) << c.param_name;
        }
    }
    EXPECT_TRUE(rig.setter.calls.empty()) << "a drop moves no slider";
}

}  // namespace
