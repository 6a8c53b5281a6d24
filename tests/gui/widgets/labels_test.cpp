// The help dot's popup, the META gem's reset menu and the enum combo under
// scripted clicks.
#include "gui/widgets/labels.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/widgets/knob.h"
#include "widget_harness.h"

namespace {

using widget_test::Harness;
using widget_test::RecordingSetter;
using widget_test::SetterCall;

// Plays scripted pointer and key input against three widgets and checks popup state, reset counts
// and recorded setter calls. Each test wraps one GUI pass in a local frame closure that draws its
// widget at a fixed position, and runs it once before any input. click then spends three passes on
// the move, the press and the release, so the pointer already rests on the target when the button
// goes down. In the two popup tests the closure refreshes the captured open flag after drawing, so
// a check reads what the last pass saw.
void click(Harness& h, const std::function<void()>& frame, ImVec2 at) {
    h.move(at);
    frame();
    h.button(true);
    frame();
    h.button(false);
    frame();
}

TEST(InfoDot, ClickTogglesEscapeAndOutsideClose) {
    Harness h;
    bool open = false;
    const ImVec2 dot{108.0f, 108.0f};
    const auto frame = [&] {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos({100.0f, 100.0f});
            gui::info_dot(c, "How long the body rings.");
            // AnyPopupId makes ImGui ignore the id, so the test need not know which one the widget
            // uses.
            open = ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId);
        });
    };
    frame();
    click(h, frame, dot);
    EXPECT_TRUE(open);
    click(h, frame, dot);
    EXPECT_FALSE(open) << "a click on the open dot closes it";
    click(h, frame, dot);
    ASSERT_TRUE(open);
    // tap only queues the press and release. Both go into the first of the two passes below, and
    // open holds what the second one saw.
    h.tap(gui::Key::Escape);
    frame();
    frame();
    EXPECT_FALSE(open) << "Escape closes it";
    click(h, frame, dot);
    ASSERT_TRUE(open);
    click(h, frame, {600.0f, 500.0f});
    EXPECT_FALSE(open) << "a click elsewhere closes it";
}

TEST(MetaGem, GemClickOrAltClickOpensTheMenuAndResetClosesIt) {
    struct Case {
        const char* name;
        bool shown;
        ImVec2 offset;  // from the knob's top-left corner
        bool alt;
        bool opens;
    };
    // The rows work in pairs. The first and last click the same point, so the shown flag alone
    // decides. The middle two share 22, 20 and differ in Alt alone.
    const Case cases[] = {
        {"a plain click on the gem", true, {4.0f, 1.0f}, false, true},
        {"a plain click elsewhere on the control", true, {22.0f, 20.0f}, false, false},
        {"an Alt-click anywhere on the control", true, {22.0f, 20.0f}, true, true},
        {"no gem when not overridden", false, {4.0f, 1.0f}, false, false},
    };
    for (const Case& c : cases) {
        Harness h;
        float value = 0.4f;
        int resets = 0;
        bool open = false;
        const ImVec2 origin{100.0f, 100.0f};
        const auto frame = [&] {
            h.pass([&](gui::Context& ctx) {
                ImGui::SetCursorScreenPos(origin);
                const gui::Response r = gui::knob_widget_dr(ctx, "Pitch", value, 0.0f, 1.0f, 0.5f, 16.0f,
                                                            gui::Color32::from_rgb(200, 150, 80), true, false, std::nullopt);
                gui::meta_param_marker(ctx, r, c.shown, [&] { ++resets; });
                open = ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId);
            });
        };
        frame();
        // Set before click, because the harness copies the modifiers into the button events and
        // into each pass. Cleared afterwards so that the click on the menu's button is a plain
        // one.
        h.modifiers.alt = c.alt;
        click(h, frame, {origin.x + c.offset.x, origin.y + c.offset.y});
        h.modifiers.alt = false;
        EXPECT_EQ(open, c.opens) << c.name;
        if (!c.opens) continue;
        // The menu's button sits below the control: find it by its label.
        frame();
        ImGuiWindow* menu = nullptr;
        // ImGui keeps closed windows in this list, so the Active test is what rules out popups
        // from earlier frames.
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) menu = w;
        ASSERT_NE(menu, nullptr) << c.name;
        // Measured up from the menu's bottom edge, so the height of whatever stands above the
        // button does not matter.
        const ImVec2 button{menu->Pos.x + 40.0f, menu->Pos.y + menu->Size.y - 12.0f};
        click(h, frame, button);
        EXPECT_EQ(resets, 1) << c.name;
        EXPECT_FALSE(open) << c.name << ": the reset closes the menu";
    }
}

TEST(EnumCombo, WidthAndOneGesturePerChoice) {
    EXPECT_FLOAT_EQ(gui::enum_combo_width(50.0f), 88.0f);
    EXPECT_FLOAT_EQ(gui::enum_combo_width(120.0f), 110.0f);
    EXPECT_FLOAT_EQ(gui::enum_combo_width(400.0f), 148.0f);

    framework::Param::Definition d;
    d.kind = framework::ParamKind::Choice;
    d.name = "Filter";
    d.choices = {"Low", "Band", "High", "Notch"};
    // Sized from the list, 4 here, so the choices have to be filled in before this and before d is
    // moved away.
    d.range = framework::Range::choice(d.choices.size());
    framework::Param param(std::move(d));
    RecordingSetter setter;
    Harness h;
    const auto frame = [&] {
        h.pass([&](gui::Context& c) {
            ImGui::SetCursorScreenPos({100.0f, 100.0f});
            gui::enum_param_combo(c, "filter_kind", param, setter);
        });
    };
    frame();
    click(h, frame, {120.0f, 108.0f});
    frame();
    // The list opens below the face, one row per variant.
    const float row = ImGui::GetTextLineHeightWithSpacing();
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) list = w;
    ASSERT_NE(list, nullptr);
    const float first = list->Pos.y + ImGui::GetStyle().WindowPadding.y + row * 0.5f;
    // first is the middle of row 0, and two row pitches further down is the middle of row 2, High.
    click(h, frame, {list->Pos.x + 20.0f, first + row * 2.0f});
    EXPECT_EQ(param.index(), 2u);
    // One Begin in a well-formed list also means exactly one End.
    EXPECT_EQ(setter.count(SetterCall::Kind::Begin), 1);
    EXPECT_EQ(setter.count(SetterCall::Kind::Set), 1);
    EXPECT_TRUE(setter.well_formed());
}

}  // namespace
