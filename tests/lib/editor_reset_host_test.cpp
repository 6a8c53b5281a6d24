// The built plug-in in the test host with its editor open on a private
// Xvfb: a real click (XTest) on the top bar's Reset brings a changed project
// back to a fresh instance's state, and the host sees one gesture with its
// value for every parameter that changed.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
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
using test_support::host_id;
using test_support::PluginInstance;
using Out = PluginInstance::OutputEvent;

// Reset's centre at the 1180 x 760 window: the top bar's buttons stand
// right-aligned from x = 1148 (tempo, options, then Reset).
constexpr int RESET_X = 993;
constexpr int RESET_Y = 20;

class EditorReset : public test_support::EditorHostFixture {
protected:
    void click(PluginInstance& instance, int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        run(instance, 10);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        run(instance, 10);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        run(instance, 10);
    }

};

TEST_F(EditorReset, ARealClickOnResetRestoresAFreshInstancesState) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    const std::string fresh = *make()->save_state();
    nlohmann::json body = test_support::blob_body(test_support::blob_with_engine_state(fresh, [](nlohmann::json& s) {
        s["quick"][1]["enabled"] = true;
        s["quick"][0]["gain"] = 0.25;
        s["base_freq"] = 440.0;
        s["mod_matrix"][0] = test_support::route(3, 5, 0.5);
    }));
    body["params"]["osc-on_2"] = {{"bool", true}};
    body["params"]["osc-gain_1"] = {{"f32", 0.25}};
    body["params"]["reverb-mix"] = {{"f32", 0.75}};
    body["params"]["delay-feedback"] = {{"f32", 0.8}};
    const std::string project = test_support::blob_of(body);

    auto instance = make();
    ASSERT_TRUE(instance->load_state(project));
    ASSERT_NE(*instance->save_state(), fresh);
    ASSERT_TRUE(instance->activate(test_support::HOST_RATE, 1, 4096));
    ASSERT_TRUE(instance->start_processing());
    const clap_plugin_gui_t* gui = nullptr;
    Window parent = 0;
    ASSERT_NO_FATAL_FAILURE(show_editor(*instance, gui, parent));
    run(*instance, 30);

    instance->clear_output_events();
    click(*instance, RESET_X, RESET_Y);
    run(*instance, 20);
    gui->destroy(instance->clap());

    // Every changed parameter in one complete gesture, ending at its default.
    std::map<clap_id, std::vector<Out>> per_param;
    for (const Out& e : instance->output_events()) per_param[e.param_id].push_back(e);
    // Nothing for the parameters already at their defaults.
    EXPECT_EQ(per_param.size(), 4u);
    auto defaults = make();
    for (const char* id : {"osc-on_2", "osc-gain_1", "reverb-mix", "delay-feedback"}) {
        const clap_id pid = host_id(id);
        ASSERT_TRUE(per_param.contains(pid)) << id << " got no events";
        const std::vector<Out>& ev = per_param[pid];
        ASSERT_EQ(ev.size(), 3u) << id;
        EXPECT_EQ(ev[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN) << id;
        EXPECT_EQ(ev[1].type, CLAP_EVENT_PARAM_VALUE) << id;
        EXPECT_DOUBLE_EQ(ev[1].value, *defaults->param_value(pid)) << id;
        EXPECT_EQ(ev[2].type, CLAP_EVENT_PARAM_GESTURE_END) << id;
    }
    EXPECT_EQ(*instance->save_state(), fresh) << "the saved state is a fresh instance's";
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
