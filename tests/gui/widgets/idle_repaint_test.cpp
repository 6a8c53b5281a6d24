// An idle page of widgets asks for no frames once its animations have
// settled; a toast keeps asking within 0.3 s and a lit power button always.
#include <gtest/gtest.h>

#include <imgui.h>

#include "gui/shell/overlays.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/drawer_slider.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/meter.h"
#include "gui_theme/dial.h"
#include "widget_harness.h"

namespace {

struct Page {
    widget_test::Harness h;
    framework::Param param = widget_test::float_param("Tone", 0.0f, 1.0f, 0.5f);
    widget_test::RecordingSetter setter;
    float knob = 0.3f;
    bool lever_right = false;
    bool power = false;
    gui::Toast toast;
    std::optional<std::string> request;

    gui::FullOutput frame() {
        return h.pass([&](gui::Context& c) {
            const auto& pal = gui_theme::palette();
            gui::knob_widget_dr(c, "Idle", knob, 0.0f, 1.0f, 0.5f, 16.0f, pal.bronze, true, false, std::nullopt);
            gui::lever_switch(c, "engine_mode", {"KEYS", 0, pal.gold}, {"FIXED", 1, pal.orange}, lever_right, false);
            gui::power_button(c, "osc_power", power);
            gui::drawer_param_slider_r(c, param, setter);
            gui::vmeter(c, "L", 0.5f, false, 80.0f);
            gui::Painter p = gui::Painter::current(c);
            gui_theme::golden_dial(p, 0, 500.0f, 300.0f, 80.0f, 0.5f, 0.75f, 0.0f, 1.0f, 1.0f);
            gui_theme::instrument_bezel(p, {{400.0f, 400.0f}, {500.0f, 500.0f}}, 0.5f);
            gui::toast_step(c, toast, request, false);
        });
    }
    // Runs until a pass asks for nothing, at most `limit` passes.
    int passes_until_idle(int limit) {
        for (int i = 1; i <= limit; ++i)
            if (!frame().repaint_after_s) return i;
        return -1;
    }
};

TEST(IdleRepaint, SettledWidgetsAskForNoFrames) {
    Page page;
    EXPECT_GT(page.passes_until_idle(30), 0) << "fonts baked, nothing moves";
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(page.frame().repaint_after_s.has_value()) << i;

    // The lever's thumb moves for 0.16 s, then the page is idle again.
    page.lever_right = true;
    const int lever_passes = page.passes_until_idle(60);
    EXPECT_GE(lever_passes, 9);
    EXPECT_LE(lever_passes, 12);

    // A toast asks for a frame within 0.3 s until it has gone.
    page.request = "Saved";
    const gui::FullOutput with_toast = page.frame();
    ASSERT_TRUE(with_toast.repaint_after_s.has_value());
    EXPECT_LE(*with_toast.repaint_after_s, 0.3);
    for (int i = 0; i < 22; ++i) {
        page.h.time_s += 0.3;
        page.frame();
    }
    EXPECT_FALSE(page.toast.has_value());
    page.h.time_s += 0.5;
    EXPECT_FALSE(page.frame().repaint_after_s.has_value());

    // A lit power button glows on every frame: its own timer.
    page.power = true;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(page.frame().repaint_after_s, std::optional<double>(0.0)) << i;
}

}  // namespace
