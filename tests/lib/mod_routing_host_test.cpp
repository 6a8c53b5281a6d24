// The built plug-in in the test host with its editor open on a private
// Xvfb, routed with real pointer input (XTest): the VEL chip of the Mod
// page dropped on OSC 1's GAIN knob makes route 0, and the saved state
// carries it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::PluginInstance;

// Places in the 1180 x 760 window (the oscillator panel's as in the panels'
// host test): the tour's exit, the drawers' collapse-all, the MIX drawer's
// header and its GAIN knob; the right panel's "Mod" tab and the page's VEL
// chip.
constexpr int TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
constexpr int COLLAPSE_ALL_X = 245, COLLAPSE_ALL_Y = 146;
constexpr int MIX_X = 147, MIX_Y = 288;
constexpr int GAIN_X = 62, GAIN_Y = 363;
constexpr int MOD_TAB_X = 995, MOD_TAB_Y = 94;
constexpr int VEL_X = 898, VEL_Y = 186;

class ModRoutingThroughHost : public test_support::X11Fixture {
protected:
    void run(int rounds) {
        const test_support::EventList none;
        for (int i = 0; i < rounds; ++i) {
            instance_->fire_timers(host_);
            instance_->process(test_support::HOST_BLOCK, none);
            std::this_thread::sleep_for(1ms);
        }
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        run(1);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XSync(display_, False);
        run(2);
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
        run(1);
    }
    void open() {
        instance_ = PluginInstance::create(test_support::factory(), host_, test_support::PLUGIN_ID);
        ASSERT_TRUE(instance_ != nullptr && instance_->init());
        ASSERT_TRUE(instance_->activate(test_support::HOST_RATE, 1, 4096));
        ASSERT_TRUE(instance_->start_processing());
        gui_ = instance_->gui();
        ASSERT_NE(gui_, nullptr);
        parent_ = make_parent(0, 0, 1180, 760);
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent_;
        ASSERT_TRUE(gui_->create(instance_->clap(), CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(gui_->set_parent(instance_->clap(), &window));
        ASSERT_TRUE(gui_->show(instance_->clap()));
        run(30);
    }
    void TearDown() override {
        if (gui_ != nullptr) gui_->destroy(instance_->clap());
        instance_.reset();
        X11Fixture::TearDown();
    }

    test_support::TestHost host_;
    std::unique_ptr<PluginInstance> instance_;
    const clap_plugin_gui_t* gui_ = nullptr;
    Window parent_ = 0;
};

TEST_F(ModRoutingThroughHost, VelChipDroppedOnOscOneGainMakesRouteZero) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open();
    click(TOUR_EXIT_X, TOUR_EXIT_Y);
    click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    click(MIX_X, MIX_Y);
    click(MOD_TAB_X, MOD_TAB_Y);
    run(5);
    const std::string before = *instance_->save_state();

    move(VEL_X, VEL_Y);
    button(true);
    for (int i = 1; i <= 12; ++i) {
        const double t = i / 12.0;
        move(VEL_X + static_cast<int>((GAIN_X - VEL_X) * t), VEL_Y + static_cast<int>((GAIN_Y - VEL_Y) * t));
    }
    run(3);
    button(false);
    run(8);

    const std::string after = *instance_->save_state();
    const nlohmann::json a = test_support::blob_body(before);
    const nlohmann::json b = test_support::blob_body(after);
    const auto routes = [](const nlohmann::json& body) {
        const nlohmann::json state = nlohmann::json::parse(body["fields"]["plugin-state"].get<std::string>());
        return state.at("mod_matrix");
    };
    const nlohmann::json made = routes(b);
    ASSERT_TRUE(made.is_array() && !made.empty()) << made.dump();
    EXPECT_NE(routes(a), made);
    EXPECT_EQ(made[0]["source"], 8) << made[0].dump();
    EXPECT_EQ(made[0]["dest"], 0) << made[0].dump();
    EXPECT_EQ(made[0]["depth"], 0.5) << made[0].dump();
    EXPECT_EQ(made[0]["enabled"], true);
    EXPECT_EQ(made[0]["pol"], 0);
    for (std::size_t i = 1; i < made.size(); ++i) EXPECT_EQ(made[i]["source"], 0) << "slot " << i;
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
