// The standalone runner: reads the framework's command-line options, opens
// an audio backend and drives a plug-in object from its audio thread the way
// a host would, shows the plug-in's editor as the application's window when
// there is a display, and runs until the window closes or the process is
// asked to stop (SIGINT or SIGTERM).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.h"

namespace framework {

enum class BackendChoice : std::uint8_t { Auto, Jack, Alsa, Dummy };

struct RunnerOptions {
    BackendChoice backend = BackendChoice::Auto;
    std::uint32_t audio_layout = 0;  // index into the plug-in's layouts; it has one
    std::uint32_t sample_rate = 48'000;
    std::uint32_t period_size = 512;
    std::string input_device;
    std::string output_device;
    std::string midi_input;
    std::string midi_output;
    std::string connect_jack_inputs;
    std::string connect_jack_midi_input;
    std::string connect_jack_midi_output;
    double dpi_scale = 1.0;
    double tempo = 120.0;
    std::uint32_t timesig_num = 4;
    std::uint32_t timesig_denom = 4;
    bool help = false;
};

struct ArgError {
    std::string text;
    bool show_usage = false;  // an unknown or incomplete option, not a bad value
};

// `args` starts with the program path.
std::expected<RunnerOptions, ArgError> parse_runner_args(const std::vector<std::string>& args);

std::string runner_usage(const std::string& program);

// The editor's window as the runner drives it from its main thread.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    // One display tick; the runner calls it about 60 times a second.
    virtual void tick() = 0;
    // The user closed the window.
    virtual bool is_closed() const = 0;
};

// Opens and shows a window for the editor; the scale replaces the
// display's when present.
using OpenWindow =
    std::function<std::expected<std::unique_ptr<AppWindow>, std::string>(Editor&, std::optional<double> scale)>;

struct StandaloneApp {
    std::string name;  // prefixes every message
    AudioLayout layout;
    std::function<std::unique_ptr<Plugin>()> make_plugin;
    // Main thread, once the plug-in runs; may report what it found.
    std::function<void(Plugin&)> on_started;
    // Empty: the program runs without a window.
    OpenWindow open_window;
};

// Exit status: 0 after a clean stop (and for --help), 2 for a command-line
// error, 1 when no backend could be opened or the plug-in refused to start.
int run_standalone(const StandaloneApp& app, const std::vector<std::string>& args);

}  // namespace framework
