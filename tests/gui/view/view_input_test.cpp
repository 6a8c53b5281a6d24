// Scripted input on the view panel: each gesture reaches the host as the
// gestures it should, the ruler's click goes through the edit path, the
// scope camera follows its buttons and the wheel, the plate-only panels
// come and go with the pointer; and the panel's own bookkeeping (scope
// blocks, posts while the field moves, the thumbnail of a saved preset).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <expected>
#include <memory>
#include <numbers>
#include <string>
#include <optional>

#include <imgui_internal.h>
#include <thread>

#include "gui/fonts.h"
#include "gui/memory.h"
#include "gui/view/view_parts.h"
#include "recording_captures.h"
#include "gui_theme/theme.h"
#include "gui/view/view_rig.h"

namespace {

using view_test::ViewRig;
using Op = test_support::RecordingParamSetter::Op;
constexpr float PI = std::numbers::pi_v<float>;

// The header row, at the centre region's scale (measured on the editor).
const ImVec2 LEVER_LEFT{48.0f, 57.0f};
const ImVec2 LEVER_RIGHT{123.0f, 57.0f};
const ImVec2 SAND{181.0f, 54.0f};
const ImVec2 LIQUID{227.0f, 54.0f};
const ImVec2 LUMEN_HEADER{430.0f, 85.0f};

// Boxes in the free queue now (popped and put back).
std::size_t free_boxes(audio::dsp::GpuData& gpu) {
    std::vector<std::unique_ptr<audio::dsp::ScopeBlock>> boxes;
    while (auto b = gpu.scope_free.pop()) boxes.push_back(std::move(*b));
    const std::size_t n = boxes.size();
    for (auto& b : boxes) gpu.scope_free.push(std::move(b));
    return n;
}

gui::ViewGeometry geometry(ViewRig& rig) { return gui::view_geometry(rig.view().canvas, false, false); }

TEST(ViewInput, HeaderClicksAreOneGestureEach) {
    ViewRig rig;
    auto& substance = rig.params.substance_type;
    rig.click(SAND);
    EXPECT_EQ(rig.setter.gestures(), (std::vector<test_support::RecordingParamSetter::Write>{{&substance, 0.0f}}))
        << "SAND while sand is selected still sends its gesture";
    rig.setter.calls.clear();
    rig.click(LIQUID);
    EXPECT_EQ(rig.setter.gestures(), (std::vector<test_support::RecordingParamSetter::Write>{{&substance, 1.0f}}));
    EXPECT_EQ(substance.index(), 1u);

    rig.setter.calls.clear();
    rig.click(LEVER_RIGHT);
    EXPECT_TRUE(rig.state->view_lissajous);
    rig.click(LEVER_LEFT);
    EXPECT_FALSE(rig.state->view_lissajous);
    EXPECT_TRUE(rig.setter.calls.empty()) << "the world is the editor's, not the host's";
}

// Vertices of text glyphs (not the atlas's white pixel) a pass drew.
int glyph_vertices(const gui::FullOutput& out) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    int n = 0;
    for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer) n += v.uv.x != white.x || v.uv.y != white.y;
    }
    return n;
}

TEST(ViewInput, ARendererThatCannotStartSaysWhyOnTheField) {
    const std::string reason = "OpenGL 4.5 core context refused (EGL error 12288)";
    ViewRig waiting(view_test::CENTRE_SIZE, false);
    ViewRig failing(view_test::CENTRE_SIZE, false);
    failing.live = std::make_shared<renderer::LiveRenderer>(
        [reason](std::uint32_t) -> std::expected<std::unique_ptr<renderer::GpuState>, std::string> {
            return std::unexpected(reason);
        },
        [] { return std::chrono::steady_clock::now(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (failing.live->facts().failure.empty() && std::chrono::steady_clock::now() < deadline) {
        failing.pass();
        std::this_thread::yield();
    }
    EXPECT_EQ(failing.live->facts().failure, reason);
    const gui::FullOutput failed = failing.pass();
    failing.h.context.make_current();
    const int failed_glyphs = glyph_vertices(failed);
    const gui::FullOutput waited = waiting.pass();
    waiting.h.context.make_current();
    const int waiting_glyphs = glyph_vertices(waited);
    // The sentence and the reason: over 60 characters more than a field
    // that only waits for its first picture.
    EXPECT_GE(failed_glyphs - waiting_glyphs, 4 * 60);
}

TEST(ViewInput, ACanvasDragTurnsThePlateInOneGesture) {
    ViewRig rig;
    const gui::ViewGeometry g = geometry(rig);
    auto& rotation = rig.params.plate_rotation;
    const ImVec2 c = g.panel.center();
    // A quarter turn clockwise on screen, around the centre.
    rig.press({c.x + 100.0f, c.y});
    for (int i = 1; i <= 9; ++i) {
        const float a = static_cast<float>(i) * 10.0f * PI / 180.0f;
        rig.move({c.x + 100.0f * std::cos(a), c.y + 100.0f * std::sin(a)});
    }
    rig.release();
    EXPECT_EQ(rig.begins(rotation), 1);
    EXPECT_EQ(rig.ends(rotation), 1);
    EXPECT_EQ(rig.setter.calls.front().op, Op::Begin);
    EXPECT_EQ(rig.setter.calls.back().op, Op::End);
    EXPECT_NEAR(rotation.plain(), 90.0f, 0.5f);

    rig.setter.calls.clear();
    rig.double_click({c.x + 100.0f, c.y});
    EXPECT_FLOAT_EQ(rotation.plain(), 0.0f) << "double-click resets";
}

// The picture on screen is the last one the thread drew: while the plate
// turns faster than the thread draws, the exciter handle stays where that
// picture has it, as the dial does.
TEST(ViewInput, TheExciterHandleSitsOnThePlateOfThePictureShown) {
    ViewRig rig;
    rig.params.excite_focus.set_plain(0.5f);
    rig.params.excite_x.set_plain(0.6f);
    rig.params.plate_rotation.set_plain(30.0f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        rig.pass();
        rig.live->wait_idle(std::chrono::milliseconds(200));
        rig.pass();
    } while ((rig.view().shown_post == 0 || rig.view().shown_post != rig.view().last_post) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(rig.view().shown_post, rig.view().last_post) << "the picture of the plate at 30 degrees came back";

    // The thread busy with the plate turned on to 80 degrees.
    {
        std::lock_guard lock(rig.fake->mutex);
        rig.fake->hold = true;
    }
    // Let go whatever fails, or the rig's thread never ends.
    const std::unique_ptr<view_test::FakeGpu, void (*)(view_test::FakeGpu*)> let_go(rig.fake.get(),
                                                                                   [](view_test::FakeGpu* f) { f->release(); });
    rig.params.plate_rotation.set_plain(80.0f);
    rig.pass();
    ASSERT_TRUE(rig.fake->wait_blocked());
    rig.pass();

    const gui::ViewGeometry g = geometry(rig);
    const ImVec2 shown = gui::exciter_to_screen({0.6f, 0.0f}, 0, 30.0f * PI / 180.0f, g.picture);
    const ImVec2 ahead = gui::exciter_to_screen({0.6f, 0.0f}, 0, 80.0f * PI / 180.0f, g.picture);
    ASSERT_GT(std::hypot(shown.x - ahead.x, shown.y - ahead.y), 60.0f);
    rig.drag(shown, {shown.x + 10.0f, shown.y + 10.0f});
    EXPECT_EQ(rig.begins(rig.params.excite_x), 1) << "the handle is where the picture shows it";
    EXPECT_EQ(rig.begins(rig.params.plate_rotation), 0);
}

TEST(ViewInput, TheExciterHandleTakesItsDragBeforeTheCanvas) {
    ViewRig rig;
    rig.params.excite_focus.set_plain(0.5f);
    rig.pass();
    const gui::ViewGeometry g = geometry(rig);
    const ImVec2 handle = gui::exciter_to_screen({0.0f, 0.0f}, 0, 0.0f, g.picture);
    rig.drag(handle, {handle.x + g.picture.width() * 0.25f, handle.y});
    EXPECT_EQ(rig.begins(rig.params.excite_x), 1);
    EXPECT_EQ(rig.begins(rig.params.excite_y), 1);
    EXPECT_EQ(rig.ends(rig.params.excite_x), 1);
    EXPECT_EQ(rig.ends(rig.params.excite_y), 1);
    EXPECT_EQ(rig.begins(rig.params.plate_rotation), 0) << "the plate never turns under the handle";
    EXPECT_NEAR(rig.params.excite_x.plain(), 0.5f / 0.95f, 0.02f);

    rig.setter.calls.clear();
    const ImVec2 moved = gui::exciter_to_screen({rig.params.excite_x.plain(), 0.0f}, 0, 0.0f, g.picture);
    rig.double_click(moved);
    // The second press resets X, then Y, each in a gesture of its own.
    const auto& calls = rig.setter.calls;
    ASSERT_GE(calls.size(), 6u);
    const std::vector<test_support::RecordingParamSetter::Call> tail(calls.end() - 6, calls.end());
    const auto* x = &rig.params.excite_x;
    const auto* y = &rig.params.excite_y;
    const float zero = rig.params.excite_x.range().normalize(0.0f);
    EXPECT_EQ(tail, (std::vector<test_support::RecordingParamSetter::Call>{
                        {Op::Begin, x, 0.0f}, {Op::Set, x, zero}, {Op::End, x, 0.0f},
                        {Op::Begin, y, 0.0f}, {Op::Set, y, zero}, {Op::End, y, 0.0f}}));
    EXPECT_FLOAT_EQ(rig.params.excite_x.plain(), 0.0f);
    EXPECT_EQ(rig.begins(*x), rig.ends(*x));
}

TEST(ViewInput, ARulerClickPinsTheOscillatorThroughTheEditPath) {
    ViewRig rig;
    rig.params.visual_settings.with_write([](auto& v) { v.show_geometry = true; });
    rig.pass();
    const gui::ViewGeometry g = geometry(rig);
    const auto strip = gui::ruler_rect(g.image, g.panel, false);
    ASSERT_TRUE(strip);
    cymatics::PhysicalParams physical;  // the instrument's defaults
    const auto modes = gui::ruler_modes(physical, 0);
    const gui::RulerAxis axis = gui::ruler_axis(modes.front().f, strip->min.x, strip->max.x);
    const ImVec2 tick{axis.x(modes.front().f), strip->center().y};
    test_support::drain(rig.ring);

    // In KEYS the quick set sounds a pin only on a locked oscillator, so the
    // click locks it: the mode is what plays.
    rig.click(tick);
    ASSERT_TRUE(rig.state->engine.quick[0].frequency_override);
    EXPECT_NEAR(*rig.state->engine.quick[0].frequency_override, modes.front().f, 1e-3);
    EXPECT_TRUE(rig.state->engine.quick[0].fixed) << "the pin sounds";
    EXPECT_EQ(test_support::drain(rig.ring).size(), 2u) << "the pin and the lock, through the edit path";
    EXPECT_EQ(rig.begins(rig.params.plate_rotation), 0);

    rig.h.modifiers.alt = true;
    rig.click(tick);
    rig.h.modifiers.alt = false;
    EXPECT_FALSE(rig.state->engine.quick[0].frequency_override) << "Alt releases the pin";
    EXPECT_FALSE(rig.state->engine.quick[0].fixed) << "and the lock, so the keys play again";
    EXPECT_EQ(test_support::drain(rig.ring).size(), 2u);

    rig.click({strip->min.x + 2.0f, strip->min.y - 40.0f});
    EXPECT_TRUE(test_support::drain(rig.ring).empty()) << "away from the ruler nothing is pinned";

    // A key's own set and FIXED mode sound a pin as it is: nothing is locked.
    for (const bool fixed : {false, true}) {
        rig.params.meta_mode.set_plain(fixed ? 0.0f : 1.0f);
        rig.params.fixed_mode.set_plain(fixed ? 1.0f : 0.0f);
        rig.click(tick);
        EXPECT_FALSE(rig.state->engine.quick[0].fixed) << (fixed ? "FIXED" : "META");
        EXPECT_EQ(test_support::drain(rig.ring).size(), 1u) << (fixed ? "FIXED" : "META");
    }
    ASSERT_TRUE(rig.state->engine.custom_keys.contains(rig.state->selected_meta_key));
    EXPECT_TRUE(rig.state->engine.custom_keys.at(rig.state->selected_meta_key)[0].frequency_override);
}

TEST(ViewInput, ScopeCameraFollowsItsButtonsStripAndWheel) {
    ViewRig rig;
    rig.state->view_lissajous = true;
    rig.pass();
    const gui::Rect panel = rig.view().canvas;
    const auto nav = [&](int i) { return ImVec2{panel.max.x - 23.0f, panel.min.y + 22.0f + 29.0f * static_cast<float>(i)}; };
    rig.move(panel.center());
    for (int i = 0; i < 10; ++i) rig.click(nav(0));
    EXPECT_FLOAT_EQ(rig.state->view_zoom, 8.0f) << "1.25^10 clamped";
    rig.click(nav(2));
    EXPECT_NEAR(rig.state->view_yaw, 0.35f, 1e-6f) << "orbit clicked without a drag";
    EXPECT_NEAR(rig.state->view_pitch, 0.0f, 1e-6f);
    rig.click(nav(4));
    EXPECT_FLOAT_EQ(rig.state->view_zoom, 1.0f);
    EXPECT_FLOAT_EQ(rig.state->view_yaw, 0.0f);

    // The roll strip pins at its ends and a double-click resets it.
    const gui::ViewGeometry g = geometry(rig);
    const float ym = panel.max.y - 8.0f - 7.0f;
    rig.drag({g.image.center().x, ym}, {g.image.max.x + 40.0f, ym});
    EXPECT_FLOAT_EQ(rig.state->view_roll, PI);
    rig.double_click({g.image.center().x, ym});
    EXPECT_FLOAT_EQ(rig.state->view_roll, 0.0f);

    // Ctrl + wheel zooms, the plain wheel orbits; a canvas drag orbits too.
    rig.move(panel.center());
    rig.h.modifiers.ctrl = rig.h.modifiers.command = true;
    rig.h.scroll(gui::POINTS_PER_WHEEL_STEP);
    rig.pass();
    rig.h.modifiers = {};
    EXPECT_NEAR(rig.state->view_zoom, std::exp(0.01f * gui::POINTS_PER_WHEEL_STEP), 1e-4f);
    rig.h.scroll(gui::POINTS_PER_WHEEL_STEP);
    rig.pass();
    EXPECT_NEAR(rig.state->view_pitch, 0.006f * gui::POINTS_PER_WHEEL_STEP, 1e-4f);
    const float yaw = rig.state->view_yaw;
    rig.drag(panel.center(), {panel.center().x + 50.0f, panel.center().y});
    EXPECT_NEAR(rig.state->view_yaw - yaw, 0.5f, 1e-3f);
    EXPECT_TRUE(rig.setter.calls.empty());
}

TEST(ViewInput, PlateOnlyPanelsFollowThePointerAndEscapeLeaves) {
    ViewRig rig({1180.0f, 760.0f});
    rig.layout = true;
    rig.state->plate_only = true;
    rig.state->view_lissajous = true;
    rig.pass();
    const auto shown = [&](const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    };
    rig.move({590.0f, 750.0f});  // the bottom band
    EXPECT_TRUE(shown("##compact_transport"));
    EXPECT_FALSE(shown("##compact_look"));
    EXPECT_FALSE(shown("##compact_material"));
    rig.move({1100.0f, 400.0f});  // the right edge
    EXPECT_TRUE(shown("##compact_look"));
    EXPECT_FALSE(shown("##compact_transport"));

    // SAND from the scope world: the plate world and sand in one click.
    rig.params.substance_type.set_plain(1.0f);
    rig.move({590.0f, 750.0f});
    ImGuiWindow* bar = ImGui::FindWindowByName("##compact_transport");
    ASSERT_NE(bar, nullptr);
    // EXIT, then SAND: the second button of the row.
    const ImVec2 sand{bar->Pos.x + 10.0f + 40.0f + 8.0f + 18.0f, bar->Pos.y + bar->Size.y * 0.5f};
    rig.click(sand);
    EXPECT_FALSE(rig.state->view_lissajous);
    EXPECT_EQ(rig.params.substance_type.index(), 0u);
    EXPECT_EQ(rig.begins(rig.params.substance_type), 1);

    // The look panel of the plate world pulls a specular above its range
    // (the drawer's reaches 3) down to 2 when it shows.
    rig.params.visual_settings.with_write([](auto& v) { v.specular = 2.8f; });
    rig.move({1100.0f, 400.0f});
    EXPECT_FLOAT_EQ(rig.params.visual_settings.read().specular, 2.0f);

    rig.h.tap(gui::Key::Escape);
    rig.pass();
    EXPECT_FALSE(rig.state->plate_only);
}

// The box of the glyphs drawn in `colour`: text, not shapes, whose vertices
// sample the atlas's white pixel or its baked anti-aliased lines.
std::optional<gui::Rect> glyph_box(const ImDrawData& data, ImU32 colour) {
    std::optional<gui::Rect> box;
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const auto is_shape = [&](ImVec2 uv) {
        if (uv.x == atlas.TexUvWhitePixel.x && uv.y == atlas.TexUvWhitePixel.y) return true;
        for (const ImVec4& line : atlas.TexUvLines) {
            if ((uv.x == line.x && uv.y == line.y) || (uv.x == line.z && uv.y == line.w)) return true;
        }
        return false;
    };
    for (int l = 0; l < data.CmdListsCount; ++l) {
        for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer) {
            if (v.col != colour || is_shape(v.uv)) continue;
            if (!box) box = gui::Rect{v.pos, v.pos};
            box->min = {std::min(box->min.x, v.pos.x), std::min(box->min.y, v.pos.y)};
            box->max = {std::max(box->max.x, v.pos.x), std::max(box->max.y, v.pos.y)};
        }
    }
    return box;
}

TEST(ViewInput, TheRecordingTimerLiesOnNoControl) {
    for (const bool lissajous : {false, true}) {
        SCOPED_TRACE(lissajous ? "LISSAJOUS" : "CYMATICS");
        ViewRig rig;
        view_test::RecordingCaptures captures;
        captures.since = rig.h.time_s - 65.0;
        rig.captures = &captures;
        rig.state->view_lissajous = lissajous;
        rig.pass();
        const gui::FullOutput out = rig.pass();
        ASSERT_NE(out.draw_data, nullptr);
        rig.h.context.make_current();
        const auto timer = glyph_box(*out.draw_data, gui_theme::palette().red.to_imgui());
        ASSERT_TRUE(timer) << "the elapsed time is drawn";
        EXPECT_GT(timer->max.x - timer->min.x, 10.0f) << "\"1:05\" or so";
        // Nothing under the text answers the pointer: no drawer header, no
        // capture button.
        for (float y = timer->min.y; y <= timer->max.y; y += 2.0f) {
            for (float x = timer->min.x; x <= timer->max.x; x += 2.0f) {
                rig.move({x, y});
                rig.h.context.make_current();
                EXPECT_EQ(GImGui->HoveredId, 0u) << "a control under the timer at " << x << ", " << y;
            }
        }
        rig.captures = &gui::no_view_captures();
    }
}

TEST(ViewInput, TheOpenLookDrawerClampsWhatItDraws) {
    ViewRig rig;
    rig.params.visual_settings.with_write([](auto& v) { v.exposure = 2.5f; });
    rig.pass();
    EXPECT_FLOAT_EQ(rig.params.visual_settings.read().exposure, 2.5f) << "a shut drawer leaves it";
    rig.click(LUMEN_HEADER);
    EXPECT_FLOAT_EQ(rig.params.visual_settings.read().exposure, 1.6f) << "the open drawer's Exposure row clamps it";
    EXPECT_TRUE(rig.setter.calls.empty()) << "look settings are no host parameters";
}

TEST(ViewInput, ScopeIntakeKeepsOnlyTheNewestBlock) {
    ViewRig rig;
    const std::size_t free_before = free_boxes(rig.gpu);
    for (int i = 0; i < 3; ++i) {
        auto block = rig.gpu.scope_free.pop();
        ASSERT_TRUE(block);
        (**block)[0] = static_cast<float>(i + 1);
        rig.gpu.scope_ready.push(std::move(*block));
    }
    rig.pass();
    ASSERT_TRUE(rig.view().scope_block);
    EXPECT_EQ((*rig.view().scope_block)[0], 3.0f) << "the newest";
    EXPECT_EQ(free_boxes(rig.gpu), free_before - 1) << "two go back";
    auto block = rig.gpu.scope_free.pop();
    (**block)[0] = 4.0f;
    rig.gpu.scope_ready.push(std::move(*block));
    rig.pass();
    EXPECT_EQ((*rig.view().scope_block)[0], 4.0f);
    EXPECT_EQ(free_boxes(rig.gpu), free_before - 1) << "the one held before goes back too";
}

TEST(ViewInput, FramesAreAskedForOnlyWhileTheFieldMoves) {
    ViewRig rig;
    ASSERT_TRUE(rig.live->wait_idle(std::chrono::seconds(5)));
    const int before = rig.fake->begun();
    EXPECT_GT(before, 0) << "a new panel shows its field";
    // Past the settling time with nothing sounding: passes post nothing.
    rig.h.time_s += gui::VIEW_SETTLE_S + 1.0;
    for (int i = 0; i < 3; ++i) rig.pass();
    ASSERT_TRUE(rig.live->wait_idle(std::chrono::seconds(5)));
    const int settled = rig.fake->begun();
    for (int i = 0; i < 5; ++i) {
        const gui::FullOutput out = rig.pass();
        // At most the margin notes' slow drift asks for a later pass.
        EXPECT_TRUE(!out.repaint_after_s || *out.repaint_after_s >= 1.0) << "an idle panel asks for no frame";
    }
    ASSERT_TRUE(rig.live->wait_idle(std::chrono::seconds(5)));
    EXPECT_EQ(rig.fake->begun(), settled) << "nothing renders while no pass posts";

    // A partial sounds: every pass posts and asks for the next.
    rig.gpu.partials[0].store(audio::dsp::pack_partial({220.0f, 0.5f}));
    const gui::FullOutput out = rig.pass();
    ASSERT_TRUE(out.repaint_after_s);
    EXPECT_EQ(*out.repaint_after_s, 0.0);
    ASSERT_TRUE(rig.live->wait_idle(std::chrono::seconds(5)));
    EXPECT_GT(rig.fake->begun(), settled);
}

TEST(ViewInput, ASavedPresetsThumbnailWaitsForAPicture) {
    ViewRig rig(view_test::CENTRE_SIZE, false);
    rig.state->prefs.preset_thumbnails = true;
    gui::queue_preset_thumbnail(*rig.state, "/nonexistent/never.tsl2");
    rig.pass();
    ASSERT_TRUE(rig.live->wait_idle(std::chrono::seconds(5)));
    rig.pass();
    EXPECT_TRUE(rig.view().thumb_pending) << "no picture, no thumbnail yet";
    rig.state->prefs.preset_thumbnails = false;
    rig.view().thumb_pending.reset();
    gui::queue_preset_thumbnail(*rig.state, "/nonexistent/never.tsl2");
    EXPECT_FALSE(rig.view().thumb_pending) << "thumbnails off";
}

// Captures that count the photos handed to them and record nothing.
struct PhotoCounter final : gui::ViewCaptures {
    void save_snapshot_png(std::vector<std::uint8_t>, std::uint32_t, std::uint32_t) override { ++photos; }
    void start_photo_worker(gui::PhotoRequest) override { ++photos; }
    void start_recording(gui::GuiState&, double) override {}
    void stop_recording(gui::GuiState&) override {}
    void record_post(gui::GuiState&, const renderer::LivePost&, double) override {}
    void push_frame(gui::GuiState&, const renderer::LiveFrame&, double) override {}
    std::optional<double> recording_since(const gui::GuiState&) const override { return std::nullopt; }
    std::optional<double> take_time(const gui::GuiState&, double) const override { return std::nullopt; }
    int photos = 0;
};

// SNAPSHOT clicked again before the picture for the last click came (a
// slow renderer, a quick hand): every click gives its own photo.
TEST(ViewInput, EverySnapshotClickTakesAPhoto) {
    for (const std::uint32_t size : {512u, 1024u}) {
        ViewRig rig;
        PhotoCounter counter;
        rig.captures = &counter;
        rig.state->prefs.photo_size = size;
        for (int i = 0; i < 3; ++i) gui::request_photo(*rig.state);
        for (int i = 0; i < 40 && counter.photos < 3; ++i) {
            rig.pass();
            ASSERT_TRUE(rig.live->wait_idle(std::chrono::seconds(5)));
        }
        for (int i = 0; i < 5; ++i) rig.pass();
        EXPECT_EQ(counter.photos, 3) << "photo size " << size;
        EXPECT_FALSE(rig.state->photo_requested) << "photo size " << size;
    }
}

TEST(ViewInput, SelectorsAndSizeRowsWriteOnlyWhatChanged) {
    widget_test::Harness h;
    gui_theme::install_fonts(h.context);
    params::TesseluneParams params;
    test_support::RecordingParamSetter setter;
    params.liquid_engine.set_plain(0.0f);
    // A stored size above the slider's 50 cm limit: shown at the limit,
    // written back never.
    params.size_scale.set_plain(80.0f);
    const float stored_size = params.size_scale.plain();
    ASSERT_GT(stored_size, 50.0f);
    const auto ui = [&](gui::Context& c) {
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize({400.0f, 200.0f});
        ImGui::Begin("##rows", nullptr, ImGuiWindowFlags_NoDecoration);
        gui::two_variant_selector(c, params.liquid_engine, setter, {"NATVRA", 0}, {"FIGVRA", 1}, 8.5f, {nullptr, nullptr});
        gui::limited_size_slider(c, params.size_scale, setter, 50.0f);
        ImGui::End();
    };
    for (int i = 0; i < 3; ++i) h.pass(ui);
    EXPECT_TRUE(setter.calls.empty()) << "drawing writes nothing, also with the size above the limit";
    EXPECT_EQ(params.size_scale.plain(), stored_size) << "the stored size stays above the limit";
    const auto click = [&](ImVec2 p) {
        h.move(p);
        h.pass(ui);
        h.button(true);
        h.pass(ui);
        h.button(false);
        h.pass(ui);
    };
    ImGuiWindow* w = ImGui::FindWindowByName("##rows");
    ASSERT_NE(w, nullptr);
    const ImVec2 origin = w->DC.CursorStartPos;
    click({origin.x + 10.0f, origin.y + 8.0f});  // NATVRA, already selected
    EXPECT_TRUE(setter.calls.empty());
    click({origin.x + 60.0f, origin.y + 8.0f});  // FIGVRA
    EXPECT_EQ(setter.gestures(), (std::vector<test_support::RecordingParamSetter::Write>{
                                     {&params.liquid_engine, params.liquid_engine.range().normalize(1.0f)}}));
}

}  // namespace
