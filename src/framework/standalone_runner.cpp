/*
 * Turns command-line arguments into checked options and then carries one plug-in instance from
 * creation through playing to teardown. Parsing is table-driven: a name is first checked against
 * the list of value options, then its text is converted and stored by a single dispatcher, so a
 * bad value is refused before a backend is opened. The run itself blocks the stop signals, creates
 * the plug-in and its editor, opens a backend, initialises the plug-in with the rate and period
 * that backend reports, and only then starts audio. From then on the backend calls the plug-in
 * through a renderer that splits and rebases blocks, while the main thread waits in a tick loop
 * for a signal, a closed window or a backend failure. Shutdown takes things down in a fixed order,
 * because the renderer refers to the plug-in and the window to the editor.
 */
#include "framework/standalone_runner.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include <pthread.h>

#include "framework/audio_backend.h"

namespace framework {
namespace {

// Accepts the text only when the conversion consumes all of it: "512" passes, while "512 frames",
// an empty text and "-1" fail, as an unsigned from_chars takes no sign. A number too large for 32
// bits fails through `ec` rather than wrapping round into the range. Both bounds are inclusive.
std::expected<std::uint32_t, std::string> parse_count(std::string_view option, const std::string& text,
                                                      std::uint32_t low, std::uint32_t high) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < low || v > high) {
        return std::unexpected("invalid value for " + std::string(option) + ": \"" + text + "\" (a whole number from " +
                               std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    return v;
}

// Like parse_count, but for reals in the range above 0 up to and including `high`. from_chars also
// reads "inf" and "nan", and a NaN compares false with both bounds, so the isfinite test is what
// keeps it out.
std::expected<double, std::string> parse_positive(std::string_view option, const std::string& text, double high) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v <= 0.0 || v > high) {
        return std::unexpected("invalid value for " + std::string(option) + ": \"" + text + "\" (a number above 0, at most " +
                               std::to_string(static_cast<int>(high)) + ")");
    }
    return v;
}

std::expected<BackendChoice, std::string> parse_backend(const std::string& text) {
    if (text == "auto") return BackendChoice::Auto;
    if (text == "jack") return BackendChoice::Jack;
    // Both names select the same choice, so later messages say "alsa" whichever one was typed.
    if (text == "alsa" || text == "core-audio") return BackendChoice::Alsa;
    if (text == "dummy") return BackendChoice::Dummy;
    return std::unexpected("invalid value for --backend: \"" + text + "\" (auto, jack, alsa, core-audio or dummy)");
}

// Stores one option's value; the error is a bad value.
std::expected<void, std::string> apply_option(RunnerOptions& o, std::string_view name, const std::string& v) {
    // Both helpers write the field only after the value has passed, so a refused value leaves the
    // option as it was. They capture `name` and `v`, which leaves each numeric option below as one
    // line with its range.
    auto set_count = [&](std::uint32_t& field, std::uint32_t low, std::uint32_t high) -> std::expected<void, std::string> {
        auto r = parse_count(name, v, low, high);
        if (!r) return std::unexpected(r.error());
        field = *r;
        return {};
    };
    auto set_real = [&](double& field, double high) -> std::expected<void, std::string> {
        auto r = parse_positive(name, v, high);
        if (!r) return std::unexpected(r.error());
        field = *r;
        return {};
    };
    if (name == "--backend") {
        auto b = parse_backend(v);
        if (!b) return std::unexpected(b.error());
        o.backend = *b;
        return {};
    }
    if (name == "--audio-layout") return set_count(o.audio_layout, 0, 1'000);
    if (name == "--sample-rate") return set_count(o.sample_rate, 1'000, 768'000);
    if (name == "--period-size") return set_count(o.period_size, 16, 8'192);
    if (name == "--dpi-scale") return set_real(o.dpi_scale, 16.0);
    if (name == "--tempo") return set_real(o.tempo, 999.0);
    if (name == "--timesig-num") return set_count(o.timesig_num, 1, 64);
    if (name == "--timesig-denom") return set_count(o.timesig_denom, 1, 64);
    // The remaining options are free text and are stored without a check, an empty value included.
    // A null pointer here means that the name matched no option at all.
    std::string* text = name == "--input-device"               ? &o.input_device
                        : name == "--output-device"            ? &o.output_device
                        : name == "--midi-input"               ? &o.midi_input
                        : name == "--midi-output"              ? &o.midi_output
                        : name == "--connect-jack-inputs"      ? &o.connect_jack_inputs
                        : name == "--connect-jack-midi-input"  ? &o.connect_jack_midi_input
                        : name == "--connect-jack-midi-output" ? &o.connect_jack_midi_output
                                                               : nullptr;
    if (!text) return std::unexpected("unknown option " + std::string(name));
    *text = v;
    return {};
}

// Decides which names take a value, before that value is looked at. A new option needs an entry
// here and a branch in apply_option: without the entry the parser rejects it, without the branch
// its value has nowhere to go.
constexpr std::string_view VALUE_OPTIONS[] = {
    "--backend",     "--audio-layout", "--sample-rate",         "--period-size",
    "--input-device", "--output-device", "--midi-input",        "--midi-output",
    "--connect-jack-inputs", "--connect-jack-midi-input", "--connect-jack-midi-output",
    "--dpi-scale",   "--tempo",        "--timesig-num",         "--timesig-denom",
};

bool is_value_option(std::string_view name) {
    for (const std::string_view o : VALUE_OPTIONS) {
        if (o == name) return true;
    }
    return false;
}

// Calls the plug-in once per period, in chunks no longer than the period it
// was initialised with. Audio thread.
class PluginRenderer final : public AudioRenderer {
public:
    // Keeps a reference, so the plug-in must outlive the renderer. `max_frames` must be above 0,
    // since render advances by at most that much per chunk, and must not exceed the
    // max_buffer_size given to `initialize`.
    PluginRenderer(Plugin& plugin, std::uint32_t max_frames, double tempo)
        : plugin_(plugin), max_frames_(max_frames), tempo_(tempo) {}

    void render(std::span<float* const> outputs, std::uint32_t frames, std::span<const NoteEvent> events) override {
        // Done here and not at construction because `reset` belongs to the audio thread, before
        // the first block. The flag is used only in this method and so needs no synchronisation.
        if (!was_reset_) {
            plugin_.reset();
            was_reset_ = true;
        }
        std::array<float*, MAX_CHANNELS> chunk_outputs{};
        const std::size_t channels = std::min(outputs.size(), MAX_CHANNELS);
        std::size_t next_event = 0;
        // With max_frames_ 512, a call for 1000 frames becomes chunks of 512 and 488. An event at
        // frame 600 is left out of the first chunk, as 600 is not below 512, and reaches the
        // second with timing 600 - 512 = 88. A call with 0 frames makes no `process` call.
        for (std::uint32_t offset = 0; offset < frames;) {
            const std::uint32_t n = std::min(frames - offset, max_frames_);
            for (std::size_t c = 0; c < channels; ++c) chunk_outputs[c] = outputs[c] + offset;
            std::size_t count = 0;
            // `next_event` carries on from chunk to chunk, so each event is handed over once. This
            // relies on the events being sorted by timing: the scan stops at the first one that
            // lies beyond the chunk.
            while (next_event < events.size() && events[next_event].timing < offset + n && count < events_.size()) {
                // Copied before its timing is changed, since the caller's events are const and the
                // plug-in expects timings relative to the start of its own block.
                events_[count] = events[next_event++];
                events_[count].timing -= offset;
                ++count;
            }
            ProcessContext context;
            // The span points into events_, which the next chunk overwrites, so the events are
            // valid only during this `process` call.
            context.events = std::span(events_.data(), count);
            context.tempo_bpm = tempo_;
            context.is_playing = true;
            (void)plugin_.process(std::span(chunk_outputs.data(), channels), n, context);
            offset += n;
        }
    }

private:
    static constexpr std::size_t MAX_CHANNELS = 8;
    Plugin& plugin_;
    std::uint32_t max_frames_;
    double tempo_;
    bool was_reset_ = false;
    // A member of fixed size, so that gathering a chunk's events needs no allocation on the audio
    // thread.
    std::array<NoteEvent, 1024> events_{};
};

const char* backend_name(BackendChoice b) {
    switch (b) {
        case BackendChoice::Jack: return "jack";
        case BackendChoice::Alsa: return "alsa";
        case BackendChoice::Dummy: return "dummy";
        case BackendChoice::Auto: break;
    }
    return "auto";
}

// Auto has no backend of its own and would get the dummy one; run_standalone works through the
// candidates itself and passes them here one by one.
BackendResult open_backend(BackendChoice b, const BackendRequest& request) {
    switch (b) {
        case BackendChoice::Jack: return open_jack_backend(request);
        case BackendChoice::Alsa: return open_alsa_backend(request);
        case BackendChoice::Dummy:
        case BackendChoice::Auto: break;
    }
    return open_dummy_backend(request);
}

// The stop signals are taken synchronously by the main thread; every thread
// the backends start inherits the blocked mask.
class StopSignals {
public:
    // Must run before any other thread is started. A thread that had the signals unblocked could
    // receive one with its default action, which ends the process without the orderly shutdown.
    // The previous mask is kept for the destructor.
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    // A copy would restore the saved mask a second time, at the end of its own life.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Calls `tick` every `period` until a stop signal arrives or `stop`
    // says to end (the backend failed, the window closed).
    template <class Tick, class Stop>
    void run(Tick tick, Stop stop, timespec period) const {
        // `stop` is asked after the tick and before the wait, so a window closed during a tick
        // ends the loop without another period passing. The period is the wait between ticks, so
        // the time a tick takes comes on top of it.
        for (;;) {
            tick();
            if (stop()) return;
            // Returns the signal's number once one is pending, which also takes it off the pending
            // set. A timeout or an interrupted wait gives -1 and simply leads to the next tick.
            if (sigtimedwait(&set_, nullptr, &period) >= 0) return;
        }
    }

private:
    sigset_t set_{};
    sigset_t old_{};
};

}  // namespace

// Reads left to right and stops at the first error. A repeated option overwrites the earlier
// value, so the last one wins.
std::expected<RunnerOptions, ArgError> parse_runner_args(const std::vector<std::string>& args) {
    RunnerOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Parsing goes on after a help request, so a mistake further along is still reported as an
        // error instead of the help being shown.
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        // Ends the options. As the runner takes no positional arguments, anything after it is an
        // error.
        if (a == "--") {
            if (i + 1 < args.size()) return std::unexpected(ArgError{"unexpected argument \"" + args[i + 1] + "\"", true});
            break;
        }
        if (!a.starts_with("--")) return std::unexpected(ArgError{"unexpected argument \"" + a + "\"", true});
        // Only the first '=' separates: "--midi-input=a=b" gives the name "--midi-input" and the
        // value "a=b". Without one, find returns npos and substr keeps the whole argument as the
        // name.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (!is_value_option(name)) return std::unexpected(ArgError{"unknown option " + name, true});
        std::string value;
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else {
            // The next argument is taken as the value whatever it looks like, so "--input-device
            // --help" names a device "--help" and shows no help.
            if (i + 1 >= args.size()) return std::unexpected(ArgError{name + " requires a value", true});
            value = args[++i];
        }
        // The name is known by now, so the fault lies in the value; the message states what is
        // accepted and the usage text is left out.
        if (auto r = apply_option(o, name, value); !r) return std::unexpected(ArgError{r.error(), false});
    }
    return o;
}

// The defaults in this text are written by hand and have to be kept in step with the initialisers
// in RunnerOptions.
std::string runner_usage(const std::string& program) {
    return "Usage: " + program + " [options]\n"
           "  --backend auto|jack|alsa|core-audio|dummy  audio backend (default auto: jack, then alsa, then silent)\n"
           "  --audio-layout N              audio layout index (default 0)\n"
           "  --sample-rate HZ              sample rate (default 48000; JACK uses its server's)\n"
           "  --period-size FRAMES          period size (default 512; JACK uses its server's)\n"
           "  --input-device NAME           ALSA input device\n"
           "  --output-device NAME          ALSA output device (default: the system's)\n"
           "  --midi-input NAME             ALSA MIDI input port of the runner\n"
           "  --midi-output NAME            ALSA MIDI output port of the runner\n"
           "  --connect-jack-inputs PORTS   JACK ports to connect to the audio inputs\n"
           "  --connect-jack-midi-input PORT   JACK port to connect to the MIDI input\n"
           "  --connect-jack-midi-output PORT  JACK port to connect the MIDI output to\n"
           "  --dpi-scale SCALE             editor scale (default 1.0)\n"
           "  --tempo BPM                   transport tempo (default 120)\n"
           "  --timesig-num N               time signature numerator (default 4)\n"
           "  --timesig-denom N             time signature denominator (default 4)\n"
           "  --help                        this text\n";
}

// Runs on the main thread and returns only when everything it started has been taken down.
// Command-line errors are dealt with before the plug-in is created.
int run_standalone(const StandaloneApp& app, const std::vector<std::string>& args) {
    // An empty argument list is allowed: the application's name then stands in for the program
    // path.
    const std::string program = args.empty() ? app.name : args.front();
    auto parsed = parse_runner_args(args);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n", app.name.c_str(), parsed.error().text.c_str());
        if (parsed.error().show_usage) std::fputs(runner_usage(program).c_str(), stderr);
        return 2;
    }
    const RunnerOptions& o = *parsed;
    if (o.help) {
        std::fputs(runner_usage(program).c_str(), stdout);
        return 0;
    }
    // The parser lets indexes up to 1000 through, so that a wrong one gets this message about the
    // plug-in instead of one about a number range.
    if (o.audio_layout != 0) {
        std::fprintf(stderr, "%s: there is no audio layout %u (the plug-in has one, 0)\n", app.name.c_str(),
                     o.audio_layout);
        return 2;
    }
    if (!o.connect_jack_inputs.empty() && !app.layout.has_main_input()) {
        std::fprintf(stderr, "%s: the plug-in has no audio inputs; --connect-jack-inputs is ignored\n",
                     app.name.c_str());
    }
    if (!o.midi_output.empty()) {
        std::fprintf(stderr, "%s: the plug-in sends no MIDI; --midi-output is ignored\n", app.name.c_str());
    }

    BackendRequest request;
    request.output_channels = app.layout.main_output_channels;
    request.sample_rate = o.sample_rate;
    request.period_size = o.period_size;
    request.input_device = o.input_device;
    request.output_device = o.output_device;
    request.midi_input = o.midi_input;
    request.connect_jack_inputs = o.connect_jack_inputs;
    request.connect_jack_midi_input = o.connect_jack_midi_input;
    request.connect_jack_midi_output = o.connect_jack_midi_output;

    // The editor's device lists name what "--output-device" and
    // "--input-device" accept.
    install_audio_device_lister(&list_alsa_devices);

    // Declared before the plug-in, the editor and the backend, so the mask is in place before they
    // can start threads and, on each return path, is restored after they are destroyed.
    const StopSignals signals;
    std::unique_ptr<Plugin> plugin = app.make_plugin();
    // Asked for once, right after construction; it lives as long as the plug-in.
    std::unique_ptr<Editor> editor = plugin->editor();

    std::unique_ptr<AudioBackend> backend;
    if (o.backend == BackendChoice::Auto) {
        std::string why;
        // The first backend that opens wins. Each failure adds its reason to `why`, which is
        // printed even when a later candidate succeeds, so the user learns why JACK was passed
        // over for ALSA.
        for (const BackendChoice b : {BackendChoice::Jack, BackendChoice::Alsa}) {
            auto r = open_backend(b, request);
            if (r) {
                backend = std::move(*r);
                break;
            }
            why += std::string(why.empty() ? "" : "; ") + backend_name(b) + ": " + r.error();
        }
        if (!backend) backend = std::move(*open_dummy_backend(request));
        if (!why.empty()) std::fprintf(stderr, "%s: not available: %s\n", app.name.c_str(), why.c_str());
    } else {
        // A backend asked for by name gets no fallback: failing to open it ends the run with
        // status 1.
        auto r = open_backend(o.backend, request);
        if (!r) {
            std::fprintf(stderr, "%s: could not open the %s backend: %s\n", app.name.c_str(), backend_name(o.backend),
                         r.error().c_str());
            return 1;
        }
        backend = std::move(*r);
    }

    std::fprintf(stderr, "%s: using the %s backend, %.0f Hz, %u frames per period\n", app.name.c_str(),
                 backend->name(), static_cast<double>(backend->sample_rate()), backend->period_size());

    BufferConfig config;
    // Taken from the opened backend and not from the options, because it may run at another rate
    // or period than requested, as with a JACK server.
    config.sample_rate = backend->sample_rate();
    config.min_buffer_size = 1;
    config.max_buffer_size = backend->period_size();
    config.process_mode = ProcessMode::Realtime;
    // The smoothers count their ramps in samples of the backend's rate; the
    // audio thread, which owns them, is not running yet.
    for (const ParamEntry& entry : plugin->param_map()) {
        if (entry.param != nullptr) entry.param->set_sample_rate(config.sample_rate);
    }
    InitContext init;
    if (!plugin->initialize(app.layout, config, init)) {
        std::fprintf(stderr, "%s: The plugin failed to initialize\n", app.name.c_str());
        return 1;
    }
    // Uses the same limit that `initialize` was given, which is what lets the renderer keep its
    // chunks within the plug-in's promise.
    PluginRenderer renderer(*plugin, config.max_buffer_size, o.tempo);
    if (auto r = backend->start(renderer); !r) {
        // The renderer is declared after the backend and so is destroyed first on return; the
        // backend is stopped before that happens.
        backend->stop();
        std::fprintf(stderr, "%s: could not start the %s backend: %s\n", app.name.c_str(), backend->name(),
                     r.error().c_str());
        return 1;
    }
    if (app.on_started) app.on_started(*plugin);

    std::unique_ptr<AppWindow> window;
    if (editor != nullptr && app.open_window) {
        // An unset and an empty DISPLAY are treated alike. Neither this nor a window that fails to
        // open is an error: the audio keeps running, and a stop signal ends the program.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            std::fprintf(stderr, "%s: no X display (DISPLAY is not set); running without a window\n", app.name.c_str());
        } else {
            // Exactly 1.0, the default, is passed on as no scale, which leaves the choice to the
            // display; 1.5, for example, replaces the display's scale.
            const std::optional<double> scale = o.dpi_scale != 1.0 ? std::optional<double>(o.dpi_scale) : std::nullopt;
            auto opened = app.open_window(*editor, scale);
            if (opened) {
                window = std::move(*opened);
            } else {
                std::fprintf(stderr, "%s: could not open the window (%s); running without a window\n",
                             app.name.c_str(), opened.error().c_str());
            }
        }
    }
    if (window != nullptr) {
        // About 60 display ticks a second.
        signals.run([&] { window->tick(); }, [&] { return backend->has_failed() || window->is_closed(); },
                    timespec{0, 16'000'000});
    } else {
        // With nothing to draw, the loop only polls for a backend failure, ten times a second. A
        // stop signal still ends the wait at once.
        signals.run([] {}, [&] { return backend->has_failed(); }, timespec{0, 100'000'000});
    }
    // Read while the backend still exists, since the pointer is null after the reset below. The
    // failure counts whichever condition ended the loop.
    const bool failed = backend->has_failed();
    // The window stops drawing before the audio stops; the editor goes
    // before the plug-in whose objects it shares.
    window.reset();
    // The audio must end before the plug-in goes, as the renderer calls into it. The renderer
    // itself is a local that lives until the function returns, so it outlasts the backend.
    backend->stop();
    backend.reset();
    editor.reset();
    plugin.reset();
    if (failed) {
        std::fprintf(stderr, "%s: the audio backend stopped\n", app.name.c_str());
        return 1;
    }
    return 0;
}

}  // namespace framework
