// Modulation routing through scripted pointer input: a source chip dragged
// onto a knob, the Alt depth drag and its menu, and the routing menu's rows,
// against the recording parameter setter and the command ring.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/context.h"
#include "gui/memory.h"
#include "gui/modulation/drag_sources.h"
#include "gui/modulation/drop_target.h"
#include "gui/modulation/mod_routes.h"
#include "gui/modulation/routing_menu.h"
#include "gui/shell/frame.h"
#include "gui/state/editor_home.h"
#include "gui/state/gui_state.h"
#include "gui/widgets/drag_field.h"
#include "gui/widgets/drawer_slider.h"
#include "gui/widgets/knob.h"
#include "gui/window_rig.h"
#include "gui_theme/theme.h"
#include "lib/params/tesselune_params.h"
#include "support/recording_param_setter.h"
#include "support/recording_ring.h"

namespace {

using audio::state::MetaTuningMessage;
using modulation::ModRouting;

// Each mode of the rig that draws a drop target uses this one destination, so the tests look up
// routes the same way for the knob, the box and the slider.
constexpr std::uint16_t DEST = 49;
const ImVec2 CHIP{28.0f, 10.0f};  // the chip's centre
const ImVec2 KNOB{100.0f, 80.0f};  // inside the knob (its dial)

// One window whose content is chosen by its flags. The chip, the drop target and the menus share
// `state`, `ring` and `setter`, so a test drives the pointer and then reads the route table, the
// messages sent and the parameter calls. A test that wants something other than the knob sets its
// flag before the first frame.
struct Rig : gui_test::WindowRig {
    gui_test::EditorHome home;
    std::unique_ptr<gui::GuiState> state = std::make_unique<gui::GuiState>();
    std::shared_ptr<params::TesseluneParams> params = std::make_shared<params::TesseluneParams>();
    test_support::RecordingParamSetter setter;
    audio::state::MetaTuningQueue ring;
    // The id of the widget under the drop target, taken again on each draw. It stays 0 until a
    // frame has run, and menu_shown() builds the popup's name from it.
    ImGuiID knob_id = 0;
    // The routing menu drawn on its own at the window's top-left instead of
    // the chip and knob.
    std::optional<std::vector<std::size_t>> menu_routes;
    // The source whose connections list is drawn. Since menu_routes is tested first in draw(), it
    // has no effect while that one is set.
    std::optional<std::uint8_t> list_source;
    // A value box (the unison fields' kind) instead of the knob.
    bool field = false;
    float field_value = 0.25f;
    // A drawer row's slider (RES, a destination) instead of the knob.
    bool slider = false;
    // The editor frame's own steps after the drawing (sync, undo commit).
    std::unique_ptr<gui::FrameShared> frame_steps;

    Rig() : WindowRig({300.0f, 300.0f}) {}

    // The branches go by precedence: menu, list, slider, field, then the knob. In each widget
    // branch mod_drop_target gets the response of the widget just drawn, so the widget has to come
    // first.
    void draw(gui::Context& c) override {
        if (menu_routes) {
            gui::routing_menu_ui(c, *state, ring, DEST, *menu_routes);
        } else if (list_source) {
            gui::mod_routing_list(c, *state, ring, *list_source);
        } else if (slider) {
            gui::mod_drag_chip(c, "VEL", 8);
            // Each widget is placed so that KNOB at 100, 80 falls on it, which lets the tests
            // reuse the same point in all three modes.
            ImGui::SetCursorScreenPos({80.0f, 72.0f});
            auto& res = params->filter_res;
            const gui::Response r = gui::drawer_param_slider_r(c, res, setter);
            knob_id = r.id;
            gui::mod_drop_target(c, r, DEST, gui::ModArcStyle::slider(res.normalized()), *state, ring);
        } else if (field) {
            // No chip is drawn in this mode, so a test that needs a route writes it into the table
            // itself.
            ImGui::SetCursorScreenPos({80.0f, 70.0f});
            const gui::Response box = gui::drag_field(c, "BOX", field_value, {0.0f, 1.0f, 0.01f, 2, {60.0f, 20.0f}});
            knob_id = box.id;
            gui::mod_drop_target(c, box, DEST, gui::ModArcStyle::slider(field_value), *state, ring);
        } else {
            gui::mod_drag_chip(c, "VEL", 8);
            ImGui::SetCursorScreenPos({80.0f, 60.0f});
            auto& volume = params->volume;
            const gui::Response knob = gui::param_knob_norm(c, "VOL", volume, setter, gui::Color32::WHITE());
            knob_id = knob.id;
            gui::mod_drop_target(c, knob, DEST, gui::ModArcStyle::knob(volume.normalized()), *state, ring);
        }
    }
    // Without with_frame_steps() nothing runs here, and a test sees what the widgets did
    // themselves, with no sync or undo commit on top.
    void after(gui::Context& c) override {
        if (frame_steps) gui::run_frame_steps(c, setter, *state, *frame_steps);
    }
    // The pointer to the ring uses shared_ptr's aliasing constructor with an empty owner: it
    // points at the member but has no control block, so dropping the last copy deletes nothing.
    // `frame_steps` is declared after `ring` and is therefore destroyed before it.
    void with_frame_steps() {
        // The rig's ring, not owned.
        std::shared_ptr<audio::state::MetaTuningQueue> not_owned(std::shared_ptr<void>{}, &ring);
        // FrameShared is filled by position, so the order of these arguments matters. It gets the
        // rig's own `params`, which keeps the frame steps and the drawn widgets on the same
        // values.
        frame_steps = std::make_unique<gui::FrameShared>(gui::FrameShared{
            params, std::make_shared<std::atomic<float>>(-100.0f), std::make_shared<std::atomic<float>>(-100.0f),
            std::make_shared<std::atomic<float>>(-100.0f), std::make_shared<std::atomic<bool>>(false),
            std::make_shared<audio::dsp::GpuData>(), not_owned, std::make_shared<audio::dsp::FrameSetReturnQueue>(),
            std::make_shared<params::EditorWindowState>()});
    }
    // Empties the ring, so each call returns the tables sent since the last one; some tests call
    // it just to discard them. Any other kind of message fails the test but does not stop the
    // drain.
    std::vector<modulation::ModMatrix> sent() {
        std::vector<modulation::ModMatrix> out;
        for (auto& m : test_support::drain(ring)) {
            if (auto* set = std::get_if<MetaTuningMessage::SetModMatrix>(&m.payload)) out.push_back(set->routes);
            else ADD_FAILURE() << "unexpected message kind " << int(m.kind());
        }
        return out;
    }
    // The live table, not a copy. Writing through it sends nothing, which is how tests set up
    // routes without leaving a message in the ring.
    modulation::ModMatrix& table() { return state->engine.mod_matrix; }
    // ImGui names a popup's window after its id, so the menu can be looked up by name. The window
    // object outlives the popup, so its Active flag is what counts, not its existence. No such
    // window yet means the menu has not been shown.
    bool menu_shown() {
        context.make_current();
        char name[32];
        std::snprintf(name, sizeof name, "##Popup_%08x", gui::id_with(knob_id, "mod_menu"));
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::strcmp(w->Name, name) == 0) return w->Active;
        }
        return false;
    }
    // The ID `text` has inside the menu row of `slot`.
    ImGuiID row_id(std::size_t slot, const char* text) {
        context.make_current();
        ImGuiWindow* w = window();
        // The id is rebuilt the way ImGui nests its scopes: menu or list, then the source for a
        // list, then the slot, then the text. It has to follow the nesting used by the drawing
        // code, or find() hovers nothing that matches.
        const ImGuiID menu = w->GetID(menu_routes ? "routing_menu" : "routing_list");
        ImGuiID scope = menu;
        if (list_source) {
            const int source = *list_source;
            // Hashing an int's bytes with the parent id as seed gives what PushID(int) gives. The
            // source is copied to an int first because hashing its single byte would yield another
            // id.
            scope = ImHashData(&source, sizeof source, scope);
        }
        const int s = static_cast<int>(slot);
        scope = ImHashData(&s, sizeof s, scope);
        return ImHashStr(text, 0, scope);
    }
    // Where the pointer hovers `id`, searched row by row.
    std::optional<ImVec2> find(ImGuiID id) {
        // Scans rows 2 apart and columns 3 apart, down to y 120 and across to x 260; a target
        // outside that area gives nullopt. The first hit is near the widget's upper left, not its
        // centre, and the pointer is left there.
        for (float y = 1.0f; y < 120.0f; y += 2.0f) {
            for (float x = 1.0f; x < 260.0f; x += 3.0f) {
                move({x, y});
                context.make_current();
                if (GImGui->HoveredId == id) return ImVec2{x, y};
            }
        }
        return std::nullopt;
    }
};

TEST(RoutingInput, ChipDroppedOnAKnobMakesOneRoute) {
    Rig rig;
    rig.frame();
    rig.drag_to(CHIP, KNOB);
    // Source 8 is the number given to the chip in draw(). The route takes the first slot of the
    // empty table at depth 0.5, enabled.
    const ModRouting made{8, DEST, 0.5f, true, modulation::POL_NATIVE};
    EXPECT_EQ(rig.table()[0], made);
    EXPECT_TRUE(rig.state->sync_pending);
    EXPECT_TRUE(rig.state->preset_modified);
    const auto sent = rig.sent();
    // One drop sends one message, and that message holds the whole table rather than the new route
    // alone.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], rig.table());
    // The release happens over the knob, yet the knob must not take it as a turn of its own.
    EXPECT_TRUE(rig.setter.calls.empty());
    EXPECT_FALSE(gui::dragged_mod_source());

    // The same drop again makes nothing.
    rig.drag_to(CHIP, KNOB);
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(gui::routes_to(rig.table(), DEST).size(), 1u);
}

TEST(RoutingInput, ClickOnAChipOrReleaseElsewhereMakesNothing) {
    Rig rig;
    rig.frame();
    rig.move(CHIP);
    rig.button(true);
    rig.context.make_current();
    // A press without movement is not yet a drag, so no source is being carried.
    EXPECT_FALSE(gui::dragged_mod_source());
    rig.button(false);
    rig.drag_to(CHIP, {250.0f, 250.0f});
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_TRUE(gui::routes_to(rig.table(), DEST).empty());
}

TEST(RoutingInput, AltDragChangesTheDepthWithoutTouchingTheParameter) {
    struct Case {
        const char* name;
        float start;
        bool command;
        float dy;
        float expected;
    };
    // Depth rises 0.008 per point upward, and 0.00096 with Command: -0.3 + 100 * 0.008 = 0.5, and
    // 0 + 100 * 0.00096 = 0.096. From 0.5 the same drag would reach 1.3 and stops at 1.
    const Case cases[] = {
        {"up 100", -0.3f, false, -100.0f, 0.5f},
        {"up 100 with Command", 0.0f, true, -100.0f, 0.096f},
        {"clamped at 1", 0.5f, false, -100.0f, 1.0f},
        {"clamped at -1", -0.5f, false, 100.0f, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The route sits in slot 3, so the drag has to find it by its destination and not by
        // taking the first slot.
        rig.table()[3] = {1, DEST, c.start, true, 0};
        rig.frame();
        rig.modifiers.alt = true;
        rig.modifiers.ctrl = rig.modifiers.command = c.command;
        rig.move(KNOB);
        rig.drag_to(KNOB, {KNOB.x, KNOB.y + c.dy}, 10);
        EXPECT_NEAR(rig.table()[3].depth, c.expected, 1e-4);
        EXPECT_FALSE(rig.sent().empty());
        EXPECT_TRUE(rig.setter.calls.empty());
        EXPECT_FLOAT_EQ(rig.params->volume.normalized(), rig.params->volume.default_normalized());
    }
}

TEST(RoutingInput, AltOverAValueBoxBelongsToTheRoutes) {
    Rig rig;
    rig.field = true;
    rig.table()[0] = {2, DEST, 0.0f, true, 0};
    rig.frame();
    rig.modifiers.alt = true;
    // The drag goes both ways on purpose: 25 points up give the depth 25 * 0.008 = 0.2, while the
    // 30 sideways would show in field_value if the box took part.
    rig.drag_to(KNOB, {KNOB.x + 30.0f, KNOB.y - 25.0f}, 5);
    EXPECT_NEAR(rig.table()[0].depth, 0.2f, 1e-4);
    EXPECT_FLOAT_EQ(rig.field_value, 0.25f);
    rig.click(KNOB);  // an Alt-click opens the menu, not the typed entry
    rig.frame();
    EXPECT_TRUE(rig.menu_shown());
    rig.context.make_current();
    using EntryText = std::array<char, 32>;
    // A null pointer here means that no typed entry was started under the box's id.
    EXPECT_EQ(rig.context.memory().get_temp<EntryText>(gui::id_with(rig.knob_id, "entry")), nullptr);
    // Without Alt the box drags as before.
    rig.modifiers.alt = false;
    rig.click({250.0f, 250.0f});  // closes the menu
    rig.drag_to(KNOB, {KNOB.x + 20.0f, KNOB.y}, 4);
    EXPECT_GT(rig.field_value, 0.25f);
}

TEST(RoutingInput, AltDragEditsTheRingUnderThePointer) {
    Rig rig;
    // The routes to one destination take the rings in slot order, so slot 2 has the first ring and
    // slot 6 the second.
    rig.table()[2] = {1, DEST, 0.0f, true, 0};
    rig.table()[6] = {2, DEST, 0.0f, true, 0};
    rig.frame();
    rig.context.make_current();
    // The dial centre is 17 below the knob's top, the second ring 22.2 out
    // (down and right, to stay on the knob).
    const ImVec2 dial{80.0f + (2.0f * 12.5f + 12.0f) * 0.5f, 60.0f + gui::KNOB_DIAL_DROP};
    const float r1 = gui::knob_ring_radius(1);
    // 0.6 and 0.8 form a unit vector, so the point lies exactly r1 from the dial's centre.
    const ImVec2 ring1{dial.x + 0.6f * r1, dial.y + 0.8f * r1};
    rig.modifiers.alt = true;
    // The 25 points up carry the pointer off the second ring, but the route grabbed at the press
    // keeps the drag to the end: slot 6 gets 0.2 and slot 2 stays at 0.
    rig.drag_to(ring1, {ring1.x, ring1.y - 25.0f}, 5);
    EXPECT_FLOAT_EQ(rig.table()[2].depth, 0.0f);
    EXPECT_NEAR(rig.table()[6].depth, 0.2f, 1e-4);
    EXPECT_TRUE(rig.setter.calls.empty());
}

TEST(RoutingInput, AltClickOpensTheMenuWhichHidesWithoutAlt) {
    Rig rig;
    rig.table()[0] = {1, DEST, 0.5f, true, 0};
    rig.frame();
    rig.modifiers.alt = true;
    rig.click(KNOB);
    rig.frame();
    EXPECT_TRUE(rig.menu_shown());
    rig.modifiers.alt = false;
    rig.frame();
    rig.frame();
    EXPECT_FALSE(rig.menu_shown());
    rig.modifiers.alt = true;
    rig.frame();
    rig.frame();
    // No second click was made: letting go of Alt hides the menu without closing it, and pressing
    // Alt brings it back.
    EXPECT_TRUE(rig.menu_shown());
    EXPECT_TRUE(rig.setter.calls.empty());
}

TEST(RoutingInput, MenuRowsCyclePolarityBypassAndDisconnect) {
    Rig rig;
    rig.table()[4] = {1, DEST, 0.5f, true, 0};
    rig.table()[9] = {4, DEST, -0.25f, true, 5};  // a stored polarity past the three
    // A route to the neighbouring destination, there to show at the end that disconnecting all
    // leaves it alone.
    rig.table()[20] = {2, DEST + 1, 0.3f, true, 0};
    rig.menu_routes = std::vector<std::size_t>{4, 9};
    rig.frame();

    const auto pol = rig.find(rig.row_id(4, "##pol"));
    ASSERT_TRUE(pol);
    // Three clicks take the polarity once round, 0 to 1 to 2 and back to 0, with one table sent
    // for each click.
    for (const std::uint8_t expected : {1, 2, 0}) {
        rig.click(*pol);
        EXPECT_EQ(rig.table()[4].pol, expected);
        EXPECT_EQ(rig.sent().size(), 1u);
    }
    const auto pol9 = rig.find(rig.row_id(9, "##pol"));
    ASSERT_TRUE(pol9);
    rig.click(*pol9);
    EXPECT_EQ(rig.table()[9].pol, 0);
    // Discards the message of the polarity click, so that the count of 2 below covers the two
    // power clicks alone.
    rig.sent();

    const auto power = rig.find(rig.row_id(9, "##route_power"));
    ASSERT_TRUE(power);
    rig.click(*power);
    EXPECT_FALSE(rig.table()[9].enabled);
    rig.click(*power);
    EXPECT_TRUE(rig.table()[9].enabled);
    EXPECT_EQ(rig.sent().size(), 2u);

    rig.context.make_current();
    // The disconnect button is hashed directly under the menu's id, outside any row, so row_id()
    // cannot build its id.
    const ImGuiID all = ImGui::FindWindowByName("##rig")->GetID("routing_menu");
    const auto disconnect = rig.find(ImHashStr("##disconnect_all", 0, all));
    ASSERT_TRUE(disconnect);
    rig.click(*disconnect);
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    // A removed route leaves a default entry in its slot; the others are not moved up, which is
    // why slot 20 can still be checked by index.
    EXPECT_EQ(sent[0][4], ModRouting{});
    EXPECT_EQ(sent[0][9], ModRouting{});
    EXPECT_EQ(sent[0][20].source, 2);  // another destination's route stays
}

TEST(RoutingInput, ConnectionsListBypassesAndRemovesOneRoute) {
    Rig rig;
    rig.table()[1] = {3, 10, 0.5f, true, 0};
    rig.table()[5] = {3, 11, 0.5f, true, 0};
    // Shares destination 11 with slot 5 but has another source, so a list that picked its rows by
    // destination would show it.
    rig.table()[8] = {2, 11, 0.5f, true, 0};
    rig.list_source = 3;
    rig.frame();
    const auto power = rig.find(rig.row_id(5, "##route_power"));
    ASSERT_TRUE(power);
    rig.click(*power);
    EXPECT_FALSE(rig.table()[5].enabled);
    EXPECT_TRUE(rig.table()[1].enabled);
    EXPECT_EQ(rig.sent().size(), 1u);

    const auto remove = rig.find(rig.row_id(1, "remove_icon_button"));
    ASSERT_TRUE(remove);
    rig.click(*remove);
    EXPECT_EQ(rig.table()[1], ModRouting{});
    EXPECT_EQ(rig.table()[5].source, 3);
    EXPECT_EQ(rig.table()[8].source, 2);
    EXPECT_EQ(rig.sent().size(), 1u);
}

}  // namespace

namespace {

TEST(RoutingInput, AltDragOnADrawerSliderMovesTheDepthNotTheSlider) {
    Rig rig;
    rig.slider = true;
    rig.frame();
    // Without routes Alt claims nothing: the slider moves as ever.
    rig.modifiers.alt = true;
    rig.drag_to(KNOB, {KNOB.x + 20.0f, KNOB.y}, 4);
    EXPECT_FALSE(rig.setter.calls.empty());
    rig.setter.calls.clear();
    // Taken after the first drag, which did move the slider, so the last check compares with the
    // moved value and not the default.
    const float before = rig.params->filter_res.normalized();

    rig.modifiers.alt = false;
    rig.drag_to(CHIP, KNOB);  // VELOCITY onto RES
    ASSERT_EQ(gui::routes_to(rig.table(), DEST).size(), 1u);
    rig.sent();
    rig.modifiers.alt = true;
    rig.move(KNOB);
    // 50 points up add 0.4 to the dropped route's 0.5. The 30 points sideways would move the
    // slider if it saw the drag.
    rig.drag_to(KNOB, {KNOB.x + 30.0f, KNOB.y - 50.0f}, 10);
    EXPECT_NEAR(rig.table()[0].depth, 0.9f, 1e-4);
    EXPECT_FALSE(rig.sent().empty());
    EXPECT_TRUE(rig.setter.calls.empty()) << "the slider's parameter sees no gesture";
    EXPECT_EQ(rig.params->filter_res.normalized(), before);
}

TEST(RoutingInput, ADropAnAltDragAndDisconnectAllAreOneUndoStepEach) {
    Rig rig;
    rig.with_frame_steps();
    // Lets the frame steps record the starting state, so that the history size taken next is a
    // stable base for the counts.
    for (int i = 0; i < 10; ++i) rig.frame();
    test_support::drain(rig.ring);
    const std::size_t start = rig.state->undo_history.size();
    ASSERT_GE(start, 1u);
    // Runs three frames for a pending commit to land and returns the undo entries added since
    // `start`. It uses drain() and not sent(), which would fail the test on any message other than
    // a route table.
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) rig.frame();
        test_support::drain(rig.ring);
        return rig.state->undo_history.size() - start;
    };

    rig.drag_to(CHIP, KNOB);
    ASSERT_EQ(gui::routes_to(rig.table(), DEST).size(), 1u);
    EXPECT_EQ(settle(), 1u);

    // Ten frames of depth changes, each sending the table, while held.
    rig.modifiers.alt = true;
    rig.move(KNOB);
    // 40 points up give 0.5 + 40 * 0.008 = 0.82. The ten steps of the drag must add one undo
    // entry, not ten.
    rig.drag_to(KNOB, {KNOB.x, KNOB.y - 40.0f}, 10);
    rig.modifiers.alt = false;
    EXPECT_NEAR(rig.table()[0].depth, 0.82f, 1e-4);
    EXPECT_EQ(settle(), 2u);

    // A second route, so that disconnecting all removes two at once and still counts as one step.
    // Writing to the table sends nothing, hence the explicit send_routes().
    rig.table()[7] = {2, DEST, 0.3f, true, 0};
    gui::send_routes(*rig.state, rig.ring);
    EXPECT_EQ(settle(), 3u);
    rig.menu_routes = gui::routes_to(rig.table(), DEST);
    rig.frame();
    rig.context.make_current();
    const ImGuiID all = ImGui::FindWindowByName("##rig")->GetID("routing_menu");
    const auto disconnect = rig.find(ImHashStr("##disconnect_all", 0, all));
    ASSERT_TRUE(disconnect);
    rig.click(*disconnect);
    EXPECT_TRUE(gui::routes_to(rig.table(), DEST).empty());
    EXPECT_EQ(settle(), 4u);
}

}  // namespace
