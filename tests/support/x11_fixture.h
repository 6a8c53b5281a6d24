// A test's own connection to the private Xvfb, with every X error of the
// process counted instead of ending it, and parent windows to embed into.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "support/xvfb_server.h"

namespace test_support {

inline std::atomic<int> X_ERRORS{0};

inline int count_x_error(Display*, XErrorEvent*) {
    ++X_ERRORS;
    return 0;
}

inline std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class X11Fixture : public ::testing::Test {
protected:
    // Background of the parent windows: anything else there was drawn.
    static constexpr unsigned long PARENT_RGB = 0x20a040;

    void SetUp() override {
        auto display = ensure_x_display();
        // A fail, not a skip: a suite that skips every window test would pass
        // with no editor ever shown.
        ASSERT_TRUE(display.has_value()) << "no X display: " << display.error();
        display_ = XOpenDisplay(display->c_str());
        ASSERT_NE(display_, nullptr);
        previous_handler_ = XSetErrorHandler(count_x_error);
        X_ERRORS = 0;
    }

    void TearDown() override {
        if (display_ == nullptr) return;
        for (const Window w : windows_) XDestroyWindow(display_, w);
        XSync(display_, False);
        XSetErrorHandler(previous_handler_);
        XCloseDisplay(display_);
    }

    // A mapped top-level window the size of the editor, as a host's.
    Window make_parent(int x, int y, unsigned width, unsigned height) {
        const Window root = XDefaultRootWindow(display_);
        const Window w = XCreateSimpleWindow(display_, root, x, y, width, height, 0, 0, PARENT_RGB);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // no window manager: placed as asked
        XChangeWindowAttributes(display_, w, CWOverrideRedirect, &attributes);
        XMapRaised(display_, w);
        XSync(display_, False);
        windows_.push_back(w);
        return w;
    }

    Display* display_ = nullptr;
    std::vector<Window> windows_;
    int (*previous_handler_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace test_support
