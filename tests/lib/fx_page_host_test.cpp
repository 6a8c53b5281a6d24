// The built plug-in in the test host with its editor open on a private
// Xvfb, driven with real pointer input (XTest): LFO 1's drag handle carried
// from the Mod page, rested on the "Fx" tab until the page switches, and
// released on the FILTER drawer's CUTOFF row makes a route to destination
// 48 that the saved state carries.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::PluginInstance;

// Places in the 1180 x 760 window: the right panel's tabs, LFO 1's drag
// handle at the foot of its panel on the Mod page (LFO 1 is the first
// source) and the FILTER drawer's CUTOFF slider on the Fx page (FILTER is
// open by default).
constexpr int TOUR_EXIT_X = 245, TOUR_EXIT_Y = 177;
constexpr int MOD_TAB_X = 995, FX_TAB_X = 1025, TABS_Y = 94;
constexpr int HANDLE_X = 1000, HANDLE_Y = 535;
constexpr int CUTOFF_X = 990, CUTOFF_Y = 294;

class FxPageThroughHost : public test_support::XTestEditorFixture {
protected:

};

TEST_F(FxPageThroughHost, LfoHandleRestedOnTheFxTabAndDroppedOnCutoffMakesRoute48) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open();
    click(TOUR_EXIT_X, TOUR_EXIT_Y);
    click(MOD_TAB_X, TABS_Y);
    run(5);

    // Press on LFO 1's handle and carry it onto the "Fx" tab.
    move(HANDLE_X, HANDLE_Y);
    button(true);
    for (int i = 1; i <= 6; ++i) move(HANDLE_X + (FX_TAB_X - HANDLE_X) * i / 6, HANDLE_Y + (TABS_Y - HANDLE_Y) * i / 6);
    // Rest there past the quarter second that switches the page: the
    // editor times it on its own passes, which a loaded machine spaces out,
    // so the rest lasts a number of host ticks as well as a time.
    const auto rest_until = std::chrono::steady_clock::now() + 600ms;
    for (int tick = 0; tick < 40 || std::chrono::steady_clock::now() < rest_until; ++tick) {
        run(1);
        std::this_thread::sleep_for(15ms);
    }
    keep("fx_page_host_rested.png");
    for (int i = 1; i <= 6; ++i) move(FX_TAB_X + (CUTOFF_X - FX_TAB_X) * i / 6, TABS_Y + (CUTOFF_Y - TABS_Y) * i / 6);
    run(3);
    button(false);
    // The drop lands on a pass of its own; a loaded machine spaces them out.
    const auto routes_made = [&] {
        const auto saved = instance_->save_state();
        EXPECT_TRUE(saved);
        if (!saved) return nlohmann::json::array();
        const nlohmann::json body = test_support::blob_body(*saved);
        const nlohmann::json state = nlohmann::json::parse(body["fields"]["plugin-state"].get<std::string>());
        nlohmann::json made = nlohmann::json::array();
        for (const auto& r : state["mod_matrix"]) {
            if (r["source"].get<int>() != 0) made.push_back(r);
        }
        return made;
    };
    until([&] { return !routes_made().empty(); });
    run(10);
    const nlohmann::json made = routes_made();
    const auto routes = static_cast<int>(made.size());
    for (const auto& r : made) EXPECT_EQ(r, test_support::route(1, 48, 0.5)) << "LFO 1 to Filter · Cutoff, depth 0.5";
    if (routes != 1) keep("fx_page_host_no_route.png");
    EXPECT_EQ(routes, 1) << "the handle sits at (" << HANDLE_X << ", " << HANDLE_Y << ") on the Mod page";
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
