// The plug-in's own editor, headless: clicks on the top bar go through the
// whole frame (Reset returns a changed parameter to its default, the symbol
// opens the about window).
#include <gtest/gtest.h>

#include <memory>

#include "../state/editor_home.h"
#include "gui/state/gui_state.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "platform/headless_host.h"

namespace {

// Both clicks use fixed points in the 1180 by 760 window, so a changed top bar layout can make
// them miss. The plug-in, its editor and the host are declared in that order and destroyed in
// reverse, so the host never outlives the editor it drives.
TEST(TesseluneEditorTopBar, ResetClickGoesThroughTheFrame) {
    gui_test::EditorHome home;
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    // Must differ from the default, or the final comparison would hold without any reset.
    plugin.param_set->reverb_mix.set_normalized(0.9f);
    auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    const auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            (*host)->advance_clock(1.0 / 60.0);
            (*host)->tick();
        }
    };
    tick(10);
    (*host)->pointer_move(993.0f, 20.0f);
    // Twelve frames, 0.2 s, separate the pointer's steps, so hover, press and release are each
    // seen by a frame of their own.
    tick(12);
    (*host)->pointer_button(993.0f, 20.0f, gui::PointerButton::Primary, true);
    tick(12);
    (*host)->pointer_button(993.0f, 20.0f, gui::PointerButton::Primary, false);
    tick(12);
    // The cast relies on the factory given to the plug-in above making a TesseluneEditor.
    auto& st = static_cast<lib::TesseluneEditor&>(*editor).state();
    (*host)->pointer_move(42.0f, 20.0f);
    tick(12);
    (*host)->pointer_button(42.0f, 20.0f, gui::PointerButton::Primary, true);
    tick(12);
    (*host)->pointer_button(42.0f, 20.0f, gui::PointerButton::Primary, false);
    tick(12);
    EXPECT_TRUE(st.about_open);
    EXPECT_EQ(plugin.param_set->reverb_mix.normalized(), plugin.param_set->reverb_mix.default_normalized());
}

}  // namespace
