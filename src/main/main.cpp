// The standalone program's entry: takes its own MIDI input option out of the
// command line, fills in audio options from the preferences when started
// without arguments, and hands the rest to the framework's runner.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "framework/standalone_runner.h"
#include "platform/pugl_host.h"
#include "lib/tesselune_editor.h"
#include "lib/tesselune_plugin.h"
#include "main/launch_args.h"
#include "midi_live/standalone_midi.h"
#include "midi_live/system_midi_backend.h"
#include "prefs/prefs.h"
#include "window/standalone_window.h"

namespace tesselune_v2_standalone {

// A Linux program is a foreground application as started; nothing to do
// beyond what the window (once it exists) asks for.
void ensure_foreground_app() {}

// Until the editor shows it, a live input that did not open is said once on
// standard error; the program plays on without it.
void report_live_input(framework::Plugin& plugin) {
    auto& tesselune = static_cast<lib::TesselunePlugin&>(plugin);
    if (!tesselune.midi_hub) return;
    const std::lock_guard lock(tesselune.midi_hub->mutex);
    const midi_live::MidiStatusSnapshot s = tesselune.midi_hub->hub.snapshot();
    if (const auto* error = std::get_if<midi_live::MidiStatus::Error>(&s.status.value)) {
        std::fprintf(stderr, "Tesselune V2: MIDI input \"%s\": %s\n", s.selected.c_str(), error->text.c_str());
    } else if (std::holds_alternative<midi_live::MidiStatus::Waiting>(s.status.value)) {
        std::fprintf(stderr, "Tesselune V2: MIDI input \"%s\" is not connected; waiting for it\n", s.selected.c_str());
    }
}

// The application's window: the editor in a top-level pugl window, which
// the editor reaches for full screen and an orderly quit while it exists.
class StandaloneWindow final : public framework::AppWindow, public window::StandaloneWindow {
public:
    explicit StandaloneWindow(std::unique_ptr<platform::PuglWindowHost> host) : host_(std::move(host)) {
        window::register_standalone_window(this);
    }
    ~StandaloneWindow() override { window::register_standalone_window(nullptr); }
    void tick() override { host_->tick(); }
    bool is_closed() const override { return host_->close_requested(); }

    void make_fullscreen_capable() override { host_->make_fullscreen_capable(); }
    void toggle_fullscreen() override { host_->toggle_fullscreen(); }
    bool is_fullscreen() const override { return host_->is_fullscreen(); }
    void set_frame(double x, double y, double width, double height) override {
        host_->set_frame_points(x, y, width, height);
    }
    // The runner's loop ends after this tick; it then closes the window,
    // stops the audio and lets the plug-in and the editor go.
    void request_close() override { host_->request_close(); }

private:
    std::unique_ptr<platform::PuglWindowHost> host_;
};

std::expected<std::unique_ptr<framework::AppWindow>, std::string> open_window(framework::Editor& editor,
                                                                              std::optional<double> scale) {
    platform::PuglHostOptions options;
    options.scale_override = scale;
    options.title = lib::PLUGIN_NAME;
    auto host = platform::PuglWindowHost::open(editor, options);
    if (!host) return std::unexpected(host.error());
    (*host)->show();
    return std::make_unique<StandaloneWindow>(std::move(*host));
}

int main(int argc, char** argv) {
    ensure_foreground_app();
    // The editor tells the two programs apart by this marker.
    if (setenv("TSL2_STANDALONE", "1", 1) != 0) {
        std::fputs("Tesselune V2: could not set TSL2_STANDALONE\n", stderr);
        return 1;
    }
    auto launch = plan_launch(std::vector<std::string>(argv, argv + argc), [] { return prefs::load(); });
    if (!launch) {
        std::fprintf(stderr, "Tesselune V2: %s\n", launch.error().c_str());
        return 2;
    }
    midi_live::install_system_backend(&midi_live::make_rtmidi_backend);
    midi_live::enable_standalone_midi(launch->live_input);

    const framework::StandaloneApp app{
        lib::PLUGIN_NAME, lib::plugin_descriptor().layout,
        [] { return std::make_unique<lib::TesselunePlugin>(lib::Deliverable::Standalone, lib::make_tesselune_editor); }, report_live_input,
        open_window};
    return framework::run_standalone(app, launch->runner_args);
}

}  // namespace tesselune_v2_standalone

int main(int argc, char** argv) { return tesselune_v2_standalone::main(argc, argv); }
