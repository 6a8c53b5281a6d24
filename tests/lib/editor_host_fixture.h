// The built .clap with its editor in a host window on Xvfb: an instance
// made by the tests' host, and the host's loop, whose timer ticks the
// editor with an audio block between ticks; and the editor opened in a
// 1180 x 760 parent window, driven with real pointer and key input (XTest).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_fixture.h"

namespace test_support {

class EditorHostFixture : public X11Fixture {
protected:
    std::unique_ptr<PluginInstance> make() {
        auto instance = PluginInstance::create(factory(), host_, PLUGIN_ID);
        EXPECT_TRUE(instance != nullptr && instance->init());
        return instance;
    }
    // `instance`'s editor shown in a new 1180 x 760 parent window.
    void show_editor(PluginInstance& instance, const clap_plugin_gui_t*& gui, Window& parent) {
        gui = instance.gui();
        ASSERT_NE(gui, nullptr);
        parent = make_parent(0, 0, 1180, 760);
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE(gui->create(instance.clap(), CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(gui->set_parent(instance.clap(), &window));
        ASSERT_TRUE(gui->show(instance.clap()));
    }
    // `rounds` host ticks about 16 ms apart; `first` goes with the first block.
    void run(PluginInstance& instance, int rounds, const EventList& first = {}) {
        const EventList none;
        for (int i = 0; i < rounds; ++i) {
            instance.fire_timers(host_);
            instance.process(HOST_BLOCK, i == 0 ? first : none);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }

    TestHost host_;
};

class XTestEditorFixture : public EditorHostFixture {
protected:
    // The instance, with `blob` loaded when there is one, processing, its
    // editor shown in the parent window and settled.
    void open(const std::string& blob = {}) {
        instance_ = make();
        ASSERT_TRUE(instance_ != nullptr);
        if (!blob.empty()) {
            ASSERT_TRUE(instance_->load_state(blob));
        }
        ASSERT_TRUE(instance_->activate(HOST_RATE, 1, 4096));
        ASSERT_TRUE(instance_->start_processing());
        ASSERT_NO_FATAL_FAILURE(show_editor(*instance_, gui_, parent_));
        run(30);
    }
    void TearDown() override {
        if (gui_ != nullptr) gui_->destroy(instance_->clap());
        instance_.reset();
        EditorHostFixture::TearDown();
    }

    using EditorHostFixture::run;
    // `rounds` editor timer ticks, each with one block processed; the
    // first channel's output is kept.
    void run(int rounds, const EventList* first = nullptr) {
        for (int i = 0; i < rounds; ++i) {
            instance_->fire_timers(host_);
            block(i == 0 ? first : nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Audio only: `blocks` blocks without editor passes.
    void listen(int blocks, const EventList* first = nullptr) {
        for (int i = 0; i < blocks; ++i) block(i == 0 ? first : nullptr);
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        run(1);
    }
    void button(bool down, unsigned which = 1) {
        XTestFakeButtonEvent(display_, which, down ? True : False, CurrentTime);
        XSync(display_, False);
        run(2);
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
        run(1);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
        XSync(display_, False);
        run(1);
    }
    // A press and a release.
    void type(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }

    std::unique_ptr<PluginInstance> instance_;
    const clap_plugin_gui_t* gui_ = nullptr;
    Window parent_ = 0;
    std::vector<float> heard_;
    // The host's transport for every block; none by default.
    std::optional<TransportInfo> transport_;

private:
    void block(const EventList* events) {
        const EventList none;
        instance_->process(HOST_BLOCK, events != nullptr ? *events : none, transport_);
        const auto& out = instance_->output(0);
        heard_.insert(heard_.end(), out.begin(), out.begin() + HOST_BLOCK);
    }
};

}  // namespace test_support
