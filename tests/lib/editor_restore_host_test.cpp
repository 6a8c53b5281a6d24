// The built plug-in in the test host with its editor open on a private
// Xvfb: a state the host restores while the editor is open is what the
// plug-in saves afterwards, byte for byte what an instance whose editor
// never opened saves after the same load; and an edit made in the editor
// afterwards (an undo by its shortcut) reaches the host as gesture and value
// events and is the only difference in the next save.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "lib/editor_host_fixture.h"
#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::host_id;
using test_support::PluginInstance;
using Out = PluginInstance::OutputEvent;

class EditorRestore : public test_support::EditorHostFixture {
protected:
    // The editor's own window inside the host's.
    Window view_of(Window parent) {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window view = 0;
        if (XQueryTree(display_, parent, &root, &up, &children, &count) != 0 && count > 0) view = children[0];
        if (children != nullptr) XFree(children);
        return view;
    }
    void press(Window w, KeySym sym, unsigned state) {
        for (const bool pressed : {true, false}) {
            XEvent e{};
            e.xkey.type = pressed ? KeyPress : KeyRelease;
            e.xkey.display = display_;
            e.xkey.window = w;
            e.xkey.root = XDefaultRootWindow(display_);
            e.xkey.same_screen = True;
            e.xkey.state = state;
            e.xkey.keycode = XKeysymToKeycode(display_, sym);
            XSendEvent(display_, w, True, pressed ? KeyPressMask : KeyReleaseMask, &e);
        }
        XFlush(display_);
    }

};

TEST_F(EditorRestore, RestoredStateIsSavedAsLoadedAndAnEditorEditIsTheOnlyChange) {
    // The project to restore: engine content the host values do not show,
    // an oscillator value that both carry, and one effect value.
    const std::string fresh = *make()->save_state();
    nlohmann::json body = test_support::blob_body(test_support::blob_with_engine_state(fresh, [](nlohmann::json& s) {
        s["quick"][1]["enabled"] = true;
        s["quick"][1]["wavetable_idx"] = 2;
        s["quick"][0]["gain"] = 0.25;
        s["base_freq"] = 440.0;
        s["mod_matrix"][0] = test_support::route(3, 5, 0.5);
    }));
    body["params"]["osc-on_2"] = {{"bool", true}};
    body["params"]["osc-gain_1"] = {{"f32", 0.25}};
    body["params"]["reverb-mix"] = {{"f32", 0.75}};
    const std::string project = test_support::blob_of(body);

    // An instance whose editor never opens.
    auto plain = make();
    ASSERT_TRUE(plain->load_state(project));
    const std::string expected = *plain->save_state();
    ASSERT_NE(expected, fresh);

    auto instance = make();
    ASSERT_TRUE(instance->activate(test_support::HOST_RATE, 1, 4096));
    ASSERT_TRUE(instance->start_processing());
    const clap_plugin_gui_t* gui = nullptr;
    Window parent = 0;
    ASSERT_NO_FATAL_FAILURE(show_editor(*instance, gui, parent));
    run(*instance, 20);

    instance->clear_output_events();
    ASSERT_TRUE(instance->load_state(project));
    run(*instance, 20);
    EXPECT_EQ(*instance->save_state(), expected) << "the open editor kept the restored project";
    EXPECT_TRUE(instance->output_events().empty()) << "the editor wrote nothing over it";

    // The host automates the effect value; the editor records the step.
    const clap_id mix = host_id("reverb-mix");
    const double restored_mix = *instance->param_value(mix);
    test_support::EventList automation;
    automation.param(0, mix, 0.125);
    run(*instance, 20, automation);
    plain->flush(automation);
    const std::string automated = *instance->save_state();
    EXPECT_EQ(automated, *plain->save_state());
    EXPECT_NE(automated, expected);

    // Undo by its shortcut in the editor.
    const Window view = view_of(parent);
    ASSERT_NE(view, 0u);
    const int flushes = host_.flush_requests();
    press(view, XK_z, ControlMask);
    run(*instance, 20);
    gui->destroy(instance->clap());

    const std::vector<Out> events = instance->output_events();
    const std::vector<Out> mix_events{{CLAP_EVENT_PARAM_GESTURE_BEGIN, mix, 0.0},
                                      {CLAP_EVENT_PARAM_VALUE, mix, restored_mix},
                                      {CLAP_EVENT_PARAM_GESTURE_END, mix, 0.0}};
    EXPECT_EQ(events, mix_events) << "one gesture, for the one value that changed";
    EXPECT_GT(host_.flush_requests(), flushes);
    EXPECT_EQ(*instance->save_state(), expected) << "the undo is the only change since the automation";
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

TEST_F(EditorRestore, OpenWindowTakesTheRestoredSize) {
    auto instance = make();
    nlohmann::json body = test_support::blob_body(*instance->save_state());
    body["fields"]["editor-state"] = R"({"size":[900,600]})";
    const std::string project = test_support::blob_of(body);
    const clap_plugin_gui_t* gui = nullptr;
    Window parent = 0;
    ASSERT_NO_FATAL_FAILURE(show_editor(*instance, gui, parent));
    for (int i = 0; i < 5; ++i) instance->fire_timers(host_);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    ASSERT_TRUE(gui->get_size(instance->clap(), &w, &h));
    EXPECT_EQ(std::pair(w, h), std::pair(1180u, 760u));
    ASSERT_TRUE(instance->load_state(project));
    for (int i = 0; i < 5; ++i) {
        instance->fire_timers(host_);
        std::this_thread::sleep_for(16ms);
    }
    ASSERT_TRUE(gui->get_size(instance->clap(), &w, &h));
    EXPECT_EQ(std::pair(w, h), std::pair(900u, 600u));
    gui->destroy(instance->clap());
    XSync(display_, False);
    EXPECT_EQ(test_support::X_ERRORS.load(), 0);
}

}  // namespace
