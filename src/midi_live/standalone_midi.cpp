/*
 * Takes the live input's option out of the command line and holds the process-wide settings the
 * live path starts from. The argument functions keep no state; the rest share an enabled flag, an
 * initial input name and a backend factory. The name is a plain object without a lock, so it is
 * written before the flag is raised and read only after the flag is seen. If no factory was
 * installed, callers get a backend whose requests all fail with the same text.
 */
#include "midi_live/standalone_midi.h"

#include <atomic>
#include <mutex>

namespace midi_live {
namespace {

constexpr std::string_view OPTION = "--midi-input";
constexpr std::string_view OPTION_EQ = "--midi-input=";
constexpr std::string_view JACK_MIDI = "--connect-jack-midi-input";

std::atomic<bool> STANDALONE_MIDI_ENABLED{false};
std::once_flag override_once;
std::optional<std::string> INITIAL_INPUT_OVERRIDE;
std::atomic<BackendFactory> system_backend_factory{nullptr};

// Used when no system backend was installed: every listing and opening fails
// the way a missing MIDI layer does.
class UnavailableBackend final : public MidiBackend {
public:
    std::expected<std::vector<std::string>, std::string> input_names() override {
        return std::unexpected(std::string(MIDI_UNAVAILABLE_TEXT));
    }
    std::expected<std::unique_ptr<MidiConnection>, MidiConnectError> connect(const std::string&,
                                                                             MidiCallback) override {
        return std::unexpected(MidiConnectError{MidiConnectError::Kind::Other, MIDI_UNAVAILABLE_TEXT});
    }
};

}  // namespace

bool requests_native_jack_midi(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // The index is valid because a string that starts with the option but differs from it must
        // be longer. An option that merely begins the same way, with a letter in place of "=",
        // does not match.
        if (a == JACK_MIDI || (a.starts_with(JACK_MIDI) && a[JACK_MIDI.size()] == '=')) return true;
    }
    return false;
}

std::expected<SanitizedArgs, std::string> sanitize_standalone_args(std::vector<std::string> args) {
    SanitizedArgs out;
    out.args.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string& a = args[i];
        if (a == "--") {
            // The "--" itself and everything after it pass through unchanged, even a later
            // "--midi-input".
            for (; i < args.size(); ++i) out.args.push_back(std::move(args[i]));
            break;
        }
        if (a == OPTION) {
            // A following option is a forgotten name; "-" or "" are names.
            if (i + 1 >= args.size() || (args[i + 1].size() >= 2 && args[i + 1].starts_with("--"))) {
                return std::unexpected("--midi-input requires a device name");
            }
            if (out.input) return std::unexpected("--midi-input may only be specified once");
            out.input = std::move(args[++i]);
            continue;
        }
        if (a.size() > OPTION.size() && a.starts_with(OPTION_EQ)) {
            if (out.input) return std::unexpected("--midi-input may only be specified once");
            // "--midi-input=" yields an empty name, not a missing one, so a second use after it is
            // still refused.
            out.input = a.substr(OPTION_EQ.size());
            continue;
        }
        out.args.push_back(std::move(a));
    }
    return out;
}

void enable_standalone_midi(const std::optional<std::string>& name) {
    // Only the first given name is kept. A call without a name does not use up the once flag, so a
    // later call can still set one.
    if (name) std::call_once(override_once, [&] { INITIAL_INPUT_OVERRIDE = *name; });
    STANDALONE_MIDI_ENABLED.store(true, std::memory_order_release);
}

bool standalone_midi_enabled() { return STANDALONE_MIDI_ENABLED.load(std::memory_order_acquire); }

std::optional<std::string> initial_input_override() {
    // Written once, before the flag is raised; read only after it is seen.
    if (!standalone_midi_enabled()) return std::nullopt;
    return INITIAL_INPUT_OVERRIDE;
}

void install_system_backend(BackendFactory factory) {
    system_backend_factory.store(factory, std::memory_order_release);
}

std::unique_ptr<MidiBackend> make_system_backend() {
    const BackendFactory f = system_backend_factory.load(std::memory_order_acquire);
    if (f) return f();
    return std::make_unique<UnavailableBackend>();
}

}  // namespace midi_live
