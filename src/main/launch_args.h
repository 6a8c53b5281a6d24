// What the standalone program hands on at start: the runner's argument list
// and the name for its own live MIDI input, from the command line and, when
// started without arguments, the audio preferences.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "prefs/prefs.h"

namespace tesselune_v2_standalone {

struct Launch {
    std::vector<std::string> runner_args;  // the program path first
    // For midi_live::enable_standalone_midi: none leaves the choice to the
    // preferences; empty keeps the own input off (JACK MIDI feeds the engine).
    std::optional<std::string> live_input;
};

// `args` are the process arguments, the program path first. The program's
// own "--midi-input" is taken out; `load_prefs` is called only when there
// were no arguments at all, and its audio settings become runner options.
// An error text is the program's own option misused.
std::expected<Launch, std::string> plan_launch(std::vector<std::string> args,
                                               const std::function<prefs::Prefs()>& load_prefs);

}  // namespace tesselune_v2_standalone
