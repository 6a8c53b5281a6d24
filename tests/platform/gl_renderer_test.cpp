// The OpenGL renderer, drawn headless on llvmpipe: premultiplied blending
// (light-adding colours brighten what is below), fringes that add no light,
// clipping, per-texture filter and wrap, and the lifetime of GL objects.
#include "platform/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "gui/color.h"
#include "gui/context.h"
#include "platform/headless_host.h"

namespace {

using gui::Color32;

// Passes each update on to `ui`, so a test states its drawing as a lambda. The lambda can run
// several times for one picture, because a test ticks its host more than once; anything done once
// needs its own guard.
struct DrawingEditor final : framework::Editor {
    framework::WindowSize window_size() const override { return {64, 32}; }
    void window_resized(framework::WindowSize) override {}
    void window_opened(gui::Context&) override {}
    void update(gui::Context& context) override {
        if (ui) ui(context);
    }
    void window_closed() override {}
    std::function<void(gui::Context&)> ui;
};

// The channels are int and not bytes, so a failure message prints numbers rather than characters.
struct Pixel {
    int r, g, b, a;
};

// Rows are packed without padding, four bytes per pixel, row 0 at the top. In a 64-pixel-wide
// image (16, 16) starts at (16 × 64 + 16) × 4 = 4160. There is no bounds check, so callers check
// the image size first.
Pixel pixel_at(const gui::ImageRgba& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

::testing::AssertionResult near(const Pixel& got, const Pixel& want, int tolerance) {
    // The tolerance is inclusive and holds per channel, so 0 demands an exact match and
    // differences do not add up across channels.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                         << "), want (" << want.r << ", " << want.g << ", " << want.b << ", "
                                         << want.a << ") within " << tolerance;
}

// The list comes from the current ImGui context and not from the argument. It lies outside any GUI
// window, so shapes use coordinates of the whole host window without padding or a window's clip.
ImDrawList& background(gui::Context&) { return *ImGui::GetBackgroundDrawList(); }

// One frame of `ui` in a fresh headless window.
gui::ImageRgba draw_frame(const std::function<void(gui::Context&)>& ui, float width_pt = 64.0f,
                          float height_pt = 32.0f, float pixels_per_point = 1.0f) {
    // Declared before the host, so it is destroyed after it; the host works on this object by
    // reference.
    DrawingEditor editor;
    editor.ui = ui;
    auto host = platform::HeadlessHost::create(editor, {width_pt, height_pt, pixels_per_point});
    // A function that returns a value cannot use ASSERT, so the failure is recorded and an empty
    // image goes back. The width check in each caller then ends the test before pixel_at would
    // index into it.
    if (!host) {
        ADD_FAILURE() << host.error();
        return {};
    }
    // The first pass bakes the font atlas that shapes take their white texel from.
    (*host)->tick();
    (*host)->tick();
    return (*host)->read_pixels();
}

constexpr Color32 NAVY_BG_DEEP = Color32::from_hex(0x080C12FF);
constexpr Color32 AUREO_BG_DEEP = Color32::from_hex(0x0A0806FF);
// Red, green and blue (46) exceed alpha (7), which only premultiplied colour allows: the shape
// adds 46 to each channel while hiding just 7/255 of what lies below.
constexpr Color32 FAINT_LIGHT = Color32::from_hex(0x2E2E2E07);

TEST(PremultipliedBlending, LightAddingColourBrightensTheFillBelow) {
    // result = src + dst × (1 − 7/255): 0x2E + bg × 248/255, worked out per channel.
    struct Case {
        const char* name;
        Color32 below;
        Pixel expected;
    };
    // Alpha follows the same formula: 7 + 255 × 248/255 = 255, so an opaque background stays
    // opaque, while over nothing the result keeps alpha 7.
    const Case cases[] = {
        {"over NAVY bg_deep #080C12", NAVY_BG_DEEP, {54, 58, 64, 255}},    // 46+7.78, 46+11.67, 46+17.51
        {"over AUREO bg_deep #0A0806", AUREO_BG_DEEP, {56, 54, 52, 255}},  // 46+9.73, 46+7.78, 46+5.84
        {"over transparent black", Color32::TRANSPARENT(), {46, 46, 46, 7}},
    };
    for (const Case& c : cases) {
        const gui::ImageRgba image = draw_frame([&](gui::Context& context) {
            // Dear ImGui skips shapes whose alpha is 0, so the transparent case draws no fill
            // here, and the untouched-fill check then reads what the window was cleared to.
            background(context).AddRectFilled({0, 0}, {64, 32}, c.below.to_imgui());
            background(context).AddRectFilled({8, 8}, {24, 24}, FAINT_LIGHT.to_imgui());
            // A one-point line, the way the plaque draws its highlight.
            background(context).AddLine({32, 16}, {60, 16}, FAINT_LIGHT.to_imgui(), 1.0f);
        });
        ASSERT_EQ(image.width, 64u) << c.name;
        EXPECT_TRUE(near(pixel_at(image, 2, 2), {c.below.r, c.below.g, c.below.b, c.below.a}, 0))
            << c.name << ": untouched fill";
        // One step of tolerance absorbs the rounding of fractions such as 46 + 7.78 = 53.78.
        EXPECT_TRUE(near(pixel_at(image, 16, 16), c.expected, 1)) << c.name << ": rectangle";
        // Dear ImGui shifts line points by half a point, so the line at y = 16 is centred on 16.5
        // and covers row 16 in full. That is why it must reach the same value as the rectangle.
        EXPECT_TRUE(near(pixel_at(image, 45, 16), c.expected, 1)) << c.name << ": line";
    }
}

TEST(PremultipliedBlending, OpaqueFillReplacesWhatIsBelow) {
    const gui::ImageRgba image = draw_frame([](gui::Context& context) {
        background(context).AddRectFilled({0, 0}, {64, 32}, Color32::WHITE().to_imgui());
        background(context).AddRectFilled({10, 10}, {20, 20}, NAVY_BG_DEEP.to_imgui());
    });
    ASSERT_EQ(image.width, 64u);
    // With alpha 255 the factor on the white below is 1 − 255/255 = 0, so the navy bytes must come
    // through exactly.
    EXPECT_TRUE(near(pixel_at(image, 15, 15), {8, 12, 18, 255}, 0));
    EXPECT_TRUE(near(pixel_at(image, 25, 15), {255, 255, 255, 255}, 0));
}

TEST(PremultipliedBlending, AntiAliasedFringeAddsNoLight) {
    // A white square from x = 20.75: the fringe runs from 20.25 (alpha 0) to
    // 21.25 (alpha 1), so pixel 20 (centre 20.5) is a quarter covered and
    // must read a quarter of white; a fringe that kept its colour at alpha 0
    // would add full white there.
    const gui::ImageRgba image = draw_frame([](gui::Context& context) {
        background(context).AddRectFilled({0, 0}, {64, 32}, Color32::BLACK().to_imgui());
        // The points run clockwise on screen, which Dear ImGui needs to put the fringe on the
        // outer side of a filled polygon.
        const ImVec2 square[] = {{20.75f, 6.0f}, {40.75f, 6.0f}, {40.75f, 26.0f}, {20.75f, 26.0f}};
        background(context).AddConvexPolyFilled(square, 4, Color32::WHITE().to_imgui());
    });
    ASSERT_EQ(image.width, 64u);
    struct Probe {
        const char* name;
        std::uint32_t x;
        Pixel expected;
        int tolerance;
    };
    // Pixel 19 has its centre at 19.5, before the fringe starts. Pixel 20 lies 0.25 into it, and
    // 0.25 × 255 = 63.75 gives 64. Row 16 is far from the top and bottom edges, so only the left
    // fringe counts.
    const Probe probes[] = {
        {"outside the fringe", 19, {0, 0, 0, 255}, 0},
        {"a quarter inside the fringe", 20, {64, 64, 64, 255}, 3},
        {"inside", 30, {255, 255, 255, 255}, 0},
    };
    for (const Probe& p : probes) EXPECT_TRUE(near(pixel_at(image, p.x, 16), p.expected, p.tolerance)) << p.name;
}

TEST(Clipping, ScissorFollowsClipRectScaledAndFlipped) {
    // Clip (10, 5)..(20, 10) points at 2 pixels per point: pixels x 20..39, y 10..19.
    const gui::ImageRgba image = draw_frame(
        [](gui::Context& context) {
            ImDrawList& list = background(context);
            list.AddRectFilled({0, 0}, {64, 32}, Color32::BLACK().to_imgui());
            // OpenGL counts scissor rows from the bottom, so rows 10..19 of a 32-pixel window need
            // a scissor starting at 32 − 20 = 12. Without the flip rows 12..21 would turn white,
            // and the probes at rows 10 and 20 would both fail.
            list.PushClipRect({10, 5}, {20, 10});
            list.AddRectFilled({0, 0}, {64, 32}, Color32::WHITE().to_imgui());
            list.PopClipRect();
        },
        32.0f, 16.0f, 2.0f);
    // The size is in pixels, 32 × 16 points at a scale of 2, and so are the probes below.
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 32u);
    struct Probe {
        const char* name;
        std::uint32_t x, y;
        bool is_white;
    };
    // The probes sit on both sides of each clip edge, so a shift by a single pixel fails at least
    // one of them.
    const Probe probes[] = {
        {"top-left inside", 20, 10, true},   {"bottom-right inside", 39, 19, true},
        {"left of the clip", 19, 15, false}, {"right of the clip", 40, 15, false},
        {"above the clip", 30, 9, false},    {"below the clip", 30, 20, false},
    };
    for (const Probe& p : probes) {
        const int v = p.is_white ? 255 : 0;
        EXPECT_TRUE(near(pixel_at(image, p.x, p.y), {v, v, v, 255}, 0)) << p.name;
    }
}

// A 2 × 1 texture, red then blue, drawn over x 0..40 of row 0..8.
gui::ImageRgba draw_red_blue(gui::TextureOptions options, float u_max) {
    // Lives outside the lambda, so the texture allocated in the first pass is still there for the
    // second and is not allocated again.
    gui::TextureHandle handle;
    return draw_frame([&](gui::Context& context) {
        if (!handle) {
            const gui::ImageRgba texels{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
            handle = context.textures().alloc("red-blue", texels, options);
        }
        background(context).AddRectFilled({0, 0}, {64, 32}, Color32::BLACK().to_imgui());
        // With u_max = 2 the 40 pixels span two texture widths, 10 pixels per texel: under repeat,
        // x 20..29 is the second red and 30..39 the second blue.
        background(context).AddImage(handle.imgui_id(), {0, 0}, {40, 8}, {0, 0}, {u_max, 1});
    });
}

TEST(Textures, FilterAndWrapFollowEachTexturesOptions) {
    using F = gui::TextureFilter;
    using W = gui::TextureWrap;
    // For u_max = 2, x = 25 samples u = 1.275: repeat wraps to 0.275 (red), clamp stays at the
    // blue edge, mirror folds to 0.725 (blue). Clamp and mirror agree there, so x = 35 (u = 1.775)
    // is needed too: mirror folds to 0.225, which is red.
    struct Case {
        const char* name;
        gui::TextureOptions options;
        float u_max;
        std::uint32_t x;
        Pixel expected;
        int tolerance;
    };
    const Pixel red{255, 0, 0, 255};
    const Pixel blue{0, 0, 255, 255};
    // Pixel x samples u = (x + 0.5) / 40 × u_max.
    const Case cases[] = {
        {"repeat, second copy's red texel", {F::Nearest, F::Nearest, W::Repeat}, 2.0f, 25, red, 0},
        {"clamp, past the edge stays blue", {F::Nearest, F::Nearest, W::ClampToEdge}, 2.0f, 25, blue, 0},
        {"mirror, reflected blue", {F::Nearest, F::Nearest, W::MirroredRepeat}, 2.0f, 25, blue, 0},
        {"mirror, reflected red", {F::Nearest, F::Nearest, W::MirroredRepeat}, 2.0f, 35, red, 0},
        {"repeat, second copy's blue", {F::Nearest, F::Nearest, W::Repeat}, 2.0f, 35, blue, 0},
        // u = 0.4625: texel coordinate 0.925, 0.425 of the way from red's centre to blue's.
        {"nearest picks the red texel", {F::Nearest, F::Nearest, W::ClampToEdge}, 1.0f, 18, red, 0},
        {"linear mixes red and blue", {F::Linear, F::Linear, W::ClampToEdge}, 1.0f, 18, {147, 0, 108, 255}, 3},
    };
    for (const Case& c : cases) {
        const gui::ImageRgba image = draw_red_blue(c.options, c.u_max);
        ASSERT_EQ(image.width, 64u) << c.name;
        EXPECT_TRUE(near(pixel_at(image, c.x, 4), c.expected, c.tolerance)) << c.name;
    }
}

TEST(Textures, UnknownTextureDrawsNothing) {
    const gui::ImageRgba image = draw_frame([](gui::Context& context) {
        background(context).AddRectFilled({0, 0}, {64, 32}, NAVY_BG_DEEP.to_imgui());
        // At the atlas's white texel: drawn with any stale texture bound, it would show white.
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        // No texture was allocated under this id, so the renderer has to leave the draw out. Both
        // UV corners are the same point, so a wrongly bound atlas would cover the whole window in
        // white.
        background(context).AddImage(gui::to_imgui(987654), {0, 0}, {64, 32}, white, white);
    });
    ASSERT_EQ(image.width, 64u);
    EXPECT_TRUE(near(pixel_at(image, 32, 16), {8, 12, 18, 255}, 0));
}

// Pass 1 allocates and draws the texture, pass 2 draws it and drops the handle, pass 3 draws only
// black. The recorded draw command still names the texture when pass 2 is painted, so the GL
// texture may go only after that.
TEST(Textures, TextureFreedInAPassStillPaintsThatPass) {
    DrawingEditor editor;
    gui::TextureHandle handle;
    int pass = 0;
    editor.ui = [&](gui::Context& context) {
        ++pass;
        background(context).AddRectFilled({0, 0}, {64, 32}, Color32::BLACK().to_imgui());
        if (pass == 1) handle = context.textures().alloc("red", {1, 1, {255, 0, 0, 255}}, {});
        if (handle) background(context).AddImage(handle.imgui_id(), {0, 0}, {8, 8});
        if (pass == 2) handle = {};  // drawn this pass, freed after it
    };
    auto host = platform::HeadlessHost::create(editor, {64, 32, 1});
    ASSERT_TRUE(host) << host.error();

    // Asserted because the steps in the lambda go by pass number; a tick that ran no pass would
    // shift them all.
    ASSERT_TRUE((*host)->tick());
    EXPECT_EQ((*host)->renderer().texture_count(), 2u) << "font atlas and the image";
    ASSERT_TRUE((*host)->tick());
    EXPECT_TRUE(near(pixel_at((*host)->read_pixels(), 4, 4), {255, 0, 0, 255}, 0)) << "the freeing pass";
    EXPECT_EQ((*host)->renderer().texture_count(), 1u) << "only the font atlas is left";
    ASSERT_TRUE((*host)->tick());
    EXPECT_TRUE(near(pixel_at((*host)->read_pixels(), 4, 4), {0, 0, 0, 255}, 0)) << "the pass after";
}

TEST(GlObjects, AllReturnedWhenTheRendererIsDestroyed) {
    // The count is shared by the whole process, so the test compares against a baseline rather
    // than against zero.
    const std::size_t before = platform::GlRenderer::live_gl_objects();
    {
        DrawingEditor editor;
        // Declared before the host and therefore destroyed after it: the texture is still held
        // when the renderer goes, so the renderer must return it without waiting for the handle.
        gui::TextureHandle kept;
        editor.ui = [&](gui::Context& context) {
            if (!kept) kept = context.textures().alloc("kept", {1, 1, {1, 2, 3, 255}}, {});
            background(context).AddImage(kept.imgui_id(), {0, 0}, {8, 8});
        };
        auto host = platform::HeadlessHost::create(editor, {64, 32, 1});
        ASSERT_TRUE(host) << host.error();
        (*host)->tick();
        // Program, two shaders, vertex array, two buffers, font atlas, image.
        EXPECT_EQ(platform::GlRenderer::live_gl_objects(), before + 8);
    }
    EXPECT_EQ(platform::GlRenderer::live_gl_objects(), before);
}

// The sizes and colours differ and the ticks alternate, so a host that drew or read through the
// other one's context would show the wrong colour or width.
TEST(HeadlessHosts, SeveralLiveSideBySide) {
    DrawingEditor red_editor;
    red_editor.ui = [](gui::Context& context) {
        background(context).AddRectFilled({0, 0}, {64, 32}, Color32::from_rgb(255, 0, 0).to_imgui());
    };
    DrawingEditor blue_editor;
    blue_editor.ui = [](gui::Context& context) {
        background(context).AddRectFilled({0, 0}, {64, 32}, Color32::from_rgb(0, 0, 255).to_imgui());
    };
    auto red = platform::HeadlessHost::create(red_editor, {64, 32, 1});
    auto blue = platform::HeadlessHost::create(blue_editor, {32, 16, 1});
    ASSERT_TRUE(red) << red.error();
    ASSERT_TRUE(blue) << blue.error();
    for (int frame = 0; frame < 2; ++frame) {
        (*red)->tick();
        (*blue)->tick();
    }
    EXPECT_TRUE(near(pixel_at((*red)->read_pixels(), 10, 10), {255, 0, 0, 255}, 0));
    const gui::ImageRgba blue_image = (*blue)->read_pixels();
    EXPECT_EQ(blue_image.width, 32u);
    EXPECT_TRUE(near(pixel_at(blue_image, 10, 10), {0, 0, 255, 255}, 0));
    // Destroys the red host itself, while `red` stays as an empty pointer. Blue then has to draw a
    // further frame without anything the two might have shared.
    red->reset();
    (*blue)->tick();
    EXPECT_TRUE(near(pixel_at((*blue)->read_pixels(), 10, 10), {0, 0, 255, 255}, 0)) << "after the other host closed";
}

}  // namespace
