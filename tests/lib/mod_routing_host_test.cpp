// The built plug-in in the test host with its editor open on a private
// Xvfb, routed with real pointer input (XTest): the VEL chip of the Mod
// page dropped on OSC 1's GAIN knob makes route 0; LFO 1's handle dropped
// on the MASTER bay's VOL makes a held note swing at the LFO's rate, an
// Alt-drag on VOL changes that route's depth without a "volume" gesture,
// and the saved state carries the routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "lib/editor_host_fixture.h"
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
// LFO 1's drag handle on the Mod page, and the MASTER bay's VOL knob.
constexpr int LFO1_HANDLE_X = 1008, LFO1_HANDLE_Y = 535;
constexpr int VOL_X = 112, VOL_Y = 626;

class ModRoutingThroughHost : public test_support::XTestEditorFixture {
protected:
    void drag(int x0, int y0, int x1, int y1, int steps) {
        move(x0, y0);
        button(true);
        for (int i = 1; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            move(x0 + static_cast<int>((x1 - x0) * t), y0 + static_cast<int>((y1 - y0) * t));
        }
        run(3);
        button(false);
        run(8);
    }
    nlohmann::json saved_routes() {
        const nlohmann::json body = test_support::blob_body(*instance_->save_state());
        return nlohmann::json::parse(body["fields"]["plugin-state"].get<std::string>()).at("mod_matrix");
    }

};


// The level of 50 ms windows in dB.
std::vector<double> window_levels_db(const std::vector<float>& x) {
    const std::size_t w = static_cast<std::size_t>(test_support::HOST_RATE * 0.05);
    std::vector<double> out;
    for (std::size_t start = 0; start + w <= x.size(); start += w) {
        double s = 0.0;
        for (std::size_t i = start; i < start + w; ++i) s += static_cast<double>(x[i]) * x[i];
        out.push_back(10.0 * std::log10(s / static_cast<double>(w) + 1e-20));
    }
    return out;
}

// The period of the levels in windows (10..40): the first lag whose
// autocorrelation peaks near the strongest (a multiple of the period
// scores as well).
std::size_t repeat_lag(const std::vector<double>& db) {
    double mean = 0.0;
    for (const double v : db) mean += v;
    mean /= static_cast<double>(db.size());
    std::vector<double> score(41, 0.0);
    for (std::size_t lag = 9; lag <= 40 && lag < db.size(); ++lag) {
        for (std::size_t i = 0; i + lag < db.size(); ++i) score[lag] += (db[i] - mean) * (db[i + lag] - mean);
        score[lag] /= static_cast<double>(db.size() - lag);
    }
    const double best = *std::max_element(score.begin() + 10, score.end());
    for (std::size_t lag = 10; lag < 40; ++lag) {
        if (score[lag] >= 0.8 * best && score[lag] >= score[lag - 1] && score[lag] >= score[lag + 1]) return lag;
    }
    return 40;
}

double spread(const std::vector<double>& db) {
    const auto [lo, hi] = std::minmax_element(db.begin(), db.end());
    return *hi - *lo;
}

// One editor for both drops: opening it is the slow part.
TEST_F(ModRoutingThroughHost, DropsMakeRoutesAndLfoOneSwingsAHeldNoteThroughVol) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    open();
    click(TOUR_EXIT_X, TOUR_EXIT_Y);
    click(COLLAPSE_ALL_X, COLLAPSE_ALL_Y);
    click(MIX_X, MIX_Y);
    click(MOD_TAB_X, MOD_TAB_Y);
    run(5);
    ASSERT_EQ(saved_routes()[0]["source"], 0);

    // The VEL chip onto OSC 1's GAIN: route 0, nothing else.
    drag(VEL_X, VEL_Y, GAIN_X, GAIN_Y, 12);
    nlohmann::json routes = saved_routes();
    EXPECT_EQ(routes[0]["source"], 8) << routes[0].dump();
    EXPECT_EQ(routes[0]["dest"], 0) << routes[0].dump();
    EXPECT_EQ(routes[0]["depth"], 0.5) << routes[0].dump();
    EXPECT_EQ(routes[0]["enabled"], true);
    EXPECT_EQ(routes[0]["pol"], 0);
    for (std::size_t i = 1; i < routes.size(); ++i) EXPECT_EQ(routes[i]["source"], 0) << "slot " << i;

    test_support::EventList on;
    on.note_on(0, 60, 0.9);
    listen(40, &on);
    heard_.clear();
    listen(190);  // about 2 s
    const auto flat = window_levels_db(heard_);
    EXPECT_LT(spread(flat), 1.0) << "a held note is steady before the route";

    // LFO 1's handle onto VOL: route 1, and the note swings at 1 Hz.
    drag(LFO1_HANDLE_X, LFO1_HANDLE_Y, VOL_X, VOL_Y, 14);
    routes = saved_routes();
    ASSERT_EQ(routes[1]["source"], 1) << routes[1].dump();
    EXPECT_EQ(routes[1]["dest"], 50);
    EXPECT_EQ(routes[1]["depth"], 0.5);

    listen(20);
    heard_.clear();
    listen(285);  // about 3 s at 1 Hz
    const auto swung = window_levels_db(heard_);
    EXPECT_GT(spread(swung), 6.0);
    const double period_s = static_cast<double>(repeat_lag(swung)) * 0.05;
    EXPECT_NEAR(period_s, 1.0, 0.15);

    // Alt-drag on VOL: the route's depth moves, "volume" sees no gesture.
    instance_->clear_output_events();
    key(XK_Alt_L, true);
    drag(VOL_X, VOL_Y, VOL_X, VOL_Y - 30, 10);
    key(XK_Alt_L, false);
    run(5);
    const clap_id volume = test_support::host_id("volume");
    for (const auto& e : instance_->output_events()) EXPECT_NE(e.param_id, volume) << "type " << e.type;
    routes = saved_routes();
    EXPECT_NEAR(routes[1]["depth"].get<double>(), 0.5 + 0.24, 0.02);
    EXPECT_EQ(routes[0]["depth"], 0.5);
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
