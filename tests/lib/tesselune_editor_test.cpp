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
    // One live renderer for the instance, kept across its windows; opening
    // a window builds no GPU state (the view panel does, when it draws).
    ASSERT_NE(tesselune_editor.shared().renderer, nullptr);
    EXPECT_EQ(tesselune_editor.shared().renderer.get(), live_renderer);
    EXPECT_FALSE(tesselune_editor.shared().renderer->renderer.has_state());
    // The new window's renderer holds every texture its context made.
    EXPECT_EQ((*host)->renderer().texture_count(), (*host)->context().textures().live_count());
}

}  // namespace

namespace {

TEST(TesseluneEditor, ClosingTheWindowReleasesTheStripsKeys) {
    lib::TesselunePlugin plugin(lib::Deliverable::Plugin, lib::make_tesselune_editor);
    std::unique_ptr<framework::Editor> editor = plugin.editor();
    auto& tesselune_editor = static_cast<lib::TesseluneEditor&>(*editor);
    auto& ring = *tesselune_editor.shared().ring;
    {
        auto host = platform::HeadlessHost::create(*editor, {1180.0f, 760.0f, 1.0f});
        ASSERT_TRUE(host) << host.error();
        run_passes(**host, 2);
        while (ring.pop()) {
        }
        // A key held on the on-screen strip when the window goes.
        tesselune_editor.state().keys_struck[64] = true;
        tesselune_editor.state().keys_down[64] = true;
    }
    std::vector<std::pair<std::uint8_t, bool>> notes;
    while (auto m = ring.pop()) {
        if (const auto* n = std::get_if<audio::state::MetaTuningMessage::PreviewNote>(&m->payload)) {
            notes.emplace_back(n->key, n->on);
        }
    }
    EXPECT_EQ(notes, (std::vector<std::pair<std::uint8_t, bool>>{{64, false}}));
    EXPECT_FALSE(tesselune_editor.state().keys_struck[64]);
}

}  // namespace
