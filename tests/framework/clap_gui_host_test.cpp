// The plug-in's editor through the CLAP gui extension, driven the way a host
// does: embedded in an X11 window of the host on a private Xvfb, its display
// ticks from the host's timer, opened and closed many times, and two
// instances with open editors at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_capture.h"
#include "support/x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Waits, for half a minute at most, until the process runs `n` threads:
// threads that a GL driver ends on its own may take a moment.
void wait_thread_count(std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (test_support::thread_count() != n && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

using namespace std::chrono_literals;
using test_support::PluginInstance;
using test_support::TestHost;
using test_support::X_ERRORS;

std::unique_ptr<PluginInstance> make_instance(TestHost& host) {
    auto instance = PluginInstance::create(test_support::factory(), host, test_support::PLUGIN_ID);
    if (instance != nullptr && !instance->init()) return nullptr;
    return instance;
}

clap_window_t x11_window(Window w) {
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = w;
    return window;
}

class ClapGuiTest : public test_support::X11Fixture {
protected:
    // The host's main loop between frames: its timers fire about every 16 ms.
    void run_timers(std::initializer_list<const PluginInstance*> instances, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            for (const PluginInstance* p : instances) p->fire_timers(host_);
            std::this_thread::sleep_for(16ms);
        }
    }

    // Timers until the parent shows something other than its own colour.
    std::optional<test_support::Capture> wait_for_frame(const PluginInstance& instance, Window parent) {
        std::optional<test_support::Capture> shot;
        for (int i = 0; i < 200; ++i) {
            run_timers({&instance}, 1);
            XSync(display_, False);
            auto c = test_support::capture_window(display_, parent);
            if (!c) return std::nullopt;
            const bool is_drawn = c->count_other_than(PARENT_RGB) > std::size_t{c->width} * c->height / 2;
            shot = std::move(*c);
            if (is_drawn) break;
        }
        return shot;
    }

    TestHost host_;
};

TEST_F(ClapGuiTest, OnlyAnEmbeddedX11WindowIsOffered) {
    auto instance = make_instance(host_);
    ASSERT_NE(instance, nullptr);
    const clap_plugin_gui_t* gui = instance->gui();
    ASSERT_NE(gui, nullptr);
    struct Case {
        const char* api;
        bool is_floating;
        bool supported;
    };
    const Case cases[] = {
        {"x11", false, true},  {"x11", true, false},    {"wayland", false, false},
        {"cocoa", false, false}, {"win32", false, false}, {nullptr, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui->is_api_supported(instance->clap(), c.api, c.is_floating), c.supported)
            << (c.api ? c.api : "null") << (c.is_floating ? " floating" : " embedded");
        EXPECT_EQ(gui->create(instance->clap(), c.api, c.is_floating), c.supported)
            << (c.api ? c.api : "null") << (c.is_floating ? " floating" : " embedded");
        gui->destroy(instance->clap());
    }
    const char* api = nullptr;
    bool is_floating = true;
    ASSERT_TRUE(gui->get_preferred_api(instance->clap(), &api, &is_floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(is_floating);
    EXPECT_TRUE(gui->can_resize(instance->clap()));
}

TEST_F(ClapGuiTest, CreateNeedsTheHostsTimerAndHoldsOneTimerUntilDestroy) {
    test_support::HostOptions without_timers;
    without_timers.offers_timer_support = false;
    TestHost plain_host(without_timers);
    auto plain = make_instance(plain_host);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->gui()->create(plain->clap(), "x11", false));

    auto instance = make_instance(host_);
    ASSERT_NE(instance, nullptr);
    const clap_plugin_gui_t* gui = instance->gui();
    EXPECT_TRUE(host_.timers().empty());
    ASSERT_TRUE(gui->create(instance->clap(), "x11", false));
    ASSERT_EQ(host_.timers().size(), 1u);
    EXPECT_EQ(host_.timers().begin()->second, 16u) << "about 60 ticks a second";
    EXPECT_FALSE(gui->create(instance->clap(), "x11", false)) << "a second create while one exists";
    gui->destroy(instance->clap());
    EXPECT_TRUE(host_.timers().empty());
    EXPECT_EQ(host_.timer_calls_off_main_thread(), 0);
}

TEST_F(ClapGuiTest, SizeIsTheEditorSizeTimesTheHostScale) {
    auto instance = make_instance(host_);
    ASSERT_NE(instance, nullptr);
    const clap_plugin_gui_t* gui = instance->gui();
    struct Case {
        const char* name;
        double scale;
        bool accepted;
        std::uint32_t width;
        std::uint32_t height;
    };
    // 1180 x 760 points is the editor's opening size.
    const Case cases[] = {
        {"scale 1", 1.0, true, 1180, 760},
        {"scale 2", 2.0, true, 2360, 1520},
        {"scale 1.5", 1.5, true, 1770, 1140},
        {"zero is refused, 1.5 stays", 0.0, false, 1770, 1140},
        {"negative is refused", -2.0, false, 1770, 1140},
        {"NaN is refused", std::numeric_limits<double>::quiet_NaN(), false, 1770, 1140},
    };
    ASSERT_TRUE(gui->create(instance->clap(), "x11", false));
    for (const Case& c : cases) {
        EXPECT_EQ(gui->set_scale(instance->clap(), c.scale), c.accepted) << c.name;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        ASSERT_TRUE(gui->get_size(instance->clap(), &w, &h)) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
    gui->destroy(instance->clap());
}

TEST_F(ClapGuiTest, EditorOpensAndClosesTwentyTimesWithoutErrorsOrLeftoverThreads) {
    // Counted before the instance: the start's package synchronisation runs
    // on a thread of the instance's that ends by itself.
    const std::size_t threads_at_start = test_support::thread_count();
    auto instance = make_instance(host_);
    ASSERT_NE(instance, nullptr);
    const clap_plugin_gui_t* gui = instance->gui();
    const Window parent = make_parent(0, 0, 1180, 760);
    const clap_window_t window = x11_window(parent);
    // The view panel's live renderer and its driver's threads belong to the
    // instance: counted once the first windows have started them.
    std::size_t threads_with_live = 0;

    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(gui->create(instance->clap(), "x11", false)) << "round " << round;
        ASSERT_TRUE(gui->set_parent(instance->clap(), &window)) << "round " << round;
        ASSERT_TRUE(gui->show(instance->clap())) << "round " << round;
        if (round == 0) {
            const auto shot = wait_for_frame(*instance, parent);
            ASSERT_TRUE(shot.has_value());
            EXPECT_GT(shot->count_other_than(PARENT_RGB), std::size_t{shot->width} * shot->height / 2)
                << "the editor's frame does not cover its window";
        } else {
            run_timers({instance.get()}, 3);
        }
        EXPECT_TRUE(gui->hide(instance->clap())) << "round " << round;
        run_timers({instance.get()}, 1);
        gui->destroy(instance->clap());
        EXPECT_TRUE(host_.timers().empty()) << "round " << round;
        if (round == 2) {
            // By now the live renderer's GPU state is up; threads a GL
            // driver ends on its own may take a moment.
            std::this_thread::sleep_for(500ms);
            threads_with_live = test_support::thread_count();
        }
    }
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
    wait_thread_count(threads_with_live);
    EXPECT_EQ(test_support::thread_count(), threads_with_live) << "windows leave no thread behind";
    // The instance's end takes the live renderer's thread and its driver's.
    instance.reset();
    wait_thread_count(threads_at_start);
    EXPECT_EQ(test_support::thread_count(), threads_at_start);
}

TEST_F(ClapGuiTest, TwoInstancesDrawTheirEditorsAtOnce) {
    // Counted before the instances, whose start synchronisations have threads that end by themselves.
    const std::size_t threads_at_start = test_support::thread_count();
    auto first = make_instance(host_);
    auto second = make_instance(host_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const Window left = make_parent(0, 0, 1180, 760);
    const Window right = make_parent(700, 300, 1180, 760);
    for (const auto* p : {first.get(), second.get()}) {
        const clap_window_t window = x11_window(p == first.get() ? left : right);
        ASSERT_TRUE(p->gui()->create(p->clap(), "x11", false));
        ASSERT_TRUE(p->gui()->set_parent(p->clap(), &window));
        ASSERT_TRUE(p->gui()->show(p->clap()));
    }
    ASSERT_EQ(host_.timers().size(), 2u);
    run_timers({first.get(), second.get()}, 10);
    // The second window overlaps the first, so each is captured alone.
    XUnmapWindow(display_, right);
    const auto left_shot = wait_for_frame(*first, left);
    XMapRaised(display_, right);
    const auto right_shot = wait_for_frame(*second, right);
    ASSERT_TRUE(left_shot && right_shot);
    EXPECT_GT(left_shot->count_other_than(PARENT_RGB), std::size_t{left_shot->width} * left_shot->height / 2);
    EXPECT_GT(right_shot->count_other_than(PARENT_RGB), std::size_t{right_shot->width} * right_shot->height / 2);
    for (const auto* p : {first.get(), second.get()}) p->gui()->destroy(p->clap());
    EXPECT_TRUE(host_.timers().empty());
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
    // The instances' ends take their live renderers' threads.
    first.reset();
    second.reset();
    wait_thread_count(threads_at_start);
    EXPECT_EQ(test_support::thread_count(), threads_at_start);
}

// Two editors shown together, their timers fired in one loop as a host
// does: each must draw its own frame, not stay black while the other one
// loads. The bound only catches a hang; how fast both draw is measured by
// the editor benchmark.
TEST_F(ClapGuiTest, TwoEditorsShownTogetherBothDraw) {
    auto first = make_instance(host_);
    auto second = make_instance(host_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The screen is 1920 wide: the windows overlap in the middle, so each is
    // judged by its 740 columns that the other does not cover.
    const Window left = make_parent(0, 0, 1180, 760);
    const Window right = make_parent(740, 320, 1180, 760);
    struct Shown {
        const PluginInstance* instance;
        Window parent;
        std::uint32_t first_column;  // of the uncovered part, in the window
        std::optional<std::chrono::milliseconds> drawn_after;
    };
    std::vector<Shown> shown = {{first.get(), left, 0, {}}, {second.get(), right, 440, {}}};
    const auto opened = std::chrono::steady_clock::now();
    for (const Shown& s : shown) {
        const clap_window_t window = x11_window(s.parent);
        ASSERT_TRUE(s.instance->gui()->create(s.instance->clap(), "x11", false));
        ASSERT_TRUE(s.instance->gui()->set_parent(s.instance->clap(), &window));
        ASSERT_TRUE(s.instance->gui()->show(s.instance->clap()));
    }
    // Drawn: most of the uncovered part is neither the parent's colour nor
    // the black of a window that has not painted yet.
    const auto has_drawn = [&](const Shown& s) {
        const auto c = test_support::capture_window(display_, s.parent);
        if (!c) return false;
        std::size_t painted = 0;
        for (std::uint32_t y = 0; y < c->height; ++y) {
            for (std::uint32_t x = s.first_column; x < s.first_column + 740; ++x) {
                const std::uint32_t rgb = c->pixel(x, y);
                painted += rgb != PARENT_RGB && rgb != 0 ? 1 : 0;
            }
        }
        return painted > std::size_t{740} * c->height / 2;
    };
    while (std::chrono::steady_clock::now() - opened < 10s) {
        run_timers({first.get(), second.get()}, 1);
        XSync(display_, False);
        bool all = true;
        for (Shown& s : shown) {
            if (!s.drawn_after && has_drawn(s)) {
                s.drawn_after =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
            }
            all = all && s.drawn_after.has_value();
        }
        if (all) break;
    }
    for (const Shown& s : shown) {
        ASSERT_TRUE(s.drawn_after.has_value()) << (s.parent == left ? "left" : "right") << " editor never drew";
        RecordProperty(s.parent == left ? "left_drawn_ms" : "right_drawn_ms", static_cast<int>(s.drawn_after->count()));
    }
    for (const auto* p : {first.get(), second.get()}) p->gui()->destroy(p->clap());
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
}

TEST_F(ClapGuiTest, WindowSizeSurvivesClosingAndReopeningTheEditor) {
    auto instance = make_instance(host_);
    ASSERT_NE(instance, nullptr);
    const clap_plugin_gui_t* gui = instance->gui();
    const Window parent = make_parent(0, 0, 1400, 900);
    const clap_window_t window = x11_window(parent);
    ASSERT_TRUE(gui->create(instance->clap(), "x11", false));
    ASSERT_TRUE(gui->set_parent(instance->clap(), &window));
    ASSERT_TRUE(gui->show(instance->clap()));
    ASSERT_TRUE(gui->set_size(instance->clap(), 1300, 820));
    // The window's size poll reports the new size to the editor on a tick.
    run_timers({instance.get()}, 10);
    gui->destroy(instance->clap());

    ASSERT_TRUE(gui->create(instance->clap(), "x11", false));
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    ASSERT_TRUE(gui->get_size(instance->clap(), &w, &h));
    EXPECT_EQ(w, 1300u);
    EXPECT_EQ(h, 820u);
    gui->destroy(instance->clap());
}

// The embedded editor's resize corner, dragged by real pointer input: the
// size is asked of the host, and the view takes it only when the host
// agrees; refused, the editor keeps the size its window has, and that is
// the size its state saves.
TEST_F(ClapGuiTest, CornerDragAsksTheHostAndFollowsItsAnswer) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    for (const bool agrees : {true, false}) {
        test_support::HostOptions options;
        options.offers_gui = true;
        options.agrees_to_resize = agrees;
        TestHost host(options);
        auto instance = make_instance(host);
        ASSERT_NE(instance, nullptr);
        const clap_plugin_gui_t* gui = instance->gui();
        const Window parent = make_parent(0, 0, 1180, 760);
        const clap_window_t window = x11_window(parent);
        ASSERT_TRUE(gui->create(instance->clap(), "x11", false));
        ASSERT_TRUE(gui->set_parent(instance->clap(), &window));
        ASSERT_TRUE(gui->show(instance->clap()));
        const auto ticks = [&](int rounds) {
            for (int i = 0; i < rounds; ++i) {
                instance->fire_timers(host);
                std::this_thread::sleep_for(16ms);
            }
        };
        ticks(30);
        // The grip is the 12-point square in the bottom-right corner.
        const auto move_to = [&](int x, int y) {
            XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
            XSync(display_, False);
            ticks(4);
        };
        move_to(1174, 754);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        ticks(4);
        move_to(1240, 830);
        move_to(1300, 900);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        ticks(10);

        ASSERT_FALSE(host.resize_requests().empty()) << (agrees ? "agreeing" : "refusing");
        EXPECT_EQ(host.resize_requests().back(), (std::pair<std::uint32_t, std::uint32_t>{1306, 906}))
            << (agrees ? "agreeing" : "refusing");
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        ASSERT_TRUE(gui->get_size(instance->clap(), &w, &h));
        EXPECT_EQ(w, agrees ? 1306u : 1180u) << (agrees ? "agreeing" : "refusing");
        EXPECT_EQ(h, agrees ? 906u : 760u) << (agrees ? "agreeing" : "refusing");
        const std::optional<std::string> saved = instance->save_state();
        ASSERT_TRUE(saved.has_value());
        EXPECT_NE(saved->find(agrees ? "[1306,906]" : "[1180,760]"), std::string::npos)
            << (agrees ? "agreeing" : "refusing");
        gui->destroy(instance->clap());
    }
    XSync(display_, False);
    EXPECT_EQ(X_ERRORS.load(), 0);
}

}  // namespace
