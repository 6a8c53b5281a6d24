// The view panel's arithmetic in tables: geometry, camera, scope point
// count, exciter mapping, rotation drag, ruler, readout, size texts and the
// drawers' rows.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>

#include "cymatics/field_inputs.h"
#include "gui/view/view_geometry.h"
#include "gui/view/view_parts.h"

namespace {

using gui::Rect;
constexpr float PI = std::numbers::pi_v<float>;

// The expected numbers hang together: the 532 wide panel less 32 gives the 500 point image, and
// 500 * 1.31 gives the 655 border. The picture's offset of -4.15 and +3.05 is left and down
// because screen y grows downward.
TEST(ViewGeometry, ImageBorderAndPictureSquares) {
    // s = 500 with the border: F 655, S' 417.82 left of and below R's centre.
    const Rect panel = Rect::from_center_size({400.0f, 300.0f}, {532.0f, 600.0f});
    // The second argument asks for the border and the third means plate-only. The border comes
    // back as an optional, so its presence is asserted before its width is read.
    const gui::ViewGeometry g = gui::view_geometry(panel, true, false);
    EXPECT_FLOAT_EQ(g.image.width(), 500.0f);
    ASSERT_TRUE(g.border);
    EXPECT_NEAR(g.border->width(), 655.0f, 1e-3f);
    EXPECT_NEAR(g.picture.width(), 417.82f, 0.01f);
    EXPECT_NEAR(g.picture.height(), 417.82f, 0.01f);
    EXPECT_NEAR(g.picture.center().x - 400.0f, -4.15f, 0.01f);
    EXPECT_NEAR(g.picture.center().y - 300.0f, 3.05f, 0.01f);

    // Plate-only: the border is not shifted.
    const gui::ViewGeometry c = gui::view_geometry(panel, true, true);
    EXPECT_FLOAT_EQ(c.border->center().x, 400.0f);
    // No border (the scope world, or the image missing): S' = S.
    const gui::ViewGeometry n = gui::view_geometry(panel, false, false);
    EXPECT_FALSE(n.border);
    EXPECT_FLOAT_EQ(n.picture.min.x, n.image.min.x);
    EXPECT_FLOAT_EQ(n.picture.width(), n.image.width());

    // The floors: a canvas of 260, an image of 220.
    EXPECT_FLOAT_EQ(gui::view_canvas_height(200.0f), 260.0f);
    // 500 loses 8 points and gives 492. The 200 above would give 192, so the floor of 260 applies.
    EXPECT_FLOAT_EQ(gui::view_canvas_height(500.0f), 492.0f);
    // A panel 100 wide cannot hold the 220 point image. The floor wins over the fit, and the image
    // is wider than its panel.
    EXPECT_FLOAT_EQ(gui::view_geometry(Rect::from_center_size({0, 0}, {100.0f, 260.0f}), false, false).image.width(),
                    220.0f);
}

// view_projection is held to the GLM product projection * view * rotation. A change of rotation
// order, handedness or depth range moves matrix elements and fails here, even where the picture
// still looks plausible.
TEST(ViewGeometry, CameraMatchesTheReferenceMatrices) {
    struct Case {
        float yaw, pitch, zoom, roll;
    };
    // The rows reach the camera's limits: zoom 0.3 and 8, pitch 1.55, a roll of -PI, and a yaw of
    // 10 radians, which is more than a full turn and must not need wrapping first.
    const Case cases[] = {{0, 0, 1, 0}, {0.7f, -0.4f, 2.0f, 0.3f}, {-2.5f, 1.55f, 0.3f, -PI}, {10.0f, 0.2f, 8.0f, 1.0f}};
    for (const Case& c : cases) {
        const glm::mat4 p = glm::perspectiveRH_ZO(glm::radians(45.0f), 1.0f, 0.1f, 100.0f);
        // Zoom moves the eye and leaves the field of view alone: the distance is 3 / zoom, so zoom
        // 8 gives 0.375 and zoom 0.3 gives 10. Both stay between the near plane at 0.1 and the far
        // plane at 100.
        const glm::mat4 v = glm::lookAtRH(glm::vec3(0, 0, 3.0f / c.zoom), glm::vec3(0), glm::vec3(0, 1, 0));
        const glm::mat4 e = glm::eulerAngleYXZ(c.yaw, c.pitch, c.roll);
        const glm::mat4 want = p * v * e;
        const std::array<float, 16> got = gui::view_projection(c.yaw, c.pitch, c.zoom, c.roll);
        for (int col = 0; col < 4; ++col) {
            for (int row = 0; row < 4; ++row) {
                // The flat array is column-major like GLM's own storage, so element (column, row)
                // sits at col * 4 + row. A row-major result would fail on the off-diagonal
                // elements.
                EXPECT_NEAR(got[static_cast<std::size_t>(col * 4 + row)], want[col][row], 1e-5f)
                    << "yaw " << c.yaw << " column " << col << " row " << row;
            }
        }
    }
    // The projection's own columns.
    const std::array<float, 16> id = gui::view_projection(0, 0, 1, 0);
    // With no rotation the view only translates, which touches the last column, so these elements
    // come from the projection alone: 1 / tan(22.5°) = 2.4142, 100 / (0.1 - 100) = -1.001001, and
    // the -1 that puts the negated view depth into w.
    EXPECT_NEAR(id[0], 2.4142134f, 1e-6f);
    EXPECT_NEAR(id[10], -1.001001f, 1e-6f);
    EXPECT_NEAR(id[11], -1.0f, 1e-6f);
}

// The target is 3 * rate / lowest frequency, clamped to 192..4096, and one call moves the count 12
// % of the way there. For 20 Hz at 48 kHz the target is 4096, so 1024 becomes 1024 + 3072 * 0.12 =
// 1392.64.
TEST(ViewGeometry, ScopePointCountFollowsThreePeriodsOfTheLowestPartial) {
    using P = audio::dsp::Partial;
    struct Case {
        std::vector<P> partials;
        float rate;
        float want;
    };
    const float start = 1024.0f;
    // The last row shows which partials count: 50 Hz is too quiet at 1e-5 and 0.5 Hz too low in
    // frequency, so 400 Hz is the lowest left and the target is 3 * 48000 / 400 = 360.
    const Case cases[] = {
        {{}, 48000.0f, start},                                       // silence keeps it
        {{{20.0f, 0.5f}}, 48000.0f, start + (4096.0f - start) * 0.12f},  // 7200 clamped to 4096
        {{{2000.0f, 0.5f}}, 44100.0f, start + (192.0f - start) * 0.12f},  // 66.15 raised to 192
        {{{100.0f, 0.5f}}, 4000.0f, start + (240.0f - start) * 0.12f},   // a rate below 8000 counts as 8000
        {{{50.0f, 1e-5f}, {0.5f, 1.0f}, {400.0f, 0.2f}}, 48000.0f, start + (360.0f - start) * 0.12f},
    };
    for (const Case& c : cases) EXPECT_NEAR(gui::next_scope_point_count(start, c.partials, c.rate), c.want, 1e-3f);
    // The fraction is dropped, not rounded. A negative count has to be caught before the cast,
    // since converting a negative float such as -3 to an unsigned integer is undefined in C++.
    EXPECT_EQ(gui::scope_point_count_u32(1023.9f), 1023u);
    EXPECT_EQ(gui::scope_point_count_u32(-3.0f), 0u);
}

TEST(ViewGeometry, ExciterMapsBothWays) {
    // The picture's centre is (300, 250) and its half width 200; the drags further down are
    // measured from there.
    const Rect picture = Rect::from_min_size({100.0f, 50.0f}, {400.0f, 400.0f});
    // Fit: a square turned by 45 degrees shrinks by 1/sqrt(2); a circle never.
    EXPECT_NEAR(gui::plate_fit(1, PI / 4.0f), 1.0f / std::sqrt(2.0f), 1e-6f);
    EXPECT_FLOAT_EQ(gui::plate_fit(0, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(gui::plate_fit(2, 0.0f), 1.0f);
    struct Case {
        std::uint8_t shape;
        float theta;
        ImVec2 uv;
    };
    // Each shape gets a point that lies inside it, so the clamping on the way back leaves it alone
    // and the round trip can be compared with the start.
    const Case cases[] = {{0, 0.0f, {0.3f, -0.2f}}, {1, PI / 4.0f, {0.9f, 0.9f}}, {2, 0.6f, {-0.5f, 0.8f}},
                          {3, 2.0f, {0.1f, 0.7f}},  {4, 5.5f, {-0.6f, -0.3f}}};
    for (const Case& c : cases) {
        const ImVec2 at = gui::exciter_to_screen(c.uv, c.shape, c.theta, picture);
        EXPECT_TRUE(picture.contains(at)) << int(c.shape);
        // The inverse must undo the same rotation and fit as the forward mapping. If just one of
        // the two changed, a handle would jump away from the pointer as soon as it was grabbed.
        const ImVec2 back = gui::exciter_from_screen(at, c.shape, c.theta, picture);
        EXPECT_NEAR(back.x, c.uv.x, 1e-4f) << int(c.shape);
        EXPECT_NEAR(back.y, c.uv.y, 1e-4f) << int(c.shape);
    }
    // A circle's point dragged outside stops at radius 0.98 in its direction.
    const ImVec2 far = gui::exciter_from_screen({900.0f, 250.0f}, 0, 0.0f, picture);
    EXPECT_NEAR(far.x, 0.98f, 1e-5f);
    EXPECT_NEAR(far.y, 0.0f, 1e-5f);
    // A square's corner stays a corner.
    const ImVec2 corner = gui::exciter_from_screen({900.0f, 900.0f}, 1, 0.0f, picture);
    EXPECT_FLOAT_EQ(corner.x, 1.0f);
    EXPECT_FLOAT_EQ(corner.y, 1.0f);
    // With X modulated by +0.3, the right edge stores 0.7.
    EXPECT_FLOAT_EQ(gui::exciter_stored({1.0f, 0.0f}, {0.3f, 0.0f}).x, 0.7f);
    EXPECT_FLOAT_EQ(gui::exciter_stored({-1.0f, 0.0f}, {0.3f, 0.0f}).x, -1.0f);
}

TEST(ViewGeometry, RotationDragCrossesTheSeamTheShortWay) {
    // The angle is in degrees from the centre, with x right and y down, so a growing angle turns
    // clockwise on screen.
    const auto at = [](float deg, float r) {
        return ImVec2{r * std::cos(deg * PI / 180.0f), r * std::sin(deg * PI / 180.0f)};
    };
    // The step is the first point's angle minus the second's, so the newer position goes first.
    // -175 - 175 = -350 is brought to +10 by adding a full turn; without that the plate would spin
    // almost all the way round.
    EXPECT_NEAR(*gui::rotation_drag_step(at(-175.0f, 100.0f), at(175.0f, 100.0f)), 10.0f, 1e-3f);
    EXPECT_NEAR(*gui::rotation_drag_step(at(175.0f, 100.0f), at(-175.0f, 100.0f)), -10.0f, 1e-3f);
    EXPECT_NEAR(*gui::rotation_drag_step(at(30.0f, 50.0f), at(20.0f, 50.0f)), 10.0f, 1e-3f);
    // Close to the centre a tiny movement swings the angle widely, so the step is empty there. The
    // limit holds for either point, and the next case puts the second one at 8 itself.
    EXPECT_FALSE(gui::rotation_drag_step(at(30.0f, 7.0f), at(20.0f, 50.0f))) << "within 8 points of the centre";
    EXPECT_FALSE(gui::rotation_drag_step(at(30.0f, 50.0f), at(20.0f, 8.0f)));
    // The sum is kept within one turn in both directions: 365 becomes 5, and -5 becomes 355.
    EXPECT_FLOAT_EQ(gui::wrap_rotation(355.0f, 10.0f), 5.0f);
    EXPECT_FLOAT_EQ(gui::wrap_rotation(5.0f, -10.0f), 355.0f);
}

TEST(ViewGeometry, CameraWheelAndClamps) {
    gui::Camera cam;
    // The zoom factor is exp(0.01 * points), here exp(1). Being exponential, equal wheel steps up
    // and down cancel out.
    gui::camera_wheel(cam, {0.0f, 100.0f}, 1.0f, true);
    EXPECT_NEAR(cam.zoom, std::exp(1.0f), 1e-5f) << "Ctrl + wheel zooms";
    cam = {};
    // Orbiting takes 0.006 radians per point, so 10 and 20 points give 0.06 and 0.12.
    gui::camera_wheel(cam, {10.0f, 20.0f}, 1.00005f, false);
    EXPECT_FLOAT_EQ(cam.zoom, 1.0f) << "a factor this close to 1 is no pinch";
    EXPECT_NEAR(cam.yaw, 0.06f, 1e-6f) << "the wheel orbits";
    EXPECT_NEAR(cam.pitch, 0.12f, 1e-6f);
    cam = {};
    gui::camera_wheel(cam, {0.0f, 0.0f}, 100.0f, false);
    EXPECT_FLOAT_EQ(cam.zoom, 8.0f);
    // The fields are in the order yaw, pitch, zoom, roll. The pitch limit of 1.55 stays just short
    // of a quarter turn, about 1.571.
    cam = {0.0f, 3.0f, 0.01f, 0.0f};
    gui::camera_clamp(cam);
    EXPECT_FLOAT_EQ(cam.pitch, 1.55f);
    EXPECT_FLOAT_EQ(cam.zoom, 0.3f);
}

TEST(ViewGeometry, RulerModesAxisAndTicks) {
    cymatics::PhysicalParams params;
    // Matches n and m in the order given, so (1,2) and (2,1) are different modes; the square and
    // shape 2 checks rely on that.
    const auto has = [](const std::vector<gui::RulerMode>& modes, std::uint32_t n, std::uint32_t m) {
        return std::ranges::any_of(modes, [&](const gui::RulerMode& x) { return x.n == n && x.m == m; });
    };
    for (std::uint8_t shape = 0; shape < 5; ++shape) {
        params.plate_shape = shape;
        const auto modes = gui::ruler_modes(params, shape);
        // Comes first because all_of and is_sorted hold for an empty list, and the checks below
        // would then pass without testing a mode.
        ASSERT_FALSE(modes.empty()) << int(shape);
        EXPECT_TRUE(std::ranges::is_sorted(modes, {}, &gui::RulerMode::f)) << int(shape);
        EXPECT_TRUE(std::ranges::all_of(modes, [](const gui::RulerMode& m) { return m.f > 15.0f && std::isfinite(m.f); }));
        if (shape == 4) {
            EXPECT_TRUE(std::ranges::all_of(modes, [](const gui::RulerMode& m) { return m.n % 3 == 0; }));
        }
        if (shape == 1) {
            EXPECT_TRUE(has(modes, 1, 2));
            EXPECT_FALSE(has(modes, 2, 1)) << "the square lists one of each pair";
        }
        if (shape == 2) {
            EXPECT_TRUE(has(modes, 1, 2) && has(modes, 2, 1));
        }
    }
    // The axis runs from 0.8 to 24 times the lowest mode, within 15 and 14000 Hz. 1000 Hz would
    // reach 24000 and is cut to 14000; 10 Hz would start at 8 and is raised to 15, while its upper
    // end stays at 24 * 10 = 240.
    const gui::RulerAxis a = gui::ruler_axis(100.0f, 0.0f, 400.0f);
    EXPECT_FLOAT_EQ(a.lo, 80.0f);
    EXPECT_FLOAT_EQ(a.hi, 2400.0f);
    EXPECT_FLOAT_EQ(gui::ruler_axis(1000.0f, 0, 1).hi, 14000.0f);
    EXPECT_FLOAT_EQ(gui::ruler_axis(10.0f, 0, 1).lo, 15.0f);
    EXPECT_FLOAT_EQ(gui::ruler_axis(10.0f, 0, 1).hi, 240.0f);
    EXPECT_FLOAT_EQ(gui::ruler_axis(16.0f, 0, 1).hi, 384.0f);
    EXPECT_FLOAT_EQ(a.x(80.0f), 0.0f);
    EXPECT_FLOAT_EQ(a.x(2400.0f), 400.0f);

    // Two modes 1 point apart: one tick, either can be the nearest.
    const float f1 = 500.0f;
    // Position on the axis is logarithmic, so one point is a 400th of log(2400 / 80). That puts f2
    // at about 504.3 Hz, at x = 216.5 next to 215.5 for f1.
    const float f2 = std::exp(std::log(f1) + (std::log(2400.0f) - std::log(80.0f)) / 400.0f);
    const std::vector<gui::RulerMode> modes = {{f1, 0, 1}, {f2, 1, 1}, {3000.0f, 2, 2}};
    EXPECT_EQ(gui::ruler_ticks(modes, a), (std::vector<std::size_t>{0})) << "thinned, and 3000 Hz is off the axis";
    // The search covers the modes, not the drawn ticks: index 1 is found although thinning left it
    // without a tick. The pointer is 0.2 points from f2 and 1.2 from f1.
    EXPECT_EQ(gui::ruler_nearest(modes, a, a.x(f2) + 0.2f)->first, 1u);
    EXPECT_EQ(gui::ruler_nearest(modes, a, a.x(f1) - 5.0f)->first, 0u);

    // The oscillator index counts from 0 and the text from 1, so index 1 reads OSC 2.
    EXPECT_EQ(gui::ruler_hover_text({612.4f, 2, 3}, 1), "(2,3) \u00B7 612 Hz \u2014 click: tune OSC 2 here \u00B7 Alt release");
    EXPECT_EQ(gui::ruler_idle_text(99.6f), "modes \u00B7 f\u2080 100 Hz \u00B7 click a tick to tune");
    // The strip under the image; plate-only keeps it above the transport band.
    const Rect image = Rect::from_min_size({100.0f, 100.0f}, {300.0f, 300.0f});
    // The strip is inset 10 points on each side of the image, starts 4 below it and is 26 high.
    const Rect strip = *gui::ruler_rect(image, Rect{{80, 80}, {420, 500}}, false);
    EXPECT_FLOAT_EQ(strip.min.x, 110.0f);
    EXPECT_FLOAT_EQ(strip.max.x, 390.0f);
    EXPECT_FLOAT_EQ(strip.min.y, 404.0f);
    EXPECT_FLOAT_EQ(strip.max.y, 430.0f);
    // The panel ends at 440 here, so the strip's bottom is held at 440 - 56 = 384 instead of 430.
    EXPECT_FLOAT_EQ(gui::ruler_rect(image, Rect{{80, 80}, {420, 440}}, true)->max.y, 384.0f);
}

TEST(ViewGeometry, ReadoutTimerAndSizeTexts) {
    // U+2007 is a space as wide as a digit. Padding to three places keeps the readout from
    // shifting as the count changes; four digits are shown in full.
    EXPECT_EQ(gui::readout_voices(0), "Voices \u2007\u20070");
    EXPECT_EQ(gui::readout_voices(42), "Voices \u200742");
    EXPECT_EQ(gui::readout_voices(128), "Voices 128");
    EXPECT_EQ(gui::readout_voices(1536), "Voices 1536");
    EXPECT_EQ(gui::readout_levels(0.5f, 0.126f), "L 0.50  R 0.13");
    float hold = 0.0f;
    hold = gui::level_hold_step(hold, -0.5f);
    EXPECT_FLOAT_EQ(hold, 0.5f) << "jumps up at once, absolute";
    hold = 1.0f;
    // 0.92 to the power of 100 is about 0.00024. The fall is counted in calls, not in seconds.
    for (int i = 0; i < 100; ++i) hold = gui::level_hold_step(hold, 0.0f);
    EXPECT_NEAR(hold, 0.00024f, 0.00002f) << "falls by 8 % a frame";

    // Seconds are cut, not rounded, so 0.9 still reads 0:00, and the minutes carry no leading
    // zero.
    EXPECT_EQ(gui::record_timer_text(0.9), "0:00");
    EXPECT_EQ(gui::record_timer_text(65.2), "1:05");
    EXPECT_EQ(gui::record_timer_text(600.0), "10:00");

    EXPECT_EQ(gui::view_size_text(24.0f, false), "24 cm");
    EXPECT_EQ(gui::view_size_text(24.0f, true), "9.4 in");
    EXPECT_FLOAT_EQ(gui::size_limit(0.0f), 6.0f);
    EXPECT_FLOAT_EQ(gui::size_limit(50.0f), 50.0f);
    // The position is (size - 5) / (limit - 5), clamped: 22.5 / 45 = 0.5 for 27.5 cm. With a limit
    // of 5.8 the span of 0.8 is raised to 1, which gives 0.5 / 1.
    EXPECT_FLOAT_EQ(gui::size_drop_position(80.0f, 50.0f), 1.0f) << "shown at the limit";
    EXPECT_FLOAT_EQ(gui::size_drop_position(27.5f, 50.0f), 0.5f);
    EXPECT_FLOAT_EQ(gui::size_drop_position(5.5f, 5.8f), 0.5f) << "a span below 1 cm counts as 1";
}

// Copies the labels into strings so that whole lists compare by content and order, and a failure
// prints both lists.
std::vector<std::string> labels(const std::vector<gui::ViewRow>& rows) {
    std::vector<std::string> out;
    for (const gui::ViewRow& r : rows) out.emplace_back(r.label);
    return out;
}

TEST(ViewGeometry, DrawerRowsPerWorldSubstanceAndShape) {
    using V = std::vector<std::string>;
    // The arguments are the scope world, liquid, and the plate shape. The scope world has no
    // plate, so its material drawer is empty whatever the other two say.
    EXPECT_TRUE(gui::materia_rows(true, true, 0).empty());
    EXPECT_EQ(labels(gui::materia_rows(false, false, 0)),
              (V{"Membrane", "Rig", "Density", "Thickness", "Tension", "Elasticity", "Size", "Rotation", "Exciter",
                 "Exciter X", "Exciter Y"}));
    EXPECT_EQ(labels(gui::materia_rows(false, false, 1))[1], "Rig");
    // Shapes 0 and 1 have the Rig row. For the others it drops out and Density moves up to second
    // place.
    for (const std::uint32_t shape : {2u, 3u, 4u}) {
        EXPECT_EQ(labels(gui::materia_rows(false, false, shape))[1], "Density") << shape;
    }
    EXPECT_EQ(labels(gui::materia_rows(false, true, 2)),
              (V{"Engine", "Vessel", "Density", "Viscosity", "Surface", "Refraction", "Depth", "Size", "Rotation",
                 "Exciter", "Exciter X", "Exciter Y"}));
    // Destinations: the density rows are none.
    for (const gui::ViewRow& r : gui::materia_rows(false, true, 0)) {
        if (std::string(r.label) == "Density") {
            EXPECT_FALSE(r.destination);
        }
        if (std::string(r.label) == "Size") {
            EXPECT_EQ(r.destination, cymatics::DEST_PLATE_SIZE);
        }
        if (std::string(r.label) == "Exciter") {
            EXPECT_EQ(r.destination, cymatics::DEST_EXCITER_FOCUS);
        }
    }
    EXPECT_EQ(gui::materia_title(true, true), std::string("MATERIA"));
    EXPECT_EQ(gui::materia_title(false, true), std::string("MATERIA \u00B7 LIQVIDO"));
    EXPECT_EQ(gui::materia_title(false, false), std::string("MATERIA \u00B7 MEMBRANA"));

    EXPECT_EQ(labels(gui::lumen_rows(true, true)), (V{"Color", "Thickness", "Glow", "Trail"}));
    EXPECT_EQ(labels(gui::lumen_rows(false, false)), (V{"Sand", "Plate", "Light X", "Light Y", "Exposure", "Overlay"}));
    EXPECT_EQ(labels(gui::lumen_rows(false, true)),
              (V{"Style", "Tint", "Caustics", "Light", "Specular", "Light X", "Light Y", "Exposure", "Overlay"}));
    struct Drop {
        std::uint16_t dest;
        float value, position;
    };
    const Drop drops[] = {{cymatics::DEST_EXPOSURE, 0.5f, 0.0f},   {cymatics::DEST_EXPOSURE, 1.6f, 1.0f},
                          {cymatics::DEST_EXPOSURE, 2.5f, 1.0f},   {cymatics::DEST_THICKNESS, 0.3f, 0.0f},
                          {cymatics::DEST_TRAIL, 0.475f, 0.5f},    {cymatics::DEST_SPECULAR, 1.5f, 0.5f},
                          {cymatics::DEST_LIGHT_X, -1.0f, 0.0f},   {cymatics::DEST_GLOW, 0.25f, 0.25f}};
    // The position is the value's place in the row's own range, clamped to 0..1. Exposure runs
    // from 0.5 to 1.6, so 2.5 lands on 1; specular 1.5 lands halfway.
    for (const Drop& d : drops) EXPECT_NEAR(gui::lumen_drop_position(d.dest, d.value), d.position, 1e-6f) << d.dest;
}

}  // namespace
