// What an open editor that nobody touches costs, as a share of one core over
// a stretch of wall time (10 s unless told), on a private Xvfb, so on the
// software renderer:
//
//   standalone  the standalone program with its window open and the dummy
//               audio backend, measured from outside (the CPU time of all
//               its threads, from /proc);
//   plugin      the built .clap in the tests' host, its editor embedded in a
//               host window and driven by the host's timer (every 16 ms),
//               a silent block of 512 frames at 48 kHz processed whenever
//               the audio would ask for one; the whole host process is
//               measured, its own loop included.
//
// Both start as a second start of the program would (no guided tour, no
// update notice, no update check) and are left 10 s to settle first. The X
// server's own time is not counted.
//
//   build/bench/idle_bench [--seconds S] [--program PATH] [--plugin PATH] [standalone|plugin ...]
//
// --program and --plugin measure other builds, to set two side by side.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "paths/paths.h"
#include "support/clap_host.h"
#include "support/spawned_program.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* PLUGIN_ID = "com.orvenmark.tesselune-v2";
constexpr double RATE_HZ = 48'000.0;
constexpr std::uint32_t BLOCK = 512;
// The view panel draws its first pictures for 3 s after its inputs change,
// and its first frames on a software renderer take a few seconds more.
constexpr auto SETTLE = 10s;
constexpr auto TIMER_PERIOD = 16ms;

// A home of its own holding the preferences of a second start.
std::filesystem::path make_home() {
    const auto root = std::filesystem::temp_directory_path() / ("tsl2-idle-bench-" + std::to_string(::getpid()));
    const auto dir = root / paths::COMPANY_FOLDER / paths::PRODUCT_FOLDER;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "preferences.json")
        << R"({"first_run_done": true, "update_notice_shown": true, "update_check": false})";
    return root;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double own_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// User and system time of every thread of `pid`, from /proc/<pid>/stat.
std::optional<double> process_cpu_s(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The name in parentheses may hold spaces; the fields after it are plain.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string field;
    std::istringstream rest(text.substr(close + 2));
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A mapped top-level window titled "Tesselune V2".
bool has_window(Display* display) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(display, XDefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                found = std::string_view(name) == "Tesselune V2" && XGetWindowAttributes(display, children[i], &a) != 0 &&
                        a.map_state == IsViewable;
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

std::optional<double> measure_standalone(const std::string& program, const std::filesystem::path& home,
                                         std::chrono::seconds span) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "idle_bench: no X display\n");
        return std::nullopt;
    }
    support::SpawnedProgram p(program, {"--backend", "dummy"},
                              {"XDG_DATA_HOME=" + home.string(), "HOME=" + home.string(),
                               "JACK_DEFAULT_SERVER=tsl2-none-" + std::to_string(::getpid())});
    const auto give_up = Clock::now() + 20s;
    while (!has_window(display) && Clock::now() < give_up) std::this_thread::sleep_for(50ms);
    const bool shown = has_window(display);
    XCloseDisplay(display);
    if (!p.started() || !shown) {
        std::fprintf(stderr, "idle_bench: the standalone program showed no window\n%s", p.err().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(SETTLE);
    const std::optional<double> cpu0 = process_cpu_s(p.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const std::optional<double> cpu1 = process_cpu_s(p.pid());
    const std::chrono::duration<double> wall = Clock::now() - t0;
    p.signal(SIGTERM);
    (void)p.wait_exit(20s);
    if (!cpu0 || !cpu1) return std::nullopt;
    return (*cpu1 - *cpu0) / wall.count();
}

std::optional<double> measure_plugin(const std::string& plugin, std::chrono::seconds span) {
    auto library = test_support::ClapLibrary::open(plugin);
    if (!library) {
        std::fprintf(stderr, "idle_bench: %s\n", library.error().c_str());
        return std::nullopt;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    test_support::TestHost host;
    std::optional<double> share;
    {
        auto instance = test_support::PluginInstance::create(*(*library)->factory(), host, PLUGIN_ID);
        if (instance == nullptr || !instance->init() || !instance->activate(RATE_HZ, 1, BLOCK) ||
            !instance->start_processing()) {
            std::fprintf(stderr, "idle_bench: the plug-in did not start\n");
            XCloseDisplay(display);
            return std::nullopt;
        }
        // The host's window, as a host places it.
        const Window parent =
            XCreateSimpleWindow(display, XDefaultRootWindow(display), 0, 0, 1180, 760, 0, 0, 0x202020);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, parent, CWOverrideRedirect, &attributes);
        XMapRaised(display, parent);
        XSync(display, False);
        const clap_plugin_gui_t* gui = instance->gui();
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        if (gui == nullptr || !gui->create(instance->clap(), CLAP_WINDOW_API_X11, false) ||
            !gui->set_parent(instance->clap(), &window) || !gui->show(instance->clap())) {
            std::fprintf(stderr, "idle_bench: the plug-in's editor did not open\n");
        } else {
            // The host's loop: the timer every 16 ms, a block whenever one is due.
            const test_support::EventList none;
            const auto block_period = std::chrono::duration<double>(BLOCK / RATE_HZ);
            const auto run_until = [&](Clock::time_point end) {
                auto next_timer = Clock::now();
                auto next_block = Clock::now();
                for (auto now = Clock::now(); now < end; now = Clock::now()) {
                    if (now >= next_timer) {
                        instance->fire_timers(host);
                        next_timer += TIMER_PERIOD;
                    }
                    if (now >= next_block) {
                        instance->process(BLOCK, none);
                        next_block += std::chrono::duration_cast<Clock::duration>(block_period);
                    }
                    std::this_thread::sleep_until(std::min(next_timer, next_block));
                }
            };
            run_until(Clock::now() + SETTLE);
            const double cpu0 = own_cpu_s();
            const auto t0 = Clock::now();
            run_until(t0 + span);
            const std::chrono::duration<double> wall = Clock::now() - t0;
            share = (own_cpu_s() - cpu0) / wall.count();
            gui->destroy(instance->clap());
        }
        XDestroyWindow(display, parent);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return share;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    std::string program = TSL2_STANDALONE_PROGRAM;
    std::string plugin = TSL2_PLUGIN_CLAP;
    std::vector<std::string> which;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (a == "--plugin" && i + 1 < argc) {
            plugin = argv[++i];
        } else if (a == "standalone" || a == "plugin") {
            which.emplace_back(a);
        } else {
            std::fprintf(stderr,
                         "usage: idle_bench [--seconds S] [--program PATH] [--plugin PATH] [standalone|plugin ...]\n");
            return 2;
        }
    }
    if (which.empty()) which = {"standalone", "plugin"};

    const std::filesystem::path home = make_home();
    // The plug-in reads its preferences from the same home.
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    if (auto display = test_support::ensure_x_display(); !display) {
        std::fprintf(stderr, "idle_bench: %s\n", display.error().c_str());
        return 1;
    }
    int failures = 0;
    for (const std::string& w : which) {
        const std::optional<double> share = w == "standalone"
                                                ? measure_standalone(program, home, std::chrono::seconds(seconds))
                                                : measure_plugin(plugin, std::chrono::seconds(seconds));
        if (!share) {
            ++failures;
            continue;
        }
        std::printf("%-10s  idle open editor: %6.2f %% of a core over %d s\n", w.c_str(), *share * 100.0, seconds);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(home);
    return failures == 0 ? 0 : 1;
}
