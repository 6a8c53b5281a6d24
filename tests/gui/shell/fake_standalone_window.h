// A stand-in for the standalone program's window, registered while it
// lives, counting what the editor asked of it.
#pragma once

#include <array>
#include <optional>

#include "window/standalone_window.h"

namespace gui_test {

class FakeStandaloneWindow final : public window::StandaloneWindow {
public:
    FakeStandaloneWindow() { window::register_standalone_window(this); }
    ~FakeStandaloneWindow() override { window::register_standalone_window(nullptr); }

    void make_fullscreen_capable() override { ++capable_calls; }
    void toggle_fullscreen() override {
        ++toggles;
        fullscreen = !fullscreen;
    }
    bool is_fullscreen() const override { return fullscreen; }
    void set_frame(double x, double y, double width, double height) override {
        ++frames_set;
        frame = std::array<double, 4>{x, y, width, height};
    }
    void request_close() override { ++close_requests; }

    int capable_calls = 0;
    int toggles = 0;
    bool fullscreen = false;
    int frames_set = 0;
    std::optional<std::array<double, 4>> frame;
    int close_requests = 0;
};

}  // namespace gui_test
