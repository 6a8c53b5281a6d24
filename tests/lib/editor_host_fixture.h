// The built .clap with its editor in a host window on Xvfb: an instance
// made by the tests' host, and the host's loop, whose timer ticks the
// editor with an audio block between ticks; and the editor opened in a
// 1180 x 760 parent window, driven with real pointer and key input (XTest).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/plugin_host_fixture.h"
#include "support/descendants.h"
#include "support/clap_host.h"
#include "support/fake_key.h"
#include "support/x11_capture.h"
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
        if (!descendants_) descendants_.emplace();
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
    // The editor reaps its openers (children of this process) for a moment
    // only; a loaded machine may need longer before a case's folder can go.
    void TearDown() override {
        if (gui_ != nullptr) gui_->destroy(instance_->clap());
        instance_.reset();
        if (descendants_) {
            EXPECT_EQ(descendants_->settle(std::chrono::seconds(60)), "") << "still running after the case";
        }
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
    // Passes until `done` holds, at most about 20 s; whether it does.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            run(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The engine's part of the saved state.
    nlohmann::json engine_state() {
        return nlohmann::json::parse(blob_body(*instance_->save_state())["fields"]["plugin-state"].get<std::string>());
    }
    // Keeps the window's picture among the test artefacts as `name`.
    void keep(const char* name) {
        auto capture = capture_window(display_, parent_);
        ASSERT_TRUE(capture) << capture.error();
        const std::filesystem::path folder = TSL2_ARTEFACT_DIR;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(write_png(*capture, (folder / name).string()));
    }
    // Audio only: `blocks` blocks without editor passes.
    void listen(int blocks, const EventList* first = nullptr) {
        for (int i = 0; i < blocks; ++i) block(i == 0 ? first : nullptr);
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        until_taken([&] {
            const Pointer p = pointer();
            return p.x == x && p.y == y;
        });
        run(1);
    }
    void button(bool down, unsigned which = 1) {
        XTestFakeButtonEvent(display_, which, down ? True : False, CurrentTime);
        until_taken([&] { return button_down(which) == down; });
        run(2);
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
        run(1);
    }
    void key(KeySym sym, bool down) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        fake_key(display_, code, down);
        until_taken([&] { return key_down(code) == down; });
        run(1);
    }
    // A press and a release.
    void type(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }

    // A loaded server takes fake input a while after the request: it is on
    // its way to the editor once the server reads it back (the pointer
    // where it was sent, a button or key as it was set).
    template <typename Taken>
    void until_taken(Taken taken) {
        XSync(display_, False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!taken()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the X server did not take the fake input within 30 s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    struct Pointer {
        int x = 0;
        int y = 0;
        unsigned mask = 0;
    };
    Pointer pointer() const {
        Window root = 0, child = 0;
        int wx = 0, wy = 0;
        Pointer p;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &p.x, &p.y, &wx, &wy, &p.mask);
        return p;
    }
    bool button_down(unsigned which) const { return (pointer().mask & (Button1Mask << (which - 1))) != 0; }
    bool key_down(KeyCode code) const {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        return ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1u) != 0;
    }

    std::unique_ptr<PluginInstance> instance_;
    const clap_plugin_gui_t* gui_ = nullptr;
    Window parent_ = 0;
    std::optional<Descendants> descendants_;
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
