// The plug-in's editor across windows: one editor state per instance that
// survives closing and reopening, with its textures loaded anew into each
// window's context, and the instance's open flag following the window.
#include "lib/tesselune_editor.h"

#include <gtest/gtest.h>

#include <memory>

#include "gui/state/gui_state.h"
#include "renderer/gpu_renderer.h"
#include "lib/tesselune_plugin.h"
#include "platform/headless_host.h"

namespace {

// Ticks until `passes` GUI passes ran (the half-rate preference may skip ticks).
void run_passes(platform::HeadlessHost& host, int passes) {
    for (int ran = 0, ticks = 0; ran < passes && ticks < passes * 4; ++ticks) {
        host.advance_clock(1.0 / 60.0);
        if (host.tick()) ++ran;
    }
}

TEST(TesseluneEditor, StateSurvivesClosingAndReopeningTheWindow) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    auto& tesselune_editor = static_cast<lib::TesseluneEditor&>(*editor);
    gui::GuiState* const state = &tesselune_editor.state();
    const renderer::LiveRenderer* const live_renderer = tesselune_editor.shared().renderer.get();
    const auto& window_state = *plugin.param_set->editor_state;
    EXPECT_FALSE(window_state.is_open()) << "before any window";

    {
        auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
        ASSERT_TRUE(host) << host.error();
        EXPECT_TRUE(window_state.is_open()) << "first window";
        run_passes(**host, 3);
        EXPECT_EQ(state->passes_drawn, 3u);
        EXPECT_EQ(state->tex_screws.size(), 4u) << "first window";
        EXPECT_TRUE(state->tex_brushed_metal) << "first window";
    }
    EXPECT_FALSE(window_state.is_open()) << "after closing";
    // The closed window's textures went with its context.
    EXPECT_TRUE(state->tex_screws.empty());
    EXPECT_FALSE(state->tex_brushed_metal);

    auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE(window_state.is_open()) << "second window";
    run_passes(**host, 1);
    EXPECT_EQ(&tesselune_editor.state(), state) << "the same editor state";
    EXPECT_EQ(state->passes_drawn, 4u) << "the count goes on across windows";
    EXPECT_EQ(state->tex_screws.size(), 4u) << "second window";
    EXPECT_TRUE(state->tex_brushed_metal) << "second window";
    // One live renderer for the instance, kept across its windows; the view
    // panel's first pass started its thread.
    ASSERT_NE(tesselune_editor.shared().renderer, nullptr);
    EXPECT_EQ(tesselune_editor.shared().renderer.get(), live_renderer);
    EXPECT_TRUE(tesselune_editor.shared().renderer->started());
    // The new window's renderer holds every texture its context made.
    EXPECT_EQ((*host)->renderer().texture_count(), (*host)->context().textures().live_count());
}

}  // namespace
