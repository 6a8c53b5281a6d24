// The standalone program's side of the live input: its own "--midi-input"
// option, taken out of the command line before the runner sees it, and the
// process-wide switches that turn the live path on for the plug-in object.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi_live/midi_backend.h"

namespace midi_live {

// Whether the runner's own JACK MIDI input is asked for (also after "--").
bool requests_native_jack_midi(const std::vector<std::string>& args);

struct SanitizedArgs {
    std::vector<std::string> args;     // without the program's own option
    std::optional<std::string> input;  // the name it gave, possibly empty
};

// `args` starts with the program path. The error is the text without the
// program's prefix.
std::expected<SanitizedArgs, std::string> sanitize_standalone_args(std::vector<std::string> args);

// Set once by the program's entry, before any plug-in object exists: a
// given name (even empty) becomes the initial input, and the live path is on.
void enable_standalone_midi(const std::optional<std::string>& name);
bool standalone_midi_enabled();
std::optional<std::string> initial_input_override();

// The system backend the program installs before enabling the live path;
// a hub made without one reports that MIDI support is missing.
using BackendFactory = std::unique_ptr<MidiBackend> (*)();
void install_system_backend(BackendFactory factory);
std::unique_ptr<MidiBackend> make_system_backend();

inline constexpr const char* MIDI_UNAVAILABLE_TEXT = "MIDI support could not be initialized";

}  // namespace midi_live
